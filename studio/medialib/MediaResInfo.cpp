#include "MediaResInfo.h"

#include <cstddef>

// The engine's record as the library reads it: 516 bytes, the duration at
// byte 16, the first video stream's key-frame count at byte 32.
static_assert(sizeof(KST_MEDIA_INFOR) == 516, "engine media record size");
static_assert(offsetof(KST_MEDIA_INFOR, duration) == 16, "duration offset");
static_assert(offsetof(KST_MEDIA_INFOR, video) + offsetof(KST_VIDEO_STREAM_INFOR, keyFrames) == 32,
              "key-frame count offset");

int32_t MediaResInfo::KindOfContainer(uint32_t container) {
  switch (container) {
    case KST_MEDIA_VIDEO_FILE:
      return kVideo;
    case KST_MEDIA_MP3:
      return kAudio;
    case KST_MEDIA_JPEG:
      return kPicture;
    default:
      return kNone;
  }
}

bool MediaResInfo::FromEngineInfo(const QString& path, const KST_MEDIA_INFOR& info, MediaResInfo* out) {
  const int32_t kind = KindOfContainer(info.container);
  if (out == nullptr || kind == kNone) return false;
  out->nType = kind;
  out->strFilePath = path;
  out->nTimeLen = (info.duration + 500u) / 1000u;  // the nearest second: a 4999 ms clip is 5 s
  out->nKeyFrameNum = kind == kVideo ? info.video[0].keyFrames : 0;
  out->imgThumb = QImage();
  out->mediaInfo = info;
  return true;
}
