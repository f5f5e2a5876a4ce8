// Shared by the SSE2 and AVX2 weighting kernels: the per-call plan of their
// 16-bit lane arithmetic, and the macro that defines a tier's sixteen entry
// points from its Run<rowBytes, rows, bi> template. Internal to the kernel
// library; everything has internal linkage (see residual.h).
//
// Lane arithmetic, per sample, with p (and q) the widened prediction bytes:
//   sum = p w0 (+ q w1, added with signed saturation), products kept to their
//         low 16 bits (exact for weights of -128..128);
//   kNone   (shift <= 0):    sum + o;
//   kDirect (shift 1..7):    ((sum + 2^(shift-1)) >> shift) + o;
//   kHalved (shift >= 8):    (((sum >> 1) + 2^(shift-2)) >> (shift-1)) + o;
// every addition saturating, then packed to bytes with unsigned saturation,
// which is the clip to 0..255.
//
// For weights, offsets and denominators of conforming streams the products
// lie in -32640..32640 and so do the two-list sums (w0 + w1 is at most 128,
// or 127 when the denominator is 7, and -128 at least). One sum and rounding
// term pass the lane: at denominator 7 the default weight 128 beside an
// explicit negative weight gives 255 x 128 + 0 + 128 = 32768 before the shift
// by 8, which a saturating lane would turn into 127 instead of 128. Halving
// first is exact, floor((s + 2^(n-1)) / 2^n) being floor((floor(s / 2) +
// 2^(n-2)) / 2^(n-1)) for n >= 2, and keeps every value within the lane, so
// shifts from 8 on take that path. Shifts above 16 act as 16: the shifted
// value of any 16-bit sum is then 0, as the plain kernels' is.
#ifndef GORVEL_AVC_KERNELS_WEIGHTED_PRED_LANES_H
#define GORVEL_AVC_KERNELS_WEIGHTED_PRED_LANES_H

#include <cstdint>
#include <type_traits>

namespace avc_kernels {
namespace {

enum class WpRounding { kNone, kDirect, kHalved };

// Weights and offset as pairs of 16-bit lanes (even lane, i.e. luma or Cb, in
// the low half; odd lane, Cr, in the high half), the rounding term and the
// shift count of the chosen path.
struct WpPlan {
  uint32_t w0, w1, offset;
  int16_t round;
  int32_t count;
  WpRounding rounding;
};

inline uint32_t WpPairOf(int32_t even, int32_t odd) {
  return (static_cast<uint32_t>(odd) << 16) | (static_cast<uint32_t>(even) & 0xffffu);
}
inline uint32_t WpSame(int32_t v) { return WpPairOf(v, v); }
inline uint32_t WpPair(const int32_t* v) { return WpPairOf(v[0], v[1]); }

// `shift` is the one-list logWD or the two-list shift.
inline WpPlan WpPlanOf(uint32_t w0, uint32_t w1, uint32_t offset, int32_t shift) {
  WpPlan plan{w0, w1, offset, 0, 0, WpRounding::kNone};
  if (shift >= 8) {
    const int32_t s = shift > 16 ? 16 : shift;
    plan.rounding = WpRounding::kHalved;
    plan.round = static_cast<int16_t>(1 << (s - 2));
    plan.count = s - 1;
  } else if (shift >= 1) {
    plan.rounding = WpRounding::kDirect;
    plan.round = static_cast<int16_t>(1 << (shift - 1));
    plan.count = shift;
  }
  return plan;
}

// Calls body(path) once, with path a std::integral_constant naming the
// rounding path, so the tier's row loop is compiled once per path.
template <class Body>
inline void WpDispatch(WpRounding rounding, Body body) {
  switch (rounding) {
    case WpRounding::kNone:
      body(std::integral_constant<WpRounding, WpRounding::kNone>());
      break;
    case WpRounding::kDirect:
      body(std::integral_constant<WpRounding, WpRounding::kDirect>());
      break;
    case WpRounding::kHalved:
      body(std::integral_constant<WpRounding, WpRounding::kHalved>());
      break;
  }
}

}  // namespace
}  // namespace avc_kernels

// Entry points of one tier: Run<rowBytes, rows, bi>(dst, src0, src1, stride,
// plan) must be visible where the macro is used. Chroma shapes are W x H
// positions of each component, 2W bytes a row.
#define GORVEL_WP_LUMA_VECTOR(T, W, H)                                                        \
  void AvcWp_LumaUni##W##x##H##_##T(uint8_t* dst, const uint8_t* src, int32_t dstStride,      \
                                    int32_t weight, int32_t offset, int32_t logWD) {          \
    Run<W, H, false>(dst, src, src, dstStride,                                                \
                     avc_kernels::WpPlanOf(avc_kernels::WpSame(weight), 0,                    \
                                           avc_kernels::WpSame(offset), logWD));              \
  }                                                                                           \
  void AvcWp_LumaBi##W##x##H##_##T(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,    \
                                   int32_t dstStride, int32_t w0, int32_t w1, int32_t offset, \
                                   int32_t shift) {                                           \
    Run<W, H, true>(dst, src0, src1, dstStride,                                               \
                    avc_kernels::WpPlanOf(avc_kernels::WpSame(w0), avc_kernels::WpSame(w1),   \
                                          avc_kernels::WpSame(offset), shift));               \
  }

#define GORVEL_WP_CHROMA_VECTOR(T, W, H)                                                        \
  void AvcWp_ChromaUni##W##x##H##_##T(uint8_t* dst, const uint8_t* src, int32_t dstStride,      \
                                      const int32_t* weight, const int32_t* offset,             \
                                      int32_t logWD) {                                          \
    Run<2 * W, H, false>(dst, src, src, dstStride,                                              \
                         avc_kernels::WpPlanOf(avc_kernels::WpPair(weight), 0,                  \
                                               avc_kernels::WpPair(offset), logWD));            \
  }                                                                                             \
  void AvcWp_ChromaBi##W##x##H##_##T(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,    \
                                     int32_t dstStride, const int32_t* w0, const int32_t* w1,   \
                                     const int32_t* offset, int32_t shift) {                    \
    Run<2 * W, H, true>(dst, src0, src1, dstStride,                                             \
                        avc_kernels::WpPlanOf(avc_kernels::WpPair(w0), avc_kernels::WpPair(w1), \
                                              avc_kernels::WpPair(offset), shift));             \
  }

#define GORVEL_WP_VECTOR_KERNELS(T) \
  GORVEL_WP_LUMA_VECTOR(T, 16, 16)  \
  GORVEL_WP_LUMA_VECTOR(T, 16, 8)   \
  GORVEL_WP_LUMA_VECTOR(T, 8, 16)   \
  GORVEL_WP_LUMA_VECTOR(T, 8, 8)    \
  GORVEL_WP_CHROMA_VECTOR(T, 8, 8)  \
  GORVEL_WP_CHROMA_VECTOR(T, 8, 4)  \
  GORVEL_WP_CHROMA_VECTOR(T, 4, 8)  \
  GORVEL_WP_CHROMA_VECTOR(T, 4, 4)

#endif  // GORVEL_AVC_KERNELS_WEIGHTED_PRED_LANES_H
