// The SSE2 half-sample prediction rows (dsp/halfpel.h). The fractions select
// one loop per case; without rounding control the two-sample averages are the
// byte average of the instruction set, which is exactly (a + b + 1) >> 1.
#include "dsp/halfpel.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace media {

namespace {

template <int W>
inline __m128i LoadRow(const uint8_t* p) {
  return W == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                 : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int W>
inline void StoreRow(uint8_t* p, __m128i v) {
  if (W == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

// (a + b + 1 - rnd) >> 1 per byte: the rounded-up average, less the odd bit
// when rounding down.
inline __m128i Average2(__m128i a, __m128i b, int rnd) {
  const __m128i up = _mm_avg_epu8(a, b);
  return rnd ? _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1))) : up;
}

template <int W, bool kAvg>
inline void Finish(uint8_t* dst, __m128i p) {
  if (kAvg) p = _mm_avg_epu8(p, LoadRow<W>(dst));
  StoreRow<W>(dst, p);
}

template <int W, bool kAvg>
void Rows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int rows, int fx, int fy, int rnd) {
  if (!fx && !fy) {
    for (int y = 0; y < rows; ++y, src += ss, dst += ds) Finish<W, kAvg>(dst, LoadRow<W>(src));
  } else if (!fy) {
    for (int y = 0; y < rows; ++y, src += ss, dst += ds) {
      Finish<W, kAvg>(dst, Average2(LoadRow<W>(src), LoadRow<W>(src + 1), rnd));
    }
  } else if (!fx) {
    __m128i above = LoadRow<W>(src);
    for (int y = 0; y < rows; ++y, dst += ds) {
      src += ss;
      const __m128i below = LoadRow<W>(src);
      Finish<W, kAvg>(dst, Average2(above, below, rnd));
      above = below;
    }
  } else {
    // Four-sample sums at 16 bits, each row's horizontal pair sums kept for
    // the next row.
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(2 - rnd));
    auto pairSums = [&](const uint8_t* p, __m128i* lo, __m128i* hi) {
      const __m128i a = LoadRow<W>(p), b = LoadRow<W>(p + 1);
      *lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      *hi = W == 16 ? _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)) : zero;
    };
    __m128i lo0, hi0;
    pairSums(src, &lo0, &hi0);
    for (int y = 0; y < rows; ++y, dst += ds) {
      src += ss;
      __m128i lo1, hi1;
      pairSums(src, &lo1, &hi1);
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), bias), 2);
      const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), bias), 2);
      Finish<W, kAvg>(dst, _mm_packus_epi16(lo, hi));
      lo0 = lo1;
      hi0 = hi1;
    }
  }
}

}  // namespace

const HalfPelRowsFn kHalfPelPut8Sse2 = Rows<8, false>;
const HalfPelRowsFn kHalfPelPut16Sse2 = Rows<16, false>;
const HalfPelRowsFn kHalfPelAvg8Sse2 = Rows<8, true>;
const HalfPelRowsFn kHalfPelAvg16Sse2 = Rows<16, true>;

}  // namespace media

#else

namespace media {

const HalfPelRowsFn kHalfPelPut8Sse2 = nullptr;
const HalfPelRowsFn kHalfPelPut16Sse2 = nullptr;
const HalfPelRowsFn kHalfPelAvg8Sse2 = nullptr;
const HalfPelRowsFn kHalfPelAvg16Sse2 = nullptr;

}  // namespace media

#endif
