#include "container/file_manager.h"

#include <cstring>
#include <memory>
#include <new>

#include "container/container_result.h"
#include "container/iso_source.h"
#include "container/own_source.h"
#include "container/ps_source.h"
#include "container/ps_demux.h"
#include "container/stream_demux.h"
#include "container/ts_source.h"
#include "container/probe.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"
#include "formats/own_container.h"

namespace media {

namespace {

// Sources and demultiplexers of the containers this build can open.
ISource* CreateSource(uint32_t kind) {
  switch (kind) {
    case formats::kContainerMp4: return new (std::nothrow) CISOSource();
    case formats::kContainerMpeg2Ts: return new (std::nothrow) CMPEG2TSSource();
    case formats::kContainerMpeg2Ps: return new (std::nothrow) CMPEG2PSSource();
    case formats::kContainerOwn: return new (std::nothrow) CVtrSource();
    default: return nullptr;
  }
}

IFileDemux* CreateDemux(uint32_t kind) {
  switch (kind) {
    case formats::kContainerMp4: return new (std::nothrow) CISODemux();
    case formats::kContainerMpeg2Ts: return new (std::nothrow) CVtrTSDemux();
    case formats::kContainerMpeg2Ps: return new (std::nothrow) CVtrPSDemux();
    case formats::kContainerOwn: return new (std::nothrow) CVtrDefDemux();
    default: return nullptr;
  }
}

bool IsHeaderMagic(uint32_t magic) {
  return magic == formats::kMediaHeaderMagic || magic == formats::kOldHeader4HTV ||
         magic == formats::kOldHeader4MTV || magic == formats::kOldHeader4MSH;
}

uint32_t KindOfHeader(const uint8_t* header) {
  uint32_t magic = formats::LoadLE32(header);
  return magic == formats::kMediaHeaderMagic ? formats::LoadLE16(header + 8) : formats::kContainerOwn;
}

// True when the bytes at pos of the file are the stream that a header of
// that kind announces: a group of the own block stream, a program stream
// pack, or transport stream packets.
bool StreamFollows(CMediaFile& file, uint64_t pos, uint32_t kind) {
  uint8_t buf[formats::kGroupHeaderSize + formats::kBlockHeaderSize];
  switch (kind) {
    case formats::kContainerOwn: {
      size_t n = file.Seek(pos) ? file.Read(buf, sizeof buf) : 0;
      return n == sizeof buf && IsOwnGroupAt(buf, n);
    }
    case formats::kContainerMpeg2Ps:
      return file.ReadAt(pos, buf, 5) && buf[0] == 0 && buf[1] == 0 && buf[2] == 1 && buf[3] == 0xBA;
    case formats::kContainerMpeg2Ts:
      return file.ReadAt(pos, buf, 1) && buf[0] == 0x47 && file.ReadAt(pos + 188, buf + 1, 1) && buf[1] == 0x47;
    default:
      return false;
  }
}

}  // namespace

void CFileManager::Close() {
  if (source_) source_->SetDemux(nullptr);
  delete demux_;
  demux_ = nullptr;
  delete source_;  // joins its index thread and closes its file
  source_ = nullptr;
  delete[] header_;
  header_ = nullptr;
  kind_ = 0;
  fileSize_ = 0;
}

Result CFileManager::DetectContainer(const char* path) {
  CMediaFile file;
  if (!file.Open(path)) return kErrIo;
  delete[] header_;
  header_ = new (std::nothrow) uint8_t[kHeaderBufferSize]();
  if (!header_) return kErrMemory;
  size_t n = file.Read(header_, formats::kMediaHeaderSize);
  if (n < formats::kMediaHeaderSize) return kErrIo;

  // A header at the start of the file is trusted.
  if (IsHeaderMagic(formats::LoadLE32(header_))) {
    kind_ = KindOfHeader(header_);
    return kOk;
  }
  // Further in, the magic bytes may as well be part of other data (a title in
  // an MP4 file's metadata): only a header followed by the stream it
  // announces counts.
  n += file.Read(header_ + n, kHeaderBufferSize - n);
  for (size_t i = 1; i + formats::kMediaHeaderSize < n; ++i) {
    if (!IsHeaderMagic(formats::LoadLE32(header_ + i))) continue;
    uint32_t kind = KindOfHeader(header_ + i);
    if (!StreamFollows(file, i + formats::kMediaHeaderSize, kind)) continue;
    std::memmove(header_, header_ + i, formats::kMediaHeaderSize);
    std::memset(header_ + formats::kMediaHeaderSize, 0, kHeaderBufferSize - formats::kMediaHeaderSize);
    kind_ = kind;
    return kOk;
  }

  // No header: probe the file and build one.
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kProbeWorkSize]);
  if (!work) return kErrMemory;
  int64_t size = file.Size();
  fileSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  formats::StoreLE32(work.get(), 0x49494949);  // for a reader that cannot measure the file
  formats::StoreLE64(work.get() + 4, fileSize_);
  ProbeMediaInfo info;
  if (ProbeMediaStream(file, &info, work.get(), kProbeWorkSize) != 0) return kErrUnsupported;

  std::memset(header_, 0, kHeaderBufferSize);
  formats::OwnMediaHeader h{};
  h.magic = formats::kMediaHeaderMagic;
  uint32_t type = info.container;
  if (type == formats::kContainerOwn || type == formats::kContainerMpeg2Ps ||
      type == formats::kContainerMpeg2Ts || type == formats::kContainerMp4) {
    h.systemFormat = static_cast<uint16_t>(type);
  }
  uint32_t video = info.video[0].codec;
  if (video == formats::kVideoOldH264 || video == formats::kVideoMpeg4 || video == formats::kVideoH264) {
    h.videoCodec = static_cast<uint16_t>(video);
  }
  const ProbeAudioEntry& a = info.audio[0];
  if (a.codec == formats::kAudioMpeg || a.codec == formats::kAudioAac || a.codec == formats::kAudioG711U ||
      a.codec == formats::kAudioG711A || a.codec == formats::kAudioG7221 || a.codec == formats::kAudioG726) {
    h.audioCodec = static_cast<uint16_t>(a.codec);
  }
  h.channels = static_cast<uint8_t>(a.channels);
  h.bitsPerSample = static_cast<uint8_t>(a.bitsPerSample);
  h.sampleRate = a.sampleRate;
  h.audioBitrate = a.bitRate;
  formats::WriteMediaHeader(h, header_);
  kind_ = h.systemFormat;
  return kOk;
}

