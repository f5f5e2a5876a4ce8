// Shared by the SSE2 and AVX2 weighting kernels: the per-call plan of their
// 16-bit lane arithmetic, the arithmetic itself, written once for 128-bit
// vectors and (in files built with AVX2) for 256-bit ones, and the macro that
// defines a tier's sixteen entry points from its Run<rowBytes, rows, bi>
// template. Only the tier files include it. Internal to the kernel library;
// everything has internal linkage (see residual.h).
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
// shifts from 8 on take that path. Shifts above 16 act as 16: for any sum
// within 16 bits the rounded shift gives 0 either way.
#ifndef MEDIA_AVC_KERNELS_WEIGHTED_PRED_LANES_H
#define MEDIA_AVC_KERNELS_WEIGHTED_PRED_LANES_H

#include <immintrin.h>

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

namespace wp_lanes {

inline void Broadcast(__m128i* v, uint32_t pair) {
  *v = _mm_set1_epi32(static_cast<int32_t>(pair));
}
inline void Broadcast16(__m128i* v, int16_t x) { *v = _mm_set1_epi16(x); }
inline __m128i Mul(__m128i a, __m128i b) { return _mm_mullo_epi16(a, b); }
inline __m128i AddSat(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i Halve(__m128i a) { return _mm_srai_epi16(a, 1); }
inline __m128i Shift(__m128i a, __m128i count) { return _mm_sra_epi16(a, count); }
inline __m128i WidenLo(__m128i a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
inline __m128i WidenHi(__m128i a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
inline __m128i Pack(__m128i lo, __m128i hi) { return _mm_packus_epi16(lo, hi); }

#ifdef __AVX2__
inline void Broadcast(__m256i* v, uint32_t pair) {
  *v = _mm256_set1_epi32(static_cast<int32_t>(pair));
}
inline void Broadcast16(__m256i* v, int16_t x) { *v = _mm256_set1_epi16(x); }
inline __m256i Mul(__m256i a, __m256i b) { return _mm256_mullo_epi16(a, b); }
inline __m256i AddSat(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
inline __m256i Halve(__m256i a) { return _mm256_srai_epi16(a, 1); }
inline __m256i Shift(__m256i a, __m128i count) { return _mm256_sra_epi16(a, count); }
inline __m256i WidenLo(__m256i a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
inline __m256i WidenHi(__m256i a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
inline __m256i Pack(__m256i lo, __m256i hi) { return _mm256_packus_epi16(lo, hi); }
#endif

}  // namespace wp_lanes

// Vector widths: 128 bits, and 256 bits in files built with AVX2.
struct WpXmm {
  using V = __m128i;
};
#ifdef __AVX2__
struct WpYmm {
  using V = __m256i;
};
#endif

// The per-call constants of a plan, broadcast once per call into vectors of
// the width W.
template <class W>
struct WpLanes {
  using V = typename W::V;
  V w0, w1, offset, round;
  __m128i count;
  explicit WpLanes(const WpPlan& plan) : count(_mm_cvtsi32_si128(plan.count)) {
    wp_lanes::Broadcast(&w0, plan.w0);
    wp_lanes::Broadcast(&w1, plan.w1);
    wp_lanes::Broadcast(&offset, plan.offset);
    wp_lanes::Broadcast16(&round, plan.round);
  }
};

// The weighted bytes of a vector of prediction bytes a (and b, for two
// lists): widened to 16-bit lanes, weighted on rounding path R, packed back
// with unsigned saturation. Widening and packing work within each 128-bit
// half, so the bytes come back in the order they went in.
template <bool kBi, WpRounding R, class W>
inline typename W::V WpWeighBytes(typename W::V a, typename W::V b, const WpLanes<W>& l) {
  using namespace wp_lanes;
  using V = typename W::V;
  auto weigh = [&l](V p, V q) {
    V sum = Mul(p, l.w0);
    if (kBi) sum = AddSat(sum, Mul(q, l.w1));
    if (R == WpRounding::kHalved) sum = Halve(sum);
    if (R != WpRounding::kNone) sum = Shift(AddSat(sum, l.round), l.count);
    return AddSat(sum, l.offset);
  };
  return Pack(weigh(WidenLo(a), WidenLo(b)), weigh(WidenHi(a), WidenHi(b)));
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

#endif  // MEDIA_AVC_KERNELS_WEIGHTED_PRED_LANES_H
