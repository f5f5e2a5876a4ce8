// SSE2 output kernels: the same fixed-point transform as the plain kernels,
// eight lines at a time, with 32-bit multiply-adds whose sums wrap exactly as
// the plain code's do, so every byte matches the plain tier.
//
// Layout: the block is transposed so that register u holds coefficient u of
// every row; the row pass then runs on all rows at once and leaves register k
// holding output k of every row; a second transpose gives the rows of the
// intermediate, on which the column pass runs the same way.
#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <cstring>

#include "dsp/jpeg_idct.h"

namespace {

constexpr int16_t kC1 = 22725, kC2 = 21407, kC3 = 19266, kC4 = 16383, kC5 = 12873, kC6 = 8867,
                  kC7 = 4520;

// Multiplier pair (a, b) in every 32-bit lane, for _mm_madd_epi16 on
// interleaved (x, y) pairs: a x + b y.
inline __m128i Pair(int16_t a, int16_t b) { return _mm_set_epi16(b, a, b, a, b, a, b, a); }

inline void Transpose(__m128i* r) {
  __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]);
  __m128i t1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]);
  __m128i t3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]);
  __m128i t5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]);
  __m128i t7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i u0 = _mm_unpacklo_epi32(t0, t2);
  __m128i u1 = _mm_unpackhi_epi32(t0, t2);
  __m128i u2 = _mm_unpacklo_epi32(t1, t3);
  __m128i u3 = _mm_unpackhi_epi32(t1, t3);
  __m128i u4 = _mm_unpacklo_epi32(t4, t6);
  __m128i u5 = _mm_unpackhi_epi32(t4, t6);
  __m128i u6 = _mm_unpacklo_epi32(t5, t7);
  __m128i u7 = _mm_unpackhi_epi32(t5, t7);
  r[0] = _mm_unpacklo_epi64(u0, u4);
  r[1] = _mm_unpackhi_epi64(u0, u4);
  r[2] = _mm_unpacklo_epi64(u1, u5);
  r[3] = _mm_unpackhi_epi64(u1, u5);
  r[4] = _mm_unpacklo_epi64(u2, u6);
  r[5] = _mm_unpackhi_epi64(u2, u6);
  r[6] = _mm_unpacklo_epi64(u3, u7);
  r[7] = _mm_unpackhi_epi64(u3, u7);
}

// The eight 32-bit sums of one half (lanes 0..3 with lo, 4..7 otherwise) of
// eight lines whose coefficient u is in v[u]; round is added to the even part.
template <bool kLow>
inline void Butterfly(const __m128i* v, __m128i round, __m128i* o) {
  auto interleave = [](__m128i a, __m128i b) {
    return kLow ? _mm_unpacklo_epi16(a, b) : _mm_unpackhi_epi16(a, b);
  };
  __m128i p04 = interleave(v[0], v[4]);
  __m128i p26 = interleave(v[2], v[6]);
  __m128i p13 = interleave(v[1], v[3]);
  __m128i p57 = interleave(v[5], v[7]);
  __m128i e0 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(kC4, kC4)), round);
  __m128i e1 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(kC4, -kC4)), round);
  __m128i f0 = _mm_madd_epi16(p26, Pair(kC2, kC6));
  __m128i f1 = _mm_madd_epi16(p26, Pair(kC6, -kC2));
  __m128i a0 = _mm_add_epi32(e0, f0);
  __m128i a3 = _mm_sub_epi32(e0, f0);
  __m128i a1 = _mm_add_epi32(e1, f1);
  __m128i a2 = _mm_sub_epi32(e1, f1);
  __m128i b0 = _mm_add_epi32(_mm_madd_epi16(p13, Pair(kC1, kC3)), _mm_madd_epi16(p57, Pair(kC5, kC7)));
  __m128i b1 = _mm_add_epi32(_mm_madd_epi16(p13, Pair(kC3, -kC7)), _mm_madd_epi16(p57, Pair(-kC1, -kC5)));
  __m128i b2 = _mm_add_epi32(_mm_madd_epi16(p13, Pair(kC5, -kC1)), _mm_madd_epi16(p57, Pair(kC7, kC3)));
  __m128i b3 = _mm_add_epi32(_mm_madd_epi16(p13, Pair(kC7, -kC5)), _mm_madd_epi16(p57, Pair(kC3, -kC1)));
  o[0] = _mm_add_epi32(a0, b0);
  o[7] = _mm_sub_epi32(a0, b0);
  o[1] = _mm_add_epi32(a1, b1);
  o[6] = _mm_sub_epi32(a1, b1);
  o[2] = _mm_add_epi32(a2, b2);
  o[5] = _mm_sub_epi32(a2, b2);
  o[3] = _mm_add_epi32(a3, b3);
  o[4] = _mm_sub_epi32(a3, b3);
}

// (sum >> 11) keeping its low 16 bits, as the plain row pass stores it.
inline __m128i RowNarrow(__m128i sum) { return _mm_srai_epi32(_mm_slli_epi32(sum, 5), 16); }

