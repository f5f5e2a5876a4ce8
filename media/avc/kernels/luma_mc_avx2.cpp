// Luma motion compensation, AVX2 tier: the quarter-sample kernels of 16x16,
// 16x8, 8x16 and 8x8 blocks, put and average.
//
// Arithmetic (exact, so the bytes equal the plain kernels'):
// - Horizontal six-tap sums multiply byte pairs picked by a shuffle with the
//   tap pairs (1, -5), (20, 20) and (-5, 1) and add the 16-bit products; no
//   pair sum and no total leaves -2550..10710, so nothing saturates.
// - Vertical sums are formed in 16-bit lanes as (p-2 + p3) + 5 (4 (p0 + p1) -
//   (p-1 + p2)).
// - The centre's second stage adds six horizontal sums in 32-bit lanes: the
//   outer pair plus 512 is widened, the inner pairs are weighted (-5, 20) by a
//   multiply-add.
// Every clip is a saturating pack.
//
// Each step forms two output rows: a 16-wide row fills a 256-bit register of
// 16-bit lanes, and two 8-wide rows share one, a row per 128-bit half. The
// vertical operands and the centre keep a rolling window of rows in
// registers, so every source row is loaded and filtered once. Operands are
// averaged in registers and the destination is written once. Loads stay
// inside each operand's six-tap footprint; no alignment is required.
//
// The row loops stay rolled: unrolled, the sixteen positions of the eight
// kernels take half as much code again and run no faster.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/luma_qpel_routes.h"
#include "avc/kernels/simd_io.h"

namespace {

using namespace avc_kernels;

inline void Store8High(uint8_t* p, __m128i v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v));
}

// 16 bytes at a in the low half, 16 bytes at b in the high half.
inline __m256i Load16x2(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(a)), Load16(b), 1);
}
// 8 bytes at a, then 8 bytes at b.
inline __m128i Load8x2(const uint8_t* a, const uint8_t* b) {
  return _mm_unpacklo_epi64(Load8(a), Load8(b));
}

// Byte pairs (a, b) for the unsigned-by-signed multiply-add.
inline __m256i TapPair(int a, int b) {
  return _mm256_set1_epi16(static_cast<int16_t>(((b & 0xff) << 8) | (a & 0xff)));
}

// The six-tap sums of 16 output lanes from source bytes and the three shuffles
// that put the sample pairs of taps (-2, -1), (0, 1) and (2, 3) of each output
// side by side.
inline __m256i PairSums(__m256i bytes, __m256i pairs01, __m256i pairs23, __m256i pairs45) {
  const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, pairs01), TapPair(1, -5));
  const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, pairs23), TapPair(20, 20));
  const __m256i c = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, pairs45), TapPair(-5, 1));
  return _mm256_add_epi16(_mm256_add_epi16(a, b), c);
}

// p-2 - 5 p-1 + 20 p0 + 20 p1 - 5 p2 + p3 in 16-bit lanes.
inline __m256i SixTap(__m256i m2, __m256i m1, __m256i z0, __m256i p1, __m256i p2, __m256i p3) {
  const __m256i outer = _mm256_add_epi16(m2, p3);
  const __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(z0, p1), 2),
                                     _mm256_add_epi16(m1, p2));
  return _mm256_add_epi16(outer, _mm256_add_epi16(t, _mm256_slli_epi16(t, 2)));
}

inline __m256i Round5(__m256i sum) {
  return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(16)), 5);
}

// (t0 - 5 t1 + 20 t2 + 20 t3 - 5 t4 + t5 + 512) >> 10 in 32 bits, narrowed
// to 16-bit lanes with signed saturation (the results lie in -210..464).
inline __m256i CentreLanes(__m256i t0, __m256i t1, __m256i t2, __m256i t3, __m256i t4,
                           __m256i t5) {
  const __m256i outer = _mm256_add_epi16(_mm256_add_epi16(t0, t5), _mm256_set1_epi16(512));
  const __m256i middle = _mm256_add_epi16(t1, t4);
  const __m256i inner = _mm256_add_epi16(t2, t3);
  const __m256i taps = _mm256_set1_epi32((20 << 16) | 0xfffb);  // (-5, 20) per pair
  __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(middle, inner), taps);
  __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(middle, inner), taps);
  lo = _mm256_add_epi32(lo, _mm256_srai_epi32(_mm256_unpacklo_epi16(outer, outer), 16));
  hi = _mm256_add_epi32(hi, _mm256_srai_epi32(_mm256_unpackhi_epi16(outer, outer), 16));
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10));
}

