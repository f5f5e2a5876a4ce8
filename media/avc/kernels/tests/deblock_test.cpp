// Deblocking kernels against the standard's filtering of a macroblock's
// edges, written sample by sample on separate Y, Cb and Cr planes (the
// reference below): the macroblock filter of every tier, and the coefficient
// strength kernels of every tier against the strength rule stated edge by
// edge.
#include <cstring>
#include <vector>

#include "avc/kernels/tests/kernel_harness.h"

namespace kernel_test {
namespace {

// ---------------------------------------------------------------------------
// The reference filter

int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// A plane area that the reference filters: sample (x, y) with x, y >= -4.
struct Plane {
  int w, h;
  std::vector<int> v;
  Plane(int w_, int h_) : w(w_), h(h_), v(static_cast<size_t>((w_ + 4) * (h_ + 4))) {}
  int& At(int x, int y) { return v[static_cast<size_t>((y + 4) * (w + 4) + x + 4)]; }
};

struct Triple {
  int alpha, beta;
  const uint8_t* tc0;
};

// One set of eight samples across an edge, p[i] and q[i] at distance i from
// it, filtered as the standard's clause on edge filtering says.
void FilterLine(int* p[4], int* q[4], int bS, bool chromaEdge, const Triple& t) {
  const int p0 = *p[0], p1 = *p[1], q0 = *q[0], q1 = *q[1];
  const bool filterSamples = bS != 0 && std::abs(p0 - q0) < t.alpha && std::abs(p1 - p0) < t.beta &&
                             std::abs(q1 - q0) < t.beta;
  if (!filterSamples) return;
  const int p2 = chromaEdge ? 0 : *p[2], q2 = chromaEdge ? 0 : *q[2];
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (bS < 4) {
    const int tc0 = t.tc0[bS];
    const int tc = chromaEdge ? tc0 + 1 : tc0 + (ap < t.beta ? 1 : 0) + (aq < t.beta ? 1 : 0);
    const int delta = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
    *p[0] = Clip3(0, 255, p0 + delta);
    *q[0] = Clip3(0, 255, q0 - delta);
    if (!chromaEdge && ap < t.beta) *p[1] = p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1);
    if (!chromaEdge && aq < t.beta) *q[1] = q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1);
    return;
  }
  const bool strongP = !chromaEdge && ap < t.beta && std::abs(p0 - q0) < ((t.alpha >> 2) + 2);
  const bool strongQ = !chromaEdge && aq < t.beta && std::abs(p0 - q0) < ((t.alpha >> 2) + 2);
  if (strongP) {
    const int p3 = *p[3];
    *p[0] = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
    *p[1] = (p2 + p1 + p0 + q0 + 2) >> 2;
    *p[2] = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
  } else {
    *p[0] = (2 * p1 + p0 + q1 + 2) >> 2;
  }
  if (strongQ) {
    const int q3 = *q[3];
    *q[0] = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
    *q[1] = (p0 + q0 + q1 + q2 + 2) >> 2;
    *q[2] = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
  } else {
    *q[0] = (2 * q1 + q0 + p1 + 2) >> 2;
  }
}

// The edges of one plane of the macroblock: vertical edges left to right,
// then horizontal edges top to bottom. `edges` lists the edge positions and
// bsAt gives the bS of the line at distance `along` from the top (left) of
// edge number i; `triple` the thresholds of edge i.
template <class BsAt, class TripleOf>
void FilterPlane(Plane& pl, const std::vector<int>& edges, bool chroma, BsAt bsAt, TripleOf triple) {
  for (int dir = 0; dir < 2; ++dir) {
    for (size_t i = 0; i < edges.size(); ++i) {
      const int e = edges[i];
      const int length = dir == 0 ? pl.h : pl.w;
      for (int k = 0; k < length; ++k) {
        int* p[4];
        int* q[4];
        for (int d = 0; d < 4; ++d) {
          p[d] = dir == 0 ? &pl.At(e - 1 - d, k) : &pl.At(k, e - 1 - d);
          q[d] = dir == 0 ? &pl.At(e + d, k) : &pl.At(k, e + d);
        }
        FilterLine(p, q, bsAt(dir, static_cast<int>(i), k), chroma, triple(dir, static_cast<int>(i)));
      }
    }
  }
}

