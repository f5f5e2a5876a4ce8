// SSE2 tier of the macroblock deblocking filter. Luma stays in bytes, 16
// lines per register: every formula is evaluated exactly with saturating byte
// arithmetic and rounding averages. Chroma is filtered in 16-bit lanes, eight
// per register.
//
// Byte identities used by the luma filters (avg(a, b) = (a + b + 1) >> 1):
// - floor((a + b) / 2) = avg(a, b) - ((a ^ b) & 1);
// - normal filter: avg(avg(avg(p1, 255 - q1), 3), (p0 ^ q0) & 1) +
//   avg(q0, 255 - p0) = 161 + D0 with D0 = (4 (q0 - p0) + (p1 - q1) + 4) >> 3
//   (the sum saturates at 255 only for D0 > 94, beyond every tc);
// - strong filter: a balanced tree of rounding averages over the 4 or 8 terms
//   of a (sum + 2) >> 2 or (sum + 4) >> 3 is the exact value or one more; the
//   bit that the exact value has at the bottom is bit 2 (or 3) of the
//   numerator, which byte additions give modulo 256, and it corrects the
//   tree's result.
#include <emmintrin.h>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/deblock_simd.h"

namespace avc_kernels {
namespace {
namespace deblock {

inline __m128i AbsDiffU8(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// All ones where a >= b (unsigned bytes).
inline __m128i AtLeast(__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_subs_epu8(b, a), _mm_setzero_si128()); }

inline __m128i FloorHalf(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Corrects a tree of averages `approx` (exact or exact + 1) with bit `Shift`
// of the exact numerator n (modulo 256).
template <int Shift>
inline __m128i Correct(__m128i approx, __m128i n) {
  const __m128i bit = _mm_srli_epi16(n, Shift);
  return _mm_sub_epi8(approx, _mm_and_si128(_mm_xor_si128(approx, bit), _mm_set1_epi8(1)));
}

inline __m128i Select8(__m128i m, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// Lanes passing the filter condition.
inline __m128i LumaCondition(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha, __m128i beta) {
  const __m128i fail = _mm_or_si128(_mm_or_si128(AtLeast(AbsDiffU8(p0, q0), alpha), AtLeast(AbsDiffU8(p1, p0), beta)),
                                    AtLeast(AbsDiffU8(q1, q0), beta));
  return _mm_xor_si128(fail, _mm_set1_epi8(-1));
}

// The normal (bS 1..3) luma filter on 16 lines; tc0 holds each line's tC0
// and segments all ones where bS is not 0.
__attribute__((always_inline)) inline void LumaNormalLanes(__m128i p2, __m128i& p1, __m128i& p0, __m128i& q0,
                                                           __m128i& q1, __m128i q2, int alpha, int beta, __m128i tc0,
                                                           __m128i segments) {
  const __m128i vBeta = _mm_set1_epi8(static_cast<char>(beta));
  const __m128i mask =
      _mm_and_si128(LumaCondition(p1, p0, q0, q1, _mm_set1_epi8(static_cast<char>(alpha)), vBeta), segments);
  const __m128i ap = _mm_andnot_si128(AtLeast(AbsDiffU8(p2, p0), vBeta), mask);
  const __m128i aq = _mm_andnot_si128(AtLeast(AbsDiffU8(q2, q0), vBeta), mask);
  const __m128i tc0m = _mm_and_si128(tc0, mask);
  const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tc0m, ap), aq);

  // p1' = Clip3(p1 - tC0, p1 + tC0, (p2 + avg(p0, q0)) >> 1), likewise q1'.
  const __m128i avg = _mm_avg_epu8(p0, q0);
  const __m128i tcp = _mm_and_si128(tc0m, ap), tcq = _mm_and_si128(tc0m, aq);
  const __m128i np1 = _mm_min_epu8(_mm_max_epu8(FloorHalf(p2, avg), _mm_subs_epu8(p1, tcp)), _mm_adds_epu8(p1, tcp));
  const __m128i nq1 = _mm_min_epu8(_mm_max_epu8(FloorHalf(q2, avg), _mm_subs_epu8(q1, tcq)), _mm_adds_epu8(q1, tcq));

  const __m128i ones = _mm_set1_epi8(-1);
  __m128i t = _mm_avg_epu8(p1, _mm_xor_si128(q1, ones));
  t = _mm_avg_epu8(t, _mm_set1_epi8(3));
  t = _mm_avg_epu8(t, _mm_and_si128(_mm_xor_si128(p0, q0), _mm_set1_epi8(1)));
  const __m128i biased = _mm_adds_epu8(t, _mm_avg_epu8(q0, _mm_xor_si128(p0, ones)));
  const __m128i k161 = _mm_set1_epi8(static_cast<char>(161));
  const __m128i neg = _mm_min_epu8(tc, _mm_subs_epu8(k161, biased));
  const __m128i pos = _mm_min_epu8(tc, _mm_subs_epu8(biased, k161));
  p0 = _mm_adds_epu8(_mm_subs_epu8(p0, neg), pos);
  q0 = _mm_adds_epu8(_mm_subs_epu8(q0, pos), neg);
  p1 = np1;
  q1 = nq1;
}

// The p side of the strong filter (the q side is the mirror image): writes
// p0..p2 of the lines in `strong`, p0 alone (three-tap) in `weak`.
inline void LumaStrongSide(__m128i p3, __m128i& p2, __m128i& p1, __m128i& p0, __m128i q0, __m128i q1, __m128i strong,
                           __m128i weak) {
  const __m128i two = _mm_set1_epi8(2), four = _mm_set1_epi8(4);
  const __m128i avgP0Q0 = _mm_avg_epu8(p0, q0);
  const __m128i tree1 = _mm_avg_epu8(_mm_avg_epu8(p2, p1), avgP0Q0);  // (p2 + p1 + p0 + q0 + 2) >> 2
  const __m128i sum4 = _mm_add_epi8(_mm_add_epi8(p2, p1), _mm_add_epi8(p0, q0));
  const __m128i n1 = _mm_add_epi8(sum4, two);
  const __m128i tree0 = _mm_avg_epu8(tree1, _mm_avg_epu8(_mm_avg_epu8(p1, q1), avgP0Q0));
  const __m128i n0 = _mm_add_epi8(_mm_add_epi8(sum4, four), _mm_add_epi8(_mm_add_epi8(p1, p0), _mm_add_epi8(q0, q1)));
  const __m128i tree2 = _mm_avg_epu8(_mm_avg_epu8(p3, p2), tree1);
  const __m128i p3p2 = _mm_add_epi8(p3, p2);
  const __m128i n2 = _mm_add_epi8(_mm_add_epi8(sum4, four), _mm_add_epi8(p3p2, p3p2));
  const __m128i treeW = _mm_avg_epu8(p1, _mm_avg_epu8(p0, q1));  // (2 p1 + p0 + q1 + 2) >> 2
  const __m128i nW = _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(p1, p1), _mm_add_epi8(p0, q1)), two);

