// The SVAC kernels against a model written from their defining equations, and
// each tier of the real table fill against that model through the H.264
// kernel harness (seeded inputs, worst-case fills, guarded read windows).
// Every tier must give the model's bytes; the SSE2 transforms are held to it
// for coefficients below 2^16 in magnitude (far beyond what dequantisation of
// a conforming stream produces), where their 32-bit sums cannot overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "avc/kernels/tests/kernel_harness.h"
#include "studio_cpu.h"
#include "svac/svac_kernel_table.h"
#include "svac/svac_kernels.h"

namespace {

using kernel_test::CheckReadWindow;
using kernel_test::Fill;
using kernel_test::GuardedSpan;
using kernel_test::ReadWindow;
using kernel_test::Rng;
using kernel_test::Surface;
using media::SvacDspTable;

int Clip(int v) { return std::min(255, std::max(0, v)); }

// ---------------------------------------------------------------------------
// Tiers: the real fill for the plain word and for SSE2. Both run on every
// x86-64 processor (SSE2 is part of the architecture), whatever tier mask the
// process has: the tables are filled from explicit feature words.

struct TierFill {
  const char* name;
  SvacDspTable table;
};

// Built once, on first use, and shared by all tests. The order matters: some tests take index 0 as
// the plain table and index 1 as the SSE2 one.
const std::vector<TierFill>& Tiers() {
  static const std::vector<TierFill> tiers = [] {
    std::vector<TierFill> t(2);
    t[0].name = "plain";
    media::SvacDsp_Fill(&t[0].table, 0);
    t[1].name = "sse2";
    media::SvacDsp_Fill(&t[1].table, STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2);
    return t;
  }();
  return tiers;
}

// Runs body(table) for each tier under a trace.
template <class Body>
void ForEachTier(Body body) {
  // A failed ASSERT inside body leaves only that call, so the remaining tiers still run and report
  // under their own names.
  for (const TierFill& t : Tiers()) {
    SCOPED_TRACE(std::string("tier ") + t.name);
    body(t.table);
  }
}

// A destination of `rows` rows of `rowBytes` at `stride` (either sign), run
// through fn, returned with rows packed.
template <class Fn>
std::vector<uint8_t> WithDestination(int rows, int rowBytes, ptrdiff_t stride, Fn fn) {
  const ptrdiff_t span = stride < 0 ? -stride : stride;
  std::vector<uint8_t> buf(static_cast<size_t>(span) * rows + rowBytes, 0x5a);
  // With a negative stride the first row sits at the end of the buffer and the later ones go down
  // in memory. For 8 rows at -21, row 0 starts at byte 147 and row 7 at byte 0.
  uint8_t* row0 = buf.data() + (stride < 0 ? (rows - 1) * span : 0);
  fn(row0);
  std::vector<uint8_t> out;
  // Rows are packed in picture order, so results for either stride sign compare directly with a
  // model's block. Bytes between the rows are left out.
  for (int y = 0; y < rows; ++y) out.insert(out.end(), row0 + y * stride, row0 + y * stride + rowBytes);
  return out;
}

// ---------------------------------------------------------------------------
// Luma interpolation

// The six-tap filters of the interpolation, over offsets -2 .. 3.
const int kHalf[6] = {0, -1, 5, 5, -1, 0};
// The quarter filters sum to 128 and mirror each other; the half filter sums to 8. These sums fix
// the shifts in ModelLuma: 3 and 7 for one pass, 6 and 10 for two.
const int kQ1[6] = {-1, -2, 96, 42, -7, 0};
const int kQ3[6] = {0, -7, 42, 96, -2, -1};

// The prediction of sample (x, y) at quarter position (dx, dy), from the
// table of the interpolation's equations.
int ModelLuma(const uint8_t* s, ptrdiff_t st, int x, int y, int dx, int dy) {
  // Coordinates may be negative: s points at the block's first sample, inside a larger surface
  // that supplies the margin.
  auto P = [&](int xx, int yy) { return static_cast<int>(s[yy * st + xx]); };
  // Horizontal and vertical sums are returned without rounding or clipping, so that a second pass
  // works on full precision.
  auto h = [&](const int* t, int xx, int yy) {
    int sum = 0;
    for (int k = -2; k <= 3; ++k) sum += t[k + 2] * P(xx + k, yy);
    return sum;
  };
  auto v = [&](const int* t, int xx, int yy) {
    int sum = 0;
    for (int k = -2; k <= 3; ++k) sum += t[k + 2] * P(xx, yy + k);
    return sum;
  };
  // The centre position as a half filter down four rows of horizontal half sums. Its total weight
  // is 64, which is why callers round it by 32 and shift by 6, or mix it with a sample weighted
  // 64.
  auto J = [&](int xx, int yy) {
    return -h(kHalf, xx, yy - 1) + 5 * h(kHalf, xx, yy) + 5 * h(kHalf, xx, yy + 1) - h(kHalf, xx, yy + 2);
  };
  int r = 0;
  // The selector equals the index into the kernel table, with dx in the low two bits and dy above
  // them.
  switch (dy * 4 + dx) {
    case 0: r = P(x, y); break;
    case 1: r = (h(kQ1, x, y) + 64) >> 7; break;
    case 2: r = (h(kHalf, x, y) + 4) >> 3; break;
    case 3: r = (h(kQ3, x, y) + 64) >> 7; break;
    case 4: r = (v(kQ1, x, y) + 64) >> 7; break;
    case 8: r = (v(kHalf, x, y) + 4) >> 3; break;
    case 12: r = (v(kQ3, x, y) + 64) >> 7; break;
    case 10: r = (J(x, y) + 32) >> 6; break;
    case 9:
    case 11: {
      const int* t = dx == 1 ? kQ1 : kQ3;
      // Quarter filter across, half filter down: 128 * 8 = 1024, hence the rounding of 512 and the
      // shift by 10.
      r = (-h(t, x, y - 1) + 5 * h(t, x, y) + 5 * h(t, x, y + 1) - h(t, x, y + 2) + 512) >> 10;
      break;
    }
    case 6:
      // Half filter across, then the weights of kQ1 down rows -2 to 2.
      r = (-h(kHalf, x, y - 2) - 2 * h(kHalf, x, y - 1) + 96 * h(kHalf, x, y) + 42 * h(kHalf, x, y + 1) -
           7 * h(kHalf, x, y + 2) + 512) >> 10;
      break;
    case 14:
      // The mirror of case 6: the weights of kQ3 over rows -1 to 3, so the reach below the block
      // is three rows.
      r = (-7 * h(kHalf, x, y - 1) + 42 * h(kHalf, x, y) + 96 * h(kHalf, x, y + 1) - 2 * h(kHalf, x, y + 2) -
           h(kHalf, x, y + 3) + 512) >> 10;
      break;
    // The four diagonal positions average the centre value with the nearest whole sample, each at
    // weight 64. The sample moves right for dx = 3 and down for dy = 3.
    case 5: r = (J(x, y) + 64 * P(x, y) + 64) >> 7; break;
    case 7: r = (J(x, y) + 64 * P(x + 1, y) + 64) >> 7; break;
    case 13: r = (J(x, y) + 64 * P(x, y + 1) + 64) >> 7; break;
    case 15: r = (J(x, y) + 64 * P(x + 1, y + 1) + 64) >> 7; break;
  }
  // Clipped once, after the final shift. Clipping between the passes would change results where
  // the first pass overshoots.
  return Clip(r);
}

std::vector<uint8_t> ModelLumaBlock(const uint8_t* src, ptrdiff_t stride, int n, int dx, int dy) {
  std::vector<uint8_t> out;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) out.push_back(static_cast<uint8_t>(ModelLuma(src, stride, x, y, dx, dy)));
  return out;
}

