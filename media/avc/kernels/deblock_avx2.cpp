// AVX2 tier of the macroblock deblocking filter: every edge in 16-bit lanes,
// sixteen per register (a whole luma row or column, or a whole chroma row of
// Cb/Cr pairs), with the standard's formulas evaluated directly; results are
// narrowed to bytes with unsigned saturation, which is the clip to 0..255.
#include <immintrin.h>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/deblock_simd.h"

namespace avc_kernels {
namespace {
namespace deblock {

inline __m256i Widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }
// Byte masks to 16-bit masks.
inline __m256i WidenMask(__m128i v) { return _mm256_cvtepi8_epi16(v); }
inline __m128i Narrow(__m256i v) { return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

// The normal (bS 1..3) luma filter on 16 lines; tc0 holds each line's tC0
// and segments all ones where bS is not 0.
__attribute__((always_inline)) inline void LumaNormalLanes(__m256i p2, __m256i& p1, __m256i& p0, __m256i& q0,
                                                           __m256i& q1, __m256i q2, int alpha, int beta, __m256i tc0,
                                                           __m256i segments) {
  const __m256i vBeta = _mm256_set1_epi16(static_cast<int16_t>(beta));
  const __m256i mask =
      And(FilterCondition(p1, p0, q0, q1, _mm256_set1_epi16(static_cast<int16_t>(alpha)), vBeta), segments);
  const __m256i ap = And(Gt(vBeta, AbsDiff(p2, p0)), mask);
  const __m256i aq = And(Gt(vBeta, AbsDiff(q2, q0)), mask);
  const __m256i tc0m = And(tc0, mask);
  const __m256i tc = Sub(Sub(tc0m, ap), aq);

  const __m256i zero = _mm256_setzero_si256();
  const __m256i avg = Sra<1>(Add(Add(p0, q0), _mm256_set1_epi16(1)));
  const __m256i tcp = And(tc0m, ap), tcq = And(tc0m, aq);
  const __m256i np1 = Add(p1, Min(Max(Sra<1>(Sub(Add(p2, avg), Shl<1>(p1))), Sub(zero, tcp)), tcp));
  const __m256i nq1 = Add(q1, Min(Max(Sra<1>(Sub(Add(q2, avg), Shl<1>(q1))), Sub(zero, tcq)), tcq));
  NormalP0Q0(p1, p0, q0, q1, tc);
  p1 = np1;
  q1 = nq1;
}

// The p side of the strong filter (the q side is the mirror image): p0..p2
// of the lines in `strong`, p0 alone (three-tap) in `weak`.
inline void LumaStrongSide(__m256i p3, __m256i& p2, __m256i& p1, __m256i& p0, __m256i q0, __m256i q1, __m256i strong,
                           __m256i weak) {
  const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
  const __m256i sum = Add(Add(p1, p0), q0);  // p1 + p0 + q0
  const __m256i s0 = Sra<3>(Add(Add(Add(p2, Shl<1>(sum)), q1), four));
  const __m256i s1 = Sra<2>(Add(Add(p2, sum), two));
  const __m256i s2 = Sra<3>(Add(Add(Shl<1>(p3), Add(Add(p2, Shl<1>(p2)), sum)), four));
  const __m256i w0 = Sra<2>(Add(Add(Shl<1>(p1), p0), Add(q1, two)));
  p0 = Select(strong, s0, Select(weak, w0, p0));
  p1 = Select(strong, s1, p1);
  p2 = Select(strong, s2, p2);
}

// The strong (bS 4) luma filter on 16 lines.
__attribute__((always_inline)) inline void LumaStrongLanes(__m256i v[8], int alpha, int beta) {
  __m256i &p3 = v[0], &p2 = v[1], &p1 = v[2], &p0 = v[3], &q0 = v[4], &q1 = v[5], &q2 = v[6], &q3 = v[7];
  const __m256i vBeta = _mm256_set1_epi16(static_cast<int16_t>(beta));
  const __m256i mask = FilterCondition(p1, p0, q0, q1, _mm256_set1_epi16(static_cast<int16_t>(alpha)), vBeta);
  const __m256i small = And(Gt(_mm256_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)), AbsDiff(p0, q0)), mask);
  const __m256i sp = And(Gt(vBeta, AbsDiff(p2, p0)), small);
  const __m256i sq = And(Gt(vBeta, AbsDiff(q2, q0)), small);
  const __m256i oldP1 = p1, oldP0 = p0;
  LumaStrongSide(p3, p2, p1, p0, q0, q1, sp, AndNot(sp, mask));
  LumaStrongSide(q3, q2, q1, q0, oldP0, oldP1, sq, AndNot(sq, mask));
}

inline void ChromaLanesFilter(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, const ChromaLanes& t, bool strong) {
  __m256i wp0 = Widen(p0), wq0 = Widen(q0);
  ChromaFilter(Widen(p1), wp0, wq0, Widen(q1), Widen(t.alpha), Widen(t.beta), Widen(t.tc), Widen(t.segments), strong);
  p0 = Narrow(wp0);
  q0 = Narrow(wq0);
}

// All 16 chroma lanes widened into one register, beside either edge.
struct Avx2ChromaLanes {
  static void Vertical(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, const ChromaLanes& t, bool strong) {
    ChromaLanesFilter(p1, p0, q0, q1, t, strong);
  }
  static void Horizontal(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, const ChromaLanes& t, bool strong) {
    ChromaLanesFilter(p1, p0, q0, q1, t, strong);
  }
};

struct Avx2Edges : ChromaEdges<Avx2ChromaLanes> {
  static void LumaVNormal(uint8_t* q, ptrdiff_t s, const uint8_t* bs4, int alpha, int beta, const uint8_t* tc0row) {
    __m128i c[8];
    LoadColumns16x8(q - 4, s, c);
    __m256i p1 = Widen(c[2]), p0 = Widen(c[3]), q0 = Widen(c[4]), q1 = Widen(c[5]);
    LumaNormalLanes(Widen(c[1]), p1, p0, q0, q1, Widen(c[6]), alpha, beta, Widen(SpreadSegments(Tc0Word(bs4, tc0row))),
                    WidenMask(SegmentMask(bs4)));
    StoreColumns16x4(q - 2, s, Narrow(p1), Narrow(p0), Narrow(q0), Narrow(q1));
  }

