// Boundary strengths from coefficient counts, SSE2 tier: four segments per
// step, counts compared as signed values (a count with its top bit set, which
// the decoder never passes, counts as uncoded here; see the header).
#include <emmintrin.h>

#include <cstring>

#include "avc/kernels/avc_kernels.h"

namespace {

inline __m128i Load4(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void Store4(void* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Bytes of `coded` that are positive as signed bytes become 2, then each
// strength byte becomes the larger of itself and that.
inline __m128i RaiseTo2(__m128i bs, __m128i coded) {
  const __m128i two = _mm_and_si128(_mm_cmpgt_epi8(coded, _mm_setzero_si128()), _mm_set1_epi8(2));
  return _mm_max_epu8(bs, two);
}

// The four count rows of the current macroblock as dwords 0..3.
inline __m128i Rows(const int8_t* nz) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(nz), Load4(nz + 8)),
                            _mm_unpacklo_epi32(Load4(nz + 16), Load4(nz + 24)));
}

// Twelve strength bytes: the larger of each and 2 where `coded` (dwords 0..2)
// is positive.
inline void Raise12(uint8_t* bs, __m128i coded) {
  const __m128i old = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bs)), Load4(bs + 8));
  const __m128i out = RaiseTo2(old, coded);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(bs), out);
  Store4(bs + 8, _mm_srli_si128(out, 8));
}

}  // namespace

extern "C" {

void AvcDeblock_CoefStrengthTop_Sse2(uint8_t* bs, const int8_t* nz) {
  const __m128i coded = _mm_or_si128(Load4(nz - 8), Load4(nz));
  Store4(bs, RaiseTo2(Load4(bs), coded));
}

void AvcDeblock_CoefStrengthLeft_Sse2(uint8_t* bs, const int8_t* nz) {
  // Per row the word (current count << 8) | left count.
  uint16_t w[4];
  for (int r = 0; r < 4; ++r) std::memcpy(&w[r], nz + 8 * r - 1, 2);
  const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
  const __m128i coded = _mm_packs_epi16(_mm_cmpgt_epi16(words, _mm_setzero_si128()), _mm_setzero_si128());
  Store4(bs, _mm_max_epu8(Load4(bs), _mm_and_si128(coded, _mm_set1_epi8(2))));
}

void AvcDeblock_CoefStrengthInner_Sse2(uint8_t* bs, const int8_t* nz) {
  const __m128i rows = Rows(nz);
  // Columns as dwords: bytes of rows 0 and 1 interleaved, of rows 2 and 3
  // interleaved, then the two interleaved by words.
  const __m128i r01 = _mm_unpacklo_epi8(Load4(nz), Load4(nz + 8));
  const __m128i r23 = _mm_unpacklo_epi8(Load4(nz + 16), Load4(nz + 24));
  const __m128i cols = _mm_unpacklo_epi16(r01, r23);
  // Dword e - 1 of each: the blocks on both sides of edge e (e = 1..3).
  Raise12(bs, _mm_or_si128(cols, _mm_srli_si128(cols, 4)));
  Raise12(bs + 16, _mm_or_si128(rows, _mm_srli_si128(rows, 4)));
}

}  // extern "C"