TEST(SvacLumaMc, EveryPositionAndFillMatchesTheEquations) {
  ForEachTier([](const SvacDspTable& t) {
    for (int n : {8, 16}) {
      for (int pos = 0; pos < 16; ++pos) {
        const media::SvacLumaMcFn fn = n == 8 ? t.lumaMcPut8x8[pos] : t.lumaMcPut16x16[pos];
        for (Fill fill : kernel_test::AllFills()) {
          SCOPED_TRACE(::testing::Message() << n << "x" << n << " dx " << (pos & 3) << " dy " << (pos >> 2) << " fill "
                                            << kernel_test::FillName(fill));
          // Seeded from the block size and position, so a failing combination gets the same data
          // on every run.
          Rng rng = Rng::ForCase("luma" + std::to_string(n) + "_" + std::to_string(pos));
          // An odd stride, both signs.
          for (int sign : {1, -1}) {
            // The margin of 3 covers the filters' reach of two samples before the block and three
            // after it. The strides of 21 and 29 put successive rows at different alignments.
            Surface src(n, n, sign * (n + 13), 3);
            src.Fill(fill, rng);
            const std::vector<uint8_t> got =
                WithDestination(n, n, src.stride(), [&](uint8_t* d) { fn(d, src.At(0, 0), src.stride()); });
            ASSERT_EQ(got, ModelLumaBlock(src.At(0, 0), src.stride(), n, pos & 3, pos >> 2));
          }
        }
      }
    }
  });
}

TEST(SvacLumaMc, ReadsOnlyTwoSamplesBeforeAndThreeAfterTheBlock) {
  ForEachTier([](const SvacDspTable& t) {
    for (int n : {8, 16}) {
      for (int pos = 0; pos < 16; ++pos) {
        SCOPED_TRACE(::testing::Message() << n << "x" << n << " position " << pos);
        const media::SvacLumaMcFn fn = n == 8 ? t.lumaMcPut8x8[pos] : t.lumaMcPut16x16[pos];
        // Bounds are inclusive. The last sample of the block is n - 1, so n + 2 is the third one
        // beyond it.
        const ReadWindow window{{-2, -2, n + 2, n + 2}};
        const std::vector<uint8_t> out = CheckReadWindow(window, 77 + pos, [&](const uint8_t* src, int32_t stride) {
          return WithDestination(n, n, stride, [&](uint8_t* d) { fn(d, src, stride); });
        });
        // The window check reports its own failures. Stopping here keeps one bad kernel from
        // repeating the message for all remaining positions.
        if (::testing::Test::HasFailure()) return;
        ASSERT_EQ(out.size(), static_cast<size_t>(n * n));
      }
    }
  });
}

TEST(SvacLumaMc, WorkedExamples) {
  ForEachTier([](const SvacDspTable& t) {
    // A flat area gives its value at every position.
    for (int pos = 0; pos < 16; ++pos) {
      // Each filter's weights add up to its divisor, so a constant area must come back unchanged,
      // with no rounding drift.
      Surface src(16, 16, 40, 4);
      Rng rng(9);
      src.Fill(Fill::kFlat, rng);
      const uint8_t v = *src.At(0, 0);
      const std::vector<uint8_t> got =
          WithDestination(16, 16, 40, [&](uint8_t* d) { t.lumaMcPut16x16[pos](d, src.At(0, 0), 40); });
      EXPECT_EQ(got, std::vector<uint8_t>(256, v)) << "position " << pos;
    }
    // Half position (2, 0): 0, 255, 255, 0 around the sample gives 255 (319
    // clipped); 255, 0, 0, 255 gives 0.
    struct Case {
      uint8_t around, a, b, expected;
    } cases[] = {{0, 255, 255, 255}, {255, 0, 0, 0}};
    for (const Case& c : cases) {
      std::vector<uint8_t> plane(20 * 20, c.around);
      // Four rows and columns in from the corner leave room for the samples before the block, and
      // 20 x 20 is enough for the 8 + 3 after them.
      uint8_t* src = plane.data() + 4 * 20 + 4;
      src[0] = c.a;
      src[1] = c.b;
      std::vector<uint8_t> dst(20 * 8);
      t.lumaMcPut8x8[2](dst.data(), src, 20);
      // First case: (5 * 255 + 5 * 255 + 4) >> 3 = 319, clipped to 255. Second: (-255 - 255 + 4)
      // >> 3 = -64, clipped to 0.
      EXPECT_EQ(dst[0], c.expected);
    }
  });
}

// ---------------------------------------------------------------------------
// Chroma interpolation

std::vector<uint8_t> ModelChroma(const uint8_t* s, ptrdiff_t st, int n, int mvx, int mvy) {
  // Masking also works on negative vectors: -1 & 7 is 7, the fraction seven eighths above the next
  // lower whole position.
  const int fx = mvx & 7, fy = mvy & 7;
  std::vector<uint8_t> out;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      for (int c = 0; c < 2; ++c) {
        // U and V alternate, so the right neighbour of the same component is two bytes away. The
        // four weights add up to 64 for every fraction.
        auto S = [&](int xx, int yy) { return s[yy * st + 2 * xx + c]; };
        out.push_back(static_cast<uint8_t>(((8 - fx) * (8 - fy) * S(x, y) + fx * (8 - fy) * S(x + 1, y) +
                                            (8 - fx) * fy * S(x, y + 1) + fx * fy * S(x + 1, y + 1) + 32) >> 6));
      }
  return out;
}

