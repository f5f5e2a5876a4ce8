// The portable kernels of the SVAC decoder: the reference every SSE2 member is
// held to.
#include "svac/svac_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace media {

// Zero entries do not switch the filter off: with tc0 = 0, FilterLine still lets luma p0 and q0
// move by up to 2 (one for each smooth side) and chroma by 1. Edge reaches the clipping value
// through SvacDeblockHalfTc0, never by indexing here. The values never decrease, so a higher index
// never tightens the clip.
const uint8_t kSvacDeblockTc0[56] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0-15
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,        // 16-29
    2, 2, 2, 2, 2, 2, 2, 2,                          // 30-37
    3, 3, 3, 3, 3, 3, 3,                             // 38-44
    4, 4, 4,                                         // 45-47
    5, 5, 5,                                         // 48-50
    6, 6, 6,                                         // 51-53
    7, 7,                                            // 54-55
};

namespace {

// Filter overshoot and residual sums leave the byte range, and a bare cast would wrap them: 260
// would become 4 instead of 255.
inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---------------------------------------------------------------------------
// Luma interpolation

// Six-tap sums over s[-2 step] .. s[3 step]: the half filter and the two
// quarter filters, unscaled.
inline int HalfTap(const uint8_t* s, ptrdiff_t step) {
  // The weights -1, 5, 5, -1 add up to 8, so callers divide by 8 for each half pass, and only
  // after the last pass, to round once.
  return -s[-step] + 5 * s[0] + 5 * s[step] - s[2 * step];
}
inline int Q1Tap(const uint8_t* s, ptrdiff_t step) {
  // The weights add up to 128 and lean on s[0], the nearer sample. Q3Tap is the mirror image,
  // leaning on s[step]; a change to one must be mirrored in the other.
  return -s[-2 * step] - 2 * s[-step] + 96 * s[0] + 42 * s[step] - 7 * s[2 * step];
}
inline int Q3Tap(const uint8_t* s, ptrdiff_t step) {
  return -7 * s[-step] + 42 * s[0] + 96 * s[step] - 2 * s[2 * step] - s[3 * step];
}

// The unscaled centre half-sample J at s.
inline int CentreJ(const uint8_t* s, ptrdiff_t stride) {
  // Half filter across four rows, then down the four sums, giving a gain of 8 x 8 = 64. The result
  // stays unrounded because the centre position and the diagonal positions scale it differently.
  return -HalfTap(s - stride, 1) + 5 * HalfTap(s, 1) + 5 * HalfTap(s + stride, 1) - HalfTap(s + 2 * stride, 1);
}

// Returns one rounded but unclipped sample for the fraction kDx/4, kDy/4. The result can be
// negative: a half position between two 0 samples with 255 on either outer side gives (-510 + 4)
// >> 3 = -64, so the caller must clip. Both fractions are template constants, so the tests are
// settled per instantiation.
template <int kDx, int kDy>
int LumaSample(const uint8_t* s, ptrdiff_t stride) {
  const ptrdiff_t st = stride;
  if (kDx == 0 && kDy == 0) return s[0];
  if (kDy == 0) {
    if (kDx == 2) return (HalfTap(s, 1) + 4) >> 3;
    return ((kDx == 1 ? Q1Tap(s, 1) : Q3Tap(s, 1)) + 64) >> 7;
  }
  if (kDx == 0) {
    if (kDy == 2) return (HalfTap(s, st) + 4) >> 3;
    return ((kDy == 1 ? Q1Tap(s, st) : Q3Tap(s, st)) + 64) >> 7;
  }
  if (kDx == 2 && kDy == 2) return (CentreJ(s, st) + 32) >> 6;
  if (kDy == 2) {  // quarter horizontally, half vertically
    auto q = [](const uint8_t* r) { return kDx == 1 ? Q1Tap(r, 1) : Q3Tap(r, 1); };
    // The gains multiply, 128 x 8 = 1024, hence the single shift by 10 with 512 as rounding.
    // Rounding the row results first would change the output bytes.
    return (-q(s - st) + 5 * q(s) + 5 * q(s + st) - q(s + 2 * st) + 512) >> 10;
  }
  if (kDx == 2) {  // half horizontally, quarter vertically
    // Row sums for rows -2 to 3. All six are computed for both quarter positions, though each sum
    // below uses five: h[0] to h[4] when kDy is 1, h[1] to h[5] when it is 3. The weights are
    // those of Q1Tap and Q3Tap, written out because the inputs are now ints.
    const int h[6] = {HalfTap(s - 2 * st, 1), HalfTap(s - st, 1), HalfTap(s, 1),
                      HalfTap(s + st, 1),     HalfTap(s + 2 * st, 1), HalfTap(s + 3 * st, 1)};
    const int sum = kDy == 1 ? -h[0] - 2 * h[1] + 96 * h[2] + 42 * h[3] - 7 * h[4]
                             : -7 * h[1] + 42 * h[2] + 96 * h[3] - 2 * h[4] - h[5];
    return (sum + 512) >> 10;
  }
  // Diagonal quarter positions: the centre half-sample averaged with the
  // nearest integer sample in one shift.
  const int near = s[(kDy == 3 ? st : 0) + (kDx == 3 ? 1 : 0)];
  // CentreJ already carries a gain of 64, so the integer sample is scaled by 64 to weigh the same,
  // and the total of 128 goes in the shift by 7. With a centre sum of 3200 (value 50) and near =
  // 100: (3200 + 6400 + 64) >> 7 = 75.
  return (CentreJ(s, st) + 64 * near + 64) >> 7;
}

// Every sample is computed straight from src with no intermediate block, so dst must not overlap
// the footprint that src still has to supply; a written sample would feed into its neighbours.
template <int kDx, int kDy>
void LumaMc8(uint8_t* dst, const uint8_t* src, ptrdiff_t stride) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip255(LumaSample<kDx, kDy>(src + y * stride + x, stride));
}

