// Shared by the chroma motion-compensation tiers: how a chroma vector splits
// into the displaced pointer and the eighth-sample fractions. Internal.
#ifndef MEDIA_AVC_KERNELS_CHROMA_MC_H
#define MEDIA_AVC_KERNELS_CHROMA_MC_H

#include <cstddef>
#include <cstdint>

#include "avc/kernels/avc_kernels.h"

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

// Defines Name<W, H, average> (a kernel for AVC_CHROMA_MC_ENTRIES) as the
// including file's Put<W, H> or Avg<W, H>.
#define AVC_CHROMA_PUT_AVG_KERNEL(Name)                                                                  \
  template <int W, int H, bool kAverage>                                                                 \
  void Name(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, const AvcMotionVector* mv) { \
    if constexpr (kAverage) {                                                                            \
      Avg<W, H>(src, dst, srcStride, dstStride, mv);                                                     \
    } else {                                                                                             \
      Put<W, H>(src, dst, srcStride, dstStride, mv);                                                     \
    }                                                                                                    \
  }

// Defines the put and average entries of the W x H chroma slots of tier T
// (Put, Avg: AvcMcEntry) as calls of Kernel<W, H, average>, a template of the
// including file.
#define AVC_CHROMA_MC_ENTRIES(W, H, T, Kernel)                                                            \
  void AvcMc_ChromaPut##W##x##H##_##T(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, \
                                      const AvcMotionVector* mv) {                                           \
    Kernel<W, H, false>(src, dst, srcStride, dstStride, mv);                                                 \
  }                                                                                                          \
  void AvcMc_ChromaAvg##W##x##H##_##T(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, \
                                      const AvcMotionVector* mv) {                                           \
    Kernel<W, H, true>(src, dst, srcStride, dstStride, mv);                                                  \
  }

#endif  // MEDIA_AVC_KERNELS_CHROMA_MC_H