Result CFileManager::Open(const char* path, SourceStreamInfo* out) {
  if (!path || !out) return kErrIo;
  if (std::strlen(path) > kFileManagerMaxPath) return kErrRange;
  Close();
  bool ok = DetectContainer(path) == 0;
  if (ok) {
    source_ = CreateSource(kind_);
    ok = source_ && source_->Init() == 0;
  }
  if (ok) {
    demux_ = CreateDemux(kind_);
    ok = demux_ && demux_->Init() == 0 && demux_->SetMediaHeader(header_) == 0;
  }
  ok = ok && source_->SetDemux(demux_) == 0 && source_->SetMediaHeader(header_) == 0 &&
       source_->Open(path, out, static_cast<uint32_t>(fileSize_), static_cast<uint32_t>(fileSize_ >> 32)) == 0;
  if (!ok) {
    Close();
    return kErrNotFound;
  }
  return kOk;
}

Result CFileManager::GetKeyFrameList(KeyFrameEntry* first, int* count) {
  if (!source_) return kErrArgument;
  return source_->GetKeyFrameList(first, count);
}

namespace {

Result Create(CFileManager** out) {
  if (!out) return kErrMemory;
  *out = new (std::nothrow) CFileManager();
  return *out ? kOk : kErrMemory;
}

}  // namespace

int FileMgr_Create(CFileManager** out) { return ContainerCode(Create(out)); }

int FileMgr_Open(CFileManager* manager, const char* path, SourceStreamInfo* out) {
  return ContainerCode(manager ? manager->Open(path, out) : kErrHandle);
}

int FileMgr_GetKeyFrameList(CFileManager* manager, KeyFrameEntry* first, int* count) {
  return ContainerCode(manager ? manager->GetKeyFrameList(first, count) : kErrHandle);
}

int FileMgr_Destroy(CFileManager* manager) {
  delete manager;
  return 0;
}

}  // namespace media
