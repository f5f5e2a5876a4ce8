// The SSE2 members of the MPEG-4 decoder's kernel table: the row/column
// inverse DCT (dsp/idct.h), the H.263 intra inverse quantisation, the 8x8
// average and the half-sample predictions. All but the inverse DCT give the
// portable members' bytes.
#include "mpeg4/mpeg4_kernels.h"

#include "dsp/idct.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// w samples (8 or 16) of a row as two halves of 16-bit values.
template <int W>
inline void Load16(const uint8_t* p, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  if (W == 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    *lo = _mm_unpacklo_epi8(v, zero);
    *hi = _mm_unpackhi_epi8(v, zero);
  } else {
    *lo = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    *hi = zero;
  }
}

template <int W>
inline void Store16(uint8_t* p, __m128i lo, __m128i hi) {
  const __m128i v = _mm_packus_epi16(lo, hi);
  if (W == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

template <int W, bool kAvg>
void HalfPelRows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h, int fx, int fy, int rnd) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>((fx && fy ? 2 : 1) - rnd));
  const int shift = fx && fy ? 2 : 1;
  for (int y = 0; y < h; ++y, src += ss, dst += ds) {
    __m128i lo, hi;
    Load16<W>(src, &lo, &hi);
    if (fx) {
      __m128i l, h2;
      Load16<W>(src + 1, &l, &h2);
      lo = _mm_add_epi16(lo, l);
      hi = _mm_add_epi16(hi, h2);
    }
    if (fy) {
      __m128i l, h2;
      Load16<W>(src + ss, &l, &h2);
      lo = _mm_add_epi16(lo, l);
      hi = _mm_add_epi16(hi, h2);
      if (fx) {
        Load16<W>(src + ss + 1, &l, &h2);
        lo = _mm_add_epi16(lo, l);
        hi = _mm_add_epi16(hi, h2);
      }
    }
    if (fx || fy) {
      lo = _mm_srl_epi16(_mm_add_epi16(lo, bias), _mm_cvtsi32_si128(shift));
      hi = _mm_srl_epi16(_mm_add_epi16(hi, bias), _mm_cvtsi32_si128(shift));
    }
    if (kAvg) {
      __m128i q, qh;
      Load16<W>(dst, &q, &qh);
      lo = _mm_avg_epu16(lo, q);
      hi = _mm_avg_epu16(hi, qh);
    }
    Store16<W>(dst, lo, hi);
  }
}

template <int W, bool kAvg>
void Predict(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch, int rnd) {
  HalfPelRows<W, kAvg>(dstPlane + y * pitch + x, pitch, refPlane + (y + (dy >> 1)) * pitch + x + (dx >> 1), pitch, W,
                       dx & 1, dy & 1, rnd);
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
