// Building blocks of the SSE2 and AVX2 deblocking kernels: the macroblock's
// order of edges, transposes of the sample columns beside a vertical edge,
// the spreading of per-segment values over lanes, and the filters in 16-bit
// lanes (chroma on both tiers, luma on AVX2), written once for 128-bit
// vectors and, in files built with AVX2, for 256-bit ones.
//
// Only the vector tier files include this header. Everything has internal
// linkage, so no code built for one instruction set can be shared with a file
// built for another. Internal to the kernel library.
//
// Lane layouts (16 byte lanes, or the same 16 values widened to 16-bit):
// - luma: lane i is row i beside a vertical edge, column i beside a
//   horizontal one; segment j covers lanes 4j..4j+3;
// - chroma: lane i is byte i of a 16-byte row beside a horizontal edge (pair
//   i >> 1, Cb in even lanes, Cr in odd ones); beside a vertical edge the
//   pairs of rows 0..7 are gathered into the same layout (lane i: row i >> 1).
//   Either way segment j covers lanes 4j..4j+3 and even lanes take the Cb
//   thresholds, odd lanes the Cr ones.
#ifndef MEDIA_AVC_KERNELS_DEBLOCK_SIMD_H
#define MEDIA_AVC_KERNELS_DEBLOCK_SIMD_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/residual_simd.h"
#include "avc/kernels/simd_io.h"

