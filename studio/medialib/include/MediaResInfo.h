// The record of one file of the media library, built from the editing
// engine's media information when the file is imported.
#ifndef STUDIO_MEDIARESINFO_H
#define STUDIO_MEDIARESINFO_H

#include <QImage>
#include <QString>

#include <cstdint>

#include "kestrin.h"

struct MediaResInfo {
  // Kinds of nType.
  enum : int32_t { kNone = 0, kVideo = 1, kAudio = 2, kPicture = 3 };

  int32_t nType = kNone;
  QString strFilePath;         // full path
  uint32_t nTimeLen = 0;       // length in whole seconds (engine milliseconds / 1000, truncated)
  uint32_t nKeyFrameNum = 0;   // video: key frames of the file
  QImage imgThumb;             // the picture of the library item
  KST_MEDIA_INFOR mediaInfo{}; // copy of the engine's record (zero unless the maker copies it)

  // The library kind of an engine container kind: MP4 video, MP3 audio,
  // JPEG picture; kNone for any other.
  static int32_t KindOfContainer(uint32_t container);
  // Fills *out from the engine's record of the file at path: kind, length,
  // key-frame count of a video and the record itself; the picture stays null.
  // False (out untouched) for a null out or a container of no library kind.
  static bool FromEngineInfo(const QString& path, const KST_MEDIA_INFOR& info, MediaResInfo* out);
};

#endif  // STUDIO_MEDIARESINFO_H
