// Tables and the H.264 frame splitter shared by the muxers.
#include "mux/muxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "plat.h"

TsqResult TsqWriteFailure(int error, TsqResult otherwise) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return TSQ_IE_NO_SPACE;
    case EACCES:
    case EPERM:
    case EROFS: return TSQ_IE_WRITE_DENIED;
    default: return otherwise;
  }
}

TsqResult TsqCheckFolderTakesFile(const std::string& path) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        path + ".probe" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(name.c_str());
      return TSQ_IE_OK;
    }
    if (errno != EEXIST) return TsqWriteFailure(errno, TSQ_IE_BAD_ARG);
  }
  return TSQ_IE_BAD_ARG;
}

void TsqDropFile(PlatFile* file, const std::string& path) {
  if (*file) Plat_CloseFile(*file);
  *file = nullptr;
  if (!path.empty()) ::unlink(path.c_str());
}

uint32_t StreamTypeOfCodec(uint32_t codec) {
  switch (codec) {
    case TSQ_VIDEO_H264_OLD: return 0xB0;
    case TSQ_VIDEO_MPEG2: return 0x02;
    case TSQ_VIDEO_MPEG4: return 0x10;
    case TSQ_VIDEO_MJPEG: return 0xB1;
    case TSQ_VIDEO_H264: return 0x1B;
    case TSQ_AUDIO_MPEG: return 0x03;
    case TSQ_AUDIO_AAC: return 0x0F;
    case TSQ_AUDIO_AMR: return 0x9A;
    case TSQ_AUDIO_G711U: return 0x91;
    case TSQ_AUDIO_G711A: return 0x90;
    case TSQ_AUDIO_G7221: return 0x92;
    case TSQ_AUDIO_G7231: return 0x93;
    case TSQ_AUDIO_G726: return 0x96;
    case TSQ_AUDIO_G729: return 0x99;
    case 0xBDBF: return 0xBD;
    default: return 0;
  }
}

int FrameKindOfType(uint32_t frameType) {
  switch (frameType) {
    case TSQ_FRAME_I: case TSQ_FRAME_I2: return 3;
    case TSQ_FRAME_P: return 1;
    case TSQ_FRAME_V4: case TSQ_FRAME_V5: case TSQ_FRAME_B: return 0;
    case TSQ_FRAME_AUDIO: case TSQ_FRAME_AUDIO2: return 4;
    case 0x2001: case 0x3001: case 0x4001: case 0x5001: case 0x6001: return 5;
    default: return -1;
  }
}

namespace {

bool IsUnitType(uint8_t header) {
  switch (header & 0x1F) {
    case 1: case 5: case 6: case 7: case 8: case 9: return true;
    default: return false;
  }
}

// Length of the start code at p (4 or 3) when a unit of a kept type follows
// it, else 0. n is the number of bytes at p.
uint32_t UnitStart(const uint8_t* p, uint32_t n) {
  if (n >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && IsUnitType(p[4])) return 4;
  if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && IsUnitType(p[3])) return 3;
  return 0;
}

}  // namespace

TsqResult SplitFrameUnits(uint32_t streamType, TsqFrameUnit* units, int* count,
                          const uint8_t* data, uint32_t len) {
  if (!units || !count) return TSQ_IE_BAD_ARG;
  *count = 0;
  switch (streamType) {
    case 0x02: case 0x10: case 0xB0: case 0xB1:
      if (data && len) {
        units[0] = TsqFrameUnit{data, len};
        *count = 1;
      }
      return TSQ_IE_OK;
    case 0x1B:
      break;
    default:
      return TSQ_IE_UNSUPPORTED;
  }
  if (!data) return TSQ_IE_OK;
  uint32_t off = 0;
  while (*count < kTsqMaxFrameUnits) {
    const uint32_t left = len - off;
    if (left <= 4 || !UnitStart(data + off, left)) break;
    // The unit ends at the next start code of a kept type, looked for from 4
    // bytes in up to 6 bytes before the end.
    uint32_t end = len;
    for (uint32_t p = off + 4; p + 6 <= len; ++p) {
      if (UnitStart(data + p, len - p)) {
        end = p;
        break;
      }
    }
    units[*count] = TsqFrameUnit{data + off, end - off};
    ++*count;
    off = end;
  }
  return TSQ_IE_OK;
}

std::string TsqSplitFileName(const std::string& basePath, const std::tm& now, std::string* lastTimeName,
                             uint32_t* sequence) {
  const size_t slash = basePath.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = basePath.find_last_of('.');
  if (dot == std::string::npos || dot <= nameStart) dot = basePath.size();
  char timeName[32];
  Plat_MakeTimeNameAt(now, timeName);
  if (*lastTimeName == timeName) {
    ++*sequence;
  } else {
    *sequence = 0;
    *lastTimeName = timeName;
  }
  return basePath.substr(0, dot) + "_" + timeName + "_" + std::to_string(*sequence) + basePath.substr(dot);
}