template <int kDx, int kDy>
void LumaMc16(uint8_t* dst, const uint8_t* src, ptrdiff_t stride) {
  for (int q = 0; q < 4; ++q) {
    // Bit 1 of q selects the lower half and bit 0 the right half: q = 3 starts at 8 * stride + 8.
    // The quadrants join without a seam because each sample depends only on the source around it.
    const ptrdiff_t off = (q >> 1) * 8 * stride + (q & 1) * 8;
    LumaMc8<kDx, kDy>(dst + off, src + off, stride);
  }
}

// ---------------------------------------------------------------------------
// Chroma interpolation

template <int N>
void ChromaMc(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, const int16_t* mv) {
  // The mask also gives the right fraction for negative vectors: -3 & 7 is 5, as -3 is -8 + 5, so
  // src must then point at the position rounded down.
  const int fx = mv[0] & 7, fy = mv[1] & 7;
  // The four weights always add up to 64; fx = 3, fy = 2 gives 30, 18, 10 and 6. The result is
  // therefore a weighted mean that cannot exceed 255 and needs no clipping. The row below and the
  // next pair are read even when their weight is 0, so they must be readable.
  const int wa = (8 - fx) * (8 - fy), wb = fx * (8 - fy), wc = (8 - fx) * fy, wd = fx * fy;
  for (int y = 0; y < N; ++y) {
    const uint8_t* s0 = src + y * stride;
    const uint8_t* s1 = s0 + stride;
    for (int i = 0; i < 2 * N; ++i)
      dst[y * stride + i] = static_cast<uint8_t>((wa * s0[i] + wb * s0[i + 2] + wc * s1[i] + wd * s1[i + 2] + 32) >> 6);
  }
}

// ---------------------------------------------------------------------------
// Intra prediction

// Three-tap smoothing of a[k] with its neighbours; step 2 walks one component
// of a U/V pair array.
inline int Smooth(const uint8_t* a, int k, int step = 1) {
  // Needs k of at least 1, since k - 1 reaches the corner at index 0.
  return (a[(k - 1) * step] + 2 * a[k * step] + a[(k + 1) * step] + 2) >> 2;
}

