// The SSE2 members of the MPEG-4 decoder's kernel table: the row/column
// inverse DCT (dsp/idct.h), the H.263 intra inverse quantisation, the 8x8
// average and the half-sample predictions. All but the inverse DCT give the
// portable members' bytes.
#include "mpeg4/mpeg4_kernels.h"

#include "dsp/halfpel.h"
#include "dsp/idct.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// The half-sample predictions are the layer's shared rows (dsp/halfpel.h).
template <int W, bool kAvg>
void Predict(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch, int rnd) {
  const media::HalfPelRowsFn rows = W == 16 ? (kAvg ? media::kHalfPelAvg16Sse2 : media::kHalfPelPut16Sse2)
                                            : (kAvg ? media::kHalfPelAvg8Sse2 : media::kHalfPelPut8Sse2);
  rows(dstPlane + y * pitch + x, pitch, refPlane + (y + (dy >> 1)) * pitch + x + (dx >> 1), pitch, W, dx & 1,
       dy & 1, rnd);
}

void Average8x8Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int rnd) {
  const __m128i one = _mm_set1_epi8(1);
  for (int j = 0; j < 8; ++j, dst += pitch, src += pitch) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
    __m128i v = _mm_avg_epu8(a, b);
    // Rounding down: the rounded-up average less the odd bit.
    if (rnd) v = _mm_sub_epi8(v, _mm_and_si128(_mm_xor_si128(a, b), one));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
  }
}

// |F| = QP x (2|L| + 1), less 1 for an even QP, formed at 32 bits and
// limited to 2047 (positive) or 2048 (negative); 0 stays 0. The DC is the
// level times the block's scaler, formed like the portable member's.
void DequantIntraH263Sse2(int16_t* blocks, int qp, const int* dcScaler, const uint16_t*) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i twice = _mm_set1_epi16(static_cast<int16_t>(2 * qp));
  const __m128i bias = _mm_set1_epi32(qp - ((qp & 1) ? 0 : 1));
  const __m128i limit = _mm_set1_epi16(2047);
  for (int k = 0; k < 6; ++k) {
    int16_t* b = blocks + 64 * k;
    const int dc = b[0] * dcScaler[k < 4 ? 0 : 1];
    for (int i = 0; i < 64; i += 8) {
      __m128i* p = reinterpret_cast<__m128i*>(b + i);
      const __m128i l = _mm_loadu_si128(p);
      const __m128i sign = _mm_srai_epi16(l, 15);
      const __m128i mag = _mm_sub_epi16(_mm_xor_si128(l, sign), sign);  // unsigned 16-bit
      const __m128i lo = _mm_mullo_epi16(mag, twice), hi = _mm_mulhi_epu16(mag, twice);
      const __m128i lim = _mm_sub_epi16(limit, sign);  // 2048 for negative levels
      __m128i r[2];
      for (int h = 0; h < 2; ++h) {
        __m128i f = _mm_add_epi32(h ? _mm_unpackhi_epi16(lo, hi) : _mm_unpacklo_epi16(lo, hi), bias);
        const __m128i m = h ? _mm_unpackhi_epi16(lim, zero) : _mm_unpacklo_epi16(lim, zero);
        const __m128i over = _mm_cmpgt_epi32(f, m);
        r[h] = _mm_or_si128(_mm_and_si128(over, m), _mm_andnot_si128(over, f));
      }
      __m128i v = _mm_packs_epi32(r[0], r[1]);
      v = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
      v = _mm_andnot_si128(_mm_cmpeq_epi16(l, zero), v);
      _mm_storeu_si128(p, v);
    }
    b[0] = static_cast<int16_t>(dc < -2048 ? -2048 : dc > 2047 ? 2047 : dc);
  }
}

}  // namespace

void Mpeg4_AddSse2Kernels(Mpeg4DspTable* t) {
  if (media::kIdctPutBlocksRowColumnSse2) {
    t->idctPut = media::kIdctPutBlocksRowColumnSse2;
    t->idctAdd = media::kIdctAddBlocksRowColumnSse2;
  }
  t->dequantIntraH263 = DequantIntraH263Sse2;
  t->halfPelPut8x8 = Predict<8, false>;
  t->halfPelPut16x16 = Predict<16, false>;
  t->average8x8 = Average8x8Sse2;
  t->halfPelAvg8x8 = Predict<8, true>;
  t->halfPelAvg16x16 = Predict<16, true>;
}

#else

void Mpeg4_AddSse2Kernels(Mpeg4DspTable*) {}

#endif
