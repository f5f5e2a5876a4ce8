// Residual kernels, SSE2 tier: two 4x4 blocks side by side in eight 16-bit
// lanes (luma quadrants, Intra_16x16 macroblocks), Cb and Cr interleaved lane
// by lane (chroma, so each result row is already in the plane's byte order),
// and whole 8x8 blocks, one stored row (horizontal frequency) per vector.
//
// Lanes wrap at 16 bits, which is exact for the values a conforming stream
// produces: the standard keeps scaled coefficients and every intermediate of
// its transforms within -32768..32767. What may leave that range is added
// outside it: the rounding of (h + 32) >> 6 is added after the transform with
// saturation (a saturated sum still shifts to 511, and any prediction plus 511
// clips to 255), the prediction after the shift; the DC transforms of Intra
// 16x16 and chroma blocks, whose partial sums the standard does not bound,
// run in 32-bit arithmetic.
//
// Coefficients are loaded and cleared in 16-byte units; destination rows are
// read and written as exactly eight bytes.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/residual.h"
#include "avc/kernels/residual_simd.h"

namespace {

using avc_kernels::FlatChromaDcs;
using avc_kernels::Inverse4;
using avc_kernels::Inverse8;
using avc_kernels::MatrixChromaDcs;
using avc_kernels::Transpose32;
using avc_kernels::TransposeBlocks;

inline __m128i Load(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Clear(int16_t* p, int values) {
  for (int i = 0; i < values; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_setzero_si128());
  }
}
inline uint8_t* RowOf(uint8_t* p, int32_t stride, int row) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}

// p + ((h + 32) >> 6) for the eight bytes of one destination row.
inline void AddRow(uint8_t* dst, __m128i h) {
  const __m128i r = _mm_srai_epi16(_mm_adds_epi16(h, _mm_set1_epi16(32)), 6);
  const __m128i p =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), _mm_setzero_si128());
  const __m128i sum = _mm_add_epi16(p, r);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(sum, sum));
}

// Two horizontally adjacent 4x4 blocks, rows x0..x3 = stored rows u = 0..3
// with the left block in lanes 0-3: transform and add to four rows of eight
// bytes.
void TransformAddPair(uint8_t* dst, int32_t stride, __m128i x0, __m128i x1, __m128i x2,
                      __m128i x3) {
  Inverse4(x0, x1, x2, x3);
  TransposeBlocks(x0, x1, x2, x3);
  Inverse4(x0, x1, x2, x3);
  AddRow(dst, x0);
  AddRow(RowOf(dst, stride, 1), x1);
  AddRow(RowOf(dst, stride, 2), x2);
  AddRow(RowOf(dst, stride, 3), x3);
}

// Blocks `left` and `left + 16 values`, loaded into the pair layout.
inline void LoadPair(const int16_t* left, __m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i l01 = Load(left), l23 = Load(left + 8);
  const __m128i r01 = Load(left + 16), r23 = Load(left + 24);
  x0 = _mm_unpacklo_epi64(l01, r01);
  x1 = _mm_unpackhi_epi64(l01, r01);
  x2 = _mm_unpacklo_epi64(l23, r23);
  x3 = _mm_unpackhi_epi64(l23, r23);
}

// Flat scaling of a pair: the scale row's halves serve even and odd u.
inline void ScalePair(const int16_t* scale, __m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i s = Load(scale);
  const __m128i even = _mm_unpacklo_epi64(s, s), odd = _mm_unpackhi_epi64(s, s);
  x0 = _mm_mullo_epi16(x0, even);
  x1 = _mm_mullo_epi16(x1, odd);
  x2 = _mm_mullo_epi16(x2, even);
  x3 = _mm_mullo_epi16(x3, odd);
}

