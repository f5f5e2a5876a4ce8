// Luma motion compensation, MMX tier: the sixteen quarter-sample routes of
// blocks 16, 8 or 4 samples wide in four-lane 16-bit vectors.
//
// Lane ranges (8-bit samples): a six-tap sum lies in -2550..10710, so the
// half samples b and h, with + 16 and >> 5, never leave a lane. The centre
// sample keeps its horizontal sums in 16-bit lanes, forms the vertical pair
// sums there (at most 21420, and 21932 for the outer pair + 512) and finishes
// the vertical taps with the pairwise multiply-add in 32-bit lanes, since the
// full sum reaches 475320. The average of two samples is at most 511. So every
// route gives the standard's samples, the plain tier's bytes.
//
// Loads are 4 or 8 bytes wide and never reach past the samples the standard
// interpolation uses: a group of four horizontal outputs at column x reads the
// eight bytes at x - 2 and the eight at x - 1, which cover x - 2 .. x + 6.
//
// Every exported function empties the MMX state before it returns.
#include "avc/kernels/luma_qpel.h"
#include "avc/kernels/mmx_io.h"

namespace {

using avc_kernels::Displace;
using avc_kernels::Load4;
using avc_kernels::Load8;
using avc_kernels::Store4;
using avc_kernels::Store8;

inline __m64 Lo(__m64 bytes) { return _mm_unpacklo_pi8(bytes, _mm_setzero_si64()); }
inline __m64 Hi(__m64 bytes) { return _mm_unpackhi_pi8(bytes, _mm_setzero_si64()); }

inline const uint8_t* RowOf(const uint8_t* p, int32_t stride, int row) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}
inline uint8_t* RowOf(uint8_t* p, int32_t stride, int row) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}

// (e + j) + 20 (g + h) - 5 (f + i) in 16-bit lanes.
inline __m64 SixTap(__m64 e, __m64 f, __m64 g, __m64 h, __m64 i, __m64 j) {
  const __m64 outer = _mm_add_pi16(e, j);
  const __m64 inner = _mm_mullo_pi16(_mm_add_pi16(g, h), _mm_set1_pi16(20));
  const __m64 side = _mm_mullo_pi16(_mm_add_pi16(f, i), _mm_set1_pi16(5));
  return _mm_add_pi16(outer, _mm_sub_pi16(inner, side));
}

// Unrounded horizontal sums of the four samples from column 0 of `p`.
inline __m64 HorizontalSums4(const uint8_t* p) {
  const __m64 a = Load8(p - 2);  // columns -2..5
  const __m64 b = Load8(p - 1);  // columns -1..6
  return SixTap(Lo(a), Lo(b), Lo(_mm_srli_si64(a, 16)), Lo(_mm_srli_si64(b, 16)),
                Lo(_mm_srli_si64(a, 32)), Lo(_mm_srli_si64(b, 32)));
}

// (sum + 16) >> 5, still in 16-bit lanes; the byte pack clips it.
inline __m64 RoundHalf(__m64 sum) {
  return _mm_srai_pi16(_mm_add_pi16(sum, _mm_set1_pi16(16)), 5);
}

// Stores 4 * n lanes (n = 1 or 2) of 16-bit results as bytes.
inline void StoreLanes(uint8_t* dst, __m64 first, __m64 second, int n) {
  if (n == 2) {
    Store8(dst, _mm_packs_pu16(first, second));
  } else {
    Store4(dst, _mm_packs_pu16(first, first));
  }
}

// Full samples: W bytes of H rows as 32-bit moves.
template <int W, int H>
void Copy(uint8_t* dst, int32_t ds, const uint8_t* src, int32_t ss) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = RowOf(src, ss, y);
    uint8_t* d = RowOf(dst, ds, y);
    for (int x = 0; x < W; x += 4) {
      uint32_t v;
      std::memcpy(&v, s + x, 4);
      std::memcpy(d + x, &v, 4);
    }
  }
}

// Horizontal half samples b of rows 0..H-1 at src.
template <int W, int H>
void HalfH(uint8_t* dst, int32_t ds, const uint8_t* src, int32_t ss) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = RowOf(src, ss, y);
    uint8_t* d = RowOf(dst, ds, y);
    if (W == 4) {
      StoreLanes(d, RoundHalf(HorizontalSums4(s)), __m64(), 1);
    } else {
      for (int x = 0; x < W; x += 8) {
        StoreLanes(d + x, RoundHalf(HorizontalSums4(s + x)), RoundHalf(HorizontalSums4(s + x + 4)),
                   2);
      }
    }
  }
}

