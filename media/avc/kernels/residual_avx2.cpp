// Residual kernels, AVX2 tier: the luma quadrant, the 8x8 blocks and the
// chroma of a macroblock, in 16-bit lanes.
//
// - Quadrant: the four 4x4 blocks at once, one stored row of each block per
//   256-bit vector (blocks n and n + 1 in the low half, n + 4 and n + 5 in the
//   high half), so each transformed vector is a row of the quadrant's top half
//   beside the row four lines below it.
// - 8x8: dequantisation sixteen levels at a time, the transform on one stored
//   row per 128-bit vector (its butterflies pair the rows of one block, so a
//   second half would have nothing to do), reconstruction two rows at a time.
// - Chroma: Cb and Cr interleaved lane by lane and two horizontally adjacent
//   blocks side by side, so each transformed vector is a whole 16-byte row of
//   the interleaved plane.
//
// Arithmetic, the same as the SSE2 tier's and exact for every input a
// conforming stream gives (the standard keeps scaled coefficients and every
// intermediate of its transforms within -32768..32767):
// - The transforms wrap at 16 bits.
// - The rounding of (h + 32) >> 6 is added after the transform, with
//   saturation, not folded into the DC before it: a DC or transform value
//   within 32 of 32767 is legal and would wrap. A saturated sum still shifts to
//   511, and any prediction plus 511 clips to 255.
// - The prediction is added after the shift, so its sum never wraps either.
// - The chroma DC transform runs in 32-bit arithmetic: its products and sums
//   may pass 32767 before the halving that brings them back into range.
//
// Coefficients are cleared with unaligned 32-byte stores, and destination rows are read and written
// as exactly 8 (luma) or 16 (chroma) bytes; no alignment is required.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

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

// Sixteen coefficients, loaded in 16-byte halves: a 32-byte load that spans
// two recent 16-byte stores cannot take its data from the store buffer.
inline __m256i Load(const int16_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
inline void Clear(int16_t* p, int values) {
  for (int i = 0; i < values; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_setzero_si256());
  }
}
inline uint8_t* RowOf(uint8_t* p, int32_t stride, int row) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// 8 bytes at a (low half) and 8 bytes at b (high half) in 16-bit lanes.
inline __m256i Widen8x2(const uint8_t* a, const uint8_t* b) {
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load8(a), Load8(b)));
}
inline __m256i Widen16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// p + ((h + 32) >> 6), not yet clipped.
inline __m256i Reconstruct(__m256i p, __m256i h) {
  const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(h, _mm256_set1_epi16(32)), 6);
  return _mm256_add_epi16(p, r);
}

// Clips the 8-lane rows of a and b to bytes and stores a's low half at r0,
// b's low half at r1, a's high half at r2 and b's high half at r3.
inline void Store8x4(__m256i a, __m256i b, uint8_t* r0, uint8_t* r1, uint8_t* r2, uint8_t* r3) {
  const __m256i bytes = _mm256_packus_epi16(a, b);
  const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(r0), lo);
  _mm_storeh_pi(reinterpret_cast<__m64*>(r1), _mm_castsi128_ps(lo));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(r2), hi);
  _mm_storeh_pi(reinterpret_cast<__m64*>(r3), _mm_castsi128_ps(hi));
}

// Clips two 16-lane rows to bytes and stores them as 16-byte rows.
inline void Store16x2(__m256i a, __m256i b, uint8_t* ra, uint8_t* rb) {
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ra), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rb), _mm256_extracti128_si256(bytes, 1));
}

// Scaling with a matrix at one qP, sixteen levels at a time; pivot 4 for 4x4
// blocks, 6 for 8x8 blocks.
// - qP/6 >= pivot: d = (c L) << (qP/6 - pivot), formed as c times L shifted
//   beforehand, in 16-bit lanes: the low 16 bits of the exact product, which
//   is the value itself wherever it fits.
// - otherwise (c L + 2^(pivot - 1 - qP/6)) >> (pivot - qP/6) in 32-bit lanes
//   (the factors, weights of at most 255 times normAdjust values of at most
//   58, fit 16 bits), narrowed with saturation.
struct MatrixScale {
  bool left;
  __m128i count;
  __m256i round;
  MatrixScale(int32_t qp, int pivot) {
    const int q = qp / 6;
    left = q >= pivot;
    count = _mm_cvtsi32_si128(left ? q - pivot : pivot - q);
    round = _mm256_set1_epi32(left ? 0 : 1 << (pivot - 1 - q));
  }
  // Sixteen 32-bit factors as 16-bit lanes in level order (pre-shifted and
  // cut to their low 16 bits on the left-shift side).
  __m256i Factors(const int32_t* f) const {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + 8));
    if (left) {
      a = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_sll_epi32(a, count), 16), 16);
      b = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_sll_epi32(b, count), 16), 16);
    }
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xd8);
  }
  __m256i Scale(__m256i c, __m256i l) const {
    const __m256i lo = _mm256_mullo_epi16(c, l);
    if (left) return lo;
    const __m256i hi = _mm256_mulhi_epi16(c, l);
    const __m256i p0 =
        _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), round), count);
    const __m256i p1 =
        _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), round), count);
    return _mm256_packs_epi32(p0, p1);
  }
};

