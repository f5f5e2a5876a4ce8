// Weighted sample prediction, AVX2 tier, for the 16x16 to 8x8 luma blocks and
// the 8x8 to 4x4 chroma blocks. A vector holds 32 prediction bytes: two
// 16-byte rows, or four 8-byte rows, two in each 128-bit half. Widening and packing work
// within each half, so the packed bytes come back in the order they were
// loaded and each half stores its own rows. Chroma lanes alternate Cb and Cr
// like the bytes, so the parameter vectors alternate the two components'
// values.
//
// Arithmetic in 16-bit lanes (weighted_pred_lanes.h): exact, so the bytes
// equal the plain kernels', for every weight, offset and denominator a
// conforming stream gives. The prediction is read only within the block and
// no alignment is required.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/weighted_pred_lanes.h"

namespace {

using avc_kernels::WpPlan;
using avc_kernels::WpRounding;

constexpr int kPitch = 16;  // the prediction blocks' row pitch

inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline uint8_t* RowOf(uint8_t* p, int32_t stride, int row) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}

// Two consecutive 16-byte prediction rows, loaded row by row: the motion
// compensation has just stored them as 16-byte rows, and a 32-byte load that
// spans two stores still in flight cannot take its data from them.
inline __m256i LoadRows16(const uint8_t* p) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kPitch));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1);
}
// Four consecutive 8-byte prediction rows: rows 0 and 1 in the low half, rows
// 2 and 3 in the high half.
inline __m256i LoadRows8(const uint8_t* p) {
  const __m128i r01 = _mm_unpacklo_epi64(Load8(p), Load8(p + kPitch));
  const __m128i r23 = _mm_unpacklo_epi64(Load8(p + 2 * kPitch), Load8(p + 3 * kPitch));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(r01), r23, 1);
}

// H rows of kRowBytes (16 or 8) bytes.
template <int kRowBytes, int H, bool kBi, WpRounding R>
void Block(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t stride,
           const WpPlan& plan) {
  const avc_kernels::WpLanes<avc_kernels::WpYmm> l(plan);
  if (kRowBytes == 16) {
#pragma GCC unroll 4
    for (int y = 0; y < H; y += 2) {
      const __m256i a = LoadRows16(src0 + kPitch * y);
      const __m256i b = kBi ? LoadRows16(src1 + kPitch * y) : a;
      const __m256i out = avc_kernels::WpWeighBytes<kBi, R>(a, b, l);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(RowOf(dst, stride, y)),
                       _mm256_castsi256_si128(out));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(RowOf(dst, stride, y + 1)),
                       _mm256_extracti128_si256(out, 1));
    }
  } else {
#pragma GCC unroll 4
    for (int y = 0; y < H; y += 4) {
      const __m256i a = LoadRows8(src0 + kPitch * y);
      const __m256i b = kBi ? LoadRows8(src1 + kPitch * y) : a;
      const __m256i out = avc_kernels::WpWeighBytes<kBi, R>(a, b, l);
      const __m128i lo = _mm256_castsi256_si128(out), hi = _mm256_extracti128_si256(out, 1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(RowOf(dst, stride, y)), lo);
      _mm_storeh_pi(reinterpret_cast<__m64*>(RowOf(dst, stride, y + 1)), _mm_castsi128_ps(lo));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(RowOf(dst, stride, y + 2)), hi);
      _mm_storeh_pi(reinterpret_cast<__m64*>(RowOf(dst, stride, y + 3)), _mm_castsi128_ps(hi));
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

GORVEL_WP_VECTOR_KERNELS(Avx2)