// Scaling with a matrix at one qP: (c L) << (qP/6 - pivot) when qP/6 >= pivot,
// otherwise (c L + 2^(pivot - 1 - qP/6)) >> (pivot - qP/6), in 32-bit lanes;
// pivot 4 for 4x4 blocks, 6 for 8x8 blocks. The factors (weights of at most
// 255 times normAdjust values of at most 58) and their products with 16-bit
// levels fit the lanes; a scaled value of a conforming stream fits 16 bits,
// so the saturating narrowing keeps it.
struct MatrixRule {
  bool left;
  __m128i count, round;
  MatrixRule(int32_t qp, int pivot) {
    const int q = qp / 6;
    left = q >= pivot;
    count = _mm_cvtsi32_si128(left ? q - pivot : pivot - q);
    round = _mm_set1_epi32(left ? 0 : 1 << (pivot - 1 - q));
  }
  // Eight levels times the eight factors at `factors`.
  __m128i Scale(__m128i c, const int32_t* factors) const {
    const __m128i l =
        _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(factors)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors + 4)));
    const __m128i lo = _mm_mullo_epi16(c, l), hi = _mm_mulhi_epi16(c, l);
    __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
    if (left) {
      p0 = _mm_sll_epi32(p0, count);
      p1 = _mm_sll_epi32(p1, count);
    } else {
      p0 = _mm_sra_epi32(_mm_add_epi32(p0, round), count);
      p1 = _mm_sra_epi32(_mm_add_epi32(p1, round), count);
    }
    return _mm_packs_epi32(p0, p1);
  }
};

// ---------------------------------------------------------------------------
// 8x8 blocks

// d[u] = scaled stored row u (lanes v): transform, add, clear the levels.
void TransformAdd8x8(uint8_t* dst, int32_t stride, __m128i d[8], int16_t* coeffs) {
  Clear(coeffs, 64);
  Inverse8(d);  // horizontal: vector x holds column x
  Sse2Transpose8x8Epi16(d);
  Inverse8(d);  // vertical: vector y holds row y
  for (int y = 0; y < 8; ++y) AddRow(RowOf(dst, stride, y), d[y]);
}

// ---------------------------------------------------------------------------
// Chroma

// The four blocks of both components, with their scaled values in cb and cr
// (64 each, block b at 16 b) and the scaled DCs in dcCb and dcCr.
void AddChroma(uint8_t* dst, int32_t stride, const int16_t* cb, const int16_t* cr,
               const int16_t dcCb[4], const int16_t dcCr[4]) {
  for (int b = 0; b < 4; ++b) {
    const __m128i cbA = _mm_insert_epi16(Load(cb + 16 * b), dcCb[b], 0);
    const __m128i crA = _mm_insert_epi16(Load(cr + 16 * b), dcCr[b], 0);
    const __m128i cbB = Load(cb + 16 * b + 8), crB = Load(cr + 16 * b + 8);
    // Lane 2v holds Cb, lane 2v + 1 Cr, of stored row u.
    __m128i x0 = _mm_unpacklo_epi16(cbA, crA), x1 = _mm_unpackhi_epi16(cbA, crA);
    __m128i x2 = _mm_unpacklo_epi16(cbB, crB), x3 = _mm_unpackhi_epi16(cbB, crB);
    Inverse4(x0, x1, x2, x3);
    Transpose32(x0, x1, x2, x3);
    Inverse4(x0, x1, x2, x3);
    uint8_t* area = RowOf(dst, stride, 4 * (b >> 1)) + 8 * (b & 1);
    AddRow(area, x0);
    AddRow(RowOf(area, stride, 1), x1);
    AddRow(RowOf(area, stride, 2), x2);
    AddRow(RowOf(area, stride, 3), x3);
  }
}

// ---------------------------------------------------------------------------
// Intra 16x16

// The sixteen DC levels times the factor (16-bit) through the 4x4 Hadamard
// transform in 32-bit lanes: f[m] holds the values of blocks 4m .. 4m + 3.
inline void LumaDc(const int16_t* dc, int16_t factor, __m128i f[4]) {
  const __m128i s = _mm_set1_epi16(factor);
  const __m128i v01 = Load(dc), v23 = Load(dc + 8);
  const __m128i lo01 = _mm_mullo_epi16(v01, s), hi01 = _mm_mulhi_epi16(v01, s);
  const __m128i lo23 = _mm_mullo_epi16(v23, s), hi23 = _mm_mulhi_epi16(v23, s);
  // Column j of the DC matrix (rows i in the lanes).
  const __m128i c0 = _mm_unpacklo_epi16(lo01, hi01), c1 = _mm_unpackhi_epi16(lo01, hi01);
  const __m128i c2 = _mm_unpacklo_epi16(lo23, hi23), c3 = _mm_unpackhi_epi16(lo23, hi23);
  const __m128i s01 = _mm_add_epi32(c0, c1), d01 = _mm_sub_epi32(c0, c1);
  const __m128i s23 = _mm_add_epi32(c2, c3), d23 = _mm_sub_epi32(c2, c3);
  __m128i t0 = _mm_add_epi32(s01, s23), t1 = _mm_sub_epi32(s01, s23);
  __m128i t2 = _mm_sub_epi32(d01, d23), t3 = _mm_add_epi32(d01, d23);
  Transpose32(t0, t1, t2, t3);  // t_i holds row i, lanes k
  const __m128i u01 = _mm_add_epi32(t0, t1), v01d = _mm_sub_epi32(t0, t1);
  const __m128i u23 = _mm_add_epi32(t2, t3), v23d = _mm_sub_epi32(t2, t3);
  f[0] = _mm_add_epi32(u01, u23);
  f[1] = _mm_sub_epi32(u01, u23);
  f[2] = _mm_sub_epi32(v01d, v23d);
  f[3] = _mm_add_epi32(v01d, v23d);
}

