// Chroma motion compensation, AVX2 tier: eighth-sample bilinear interpolation
// on the interleaved Cb/Cr plane for the chroma blocks of 16x16, 16x8, 8x16 and
// 8x8 partitions, put and average.
//
// Each source byte is paired with the byte two further on (the next sample of
// the same component), and one unsigned-by-signed multiply-add per row weights
// the pairs (A, B) of the upper row by (wA, wB) and the pairs (C, D) of the
// lower row by (wC, wD). The weights are at most 64 and sum to 64, so a pair
// sum and the total stay under 64 * 255 + 32: 16-bit lanes are exact and the
// bytes equal the standard's weighted sum. The pairs of a source row are
// formed once and serve the output rows above and below it. Source rows are
// read once, bytes 0..W+1 of rows 0..H, whatever the fractions. No alignment
// is required.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/chroma_mc.h"
#include "avc/kernels/simd_io.h"

namespace {

using namespace avc_kernels;


struct Weights {
  int16_t upperPair, lowerPair;  // (wA, wB) and (wC, wD) as byte pairs
  explicit Weights(const AvcMotionVector* mv) {
    const int dx = mv->x & 7, dy = mv->y & 7;
    upperPair = static_cast<int16_t>(((dx * (8 - dy)) << 8) | ((8 - dx) * (8 - dy)));
    lowerPair = static_cast<int16_t>(((dx * dy) << 8) | ((8 - dx) * dy));
  }
};

inline const uint8_t* Displace(const uint8_t* src, int32_t stride, const AvcMotionVector* mv) {
  return src + static_cast<ptrdiff_t>(mv->y >> 3) * stride + 2 * (mv->x >> 3);
}

// 16 bytes a row: the pairs of a row fill one register, bytes 0..7 in the low
// half and 8..15 in the high half; a step forms two output rows.
template <int H, bool kAverage>
void Interpolate16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                   const AvcMotionVector* mv) {
  const Weights w(mv);
  const __m256i upper = _mm256_set1_epi16(w.upperPair);
  const __m256i lower = _mm256_set1_epi16(w.lowerPair);
  const __m256i round = _mm256_set1_epi16(32);
  // Within each half: byte k of the row beside byte k + 2.
  const __m256i interleave = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
  const uint8_t* s = Displace(src, srcStride, mv);
  auto pairs = [&](int y) {
    const uint8_t* r = s + static_cast<ptrdiff_t>(y) * srcStride;
    const __m256i both =
        _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(r)), Load16(r + 2), 1);
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(both, 0xd8), interleave);
  };
  auto row = [&](__m256i above, __m256i below) {
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(above, upper),
                                         _mm256_maddubs_epi16(below, lower));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
  };
  __m256i p0 = pairs(0);
  for (int y = 0; y < H; y += 2) {
    const __m256i p1 = pairs(y + 1), p2 = pairs(y + 2);
    __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(row(p0, p1), row(p1, p2)), 0xd8);
    uint8_t* d0 = dst + static_cast<ptrdiff_t>(y) * dstStride;
    uint8_t* d1 = d0 + dstStride;
    if (kAverage) {
      v = _mm256_avg_epu8(
          v, _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(d0)), Load16(d1), 1));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d1), _mm256_extracti128_si256(v, 1));
    p0 = p2;
  }
}

// 8 bytes a row: one row of pairs fills a 128-bit register.
template <int H, bool kAverage>
void Interpolate8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv) {
  const Weights w(mv);
  const __m128i upper = _mm_set1_epi16(w.upperPair);
  const __m128i lower = _mm_set1_epi16(w.lowerPair);
  const __m128i round = _mm_set1_epi16(32);
  const uint8_t* s = Displace(src, srcStride, mv);
  auto pairs = [&](int y) {
    const uint8_t* r = s + static_cast<ptrdiff_t>(y) * srcStride;
    return _mm_unpacklo_epi8(Load8(r), Load8(r + 2));
  };
  __m128i above = pairs(0);
  for (int y = 0; y < H; ++y) {
    const __m128i below = pairs(y + 1);
    const __m128i sum =
        _mm_add_epi16(_mm_maddubs_epi16(above, upper), _mm_maddubs_epi16(below, lower));
    const __m128i lanes = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    __m128i v = _mm_packus_epi16(lanes, lanes);
    if (kAverage) v = _mm_avg_epu8(v, Load8(d));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    above = below;
  }
}

template <int W, int H, bool kAverage>
void Chroma(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, const AvcMotionVector* mv) {
  if constexpr (W == 8) {
    Interpolate16<H, kAverage>(src, dst, srcStride, dstStride, mv);
  } else {
    Interpolate8<H, kAverage>(src, dst, srcStride, dstStride, mv);
  }
}

}  // namespace

AVC_CHROMA_MC_ENTRIES(8, 8, Avx2, Chroma)
AVC_CHROMA_MC_ENTRIES(8, 4, Avx2, Chroma)
AVC_CHROMA_MC_ENTRIES(4, 8, Avx2, Chroma)
AVC_CHROMA_MC_ENTRIES(4, 4, Avx2, Chroma)
