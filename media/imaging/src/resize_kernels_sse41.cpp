// SSE4.1 members of the resizer's kernel table (same bytes as the plain ones).
#include <smmintrin.h>

#include "imaging/src/resize_kernels.h"

void ResizeHorizontal_Sse41(const uint8_t* src, int16_t* dst, const int32_t* start,
                            const int16_t* coef, int32_t taps, int32_t count) {
  constexpr int shift = kResizeTapBits - kResizeMidBits;
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  int32_t j = 0;
  // Four outputs at a time: each output's taps times its samples, eight per
  // step, then the four sums side by side.
  for (; j + 4 <= count; j += 4) {
    __m128i acc[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* s = src + start[j + k];
      const int16_t* c = coef + static_cast<int64_t>(j + k) * taps;
      __m128i a = _mm_setzero_si128();
      for (int32_t t = 0; t < taps; t += 8) {
        const __m128i v = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + t)));
        a = _mm_add_epi32(a, _mm_madd_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + t))));
      }
      acc[k] = a;
    }
    __m128i sum = _mm_hadd_epi32(_mm_hadd_epi32(acc[0], acc[1]), _mm_hadd_epi32(acc[2], acc[3]));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, round), shift);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packs_epi32(sum, sum));
  }
  if (j < count) ResizeHorizontal_C(src, dst + j, start + j, coef + static_cast<int64_t>(j) * taps, taps, count - j);
}

void ResizeVertical_Sse41(const int16_t* const* rows, const int16_t* coef, int32_t taps,
                          uint8_t* dst, int32_t width) {
  constexpr int shift = kResizeTapBits + kResizeMidBits;
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i lo = round, hi = round;
    int32_t t = 0;
    // Two rows per step: their samples interleaved, times the pair of taps.
    for (; t + 2 <= taps; t += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x));
      const __m128i w = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(coef[t])) |
                                                            (static_cast<uint32_t>(static_cast<uint16_t>(coef[t + 1])) << 16)));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    if (t < taps) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
      const __m128i w = _mm_set1_epi32(static_cast<uint16_t>(coef[t]));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), w));
    }
    const __m128i p = _mm_packs_epi32(_mm_srai_epi32(lo, shift), _mm_srai_epi32(hi, shift));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(p, p));
  }
  for (; x < width; ++x) {
    int32_t acc = 1 << (shift - 1);
    for (int32_t t = 0; t < taps; ++t) acc += coef[t] * rows[t][x];
    acc >>= shift;
    dst[x] = static_cast<uint8_t>(acc < 0 ? 0 : (acc > 255 ? 255 : acc));
  }
}
