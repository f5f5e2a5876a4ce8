// grvdec --grv [--start MS] [--end MS] [--audio] [--key-frames] <file>
//
// Opens a video file session (GRV_CreateHandle, GRV_InputParam), waits for its
// end-of-stream call and prints one line per frame the callback receives, in
// the order it receives them:
//   picture <time ms> <width>x<height> <I|P|B> <MD5 of the I420 picture>[ last]
// (the picture's planes in Y, U, V order, as ffmpeg's framemd5 hashes them)
//   sound <time ms> <channels> <rate> <bytes> <MD5 of the PCM>[ last]
// A first line "# ..." tells what GRV_GetSourceMediaInfor reports of the file.
// Exit status: 0 when the run ended with its end-of-stream call and delivered
// a picture (a file without video: a sound block); 1 when it delivered none;
// 2 for a usage error or a file the session does not open.
#include "grv_mode.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "formats/chroma_planes.h"
#include "gorvel.h"
#include "studio_test.h"

namespace {

struct Run {
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  unsigned pictures = 0, sounds = 0;
  std::vector<uint8_t> i420;  // the picture being hashed, in Y, U, V order
};

int Callback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  Run* run = static_cast<Run*>(user);
  std::lock_guard<std::mutex> g(run->mutex);
  if (!info) {
    run->ended = true;
    run->done.notify_all();
    return 0;
  }
  const char* last = info->last ? " last" : "";
  if (info->kind == GRV_FRAME_PCM16) {
    ++run->sounds;
    const std::string md5 = studio_test::Md5Hex(*data, static_cast<size_t>(*length));
    std::printf("sound %u %u %u %d %s%s\n", info->time, info->width, info->rate.sampleRate, *length, md5.c_str(), last);
  } else {
    ++run->pictures;
    // The library hands pictures out Y, V, U; the MD5 is the I420 one (Y, U, V).
    const auto* bytes = static_cast<const uint8_t*>(*data);
    run->i420.assign(bytes, bytes + *length);
    const size_t planes = formats::LumaBytes420(info->width, info->height) +
                          2 * formats::ChromaBytes420(info->width, info->height);
    if (planes <= run->i420.size()) formats::SwapChromaPlanes420(run->i420.data(), info->width, info->height);
    const std::string md5 = studio_test::Md5Hex(run->i420.data(), run->i420.size());
    const char type = info->frameType == GRV_PICTURE_I ? 'I' : info->frameType == GRV_PICTURE_B ? 'B' : 'P';
    std::printf("picture %u %ux%u %c %s%s\n", info->time, info->width, info->height, type, md5.c_str(), last);
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: grvdec --grv [--start MS] [--end MS] [--audio] [--key-frames] <file>\n");
  return 2;
}

// Prints the probe's line; the count of video streams it reports.
unsigned PrintMediaInfo(const char* path) {
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  GRV_MEDIA_INFOR info;
  std::memset(&info, 0, sizeof info);
  if (GRV_GetSourceMediaInfor(probe, path, &info) == GRV_OK) {
    std::printf("# container %u", info.container);
    if (info.videoCount) {
      const GRV_VIDEO_STREAM_INFOR& v = info.video[0];
      std::printf(", video 0x%x %ux%u %.3f/s %u ms %u frames %u key frames%s", v.codec, v.width, v.height, v.frameRate,
                  v.duration, v.frames, v.keyFrames, (v.reserved1 & GRV_VIDEO_NOT_DECODED) ? " (not decoded)" : "");
    }
    if (info.audioCount) {
      const GRV_AUDIO_STREAM_INFOR& a = info.audio[0];
      std::printf(", sound 0x%x %u channels %u Hz %u ms", a.codec, a.channels, a.sampleRate, a.duration);
    }
    std::printf("\n");
  }
  GRV_DestroyHandle(probe);
  return info.videoCount;
}

}  // namespace

int GrvMode(int argc, char** argv) {
  GRV_INPUT_PARAM param;
  std::memset(&param, 0, sizeof param);
  param.end = 0xFFFFFFFF;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--start") == 0 && i + 1 < argc) {
      param.start = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--end") == 0 && i + 1 < argc) {
      param.end = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--audio") == 0) {
      param.audio = 1;
    } else if (std::strcmp(argv[i], "--key-frames") == 0) {
      param.keyFramesOnly = 1;
    } else if (argv[i][0] == '-' || param.path) {
      return Usage();
    } else {
      param.path = argv[i];
    }
  }
  if (!param.path) return Usage();
  const unsigned videoStreams = PrintMediaInfo(param.path);

  Run run;
  param.callback = &Callback;
  param.user = &run;
  GRV_HANDLE handle = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  const int r = GRV_InputParam(handle, &param);
  if (r != GRV_OK) {
    std::fprintf(stderr, "grvdec: %s: the session does not open it (%d)\n", param.path, r);
    GRV_DestroyHandle(handle);
    return 2;
  }
  {
    std::unique_lock<std::mutex> g(run.mutex);
    run.done.wait(g, [&] { return run.ended; });
  }
  GRV_Stop(handle);
  GRV_DestroyHandle(handle);
  std::fprintf(stderr, "grvdec: %u pictures, %u sound blocks\n", run.pictures, run.sounds);
  // A run that ends without delivering what the file holds failed, whatever
  // its end call said.
  if (videoStreams > 0 ? run.pictures == 0 : run.pictures + run.sounds == 0) {
    std::fprintf(stderr, "grvdec: %s: nothing was decoded\n", param.path);
    return 1;
  }
  return 0;
}
