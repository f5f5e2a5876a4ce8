// Facts of a slice that the parts of the preview decode stage reckon with:
// its speed, whether an entry is one of the track's, the source time at its
// place on the timeline, and the times of its pictures.
#ifndef KESTRIN_PREVIEW_SLICE_FACTS_H
#define KESTRIN_PREVIEW_SLICE_FACTS_H

#include <cstdint>
#include <cstring>

#include "slice_track.h"

namespace kstpreview {

inline float SpeedOf(const KstSliceEntry& slice) { return slice.speed == 0.0f ? 1.0f : slice.speed; }

inline bool Valid(const KstSliceEntry* slice) { return slice && slice->magic == kKstSliceMagic; }

inline bool IsFrontTail(const KstSliceEntry* slice) {
  return slice->path && std::strstr(slice->path, "FrontTailEffect") != nullptr;
}

// The source time that a slice's timeline position stands for: its in-point,
// or one second later when the previous slice dissolves into it (that second
// is shown during the dissolve).
inline uint32_t SliceBase(const KstSliceEntry& slice) {
  return slice.inPoint + (slice.transitionIn == 2 ? kKstDissolveMs : 0);
}

// Half the time between two pictures of a video slice, whole ms; 0 for a
// photo or an unknown rate.
inline uint32_t HalfPicture(const KstSliceEntry& slice) {
  const float rate = slice.ownRate > 0 ? slice.ownRate : static_cast<float>(slice.frameRate);
  if (slice.isPicture || rate <= 0) return 0;
  return static_cast<uint32_t>(500.0f / rate);
}

// The time one picture of a video slice lasts, whole ms (at least 1); 0 for
// a photo.
inline uint32_t PictureMs(const KstSliceEntry& slice) {
  const float rate = slice.ownRate > 0 ? slice.ownRate : static_cast<float>(slice.frameRate);
  if (slice.isPicture) return 0;
  return rate > 0 ? static_cast<uint32_t>(1000.0f / rate) + 1 : 1000;
}

}  // namespace kstpreview

#endif  // KESTRIN_PREVIEW_SLICE_FACTS_H
