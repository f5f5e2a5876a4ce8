// Weighted sample prediction, MMX tier, for the 4x4 luma and 2x2 chroma
// blocks: a row of four bytes is four 16-bit lanes, two rows per step.
//
// Uni-prediction keeps the product, the rounding and the offset in 16-bit
// lanes: with weights of -128..128, log2 denominators up to 7 and offsets of
// -128..127 the largest magnitude is 255 x 128 + 64, so nothing saturates and
// the bytes equal the plain tier's.
//
// Bi-prediction cannot stay in 16 bits: the default weight 128 at log2
// denominator 7 next to an explicit -1 gives 255 x 128 + 128 = 32768 before
// the shift, one more than a lane holds. The two products are therefore summed
// by the pairwise multiply-add into 32-bit lanes, rounded and shifted there,
// and only the shifted value is narrowed (with saturation, which cannot change
// the clipped result for offsets in the 16-bit range).
//
// Both leave the MMX state empty: the x86-64 calling convention expects x87
// mode at every call boundary.
#include <cstddef>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/mmx_io.h"

namespace {

using avc_kernels::Load4;
using avc_kernels::Store4;

constexpr int kPitch = 16;

inline __m64 Widen(__m64 bytes) { return _mm_unpacklo_pi8(bytes, _mm_setzero_si64()); }

// Lanes of (Cb, Cr, Cb, Cr) or four equal luma values, low 16 bits of each.
inline __m64 Pair(int32_t even, int32_t odd) {
  return _mm_set_pi16(static_cast<short>(odd), static_cast<short>(even), static_cast<short>(odd),
                      static_cast<short>(even));
}

// Two rows of four bytes each, uni-prediction.
struct UniLanes {
  __m64 weight, offset, round, count;
  bool shifted;
  UniLanes(int32_t wEven, int32_t wOdd, int32_t oEven, int32_t oOdd, int32_t d)
      : weight(Pair(wEven, wOdd)),
        offset(Pair(oEven, oOdd)),
        round(_mm_set1_pi16(static_cast<short>(d >= 1 ? 1 << ((d - 1) & 15) : 0))),
        count(_mm_cvtsi32_si64(d)),
        shifted(d >= 1) {}

  __m64 Row(const uint8_t* src) const {
    __m64 p = _mm_mullo_pi16(Widen(Load4(src)), weight);
    if (shifted) p = _mm_sra_pi16(_mm_adds_pi16(p, round), count);
    return _mm_adds_pi16(p, offset);
  }
  void TwoRows(uint8_t* dst, int32_t dstStride, const uint8_t* src) const {
    const __m64 out = _mm_packs_pu16(Row(src), Row(src + kPitch));
    Store4(dst, out);
    Store4(dst + dstStride, _mm_srli_si64(out, 32));
  }
};

// Two rows of four bytes each, bi-prediction in 32-bit sums.
struct BiLanes {
  __m64 weights, offset, round, count;
  BiLanes(int32_t w0Even, int32_t w1Even, int32_t w0Odd, int32_t w1Odd, int32_t oEven,
          int32_t oOdd, int32_t d)
      : weights(_mm_set_pi16(static_cast<short>(w1Odd), static_cast<short>(w0Odd),
                             static_cast<short>(w1Even), static_cast<short>(w0Even))),
        offset(Pair(oEven, oOdd)),
        round(_mm_set1_pi32(d >= 1 ? 1 << ((d - 1) & 31) : 0)),
        count(_mm_cvtsi32_si64(d >= 1 ? d : 0)) {}

  // Lanes (a0 b0 a1 b1) -> 32-bit a0 w0 + b0 w1, a1 w0' + b1 w1', rounded and
  // shifted.
  __m64 Half(__m64 ab) const {
    return _mm_sra_pi32(_mm_add_pi32(_mm_madd_pi16(ab, weights), round), count);
  }
  __m64 Row(const uint8_t* src0, const uint8_t* src1) const {
    const __m64 a = Widen(Load4(src0)), b = Widen(Load4(src1));
    const __m64 sums = _mm_packs_pi32(Half(_mm_unpacklo_pi16(a, b)), Half(_mm_unpackhi_pi16(a, b)));
    return _mm_adds_pi16(sums, offset);
  }
  void TwoRows(uint8_t* dst, int32_t dstStride, const uint8_t* src0, const uint8_t* src1) const {
    const __m64 out =
        _mm_packs_pu16(Row(src0, src1), Row(src0 + kPitch, src1 + kPitch));
    Store4(dst, out);
    Store4(dst + dstStride, _mm_srli_si64(out, 32));
  }
};

}  // namespace

void AvcWp_LumaUni4x4_Mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                     int32_t offset, int32_t logWD) {
  const UniLanes lanes(weight, weight, offset, offset, logWD);
  lanes.TwoRows(dst, dstStride, src);
  lanes.TwoRows(dst + 2 * static_cast<ptrdiff_t>(dstStride), dstStride, src + 2 * kPitch);
  _mm_empty();
}

void AvcWp_ChromaUni2x2_Mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                       const int32_t* offset, int32_t logWD) {
  const UniLanes lanes(weight[0], weight[1], offset[0], offset[1], logWD);
  lanes.TwoRows(dst, dstStride, src);
  _mm_empty();
}

void AvcWp_LumaBi4x4_Mmx(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                    int32_t w0, int32_t w1, int32_t offset, int32_t shift) {
  const BiLanes lanes(w0, w1, w0, w1, offset, offset, shift);
  lanes.TwoRows(dst, dstStride, src0, src1);
  lanes.TwoRows(dst + 2 * static_cast<ptrdiff_t>(dstStride), dstStride, src0 + 2 * kPitch,
                src1 + 2 * kPitch);
  _mm_empty();
}

void AvcWp_ChromaBi2x2_Mmx(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                      const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift) {
  const BiLanes lanes(w0[0], w1[0], w0[1], w1[1], offset[0], offset[1], shift);
  lanes.TwoRows(dst, dstStride, src0, src1);
  _mm_empty();
}
