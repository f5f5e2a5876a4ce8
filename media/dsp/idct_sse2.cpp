// The SSE2 members of the row/column inverse DCT: the same bytes as
// MpegIdctRowColumn8x8 followed by the plain put or add, on any input.
#include "dsp/idct.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "dsp/idct_row_column.h"

namespace media {

namespace {

// The column pass over the row outputs r. kHighZero: rows 4..6 of the
// block were zero, so their row outputs are 0 (their rounders are below
// 2^11) and their terms drop out: a saturating sum with 0 and a product of 0
// change nothing, so the short form gives the same bytes. Row 7 stays: the
// mismatch control of MPEG-2 often sets its last coefficient.
template <bool kHighZero>
inline void IdctColumns(const __m128i r[8], __m128i out[8]) {
  const __m128i t1 = _mm_set1_epi16(kIdctTan1), t2 = _mm_set1_epi16(kIdctTan2), t3 = _mm_set1_epi16(kIdctTan3m1),
                c4 = _mm_set1_epi16(kIdctCos4);
  const __m128i tp04 = kHighZero ? r[0] : _mm_adds_epi16(r[0], r[4]);
  const __m128i tm04 = kHighZero ? r[0] : _mm_subs_epi16(r[0], r[4]);
  const __m128i tp26 = kHighZero ? r[2] : _mm_adds_epi16(r[2], _mm_mulhi_epi16(t2, r[6]));
  const __m128i tm26 = kHighZero ? _mm_mulhi_epi16(t2, r[2]) : _mm_subs_epi16(_mm_mulhi_epi16(t2, r[2]), r[6]);
  const __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
  const __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
  const __m128i s17 = _mm_adds_epi16(r[1], _mm_mulhi_epi16(t1, r[7]));
  const __m128i d17 = _mm_subs_epi16(_mm_mulhi_epi16(t1, r[1]), r[7]);
  const __m128i s35 = kHighZero ? r[3] : _mm_adds_epi16(r[3], _mm_adds_epi16(_mm_mulhi_epi16(t3, r[5]), r[5]));
  const __m128i d35 = kHighZero ? _mm_adds_epi16(_mm_mulhi_epi16(t3, r[3]), r[3])
                                : _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(t3, r[3]), r[3]), r[5]);
  const __m128i b0 = _mm_adds_epi16(s17, s35), b3 = _mm_subs_epi16(d17, d35);
  const __m128i k1 = _mm_subs_epi16(s17, s35), k2 = _mm_adds_epi16(d17, d35);
  const __m128i m1 = _mm_mulhi_epi16(c4, _mm_adds_epi16(k1, k2)), m2 = _mm_mulhi_epi16(c4, _mm_subs_epi16(k1, k2));
  const __m128i b1 = _mm_adds_epi16(m1, m1), b2 = _mm_adds_epi16(m2, m2);
  out[0] = _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6);
  out[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
  out[1] = _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6);
  out[6] = _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6);
  out[2] = _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6);
  out[5] = _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6);
  out[3] = _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6);
  out[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
}

