// The vector members of the H.265 kernel tables against the plain members:
// each table is filled for a processor tier and every slot that the tier
// changes must give the plain member's bytes exactly, on random and extreme
// inputs, with its inputs against inaccessible pages (so that a read past
// what the plain member reads faults) and its destination fenced by
// canaries. A tier the processor lacks is skipped and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hevc/kernels/hevc_kernels.h"
#include "hevc/tests/hevc_guard.h"
#include "studio_cpu.h"
#include "studio_test.h"

namespace {

using hevc_test::GuardedBytes;

struct Tier {
  const char* name;
  uint32_t features;
};
const Tier kTiers[] = {
    {"sse41", STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41 | STUDIO_CPU_SSE42},
    {"avx2", STUDIO_CPU_ALL},
};

void PrintTo(const Tier& t, std::ostream* os) { *os << t.name; }

class HevcTierKernels : public ::testing::TestWithParam<Tier> {
 protected:
  void SetUp() override {
    STUDIO_SKIP_WITHOUT_CPU(GetParam().features & (STUDIO_CPU_SSE41 | STUDIO_CPU_SSE42 | STUDIO_CPU_AVX2),
                            GetParam().name << " tier");
  }

  // Runs body(plain, vec, bitDepth, bps, maxVal) with a table of the plain
  // members and one of this tier's members, at 8 and at 10 bits (bps bytes a
  // sample, samples up to maxVal); stops at a fatal failure.
  template <class Table, class Body>
  void ForEachDepth(void (*init)(Table*, int32_t, uint32_t), Body body) {
    for (const int bitDepth : {8, 10}) {
      Table plain, vec;
      init(&plain, bitDepth, 0);
      init(&vec, bitDepth, GetParam().features);
      body(static_cast<const Table&>(plain), static_cast<const Table&>(vec), bitDepth, bitDepth > 8 ? 2 : 1,
           (1 << bitDepth) - 1);
      if (HasFatalFailure()) return;
    }
  }
};

using TransformTable = HevcTransformFilterTable;
using IntraTable = HevcIntraPredTable;

// A picture area in guarded memory: rows of `rowBytes`, the block of
// n x n samples at column `col`; the last row ends at the guard page (kAfter)
// or the first row starts at it (kBefore) when col is 0 and rowBytes is the
// block's width.
class GuardedPlane {
 public:
  GuardedPlane(int rows, int32_t strideBytes, GuardedBytes::Side side)
      : stride_(strideBytes), mem_(static_cast<size_t>(rows) * strideBytes, side) {}
  uint8_t* at(int x, int y, int bytesPerSample) {
    return mem_.data() + static_cast<size_t>(y) * stride_ + x * bytesPerSample;
  }
  uint8_t* data() { return mem_.data(); }
  size_t size() const { return mem_.size(); }
  int32_t stride() const { return stride_; }

 private:
  int32_t stride_;
  GuardedBytes mem_;
};

std::vector<uint8_t> Snapshot(GuardedPlane& p) { return {p.data(), p.data() + p.size()}; }

// ---------------------------------------------------------------------------
// Residual slots 5 to 10.

enum class Coefs { kSmall, kSparse, kRandom16, kExtremes, kLoneDc, kZero, kCorner };

void FillCoefs(Coefs kind, int16_t* c, int n, std::mt19937& rng) {
  // kCorner: random values in a top-left region of random height and width
  // (the shapes low-frequency residuals have), zero elsewhere.
  const int cornerRows = 1 + static_cast<int>(rng() % n), cornerCols = 1 + static_cast<int>(rng() % n);
  for (int i = 0; i < n * n; ++i) {
    switch (kind) {
      case Coefs::kSmall: c[i] = static_cast<int16_t>(static_cast<int>(rng() % 1025) - 512); break;
      case Coefs::kSparse:
        c[i] = rng() % 6 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 8001) - 4000) : 0;
        break;
      case Coefs::kRandom16: c[i] = static_cast<int16_t>(rng()); break;
      case Coefs::kExtremes: c[i] = rng() & 1 ? 32767 : -32768; break;
      case Coefs::kLoneDc: c[i] = i == 0 ? static_cast<int16_t>(rng()) : 0; break;
      case Coefs::kZero: c[i] = 0; break;
      case Coefs::kCorner:
        c[i] = i / n < cornerRows && i % n < cornerCols ? static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000)
                                                        : 0;
        break;
    }
  }
}