// Runs the transform and returns in r[j] row j of the result as 16-bit
// values s >> 20 (the plain kernel's sample before saturation to 0..255).
inline void Transform(const int16_t* block, __m128i* r) {
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  Transpose(r);  // r[u]: coefficient u of each row

  // Rows whose coefficients 1..7 are zero take 8 x DC.
  __m128i ac = _mm_or_si128(_mm_or_si128(_mm_or_si128(r[1], r[2]), _mm_or_si128(r[3], r[4])),
                            _mm_or_si128(_mm_or_si128(r[5], r[6]), r[7]));
  __m128i dcOnly = _mm_cmpeq_epi16(ac, _mm_setzero_si128());
  __m128i dc = _mm_slli_epi16(r[0], 3);

  __m128i lo[8], hi[8];
  const __m128i rowRound = _mm_set1_epi32(1024);
  Butterfly<true>(r, rowRound, lo);
  Butterfly<false>(r, rowRound, hi);
  __m128i t[8];
  for (int k = 0; k < 8; ++k) {
    __m128i full = _mm_packs_epi32(RowNarrow(lo[k]), RowNarrow(hi[k]));
    t[k] = _mm_or_si128(_mm_and_si128(dcOnly, dc), _mm_andnot_si128(dcOnly, full));
  }
  Transpose(t);  // t[r]: row r of the intermediate

  const __m128i colRound = _mm_set1_epi32(32 * kC4);
  Butterfly<true>(t, colRound, lo);
  Butterfly<false>(t, colRound, hi);
  for (int j = 0; j < 8; ++j) {
    r[j] = _mm_packs_epi32(_mm_srai_epi32(lo[j], 20), _mm_srai_epi32(hi[j], 20));
  }
}

inline void Clear(int16_t* block) {
  const __m128i z = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), z);
}

inline void Store8(uint8_t* dst, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v); }

inline void Store4(uint8_t* dst, __m128i v) {
  int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(dst, &w, 4);
}

inline __m128i Clamp255(__m128i v) {
  return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(255)), _mm_setzero_si128());
}

// Sums of horizontal pairs of a row of 16-bit values: four 32-bit lanes.
inline __m128i PairSums(__m128i v) { return _mm_madd_epi16(v, _mm_set1_epi16(1)); }

}  // namespace

void MjpegDec_IdctPut8x8Sse2(uint8_t* dst, int stride, int16_t* block) {
  __m128i r[8];
  Transform(block, r);
  for (int j = 0; j < 8; j += 2) {
    __m128i b = _mm_packus_epi16(r[j], r[j + 1]);
    Store8(dst + j * stride, b);
    Store8(dst + (j + 1) * stride, _mm_srli_si128(b, 8));
  }
  Clear(block);
}

void MjpegDec_IdctPutHalfHSse2(uint8_t* dst, int stride, int16_t* block) {
  __m128i r[8];
  Transform(block, r);
  const __m128i one = _mm_set1_epi32(1);
  for (int j = 0; j < 8; j += 2) {
    __m128i a = _mm_srai_epi32(_mm_add_epi32(PairSums(Clamp255(r[j])), one), 1);
    __m128i b = _mm_srai_epi32(_mm_add_epi32(PairSums(Clamp255(r[j + 1])), one), 1);
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
    Store4(dst + j * stride, bytes);
    Store4(dst + (j + 1) * stride, _mm_srli_si128(bytes, 4));
  }
  Clear(block);
}

void MjpegDec_IdctPutHalfVSse2(uint8_t* dst, int stride, int16_t* block) {
  __m128i r[8];
  Transform(block, r);
  for (int j = 0; j < 4; j += 2) {
    __m128i a = _mm_avg_epu16(Clamp255(r[2 * j]), Clamp255(r[2 * j + 1]));
    __m128i b = _mm_avg_epu16(Clamp255(r[2 * j + 2]), Clamp255(r[2 * j + 3]));
    __m128i bytes = _mm_packus_epi16(a, b);
    Store8(dst + j * stride, bytes);
    Store8(dst + (j + 1) * stride, _mm_srli_si128(bytes, 8));
  }
  Clear(block);
}

void MjpegDec_IdctPutHalfHVSse2(uint8_t* dst, int stride, int16_t* block) {
  __m128i r[8];
  Transform(block, r);
  const __m128i two = _mm_set1_epi32(2);
  __m128i q[4];
  for (int j = 0; j < 4; ++j) {
    __m128i s = _mm_add_epi16(Clamp255(r[2 * j]), Clamp255(r[2 * j + 1]));
    q[j] = _mm_srai_epi32(_mm_add_epi32(PairSums(s), two), 2);
  }
  __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
  Store4(dst, bytes);
  Store4(dst + stride, _mm_srli_si128(bytes, 4));
  Store4(dst + 2 * stride, _mm_srli_si128(bytes, 8));
  Store4(dst + 3 * stride, _mm_srli_si128(bytes, 12));
  Clear(block);
}

#endif  // x86