// Vertical half samples h of columns 0..W-1 at src; eight columns per step
// (four for a 4-wide block), the six source rows reloaded for every row.
template <int W, int H>
void HalfV(uint8_t* dst, int32_t ds, const uint8_t* src, int32_t ss) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = RowOf(src, ss, y);
    uint8_t* d = RowOf(dst, ds, y);
    if (W == 4) {
      const __m64 sum = SixTap(Lo(Load4(RowOf(s, ss, -2))), Lo(Load4(RowOf(s, ss, -1))),
                               Lo(Load4(s)), Lo(Load4(RowOf(s, ss, 1))),
                               Lo(Load4(RowOf(s, ss, 2))), Lo(Load4(RowOf(s, ss, 3))));
      StoreLanes(d, RoundHalf(sum), __m64(), 1);
    } else {
      for (int x = 0; x < W; x += 8) {
        const __m64 r0 = Load8(RowOf(s, ss, -2) + x), r1 = Load8(RowOf(s, ss, -1) + x);
        const __m64 r2 = Load8(s + x), r3 = Load8(RowOf(s, ss, 1) + x);
        const __m64 r4 = Load8(RowOf(s, ss, 2) + x), r5 = Load8(RowOf(s, ss, 3) + x);
        const __m64 lo = SixTap(Lo(r0), Lo(r1), Lo(r2), Lo(r3), Lo(r4), Lo(r5));
        const __m64 hi = SixTap(Hi(r0), Hi(r1), Hi(r2), Hi(r3), Hi(r4), Hi(r5));
        StoreLanes(d + x, RoundHalf(lo), RoundHalf(hi), 2);
      }
    }
  }
}

// Four centre samples from the horizontal sums of rows -2..3 around them:
// the pair sums in 16 bits, the taps -5 and 20 by multiply-add into 32 bits,
// + the outer pair + 512, >> 10, narrowed with saturation (no-op) to 16 bits.
inline __m64 CentreLanes(__m64 r0, __m64 r1, __m64 r2, __m64 r3, __m64 r4, __m64 r5) {
  const __m64 taps = _mm_set_pi16(20, -5, 20, -5);
  const __m64 inner14 = _mm_add_pi16(r1, r4);
  const __m64 inner23 = _mm_add_pi16(r2, r3);
  const __m64 outer = _mm_add_pi16(_mm_add_pi16(r0, r5), _mm_set1_pi16(512));
  const __m64 lo = _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(inner14, inner23), taps),
                                _mm_srai_pi32(_mm_unpacklo_pi16(outer, outer), 16));
  const __m64 hi = _mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(inner14, inner23), taps),
                                _mm_srai_pi32(_mm_unpackhi_pi16(outer, outer), 16));
  return _mm_packs_pi32(_mm_srai_pi32(lo, 10), _mm_srai_pi32(hi, 10));
}

// Centre half samples j of the block at src: the horizontal sums of rows
// -2..H+2 first, then the vertical taps over them.
template <int W, int H>
void Centre(uint8_t* dst, int32_t ds, const uint8_t* src, int32_t ss) {
  constexpr int kGroups = W / 4;
  __m64 sums[H + 5][kGroups];
  for (int r = 0; r < H + 5; ++r) {
    const uint8_t* s = RowOf(src, ss, r - 2);
    for (int g = 0; g < kGroups; ++g) sums[r][g] = HorizontalSums4(s + 4 * g);
  }
  for (int y = 0; y < H; ++y) {
    uint8_t* d = RowOf(dst, ds, y);
    __m64 out[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      out[g] = CentreLanes(sums[y][g], sums[y + 1][g], sums[y + 2][g], sums[y + 3][g],
                           sums[y + 4][g], sums[y + 5][g]);
    }
    if (W == 4) {
      StoreLanes(d, out[0], __m64(), 1);
    } else {
      for (int g = 0; g < kGroups; g += 2) StoreLanes(d + 4 * g, out[g], out[g + 1], 2);
    }
  }
}

// (a + b + 1) >> 1 per byte of eight bytes, through 16-bit lanes.
inline __m64 Average8(__m64 a, __m64 b) {
  const __m64 one = _mm_set1_pi16(1);
  const __m64 lo = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(Lo(a), Lo(b)), one), 1);
  const __m64 hi = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(Hi(a), Hi(b)), one), 1);
  return _mm_packs_pu16(lo, hi);
}

// dst = (dst + t + 1) >> 1 over the block; t has pitch W.
template <int W, int H>
void AverageInto(uint8_t* dst, int32_t ds, const uint8_t* t) {
  if (W == 4) {
    for (int y = 0; y < H; y += 2) {
      uint8_t* d0 = RowOf(dst, ds, y);
      uint8_t* d1 = RowOf(dst, ds, y + 1);
      const __m64 both = _mm_unpacklo_pi32(Load4(d0), Load4(d1));
      const __m64 avg = Average8(both, Load8(t + 4 * y));
      Store4(d0, avg);
      Store4(d1, _mm_srli_si64(avg, 32));
    }
    return;
  }
  for (int y = 0; y < H; ++y) {
    uint8_t* d = RowOf(dst, ds, y);
    for (int x = 0; x < W; x += 8) Store8(d + x, Average8(Load8(d + x), Load8(t + W * y + x)));
  }
}