// The standard's filtering of one macroblock: luma on its 16x16 samples,
// then Cb and Cr on their 8x8 samples (each chroma sample takes the bS of the
// luma sample at twice its position along the edge).
void ReferenceMacroblock(Plane& y, Plane& cb, Plane& cr, const uint8_t* bs, const AvcEdgeParamSet& p) {
  auto tripleOf = [&](int base) {
    return [&p, base](int dir, int i) {
      const int set = base + (i == 0 ? dir : 2);
      return Triple{p.alpha[set], p.beta[set], p.tc0[set]};
    };
  };
  FilterPlane(
      y, {0, 4, 8, 12}, false, [bs](int dir, int i, int k) { return bs[16 * dir + 4 * i + k / 4]; }, tripleOf(0));
  auto chromaBs = [bs](int dir, int i, int k) { return bs[16 * dir + 8 * i + (2 * k) / 4]; };
  FilterPlane(cb, {0, 4}, true, chromaBs, tripleOf(3));
  FilterPlane(cr, {0, 4}, true, chromaBs, tripleOf(6));
}

// ---------------------------------------------------------------------------
// Inputs

// Samples that edges often let through: a level per 4x4 area (some at the
// ends of the range, so clipping happens) plus small noise.
void SmoothFill(Surface& s, int areaW, int areaH, int bytesPerSample, Rng& rng) {
  const int x0 = -4, y0 = -4;
  std::vector<int> level(64);
  for (int& l : level) {
    const int r = rng.Range(0, 9);
    l = r == 0 ? rng.Range(0, 6) : r == 1 ? rng.Range(249, 255) : rng.Range(20, 235);
  }
  // Interleaved planes (bytesPerSample 2) take their own level per component.
  for (int y = y0; y < s.height() + 4; ++y) {
    for (int x = x0 * bytesPerSample; x < s.width() + 4 * bytesPerSample; ++x) {
      const int col = x - x0 * bytesPerSample;  // 0 at the left margin's edge
      const int ax = col / bytesPerSample / areaW, ay = (y - y0) / areaH;
      const int v = level[(ay * 5 + ax + (col % bytesPerSample) * 7) % 64] + rng.Range(-3, 3);
      *s.At(x, y) = static_cast<uint8_t>(Clip3(0, 255, v));
    }
  }
}

struct TcRows {
  uint8_t rows[9][4];
};

// Thresholds around the standard's range, large enough that many lines pass.
AvcEdgeParamSet RandomParams(Rng& rng, TcRows& tc) {
  AvcEdgeParamSet p{};
  for (int i = 0; i < 9; ++i) {
    p.alpha[i] = rng.Range(0, 9) == 0 ? rng.Range(0, 16) : rng.Range(20, 255);
    p.beta[i] = rng.Range(0, 18);
    int a = rng.Range(0, 13), b = a + rng.Range(0, 4), c = b + rng.Range(0, 8);
    tc.rows[i][0] = 0;
    tc.rows[i][1] = static_cast<uint8_t>(a);
    tc.rows[i][2] = static_cast<uint8_t>(b);
    tc.rows[i][3] = static_cast<uint8_t>(c);
    p.tc0[i] = tc.rows[i];
  }
  return p;
}

enum class Strengths { kRandom, kIntra, kIntraField, kTransform8x8, kZero };

// A strength array the decoder can produce: macroblock edges either four 4s
// or 0..3, inner edges 0..3 (words 1, 3, 5, 7 zero with the 8x8 transform).
void MakeStrengths(Strengths kind, Rng& rng, uint8_t* bs) {
  std::memset(bs, 0, 32);
  for (int i = 0; i < 32; ++i) {
    switch (kind) {
      case Strengths::kZero: break;
      case Strengths::kRandom: bs[i] = static_cast<uint8_t>(rng.Range(0, 3)); break;
      case Strengths::kIntra:
      case Strengths::kIntraField: bs[i] = 3; break;
      case Strengths::kTransform8x8: bs[i] = (i / 4) % 2 ? 0 : static_cast<uint8_t>(rng.Range(0, 2)); break;
    }
  }
  if (kind == Strengths::kIntra || kind == Strengths::kIntraField) std::memset(bs, 4, 4);
  if (kind == Strengths::kIntra) std::memset(bs + 16, 4, 4);
  if (kind == Strengths::kRandom && rng.Range(0, 1)) std::memset(bs + 16 * rng.Range(0, 1), 4, 4);
}

// ---------------------------------------------------------------------------
// The macroblock filter

struct FilterCase {
  const char* name;
  Strengths strengths;
};

using PixelFilter = void (*)(uint8_t*, uint8_t*, int32_t, const uint8_t*, const AvcEdgeParamSet*);
const std::vector<Variant<PixelFilter>> kFilterTiers = {{kPlain, AvcDeblock_FilterMacroblockPixels},
                                                        {kSse2, AvcDeblock_FilterMacroblockPixels_Sse2},
                                                        {kAvx2, AvcDeblock_FilterMacroblockPixels_Avx2}};