// The kinds named Dc are not flat: each sample gets the smoothed border value of its own column,
// its own row, or the truncated mean of both. Only the default kind is constant, at 128, and it
// reads neither array.
template <int N, int kKind>
void IntraLuma(uint8_t* dst, const uint8_t* top, const uint8_t* left, ptrdiff_t stride) {
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      int v = 128;
      switch (kKind) {
        case kSvacLumaVertical: v = top[x + 1]; break;
        case kSvacLumaHorizontal: v = left[y + 1]; break;
        case kSvacLumaDc: v = (Smooth(top, x + 1) + Smooth(left, y + 1)) >> 1; break;
        // The largest k is 2N, at the bottom right sample, and smoothing reads one further: index
        // 9 for N = 4 and 17 for N = 8.
        case kSvacLumaDownLeft: v = (Smooth(top, x + y + 2) + Smooth(left, x + y + 2)) >> 1; break;
        case kSvacLumaDownRight: {
          // The joined array: left[k] at -k, the corner at 0, top[k] at k.
          auto at = [&](int k) { return k >= 0 ? top[k] : left[-k]; };
          // k is constant along each down-right diagonal. At x = y it is 0 and the value is
          // (left[1] + 2 * top[0] + top[1] + 2) >> 2; the corner comes from top[0], so left[0]
          // plays no part in this kind.
          const int k = x - y;
          v = (at(k - 1) + 2 * at(k) + at(k + 1) + 2) >> 2;
          break;
        }
        case kSvacLumaDcLeft: v = Smooth(left, y + 1); break;
        case kSvacLumaDcTop: v = Smooth(top, x + 1); break;
        default: break;
      }
      dst[y * stride + x] = static_cast<uint8_t>(v);
    }
  }
}

// Fits a plane to each component separately. The gradients come from differences mirrored around
// pair 4 of each border, weighted by distance; at i = 4 the near end is the corner and the far end
// is pair 8.
void ChromaPlane(uint8_t* dst, const uint8_t* top, const uint8_t* left, ptrdiff_t stride) {
  for (int c = 0; c < 2; ++c) {
    const uint8_t* t = top + c;
    const uint8_t* l = left + c;
    int h = 0, v = 0;
    for (int i = 1; i <= 4; ++i) {
      h += i * (t[2 * (4 + i)] - t[2 * (4 - i)]);
      v += i * (l[2 * (4 + i)] - l[2 * (4 - i)]);
    }
    // b and cc are slopes in 1/32 of a sample. A top row rising by 10 per pair gives h = 20 * (1 +
    // 4 + 9 + 16) = 600 and b = 319, just under 10 per pair.
    const int b = (17 * h + 16) >> 5, cc = (17 * v + 16) >> 5;
    const int a = 16 * (l[16] + t[16]);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // The plane is anchored at x = y = 3, where it equals the mean of the two end samples. The
        // limit 8192 is 256 * 32, so the test clips before the shift.
        const int s = a + b * (x - 3) + cc * (y - 3) + 16;
        dst[y * stride + 2 * x + c] = static_cast<uint8_t>(s < 0 ? 0 : s >= 8192 ? 255 : s >> 5);
      }
  }
}

// Has no plane case: kind 3 would fall to the default and give 128, which is why
// kSvacIntraChroma8x8 holds ChromaPlane at that index.
template <int kKind>
void IntraChroma(uint8_t* dst, const uint8_t* top, const uint8_t* left, ptrdiff_t stride) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 2; ++c) {
        const uint8_t* t = top + c;
        const uint8_t* l = left + c;
        int v = 128;
        switch (kKind) {
          case kSvacChromaDc: v = (Smooth(t, x + 1, 2) + Smooth(l, y + 1, 2)) >> 1; break;
          case kSvacChromaHorizontal: v = l[2 * (y + 1)]; break;
          case kSvacChromaVertical: v = t[2 * (x + 1)]; break;
          case kSvacChromaDcLeft: v = Smooth(l, y + 1, 2); break;
          case kSvacChromaDcTop: v = Smooth(t, x + 1, 2); break;
          default: break;
        }
        dst[y * stride + 2 * x + c] = static_cast<uint8_t>(v);
      }
}

// ---------------------------------------------------------------------------
// Deblocking

struct EdgeParams {
  int alpha, beta;
};

