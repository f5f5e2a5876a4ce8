// One request of the thumbnail thread (GetThumbThread), copied in and out of
// its queue.
#ifndef STUDIO_THUMBREQUEST_H
#define STUDIO_THUMBREQUEST_H

#include <QString>

#include <cstdint>

struct ThumbRequest {
  // Kinds of nType.
  enum : int32_t {
    kThumbnail = 0,   // a thumbnail into the thread's cache
    kSaveFrame = 1,   // the first frame of a video as a JPEG file at strTargetPath
  };

  int32_t nType = kThumbnail;
  QString strTargetPath;  // kSaveFrame: where the picture goes; empty otherwise
  QString strMediaPath;   // the file to make the picture of; never empty in the queue
  QString strSpare;       // not used
};

#endif  // STUDIO_THUMBREQUEST_H