TEST_P(HevcTierKernels, ResidualSlotsGiveThePlainSamples) {
  std::mt19937 rng(2026);
  ForEachDepth(HevcDsp_InitTransformFilterTable,
               [&](const TransformTable& plain, const TransformTable& vec, int bitDepth, int bps, int maxVal) {
    for (int slot = kHevcSlotTransformSkip4x4; slot <= 10; ++slot) {
      const HevcResidualFn v = HevcDsp_ResidualSlot(vec, slot);
      const HevcResidualFn p = HevcDsp_ResidualSlot(plain, slot);
      if (v == p) continue;
      const int n = slot <= 7 ? 4 : 1 << (slot - 5);
      for (const Coefs kind : {Coefs::kSmall, Coefs::kSparse, Coefs::kRandom16, Coefs::kExtremes,
                               Coefs::kLoneDc, Coefs::kZero, Coefs::kCorner}) {
        for (int rep = 0; rep < (kind == Coefs::kCorner ? 32 : 4); ++rep) {
          SCOPED_TRACE("depth " + std::to_string(bitDepth) + " slot " + std::to_string(slot) +
                       " coefficients " + std::to_string(static_cast<int>(kind)) + " rep " +
                       std::to_string(rep));
          const auto side = rep & 1 ? GuardedBytes::kBefore : GuardedBytes::kAfter;
          GuardedBytes coefs(static_cast<size_t>(n) * n * 2, side);
          FillCoefs(kind, coefs.as<int16_t>(), n, rng);
          const std::vector<uint8_t> coefCopy(coefs.data(), coefs.data() + coefs.size());
          // Odd reps: a plane exactly as wide as the block, against the guard;
          // even reps: a wider plane whose samples right of the block are
          // canaries.
          const int32_t stride = (rep & 1 ? n : n + 24) * bps;
          GuardedPlane a(n, stride, side), b(n, stride, side);
          for (size_t i = 0; i < a.size(); ++i) {
            int s = rep % 4 < 2 ? static_cast<int>(rng()) : (rep % 4 == 2 ? 0 : -1);
            a.data()[i] = static_cast<uint8_t>(s);
          }
          if (bps == 2) {
            for (size_t i = 1; i < a.size(); i += 2) a.data()[i] &= static_cast<uint8_t>(maxVal >> 8);
          }
          memcpy(b.data(), a.data(), a.size());
          p(a.data(), std::vector<int16_t>(coefs.as<int16_t>(), coefs.as<int16_t>() + n * n).data(),
            stride);
          v(b.data(), coefs.as<int16_t>(), stride);
          ASSERT_EQ(Snapshot(a), Snapshot(b));
          ASSERT_EQ(coefCopy, std::vector<uint8_t>(coefs.data(), coefs.data() + coefs.size()))
              << "the coefficient block changed";
        }
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Intra mode slots 1 to 4 and 6 to 9.

// A reference array as the block routine lays it out: N + 1 scratch samples
// below the corner, the corner, 2N samples, nothing more, against a guard
// page on one side.
class GuardedRef {
 public:
  GuardedRef(int n, int bps, GuardedBytes::Side side)
      : n_(n), bps_(bps), mem_(static_cast<size_t>(3 * n + 2) * bps, side) {}
  void Set(const std::vector<int>& v) {  // v[0] is the corner
    for (size_t i = 0; i < v.size(); ++i) {
      uint8_t* p = mem_.data() + (n_ + 1 + i) * bps_;
      p[0] = static_cast<uint8_t>(v[i]);
      if (bps_ == 2) p[1] = static_cast<uint8_t>(v[i] >> 8);
    }
  }
  void* at() { return mem_.data() + (n_ + 2) * bps_; }

 private:
  int n_, bps_;
  GuardedBytes mem_;
};

TEST_P(HevcTierKernels, IntraModeSlotsGiveThePlainSamples) {
  std::mt19937 rng(1604);
  ForEachDepth(HevcDsp_InitIntraPredTable,
               [&](const IntraTable& plain, const IntraTable& vec, int bitDepth, int bps, int maxVal) {
    for (int k = 2; k <= 5; ++k) {
      const int n = 1 << k;
      for (int mode = 0; mode <= 34; ++mode) {
        if (mode == 1) continue;  // DC has no vector member
        if (mode == 0 ? vec.planar[k - 2] == plain.planar[k - 2]
                      : vec.angular[k - 2] == plain.angular[k - 2]) {
          continue;
        }
        for (int fill = 0; fill < 4; ++fill) {
          for (int cIdx = 0; cIdx <= 1; ++cIdx) {
            SCOPED_TRACE("depth " + std::to_string(bitDepth) + " n " + std::to_string(n) +
                         " mode " + std::to_string(mode) + " fill " + std::to_string(fill) +
                         " cIdx " + std::to_string(cIdx));
            // Random, the extremes, alternating extremes (the boundary
            // filters clip), a low corner under a high top row.
            std::vector<int> top(2 * n + 1), left(2 * n + 1);
            for (int i = 0; i <= 2 * n; ++i) {
              const int r = static_cast<int>(rng() % (maxVal + 1));
              top[i] = fill == 0 ? r : fill == 1 ? maxVal : fill == 2 ? (i & 1) * maxVal : maxVal;
              left[i] = fill == 0 ? static_cast<int>(rng() % (maxVal + 1))
                        : fill == 1 ? maxVal : fill == 2 ? (~i & 1) * maxVal : r % 4;
            }
            top[0] = left[0] = fill == 3 ? 0 : top[0];
            const auto side = (mode + fill) & 1 ? GuardedBytes::kBefore : GuardedBytes::kAfter;
            GuardedRef pt(n, bps, side), pl(n, bps, side), vt(n, bps, side), vl(n, bps, side);
            pt.Set(top);
            vt.Set(top);
            pl.Set(left);
            vl.Set(left);
            const int32_t strideSamples = (fill & 1 ? n : n + 8);
            GuardedPlane a(n, strideSamples * bps, side), b(n, strideSamples * bps, side);
            for (size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<uint8_t>(rng());
            memcpy(b.data(), a.data(), a.size());
            if (mode == 0) {
              plain.planar[k - 2](a.data(), pt.at(), pl.at(), strideSamples);
              vec.planar[k - 2](b.data(), vt.at(), vl.at(), strideSamples);
            } else {
              plain.angular[k - 2](a.data(), pt.at(), pl.at(), strideSamples, cIdx, mode);
              vec.angular[k - 2](b.data(), vt.at(), vl.at(), strideSamples, cIdx, mode);
            }
            ASSERT_EQ(Snapshot(a), Snapshot(b));
          }
        }
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Motion compensation: interpolation slots 14 to 93, output slots 94 to 117.

const int kClassWidth[10] = {2, 4, 6, 8, 12, 16, 24, 32, 48, 64};

// The reference area a (width x height) block reads: 3 samples left and
// above, 4 right and below (luma; chroma 1 and 2), nothing more, against a
// guard page on one side. Rows are `strideBytes` apart (for 16-bit samples
// an odd stride stands for the next lower even one, as the kernels read it).
class RefArea {
 public:
  RefArea(int w, int h, int before, int after, int bps, int32_t strideBytes, GuardedBytes::Side side)
      : before_(before), bps_(bps), stride_(strideBytes),
        mem_(static_cast<size_t>(h + before + after - 1) * (strideBytes & ~(bps - 1)) +
                 static_cast<size_t>(w + before + after) * bps,
             side) {}
  uint8_t* data() { return mem_.data(); }
  size_t size() const { return mem_.size(); }
  const uint8_t* origin() {
    return mem_.data() + static_cast<size_t>(before_) * (stride_ & ~(bps_ - 1)) + before_ * bps_;
  }
  int32_t stride() const { return stride_; }

 private:
  int before_, bps_;
  int32_t stride_;
  GuardedBytes mem_;
};

TEST_P(HevcTierKernels, InterpolationSlotsGiveThePlainValues) {
  std::mt19937 rng(1404);
  ForEachDepth(HevcDsp_InitTransformFilterTable,
               [&](const TransformTable& plain, const TransformTable& vec, int bitDepth, int bps, int maxVal) {
    for (const bool chroma : {false, true}) {
      const int before = chroma ? 1 : 3, after = chroma ? 2 : 4, fracs = chroma ? 8 : 4;
      for (int c = 0; c < 10; ++c) {
        const int w = kClassWidth[c];
        for (int v = 0; v < 4; ++v) {
          const HevcInterpFn pf = chroma ? plain.chromaInterp[c][v] : plain.lumaInterp[c][v];
          const HevcInterpFn vf = chroma ? vec.chromaInterp[c][v] : vec.lumaInterp[c][v];
          if (pf == vf) continue;
          for (int f = 0; f < fracs * fracs; ++f) {
            const int mx = (v & 1) ? f % fracs : 0, my = (v & 2) ? f / fracs : 0;
            if (((v & 1) && mx == 0) || ((v & 2) && my == 0) || (!(v & 1) && f % fracs) ||
                (!(v & 2) && f / fracs)) {
              continue;
            }
            for (int rep = 0; rep < 3; ++rep) {
              const int h = rep == 0 ? 1 + static_cast<int>(rng() % 64) : (rep == 1 ? 64 : 2);
              SCOPED_TRACE("depth " + std::to_string(bitDepth) + (chroma ? " chroma" : " luma") +
                           " width " + std::to_string(w) + " variant " + std::to_string(v) + " mx " +
                           std::to_string(mx) + " my " + std::to_string(my) + " height " +
                           std::to_string(h));
              const int32_t stride = (w + before + after + (rep == 2 ? 0 : 5)) * bps + (bps == 2 && rep == 0);
              RefArea area(w, h, before, after, bps, stride, rep & 1 ? GuardedBytes::kBefore : GuardedBytes::kAfter);
              for (size_t i = 0; i + bps <= area.size(); i += bps) {
                // Random samples, or the extremes only (rep 2), where the
                // two-direction sums reach their peaks.
                const int s = rep == 2 ? (rng() & 1) * maxVal : static_cast<int>(rng() % (maxVal + 1));
                area.data()[i] = static_cast<uint8_t>(s);
                if (bps == 2) area.data()[i + 1] = static_cast<uint8_t>(s >> 8);
              }
              std::vector<int16_t> a(64 * 64), b;
              for (auto& e : a) e = static_cast<int16_t>(rng());
              b = a;
              pf(a.data(), 64, area.origin(), area.stride(), h, mx, my, w);
              vf(b.data(), 64, area.origin(), area.stride(), h, mx, my, w);
              ASSERT_EQ(a, b);
            }
          }
        }
      }
    }
  });
}

// The luma half-sample position in both directions over content that drives
// the sum past 32767: every tier stores the same value modulo 2^16, and the
// outputs read it back as the same sample.
TEST_P(HevcTierKernels, TwoDirectionPeakIsStoredAndReadAsThePlainMembersDo) {
  ForEachDepth(HevcDsp_InitTransformFilterTable,
               [&](const TransformTable& plain, const TransformTable& vec, int, int bps, int maxVal) {
    const int8_t half[8] = {-1, 4, -11, 40, 40, -11, 4, -1};
    const int w = 8, h = 4;
    RefArea area(w, h, 3, 4, bps, (w + 7) * bps, GuardedBytes::kAfter);
    for (int y = 0; y < h + 7; ++y) {
      for (int x = 0; x < w + 7; ++x) {
        // Output (0, 0) sees the largest sample under every positive tap
        // product and 0 under every negative one.
        const int s = (x < 8 && y < 8 && (half[x] > 0) == (half[y] > 0)) ? maxVal : 0;
        uint8_t* p = area.data() + (static_cast<size_t>(y) * (w + 7) + x) * bps;
        p[0] = static_cast<uint8_t>(s);
        if (bps == 2) p[1] = static_cast<uint8_t>(s >> 8);
      }
    }
    std::vector<int16_t> a(64 * 64, 0), b(64 * 64, 0);
    plain.lumaInterp[3][3](a.data(), 64, area.origin(), area.stride(), h, 2, 2, w);
    vec.lumaInterp[3][3](b.data(), 64, area.origin(), area.stride(), h, 2, 2, w);
    ASSERT_EQ(a, b);
    EXPECT_LT(a[0], -24576) << "the peak is stored modulo 2^16";
    uint8_t outA[16] = {}, outB[16] = {};
    plain.putUni[3](outA, 16, a.data(), 64, w, 1);
    vec.putUni[3](outB, 16, b.data(), 64, w, 1);
    EXPECT_EQ(0, memcmp(outA, outB, sizeof(outA)));
    EXPECT_EQ(bps == 1 ? outA[0] : outA[0] | (outA[1] << 8), maxVal);
  });
}

TEST_P(HevcTierKernels, OutputSlotsGiveThePlainSamples) {
  std::mt19937 rng(1411);
  ForEachDepth(HevcDsp_InitTransformFilterTable,
               [&](const TransformTable& plain, const TransformTable& vec, int bitDepth, int bps, int) {
    for (int p = 0; p < 6; ++p) {
      for (const int w : {2, 6, 4, 12, 8, 24, 16, 48, 32, 64}) {
        int z = 0;
        while (!((w >> z) & 1)) ++z;
        if (z - 1 != p) continue;
        for (int rep = 0; rep < 6; ++rep) {
          const int h = rep == 0 ? 64 : 1 + static_cast<int>(rng() % 16);
          SCOPED_TRACE("depth " + std::to_string(bitDepth) + " width " + std::to_string(w) + " height " +
                       std::to_string(h) + " rep " + std::to_string(rep));
          // Intermediates as the interpolation stores them: the values
          // -16880 .. 33247 modulo 2^16; rep 1 at the ends of that range.
          auto inter = [&](GuardedBytes& g) {
            int16_t* e = g.as<int16_t>();
            for (size_t i = 0; i < g.size() / 2; ++i) {
              const int v = rep == 1 ? (rng() & 1 ? 33247 : -16880) : -16880 + static_cast<int>(rng() % 50128);
              e[i] = static_cast<int16_t>(static_cast<uint16_t>(v));
            }
          };
          const auto side = rep & 1 ? GuardedBytes::kBefore : GuardedBytes::kAfter;
          const size_t interBytes = (static_cast<size_t>(h - 1) * 64 + w) * 2;
          GuardedBytes s0(interBytes, side), s1(interBytes, side);
          inter(s0);
          inter(s1);
          const int32_t dstStride = (w + (rep & 2 ? 0 : 8)) * bps + (bps == 2 && rep == 3);
          GuardedPlane a(h, dstStride, side), b(h, dstStride, side);
          for (size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<uint8_t>(rng());
          memcpy(b.data(), a.data(), a.size());
          const int denom = static_cast<int>(rng() % 8);
          const int weight = rep == 5 ? static_cast<int16_t>(rng()) : static_cast<int>(rng() % 384) - 128;
          const int offset = rep == 5 ? static_cast<int16_t>(rng()) : static_cast<int>(rng() % 256) - 128;
          plain.putUni[p](a.data(), dstStride, s0.as<int16_t>(), 64, w, h);
          vec.putUni[p](b.data(), dstStride, s0.as<int16_t>(), 64, w, h);
          ASSERT_EQ(Snapshot(a), Snapshot(b)) << "uni";
          plain.putBi[p](a.data(), dstStride, s0.as<int16_t>(), s1.as<int16_t>(), 64, w, h);
          vec.putBi[p](b.data(), dstStride, s0.as<int16_t>(), s1.as<int16_t>(), 64, w, h);
          ASSERT_EQ(Snapshot(a), Snapshot(b)) << "bi";
          plain.putWeightedUni[p](denom, weight, offset, a.data(), dstStride, s0.as<int16_t>(), 64, w, h);
          vec.putWeightedUni[p](denom, weight, offset, b.data(), dstStride, s0.as<int16_t>(), 64, w, h);
          ASSERT_EQ(Snapshot(a), Snapshot(b)) << "weighted uni";
          // With the extreme intermediates, weights whose weighted sum
          // leaves 32 bits.
          const int w0 = rep == 1 ? -32768 : weight;
          const int w1 = rep == 1 ? (rng() & 1 ? -32768 : 32767) : 64 - weight;
          plain.putWeightedBi[p](denom, w0, w1, offset, -offset, a.data(), dstStride, s0.as<int16_t>(),
                                 s1.as<int16_t>(), 64, w, h);
          vec.putWeightedBi[p](denom, w0, w1, offset, -offset, b.data(), dstStride, s0.as<int16_t>(),
                               s1.as<int16_t>(), 64, w, h);
          ASSERT_EQ(Snapshot(a), Snapshot(b)) << "weighted bi";
        }
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Sample adaptive offset: slots 11 to 13.

// Every slot, class and side flag over blocks from 1 to 64 samples wide (the
// vector steps, their tails and the scalar rest), on random samples, on
// samples of four values (many equal neighbours) and on the extremes. The
// source holds the block and its one-sample border and nothing more, against
// a guard page; the destination shares its stride, the columns right of the
// block holding canaries.
TEST_P(HevcTierKernels, SaoSlotsGiveThePlainSamples) {
  std::mt19937 rng(1117);
  ForEachDepth(HevcDsp_InitTransformFilterTable,
               [&](const TransformTable& plain, const TransformTable& vec, int bitDepth, int bps, int maxVal) {
    if (vec.saoBandOffset == plain.saoBandOffset && vec.saoEdgeOffset == plain.saoEdgeOffset &&
        vec.saoEdgeOffsetRestricted == plain.saoEdgeOffsetRestricted) {
      return;
    }
    const int maxOffset = (1 << (std::min(bitDepth, 10) - 5)) - 1;
    for (const int w : {1, 4, 7, 8, 12, 16, 20, 24, 31, 32, 40, 48, 64}) {
      for (int rep = 0; rep < 24; ++rep) {
        const int slot = rep % 3, eoClass = (rep / 3) % 4, fill = rep % 4;
        const int h = rep % 5 == 0 ? 1 : 1 + static_cast<int>(rng() % 64);
        SCOPED_TRACE("depth " + std::to_string(bitDepth) + " width " + std::to_string(w) + " height " +
                     std::to_string(h) + " slot " + std::to_string(11 + slot) + " class " +
                     std::to_string(eoClass) + " fill " + std::to_string(fill));
        HevcSaoParams params{};
        const int cIdx = static_cast<int>(rng() % 3);
        params.saoBandPosition[cIdx] = static_cast<uint8_t>(rng() % 32);
        params.saoEoClass[cIdx] = static_cast<uint8_t>(eoClass);
        for (int k = 1; k <= 4; ++k) {
          // Offsets the syntax gives; in rep 7 wider ones that the plain
          // members take too.
          const int range = rep == 7 ? 300 : maxOffset;
          params.SaoOffsetVal[cIdx][k] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range);
        }
        const int32_t boundary[4] = {static_cast<int32_t>(rng() & 1), static_cast<int32_t>(rng() & 1),
                                     static_cast<int32_t>(rng() & 1), static_cast<int32_t>(rng() & 1)};
        uint8_t flags[8];
        for (auto& f : flags) f = static_cast<uint8_t>(rng() % 3 == 0);
        const auto side = rep & 1 ? GuardedBytes::kBefore : GuardedBytes::kAfter;
        const int32_t stride = (w + 2) * bps;
        GuardedBytes src(static_cast<size_t>(h + 2) * stride, side);
        for (size_t i = 0; i + bps <= src.size(); i += bps) {
          const int r = static_cast<int>(rng() % (maxVal + 1));
          const int v = fill == 0 ? r : fill == 1 ? r % 4 + (maxVal >> 1) : fill == 2 ? (r & 1) * maxVal : r % 3;
          src.data()[i] = static_cast<uint8_t>(v);
          if (bps == 2) src.data()[i + 1] = static_cast<uint8_t>(v >> 8);
        }
        const uint8_t* block = src.data() + stride + bps;
        const size_t dstBytes = static_cast<size_t>(h - 1) * stride + static_cast<size_t>(w) * bps;
        GuardedBytes a(dstBytes, side), b(dstBytes, side);
        for (size_t i = 0; i < dstBytes; ++i) a.data()[i] = static_cast<uint8_t>(rng());
        memcpy(b.data(), a.data(), dstBytes);
        if (slot == 0) {
          plain.saoBandOffset(a.data(), block, stride, &params, boundary, w, h, cIdx);
          vec.saoBandOffset(b.data(), block, stride, &params, boundary, w, h, cIdx);
        } else if (slot == 1) {
          plain.saoEdgeOffset(a.data(), block, stride, &params, boundary, w, h, cIdx);
          vec.saoEdgeOffset(b.data(), block, stride, &params, boundary, w, h, cIdx);
        } else {
          plain.saoEdgeOffsetRestricted(a.data(), block, stride, &params, boundary, w, h, cIdx, flags,
                                        flags + 2, flags + 4);
          vec.saoEdgeOffsetRestricted(b.data(), block, stride, &params, boundary, w, h, cIdx, flags,
                                      flags + 2, flags + 4);
        }
        ASSERT_EQ(0, memcmp(a.data(), b.data(), dstBytes));
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Deblocking: slots 118 to 125.

// Spans of eight lines across an edge: a smooth ramp with a step at the edge
// and noise, so that the strong, the normal and no filter all occur, with
// every beta and tc (0 included: that segment is neither read nor written).
// The span's samples across the edge (luma p3 .. q3, chroma p1 .. q1) fill
// the guarded area exactly, or a wider one whose columns beside it are
// canaries.
TEST_P(HevcTierKernels, DeblockSlotsGiveThePlainSamples) {
  std::mt19937 rng(1203);
  ForEachDepth(HevcDsp_InitTransformFilterTable,
               [&](const TransformTable& plain, const TransformTable& vec, int bitDepth, int bps, int maxVal) {
    for (const int kind : {0, 1, 2, 3}) {
      const bool chroma = kind >= 2, vertical = kind & 1;
      const HevcDeblockLumaFn pf = vertical ? plain.deblockLumaVerEdge : plain.deblockLumaHorEdge;
      const HevcDeblockLumaFn vf = vertical ? vec.deblockLumaVerEdge : vec.deblockLumaHorEdge;
      const HevcDeblockChromaFn pc = vertical ? plain.deblockChromaVerEdge : plain.deblockChromaHorEdge;
      const HevcDeblockChromaFn vc = vertical ? vec.deblockChromaVerEdge : vec.deblockChromaHorEdge;
      if (chroma ? pc == vc : pf == vf) continue;
      const int span = chroma ? 4 : 8;  // samples across the edge
      for (int rep = 0; rep < 3000; ++rep) {
        const int32_t beta[2] = {static_cast<int32_t>(rng() % 65), static_cast<int32_t>(rng() % 65)};
        int32_t tc[2] = {static_cast<int32_t>(rng() % 25), static_cast<int32_t>(rng() % 25)};
        if (rep % 7) {
          tc[0] += tc[0] == 0;
          tc[1] += tc[1] == 0;
        }
        SCOPED_TRACE("depth " + std::to_string(bitDepth) + (chroma ? " chroma" : " luma") +
                     (vertical ? " vertical" : " horizontal") + " rep " + std::to_string(rep));
        const bool wide = rep & 2;
        // A horizontal edge's span is eight columns wide and `span` rows high.
        const int32_t strideSamples = wide ? 13 : (vertical ? span : 8);
        const int rows = vertical ? 8 : span;
        const auto side = rep & 1 ? GuardedBytes::kBefore : GuardedBytes::kAfter;
        GuardedPlane a(rows, strideSamples * bps, side), b(rows, strideSamples * bps, side);
        const int base = static_cast<int>(rng() % (maxVal + 1));
        const int slope = static_cast<int>(rng() % 9) - 4, jump = static_cast<int>(rng() % 41) - 20;
        const int noise = rep % 5 == 0 ? maxVal : 1 + static_cast<int>(rng() % 6);
        for (int y = 0; y < rows; ++y) {
          for (int x = 0; x < strideSamples; ++x) {
            // Position across the edge (0 .. span - 1, the edge in the middle).
            const int across = (vertical ? x : y) + 4 - span / 2;
            int v = base + slope * across * (1 << (bitDepth - 8)) + (across >= 4 ? jump : 0) +
                    static_cast<int>(rng() % noise) - noise / 2;
            v = v < 0 ? 0 : (v > maxVal ? maxVal : v);
            uint8_t* s = a.at(x, y, bps);
            s[0] = static_cast<uint8_t>(v);
            if (bps == 2) s[1] = static_cast<uint8_t>(v >> 8);
          }
        }
        memcpy(b.data(), a.data(), a.size());
        const int x0 = vertical ? span / 2 : 0, y0 = vertical ? 0 : span / 2;
        if (chroma) {
          pc(a.at(x0, y0, bps), a.stride(), tc);
          vc(b.at(x0, y0, bps), b.stride(), tc);
        } else {
          pf(a.at(x0, y0, bps), a.stride(), beta, tc);
          vf(b.at(x0, y0, bps), b.stride(), beta, tc);
        }
        ASSERT_EQ(Snapshot(a), Snapshot(b));
      }
    }
  });
}

// Which tier reaches which slots: 9-bit streams never leave the plain
// members; the AVX2 tier serves only the transform table, at 10 bits only
// its motion-compensation copy, filters and outputs; the block routine and
// DC never take a vector member.
TEST(HevcTierFill, EachBitDepthTakesOnlyItsTiers) {
  const uint32_t sse41 = kTiers[0].features;
  auto same = [](const auto& a, const auto& b) { return memcmp(&a, &b, sizeof(a)) == 0; };
  HevcTransformFilterTable t0, t1;
  HevcIntraPredTable i0, i1;
  HevcDsp_InitTransformFilterTable(&t0, 9, 0);
  HevcDsp_InitTransformFilterTable(&t1, 9, STUDIO_CPU_ALL);
  EXPECT_TRUE(same(t0, t1));
  HevcDsp_InitIntraPredTable(&i0, 9, 0);
  HevcDsp_InitIntraPredTable(&i1, 9, STUDIO_CPU_ALL);
  EXPECT_TRUE(same(i0, i1));

  HevcDsp_InitTransformFilterTable(&t0, 10, sse41);
  HevcDsp_InitTransformFilterTable(&t1, 10, STUDIO_CPU_ALL);
  {
    // Only the copy and filtering slots of the vector width classes, the
    // outputs and the 16- and 32-point inverse DCTs differ.
    HevcTransformFilterTable mixed = t1;
    for (int c = 0; c < 10; ++c) {
      for (int k = 0; k < 4; ++k) {
        const bool vectorClass = c != 0 && c != 2;
        EXPECT_EQ(vectorClass, t0.lumaInterp[c][k] != t1.lumaInterp[c][k]) << c << " " << k;
        EXPECT_EQ(vectorClass, t0.chromaInterp[c][k] != t1.chromaInterp[c][k]) << c << " " << k;
        mixed.lumaInterp[c][k] = t0.lumaInterp[c][k];
        mixed.chromaInterp[c][k] = t0.chromaInterp[c][k];
      }
    }
    for (int p = 0; p < 6; ++p) {
      EXPECT_NE(t0.putUni[p], t1.putUni[p]);
      EXPECT_NE(t0.putBi[p], t1.putBi[p]);
      EXPECT_NE(t0.putWeightedUni[p], t1.putWeightedUni[p]);
      EXPECT_NE(t0.putWeightedBi[p], t1.putWeightedBi[p]);
      mixed.putUni[p] = t0.putUni[p];
      mixed.putBi[p] = t0.putBi[p];
      mixed.putWeightedUni[p] = t0.putWeightedUni[p];
      mixed.putWeightedBi[p] = t0.putWeightedBi[p];
    }
    for (int slot = kHevcSlotInverseDct4x4 + 2; slot <= 10; ++slot) {
      EXPECT_NE(HevcDsp_ResidualSlot(t0, slot), HevcDsp_ResidualSlot(t1, slot)) << slot;
      mixed.residual[slot - 1] = t0.residual[slot - 1];
    }
    EXPECT_TRUE(same(t0, mixed)) << "the AVX2 tier has no other 10-bit members";
  }
  HevcDsp_InitTransformFilterTable(&t0, 10, 0);
  EXPECT_EQ(HevcDsp_ResidualSlot(t0, kHevcSlotTransformSkip4x4),
            HevcDsp_ResidualSlot(t1, kHevcSlotTransformSkip4x4));
  EXPECT_NE(HevcDsp_ResidualSlot(t0, kHevcSlotInverseDst4x4),
            HevcDsp_ResidualSlot(t1, kHevcSlotInverseDst4x4));

  // 8 bits, AVX2 without SSE4.1: the transform skip stays plain, the
  // transforms take the AVX2 members.
  HevcDsp_InitTransformFilterTable(&t0, 8, 0);
  HevcDsp_InitTransformFilterTable(&t1, 8, STUDIO_CPU_ALL & ~STUDIO_CPU_SSE41);
  EXPECT_EQ(HevcDsp_ResidualSlot(t0, kHevcSlotTransformSkip4x4),
            HevcDsp_ResidualSlot(t1, kHevcSlotTransformSkip4x4));
  for (int slot = kHevcSlotInverseDst4x4; slot <= 10; ++slot) {
    EXPECT_NE(HevcDsp_ResidualSlot(t0, slot), HevcDsp_ResidualSlot(t1, slot)) << slot;
  }
  for (int slot = 1; slot <= 4; ++slot) {
    EXPECT_EQ(HevcDsp_ResidualSlot(t0, slot), HevcDsp_ResidualSlot(t1, slot)) << slot;
  }

  for (const int depth : {8, 10}) {
    HevcDsp_InitIntraPredTable(&i0, depth, 0);
    HevcDsp_InitIntraPredTable(&i1, depth, STUDIO_CPU_ALL & ~STUDIO_CPU_SSE41);
    EXPECT_TRUE(same(i0, i1)) << "the AVX2 tier has no intra members";
    HevcDsp_InitIntraPredTable(&i1, depth, sse41);
    EXPECT_EQ(i0.predictBlock, i1.predictBlock);
    EXPECT_EQ(i0.dc, i1.dc);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NE(i0.planar[k], i1.planar[k]);
      EXPECT_NE(i0.angular[k], i1.angular[k]);
    }
  }
}

// The SSE4 level takes SSE4.1 and SSE4.2 together: either alone leaves the
// plain members in both tables, at 8 and at 10 bits.
TEST(HevcTierFill, Sse4LevelNeedsBothSse41AndSse42) {
  auto same = [](const auto& a, const auto& b) { return memcmp(&a, &b, sizeof(a)) == 0; };
  const uint32_t below = STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2;
  for (const int depth : {8, 10}) {
    HevcTransformFilterTable t0, t1;
    HevcIntraPredTable i0, i1;
    HevcDsp_InitTransformFilterTable(&t0, depth, 0);
    HevcDsp_InitIntraPredTable(&i0, depth, 0);
    for (const uint32_t one : {uint32_t{STUDIO_CPU_SSE41}, uint32_t{STUDIO_CPU_SSE42}}) {
      HevcDsp_InitTransformFilterTable(&t1, depth, below | one);
      HevcDsp_InitIntraPredTable(&i1, depth, below | one);
      EXPECT_TRUE(same(t0, t1)) << depth << " " << one;
      EXPECT_TRUE(same(i0, i1)) << depth << " " << one;
    }
    HevcDsp_InitTransformFilterTable(&t1, depth, kTiers[0].features);
    HevcDsp_InitIntraPredTable(&i1, depth, kTiers[0].features);
    EXPECT_NE(t0.saoBandOffset, t1.saoBandOffset) << depth;
    EXPECT_NE(i0.planar[0], i1.planar[0]) << depth;
  }
}

// At 8 bits the AVX2 tier has members of its own for the three SAO slots and
// the four unmasked deblocking slots, over the SSE4 ones or alone; the
// masked deblocking slots stay plain. At 10 bits it has none of them.
TEST(HevcTierFill, Avx2TakesSaoAndUnmaskedDeblocking) {
  const uint32_t sse4 = kTiers[0].features;
  HevcTransformFilterTable plain, level4, avx2, avx2Alone;
  HevcDsp_InitTransformFilterTable(&plain, 8, 0);
  HevcDsp_InitTransformFilterTable(&level4, 8, sse4);
  HevcDsp_InitTransformFilterTable(&avx2, 8, STUDIO_CPU_ALL);
  HevcDsp_InitTransformFilterTable(&avx2Alone, 8, STUDIO_CPU_ALL & ~STUDIO_CPU_SSE42);
  for (const HevcTransformFilterTable* t : {&avx2, &avx2Alone}) {
    EXPECT_NE(t->saoBandOffset, plain.saoBandOffset);
    EXPECT_NE(t->saoBandOffset, level4.saoBandOffset);
    EXPECT_NE(t->saoEdgeOffset, level4.saoEdgeOffset);
    EXPECT_NE(t->saoEdgeOffsetRestricted, level4.saoEdgeOffsetRestricted);
    EXPECT_NE(t->deblockLumaHorEdge, level4.deblockLumaHorEdge);
    EXPECT_NE(t->deblockLumaVerEdge, level4.deblockLumaVerEdge);
    EXPECT_NE(t->deblockChromaHorEdge, level4.deblockChromaHorEdge);
    EXPECT_NE(t->deblockChromaVerEdge, level4.deblockChromaVerEdge);
    EXPECT_NE(t->deblockLumaHorEdge, plain.deblockLumaHorEdge);
    EXPECT_EQ(t->deblockLumaHorEdgeMasked, plain.deblockLumaHorEdgeMasked);
    EXPECT_EQ(t->deblockChromaVerEdgeMasked, plain.deblockChromaVerEdgeMasked);
  }
  EXPECT_EQ(avx2Alone.saoBandOffset, avx2.saoBandOffset);
  HevcTransformFilterTable ten4, ten;
  HevcDsp_InitTransformFilterTable(&ten4, 10, sse4);
  HevcDsp_InitTransformFilterTable(&ten, 10, STUDIO_CPU_ALL);
  EXPECT_EQ(ten.saoBandOffset, ten4.saoBandOffset);
  EXPECT_EQ(ten.saoEdgeOffset, ten4.saoEdgeOffset);
  EXPECT_EQ(ten.deblockLumaHorEdge, ten4.deblockLumaHorEdge);
}

INSTANTIATE_TEST_SUITE_P(Tiers, HevcTierKernels, ::testing::ValuesIn(kTiers),
                         [](const ::testing::TestParamInfo<Tier>& i) { return std::string(i.param.name); });

}  // namespace