// ---------------------------------------------------------------------------
// 16 samples wide: a row of 16-bit lanes fills a register; a step of two rows
// yields one register of bytes, row y in the low half and row y + 1 above.

// Two rows of 16-bit lanes packed to bytes, lanes still interleaved by half.
inline __m256i PackInterleaved(__m256i rowA, __m256i rowB) {
  return _mm256_packus_epi16(rowA, rowB);
}
// ... and put in order: row A in the low half, row B in the high half.
inline __m256i InOrder(__m256i packed) { return _mm256_permute4x64_epi64(packed, 0xd8); }

// Horizontal six-tap sums of the 16 samples at r. The low half holds columns
// -2..13, the high half columns 3..18, so each half reaches all the pairs of
// its eight outputs.
inline __m256i Sums16(const uint8_t* r) {
  const __m256i pairs01 =
      _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,  //
                       3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11);
  const __m256i pairs23 =
      _mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10,  //
                       5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13);
  const __m256i pairs45 =
      _mm256_setr_epi8(4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12,  //
                       7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15);
  return PairSums(Load16x2(r - 2, r + 3), pairs01, pairs23, pairs45);
}

// An operand whose rows y and y + 1 depend only on the source rows y and y + 1.
// kRows(row, next) returns the register of both.
template <auto kRows>
struct PairWise {
  const uint8_t* src;
  int32_t stride;
  PairWise(const uint8_t* s, int32_t st) : src(s), stride(st) {}
  auto Rows(int y) const { return kRows(RowAt(src, stride, y), RowAt(src, stride, y + 1)); }
};

inline __m256i HalfRows16(const uint8_t* row, const uint8_t* next) {
  return InOrder(PackInterleaved(Round5(Sums16(row)), Round5(Sums16(next))));
}

using Full16 = PairWise<Load16x2>;
using HalfH16 = PairWise<HalfRows16>;

// w0..w6 hold rows y - 2 .. y + 4 of a per-row value while rows y and y + 1
// are formed. Rows(y) must be called for y = 0, 2, 4, ... in turn.
template <class Source>
struct Window16 {
  Source source;
  __m256i w0, w1, w2, w3, w4, w5, w6;
  Window16(const uint8_t* s, int32_t st) : source{s, st} {
    w2 = source(-2);
    w3 = source(-1);
    w4 = source(0);
    w5 = source(1);
    w6 = source(2);
  }
  void Advance(int y) {
    w0 = w2;
    w1 = w3;
    w2 = w4;
    w3 = w5;
    w4 = w6;
    w5 = source(y + 3);
    w6 = source(y + 4);
  }
};

struct WidenedRow16 {
  const uint8_t* src;
  int32_t stride;
  __m256i operator()(int y) const { return _mm256_cvtepu8_epi16(Load16(RowAt(src, stride, y))); }
};
struct SummedRow16 {
  const uint8_t* src;
  int32_t stride;
  __m256i operator()(int y) const { return Sums16(RowAt(src, stride, y)); }
};

struct HalfV16 : Window16<WidenedRow16> {
  using Window16<WidenedRow16>::Window16;
  __m256i Rows(int y) {
    Advance(y);
    return InOrder(PackInterleaved(Round5(SixTap(w0, w1, w2, w3, w4, w5)),
                                   Round5(SixTap(w1, w2, w3, w4, w5, w6))));
  }
};

struct Centre16 : Window16<SummedRow16> {
  using Window16<SummedRow16>::Window16;
  // Centre samples of rows y and y + 1, still interleaved by half.
  __m256i Interleaved(int y) {
    Advance(y);
    return PackInterleaved(CentreLanes(w0, w1, w2, w3, w4, w5),
                           CentreLanes(w1, w2, w3, w4, w5, w6));
  }
  __m256i Rows(int y) { return InOrder(Interleaved(y)); }
};

