// The AVX2-tier members of the inverse DST and DCT slots (6 to 10) for bit
// depth 8, and of the 16- and 32-point DCT slots (9 and 10) for bit depth 10.
// The 16- and 32-point transforms work on sixteen columns per 256-bit
// register; the 4- and 8-point ones keep the 128-bit organisation, in the AVX
// encoding. Same results and buffer use as the SSE4.1 members
// (hevc_transform_simd.h).
#include <immintrin.h>

#include "hevc/kernels/hevc_transform_simd.h"
#include "hevc/kernels/hevc_vector.h"

namespace {

// The 256-bit vector traits: sixteen 16-bit lanes. The interleaves and the
// pack work within 128-bit halves, so a pack of the two interleaved halves'
// sums restores the column order.
struct TxV256 {
  using Reg = __m256i;
  static constexpr int kLanes = 16;
  static Reg Load(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Reg UnpackLo(Reg a, Reg b) { return _mm256_unpacklo_epi16(a, b); }
  static Reg UnpackHi(Reg a, Reg b) { return _mm256_unpackhi_epi16(a, b); }
  static Reg Madd(Reg a, Reg b) { return _mm256_madd_epi16(a, b); }
  static Reg Add32(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
  static Reg Sub32(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
  static Reg Set32(int32_t v) { return _mm256_set1_epi32(v); }
  static Reg Zero() { return _mm256_setzero_si256(); }
  static Reg Srai32(Reg a, int s) { return _mm256_srai_epi32(a, s); }
  static Reg Packs32(Reg a, Reg b) { return _mm256_packs_epi32(a, b); }
  static __m128i Half(Reg a, int h) {
    return h == 0 ? _mm256_castsi256_si128(a) : _mm256_extracti128_si256(a, 1);
  }
};

void HevcDsp_InverseDst4x4Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverse4x4<uint8_t, 8, true>(dst, coeffs, stride);
}
void HevcDsp_InverseDct4x4Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverse4x4<uint8_t, 8, false>(dst, coeffs, stride);
}
void HevcDsp_InverseDct8x8Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverseDct<TxV128, uint8_t, 8, 8>(dst, coeffs, stride);
}
template <class T, int B>
void HevcDsp_InverseDct16x16Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverseDct<TxV256, T, B, 16>(dst, coeffs, stride);
}
template <class T, int B>
void HevcDsp_InverseDct32x32Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverseDct<TxV256, T, B, 32>(dst, coeffs, stride);
}

}  // namespace

void HevcDsp_FillResidualAvx2(HevcTransformFilterTable* t, int32_t bitDepth) {
  if (bitDepth == 8) {
    t->residual[kHevcSlotInverseDst4x4 - 1] = HevcDsp_InverseDst4x4Avx2;
    t->residual[kHevcSlotInverseDct4x4 - 1] = HevcDsp_InverseDct4x4Avx2;
    t->residual[kHevcSlotInverseDct4x4] = HevcDsp_InverseDct8x8Avx2;
    t->residual[kHevcSlotInverseDct4x4 + 1] = HevcDsp_InverseDct16x16Avx2<uint8_t, 8>;
    t->residual[kHevcSlotInverseDct4x4 + 2] = HevcDsp_InverseDct32x32Avx2<uint8_t, 8>;
  } else if (bitDepth == 10) {
    t->residual[kHevcSlotInverseDct4x4 + 1] = HevcDsp_InverseDct16x16Avx2<uint16_t, 10>;
    t->residual[kHevcSlotInverseDct4x4 + 2] = HevcDsp_InverseDct32x32Avx2<uint16_t, 10>;
  }
}
