// AVX2 members of the resizer's kernel table (same bytes as the plain ones).
#include <immintrin.h>

#include "imaging/src/resize_kernels.h"

void ResizeHorizontal_Avx2(const uint8_t* src, int16_t* dst, const int32_t* start,
                           const int16_t* coef, int32_t taps, int32_t count) {
  constexpr int shift = kResizeTapBits - kResizeMidBits;
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  int32_t j = 0;
  // Eight outputs at a time; register k holds output j + k in its low lane
  // and j + k + 4 in its high lane, so the lane-wise sums come out in order.
  for (; j + 8 <= count; j += 8) {
    __m256i acc[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* s0 = src + start[j + k];
      const uint8_t* s1 = src + start[j + k + 4];
      const int16_t* c0 = coef + static_cast<int64_t>(j + k) * taps;
      const int16_t* c1 = coef + static_cast<int64_t>(j + k + 4) * taps;
      __m256i a = _mm256_setzero_si256();
      for (int32_t t = 0; t < taps; t += 8) {
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s0 + t)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1 + t)));
        const __m256i c = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + t))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + t)), 1);
        a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_cvtepu8_epi16(v), c));
      }
      acc[k] = a;
    }
    __m256i sum = _mm256_hadd_epi32(_mm256_hadd_epi32(acc[0], acc[1]), _mm256_hadd_epi32(acc[2], acc[3]));
    sum = _mm256_srai_epi32(_mm256_add_epi32(sum, round), shift);
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(sum, sum), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm256_castsi256_si128(p));
  }
  if (j < count) ResizeHorizontal_C(src, dst + j, start + j, coef + static_cast<int64_t>(j) * taps, taps, count - j);
}

// The shuffle that spreads a group's samples of pair p into 16-bit lanes:
// output k takes bytes offset[k] + 2p and offset[k] + 2p + 1, zero-extended.
static inline __m256i PairShuffle(__m256i offsets, int32_t p) {
  const __m256i spread = _mm256_or_si256(offsets, _mm256_slli_epi32(offsets, 16));
  return _mm256_add_epi32(spread, _mm256_set1_epi32(static_cast<int32_t>(0x80018000u + 0x10001u * 2 * p)));
}

void ResizeGrouped_Avx2(const uint8_t* src, int16_t* dst, const int32_t* base, const uint8_t* offset,
                        const int16_t* coef, int32_t pairs, int32_t count) {
  constexpr int shift = kResizeTapBits - kResizeMidBits;
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  int32_t g = 0;
  // Two groups at a time, one per 128-bit lane.
  for (; 4 * g + 8 <= count; g += 2) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[g]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[g + 1])), 1);
    const __m256i offsets = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(offset + 4 * g)));
    const int16_t* c0 = coef + static_cast<int64_t>(g) * pairs * 8;
    const int16_t* c1 = c0 + pairs * 8;
    __m256i sum = round;
    for (int32_t p = 0; p < pairs; ++p) {
      const __m256i c = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + 8 * p))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + 8 * p)), 1);
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, PairShuffle(offsets, p)), c));
    }
    sum = _mm256_srai_epi32(sum, shift);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(sum, sum), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * g), _mm256_castsi256_si128(packed));
  }
  // The rest (fewer than eight outputs): the plain member on the same layout.
  if (4 * g < count)
    ResizeGrouped_C(src, dst + 4 * g, base + g, offset + 4 * g, coef + static_cast<int64_t>(g) * pairs * 8, pairs,
                    count - 4 * g);
}

void ResizeVertical_Avx2(const int16_t* const* rows, const int16_t* coef, int32_t taps,
                         uint8_t* dst, int32_t width) {
  constexpr int shift = kResizeTapBits + kResizeMidBits;
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i lo = round, hi = round;
    int32_t t = 0;
    // Two rows per step; the lane-wise unpacks and packs cancel out, so the
    // bytes come out in column order after one 64-bit permute.
    for (; t + 2 <= taps; t += 2) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + x));
      const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(coef[t])) |
                                                               (static_cast<uint32_t>(static_cast<uint16_t>(coef[t + 1])) << 16)));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
    }
    if (t < taps) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x));
      const __m256i w = _mm256_set1_epi32(static_cast<uint16_t>(coef[t]));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, zero), w));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, zero), w));
    }
    const __m256i p = _mm256_packs_epi32(_mm256_srai_epi32(lo, shift), _mm256_srai_epi32(hi, shift));
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(p, p), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(b));
  }
  for (; x < width; ++x) {
    int32_t acc = 1 << (shift - 1);
    for (int32_t t = 0; t < taps; ++t) acc += coef[t] * rows[t][x];
    acc >>= shift;
    dst[x] = static_cast<uint8_t>(acc < 0 ? 0 : (acc > 255 ? 255 : acc));
  }
}