  const __m128i s0 = Correct<3>(tree0, n0), s1 = Correct<2>(tree1, n1), s2 = Correct<3>(tree2, n2);
  const __m128i w0 = Correct<2>(treeW, nW);
  p0 = Select8(strong, s0, Select8(weak, w0, p0));
  p1 = Select8(strong, s1, p1);
  p2 = Select8(strong, s2, p2);
}

// The strong (bS 4) luma filter on 16 lines.
__attribute__((always_inline)) inline void LumaStrongLanes(__m128i& p3, __m128i& p2, __m128i& p1, __m128i& p0,
                                                           __m128i& q0, __m128i& q1, __m128i& q2, __m128i& q3,
                                                           int alpha, int beta) {
  const __m128i vBeta = _mm_set1_epi8(static_cast<char>(beta));
  const __m128i mask = LumaCondition(p1, p0, q0, q1, _mm_set1_epi8(static_cast<char>(alpha)), vBeta);
  const __m128i small =
      _mm_andnot_si128(AtLeast(AbsDiffU8(p0, q0), _mm_set1_epi8(static_cast<char>((alpha >> 2) + 2))), mask);
  const __m128i sp = _mm_andnot_si128(AtLeast(AbsDiffU8(p2, p0), vBeta), small);
  const __m128i sq = _mm_andnot_si128(AtLeast(AbsDiffU8(q2, q0), vBeta), small);
  const __m128i oldP1 = p1, oldP0 = p0;
  LumaStrongSide(p3, p2, p1, p0, q0, q1, sp, _mm_andnot_si128(sp, mask));
  LumaStrongSide(q3, q2, q1, q0, oldP0, oldP1, sq, _mm_andnot_si128(sq, mask));
}

// ---------------------------------------------------------------------------
// Chroma in 16-bit lanes: the 16 chroma lanes of an edge split into two
// registers of eight, filtered and joined again.

// Splits by component (vertical edges: Cb of rows 0..7, Cr of rows 0..7).
struct ByComponent {
  static __m128i First(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0x00ff)); }
  static __m128i Second(__m128i v) { return _mm_srli_epi16(v, 8); }
  static __m128i Join(__m128i a, __m128i b) {
    const __m128i bytes = _mm_packus_epi16(a, b);
    return _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 8));
  }
};