// Filters the line whose q0 is at q, with the samples across the edge `step`
// bytes apart. tc0 < 0 selects the strong filter.
template <bool kLuma>
void FilterLine(uint8_t* q, ptrdiff_t step, const EdgeParams& e, int tc0) {
  // All eight samples are loaded before any write, so each formula below works on unfiltered
  // values whatever the order of the stores. The outer ones are read for chroma too, although only
  // luma output uses p3 and q3.
  const int p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step], p3 = q[-4 * step];
  const int q0 = q[0], q1 = q[step], q2 = q[2 * step], q3 = q[3 * step];
  // The comparisons are strict, so an alpha or beta of 0 leaves the line untouched.
  if (!(std::abs(p0 - q0) < e.alpha && std::abs(p1 - p0) < e.beta && std::abs(q1 - q0) < e.beta)) return;
  const bool ap = std::abs(p2 - p0) < e.beta, aq = std::abs(q2 - q0) < e.beta;
  if (tc0 < 0) {
    // A step below alpha / 4 + 2 counts as small; alpha = 40 gives 12. Each side then picks the
    // long smoothing only if it is also flat itself, otherwise just its edge sample changes. All
    // strong outputs are weighted means, so they need no clipping.
    const bool small = std::abs(p0 - q0) < (e.alpha >> 2) + 2;
    if (ap && small) {
      q[-step] = static_cast<uint8_t>((p2 + p1 + 3 * p0 + 2 * q0 + q1 + 4) >> 3);
      if (kLuma) {
        q[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * step] = static_cast<uint8_t>((2 * p3 + 2 * p2 + 2 * p1 + p0 + q0 + 4) >> 3);
      }
    } else {
      q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && small) {
      q[0] = static_cast<uint8_t>((q2 + q1 + 3 * q0 + 2 * p0 + p1 + 4) >> 3);
      if (kLuma) {
        q[step] = static_cast<uint8_t>((q2 + q1 + q0 + p0 + 2) >> 2);
        q[2 * step] = static_cast<uint8_t>((2 * q3 + 2 * q2 + 2 * q1 + q0 + p0 + 4) >> 3);
      }
    } else {
      q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
    return;
  }
  // Not negative here, because the strong filter has returned; std::clamp needs its lower bound
  // not above its upper one. Each flat luma side widens the limit by 1.
  const int tc = kLuma ? tc0 + ap + aq : tc0 + 1;
  // With p samples 100, q samples 108, tc0 = 1 and both sides flat, tc is 3 and delta is (32 - 8 +
  // 4) >> 3 = 3, so the edge becomes 103 and 105.
  const int delta = std::clamp((4 * (q0 - p0) + p1 - q1 + 4) >> 3, -tc, tc);
  q[-step] = Clip255(p0 + delta);
  q[0] = Clip255(q0 - delta);
  // The second sample is limited by tc0, not by the widened tc, and uses the old p0 and q0. In the
  // same example the correction 10 >> 2 = 2 is cut to 1, so p1 becomes 101.
  if (kLuma && ap) q[-2 * step] = Clip255(p1 + std::clamp((p3 + p2 + p0 + q0 - 4 * p1 + 2) >> 2, -tc0, tc0));
  if (kLuma && aq) q[step] = Clip255(q1 + std::clamp((q3 + q2 + q0 + p0 - 4 * q1 + 2) >> 2, -tc0, tc0));
}

// Runs the line filter over the two halves of an edge: line i of half h is at
// q0 + (h * linesPerHalf + i) * lineStep, except that chroma vertical edges
// (kPairRows) walk rows and the two components of each.
template <bool kLuma, bool kPairRows>
void Edge(uint8_t* q0, ptrdiff_t lineStep, ptrdiff_t step, int linesPerHalf, int alpha, int beta, int index,
          int bS1, int bS2, int bitDepth) {
  const EdgeParams e{alpha, beta};
  for (int h = 0; h < 2; ++h) {
    // bS1 alone decides on the strong filter: at 3 it applies to both halves and bS2 is ignored. A
    // 3 in bS2 only still takes the clipped filter.
    const int bS = bS1 == 3 ? 3 : (h ? bS2 : bS1);
    if (bS == 0) continue;
    const int tc0 = bS1 == 3 ? -1 : SvacDeblockHalfTc0(index, bS, bitDepth);
    for (int i = 0; i < linesPerHalf; ++i) {
      uint8_t* line = q0 + (h * linesPerHalf + i) * lineStep;
      FilterLine<kLuma>(line, step, e, tc0);
      if (kPairRows) FilterLine<kLuma>(line + 1, step, e, tc0);
    }
  }
}

// ---------------------------------------------------------------------------
// Inverse transforms