TEST(SvacChromaMc, EveryFractionMatchesTheEquationAndReadsOnlyItsFootprint) {
  ForEachTier([](const SvacDspTable& t) {
    for (int n : {4, 8}) {
      const media::SvacChromaMcFn fn = n == 4 ? t.chromaMcPut4x4 : t.chromaMcPut8x8;
      Rng rng = Rng::ForCase("chroma" + std::to_string(n));
      for (int fy = 0; fy < 8; ++fy)
        for (int fx = 0; fx < 8; ++fx)
          for (Fill fill : kernel_test::AllFills()) {
            // The vector's integer part is the caller's: negative vectors
            // carry their fraction in the low bits.
            const int16_t mv[2] = {static_cast<int16_t>(fx - 8 * rng.Range(-3, 3)),
                                   static_cast<int16_t>(fy - 8 * rng.Range(-3, 3))};
            SCOPED_TRACE(::testing::Message() << n << "x" << n << " mv " << mv[0] << "," << mv[1]);
            // One extra byte pair and one extra row beyond the block, for the right and lower
            // neighbours.
            Surface src(2 * n + 2, n + 1, 2 * n + 9, 2);
            src.Fill(fill, rng);
            const std::vector<uint8_t> got =
                WithDestination(n, 2 * n, src.stride(), [&](uint8_t* d) { fn(src.At(0, 0), d, src.stride(), mv); });
            ASSERT_EQ(got, ModelChroma(src.At(0, 0), src.stride(), n, mv[0], mv[1]));
          }
      // Both fractions are nonzero, so all four neighbours carry weight and the whole footprint is
      // in use.
      const int16_t mv[2] = {5, 3};
      // Inclusive bounds: bytes 0 to 2n + 1 are n + 1 pairs, and rows 0 to n are n + 1 rows.
      const ReadWindow window{{0, 0, 2 * n + 1, n}};
      CheckReadWindow(window, 5 + n, [&](const uint8_t* src, int32_t stride) {
        return WithDestination(n, 2 * n, stride, [&](uint8_t* d) { fn(src, d, stride, mv); });
      });
    }
  });
}

TEST(SvacChromaMc, WorkedExamples) {
  ForEachTier([](const SvacDspTable& t) {
    Rng rng(3);
    Surface src(18, 9, 24, 2);
    src.FillRandom(rng);
    // (0, 0) copies the block.
    const int16_t zero[2] = {0, 0};
    std::vector<uint8_t> got = WithDestination(8, 16, 24, [&](uint8_t* d) { t.chromaMcPut8x8(src.At(0, 0), d, 24, zero); });
    EXPECT_EQ(got, src.Block(0, 0, 16, 8));
    // (-1, -1): fractions 7 and 7, weight 49 on the lower right neighbour.
    const int16_t minus[2] = {-1, -1};
    got = WithDestination(4, 8, 24, [&](uint8_t* d) { t.chromaMcPut4x4(src.At(0, 0), d, 24, minus); });
    // With fx = fy = 7 the weights are 1 * 1, 7 * 1, 1 * 7 and 7 * 7. Column 2 is the next U
    // sample, since column 1 holds V.
    const int expected = (1 * *src.At(0, 0) + 7 * *src.At(2, 0) + 7 * *src.At(0, 1) + 49 * *src.At(2, 1) + 32) >> 6;
    EXPECT_EQ(got[0], expected);
    // U and V never mix.
    Surface uv(18, 9, 24, 2);
    // Even bytes are 0 and odd ones 255, margin included. A kernel that stepped by one byte
    // between neighbours would produce values in between.
    for (int y = -2; y < 11; ++y)
      for (int x = -2; x < 20; ++x) *uv.At(x, y) = (x & 1) ? 255 : 0;
    for (int f = 0; f < 8; ++f) {
      const int16_t mv[2] = {static_cast<int16_t>(f), static_cast<int16_t>(7 - f)};
      got = WithDestination(8, 16, 24, [&](uint8_t* d) { t.chromaMcPut8x8(uv.At(0, 0), d, 24, mv); });
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], (i & 1) ? 255 : 0) << "fraction " << f;
    }
  });
}

// ---------------------------------------------------------------------------
// Intra prediction

int F(const uint8_t* a, int k, int step = 1) { return (a[(k - 1) * step] + 2 * a[k * step] + a[(k + 1) * step] + 2) >> 2; }

// Index 0 of both arrays is the shared corner and the neighbours proper start at 1. Kind 7 matches
// none of the branches and keeps the 128.
std::vector<uint8_t> ModelIntraLuma(int n, int kind, const uint8_t* top, const uint8_t* left) {
  std::vector<uint8_t> out;
  // Joins the two arrays into one line through the corner: positive positions run along the top,
  // negative ones down the left. The diagonal of kind 4 can then cross the corner without a
  // special case.
  auto A = [&](int k) { return k >= 0 ? top[k] : left[-k]; };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int v = 128;
      if (kind == 0) v = top[x + 1];
      if (kind == 1) v = left[y + 1];
      if (kind == 2) v = (F(top, x + 1) + F(left, y + 1)) >> 1;
      // The longest reach: at the last sample the filter is centred on index 2n and reads 2n + 1.
      // That makes 10 neighbours for 4x4 and 18 for 8x8.
      if (kind == 3) v = (F(top, x + y + 2) + F(left, x + y + 2)) >> 1;
      if (kind == 4) v = (A(x - y - 1) + 2 * A(x - y) + A(x - y + 1) + 2) >> 2;
      if (kind == 5) v = F(left, y + 1);
      if (kind == 6) v = F(top, x + 1);
      out.push_back(static_cast<uint8_t>(v));
    }
  return out;
}

// Runs once for each of the two interleaved components, stepping two bytes through the neighbours
// and the output. Kind 6 falls through to 128.
std::vector<uint8_t> ModelIntraChroma(int kind, const uint8_t* top, const uint8_t* left) {
  std::vector<uint8_t> out(128);
  for (int c = 0; c < 2; ++c) {
    const uint8_t* t = top + c;
    const uint8_t* l = left + c;
    auto T = [&](int k) { return t[2 * k]; };
    auto L = [&](int k) { return l[2 * k]; };
    int H = 0, V = 0;
    for (int i = 1; i <= 4; ++i) {
      // Slopes come from differences taken symmetrically about neighbour 4, weighted by distance.
      // At i = 4 the lower term is the corner, index 0.
      H += i * (T(4 + i) - T(4 - i));
      V += i * (L(4 + i) - L(4 - i));
    }
    const int b = (17 * H + 16) >> 5, cc = (17 * V + 16) >> 5, a = 16 * (L(8) + T(8));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        int v = 128;
        if (kind == 0) v = (F(t, x + 1, 2) + F(l, y + 1, 2)) >> 1;
        if (kind == 1) v = L(y + 1);
        if (kind == 2) v = T(x + 1);
        if (kind == 3) {
          const int s = a + b * (x - 3) + cc * (y - 3) + 16;
          // Limits are tested before the shift: 8191 >> 5 is 255, while 8192 would give 256 and
          // wrap to 0 in a byte.
          v = s < 0 ? 0 : s >= 8192 ? 255 : s >> 5;
        }
        if (kind == 4) v = F(l, y + 1, 2);
        if (kind == 5) v = F(t, x + 1, 2);
        out[y * 16 + 2 * x + c] = static_cast<uint8_t>(v);
      }
  }
  return out;
}

