// The sixteen quarter-sample positions of a luma block, written once for the
// vector tiers as combinations of operand producers. Internal to the kernel
// library.
//
// A tier supplies a policy type K for one block shape and one of put/average:
//   K::Full          full samples G of the block at (src, stride)
//   K::HalfH         horizontal half samples b
//   K::HalfV         vertical half samples h
//   K::Centre        centre half samples j
//   K::CentreHalfH<r>  (j + b of row offset r + 1) >> 1: positions f (r = 0)
//                    and q (r = 1), sharing the horizontal sums of the centre
//   K::Emit(dst, dstStride, p)     stores producer p's rows (the average
//                                  policy rounds them into the destination)
//   K::Emit(dst, dstStride, p, q)  the same with (p + q + 1) >> 1
// Producers are built from (src, stride) and read only the six-tap footprint
// of their operand.
//
// Only the tier files include this header, and each instantiates it with a
// policy type of its own anonymous namespace: every instantiation then has
// internal linkage, so no code built for one instruction set can be shared
// with a file built for another.
#ifndef MEDIA_AVC_KERNELS_LUMA_QPEL_ROUTES_H
#define MEDIA_AVC_KERNELS_LUMA_QPEL_ROUTES_H

#include <cstddef>
#include <cstdint>

#include "avc/kernels/avc_kernels.h"

namespace avc_kernels {

template <class K>
void LumaQpelRoute(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride,
                   const AvcMotionVector* mv) {
  using Full = typename K::Full;
  using HalfH = typename K::HalfH;
  using HalfV = typename K::HalfV;
  const int mvx = mv->x;
  const int mvy = mv->y;
  // Integer part by arithmetic shift (-1 moves one sample back), fraction by mask.
  const uint8_t* s = ref + static_cast<ptrdiff_t>(mvy >> 2) * refStride + (mvx >> 2);
  const uint8_t* below = s + refStride;
  const int32_t rs = refStride;
  switch ((mvx & 3) + 4 * (mvy & 3)) {
    case 0: K::Emit(dst, dstStride, Full(s, rs)); break;                           // G
    case 1: K::Emit(dst, dstStride, Full(s, rs), HalfH(s, rs)); break;             // a
    case 2: K::Emit(dst, dstStride, HalfH(s, rs)); break;                          // b
    case 3: K::Emit(dst, dstStride, Full(s + 1, rs), HalfH(s, rs)); break;         // c
    case 4: K::Emit(dst, dstStride, Full(s, rs), HalfV(s, rs)); break;             // d
    case 5: K::Emit(dst, dstStride, HalfH(s, rs), HalfV(s, rs)); break;            // e
    case 6: K::Emit(dst, dstStride, typename K::template CentreHalfH<0>(s, rs)); break;  // f
    case 7: K::Emit(dst, dstStride, HalfH(s, rs), HalfV(s + 1, rs)); break;        // g
    case 8: K::Emit(dst, dstStride, HalfV(s, rs)); break;                          // h
    case 9: K::Emit(dst, dstStride, HalfV(s, rs), typename K::Centre(s, rs)); break;      // i
    case 10: K::Emit(dst, dstStride, typename K::Centre(s, rs)); break;                   // j
    case 11: K::Emit(dst, dstStride, HalfV(s + 1, rs), typename K::Centre(s, rs)); break;  // k
    case 12: K::Emit(dst, dstStride, Full(below, rs), HalfV(s, rs)); break;        // n
    case 13: K::Emit(dst, dstStride, HalfH(below, rs), HalfV(s, rs)); break;       // p
    case 14: K::Emit(dst, dstStride, typename K::template CentreHalfH<1>(s, rs)); break;  // q
    default: K::Emit(dst, dstStride, HalfH(below, rs), HalfV(s + 1, rs)); break;   // r
  }
}

}  // namespace avc_kernels

// Defines the put and average entries of the W x H luma slots of tier T as the
// routes of Policy<H, average>, a policy template of the including file.
#define AVC_LUMA_QPEL_ENTRIES(W, H, T, Policy)                                                          \
  void AvcMc_LumaPut##W##x##H##_##T(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride, \
                                    const AvcMotionVector* mv) {                                           \
    avc_kernels::LumaQpelRoute<Policy<H, false>>(ref, dst, refStride, dstStride, mv);                      \
  }                                                                                                        \
  void AvcMc_LumaAvg##W##x##H##_##T(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride, \
                                    const AvcMotionVector* mv) {                                           \
    avc_kernels::LumaQpelRoute<Policy<H, true>>(ref, dst, refStride, dstStride, mv);                       \
  }

#endif  // MEDIA_AVC_KERNELS_LUMA_QPEL_ROUTES_H
