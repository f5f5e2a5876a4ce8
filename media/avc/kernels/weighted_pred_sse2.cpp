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

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/weighted_pred_lanes.h"
#include "avc/kernels/simd_io.h"

namespace {

using namespace avc_kernels;

using avc_kernels::WpPlan;
using avc_kernels::WpRounding;

constexpr int kPitch = 16;  // the prediction blocks' row pitch


// H rows of kRowBytes (16 or 8) bytes.
template <int kRowBytes, int H, bool kBi, WpRounding R>
void Block(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t stride,
           const WpPlan& plan) {
  const avc_kernels::WpLanes<avc_kernels::WpXmm> l(plan);
  if (kRowBytes == 16) {
#pragma GCC unroll 4
    for (int y = 0; y < H; ++y) {
      const __m128i a = Load16(src0 + kPitch * y);
      const __m128i b = kBi ? Load16(src1 + kPitch * y) : a;
      Store16(RowAt(dst, stride, y), avc_kernels::WpWeighBytes<kBi, R>(a, b, l));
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
      const __m128i out = avc_kernels::WpWeighBytes<kBi, R>(a, b, l);
      Store8(RowAt(dst, stride, y), out);
      _mm_storeh_pi(reinterpret_cast<__m64*>(RowAt(dst, stride, y + 1)), _mm_castsi128_ps(out));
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
