// Luma motion compensation, SSE2 tier: the quarter-sample kernels of 16x16,
// 16x8, 8x16 and 8x8 blocks, put and average.
//
// Arithmetic: a six-tap sum of 8-bit samples lies in -2550..10710 and is
// formed exactly in 16-bit lanes as (p-2 + p3) + 5 (4 (p0 + p1) - (p-1 + p2)).
// The centre's second stage adds six such sums, which needs 32 bits: the outer
// pair plus 512 and the two inner pair sums still fit 16 bits, and the inner
// pairs are weighted (-5, 20) by a multiply-add into 32-bit lanes. Every clip
// is a saturating pack, so the bytes equal the plain kernels'.
//
// A row of 16 samples is two halves of eight 16-bit lanes; an 8-wide row is one
// such half. Operands are produced row by row and averaged in registers, so a
// quarter position writes its destination once. No alignment is required of
// any pointer or stride, and no MMX register is used.
//
// The row loops stay rolled: unrolled, the sixteen positions of the eight
// kernels take half as much code again and run no faster.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/luma_qpel_routes.h"
#include "avc/kernels/simd_io.h"

namespace {

using namespace avc_kernels;


// Bytes 0..7 or 8..15 widened to 16-bit lanes.
inline __m128i Low16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i High16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// p-2 - 5 p-1 + 20 p0 + 20 p1 - 5 p2 + p3 in 16-bit lanes.
inline __m128i SixTap(__m128i m2, __m128i m1, __m128i z0, __m128i p1, __m128i p2, __m128i p3) {
  const __m128i outer = _mm_add_epi16(m2, p3);
  const __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(z0, p1), 2), _mm_add_epi16(m1, p2));
  return _mm_add_epi16(outer, _mm_add_epi16(t, _mm_slli_epi16(t, 2)));
}

// (sum + 16) >> 5, still in 16-bit lanes; the pack to bytes clips it.
inline __m128i Round5(__m128i sum) {
  return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
}

// The centre's second stage over six rows of horizontal sums t0..t5:
// (t0 - 5 t1 + 20 t2 + 20 t3 - 5 t4 + t5 + 512) >> 10 in 32 bits, narrowed to
// 16-bit lanes with signed saturation (the results lie in -210..464).
inline __m128i CentreLanes(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4,
                           __m128i t5) {
  const __m128i outer = _mm_add_epi16(_mm_add_epi16(t0, t5), _mm_set1_epi16(512));
  const __m128i middle = _mm_add_epi16(t1, t4);
  const __m128i inner = _mm_add_epi16(t2, t3);
  const __m128i taps = _mm_set1_epi32((20 << 16) | 0xfffb);  // (-5, 20) per pair
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(middle, inner), taps);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(middle, inner), taps);
  lo = _mm_add_epi32(lo, _mm_srai_epi32(_mm_unpacklo_epi16(outer, outer), 16));
  hi = _mm_add_epi32(hi, _mm_srai_epi32(_mm_unpackhi_epi16(outer, outer), 16));
  return _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
}

// ---------------------------------------------------------------------------
// 16 samples wide: a row is one 16-byte vector.

// Horizontal six-tap sums of the 16 samples at r: columns -2..18.
struct Sums16 {
  __m128i lo, hi;
  explicit Sums16(const uint8_t* r) {
    const __m128i m2 = Load16(r - 2), m1 = Load16(r - 1), z0 = Load16(r);
    const __m128i p1 = Load16(r + 1), p2 = Load16(r + 2), p3 = Load16(r + 3);
    lo = SixTap(Low16(m2), Low16(m1), Low16(z0), Low16(p1), Low16(p2), Low16(p3));
    hi = SixTap(High16(m2), High16(m1), High16(z0), High16(p1), High16(p2), High16(p3));
  }
  Sums16() = default;
  __m128i Half() const { return _mm_packus_epi16(Round5(lo), Round5(hi)); }
};