  static void LumaVStrong(uint8_t* q, ptrdiff_t s, int alpha, int beta) {
    __m128i c[8];
    __m256i v[8];
    LoadColumns16x8(q - 4, s, c);
    for (int i = 0; i < 8; ++i) v[i] = Widen(c[i]);
    LumaStrongLanes(v, alpha, beta);
    for (int i = 1; i < 7; ++i) c[i] = Narrow(v[i]);
    StoreColumns16x8(q - 4, s, c);
  }

  static void LumaHNormal(uint8_t* q, ptrdiff_t s, const uint8_t* bs4, int alpha, int beta, const uint8_t* tc0row) {
    __m256i p1 = Widen(Load16(q - 2 * s)), p0 = Widen(Load16(q - s));
    __m256i q0 = Widen(Load16(q)), q1 = Widen(Load16(q + s));
    LumaNormalLanes(Widen(Load16(q - 3 * s)), p1, p0, q0, q1, Widen(Load16(q + 2 * s)), alpha, beta,
                    Widen(SpreadSegments(Tc0Word(bs4, tc0row))), WidenMask(SegmentMask(bs4)));
    Store16(q - 2 * s, Narrow(p1));
    Store16(q - s, Narrow(p0));
    Store16(q, Narrow(q0));
    Store16(q + s, Narrow(q1));
  }

  static void LumaHStrong(uint8_t* q, ptrdiff_t s, int alpha, int beta) {
    __m256i v[8];
    for (int i = 0; i < 8; ++i) v[i] = Widen(Load16(q + (i - 4) * s));
    LumaStrongLanes(v, alpha, beta);
    for (int i = 1; i < 7; ++i) Store16(q + (i - 4) * s, Narrow(v[i]));
  }
};

}  // namespace deblock
}  // namespace
}  // namespace avc_kernels

extern "C" void AvcDeblock_FilterMacroblockPixels_Avx2(uint8_t* luma, uint8_t* chroma, int32_t stride,
                                                       const uint8_t* bs, const AvcEdgeParamSet* params) {
  avc_kernels::deblock::FilterMacroblock<avc_kernels::deblock::Avx2Edges>(luma, chroma, stride, bs, params);
}
