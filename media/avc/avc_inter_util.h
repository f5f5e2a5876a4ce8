// Small helpers of the inter-prediction files: filling rectangles of the
// motion cache (rows of 8 entries).
#ifndef MEDIA_AVC_AVC_INTER_UTIL_H
#define MEDIA_AVC_AVC_INTER_UTIL_H

#include <cstdint>
#include <cstring>

#include "avc/kernels/avc_kernels.h"

namespace avc_inter {

// w x h entries from `at`, rows 8 entries apart.
inline void FillRef(int8_t* at, int w, int h, int8_t value) {
  for (int y = 0; y < h; ++y) std::memset(at + 8 * y, value, static_cast<size_t>(w));
}

inline void FillMv(AvcMotionVector* at, int w, int h, AvcMotionVector value) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) at[8 * y + x] = value;
}

inline AvcMotionVector Mv(const int16_t* xy) { return AvcMotionVector{xy[0], xy[1]}; }

}  // namespace avc_inter

#endif  // MEDIA_AVC_AVC_INTER_UTIL_H
