// Residual kernels of 4x4 luma blocks, SSE tier: a block in four 64-bit
// vectors of 16-bit lanes, one stored row (horizontal frequency) each, through
// scaling, both transform passes and a register transpose; the SSE word
// shuffle moves the second row of a packed pair down for its store.
//
// The lanes wrap at 16 bits, which is exact for the values a conforming
// stream produces (scaled coefficients and every transform intermediate lie in
// -32768..32767). The rounding of (h + 32) >> 6 and the prediction are added
// only after the transform, the 32 with saturation: folded into the DC before
// the transform, or added as 64 x prediction before the shift, they would wrap
// where h is close to 32767 and turn a 255 into a 0.
//
// Each destination row is read and written as exactly four bytes. Every
// exported kernel empties the MMX state before it returns.
#include <xmmintrin.h>

#include <cstddef>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/mmx_io.h"

namespace {

using avc_kernels::Load4;
using avc_kernels::Load8;
using avc_kernels::Store4;
using avc_kernels::Store8;

inline __m64 LoadRow(const uint8_t* p) { return _mm_unpacklo_pi8(Load4(p), _mm_setzero_si64()); }

// The 4-point inverse transform across four vectors, lane by lane.
inline void Inverse4(__m64& x0, __m64& x1, __m64& x2, __m64& x3) {
  const __m64 e0 = _mm_add_pi16(x0, x2), e1 = _mm_sub_pi16(x0, x2);
  const __m64 e2 = _mm_sub_pi16(_mm_srai_pi16(x1, 1), x3);
  const __m64 e3 = _mm_add_pi16(x1, _mm_srai_pi16(x3, 1));
  x0 = _mm_add_pi16(e0, e3);
  x1 = _mm_add_pi16(e1, e2);
  x2 = _mm_sub_pi16(e1, e2);
  x3 = _mm_sub_pi16(e0, e3);
}

inline void Transpose4(__m64& r0, __m64& r1, __m64& r2, __m64& r3) {
  const __m64 t0 = _mm_unpacklo_pi16(r0, r1), t1 = _mm_unpackhi_pi16(r0, r1);
  const __m64 t2 = _mm_unpacklo_pi16(r2, r3), t3 = _mm_unpackhi_pi16(r2, r3);
  r0 = _mm_unpacklo_pi32(t0, t2);
  r1 = _mm_unpackhi_pi32(t0, t2);
  r2 = _mm_unpacklo_pi32(t1, t3);
  r3 = _mm_unpackhi_pi32(t1, t3);
}

// p + ((h + 32) >> 6) for two rows, clipped by the byte pack.
inline void AddTwoRows(uint8_t* dst, int32_t stride, __m64 h0, __m64 h1) {
  const __m64 round = _mm_set1_pi16(32);
  uint8_t* d1 = dst + stride;
  const __m64 s0 = _mm_add_pi16(_mm_srai_pi16(_mm_adds_pi16(h0, round), 6), LoadRow(dst));
  const __m64 s1 = _mm_add_pi16(_mm_srai_pi16(_mm_adds_pi16(h1, round), 6), LoadRow(d1));
  const __m64 packed = _mm_packs_pu16(s0, s1);
  Store4(dst, packed);
  Store4(d1, _mm_shuffle_pi16(packed, _MM_SHUFFLE(3, 2, 3, 2)));
}

// Transforms the scaled rows x0..x3 (stored rows u = 0..3) and adds them.
inline void TransformAdd(uint8_t* dst, int32_t stride, __m64 x0, __m64 x1, __m64 x2, __m64 x3) {
  Inverse4(x0, x1, x2, x3);  // horizontal: vector x holds column x
  Transpose4(x0, x1, x2, x3);
  Inverse4(x0, x1, x2, x3);  // vertical: vector y holds row y
  AddTwoRows(dst, stride, x0, x1);
  AddTwoRows(dst + 2 * static_cast<ptrdiff_t>(stride), stride, x2, x3);
}

inline void Clear4x4(int16_t* coeffs) {
  for (int i = 0; i < 4; ++i) Store8(coeffs + 4 * i, _mm_setzero_si64());
}

void Flat(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride) {
  const __m64 even = Load8(scale), odd = Load8(scale + 4);
  TransformAdd(dst, stride, _mm_mullo_pi16(Load8(coeffs), even),
               _mm_mullo_pi16(Load8(coeffs + 4), odd),
               _mm_mullo_pi16(Load8(coeffs + 8), even),
               _mm_mullo_pi16(Load8(coeffs + 12), odd));
  Clear4x4(coeffs);
}

// Scaling with a matrix at one qP: (c L) << (qP/6 - 4) from qP 24 on,
// otherwise (c L + 2^(3 - qP/6)) >> (4 - qP/6), in 32-bit lanes. The factors
// are weights of at most 255 times normAdjust values of at most 25, so they
// and the products of 16-bit levels with them fit the lanes; a scaled value of
// a conforming stream fits 16 bits, so the saturating narrowing keeps it.
struct MatrixRule {
  bool left;
  __m64 count, round;
  explicit MatrixRule(int32_t qp) {
    const int q = qp / 6;
    left = q >= 4;
    count = _mm_cvtsi32_si64(left ? q - 4 : 4 - q);
    round = _mm_set1_pi32(left ? 0 : 1 << (3 - q));
  }
  __m64 Scale(__m64 c, const int32_t* factors) const {
    const __m64 l = _mm_packs_pi32(Load8(factors), Load8(factors + 2));
    const __m64 lo = _mm_mullo_pi16(c, l), hi = _mm_mulhi_pi16(c, l);
    __m64 p0 = _mm_unpacklo_pi16(lo, hi), p1 = _mm_unpackhi_pi16(lo, hi);
    if (left) {
      p0 = _mm_sll_pi32(p0, count);
      p1 = _mm_sll_pi32(p1, count);
    } else {
      p0 = _mm_sra_pi32(_mm_add_pi32(p0, round), count);
      p1 = _mm_sra_pi32(_mm_add_pi32(p1, round), count);
    }
    return _mm_packs_pi32(p0, p1);
  }
};

void Matrix(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
            const MatrixRule& rule) {
  TransformAdd(dst, stride, rule.Scale(Load8(coeffs), levelScale),
               rule.Scale(Load8(coeffs + 4), levelScale + 4),
               rule.Scale(Load8(coeffs + 8), levelScale + 8),
               rule.Scale(Load8(coeffs + 12), levelScale + 12));
  Clear4x4(coeffs);
}

constexpr int kQuadBlock[4] = {0, 16, 64, 80};

inline uint8_t* QuadArea(uint8_t* dst, int32_t stride, int i) {
  return dst + 4 * (i & 1) + static_cast<ptrdiff_t>(4 * (i >> 1)) * stride;
}

}  // namespace

