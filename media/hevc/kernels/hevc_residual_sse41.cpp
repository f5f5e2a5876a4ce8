// The SSE4.1-tier members of the transform slots (5 to 10) for bit depths 8
// and 10: the 8-bit transform skip and the inverse DST and DCTs on 128-bit
// registers, eight columns at a time (hevc_transform_simd.h). They read the
// coefficient block and the destination block only, with unaligned loads,
// leave the coefficient block unchanged and give the plain members' samples.
#include <immintrin.h>

#include "hevc/kernels/hevc_transform_simd.h"
#include "hevc/kernels/hevc_vector.h"

namespace {

// r = (c + 16) >> 5 without leaving 16 bits: ((c >> 1) + 8) >> 4 is the same
// floor division; then added to the prediction and packed to bytes.
void HevcDsp_TransformSkip4x4Sse4(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  const __m128i eight = _mm_set1_epi16(8), zero = _mm_setzero_si128();
  for (int h = 0; h < 2; ++h) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * h));
    const __m128i r = _mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(c, 1), eight), 4);
    uint8_t* r0 = dst + (2 * h) * static_cast<ptrdiff_t>(stride);
    uint8_t* r1 = r0 + stride;
    int32_t u, v;
    memcpy(&u, r0, 4);
    memcpy(&v, r1, 4);
    const __m128i p =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(u), _mm_cvtsi32_si128(v)), zero);
    const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p, r), zero);
    u = _mm_cvtsi128_si32(out);
    v = _mm_extract_epi32(out, 1);
    memcpy(r0, &u, 4);
    memcpy(r1, &v, 4);
  }
}

template <class T, int B>
void HevcDsp_InverseDst4x4Sse4(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverse4x4<T, B, true>(dst, coeffs, stride);
}
template <class T, int B>
void HevcDsp_InverseDct4x4Sse4(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverse4x4<T, B, false>(dst, coeffs, stride);
}
template <class T, int B>
void HevcDsp_InverseDct8x8Sse4(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverseDct<TxV128, T, B, 8>(dst, coeffs, stride);
}
template <class T, int B>
void HevcDsp_InverseDct16x16Sse4(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverseDct<TxV128, T, B, 16>(dst, coeffs, stride);
}
template <class T, int B>
void HevcDsp_InverseDct32x32Sse4(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  TxInverseDct<TxV128, T, B, 32>(dst, coeffs, stride);
}

template <class T, int B>
void Fill(HevcTransformFilterTable* t) {
  t->residual[kHevcSlotInverseDst4x4 - 1] = HevcDsp_InverseDst4x4Sse4<T, B>;
  t->residual[kHevcSlotInverseDct4x4 - 1] = HevcDsp_InverseDct4x4Sse4<T, B>;
  t->residual[kHevcSlotInverseDct4x4] = HevcDsp_InverseDct8x8Sse4<T, B>;
  t->residual[kHevcSlotInverseDct4x4 + 1] = HevcDsp_InverseDct16x16Sse4<T, B>;
  t->residual[kHevcSlotInverseDct4x4 + 2] = HevcDsp_InverseDct32x32Sse4<T, B>;
}

}  // namespace

void HevcDsp_FillResidualSse41(HevcTransformFilterTable* table, int32_t bitDepth) {
  if (bitDepth == 8) {
    Fill<uint8_t, 8>(table);
    table->residual[kHevcSlotTransformSkip4x4 - 1] = HevcDsp_TransformSkip4x4Sse4;
  } else if (bitDepth == 10) {
    Fill<uint16_t, 10>(table);
  }
}