// Splits by halves (horizontal edges: Cb/Cr pairs 0..3 and 4..7).
struct ByHalves {
  static __m128i First(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
  static __m128i Second(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
  static __m128i Join(__m128i a, __m128i b) { return _mm_packus_epi16(a, b); }
};

// Filters the chroma lanes p1, p0, q0, q1 (16 bytes each); returns p0', q0'.
template <class Split>
inline void ChromaLanesFilter(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, const ChromaLanes& t, bool strong) {
  __m128i a0 = Split::First(p0), b0 = Split::Second(p0);
  __m128i aq = Split::First(q0), bq = Split::Second(q0);
  ChromaFilter(Split::First(p1), a0, aq, Split::First(q1), Split::First(t.alpha), Split::First(t.beta),
               Split::First(t.tc), Split::First(t.segments), strong);
  ChromaFilter(Split::Second(p1), b0, bq, Split::Second(q1), Split::Second(t.alpha), Split::Second(t.beta),
               Split::Second(t.tc), Split::Second(t.segments), strong);
  p0 = Split::Join(a0, b0);
  q0 = Split::Join(aq, bq);
}

// ---------------------------------------------------------------------------
// Edge routines

// Chroma lanes split by component beside vertical edges, by halves beside
// horizontal ones.
struct Sse2ChromaLanes {
  static void Vertical(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, const ChromaLanes& t, bool strong) {
    ChromaLanesFilter<ByComponent>(p1, p0, q0, q1, t, strong);
  }
  static void Horizontal(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, const ChromaLanes& t, bool strong) {
    ChromaLanesFilter<ByHalves>(p1, p0, q0, q1, t, strong);
  }
};

struct Sse2Edges : ChromaEdges<Sse2ChromaLanes> {
  static void LumaVNormal(uint8_t* q, ptrdiff_t s, const uint8_t* bs4, int alpha, int beta, const uint8_t* tc0row) {
    __m128i c[8];
    LoadColumns16x8(q - 4, s, c);
    LumaNormalLanes(c[1], c[2], c[3], c[4], c[5], c[6], alpha, beta, SpreadSegments(Tc0Word(bs4, tc0row)),
                    SegmentMask(bs4));
    StoreColumns16x4(q - 2, s, c[2], c[3], c[4], c[5]);
  }

  static void LumaVStrong(uint8_t* q, ptrdiff_t s, int alpha, int beta) {
    __m128i c[8];
    LoadColumns16x8(q - 4, s, c);
    LumaStrongLanes(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], alpha, beta);
    StoreColumns16x8(q - 4, s, c);
  }

  static void LumaHNormal(uint8_t* q, ptrdiff_t s, const uint8_t* bs4, int alpha, int beta, const uint8_t* tc0row) {
    __m128i p1 = Load16(q - 2 * s), p0 = Load16(q - s), q0 = Load16(q), q1 = Load16(q + s);
    LumaNormalLanes(Load16(q - 3 * s), p1, p0, q0, q1, Load16(q + 2 * s), alpha, beta,
                    SpreadSegments(Tc0Word(bs4, tc0row)), SegmentMask(bs4));
    Store16(q - 2 * s, p1);
    Store16(q - s, p0);
    Store16(q, q0);
    Store16(q + s, q1);
  }

  static void LumaHStrong(uint8_t* q, ptrdiff_t s, int alpha, int beta) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = Load16(q + (i - 4) * s);
    LumaStrongLanes(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], alpha, beta);
    for (int i = 1; i < 7; ++i) Store16(q + (i - 4) * s, r[i]);
  }
};

}  // namespace deblock
}  // namespace
}  // namespace avc_kernels

extern "C" void AvcDeblock_FilterMacroblockPixels_Sse2(uint8_t* luma, uint8_t* chroma, int32_t stride,
                                                       const uint8_t* bs, const AvcEdgeParamSet* params) {
  avc_kernels::deblock::FilterMacroblock<avc_kernels::deblock::Sse2Edges>(luma, chroma, stride, bs, params);
}
