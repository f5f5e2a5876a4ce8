// Shared by the chroma motion-compensation tiers: how a chroma vector splits
// into the displaced pointer and the eighth-sample fractions. Internal.
#ifndef GORVEL_AVC_KERNELS_CHROMA_MC_H
#define GORVEL_AVC_KERNELS_CHROMA_MC_H

#include <cstddef>
#include <cstdint>

#include "avc_kernels.h"

namespace avc_kernels {

// Moves src by (y >> 3) rows and 2 (x >> 3) bytes (arithmetic shifts, so the
// integer part rounds toward minus infinity) and returns the fractions
// dx = x & 7, dy = y & 7.
inline const uint8_t* DisplaceChroma(const uint8_t* src, int32_t srcStride,
                                     const AvcMotionVector* mv, int* dx, int* dy) {
  const int mvx = mv->x;
  const int mvy = mv->y;
  *dx = mvx & 7;
  *dy = mvy & 7;
  return src + static_cast<ptrdiff_t>(mvy >> 3) * srcStride + 2 * (mvx >> 3);
}

}  // namespace avc_kernels

#endif  // GORVEL_AVC_KERNELS_CHROMA_MC_H