// An operand whose row y depends only on the source row y (and the stride).
template <__m128i (*kRow)(const uint8_t* row, int32_t stride)>
struct RowWise {
  const uint8_t* src;
  int32_t stride;
  RowWise(const uint8_t* s, int32_t st) : src(s), stride(st) {}
  __m128i Row(int y) const { return kRow(RowAt(src, stride, y), stride); }
};

inline __m128i FullRow16(const uint8_t* r, int32_t) { return Load16(r); }
inline __m128i HalfRow16(const uint8_t* r, int32_t) { return Sums16(r).Half(); }
// Rows -2..3 of columns 0..15 around r, loaded for each output row.
inline __m128i VerticalRow16(const uint8_t* r, int32_t stride) {
  const ptrdiff_t st = stride;
  const __m128i m2 = Load16(r - 2 * st), m1 = Load16(r - st), z0 = Load16(r);
  const __m128i p1 = Load16(r + st), p2 = Load16(r + 2 * st), p3 = Load16(r + 3 * st);
  const __m128i lo = SixTap(Low16(m2), Low16(m1), Low16(z0), Low16(p1), Low16(p2), Low16(p3));
  const __m128i hi = SixTap(High16(m2), High16(m1), High16(z0), High16(p1), High16(p2), High16(p3));
  return _mm_packus_epi16(Round5(lo), Round5(hi));
}

using Full16 = RowWise<FullRow16>;
using HalfH16 = RowWise<HalfRow16>;
using HalfV16 = RowWise<VerticalRow16>;

// The horizontal sums of rows -2..H+2 are kept on the stack; each output row
// is the second stage over six of them. (The row routines do not depend on H,
// so they live in bases of their own, built once for both heights.)
struct CentreRows16 {
  Sums16 t[16 + 5];  // t[r]: row r - 2
  __m128i Row(int y) const {
    const Sums16* w = t + y;
    const __m128i lo = CentreLanes(w[0].lo, w[1].lo, w[2].lo, w[3].lo, w[4].lo, w[5].lo);
    const __m128i hi = CentreLanes(w[0].hi, w[1].hi, w[2].hi, w[3].hi, w[4].hi, w[5].hi);
    return _mm_packus_epi16(lo, hi);
  }
};

// Position f (kBelow 0: b of the same row) or q (kBelow 1: b of the row below):
// the half sample comes from the centre's own sums of that row.
template <int kBelow>
struct CentreHalfRows16 : CentreRows16 {
  __m128i Row(int y) const {
    return _mm_avg_epu8(CentreRows16::Row(y), t[y + 2 + kBelow].Half());
  }
};

template <int H, class Rows>
struct Centre16 : Rows {
  Centre16(const uint8_t* s, int32_t st) {
    for (int r = 0; r < H + 5; ++r) this->t[r] = Sums16(RowAt(s, st, r - 2));
  }
};

// ---------------------------------------------------------------------------
// 8 samples wide: a row is the low 8 bytes of a vector. The vertical operands
// keep a rolling window of six rows in registers.

// Horizontal six-tap sums of the 8 samples at r: columns -2..10.
inline __m128i Sums8(const uint8_t* r) {
  return SixTap(Low16(Load8(r - 2)), Low16(Load8(r - 1)), Low16(Load8(r)), Low16(Load8(r + 1)),
                Low16(Load8(r + 2)), Low16(Load8(r + 3)));
}
inline __m128i Half8(__m128i sums) { return _mm_packus_epi16(Round5(sums), sums); }

inline __m128i FullRow8(const uint8_t* r, int32_t) { return Load8(r); }
inline __m128i HalfRow8(const uint8_t* r, int32_t) { return Half8(Sums8(r)); }

using Full8 = RowWise<FullRow8>;
using HalfH8 = RowWise<HalfRow8>;