// Positions f and q: the half samples b of rows y + kBelow and y + 1 + kBelow
// come from the centre's own sums.
template <int kBelow>
struct CentreHalfH16 : Centre16 {
  using Centre16::Centre16;
  __m256i Rows(int y) {
    const __m256i j = Interleaved(y);
    const __m256i b = kBelow == 0 ? PackInterleaved(Round5(w2), Round5(w3))
                                  : PackInterleaved(Round5(w3), Round5(w4));
    return InOrder(_mm256_avg_epu8(j, b));
  }
};

// ---------------------------------------------------------------------------
// 8 samples wide: two rows share a register of 16-bit lanes, row y in the low
// half and row y + 1 in the high half; a step yields the 16 bytes of both.

// The two rows of 16-bit lanes as bytes: row y, then row y + 1.
inline __m128i PackPair(__m256i rows) {
  const __m256i packed = _mm256_packus_epi16(rows, rows);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

// Horizontal six-tap sums of the 8 samples at a (low half) and at b (high
// half). A row's columns -2..5 and 3..10 sit side by side in its half; the
// shuffles pick each pair from whichever copy holds it.
inline __m256i Sums8x2(const uint8_t* a, const uint8_t* b) {
  const __m256i pairs01 = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11));
  const __m256i pairs23 = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13));
  const __m256i pairs45 = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 13, 14, 14, 15));
  const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(Load8x2(a - 2, a + 3)),
                                                Load8x2(b - 2, b + 3), 1);
  return PairSums(bytes, pairs01, pairs23, pairs45);
}

inline __m128i HalfRows8(const uint8_t* row, const uint8_t* next) {
  return PackPair(Round5(Sums8x2(row, next)));
}

using Full8 = PairWise<Load8x2>;
using HalfH8 = PairWise<HalfRows8>;

// The six registers of row pairs that output rows y (low halves) and y + 1
// (high halves) need: t0 = [y-2 | y-1], t1 = [y-1 | y], ..., t5 = [y+3 | y+4].
// Pairs that start an even number of rows below row -2 come from the source;
// the others join the halves of their two neighbours. Advance(y) must be
// called for y = 0, 2, 4, ... in turn; no row below H + 2 is read.
template <class Source, int H>
struct PairWindow8 {
  Source source;
  __m256i t0, t1, t2, t3, t4, t5;
  // Carried between steps: the even pairs starting at y - 2, y and y + 2 and
  // the joined pairs starting at y - 1 and y + 1.
  __m256i evenPrev, even, evenNext, oddPrev, odd;

  static __m256i Join(__m256i lower, __m256i upper) {
    return _mm256_permute2x128_si256(lower, upper, 0x21);
  }
  PairWindow8(const uint8_t* s, int32_t st) : source{s, st} {
    evenPrev = source(-2, -1);
    even = source(0, 1);
    evenNext = source(2, 3);
    oddPrev = Join(evenPrev, even);
    odd = Join(even, evenNext);
  }
  void Advance(int y) {
    // The last step needs only the first row of its new pair.
    const __m256i evenNew = source(y + 4, y + 5 <= H + 2 ? y + 5 : H + 2);
    const __m256i oddNew = Join(evenNext, evenNew);
    t0 = evenPrev;
    t1 = oddPrev;
    t2 = even;
    t3 = odd;
    t4 = evenNext;
    t5 = oddNew;
    evenPrev = even;
    even = evenNext;
    evenNext = evenNew;
    oddPrev = odd;
    odd = oddNew;
  }
};

struct WidenedPair8 {
  const uint8_t* src;
  int32_t stride;
  __m256i operator()(int a, int b) const {
    return _mm256_cvtepu8_epi16(Load8x2(RowAt(src, stride, a), RowAt(src, stride, b)));
  }
};
struct SummedPair8 {
  const uint8_t* src;
  int32_t stride;
  __m256i operator()(int a, int b) const {
    return Sums8x2(RowAt(src, stride, a), RowAt(src, stride, b));
  }
};

template <int H>
struct HalfV8 : PairWindow8<WidenedPair8, H> {
  using PairWindow8<WidenedPair8, H>::PairWindow8;
  __m128i Rows(int y) {
    this->Advance(y);
    return PackPair(Round5(SixTap(this->t0, this->t1, this->t2, this->t3, this->t4, this->t5)));
  }
};