class DeblockMacroblock : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DeblockMacroblock, MatchesTheStandardsEdgeFiltering) {
  const FilterCase& c = GetParam();
  Rng rng = Rng::ForCase(std::string("DeblockMacroblock.") + c.name);
  int changedRuns = 0;
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    // Odd strides of at least a chroma row with its margins; the
    // neighbours' samples lie in the margins.
    const int32_t stride = 32 + 2 * rng.Range(0, 20) + 1;
    Surface luma(16, 16, stride, 4), chroma(16, 8, stride, 8, 4);
    SmoothFill(luma, 4, 4, 1, rng);
    SmoothFill(chroma, 2, 2, 2, rng);
    TcRows tc;
    const AvcEdgeParamSet params = RandomParams(rng, tc);
    uint8_t bs[32];
    MakeStrengths(c.strengths, rng, bs);

    Plane y(16, 16), cb(8, 8), cr(8, 8);
    for (int j = -4; j < 16; ++j)
      for (int i = -4; i < 16; ++i) y.At(i, j) = *luma.At(i, j);
    for (int j = -4; j < 8; ++j) {
      for (int i = -4; i < 8; ++i) {
        cb.At(i, j) = *chroma.At(2 * i, j);
        cr.At(i, j) = *chroma.At(2 * i + 1, j);
      }
    }
    ReferenceMacroblock(y, cb, cr, bs, params);

    std::vector<uint8_t> expectY, expectC;
    for (int j = -3; j < 16; ++j)
      for (int i = -3; i < 16; ++i) expectY.push_back(static_cast<uint8_t>(y.At(i, j)));
    for (int j = -1; j < 8; ++j) {
      for (int i = -1; i < 8; ++i) {
        expectC.push_back(static_cast<uint8_t>(cb.At(i, j)));
        expectC.push_back(static_cast<uint8_t>(cr.At(i, j)));
      }
    }
    // Every tier on its own copy of the samples.
    bool changed = false;
    ForEachRunnableTier(kFilterTiers, [&](const Variant<PixelFilter>& v) {
      Surface l = luma, c = chroma;
      v.fn(l.At(0, 0), c.At(0, 0), stride, bs, &params);
      ExpectBlockEquals(expectY, l, -3, -3, 19, 19);
      ExpectBlockEquals(expectC, c, -2, -1, 18, 9);
      // Nothing outside the samples the filter may write changes.
      ExpectOnlyBlockChanged(luma, l, -3, -3, 19, 19);
      ExpectOnlyBlockChanged(chroma, c, -2, -1, 18, 9);
      changed = l.bytes() != luma.bytes() || c.bytes() != chroma.bytes();
    });
    changedRuns += changed;
    if (HasFailure()) return;
  }
  // The inputs exercise the filters, except where no edge is filtered.
  if (c.strengths == Strengths::kZero) {
    EXPECT_EQ(changedRuns, 0);
  } else {
    EXPECT_GE(changedRuns, 250);
  }
}