// A window of six rows, w[k] holding row y - 2 + k of some per-row value while
// output row y is formed. Row(y) must be called for y = 0, 1, 2, ... in turn.
template <class Source>
struct Window8 {
  Source source;
  __m128i w[6];
  Window8(const uint8_t* s, int32_t st) : source{s, st} {
    w[0] = _mm_setzero_si128();
    for (int k = 0; k < 5; ++k) w[k + 1] = source(k - 2);
  }
  void Advance(int y) {
    for (int k = 0; k < 5; ++k) w[k] = w[k + 1];
    w[5] = source(y + 3);
  }
};

struct WidenedRow {
  const uint8_t* src;
  int32_t stride;
  __m128i operator()(int y) const { return Low16(Load8(RowAt(src, stride, y))); }
};
struct SummedRow {
  const uint8_t* src;
  int32_t stride;
  __m128i operator()(int y) const { return Sums8(RowAt(src, stride, y)); }
};

struct HalfV8 : Window8<WidenedRow> {
  using Window8<WidenedRow>::Window8;
  __m128i Row(int y) {
    Advance(y);
    return Half8(SixTap(w[0], w[1], w[2], w[3], w[4], w[5]));
  }
};

struct Centre8 : Window8<SummedRow> {
  using Window8<SummedRow>::Window8;
  __m128i Row(int y) {
    Advance(y);
    const __m128i j = CentreLanes(w[0], w[1], w[2], w[3], w[4], w[5]);
    return _mm_packus_epi16(j, j);
  }
};

template <int kBelow>
struct CentreHalfH8 : Centre8 {
  using Centre8::Centre8;
  __m128i Row(int y) {
    const __m128i j = Centre8::Row(y);
    return _mm_avg_epu8(j, Half8(w[2 + kBelow]));
  }
};

// ---------------------------------------------------------------------------
// Writing a block, a row a step. Io holds the row load and store of one width.

struct Io16 {
  static __m128i Load(const uint8_t* p) { return Load16(p); }
  static void Store(uint8_t* p, __m128i v) { Store16(p, v); }
};

struct Io8 {
  static __m128i Load(const uint8_t* p) { return Load8(p); }
  static void Store(uint8_t* p, __m128i v) { Store8(p, v); }
};

template <int H, bool kAverage, class Io>
struct Emitter {
  static void Put(uint8_t* d, __m128i v) {
    if (kAverage) v = _mm_avg_epu8(v, Io::Load(d));
    Io::Store(d, v);
  }
  template <class P>
  static void Emit(uint8_t* dst, int32_t stride, P p) {
#pragma GCC unroll 1
    for (int y = 0; y < H; ++y) Put(RowAt(dst, stride, y), p.Row(y));
  }
  template <class P, class Q>
  static void Emit(uint8_t* dst, int32_t stride, P p, Q q) {
#pragma GCC unroll 1
    for (int y = 0; y < H; ++y) Put(RowAt(dst, stride, y), _mm_avg_epu8(p.Row(y), q.Row(y)));
  }
};

template <int H, bool kAverage>
struct Wide16 : Emitter<H, kAverage, Io16> {
  using Full = Full16;
  using HalfH = HalfH16;
  using HalfV = HalfV16;
  using Centre = Centre16<H, CentreRows16>;
  template <int kBelow>
  using CentreHalfH = Centre16<H, CentreHalfRows16<kBelow>>;
};

template <int H, bool kAverage>
struct Wide8 : Emitter<H, kAverage, Io8> {
  using Full = Full8;
  using HalfH = HalfH8;
  using HalfV = HalfV8;
  using Centre = Centre8;
  template <int kBelow>
  using CentreHalfH = CentreHalfH8<kBelow>;
};

}  // namespace

AVC_LUMA_QPEL_ENTRIES(16, 16, Sse2, Wide16)
AVC_LUMA_QPEL_ENTRIES(16, 8, Sse2, Wide16)
AVC_LUMA_QPEL_ENTRIES(8, 16, Sse2, Wide8)
AVC_LUMA_QPEL_ENTRIES(8, 8, Sse2, Wide8)
