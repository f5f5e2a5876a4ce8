// One video item as the time ruler sees it: its width and its slice record.
#ifndef STUDIO_SLICELAYOUTENTRY_H
#define STUDIO_SLICELAYOUTENTRY_H

#include "SliceInfo.h"

// The slice's length on the timeline in whole seconds: its source length
// divided by its speed, truncated. A speed not above 0 counts as 1.
inline uint32_t PlayingSeconds(const SliceInfo& s) {
  const float speed = s.fPlaySpeed > 0 ? s.fPlaySpeed : 1.0f;
  return static_cast<uint32_t>(s.nSliceTimeLen / speed);
}

struct SliceLayoutEntry {
  double width = 0;  // the video item's width in pixels
  SliceInfo slice;
  int64_t startMs = -1;  // where the engine's timeline has the slice begin; -1 unknown
};

#endif  // STUDIO_SLICELAYOUTENTRY_H