// Neighbour arrays of `count` bytes against inaccessible pages: every
// neighbour the kernel may read, and not one byte more on either side.
struct GuardedNeighbours {
  GuardedNeighbours(size_t count, Rng& rng, bool extremes)
      : topAfter(count, GuardedSpan::kAfter), leftAfter(count, GuardedSpan::kAfter),
        topBefore(count, GuardedSpan::kBefore), leftBefore(count, GuardedSpan::kBefore), n(count) {
    for (size_t i = 0; i < count; ++i) {
      // The copies for both guard positions receive the same bytes, so one expected block serves
      // for both runs. With extremes set, the values are only 0 and 255, which drives sums to
      // their ends.
      topAfter.data()[i] = topBefore.data()[i] = extremes ? (rng.Next() & 1 ? 255 : 0) : rng.Byte();
      leftAfter.data()[i] = leftBefore.data()[i] = extremes ? (rng.Next() & 1 ? 255 : 0) : rng.Byte();
    }
  }
  GuardedSpan topAfter, leftAfter, topBefore, leftBefore;
  size_t n;
};

TEST(SvacIntra, EveryKindMatchesTheEquationsWithinItsNeighbours) {
  ForEachTier([](const SvacDspTable& t) {
    Rng rng = Rng::ForCase("intra");
    for (int iter = 0; iter < 200; ++iter) {
      // Every fourth round uses only 0 and 255 as neighbours.
      const bool extremes = iter % 4 == 3;
      for (int n : {4, 8}) {
        // Exactly 2n + 2 bytes, the corner plus 2n + 1 neighbours, so reading one more touches a
        // guard page.
        GuardedNeighbours nb(n == 4 ? 10 : 18, rng, extremes);
        for (int kind = 0; kind < 8; ++kind) {
          SCOPED_TRACE(::testing::Message() << "luma " << n << "x" << n << " kind " << kind);
          const media::SvacIntraPredFn fn = n == 4 ? t.intraLuma4x4[kind] : t.intraLuma8x8[kind];
          const std::vector<uint8_t> want = ModelIntraLuma(n, kind, nb.topAfter.data(), nb.leftAfter.data());
          // The first pass has the guard page behind the arrays and the second has it in front,
          // which catches overreads in both directions.
          for (int side = 0; side < 2; ++side) {
            const uint8_t* top = side ? nb.topBefore.data() : nb.topAfter.data();
            const uint8_t* left = side ? nb.leftBefore.data() : nb.leftAfter.data();
            ASSERT_EQ(WithDestination(n, n, 2 * n + 3, [&](uint8_t* d) { fn(d, top, left, 2 * n + 3); }), want);
          }
        }
      }
      // Ten pairs: the corner and nine neighbours of each component. The three-tap filter at the
      // last sample reads the ninth.
      GuardedNeighbours nb(20, rng, extremes);
      for (int kind = 0; kind < 7; ++kind) {
        SCOPED_TRACE(::testing::Message() << "chroma kind " << kind);
        const std::vector<uint8_t> want = ModelIntraChroma(kind, nb.topAfter.data(), nb.leftAfter.data());
        for (int side = 0; side < 2; ++side) {
          const uint8_t* top = side ? nb.topBefore.data() : nb.topAfter.data();
          const uint8_t* left = side ? nb.leftBefore.data() : nb.leftAfter.data();
          ASSERT_EQ(WithDestination(8, 16, 21, [&](uint8_t* d) { t.intraChroma8x8[kind](d, top, left, 21); }), want);
        }
      }
    }
  });
}

TEST(SvacIntra, WorkedExamples) {
  ForEachTier([](const SvacDspTable& t) {
    Rng rng(11);
    uint8_t top[20], left[20];
    for (int i = 0; i < 20; ++i) top[i] = rng.Byte(), left[i] = rng.Byte();
    // The no-neighbour kinds write 128 whatever the arrays hold.
    EXPECT_EQ(WithDestination(8, 8, 8, [&](uint8_t* d) { t.intraLuma8x8[7](d, top, left, 8); }),
              std::vector<uint8_t>(64, 128));
    EXPECT_EQ(WithDestination(4, 4, 4, [&](uint8_t* d) { t.intraLuma4x4[7](d, top, left, 4); }),
              std::vector<uint8_t>(16, 128));
    EXPECT_EQ(WithDestination(8, 16, 16, [&](uint8_t* d) { t.intraChroma8x8[6](d, top, left, 16); }),
              std::vector<uint8_t>(128, 128));
    // Constant neighbours give their value everywhere, the plane included.
    for (int v : {0, 77, 255}) {
      // For the plane, equal neighbours give zero slopes, so s = 32 * v + 16 and the shift by 5
      // returns v exactly: 77 gives 2480 and then 77.
      std::memset(top, v, sizeof top);
      std::memset(left, v, sizeof left);
      for (int kind = 0; kind < 7; ++kind)
        EXPECT_EQ(WithDestination(8, 8, 8, [&](uint8_t* d) { t.intraLuma8x8[kind](d, top, left, 8); }),
                  std::vector<uint8_t>(64, static_cast<uint8_t>(v)));
      for (int kind = 0; kind < 6; ++kind)
        EXPECT_EQ(WithDestination(8, 16, 16, [&](uint8_t* d) { t.intraChroma8x8[kind](d, top, left, 16); }),
                  std::vector<uint8_t>(128, static_cast<uint8_t>(v)));
    }
    // A plane whose sums run to 8192 and above clips to 255 (U rises
    // steeply to the lower right), one whose sums run below 0 to 0 (V falls).
    for (int k = 0; k < 10; ++k) {
      top[2 * k] = left[2 * k] = static_cast<uint8_t>(k < 5 ? 0 : 255);
      top[2 * k + 1] = left[2 * k + 1] = static_cast<uint8_t>(k < 5 ? 255 : 0);
    }
    const std::vector<uint8_t> plane =
        WithDestination(8, 16, 16, [&](uint8_t* d) { t.intraChroma8x8[3](d, top, left, 16); });
    // For U each difference is 255, so H = V = 2550 and both slopes are 1355. With a = 16 * 510 =
    // 8160, s = 8160 + 2 * 4 * 1355 + 16. V has a = 0 and slopes of -1355.
    EXPECT_EQ(plane[7 * 16 + 14], 255);  // U at (7, 7): s = 19016
    EXPECT_EQ(plane[7 * 16 + 15], 0);    // V at (7, 7): s = -10824
    EXPECT_EQ(plane, ModelIntraChroma(3, top, left));
  });
}

// ---------------------------------------------------------------------------
// Deblocking

struct EdgeArgs {
  // bS1 applies to the first half of the edge and bS2 to the second, except that a bS1 of 3 makes
  // the whole edge strong.
  int alpha, beta, index, bS1, bS2, bitDepth;
};