// The sixteen routes of a W x H block at the displaced origin s. A quarter
// position writes its first operand into the output and its second into a
// local block of pitch W, then averages that into the output.
template <int W, int H>
void Route(int position, uint8_t* out, int32_t os, const uint8_t* s, int32_t ss) {
  alignas(16) uint8_t t[W * H];
  const uint8_t* below = RowOf(s, ss, 1);
  switch (position) {
    case 0: Copy<W, H>(out, os, s, ss); return;                                 // G
    case 1: Copy<W, H>(out, os, s, ss); HalfH<W, H>(t, W, s, ss); break;       // a
    case 2: HalfH<W, H>(out, os, s, ss); return;                                // b
    case 3: Copy<W, H>(out, os, s + 1, ss); HalfH<W, H>(t, W, s, ss); break;   // c
    case 4: Copy<W, H>(out, os, s, ss); HalfV<W, H>(t, W, s, ss); break;       // d
    case 5: HalfH<W, H>(out, os, s, ss); HalfV<W, H>(t, W, s, ss); break;      // e
    case 6: HalfH<W, H>(out, os, s, ss); Centre<W, H>(t, W, s, ss); break;     // f
    case 7: HalfH<W, H>(out, os, s, ss); HalfV<W, H>(t, W, s + 1, ss); break;  // g
    case 8: HalfV<W, H>(out, os, s, ss); return;                                // h
    case 9: HalfV<W, H>(out, os, s, ss); Centre<W, H>(t, W, s, ss); break;     // i
    case 10: Centre<W, H>(out, os, s, ss); return;                              // j
    case 11: HalfV<W, H>(out, os, s + 1, ss); Centre<W, H>(t, W, s, ss); break;    // k
    case 12: Copy<W, H>(out, os, below, ss); HalfV<W, H>(t, W, s, ss); break;       // n
    case 13: HalfH<W, H>(out, os, below, ss); HalfV<W, H>(t, W, s, ss); break;      // p
    case 14: HalfH<W, H>(out, os, below, ss); Centre<W, H>(t, W, s, ss); break;     // q
    default: HalfH<W, H>(out, os, below, ss); HalfV<W, H>(t, W, s + 1, ss); break;  // r
  }
  AverageInto<W, H>(out, os, t);
}

template <int W, int H>
void Qpel(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv, int32_t ss, int32_t os) {
  int position;
  const uint8_t* origin = Displace(src, ss, mv, &position);
  Route<W, H>(position, out, os, origin, ss);
}

template <int W, int H>
void Put(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, const AvcMotionVector* mv) {
  Qpel<W, H>(dst, src, mv, ss, ds);
  _mm_empty();
}

template <int W, int H>
void Avg(const uint8_t* src, uint8_t* dst, int32_t ss, int32_t ds, const AvcMotionVector* mv) {
  alignas(16) uint8_t pred[W * H];
  Qpel<W, H>(pred, src, mv, ss, W);
  AverageInto<W, H>(dst, ds, pred);
  _mm_empty();
}

}  // namespace

#define GORVEL_LUMA_MC_MMX(W, H)                                                             \
  void AvcMc_LumaPut##W##x##H##_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride,             \
                             int32_t dstStride, const AvcMotionVector* mv) {                  \
    Put<W, H>(src, dst, srcStride, dstStride, mv);                                            \
  }                                                                                           \
  void AvcMc_LumaAvg##W##x##H##_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride,             \
                             int32_t dstStride, const AvcMotionVector* mv) {                  \
    Avg<W, H>(src, dst, srcStride, dstStride, mv);                                            \
  }                                                                                           \
  void AvcMc_LumaQpel##W##x##H##_Mmx(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv, \
                                  int32_t srcStride, int32_t outStride) {                     \
    Qpel<W, H>(out, src, mv, srcStride, outStride);                                           \
    _mm_empty();                                                                              \
  }

GORVEL_LUMA_MC_MMX(16, 16)
GORVEL_LUMA_MC_MMX(16, 8)
GORVEL_LUMA_MC_MMX(8, 16)
GORVEL_LUMA_MC_MMX(8, 8)
GORVEL_LUMA_MC_MMX(4, 4)

void AvcMc_LumaHalfH16x16_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                             int32_t outStride) {
  HalfH<16, 16>(out, outStride, src, srcStride);
  _mm_empty();
}
void AvcMc_LumaHalfH16x8_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                            int32_t outStride) {
  HalfH<16, 8>(out, outStride, src, srcStride);
  _mm_empty();
}
void AvcMc_LumaCentre16x16_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                              int32_t outStride) {
  Centre<16, 16>(out, outStride, src, srcStride);
  _mm_empty();
}
void AvcMc_LumaCentre16x8_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                             int32_t outStride) {
  Centre<16, 8>(out, outStride, src, srcStride);
  _mm_empty();
}
void AvcMc_LumaCentre8x16_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                             int32_t outStride) {
  Centre<8, 16>(out, outStride, src, srcStride);
  _mm_empty();
}
void AvcMc_LumaCentre8x8_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                            int32_t outStride) {
  Centre<8, 8>(out, outStride, src, srcStride);
  _mm_empty();
}