INSTANTIATE_TEST_SUITE_P(Strengths, DeblockMacroblock,
                         ::testing::Values(FilterCase{"Random", Strengths::kRandom},
                                           FilterCase{"IntraFrame", Strengths::kIntra},
                                           FilterCase{"IntraField", Strengths::kIntraField},
                                           FilterCase{"Transform8x8", Strengths::kTransform8x8},
                                           FilterCase{"Zero", Strengths::kZero}),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// On a bS 4 line whose |p0 - q0| equals (alpha >> 2) + 2 only p0 and q0
// change; one less and the three-sample filters run on both sides.
TEST(DeblockFilter, StrongFilterThresholdIsExclusive) {
  const uint8_t tc0[4] = {0, 1, 2, 3};
  AvcEdgeParamSet p{};
  for (int i = 0; i < 9; ++i) {
    p.alpha[i] = 40;  // (alpha >> 2) + 2 = 12
    p.beta[i] = 6;
    p.tc0[i] = tc0;
  }
  uint8_t bs[32] = {4, 4, 4, 4};
  for (int gap : {12, 11}) {
    SCOPED_TRACE(gap);
    Surface luma(16, 16, 32, 4), chroma(16, 8, 32, 8, 4);
    Rng rng(7);
    chroma.FillRandom(rng);
    for (int j = -4; j < 20; ++j)
      for (int i = -4; i < 20; ++i) *luma.At(i, j) = static_cast<uint8_t>(i < 0 ? 100 : 100 + gap);
    AvcDeblock_FilterMacroblockPixels(luma.At(0, 0), chroma.At(0, 0), 32, bs, &p);
    const int p1 = *luma.At(-2, 5), q1 = *luma.At(1, 5);
    if (gap == 12) {
      EXPECT_EQ(p1, 100);
      EXPECT_EQ(q1, 112);
      EXPECT_EQ(*luma.At(-1, 5), (2 * 100 + 100 + 112 + 2) >> 2);
    } else {
      EXPECT_EQ(p1, (100 + 100 + 100 + 111 + 2) >> 2);
      EXPECT_EQ(q1, (100 + 111 + 111 + 111 + 2) >> 2);
    }
  }
}

// ---------------------------------------------------------------------------
// Coefficient strength kernels

using StrengthFn = void (*)(uint8_t*, const int8_t*);

struct StrengthKernel {
  const char* name;
  int offset;  // where the kernel's pointer lies in the 32 strength bytes
  std::vector<Variant<StrengthFn>> variants;
};

// The rule edge by edge: the bytes the kernel owns become at least 2 when
// either of the two blocks that meet at the segment has coefficients. Counts
// are in a 6 x 8 cache with block (c, r) at 9 + 8r + c.
void ReferenceStrengths(const char* name, const int8_t* cache, uint8_t* bs) {
  const int8_t* nz = cache + 9;
  auto raise = [](uint8_t* b, int a, int c) {
    if (a != 0 || c != 0) *b = std::max<uint8_t>(*b, 2);
  };
  const bool top = !std::strcmp(name, "Top"), left = !std::strcmp(name, "Left");
  for (int edge = 0; edge < 4; ++edge) {
    if ((edge == 0) != (top || left)) continue;
    for (int k = 0; k < 4; ++k) {
      if (!top) raise(&bs[4 * edge + k], nz[8 * k + edge - 1], nz[8 * k + edge]);
      if (!left) raise(&bs[16 + 4 * edge + k], nz[8 * (edge - 1) + k], nz[8 * edge + k]);
    }
  }
}

std::vector<StrengthKernel> StrengthKernels() {
  return {{"Top", 16, KERNEL_SLOT_VARIANTS(AvcDeblock_CoefStrengthTop)},
          {"Left", 0, KERNEL_SLOT_VARIANTS(AvcDeblock_CoefStrengthLeft)},
          {"Inner", 4, KERNEL_SLOT_VARIANTS(AvcDeblock_CoefStrengthInner)}};
}

TEST(DeblockStrength, EveryTierFollowsTheRuleAndOwnsOnlyItsBytes) {
  for (const StrengthKernel& k : StrengthKernels()) {
    SCOPED_TRACE(k.name);
    Rng rng = Rng::ForCase(std::string("DeblockStrength.") + k.name);
    for (int run = 0; run < 3000; ++run) {
      int8_t cache[48];
      // Mostly zero counts, so that uncoded pairs occur; the others up to
      // 127, the largest count that reaches these kernels.
      for (int8_t& c : cache) c = static_cast<int8_t>(rng.Range(0, 2) ? 0 : rng.Range(1, 127));
      uint8_t bs[32];
      for (uint8_t& b : bs) b = static_cast<uint8_t>(rng.Range(0, 4));
      uint8_t expected[32];
      std::memcpy(expected, bs, 32);
      ReferenceStrengths(k.name, cache, expected);
      ForEachRunnableTier(k.variants, [&](const Variant<StrengthFn>& v) {
        uint8_t got[32];
        std::memcpy(got, bs, 32);
        v.fn(got + k.offset, cache + 9);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(got[i], expected[i]) << "byte " << i << " run " << run;
      });
    }
  }
}

void RegisterDeblockBenchmarks() {
  static Surface luma(16, 16, 64, 4), chroma(16, 8, 64, 8, 4);
  static TcRows tc;
  static AvcEdgeParamSet params;
  static uint8_t bs[32];
  Rng rng(1);
  SmoothFill(luma, 4, 4, 1, rng);
  SmoothFill(chroma, 2, 2, 2, rng);
  params = RandomParams(rng, tc);
  MakeStrengths(Strengths::kRandom, rng, bs);
  for (const Variant<PixelFilter>& v : kFilterTiers) {
    const PixelFilter fn = v.fn;
    BenchRegistry::Get().Add("AvcDeblock_FilterMacroblockPixels", v.tier,
                             [fn](uint32_t) { fn(luma.At(0, 0), chroma.At(0, 0), 64, bs, &params); });
  }
  static int8_t cache[48];
  for (int8_t& c : cache) c = static_cast<int8_t>(rng.Range(0, 3));
  for (const StrengthKernel& k : StrengthKernels()) {
    for (const Variant<StrengthFn>& v : k.variants) {
      const StrengthFn fn = v.fn;
      const int offset = k.offset;
      BenchRegistry::Get().Add(std::string("AvcDeblock_CoefStrength") + k.name, v.tier,
                               [fn, offset](uint32_t) { fn(bs + offset, cache + 9); });
    }
  }
}
const int kDeblockBench = BenchRegistry::Get().AddSetup(RegisterDeblockBenchmarks);

}  // namespace
}  // namespace kernel_test