// Filters one line p[0..3] (p0..p3), q[0..3] (q0..q3) by the equations.
void ModelLine(int* p, int* q, const EdgeArgs& e, bool luma, int tc0, bool strong) {
  auto a = [](int v) { return v < 0 ? -v : v; };
  // Every formula below uses the samples as they were before filtering. Reading p or q directly
  // would feed already changed values into the later ones.
  const int P0 = p[0], P1 = p[1], P2 = p[2], P3 = p[3], Q0 = q[0], Q1 = q[1], Q2 = q[2], Q3 = q[3];
  // All three comparisons are strict, so an alpha or beta of 0 turns the filter off completely.
  if (!(a(P0 - Q0) < e.alpha && a(P1 - P0) < e.beta && a(Q1 - Q0) < e.beta)) return;
  const bool ap = a(P2 - P0) < e.beta, aq = a(Q2 - Q0) < e.beta;
  if (strong) {
    // A second, tighter limit on the step: with alpha 40 it must be below 12. Larger steps get the
    // weaker filter, which changes only p0 or q0.
    const bool small = a(P0 - Q0) < (e.alpha >> 2) + 2;
    if (ap && small) {
      p[0] = (P2 + P1 + 3 * P0 + 2 * Q0 + Q1 + 4) >> 3;
      // Chroma changes only the sample next to the edge, even in the strong filter.
      if (luma) {
        p[1] = (P2 + P1 + P0 + Q0 + 2) >> 2;
        p[2] = (2 * P3 + 2 * P2 + 2 * P1 + P0 + Q0 + 4) >> 3;
      }
    } else {
      p[0] = (2 * P1 + P0 + Q1 + 2) >> 2;
    }
    if (aq && small) {
      q[0] = (Q2 + Q1 + 3 * Q0 + 2 * P0 + P1 + 4) >> 3;
      if (luma) {
        q[1] = (Q2 + Q1 + Q0 + P0 + 2) >> 2;
        q[2] = (2 * Q3 + 2 * Q2 + 2 * Q1 + Q0 + P0 + 4) >> 3;
      }
    } else {
      q[0] = (2 * Q1 + Q0 + P1 + 2) >> 2;
    }
    return;
  }
  // Each smooth side widens the luma limit by one, so it runs from tc0 to tc0 + 2. Chroma has a
  // fixed extra of 1.
  const int tc = luma ? tc0 + ap + aq : tc0 + 1;
  const int delta = std::clamp((4 * (Q0 - P0) + P1 - Q1 + 4) >> 3, -tc, tc);
  p[0] = Clip(P0 + delta);
  q[0] = Clip(Q0 - delta);
  // The second sample moves by at most tc0, without the widening, so it stays as it is when tc0 is
  // 0.
  if (luma && ap) p[1] = Clip(P1 + std::clamp((P3 + P2 + P0 + Q0 - 4 * P1 + 2) >> 2, -tc0, tc0));
  if (luma && aq) q[1] = Clip(Q1 + std::clamp((Q3 + Q2 + Q0 + P0 - 4 * Q1 + 2) >> 2, -tc0, tc0));
}

enum EdgeKind { kLumaH, kLumaV, kChromaH, kChromaV };
const char* const kEdgeNames[] = {"luma horizontal", "luma vertical", "chroma horizontal", "chroma vertical"};

// The model of a whole edge on a copy of the picture around q0.
void ModelEdge(EdgeKind kind, uint8_t* q0, ptrdiff_t stride, const EdgeArgs& e) {
  const bool luma = kind == kLumaH || kind == kLumaV;
  // Lines: 16 of each luma edge; the chroma ones as 8 positions x 2 parts.
  for (int line = 0; line < 16; ++line) {
    uint8_t* q = nullptr;
    ptrdiff_t step = 0;
    switch (kind) {
      case kLumaH: q = q0 + line, step = stride; break;
      case kLumaV: q = q0 + line * stride, step = 1; break;
      case kChromaH: q = q0 + line, step = stride; break;
      // For the vertical chroma edge, the upper bits of line select one of eight rows and the
      // lowest bit selects U or V. Equal components lie two bytes apart, hence the step of 2.
      case kChromaV: q = q0 + (line >> 1) * stride + (line & 1), step = 2; break;
    }
    const bool firstHalf = line < 8;
    const bool strong = e.bS1 == 3;
    // Eight lines per half. On the vertical chroma edge these are the two components of four rows.
    const int bS = strong ? 3 : firstHalf ? e.bS1 : e.bS2;
    if (bS == 0) continue;
    // The table index grows with the strength and is limited to 0..55 at both ends. At a depth of
    // 10 the limit is multiplied by 4, although the samples here remain bytes.
    const int tc0 = strong ? 0 : media::kSvacDeblockTc0[std::clamp(e.index + bS - 1, 0, 55)] << (e.bitDepth - 8);
    int p[4], qq[4];
    // Index 0 is the sample next to the edge on either side, so p is loaded backwards from q0.
    for (int i = 0; i < 4; ++i) p[i] = q[-(i + 1) * step], qq[i] = q[i * step];
    ModelLine(p, qq, e, luma, tc0, strong);
    for (int i = 0; i < 4; ++i) q[-(i + 1) * step] = static_cast<uint8_t>(p[i]), q[i * step] = static_cast<uint8_t>(qq[i]);
  }
}

media::SvacDeblockEdgeFn EdgeFn(const SvacDspTable& t, EdgeKind k) {
  return k == kLumaH ? t.deblockLumaHorizontalEdge : k == kLumaV ? t.deblockLumaVerticalEdge
         : k == kChromaH ? t.deblockChromaHorizontalEdge : t.deblockChromaVerticalEdge;
}

// A picture area of 24 x 24 bytes around an edge at (8, 8) whose sides differ
// by a small step with small noise, so that every filter branch is taken.
void FillEdgeArea(std::vector<uint8_t>& area, Rng& rng) {
  const int base = rng.Range(0, 255), step = rng.Range(-24, 24), noise = rng.Range(0, 12);
  // About one area in eight is pure noise, which mostly fails the gates; the others have steps
  // small enough to pass them.
  const bool wild = rng.Range(0, 7) == 0;
  for (size_t i = 0; i < area.size(); ++i) {
    const int x = static_cast<int>(i % 24), y = static_cast<int>(i / 24);
    // Counts how many of the two edges through (8, 8) a sample lies beyond, so the same area has a
    // step across both the horizontal and the vertical edge.
    const int side = (x >= 8) + (y >= 8);
    area[i] = static_cast<uint8_t>(wild ? rng.Byte() : Clip(base + side * step + rng.Range(-noise, noise)));
  }
}