const int kT8[8][8] = {
    {8, 8, 8, 8, 8, 8, 8, 8},         {12, 10, 6, 3, -3, -6, -10, -12}, {10, 4, -4, -10, -10, -4, 4, 10},
    {10, -3, -12, -6, 6, 12, 3, -10}, {8, -8, -8, 8, 8, -8, -8, 8},     {6, -12, 3, 10, -10, -3, 12, -6},
    {4, -10, 10, -4, -4, 10, -10, 4}, {3, -6, 10, -12, 12, -10, 6, -3},
};
// In both matrices row k is the basis function of coefficient k and column n the output position,
// which is why the loops index [k][n].
const int kT4[4][4] = {{4, 4, 4, 4}, {5, 2, -2, -5}, {4, -4, -4, 4}, {2, -5, 5, -2}};

// The two stages of the 8x8 transform; out receives the vertical stage's
// values shifted by 3 and limited to -65535..65535. The sums run in 64 bits,
// so any coefficient block gives a defined result.
void Idct8x8Stages(const int32_t* c, int32_t out[64]) {
  int64_t mid[64];
  for (int i = 0; i < 8; ++i)
    for (int n = 0; n < 8; ++n) {
      int64_t s = 0;
      for (int k = 0; k < 8; ++k) s += static_cast<int64_t>(c[i * 8 + k]) * kT8[k][n];
      // The shift rounds down between the stages, so rows must be transformed before columns;
      // swapping them would change low bits.
      mid[i * 8 + n] = s >> 3;
    }
  for (int n = 0; n < 8; ++n)
    for (int m = 0; m < 8; ++m) {
      int64_t s = 0;
      for (int k = 0; k < 8; ++k) s += mid[k * 8 + n] * kT8[k][m];
      // The limit does not affect reconstructed pixels: after the callers' rounding shift by 8 it
      // still allows -256 to 256, enough to saturate any byte. It also keeps the value within
      // int32 and the later int16 residual.
      out[m * 8 + n] = static_cast<int32_t>(std::clamp<int64_t>(s >> 3, -65535, 65535));
    }
}

}  // namespace

// Lays out one row of four dx values, giving index 4 * dy + dx: entry 6 is dx = 2, dy = 1.
#define SVAC_LUMA_ROW(F, dy) F<0, dy>, F<1, dy>, F<2, dy>, F<3, dy>
const SvacLumaMcFn kSvacLumaMc8x8[16] = {SVAC_LUMA_ROW(LumaMc8, 0), SVAC_LUMA_ROW(LumaMc8, 1),
                                         SVAC_LUMA_ROW(LumaMc8, 2), SVAC_LUMA_ROW(LumaMc8, 3)};
const SvacLumaMcFn kSvacLumaMc16x16[16] = {SVAC_LUMA_ROW(LumaMc16, 0), SVAC_LUMA_ROW(LumaMc16, 1),
                                           SVAC_LUMA_ROW(LumaMc16, 2), SVAC_LUMA_ROW(LumaMc16, 3)};
#undef SVAC_LUMA_ROW

// The second template argument must equal the array index, since IntraLuma switches on the
// SvacIntraLumaKind values.
const SvacIntraPredFn kSvacIntraLuma4x4[8] = {IntraLuma<4, 0>, IntraLuma<4, 1>, IntraLuma<4, 2>, IntraLuma<4, 3>,
                                              IntraLuma<4, 4>, IntraLuma<4, 5>, IntraLuma<4, 6>, IntraLuma<4, 7>};
const SvacIntraPredFn kSvacIntraLuma8x8[8] = {IntraLuma<8, 0>, IntraLuma<8, 1>, IntraLuma<8, 2>, IntraLuma<8, 3>,
                                              IntraLuma<8, 4>, IntraLuma<8, 5>, IntraLuma<8, 6>, IntraLuma<8, 7>};
const SvacIntraPredFn kSvacIntraChroma8x8[7] = {IntraChroma<0>, IntraChroma<1>, IntraChroma<2>, ChromaPlane,
                                                IntraChroma<4>, IntraChroma<5>, IntraChroma<6>};

void SvacChromaMc4x4(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, const int16_t* mv) {
  ChromaMc<4>(src, dst, stride, mv);
}
void SvacChromaMc8x8(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, const int16_t* mv) {
  ChromaMc<8>(src, dst, stride, mv);
}