namespace avc_kernels {
namespace {
namespace deblock {

constexpr uint32_t kStrongWord = 0x04040404;

inline uint32_t Word(const uint8_t* bs) {
  uint32_t w;
  std::memcpy(&w, bs, 4);
  return w;
}

// ---------------------------------------------------------------------------
// Loads, stores and transposes (128-bit)

inline void Store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

// Stores the four 4-byte groups of v into four rows.
inline void Store4Rows(uint8_t* p, ptrdiff_t s, __m128i v) {
  for (int r = 0; r < 4; ++r, p += s, v = _mm_srli_si128(v, 4)) Store4(p, v);
}

// The 16 rows of 8 bytes at p as eight columns: lane r of col[c] is p[r s + c].
inline void LoadColumns16x8(const uint8_t* p, ptrdiff_t s, __m128i col[8]) {
  __m128i a[8], b[8], c[8];
  for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(Load8(p + 2 * i * s), Load8(p + (2 * i + 1) * s));
  for (int i = 0; i < 4; ++i) {  // b[2i]: columns 0-3 of rows 4i..4i+3, b[2i+1]: columns 4-7
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {  // c[4h + k]: columns 2k, 2k+1 of rows 8h..8h+7
    c[4 * h + 0] = _mm_unpacklo_epi32(b[4 * h], b[4 * h + 2]);
    c[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h], b[4 * h + 2]);
    c[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);
    c[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    col[2 * k] = _mm_unpacklo_epi64(c[k], c[k + 4]);
    col[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[k + 4]);
  }
}

// The inverse for four columns: 16 rows of the 4 bytes c0 c1 c2 c3 at p.
inline void StoreColumns16x4(uint8_t* p, ptrdiff_t s, __m128i c0, __m128i c1, __m128i c2, __m128i c3) {
  const __m128i e0 = _mm_unpacklo_epi8(c0, c1), e1 = _mm_unpackhi_epi8(c0, c1);
  const __m128i f0 = _mm_unpacklo_epi8(c2, c3), f1 = _mm_unpackhi_epi8(c2, c3);
  Store4Rows(p, s, _mm_unpacklo_epi16(e0, f0));
  Store4Rows(p + 4 * s, s, _mm_unpackhi_epi16(e0, f0));
  Store4Rows(p + 8 * s, s, _mm_unpacklo_epi16(e1, f1));
  Store4Rows(p + 12 * s, s, _mm_unpackhi_epi16(e1, f1));
}

// The inverse of LoadColumns16x8.
inline void StoreColumns16x8(uint8_t* p, ptrdiff_t s, const __m128i col[8]) {
  __m128i u[8], v[8];
  for (int k = 0; k < 4; ++k) {  // u[2k]: columns 2k, 2k+1 of rows 0-7; u[2k+1]: rows 8-15
    u[2 * k] = _mm_unpacklo_epi8(col[2 * k], col[2 * k + 1]);
    u[2 * k + 1] = _mm_unpackhi_epi8(col[2 * k], col[2 * k + 1]);
  }
  for (int h = 0; h < 2; ++h) {  // v[4h + i]: columns 4h..4h+3 of rows 4i..4i+3
    v[4 * h + 0] = _mm_unpacklo_epi16(u[4 * h], u[4 * h + 2]);
    v[4 * h + 1] = _mm_unpackhi_epi16(u[4 * h], u[4 * h + 2]);
    v[4 * h + 2] = _mm_unpacklo_epi16(u[4 * h + 1], u[4 * h + 3]);
    v[4 * h + 3] = _mm_unpackhi_epi16(u[4 * h + 1], u[4 * h + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    const __m128i lo = _mm_unpacklo_epi32(v[i], v[4 + i]), hi = _mm_unpackhi_epi32(v[i], v[4 + i]);
    uint8_t* row = p + 4 * i * s;
    Store8(row, lo);
    Store8(row + s, _mm_srli_si128(lo, 8));
    Store8(row + 2 * s, hi);
    Store8(row + 3 * s, _mm_srli_si128(hi, 8));
  }
}

// The 8 rows of 8 interleaved chroma bytes at p (pairs p1, p0, q0, q1 of a
// vertical edge) as four registers of the pairs of rows 0..7.
inline void LoadPairColumns8x4(const uint8_t* p, ptrdiff_t s, __m128i u[4]) {
  __m128i a[4];
  for (int i = 0; i < 4; ++i) a[i] = _mm_unpacklo_epi16(Load8(p + 2 * i * s), Load8(p + (2 * i + 1) * s));
  const __m128i b0 = _mm_unpacklo_epi32(a[0], a[1]), b1 = _mm_unpackhi_epi32(a[0], a[1]);
  const __m128i b2 = _mm_unpacklo_epi32(a[2], a[3]), b3 = _mm_unpackhi_epi32(a[2], a[3]);
  u[0] = _mm_unpacklo_epi64(b0, b2);
  u[1] = _mm_unpackhi_epi64(b0, b2);
  u[2] = _mm_unpacklo_epi64(b1, b3);
  u[3] = _mm_unpackhi_epi64(b1, b3);
}

// Stores the p0 and q0 pairs of rows 0..7 as 4 bytes per row at p.
inline void StorePairColumns8x2(uint8_t* p, ptrdiff_t s, __m128i p0, __m128i q0) {
  Store4Rows(p, s, _mm_unpacklo_epi16(p0, q0));
  Store4Rows(p + 4 * s, s, _mm_unpackhi_epi16(p0, q0));
}

// Byte j of w over lanes 4j..4j+3.
inline __m128i SpreadSegments(uint32_t w) {
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(w));
  const __m128i twice = _mm_unpacklo_epi8(v, v);
  return _mm_unpacklo_epi16(twice, twice);
}

// All ones in the lanes of segments with a non-zero bS.
inline __m128i SegmentMask(const uint8_t* bs4) {
  return _mm_xor_si128(_mm_cmpeq_epi8(SpreadSegments(Word(bs4)), _mm_setzero_si128()), _mm_set1_epi8(-1));
}

// The tC0 byte of each segment of a strength word.
inline uint32_t Tc0Word(const uint8_t* bs4, const uint8_t* tc0row) {
  return static_cast<uint32_t>(tc0row[bs4[0]]) | static_cast<uint32_t>(tc0row[bs4[1]]) << 8 |
         static_cast<uint32_t>(tc0row[bs4[2]]) << 16 | static_cast<uint32_t>(tc0row[bs4[3]]) << 24;
}

// Even bytes from a, odd bytes from b.
inline __m128i InterleaveBytes(__m128i a, __m128i b) {
  const __m128i even = _mm_set1_epi16(0x00ff);
  return _mm_or_si128(_mm_and_si128(even, a), _mm_andnot_si128(even, b));
}

// Thresholds of a chroma edge in the chroma lane layout: alpha, beta, the
// tc of the normal filter (tC0 + 1) and the mask of lanes with a non-zero bS.
struct ChromaLanes {
  __m128i alpha, beta, tc, segments;
};

inline ChromaLanes ChromaThresholds(const uint8_t* bs4, const AvcEdgeParamSet* p, int cb) {
  const int cr = cb + 3;
  ChromaLanes t;
  t.alpha = _mm_set1_epi16(static_cast<int16_t>(p->alpha[cb] | p->alpha[cr] << 8));
  t.beta = _mm_set1_epi16(static_cast<int16_t>(p->beta[cb] | p->beta[cr] << 8));
  const __m128i one = _mm_set1_epi8(1);
  t.tc = _mm_add_epi8(
      InterleaveBytes(SpreadSegments(Tc0Word(bs4, p->tc0[cb])), SpreadSegments(Tc0Word(bs4, p->tc0[cr]))), one);
  t.segments = SegmentMask(bs4);
  return t;
}

// ---------------------------------------------------------------------------
// 16-bit lane arithmetic (Add, Sub and Sra are the residual kernels')

using lanes::Add;
using lanes::Sra;
using lanes::Sub;

inline __m128i Min(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
inline __m128i Max(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
inline __m128i Gt(__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); }
inline __m128i And(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i AndNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
inline __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
template <int N>
inline __m128i Shl(__m128i a) {
  return _mm_slli_epi16(a, N);
}
inline __m128i Splat(__m128i, int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }

#ifdef __AVX2__
inline __m256i Min(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
inline __m256i Max(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
inline __m256i Gt(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i AndNot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
inline __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
template <int N>
inline __m256i Shl(__m256i a) {
  return _mm256_slli_epi16(a, N);
}
inline __m256i Splat(__m256i, int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
#endif

// a where m is all ones, else b.
template <class V>
inline V Select(V m, V a, V b) {
  return Or(And(m, a), AndNot(m, b));
}

template <class V>
inline V AbsDiff(V a, V b) {
  return Max(Sub(a, b), Sub(b, a));
}

// Lanes that pass the filter condition |p0 - q0| < alpha, |p1 - p0| < beta,
// |q1 - q0| < beta.
template <class V>
inline V FilterCondition(V p1, V p0, V q0, V q1, V alpha, V beta) {
  return And(And(Gt(alpha, AbsDiff(p0, q0)), Gt(beta, AbsDiff(p1, p0))), Gt(beta, AbsDiff(q1, q0)));
}

// p0 + D and q0 - D of the normal filters, D clipped to -tc..tc (tc 0 leaves
// a lane unchanged). Results may leave 0..255; the narrowing clips them.
template <class V>
inline void NormalP0Q0(V p1, V& p0, V& q0, V q1, V tc) {
  const V four = Splat(p0, 4);
  V d = Sra<3>(Add(Add(Shl<2>(Sub(q0, p0)), Sub(p1, q1)), four));
  d = Min(Max(d, Sub(Splat(p0, 0), tc)), tc);
  p0 = Add(p0, d);
  q0 = Sub(q0, d);
}

// The chroma filters on widened lanes: the normal one (tc per lane, already
// tC0 + 1) or the strong one, in the lanes that pass the filter condition and
// whose `segments` value (a widened byte mask) is not 0.
template <class V>
inline void ChromaFilter(V p1, V& p0, V& q0, V q1, V alpha, V beta, V tc, V segments, bool strong) {
  const V mask = And(FilterCondition(p1, p0, q0, q1, alpha, beta), Gt(segments, Splat(p0, 0)));
  if (!strong) {
    NormalP0Q0(p1, p0, q0, q1, And(tc, mask));
    return;
  }
  const V two = Splat(p0, 2);
  const V np0 = Sra<2>(Add(Add(Add(p1, p1), p0), Add(q1, two)));
  const V nq0 = Sra<2>(Add(Add(Add(q1, q1), q0), Add(p1, two)));
  p0 = Select(mask, np0, p0);
  q0 = Select(mask, nq0, q0);
}

// ---------------------------------------------------------------------------
// The chroma edge routines of a tier: Lanes::Vertical and Lanes::Horizontal
// filter the 16 chroma lanes (p1, p0, q0, q1) beside a vertical or a
// horizontal edge and return p0' and q0'.
template <class Lanes>
struct ChromaEdges {
  static void ChromaV(uint8_t* q, ptrdiff_t s, const uint8_t* bs4, const AvcEdgeParamSet* p, int cb, bool strong) {
    __m128i u[4];
    LoadPairColumns8x4(q - 4, s, u);
    Lanes::Vertical(u[0], u[1], u[2], u[3], ChromaThresholds(bs4, p, cb), strong);
    StorePairColumns8x2(q - 2, s, u[1], u[2]);
  }

  static void ChromaH(uint8_t* q, ptrdiff_t s, const uint8_t* bs4, const AvcEdgeParamSet* p, int cb, bool strong) {
    __m128i p0 = Load16(q - s), q0 = Load16(q);
    Lanes::Horizontal(Load16(q - 2 * s), p0, q0, Load16(q + s), ChromaThresholds(bs4, p, cb), strong);
    Store16(q - s, p0);
    Store16(q, q0);
  }
};

// ---------------------------------------------------------------------------
// The order of edges of one macroblock, for a tier's edge routines:
//   LumaVStrong(q, s, alpha, beta), LumaVNormal(q, s, bs4, alpha, beta, tc0row)
//   LumaHStrong(q, s, alpha, beta), LumaHNormal(q, s, bs4, alpha, beta, tc0row)
//   ChromaV(q, s, bs4, params, cbSet, strong), ChromaH(q, s, bs4, params, cbSet, strong)
// q is the first sample right of or below the edge (chroma: its Cb byte).
template <class Edges>
inline void FilterMacroblock(uint8_t* luma, uint8_t* chroma, int32_t stride, const uint8_t* bs,
                             const AvcEdgeParamSet* p) {
  const ptrdiff_t s = stride;
  const uint8_t* h = bs + 16;
  int first = 0;
  if (Word(bs) == kStrongWord) {
    Edges::LumaVStrong(luma, s, p->alpha[0], p->beta[0]);
    first = 1;
  }
  for (int e = first; e < 4; ++e) {
    if (!Word(bs + 4 * e)) continue;
    const int set = e == 0 ? 0 : 2;
    Edges::LumaVNormal(luma + 4 * e, s, bs + 4 * e, p->alpha[set], p->beta[set], p->tc0[set]);
  }
  first = 0;
  if (Word(h) == kStrongWord) {
    Edges::LumaHStrong(luma, s, p->alpha[1], p->beta[1]);
    first = 1;
  }
  for (int e = first; e < 4; ++e) {
    if (!Word(h + 4 * e)) continue;
    const int set = e == 0 ? 1 : 2;
    Edges::LumaHNormal(luma + 4 * e * s, s, h + 4 * e, p->alpha[set], p->beta[set], p->tc0[set]);
  }
  if (Word(bs)) Edges::ChromaV(chroma, s, bs, p, 3, Word(bs) == kStrongWord);
  if (Word(bs + 8)) Edges::ChromaV(chroma + 8, s, bs + 8, p, 5, false);
  if (Word(h)) Edges::ChromaH(chroma, s, h, p, 4, Word(h) == kStrongWord);
  if (Word(h + 8)) Edges::ChromaH(chroma + 4 * s, s, h + 8, p, 5, false);
}

}  // namespace deblock
}  // namespace
}  // namespace avc_kernels

#endif  // MEDIA_AVC_KERNELS_DEBLOCK_SIMD_H
