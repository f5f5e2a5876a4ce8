// SSE4.1 members of the resizer's kernel table (same bytes as the plain ones).
#include <smmintrin.h>

#include "imaging/src/resize_kernels.h"

// Scales 8-bit samples in two steps. The horizontal and grouped functions turn weighted sums of
// bytes into 16-bit values that keep kResizeMidBits of extra precision, and the vertical one
// weights rows of such values and shifts both the tap scale and those bits away to give bytes
// again. No state is kept between calls. Outputs that don't fill a vector are finished in plain
// code with the same layout and rounding.
void ResizeHorizontal_Sse41(const uint8_t* src, int16_t* dst, const int32_t* start,
                            const int16_t* coef, int32_t taps, int32_t count) {
  constexpr int shift = kResizeTapBits - kResizeMidBits;
  // Half of the divisor, so the arithmetic shift rounds to nearest: with a shift of 4, 23 gives
  // (23 + 8) >> 4 = 1 and 24 gives 2.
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
      // taps has to be a multiple of 8, or the last step would weigh in coefficients of the next
      // output.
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
  // src is not advanced, because start holds offsets from its beginning.
  if (j < count) ResizeHorizontal_C(src, dst + j, start + j, coef + static_cast<int64_t>(j) * taps, taps, count - j);
}

// The shuffle that spreads a group's samples of pair p into 16-bit lanes:
// output k takes bytes offset[k] + 2p and offset[k] + 2p + 1, zero-extended.
static inline __m128i PairShuffle(__m128i offsets, int32_t p) {
  const __m128i spread = _mm_or_si128(offsets, _mm_slli_epi32(offsets, 16));
  // The 0x80 in each odd byte makes the shuffle write zero there. Offset 3 with p = 1 gives the
  // bytes 5, 0x80, 6, 0x80.
  return _mm_add_epi32(spread, _mm_set1_epi32(static_cast<int32_t>(0x80018000u + 0x10001u * 2 * p)));
}

void ResizeGrouped_Sse41(const uint8_t* src, int16_t* dst, const int32_t* base, const uint8_t* offset,
                         const int16_t* coef, int32_t pairs, int32_t count) {
  constexpr int shift = kResizeTapBits - kResizeMidBits;
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  int32_t g = 0;
  for (; 4 * g + 4 <= count; ++g) {
    // This single load serves four outputs and all their pairs, so 16 bytes must be readable at
    // base[g] and offset + 2p + 1 must stay below 16.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[g]));
    int32_t four;
    __builtin_memcpy(&four, offset + 4 * g, 4);
    const __m128i offsets = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
    // A group holds eight coefficients per pair, two for each of its four outputs in turn.
    const int16_t* c = coef + static_cast<int64_t>(g) * pairs * 8;
    __m128i sum = round;
    for (int32_t p = 0; p < pairs; ++p)
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(v, PairShuffle(offsets, p)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * p))));
    sum = _mm_srai_epi32(sum, shift);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * g), _mm_packs_epi32(sum, sum));
  }
  // The last, partial group: the plain member on the same layout.
  if (4 * g < count)
    ResizeGrouped_C(src, dst + 4 * g, base + g, offset + 4 * g, coef + static_cast<int64_t>(g) * pairs * 8, pairs,
                    count - 4 * g);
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
      // The casts to uint16_t keep a negative first tap from spreading its sign over the second
      // one in the upper half.
      const __m128i w = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(coef[t])) |
                                                            (static_cast<uint32_t>(static_cast<uint16_t>(coef[t + 1])) << 16)));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    // An odd last row is paired with zeros, so the same multiply-add applies.
    if (t < taps) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
      const __m128i w = _mm_set1_epi32(static_cast<uint16_t>(coef[t]));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), w));
    }
    // Both packs saturate, which clamps to 0..255 as the scalar loop does: 300 becomes 255 and -5
    // becomes 0.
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