// The transform of one block into eight rows of saturated 16-bit residuals.
// A row of zeros gives its rounder >> 11 in every output (both sums are the
// rounder), so it skips the multiply-adds; the coefficient pairs of the
// others come from one load of the row. Blocks whose rows 4..6 are zero (most
// coded blocks) skip them and take the short column pass.
inline __attribute__((always_inline)) void IdctRows(const int16_t* block, __m128i out[8]) {
  __m128i r[8];
  const __m128i zero = _mm_setzero_si128();
  const __m128i* rows = reinterpret_cast<const __m128i*>(block);
  const __m128i high = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(rows + 4), _mm_loadu_si128(rows + 5)),
                                    _mm_loadu_si128(rows + 6));
  const bool highZero = _mm_movemask_epi8(_mm_cmpeq_epi16(high, zero)) == 0xFFFF;
  auto row = [&](int i) {
    const __m128i x = _mm_loadu_si128(rows + i);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(x, zero)) == 0xFFFF) {
      r[i] = _mm_set1_epi16(static_cast<int16_t>(kIdctRowRounder[i] >> 11));
      return;
    }
    // 32-bit lanes (c0, c2), (c1, c3), (c4, c6), (c5, c7).
    const __m128i pairs = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xD8), 0xD8);
    const __m128i* wv = reinterpret_cast<const __m128i*>(kIdctRowWeights[kIdctRowGroup[i]]);
    __m128i even = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(pairs, 0x00), _mm_load_si128(wv)),
                                 _mm_madd_epi16(_mm_shuffle_epi32(pairs, 0xAA), _mm_load_si128(wv + 1)));
    even = _mm_add_epi32(even, _mm_set1_epi32(kIdctRowRounder[i]));
    const __m128i odd = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(pairs, 0x55), _mm_load_si128(wv + 2)),
                                      _mm_madd_epi16(_mm_shuffle_epi32(pairs, 0xFF), _mm_load_si128(wv + 3)));
    const __m128i sum = _mm_srai_epi32(_mm_add_epi32(even, odd), 11);
    // Outputs 7..4 are the differences of sums 0..3: reversed.
    const __m128i diff = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(even, odd), 11), 0x1B);
    r[i] = _mm_packs_epi32(sum, diff);
  };
  row(0);
  row(1);
  row(2);
  row(3);
  row(7);
  if (highZero) {
    IdctColumns<true>(r, out);
  } else {
    row(4);
    row(5);
    row(6);
    IdctColumns<false>(r, out);
  }
}

// Eight vector stores: faster than a call of memset for one block.
inline void ClearBlock(int16_t* block) {
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), _mm_setzero_si128());
}

void PutBlocksSse2(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  for (int b = 0; b < count; ++b) {
    int16_t* block = blocks + 64 * b;
    __m128i rows[8];
    IdctRows(block, rows);
    for (int y = 0; y < 8; ++y) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst[b] + y * pitch[b]), _mm_packus_epi16(rows[y], rows[y]));
    }
    ClearBlock(block);
  }
}

void AddBlocksSse2(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  const __m128i zero = _mm_setzero_si128();
  for (int b = 0; b < count; ++b) {
    int16_t* block = blocks + 64 * b;
    __m128i rows[8];
    IdctRows(block, rows);
    for (int y = 0; y < 8; ++y) {
      uint8_t* d = dst[b] + y * pitch[b];
      const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), zero);
      const __m128i s = _mm_adds_epi16(p, rows[y]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(s, s));
    }
    ClearBlock(block);
  }
}

void PutBlocksMidGreySse2(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  const __m128i grey = _mm_set1_epi16(128);
  for (int b = 0; b < count; ++b) {
    int16_t* block = blocks + 64 * b;
    __m128i rows[8];
    IdctRows(block, rows);
    for (int y = 0; y < 8; ++y) {
      const __m128i s = _mm_adds_epi16(grey, rows[y]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst[b] + y * pitch[b]), _mm_packus_epi16(s, s));
    }
    ClearBlock(block);
  }
}

}  // namespace

const IdctBlocksFn kIdctPutBlocksRowColumnSse2 = PutBlocksSse2;
const IdctBlocksFn kIdctPutMidGreyBlocksRowColumnSse2 = PutBlocksMidGreySse2;
const IdctBlocksFn kIdctAddBlocksRowColumnSse2 = AddBlocksSse2;

}  // namespace media

#else

namespace media {

const IdctBlocksFn kIdctPutBlocksRowColumnSse2 = nullptr;
const IdctBlocksFn kIdctPutMidGreyBlocksRowColumnSse2 = nullptr;
const IdctBlocksFn kIdctAddBlocksRowColumnSse2 = nullptr;

}  // namespace media

#endif