inline void StoreDc(const __m128i f[4], int16_t dcY[16]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dcY), _mm_packs_epi32(f[0], f[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dcY + 8), _mm_packs_epi32(f[2], f[3]));
}

// Blocks of quadrants whose cbp bit is clear: each pair of blocks with a
// non-zero DC gets (dcY + 32) >> 6 on all its samples.
void AddDcOnlyPair(uint8_t* dst, int32_t stride, int16_t left, int16_t right) {
  if (left == 0 && right == 0) return;
  const __m128i dc = _mm_set_epi16(right, right, right, right, left, left, left, left);
  for (int y = 0; y < 4; ++y) AddRow(RowOf(dst, stride, y), dc);
}

template <class CodedPair>
void Intra16x16(uint8_t* dst, int16_t* coeffs, int32_t stride, int32_t cbp, const int16_t dcY[16],
                CodedPair codedPair) {
  for (int q = 0; q < 4; ++q) {
    for (int half = 0; half < 2; ++half) {
      const int r = 2 * (q >> 1) + half, left = 4 * r + 2 * (q & 1);
      uint8_t* area = RowOf(dst, stride, 4 * r) + 4 * (left & 3);
      if (cbp & (1 << q)) {
        codedPair(area, coeffs + 16 * left, dcY[left], dcY[left + 1]);
      } else {
        AddDcOnlyPair(area, stride, dcY[left], dcY[left + 1]);
      }
    }
  }
  Clear(coeffs, 256);
}

}  // namespace

// ---------------------------------------------------------------------------

void AvcRes_Add4x4FlatQuad_Sse2(uint8_t* dst, int16_t* coeffs, const int16_t* scale,
                               int32_t stride) {
  for (int half = 0; half < 2; ++half) {
    int16_t* left = coeffs + 64 * half;
    __m128i x0, x1, x2, x3;
    LoadPair(left, x0, x1, x2, x3);
    Clear(left, 32);
    ScalePair(scale, x0, x1, x2, x3);
    TransformAddPair(RowOf(dst, stride, 4 * half), stride, x0, x1, x2, x3);
  }
}

void AvcRes_Add8x8Flat_Sse2(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride) {
  // (c s + 2) >> 2 in 32-bit lanes, narrowed with saturation.
  static constexpr int kGroup[8] = {0, 1, 2, 1, 0, 1, 2, 1};
  const __m128i two = _mm_set1_epi32(2);
  __m128i d[8];
  for (int u = 0; u < 8; ++u) {
    const __m128i c = Load(coeffs + 8 * u), s = Load(scale + 8 * kGroup[u]);
    const __m128i lo = _mm_mullo_epi16(c, s), hi = _mm_mulhi_epi16(c, s);
    const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), two), 2);
    const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), two), 2);
    d[u] = _mm_packs_epi32(p0, p1);
  }
  TransformAdd8x8(dst, stride, d, coeffs);
}

void AvcRes_Add8x8Matrix_Sse2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                             const int32_t* levelScale, int32_t qp) {
  const MatrixRule rule(qp, 6);
  __m128i d[8];
  for (int u = 0; u < 8; ++u) d[u] = rule.Scale(Load(coeffs + 8 * u), levelScale + 8 * u);
  TransformAdd8x8(dst, stride, d, coeffs);
}