// ---------------------------------------------------------------------------
// 8x8 blocks

// (c s + 2) >> 2 of sixteen levels in 32-bit lanes, narrowed with saturation.
inline __m256i ScaleFlat8x8(__m256i c, __m256i s) {
  const __m256i lo = _mm256_mullo_epi16(c, s), hi = _mm256_mulhi_epi16(c, s);
  const __m256i two = _mm256_set1_epi32(2);
  const __m256i p0 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), two), 2);
  const __m256i p1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), two), 2);
  return _mm256_packs_epi32(p0, p1);
}

// d[k] holds the scaled stored rows 2k and 2k + 1: transform and add.
void TransformAdd8x8(uint8_t* dst, int32_t stride, const __m256i d[4]) {
  __m128i r[8];
  for (int k = 0; k < 4; ++k) {
    r[2 * k] = _mm256_castsi256_si128(d[k]);
    r[2 * k + 1] = _mm256_extracti128_si256(d[k], 1);
  }
  Inverse8(r);  // horizontal: vector x holds column x
  Sse2Transpose8x8Epi16(r);
  Inverse8(r);  // vertical: vector y holds row y
  uint8_t* row[8];
  for (int y = 0; y < 8; ++y) row[y] = RowOf(dst, stride, y);
  __m256i s[4];
  for (int k = 0; k < 4; ++k) {
    s[k] =
        Reconstruct(Widen8x2(row[2 * k], row[2 * k + 1]), _mm256_set_m128i(r[2 * k + 1], r[2 * k]));
  }
  Store8x4(s[0], s[1], row[0], row[2], row[1], row[3]);
  Store8x4(s[2], s[3], row[4], row[6], row[5], row[7]);
}

// ---------------------------------------------------------------------------
// Chroma

// The scaled DCs of blocks `left` and `left + 1` of both components, in the
// lanes that hold the DCs in AddChromaPair (0 and 1, 8 and 9).
inline __m256i DcLanes(const int16_t dc[2][4], int left) {
  return _mm256_setr_epi16(dc[0][left], dc[1][left], 0, 0, 0, 0, 0, 0, dc[0][left + 1],
                           dc[1][left + 1], 0, 0, 0, 0, 0, 0);
}

// Blocks b and b + 1 (scaled levels of Cb and Cr, left and right; their value
// 0 is replaced by the DCs of `dcs`) onto four rows of 16 interleaved bytes.
void AddChromaPair(uint8_t* dst, int32_t stride, __m256i cbL, __m256i crL, __m256i cbR, __m256i crR,
                   __m256i dcs) {
  // Lane 2v holds Cb, lane 2v + 1 Cr, of stored rows u = 0 and 2 (or 1 and 3).
  const __m256i l02 = _mm256_unpacklo_epi16(cbL, crL), l13 = _mm256_unpackhi_epi16(cbL, crL);
  const __m256i r02 = _mm256_unpacklo_epi16(cbR, crR), r13 = _mm256_unpackhi_epi16(cbR, crR);
  // Stored row u of the left block in the low half, of the right one in the high.
  __m256i x0 = _mm256_blend_epi16(_mm256_permute2x128_si256(l02, r02, 0x20), dcs, 0x03);
  __m256i x1 = _mm256_permute2x128_si256(l13, r13, 0x20);
  __m256i x2 = _mm256_permute2x128_si256(l02, r02, 0x31);
  __m256i x3 = _mm256_permute2x128_si256(l13, r13, 0x31);
  Inverse4(x0, x1, x2, x3);
  Transpose32(x0, x1, x2, x3);
  Inverse4(x0, x1, x2, x3);
  uint8_t* row[4];
  for (int y = 0; y < 4; ++y) row[y] = RowOf(dst, stride, y);
  Store16x2(Reconstruct(Widen16(row[0]), x0), Reconstruct(Widen16(row[1]), x1), row[0], row[1]);
  Store16x2(Reconstruct(Widen16(row[2]), x2), Reconstruct(Widen16(row[3]), x3), row[2], row[3]);
}

// The whole chroma residual from the scaled blocks (Cb then Cr, 2x2 raster
// order) and the scaled DCs.
void AddChroma(uint8_t* dst, int32_t stride, const __m256i cb[4], const __m256i cr[4],
               const int16_t dc[2][4]) {
  AddChromaPair(dst, stride, cb[0], cr[0], cb[1], cr[1], DcLanes(dc, 0));
  AddChromaPair(RowOf(dst, stride, 4), stride, cb[2], cr[2], cb[3], cr[3], DcLanes(dc, 2));
}

}  // namespace

// ---------------------------------------------------------------------------