TEST(SvacDeblock, EveryEdgeMatchesTheEquations) {
  ForEachTier([](const SvacDspTable& t) {
    Rng rng = Rng::ForCase("deblock");
    // Covers strong with and without a second strength, equal and different normal halves, one
    // half switched off, and an edge with nothing to filter.
    const int strengths[][2] = {{3, 0}, {3, 2}, {2, 2}, {1, 0}, {0, 1}, {2, 1}, {0, 0}};
    for (int iter = 0; iter < 400; ++iter) {
      for (const auto& bs : strengths) {
        for (int k = 0; k < 4; ++k) {
          // The index range runs past both ends of the table to exercise its limits. Members in
          // braces are evaluated left to right, so the random draws have a fixed order.
          EdgeArgs e{rng.Range(0, 80), rng.Range(0, 24), rng.Range(-8, 64), bs[0], bs[1], iter % 5 == 4 ? 10 : 8};
          SCOPED_TRACE(::testing::Message() << kEdgeNames[k] << " alpha " << e.alpha << " beta " << e.beta << " index "
                                            << e.index << " bS " << e.bS1 << "," << e.bS2 << " depth " << e.bitDepth);
          std::vector<uint8_t> area(24 * 24);
          FillEdgeArea(area, rng);
          std::vector<uint8_t> want = area;
          ModelEdge(static_cast<EdgeKind>(k), want.data() + 8 * 24 + 8, 24, e);
          EdgeFn(t, static_cast<EdgeKind>(k))(area.data() + 8 * 24 + 8, 24, e.alpha, e.beta, e.index, e.bS1, e.bS2,
                                              e.bitDepth);
          // Compares the whole area, so a stray write anywhere around the edge fails too.
          ASSERT_EQ(area, want);
        }
      }
    }
  });
}

TEST(SvacDeblock, ReadsFourSamplesOnEachSide) {
  ForEachTier([](const SvacDspTable& t) {
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(kEdgeNames[k]);
      const bool horizontal = k == kLumaH || k == kChromaH;
      const int along = k == kChromaV ? 8 : 16;
      // A vertical chroma edge has eight rows with four U/V pairs on each side, hence 8 bytes. The
      // other edges have 16 lines and four samples on each side.
      const int across = k == kChromaV ? 8 : 4;  // bytes on each side
      const ReadWindow window = horizontal ? ReadWindow{{0, -4, 15, 3}} : ReadWindow{{-across, 0, across - 1, along - 1}};
      const kernel_test::Rect b = window.Bounds();
      // 3 runs the strong filter over the whole edge. 1 runs the normal one, with strength 2 on
      // the second half.
      for (int bs1 : {3, 1}) {
        // Thresholds of 255: nearly every line of the random window passes
        // the gates, so the filters read all they may.
        CheckReadWindow(
            window, 31 + k,
            [&](const uint8_t* src, int32_t stride) {
              // The kernels filter in place, so the const has to go. The output handed back is the
              // window itself after filtering.
              uint8_t* q0 = const_cast<uint8_t*>(src);
              EdgeFn(t, static_cast<EdgeKind>(k))(q0, stride, 255, 255, 40, bs1, 2, 8);
              std::vector<uint8_t> out;
              for (int y = b.y0; y <= b.y1; ++y)
                for (int x = b.x0; x <= b.x1; ++x) out.push_back(q0[y * stride + x]);
              return out;
            },
            true);
      }
    }
  });
}

TEST(SvacDeblock, WorkedExamples) {
  ForEachTier([](const SvacDspTable& t) {
    // A line whose |p0 - q0| equals alpha is left alone; one below it is not.
    for (int diff : {10, 9}) {
      std::vector<uint8_t> area(24 * 24, 100);
      for (int y = 0; y < 24; ++y)
        for (int x = 8; x < 24; ++x) area[y * 24 + x] = static_cast<uint8_t>(100 + diff);
      const std::vector<uint8_t> before = area;
      // alpha is 10, so a step of 10 fails the strict comparison, while 9 passes. Both sides are
      // flat, which satisfies the beta conditions.
      t.deblockLumaVerticalEdge(area.data() + 8 * 24 + 8, 24, 10, 4, 20, 2, 2, 8);
      EXPECT_EQ(area == before, diff == 10) << "difference " << diff;
    }
    // bS1 = 3 with bS2 = 0 filters the whole edge strongly, and an index
    // beyond the table uses its last entry (7): p0 - q0 = 30 moves by the
    // full tc = 7 + 2 (the unclipped delta is 11).
    std::vector<uint8_t> area(24 * 24);
    for (size_t i = 0; i < area.size(); ++i) area[i] = (i / 24) >= 8 ? 130 : 100;
    std::vector<uint8_t> strong = area;
    t.deblockLumaHorizontalEdge(strong.data() + 8 * 24 + 8, 24, 40, 10, 0, 3, 0, 8);
    // Column 23 is the last of the 16 lines, in the half whose own strength is 0. The step of 30
    // exceeds the tighter limit of 12, so p0 becomes (2 * 100 + 100 + 130 + 2) >> 2 = 108.
    EXPECT_NE(strong[7 * 24 + 23], 100) << "second half filtered strongly";
    std::vector<uint8_t> normal = area;
    t.deblockLumaHorizontalEdge(normal.data() + 8 * 24 + 8, 24, 40, 10, 200, 2, 2, 8);
    EXPECT_EQ(normal[7 * 24 + 8], 100 + 9);
    EXPECT_EQ(normal[8 * 24 + 8], 130 - 9);
    // With tc0 = 0 (index 0) luma still moves by ap + aq, chroma by 1.
    normal = area;
    t.deblockLumaHorizontalEdge(normal.data() + 8 * 24 + 8, 24, 40, 10, 0, 1, 1, 8);
    // Both sides are flat, so ap and aq hold and the limit is 0 + 1 + 1 = 2.
    EXPECT_EQ(normal[7 * 24 + 8], 102);
    normal = area;
    t.deblockChromaHorizontalEdge(normal.data() + 8 * 24 + 8, 24, 40, 10, 0, 1, 1, 8);
    EXPECT_EQ(normal[7 * 24 + 8], 101);
    // Column 9 is the other component of the first pair, which must be filtered along with column
    // 8.
    EXPECT_EQ(normal[8 * 24 + 9], 129);
  });
}

// ---------------------------------------------------------------------------
// Inverse transforms

const int kT8[8][8] = {
    {8, 8, 8, 8, 8, 8, 8, 8},         {12, 10, 6, 3, -3, -6, -10, -12}, {10, 4, -4, -10, -10, -4, 4, 10},
    {10, -3, -12, -6, 6, 12, 3, -10}, {8, -8, -8, 8, 8, -8, -8, 8},     {6, -12, 3, 10, -10, -3, 12, -6},
    {4, -10, 10, -4, -4, 10, -10, 4}, {3, -6, 10, -12, 12, -10, 6, -3},
};
// Row k is the k-th basis function and the column is the sample position. The first row is
// constant, so the first coefficient contributes equally to every sample.
const int kT4[4][4] = {{4, 4, 4, 4}, {5, 2, -2, -5}, {4, -4, -4, 4}, {2, -5, 5, -2}};