void AvcRes_Add4x4Flat_Sse(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride) {
  Flat(dst, coeffs, scale, stride);
  _mm_empty();
}

void AvcRes_Add4x4Matrix_Sse(uint8_t* dst, int16_t* coeffs, int32_t stride,
                            const int32_t* levelScale, int32_t qp) {
  Matrix(dst, coeffs, stride, levelScale, MatrixRule(qp));
  _mm_empty();
}

void AvcRes_Add4x4FlatQuad_Sse(uint8_t* dst, int16_t* coeffs, const int16_t* scale,
                              int32_t stride) {
  for (int i = 0; i < 4; ++i) Flat(QuadArea(dst, stride, i), coeffs + kQuadBlock[i], scale, stride);
  _mm_empty();
}

void AvcRes_Add4x4MatrixQuad_Sse(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                const int32_t* levelScale, int32_t qp) {
  const MatrixRule rule(qp);
  for (int i = 0; i < 4; ++i) {
    Matrix(QuadArea(dst, stride, i), coeffs + kQuadBlock[i], stride, levelScale, rule);
  }
  _mm_empty();
}

void AvcRes_Add4x4Prescaled_Sse(uint8_t* dst, int16_t* coeffs, int32_t stride, int32_t hasAc) {
  if (hasAc != 0) {
    TransformAdd(dst, stride, Load8(coeffs), Load8(coeffs + 4), Load8(coeffs + 8),
                 Load8(coeffs + 12));
  } else {
    // Only the DC: the same (d + 32) >> 6 for all sixteen samples.
    const __m64 dc = _mm_set1_pi16(coeffs[0]);
    AddTwoRows(dst, stride, dc, dc);
    AddTwoRows(dst + 2 * static_cast<ptrdiff_t>(stride), stride, dc, dc);
  }
  Clear4x4(coeffs);
  _mm_empty();
}