void AvcRes_Add4x4FlatQuad_Avx2(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride) {
  const __m256i b0 = Load(coeffs), b1 = Load(coeffs + 16);
  const __m256i b2 = Load(coeffs + 64), b3 = Load(coeffs + 80);
  Clear(coeffs, 32);
  Clear(coeffs + 64, 32);
  // Stored rows 0 and 2 (or 1 and 3) of the top blocks, then of the bottom ones.
  const __m256i top02 = _mm256_unpacklo_epi64(b0, b1), top13 = _mm256_unpackhi_epi64(b0, b1);
  const __m256i bot02 = _mm256_unpacklo_epi64(b2, b3), bot13 = _mm256_unpackhi_epi64(b2, b3);
  // Stored row u of all four blocks; the scale row's halves serve even and odd u.
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale));
  const __m256i even = _mm256_broadcastq_epi64(s);
  const __m256i odd = _mm256_broadcastq_epi64(_mm_unpackhi_epi64(s, s));
  __m256i x0 = _mm256_mullo_epi16(_mm256_permute2x128_si256(top02, bot02, 0x20), even);
  __m256i x1 = _mm256_mullo_epi16(_mm256_permute2x128_si256(top13, bot13, 0x20), odd);
  __m256i x2 = _mm256_mullo_epi16(_mm256_permute2x128_si256(top02, bot02, 0x31), even);
  __m256i x3 = _mm256_mullo_epi16(_mm256_permute2x128_si256(top13, bot13, 0x31), odd);
  Inverse4(x0, x1, x2, x3);
  TransposeBlocks(x0, x1, x2, x3);
  Inverse4(x0, x1, x2, x3);
  // x_y: quadrant row y in the low half, row y + 4 in the high half.
  uint8_t* row[8];
  for (int y = 0; y < 8; ++y) row[y] = RowOf(dst, stride, y);
  const __m256i s0 = Reconstruct(Widen8x2(row[0], row[4]), x0);
  const __m256i s1 = Reconstruct(Widen8x2(row[1], row[5]), x1);
  const __m256i s2 = Reconstruct(Widen8x2(row[2], row[6]), x2);
  const __m256i s3 = Reconstruct(Widen8x2(row[3], row[7]), x3);
  Store8x4(s0, s1, row[0], row[1], row[4], row[5]);
  Store8x4(s2, s3, row[2], row[3], row[6], row[7]);
}

void AvcRes_Add8x8Flat_Avx2(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride) {
  // Vector k holds stored rows 2k and 2k + 1, whose scale groups are 0 and 1
  // for even k and 2 and 1 (the table's groups 2 and 3) for odd k.
  const __m256i groups01 = Load(scale), groups21 = Load(scale + 16);
  __m256i d[4];
  for (int k = 0; k < 4; ++k)
    d[k] = ScaleFlat8x8(Load(coeffs + 16 * k), k & 1 ? groups21 : groups01);
  Clear(coeffs, 64);
  TransformAdd8x8(dst, stride, d);
}

void AvcRes_Add8x8Matrix_Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                const int32_t* levelScale, int32_t qp) {
  const MatrixScale rule(qp, 6);
  __m256i d[4];
  for (int k = 0; k < 4; ++k) {
    d[k] = rule.Scale(Load(coeffs + 16 * k), rule.Factors(levelScale + 16 * k));
  }
  Clear(coeffs, 64);
  TransformAdd8x8(dst, stride, d);
}

void AvcRes_AddChromaFlat_Avx2(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb,
                             const int16_t* scaleCr, int32_t stride) {
  int16_t dc[2][4];
  FlatChromaDcs(coeffs, scaleCb[0], dc[0]);
  FlatChromaDcs(coeffs + 64, scaleCr[0], dc[1]);
  const __m256i sCb =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scaleCb)));
  const __m256i sCr =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scaleCr)));
  __m256i cb[4], cr[4];
  for (int b = 0; b < 4; ++b) {
    cb[b] = _mm256_mullo_epi16(Load(coeffs + 16 * b), sCb);
    cr[b] = _mm256_mullo_epi16(Load(coeffs + 64 + 16 * b), sCr);
  }
  Clear(coeffs, 128);
  AddChroma(dst, stride, cb, cr, dc);
}

void AvcRes_AddChromaMatrix_Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                   const int32_t* const* levelScale, const int32_t* qp) {
  int16_t dc[2][4];
  __m256i blocks[2][4];
  for (int comp = 0; comp < 2; ++comp) {
    const int16_t* c = coeffs + 64 * comp;
    MatrixChromaDcs(c, levelScale[comp][0], qp[comp], dc[comp]);
    const MatrixScale rule(qp[comp], 4);
    const __m256i factors = rule.Factors(levelScale[comp]);
    for (int b = 0; b < 4; ++b) blocks[comp][b] = rule.Scale(Load(c + 16 * b), factors);
  }
  Clear(coeffs, 128);
  AddChroma(dst, stride, blocks[0], blocks[1], dc);
}