void SvacDeblockLumaH(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2, int bitDepth) {
  // Lines are neighbouring columns, and the samples across the edge lie a stride apart. The
  // vertical variant swaps the two steps.
  Edge<true, false>(q0, 1, stride, 8, alpha, beta, index, bS1, bS2, bitDepth);
}
void SvacDeblockLumaV(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2, int bitDepth) {
  Edge<true, false>(q0, stride, 1, 8, alpha, beta, index, bS1, bS2, bitDepth);
}
void SvacDeblockChromaH(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2,
                        int bitDepth) {
  // Eight lines per half are bytes, so each half covers four U/V pairs; crossing by stride stays
  // within one component.
  Edge<false, false>(q0, 1, stride, 8, alpha, beta, index, bS1, bS2, bitDepth);
}
void SvacDeblockChromaV(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2,
                        int bitDepth) {
  // Four rows per half, with a step of 2 so that U is filtered against U; Edge repeats each row
  // one byte further for V.
  Edge<false, true>(q0, stride, 2, 4, alpha, beta, index, bS1, bS2, bitDepth);
}

void SvacIdctAdd8x8(uint8_t* dst, int32_t* coeffs, ptrdiff_t stride) {
  int32_t v[64];
  Idct8x8Stages(coeffs, v);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip255(dst[y * stride + x] + ((v[y * 8 + x] + 128) >> 8));
  std::memset(coeffs, 0, 64 * sizeof(int32_t));
}

void SvacIdctResidual8x8(int16_t* residual, int32_t* coeffs, ptrdiff_t stride) {
  int32_t v[64];
  Idct8x8Stages(coeffs, v);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) residual[y * stride + x] = static_cast<int16_t>((v[y * 8 + x] + 128) >> 8);
  std::memset(coeffs, 0, 64 * sizeof(int32_t));
}

void SvacIdctAdd4x4(uint8_t* dst, int32_t* coeffs, ptrdiff_t stride) {
  int64_t mid[16];
  for (int i = 0; i < 4; ++i)
    for (int n = 0; n < 4; ++n) {
      int64_t s = 0;
      for (int k = 0; k < 4; ++k) s += static_cast<int64_t>(coeffs[i * 4 + k]) * kT4[k][n];
      // Unlike the 8x8 transform there is no shift between the stages, so the whole scale is
      // removed by the final shift by 10: a lone first coefficient of 640 gives (16 * 640 + 512)
      // >> 10 = 10.
      mid[i * 4 + n] = s;
    }
  for (int n = 0; n < 4; ++n)
    for (int m = 0; m < 4; ++m) {
      int64_t s = 0;
      for (int k = 0; k < 4; ++k) s += mid[k * 4 + n] * kT4[k][m];
      // Makes the narrowing to int well defined without changing a pixel, as the bounds still
      // round to -256 and 256.
      const int v = static_cast<int>(std::clamp<int64_t>(s, -262143, 262143));
      dst[m * stride + n] = Clip255(dst[m * stride + n] + ((v + 512) >> 10));
    }
  // Clears 64 values although 16 were read, so the buffer must have full 8x8 size even for a 4x4
  // block.
  std::memset(coeffs, 0, 64 * sizeof(int32_t));
}

void SvacChromaResidualAdd8x8(int16_t* residual, const uint8_t* pred, uint8_t* dst, ptrdiff_t dstStride,
                              ptrdiff_t predStride) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Read both bytes of the pair before writing: dst may be pred.
      const int u = pred[y * predStride + 2 * x] + residual[y * 8 + x];
      const int v = pred[y * predStride + 2 * x + 1] + residual[64 + y * 8 + x];
      dst[y * dstStride + 2 * x] = Clip255(u);
      dst[y * dstStride + 2 * x + 1] = Clip255(v);
    }
  std::memset(residual, 0, 128 * sizeof(int16_t));
}

// Only src steps by a stride; u and v advance by widthPairs, so any padding in the source rows is
// dropped. A width or height of 0 writes nothing.
void SvacChromaSplit(const uint8_t* src, uint8_t* u, uint8_t* v, int widthPairs, int height, ptrdiff_t srcStride) {
  for (int y = 0; y < height; ++y, src += srcStride, u += widthPairs, v += widthPairs)
    for (int x = 0; x < widthPairs; ++x) {
      u[x] = src[2 * x];
      v[x] = src[2 * x + 1];
    }
}

// Fills both prefetch slots in SvacDsp_Fill, so a decoder can call them without a null test.
void SvacPrefetchNone(const uint8_t*, ptrdiff_t) {}

}  // namespace media