void AvcRes_AddIntra16x16Flat_Sse2(uint8_t* dst, const int16_t* dc, int16_t* coeffs,
                                  const int16_t* scale, int32_t stride, int32_t cbp) {
  __m128i f[4];
  LumaDc(dc, scale[0], f);
  const __m128i two = _mm_set1_epi32(2);
  for (__m128i& v : f) v = _mm_srai_epi32(_mm_add_epi32(v, two), 2);
  alignas(16) int16_t dcY[16];
  StoreDc(f, dcY);
  Intra16x16(dst, coeffs, stride, cbp, dcY,
             [&](uint8_t* area, const int16_t* left, int16_t dcLeft, int16_t dcRight) {
               __m128i x0, x1, x2, x3;
               LoadPair(left, x0, x1, x2, x3);
               ScalePair(scale, x0, x1, x2, x3);
               x0 = _mm_insert_epi16(_mm_insert_epi16(x0, dcLeft, 0), dcRight, 4);
               TransformAddPair(area, stride, x0, x1, x2, x3);
             });
}

void AvcRes_AddIntra16x16Matrix_Sse2(uint8_t* dst, const int16_t* dc, int16_t* coeffs, int32_t qp,
                                    const int32_t* levelScale, int32_t stride, int32_t cbp) {
  __m128i f[4];
  LumaDc(dc, static_cast<int16_t>(levelScale[0]), f);
  const int q = qp / 6;
  for (__m128i& v : f) {
    v = q >= 6 ? _mm_sll_epi32(v, _mm_cvtsi32_si128(q - 6))
               : _mm_sra_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << (5 - q))),
                               _mm_cvtsi32_si128(6 - q));
  }
  alignas(16) int16_t dcY[16];
  StoreDc(f, dcY);
  const MatrixRule rule(qp, 4);
  Intra16x16(dst, coeffs, stride, cbp, dcY,
             [&](uint8_t* area, const int16_t* left, int16_t dcLeft, int16_t dcRight) {
               // Values 0-7 and 8-15 of each block: stored rows u = 0, 1 and
               // 2, 3, scaled by the table's first and second halves.
               const __m128i l01 = rule.Scale(Load(left), levelScale);
               const __m128i l23 = rule.Scale(Load(left + 8), levelScale + 8);
               const __m128i r01 = rule.Scale(Load(left + 16), levelScale);
               const __m128i r23 = rule.Scale(Load(left + 24), levelScale + 8);
               __m128i x0 = _mm_unpacklo_epi64(l01, r01), x1 = _mm_unpackhi_epi64(l01, r01);
               __m128i x2 = _mm_unpacklo_epi64(l23, r23), x3 = _mm_unpackhi_epi64(l23, r23);
               x0 = _mm_insert_epi16(_mm_insert_epi16(x0, dcLeft, 0), dcRight, 4);
               TransformAddPair(area, stride, x0, x1, x2, x3);
             });
}

void AvcRes_AddChromaFlat_Sse2(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb,
                              const int16_t* scaleCr, int32_t stride) {
  const int16_t* scales[2] = {scaleCb, scaleCr};
  alignas(16) int16_t scaled[2][64];
  int16_t dcs[2][4];
  for (int comp = 0; comp < 2; ++comp) {
    const int16_t* c = coeffs + 64 * comp;
    FlatChromaDcs(c, scales[comp][0], dcs[comp]);
    const __m128i s = Load(scales[comp]);
    for (int i = 0; i < 64; i += 8) {
      _mm_store_si128(reinterpret_cast<__m128i*>(scaled[comp] + i),
                      _mm_mullo_epi16(Load(c + i), s));
    }
  }
  Clear(coeffs, 128);
  AddChroma(dst, stride, scaled[0], scaled[1], dcs[0], dcs[1]);
}

void AvcRes_AddChromaMatrix_Sse2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                const int32_t* const* levelScale, const int32_t* qp) {
  alignas(16) int16_t scaled[2][64];
  int16_t dcs[2][4];
  for (int comp = 0; comp < 2; ++comp) {
    const int16_t* c = coeffs + 64 * comp;
    const int32_t* table = levelScale[comp];
    MatrixChromaDcs(c, table[0], qp[comp], dcs[comp]);
    const MatrixRule rule(qp[comp], 4);
    for (int i = 0; i < 64; i += 8) {
      _mm_store_si128(reinterpret_cast<__m128i*>(scaled[comp] + i),
                      rule.Scale(Load(c + i), table + (i & 15)));
    }
  }
  Clear(coeffs, 128);
  AddChroma(dst, stride, scaled[0], scaled[1], dcs[0], dcs[1]);
}