// The 8x8 transform's value v of every sample (vertical stage shifted by 3
// and limited), from the matrix.
std::vector<int> ModelIdct8(const std::vector<int32_t>& c) {
  // 64-bit sums keep the model exact for any 32-bit coefficients the tests supply.
  int64_t mid[8][8];
  for (int i = 0; i < 8; ++i)
    for (int n = 0; n < 8; ++n) {
      int64_t s = 0;
      for (int k = 0; k < 8; ++k) s += int64_t{c[i * 8 + k]} * kT8[k][n];
      // Horizontal stage first. The shift has no rounding term and must happen between the stages,
      // since shifting once by 6 at the end would give other low bits.
      mid[i][n] = s >> 3;
    }
  std::vector<int> v(64);
  for (int m = 0; m < 8; ++m)
    for (int n = 0; n < 8; ++n) {
      int64_t s = 0;
      for (int k = 0; k < 8; ++k) s += kT8[k][m] * mid[k][n];
      // Limits the shifted value to -65535..65535. The bounds are tested before the shift: 524288
      // >> 3 would be 65536, and anything below -524280 would shift to -65536.
      v[m * 8 + n] = s < -524280 ? -65535 : s >= 524288 ? 65535 : static_cast<int>(s >> 3);
    }
  return v;
}

std::vector<int> ModelIdct4(const std::vector<int32_t>& c) {
  int64_t mid[4][4];
  for (int i = 0; i < 4; ++i)
    for (int n = 0; n < 4; ++n) {
      mid[i][n] = 0;
      for (int k = 0; k < 4; ++k) mid[i][n] += int64_t{c[i * 4 + k]} * kT4[k][n];
    }
  std::vector<int> v(16);
  for (int m = 0; m < 4; ++m)
    for (int n = 0; n < 4; ++n) {
      int64_t s = 0;
      for (int k = 0; k < 4; ++k) s += kT4[k][m] * mid[k][n];
      // There is no shift between the 4x4 stages. The limit applies to the full sum, and the
      // caller's rounding shift by 10 follows.
      v[m * 4 + n] = static_cast<int>(std::clamp<int64_t>(s, -262143, 262143));
    }
  return v;
}

// Coefficient blocks: sparse small ones (what streams carry) and dense ones
// up to 2^16 in magnitude, whose sums reach the limits.
std::vector<int32_t> RandomCoefficients(Rng& rng, int iter) {
  std::vector<int32_t> c(64, 0);
  const int mode = iter % 4;
  const int mag = mode == 0 ? 65535 : mode == 1 ? 4095 : mode == 2 ? 300 : 32;
  const int count = mode == 3 ? 64 : rng.Range(1, 64);
  // Positions may repeat, and a later draw overwrites an earlier one. The count is therefore only
  // an upper bound on the nonzero coefficients.
  for (int i = 0; i < count; ++i) c[rng.Range(0, 63)] = rng.Range(-mag, mag);
  return c;
}

TEST(SvacIdct, TransformsMatchTheMatrixAndClearTheirInput) {
  ForEachTier([](const SvacDspTable& t) {
    Rng rng = Rng::ForCase("idct");
    for (int iter = 0; iter < 2000; ++iter) {
      SCOPED_TRACE(::testing::Message() << "block " << iter);
      const std::vector<int32_t> c = RandomCoefficients(rng, iter);
      // Eight rows at a stride of 11. The three extra bytes in each row hold random data that must
      // survive the transform.
      std::vector<uint8_t> pred(8 * 11);
      for (auto& b : pred) b = rng.Byte();
      const std::vector<int> v8 = ModelIdct8(c), v4 = ModelIdct4(c);
      std::vector<uint8_t> want8 = pred, want4 = pred;
      // Filled with -7 so that the ninth entry of each row shows whether the residual kernel
      // writes past its eight.
      std::vector<int16_t> wantRes(8 * 9, -7);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          want8[y * 11 + x] = static_cast<uint8_t>(Clip(pred[y * 11 + x] + ((v8[y * 8 + x] + 128) >> 8)));
          wantRes[y * 9 + x] = static_cast<int16_t>((v8[y * 8 + x] + 128) >> 8);
          // Only the upper left 4x4 samples change; the rest of want4 keeps the prediction, so a
          // wider write is caught.
          if (x < 4 && y < 4) want4[y * 11 + x] = static_cast<uint8_t>(Clip(pred[y * 11 + x] + ((v4[y * 4 + x] + 512) >> 10)));
        }
      std::vector<int32_t> buf = c;
      std::vector<uint8_t> got = pred;
      t.idctAdd8x8(got.data(), buf.data(), 11);
      ASSERT_EQ(got, want8);
      // Clearing the coefficients is part of the kernel's contract: a caller can fill the next
      // block sparsely without wiping the buffer first.
      ASSERT_EQ(buf, std::vector<int32_t>(64, 0));
      buf = c;
      got = pred;
      t.idctAdd4x4(got.data(), buf.data(), 11);
      ASSERT_EQ(got, want4);
      ASSERT_EQ(buf, std::vector<int32_t>(64, 0)) << "all 64 entries are cleared";
      buf = c;
      std::vector<int16_t> res(8 * 9, -7);
      t.idctResidual8x8(res.data(), buf.data(), 9);
      ASSERT_EQ(res, wantRes);
      ASSERT_EQ(buf, std::vector<int32_t>(64, 0));
    }
  });
}

TEST(SvacIdct, WorkedExamples) {
  ForEachTier([](const SvacDspTable& t) {
    // Only the first coefficient c: (c + 128) >> 8 added to every sample.
    for (int c : {1000, -1000, 127, 128, 5000}) {
      std::vector<int32_t> buf(64, 0);
      buf[0] = c;
      std::vector<uint8_t> dst(64, 100);
      t.idctAdd8x8(dst.data(), buf.data(), 8);
      // Both stages multiply the first coefficient by 8 and shift by 3, so it arrives unchanged.
      // 127 adds 0, 128 adds 1, and -1000 adds -872 >> 8 = -4 and gives 96.
      EXPECT_EQ(dst, std::vector<uint8_t>(64, static_cast<uint8_t>(Clip(100 + ((c + 128) >> 8))))) << c;
    }
    // Zero coefficients leave the prediction alone.
    std::vector<int32_t> zero(64, 0);
    std::vector<uint8_t> dst(64, 42);
    t.idctAdd8x8(dst.data(), zero.data(), 8);
    t.idctAdd4x4(dst.data(), zero.data(), 8);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 42));
    // Residual plus prediction beyond 0..255 clips.
    std::vector<int32_t> big(64, 0);
    // (60000 + 128) >> 8 = 234, and 200 + 234 is beyond 255.
    big[0] = 60000;
    dst.assign(64, 200);
    t.idctAdd8x8(dst.data(), big.data(), 8);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 255));
    // One entry is enough, because the previous call cleared the block. The sum 16 * -60000 is
    // limited to -262143, which rounds to -256 and takes 255 down to 0.
    big[0] = -60000;
    t.idctAdd4x4(dst.data(), big.data(), 8);
    EXPECT_EQ(dst[0], 0);
    // The fifth sample lies outside the 4x4 block and keeps its value.
    EXPECT_EQ(dst[4], 255);
  });
}