template <int H>
struct Centre8 : PairWindow8<SummedPair8, H> {
  using PairWindow8<SummedPair8, H>::PairWindow8;
  __m128i Rows(int y) {
    this->Advance(y);
    return PackPair(CentreLanes(this->t0, this->t1, this->t2, this->t3, this->t4, this->t5));
  }
};

template <int H, int kBelow>
struct CentreHalfH8 : Centre8<H> {
  using Centre8<H>::Centre8;
  __m128i Rows(int y) {
    const __m128i j = Centre8<H>::Rows(y);
    return _mm_avg_epu8(j, PackPair(Round5(kBelow == 0 ? this->t2 : this->t3)));
  }
};

// ---------------------------------------------------------------------------
// Writing a block, two rows a step. Io holds the loads and stores of one width:
// of a row, and of the register that holds two rows.

inline __m128i Average(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
inline __m256i Average(__m256i a, __m256i b) { return _mm256_avg_epu8(a, b); }

struct Io16 {
  static __m128i LoadRow(const uint8_t* p) { return Load16(p); }
  static void StoreRow(uint8_t* p, __m128i v) { Store16(p, v); }
  static __m256i LoadPair(const uint8_t* a, const uint8_t* b) { return Load16x2(a, b); }
  static void StorePair(uint8_t* a, uint8_t* b, __m256i v) {
    Store16(a, _mm256_castsi256_si128(v));
    Store16(b, _mm256_extracti128_si256(v, 1));
  }
};

struct Io8 {
  static __m128i LoadRow(const uint8_t* p) { return Load8(p); }
  static void StoreRow(uint8_t* p, __m128i v) { Store8(p, v); }
  static __m128i LoadPair(const uint8_t* a, const uint8_t* b) { return Load8x2(a, b); }
  static void StorePair(uint8_t* a, uint8_t* b, __m128i v) {
    Store8(a, v);
    Store8High(b, v);
  }
};

template <int H, bool kAverage, class Io, class FullRows>
struct Emitter {
  template <class V>
  static void Put(uint8_t* dst, int32_t stride, int y, V v) {
    uint8_t* d0 = RowAt(dst, stride, y);
    uint8_t* d1 = RowAt(dst, stride, y + 1);
    if (kAverage) v = Average(v, Io::LoadPair(d0, d1));
    Io::StorePair(d0, d1, v);
  }
  // Full samples alone: a row at a time, with no register of two rows.
  static void Emit(uint8_t* dst, int32_t stride, FullRows p) {
#pragma GCC unroll 1
    for (int y = 0; y < H; ++y) {
      uint8_t* d = RowAt(dst, stride, y);
      __m128i v = Io::LoadRow(RowAt(p.src, p.stride, y));
      if (kAverage) v = Average(v, Io::LoadRow(d));
      Io::StoreRow(d, v);
    }
  }
  template <class P>
  static void Emit(uint8_t* dst, int32_t stride, P p) {
#pragma GCC unroll 1
    for (int y = 0; y < H; y += 2) Put(dst, stride, y, p.Rows(y));
  }
  template <class P, class Q>
  static void Emit(uint8_t* dst, int32_t stride, P p, Q q) {
#pragma GCC unroll 1
    for (int y = 0; y < H; y += 2) Put(dst, stride, y, Average(p.Rows(y), q.Rows(y)));
  }
};

template <int H, bool kAverage>
struct Wide16 : Emitter<H, kAverage, Io16, Full16> {
  using Full = Full16;
  using HalfH = HalfH16;
  using HalfV = HalfV16;
  using Centre = Centre16;
  template <int kBelow>
  using CentreHalfH = CentreHalfH16<kBelow>;
};

template <int H, bool kAverage>
struct Wide8 : Emitter<H, kAverage, Io8, Full8> {
  using Full = Full8;
  using HalfH = HalfH8;
  using HalfV = HalfV8<H>;
  using Centre = Centre8<H>;
  template <int kBelow>
  using CentreHalfH = CentreHalfH8<H, kBelow>;
};

}  // namespace

AVC_LUMA_QPEL_ENTRIES(16, 16, Avx2, Wide16)
AVC_LUMA_QPEL_ENTRIES(16, 8, Avx2, Wide16)
AVC_LUMA_QPEL_ENTRIES(8, 16, Avx2, Wide8)
AVC_LUMA_QPEL_ENTRIES(8, 8, Avx2, Wide8)
