// Weighted sample prediction, SSE2 tier, for the 16x16 to 8x8 luma blocks and
// the 8x8 to 4x4 chroma blocks. A vector holds 16 prediction bytes: one
// 16-byte row, or two 8-byte rows. They are widened into two vectors of eight
// 16-bit lanes, weighted and packed back with unsigned saturation (the clip).
// Chroma lanes alternate Cb and Cr like the bytes, so the parameter vectors
// alternate the two components' values.
//
// Arithmetic in 16-bit lanes (weighted_pred_lanes.h): exact, so the bytes
// equal the plain kernels', for every weight, offset and denominator a
// conforming stream gives. The prediction is read only within the block and
// no alignment is required.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "avc_kernels.h"
#include "weighted_pred_lanes.h"

namespace {

using avc_kernels::WpPlan;
using avc_kernels::WpRounding;

constexpr int kPitch = 16;  // the prediction blocks' row pitch

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline uint8_t* RowOf(uint8_t* p, int32_t stride, int row) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}

// The per-call constants, broadcast once per call (in the row loop's own
// function, so they stay in registers).
struct Lanes {
  __m128i w0, w1, offset, round, count;
  explicit Lanes(const WpPlan& plan)
      : w0(_mm_set1_epi32(static_cast<int32_t>(plan.w0))),
        w1(_mm_set1_epi32(static_cast<int32_t>(plan.w1))),
        offset(_mm_set1_epi32(static_cast<int32_t>(plan.offset))),
        round(_mm_set1_epi16(plan.round)),
        count(_mm_cvtsi32_si128(plan.count)) {}
};

// Eight weighted lanes from the widened predictions a (and b).
template <bool kBi, WpRounding R>
inline __m128i Weigh(__m128i a, __m128i b, const Lanes& l) {
  __m128i sum = _mm_mullo_epi16(a, l.w0);
  if (kBi) sum = _mm_adds_epi16(sum, _mm_mullo_epi16(b, l.w1));
  if (R == WpRounding::kHalved) sum = _mm_srai_epi16(sum, 1);
  if (R != WpRounding::kNone) sum = _mm_sra_epi16(_mm_adds_epi16(sum, l.round), l.count);
  return _mm_adds_epi16(sum, l.offset);
}

// Sixteen output bytes from sixteen bytes of each prediction.
template <bool kBi, WpRounding R>
inline __m128i Weigh16(__m128i a, __m128i b, const Lanes& l) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = Weigh<kBi, R>(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), l);
  const __m128i hi = Weigh<kBi, R>(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), l);
  return _mm_packus_epi16(lo, hi);
}

// H rows of kRowBytes (16 or 8) bytes.
template <int kRowBytes, int H, bool kBi, WpRounding R>
void Block(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t stride,
           const WpPlan& plan) {
  const Lanes l(plan);
  if (kRowBytes == 16) {
#pragma GCC unroll 4
    for (int y = 0; y < H; ++y) {
      const __m128i a = Load16(src0 + kPitch * y);
      const __m128i b = kBi ? Load16(src1 + kPitch * y) : a;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(RowOf(dst, stride, y)), Weigh16<kBi, R>(a, b, l));
    }
  } else {
#pragma GCC unroll 4
    for (int y = 0; y < H; y += 2) {
      const uint8_t* s0 = src0 + kPitch * y;
      const __m128i a = _mm_unpacklo_epi64(Load8(s0), Load8(s0 + kPitch));
      __m128i b = a;
      if (kBi) {
        const uint8_t* s1 = src1 + kPitch * y;
        b = _mm_unpacklo_epi64(Load8(s1), Load8(s1 + kPitch));
      }
      const __m128i out = Weigh16<kBi, R>(a, b, l);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(RowOf(dst, stride, y)), out);
      _mm_storeh_pi(reinterpret_cast<__m64*>(RowOf(dst, stride, y + 1)), _mm_castsi128_ps(out));
    }
  }
}

template <int kRowBytes, int H, bool kBi>
void Run(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t stride,
         const WpPlan& plan) {
  avc_kernels::WpDispatch(plan.rounding, [&](auto path) {
    Block<kRowBytes, H, kBi, decltype(path)::value>(dst, src0, src1, stride, plan);
  });
}

}  // namespace

GORVEL_WP_VECTOR_KERNELS(Sse2)
