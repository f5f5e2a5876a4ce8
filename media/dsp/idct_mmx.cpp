// The MMX members of the row/column inverse DCT: the same bytes as
// MpegIdctRowColumn8x8 followed by the plain add or mid-grey put, on any
// input, with the tables and constants the SSE2 members use
// (idct_row_column.h). A row is two 64-bit halves of four coefficients; the
// column pass runs on the left and the right four columns in turn. Each call
// leaves the MMX state empty (EMMS) before it returns.
#include <mmintrin.h>

#include <cstring>

#include "dsp/idct.h"
#include "dsp/idct_row_column.h"

namespace media {

namespace {

inline __m64 Load64(const void* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi64_m64(v);
}
inline void Store64(void* p, __m64 v) {
  const int64_t w = _mm_cvtm64_si64(v);
  std::memcpy(p, &w, sizeof w);
}
inline bool IsZero(__m64 v) { return _mm_cvtm64_si64(v) == 0; }

// (b, a) of the two 32-bit lanes (a, b).
inline __m64 Swap32(__m64 v) { return _mm_unpacklo_pi32(_mm_srli_si64(v, 32), v); }

// Row i of the block into its eight saturated 16-bit outputs (lo: 0..3,
// hi: 4..7).
inline void IdctRow(const int16_t* x, int i, __m64* lo, __m64* hi) {
  const __m64 a = Load64(x), b = Load64(x + 4);  // (c0, c1, c2, c3), (c4, c5, c6, c7)
  if (IsZero(_mm_or_si64(a, b))) {
    // Both sums are the rounder in every output.
    *lo = *hi = _mm_set1_pi16(static_cast<int16_t>(kIdctRowRounder[i] >> 11));
    return;
  }
  const __m64 m0 = _mm_unpacklo_pi16(a, b), m1 = _mm_unpackhi_pi16(a, b);  // (c0, c4, c1, c5), (c2, c6, c3, c7)
  const __m64 evens = _mm_unpacklo_pi16(m0, m1), odds = _mm_unpackhi_pi16(m0, m1);  // (c0, c2, c4, c6), (c1, c3, ...)
  const __m64 p02 = _mm_unpacklo_pi32(evens, evens), p46 = _mm_unpackhi_pi32(evens, evens);
  const __m64 p13 = _mm_unpacklo_pi32(odds, odds), p57 = _mm_unpackhi_pi32(odds, odds);
  const int16_t* w = kIdctRowWeights[kIdctRowGroup[i]];
  const __m64 round = _mm_set1_pi32(kIdctRowRounder[i]);
  // Sums 0, 1 (low) and 2, 3 (high) of each kind.
  const __m64 evenLo = _mm_add_pi32(_mm_add_pi32(_mm_madd_pi16(p02, Load64(w)), _mm_madd_pi16(p46, Load64(w + 8))), round);
  const __m64 evenHi =
      _mm_add_pi32(_mm_add_pi32(_mm_madd_pi16(p02, Load64(w + 4)), _mm_madd_pi16(p46, Load64(w + 12))), round);
  const __m64 oddLo = _mm_add_pi32(_mm_madd_pi16(p13, Load64(w + 16)), _mm_madd_pi16(p57, Load64(w + 24)));
  const __m64 oddHi = _mm_add_pi32(_mm_madd_pi16(p13, Load64(w + 20)), _mm_madd_pi16(p57, Load64(w + 28)));
  *lo = _mm_packs_pi32(_mm_srai_pi32(_mm_add_pi32(evenLo, oddLo), 11), _mm_srai_pi32(_mm_add_pi32(evenHi, oddHi), 11));
  // Outputs 4..7 are the differences of sums 3..0.
  const __m64 d01 = _mm_srai_pi32(_mm_sub_pi32(evenLo, oddLo), 11);
  const __m64 d23 = _mm_srai_pi32(_mm_sub_pi32(evenHi, oddHi), 11);
  *hi = _mm_packs_pi32(Swap32(d23), Swap32(d01));
}

// The column pass over four columns of the row outputs r[0..7].
inline void IdctColumns(const __m64 r[8], __m64 out[8]) {
  const __m64 t1 = _mm_set1_pi16(kIdctTan1), t2 = _mm_set1_pi16(kIdctTan2), t3 = _mm_set1_pi16(kIdctTan3m1),
              c4 = _mm_set1_pi16(kIdctCos4);
  const __m64 tp04 = _mm_adds_pi16(r[0], r[4]), tm04 = _mm_subs_pi16(r[0], r[4]);
  const __m64 tp26 = _mm_adds_pi16(r[2], _mm_mulhi_pi16(t2, r[6]));
  const __m64 tm26 = _mm_subs_pi16(_mm_mulhi_pi16(t2, r[2]), r[6]);
  const __m64 a0 = _mm_adds_pi16(tp04, tp26), a3 = _mm_subs_pi16(tp04, tp26);
  const __m64 a1 = _mm_adds_pi16(tm04, tm26), a2 = _mm_subs_pi16(tm04, tm26);
  const __m64 s17 = _mm_adds_pi16(r[1], _mm_mulhi_pi16(t1, r[7]));
  const __m64 d17 = _mm_subs_pi16(_mm_mulhi_pi16(t1, r[1]), r[7]);
  const __m64 s35 = _mm_adds_pi16(r[3], _mm_adds_pi16(_mm_mulhi_pi16(t3, r[5]), r[5]));
  const __m64 d35 = _mm_subs_pi16(_mm_adds_pi16(_mm_mulhi_pi16(t3, r[3]), r[3]), r[5]);
  const __m64 b0 = _mm_adds_pi16(s17, s35), b3 = _mm_subs_pi16(d17, d35);
  const __m64 k1 = _mm_subs_pi16(s17, s35), k2 = _mm_adds_pi16(d17, d35);
  const __m64 m1 = _mm_mulhi_pi16(c4, _mm_adds_pi16(k1, k2)), m2 = _mm_mulhi_pi16(c4, _mm_subs_pi16(k1, k2));
  const __m64 b1 = _mm_adds_pi16(m1, m1), b2 = _mm_adds_pi16(m2, m2);
  out[0] = _mm_srai_pi16(_mm_adds_pi16(a0, b0), 6);
  out[7] = _mm_srai_pi16(_mm_subs_pi16(a0, b0), 6);
  out[1] = _mm_srai_pi16(_mm_adds_pi16(a1, b1), 6);
  out[6] = _mm_srai_pi16(_mm_subs_pi16(a1, b1), 6);
  out[2] = _mm_srai_pi16(_mm_adds_pi16(a2, b2), 6);
  out[5] = _mm_srai_pi16(_mm_subs_pi16(a2, b2), 6);
  out[3] = _mm_srai_pi16(_mm_adds_pi16(a3, b3), 6);
  out[4] = _mm_srai_pi16(_mm_subs_pi16(a3, b3), 6);
}

// The transform of one block: left[y] and right[y] hold the residuals of
// columns 0..3 and 4..7 of row y. The block is cleared.
inline void IdctBlock(int16_t* block, __m64 left[8], __m64 right[8]) {
  __m64 lo[8], hi[8];
  for (int i = 0; i < 8; ++i) IdctRow(block + 8 * i, i, &lo[i], &hi[i]);
  IdctColumns(lo, left);
  IdctColumns(hi, right);
  std::memset(block, 0, 64 * sizeof(int16_t));
}

// The samples of a row: (p + residual) limited to 0..255, p the eight bytes
// at d (kAdd) or 128 for each.
template <bool kAdd>
inline void StoreRow(uint8_t* d, __m64 left, __m64 right) {
  __m64 l, r;
  if (kAdd) {
    const __m64 zero = _mm_setzero_si64(), p = Load64(d);
    l = _mm_adds_pi16(_mm_unpacklo_pi8(p, zero), left);
    r = _mm_adds_pi16(_mm_unpackhi_pi8(p, zero), right);
  } else {
    const __m64 grey = _mm_set1_pi16(128);
    l = _mm_adds_pi16(grey, left);
    r = _mm_adds_pi16(grey, right);
  }
  Store64(d, _mm_packs_pu16(l, r));
}

template <bool kAdd>
void Blocks(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  for (int b = 0; b < count; ++b) {
    __m64 left[8], right[8];
    IdctBlock(blocks + 64 * b, left, right);
    for (int y = 0; y < 8; ++y) StoreRow<kAdd>(dst[b] + y * pitch[b], left[y], right[y]);
  }
  _mm_empty();
}

}  // namespace

void IdctAddBlocksRowColumnMmx(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  Blocks<true>(blocks, dst, pitch, count);
}

void IdctPutMidGreyBlocksRowColumnMmx(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  Blocks<false>(blocks, dst, pitch, count);
}

}  // namespace media