TEST(SvacChromaResidual, AddsClipsInPlaceAndClears) {
  ForEachTier([](const SvacDspTable& t) {
    Rng rng = Rng::ForCase("chroma residual");
    for (int iter = 0; iter < 300; ++iter) {
      // The residual is planar, 64 U values and then 64 V values, while the prediction and the
      // output interleave the two.
      std::vector<int16_t> res(128);
      // Every third round uses the full 16-bit range, where 255 + 32767 no longer fits in 16 bits.
      // A kernel that adds in 16 bits has to saturate to match.
      const int mag = iter % 3 == 0 ? 32767 : 300;
      for (auto& r : res) r = static_cast<int16_t>(rng.Range(-mag, mag));
      std::vector<uint8_t> pred(8 * 19);
      for (auto& b : pred) b = rng.Byte();
      // The filler value 9 lies beyond the 16 bytes of each row and must still be there
      // afterwards.
      std::vector<uint8_t> want(8 * 21, 9);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          want[y * 21 + 2 * x] = static_cast<uint8_t>(Clip(pred[y * 19 + 2 * x] + res[y * 8 + x]));
          want[y * 21 + 2 * x + 1] = static_cast<uint8_t>(Clip(pred[y * 19 + 2 * x + 1] + res[64 + y * 8 + x]));
        }
      std::vector<int16_t> buf = res;
      std::vector<uint8_t> dst(8 * 21, 9);
      // The destination stride comes before the prediction stride. They differ here, so swapping
      // them would show.
      t.chromaResidualAdd8x8(buf.data(), pred.data(), dst.data(), 21, 19);
      ASSERT_EQ(dst, want);
      ASSERT_EQ(buf, std::vector<int16_t>(128, 0));
      // In place: the destination is the prediction.
      buf = res;
      std::vector<uint8_t> inPlace(8 * 19);
      for (int i = 0; i < 8 * 19; ++i) inPlace[i] = pred[i];
      t.chromaResidualAdd8x8(buf.data(), inPlace.data(), inPlace.data(), 19, 19);
      // Compares row by row and only the 16 picture bytes, since the two buffers have different
      // strides and padding.
      for (int y = 0; y < 8; ++y)
        ASSERT_TRUE(std::equal(inPlace.begin() + y * 19, inPlace.begin() + y * 19 + 16, want.begin() + y * 21));
    }
  });
}

TEST(SvacChromaSplit, EvenBytesToUOddBytesToV) {
  // The 99s are padding between the 6 used bytes and the stride of 8; one of them in the output
  // would mean the width was ignored.
  const uint8_t src[2][8] = {{1, 2, 3, 4, 5, 6, 99, 99}, {7, 8, 9, 10, 11, 12, 99, 99}};
  uint8_t u[6] = {}, v[6] = {};
  // Width 3 counts pairs, so each output row has 3 bytes, and the rows are written without gaps.
  Tiers()[0].table.chromaSplit(&src[0][0], u, v, 3, 2, 8);
  EXPECT_EQ(std::vector<uint8_t>(u, u + 6), (std::vector<uint8_t>{1, 3, 5, 7, 9, 11}));
  EXPECT_EQ(std::vector<uint8_t>(v, v + 6), (std::vector<uint8_t>{2, 4, 6, 8, 10, 12}));
}

// ---------------------------------------------------------------------------
// The table

TEST(SvacKernelTable, SlotsByTier) {
  const SvacDspTable& plain = Tiers()[0].table;
  // Every slot holds a kernel.
  const auto* slots = reinterpret_cast<const media::SvacPrefetchFn*>(&plain);
  for (size_t i = 0; i < sizeof(SvacDspTable) / sizeof(media::SvacPrefetchFn); ++i) EXPECT_NE(slots[i], nullptr) << i;
  EXPECT_EQ(plain.idctAdd8x8, &media::SvacIdctAdd8x8);
  EXPECT_EQ(plain.intraLuma8x8[3], media::kSvacIntraLuma8x8[3]);
  // MMX and SSE alone change nothing.
  SvacDspTable sse;
  media::SvacDsp_Fill(&sse, STUDIO_CPU_MMX | STUDIO_CPU_SSE);
  // Comparing bytes is enough, as the table consists of pointers without padding.
  EXPECT_EQ(std::memcmp(&sse, &plain, sizeof sse), 0);
  const SvacDspTable& sse2 = Tiers()[1].table;
  // The intra 4x4 kinds, the chroma plane and the split stay portable; every
  // other kernel slot has its SSE2 member.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sse2.intraLuma4x4[i], plain.intraLuma4x4[i]);
  EXPECT_EQ(sse2.intraChroma8x8[3], plain.intraChroma8x8[3]);
  EXPECT_EQ(sse2.chromaSplit, plain.chromaSplit);
  for (int i = 0; i < 16; ++i) {
    // Inequality only shows that the slot was replaced. Whether the replacement computes the same
    // bytes is left to the tests above.
    EXPECT_NE(sse2.lumaMcPut8x8[i], plain.lumaMcPut8x8[i]);
    EXPECT_NE(sse2.lumaMcPut16x16[i], plain.lumaMcPut16x16[i]);
  }
  for (int i = 0; i < 8; ++i) EXPECT_NE(sse2.intraLuma8x8[i], plain.intraLuma8x8[i]);
  for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_NE(sse2.intraChroma8x8[i], plain.intraChroma8x8[i]);
  EXPECT_NE(sse2.deblockLumaHorizontalEdge, plain.deblockLumaHorizontalEdge);
  EXPECT_NE(sse2.deblockChromaVerticalEdge, plain.deblockChromaVerticalEdge);
  EXPECT_NE(sse2.idctAdd4x4, plain.idctAdd4x4);
  EXPECT_NE(sse2.idctResidual8x8, plain.idctResidual8x8);
  EXPECT_NE(sse2.chromaResidualAdd8x8, plain.chromaResidualAdd8x8);
  EXPECT_NE(sse2.chromaMcPut4x4, plain.chromaMcPut4x4);
}

TEST(SvacKernelTable, InitFollowsTheTierMaskAndNeverRewritesAHeldTable) {
  // The mask is shared by the whole process, so it is saved here and put back before the last
  // checks.
  const uint32_t saved = StudioCpu_Mask();
  const SvacDspTable* first = media::SvacDsp_Init();
  // A copy of the contents, taken before the mask changes, to compare with what the held pointer
  // shows afterwards.
  const SvacDspTable copy = *first;
  EXPECT_EQ(media::SvacDsp_Init(), first);
  StudioCpu_SetMask(0);
  const SvacDspTable* plain = media::SvacDsp_Init();
  // A mask of 0 must select the same kernels as filling from an empty feature word.
  EXPECT_EQ(std::memcmp(plain, &Tiers()[0].table, sizeof *plain), 0);
  StudioCpu_SetMask(saved);
  // Restoring the mask must return the very same table, and its bytes must have survived the
  // switch, because callers keep the pointer.
  EXPECT_EQ(media::SvacDsp_Init(), first);
  EXPECT_EQ(std::memcmp(first, &copy, sizeof copy), 0);
}

}  // namespace
