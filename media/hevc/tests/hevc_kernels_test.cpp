// The plain kernels of the H.265 intra and transform tables against the
// standard's formulas (hevc_kernel_ref), at every size, mode and bit depth,
// with random and extreme inputs; reference arrays and coefficient blocks lie
// against inaccessible pages and destinations are fenced by canaries.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hevc/kernels/hevc_kernels.h"
#include "hevc/tests/hevc_guard.h"
#include "hevc/tests/hevc_kernel_ref.h"
#include "studio_cpu.h"

namespace {

using hevc_test::GuardedBytes;

const int kDepths[] = {8, 9, 10};

// A destination plane of samples (byte or 16-bit) with a fenced block: the
// block lies at (4, 1) of a (n + 8) x (n + 2) area filled with canaries.
class Plane {
 public:
  Plane(int n, int bitDepth, std::mt19937& rng) : n_(n), b_(bitDepth > 8 ? 2 : 1) {
    stride_ = n + 8;
    bytes_.resize(static_cast<size_t>(stride_) * (n + 2) * b_);
    for (auto& v : bytes_) v = static_cast<uint8_t>(rng());
    canary_ = bytes_;
  }
  // Writes block samples (row-major), keeping the canaries around them.
  void SetBlock(const std::vector<int>& s) {
    for (int y = 0; y < n_; ++y) {
      for (int x = 0; x < n_; ++x) Put(x, y, s[y * n_ + x]);
    }
    canary_ = bytes_;
  }
  int Get(int x, int y) const {
    const size_t i = (static_cast<size_t>(y + 1) * stride_ + 4 + x) * b_;
    return b_ == 1 ? bytes_[i] : bytes_[i] | (bytes_[i + 1] << 8);
  }
  void Put(int x, int y, int v) {
    const size_t i = (static_cast<size_t>(y + 1) * stride_ + 4 + x) * b_;
    bytes_[i] = static_cast<uint8_t>(v);
    if (b_ == 2) bytes_[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint8_t* block() { return bytes_.data() + (static_cast<size_t>(stride_) + 4) * b_; }
  int32_t strideSamples() const { return stride_; }
  int32_t strideBytes() const { return stride_ * b_; }
  // Expects the block to equal `want` and nothing outside it to have changed.
  void Expect(const std::vector<int>& want) const {
    for (int y = 0; y < n_; ++y) {
      for (int x = 0; x < n_; ++x) {
        if (Get(x, y) != want[y * n_ + x]) {
          ADD_FAILURE() << "sample (" << x << ", " << y << ") is " << Get(x, y) << ", expected "
                        << want[y * n_ + x];
          return;
        }
      }
    }
    for (size_t i = 0; i < bytes_.size(); ++i) {
      const size_t s = i / b_;
      const int row = static_cast<int>(s / stride_) - 1, col = static_cast<int>(s % stride_) - 4;
      if (row >= 0 && row < n_ && col >= 0 && col < n_) continue;
      if (bytes_[i] != canary_[i]) {
        ADD_FAILURE() << "wrote outside the block at row " << row << " column " << col;
        return;
      }
    }
  }

 private:
  int n_, b_;
  int32_t stride_;
  std::vector<uint8_t> bytes_, canary_;
};

// One reference array in guarded memory: n + 1 scratch samples below the
// corner, the corner and 2n samples, nothing more, against a guard page on
// one side.
class GuardedRef {
 public:
  GuardedRef(int n, int bitDepth, GuardedBytes::Side side)
      : n_(n), b_(bitDepth > 8 ? 2 : 1), mem_(static_cast<size_t>(3 * n + 2) * b_, side) {}
  void Set(const std::vector<int>& v) {  // v[0] is the corner, v[1 ..] index 0 ..
    for (size_t i = 0; i < v.size(); ++i) {
      uint8_t* p = mem_.data() + (n_ + 1 + i) * b_;
      p[0] = static_cast<uint8_t>(v[i]);
      if (b_ == 2) p[1] = static_cast<uint8_t>(v[i] >> 8);
    }
  }
  void* at() { return mem_.data() + (n_ + 2) * b_; }  // index 0

 private:
  int n_, b_;
  GuardedBytes mem_;
};

enum class RefFill { kRandom, kZero, kMax, kAlternate, kCornerLow };

std::vector<int> MakeRef(RefFill fill, int n, int bitDepth, bool isTop, std::mt19937& rng) {
  const int maxVal = (1 << bitDepth) - 1;
  std::vector<int> v(2 * n + 1);
  for (size_t i = 0; i < v.size(); ++i) {
    switch (fill) {
      case RefFill::kRandom: v[i] = static_cast<int>(rng() % (maxVal + 1)); break;
      case RefFill::kZero: v[i] = 0; break;
      case RefFill::kMax: v[i] = maxVal; break;
      case RefFill::kAlternate: v[i] = (i & 1) ? maxVal : 0; break;
      // Corner 0, the top row at the largest value, the left column low:
      // the horizontal and vertical edge filters saturate.
      case RefFill::kCornerLow:
        v[i] = i == 0 ? 0 : (isTop ? maxVal : static_cast<int>(rng() % 4));
        break;
    }
  }
  return v;
}

TEST(HevcIntraModeKernels, MatchStandardForEverySizeModeAndDepth) {
  std::mt19937 rng(54);
  for (const int bitDepth : kDepths) {
    HevcIntraPredTable table;
    HevcDsp_InitIntraPredTable(&table, bitDepth, 0);
    for (int k = 2; k <= 5; ++k) {
      const int n = 1 << k;
      for (int mode = 0; mode <= 34; ++mode) {
        for (int cIdx = 0; cIdx <= 1; ++cIdx) {
          for (const RefFill fill : {RefFill::kRandom, RefFill::kZero, RefFill::kMax,
                                     RefFill::kAlternate, RefFill::kCornerLow}) {
            for (const auto side : {GuardedBytes::kBefore, GuardedBytes::kAfter}) {
              SCOPED_TRACE("depth " + std::to_string(bitDepth) + " n " + std::to_string(n) +
                           " mode " + std::to_string(mode) + " cIdx " + std::to_string(cIdx) +
                           " fill " + std::to_string(static_cast<int>(fill)));
              hevc_ref::Refs r{n, MakeRef(fill, n, bitDepth, true, rng),
                               MakeRef(fill, n, bitDepth, false, rng)};
              r.left[0] = r.top[0];
              GuardedRef top(n, bitDepth, side), left(n, bitDepth, side);
              top.Set(r.top);
              left.Set(r.left);
              Plane dst(n, bitDepth, rng);
              if (mode == 0) {
                table.planar[k - 2](dst.block(), top.at(), left.at(), dst.strideSamples());
              } else if (mode == 1) {
                table.dc(dst.block(), top.at(), left.at(), dst.strideSamples(), k, cIdx);
              } else {
                table.angular[k - 2](dst.block(), top.at(), left.at(), dst.strideSamples(), cIdx,
                                     mode);
              }
              dst.Expect(hevc_ref::Predict(r, mode, cIdx, bitDepth));
              if (HasFailure()) return;
            }
          }
        }
      }
    }
  }
}

// The kind of residual each slot 1..10 computes, and its size.
struct ResidualSlot {
  int slot, n, kind;  // kind: 0 bypass, 1 transform skip, 2 DST, 3 DCT
};
const ResidualSlot kResidualSlots[] = {{1, 4, 0},  {2, 8, 0},  {3, 16, 0}, {4, 32, 0},
                                       {5, 4, 1},  {6, 4, 2},  {7, 4, 3},  {8, 8, 3},
                                       {9, 16, 3}, {10, 32, 3}};

enum class CoefFill { kSmall, kSparse, kRandom16, kExtremes, kZero };

std::vector<int16_t> MakeCoefs(CoefFill fill, int n, std::mt19937& rng) {
  std::vector<int16_t> c(n * n, 0);
  for (auto& v : c) {
    switch (fill) {
      case CoefFill::kSmall: v = static_cast<int16_t>(static_cast<int>(rng() % 513) - 256); break;
      case CoefFill::kSparse:
        v = rng() % 8 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000) : 0;
        break;
      case CoefFill::kRandom16: v = static_cast<int16_t>(rng()); break;
      case CoefFill::kExtremes: v = rng() & 1 ? 32767 : -32768; break;
      case CoefFill::kZero: break;
    }
  }
  return c;
}

TEST(HevcResidualKernels, MatchStandardForEverySlotAndDepth) {
  std::mt19937 rng(5454);
  for (const int bitDepth : kDepths) {
    HevcTransformFilterTable table;
    HevcDsp_InitTransformFilterTable(&table, bitDepth, 0);
    const int maxVal = (1 << bitDepth) - 1;
    for (const ResidualSlot& s : kResidualSlots) {
      const int n = s.n;
      int saturatedCases = 0;
      for (const CoefFill fill : {CoefFill::kSmall, CoefFill::kSparse, CoefFill::kRandom16,
                                  CoefFill::kExtremes, CoefFill::kZero}) {
        for (int rep = 0; rep < 3; ++rep) {
          SCOPED_TRACE("depth " + std::to_string(bitDepth) + " slot " + std::to_string(s.slot) +
                       " fill " + std::to_string(static_cast<int>(fill)) + " rep " +
                       std::to_string(rep));
          const std::vector<int16_t> coefs = MakeCoefs(fill, n, rng);
          int saturated = 0;
          const std::vector<int> res = hevc_ref::Residual(coefs, n, s.kind, bitDepth, &saturated);
          saturatedCases += saturated > 0;
          // Predictions: random, then all at the extremes so clipping acts.
          std::vector<int> pred(n * n);
          for (int& p : pred) {
            p = rep == 0 ? static_cast<int>(rng() % (maxVal + 1)) : (rep == 1 ? 0 : maxVal);
          }
          std::vector<int> want(n * n);
          for (int i = 0; i < n * n; ++i) want[i] = std::min(std::max(pred[i] + res[i], 0), maxVal);
          Plane dst(n, bitDepth, rng);
          dst.SetBlock(pred);
          GuardedBytes block(coefs.size() * 2,
                             rep & 1 ? GuardedBytes::kBefore : GuardedBytes::kAfter);
          memcpy(block.data(), coefs.data(), coefs.size() * 2);
          HevcDsp_ResidualSlot(table, s.slot)(dst.block(), block.as<int16_t>(), dst.strideBytes());
          dst.Expect(want);
          if (HasFailure()) return;
        }
      }
      // The extreme blocks must reach the first pass's 16-bit clip.
      if (s.kind >= 2) {
        EXPECT_GT(saturatedCases, 0) << "slot " << s.slot;
      }
    }
  }
}

// Hand-checked values: transform-skip rounding per coefficient, a lone first
// coefficient through every transform size, and clipping at the range ends.
TEST(HevcResidualKernels, RoundingAndClippingCases) {
  struct Case {
    int bitDepth, slot, coef, pred, want;
  };
  const Case cases[] = {
      // Transform skip: the rounding edge at each depth.
      {8, 5, 15, 100, 100},
      {8, 5, 16, 100, 101},
      {8, 5, -16, 100, 100},
      {8, 5, -17, 100, 99},
      {9, 5, 7, 100, 100},
      {9, 5, 8, 100, 101},
      {9, 5, -8, 100, 100},
      {9, 5, -9, 100, 99},
      {10, 5, 3, 100, 100},
      {10, 5, 4, 100, 101},
      {10, 5, -4, 100, 100},
      {10, 5, -5, 100, 99},
      // A lone first coefficient of 64, -64 and 100 through the DCT sizes.
      {8, 7, 64, 100, 101},
      {8, 8, 64, 100, 101},
      {8, 9, 64, 100, 101},
      {8, 10, 64, 100, 101},
      {9, 7, 64, 100, 101},
      {9, 10, 64, 100, 101},
      {10, 7, 64, 100, 102},
      {10, 10, 64, 100, 102},
      {8, 7, -64, 100, 100},
      {8, 10, -64, 100, 100},
      {9, 8, -64, 100, 99},
      {10, 9, -64, 100, 98},
      {8, 9, 100, 100, 101},
      {9, 9, 100, 100, 102},
      {10, 9, 100, 100, 103},
      {10, 10, 100, 100, 103},
      // Clipping at both ends; -32768 without transform empties a full sample.
      {8, 1, 1, 255, 255},
      {10, 1, 1, 1023, 1023},
      {8, 1, -1, 0, 0},
      {9, 4, -1, 0, 0},
      {8, 1, -32768, 255, 0},
      {9, 2, -32768, 511, 0},
      {10, 4, -32768, 1023, 0},
      {10, 3, 32767, 0, 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.bitDepth) + " slot " + std::to_string(c.slot) +
                 " coef " + std::to_string(c.coef));
    HevcTransformFilterTable table;
    HevcDsp_InitTransformFilterTable(&table, c.bitDepth, 0);
    const int n = c.slot <= 4 ? 4 << (c.slot - 1) : (c.slot <= 7 ? 4 : 4 << (c.slot - 7));
    std::vector<int16_t> coefs(n * n, 0);
    coefs[0] = static_cast<int16_t>(c.coef);
    if (c.slot <= 5) std::fill(coefs.begin(), coefs.end(), static_cast<int16_t>(c.coef));
    std::mt19937 rng(1);
    Plane dst(n, c.bitDepth, rng);
    dst.SetBlock(std::vector<int>(n * n, c.pred));
    HevcDsp_ResidualSlot(table, c.slot)(dst.block(), coefs.data(), dst.strideBytes());
    dst.Expect(std::vector<int>(n * n, c.want));
  }
}

// PCM: luma n x n then two chroma n/2 x n/2 blocks from one reader, each
// sample the next field of its depth shifted up to the sample depth; the
// payload ends at a guard page, so no byte after it is read.
TEST(HevcPcmKernel, ReadsFieldsInRasterOrderAndAdvancesByThePayload) {
  std::mt19937 rng(77);
  for (const int bitDepth : kDepths) {
    HevcTransformFilterTable table;
    HevcDsp_InitTransformFilterTable(&table, bitDepth, 0);
    for (const int n : {8, 16, 32}) {
      for (const int pcmLuma : {1, 5, bitDepth}) {
        const int pcmChroma = pcmLuma == 1 ? bitDepth : 1 + static_cast<int>(rng() % bitDepth);
        SCOPED_TRACE("depth " + std::to_string(bitDepth) + " n " + std::to_string(n) + " pcm " +
                     std::to_string(pcmLuma) + "/" + std::to_string(pcmChroma));
        const int64_t bits = int64_t{n} * n * pcmLuma + int64_t{n} * n / 2 * pcmChroma;
        GuardedBytes payload(static_cast<size_t>((bits + 7) / 8), GuardedBytes::kAfter);
        for (size_t i = 0; i < payload.size(); ++i) payload.data()[i] = static_cast<uint8_t>(rng());
        HevcPcmBitReader reader;
        ASSERT_EQ(HevcPcmBits_Init(&reader, payload.data(), bits), 0);
        int64_t pos = 0;
        auto field = [&](int len) {
          int v = 0;
          for (int i = 0; i < len; ++i, ++pos) {
            v = (v << 1) | ((payload.data()[pos >> 3] >> (7 - (pos & 7))) & 1);
          }
          return v;
        };
        for (int c = 0; c < 3; ++c) {
          const int size = c == 0 ? n : n / 2;
          const int depth = c == 0 ? pcmLuma : pcmChroma;
          std::vector<int> want(size * size);
          for (int& w : want) w = field(depth) << (bitDepth - depth);
          Plane dst(size, bitDepth, rng);
          table.readPcm(dst.block(), dst.strideBytes(), size, &reader, depth);
          dst.Expect(want);
          ASSERT_EQ(reader.pos, pos);
        }
        EXPECT_EQ(reader.pos, bits);
      }
    }
  }
  HevcPcmBitReader reader;
  const uint8_t byte = 0;
  EXPECT_EQ(HevcPcmBits_Init(&reader, nullptr, 8), media::kErrArgument);
  EXPECT_EQ(reader.data, nullptr);
  EXPECT_EQ(HevcPcmBits_Init(&reader, &byte, (int64_t{1} << 31) - 8), media::kErrRange);
  EXPECT_EQ(reader.sizeBits, 0);
  EXPECT_EQ(HevcPcmBits_Init(&reader, &byte, (int64_t{1} << 31) - 9), 0);
}

// The fills: every slot of the plain members of the bit depth, whatever the
// processor word (no vector member exists yet), none left null; a refill for
// another depth replaces every slot. The edge emulation table has a 16-bit
// member above 8 bits and a spare routine in slot 1.
TEST(HevcKernelTables, FillsByDepthAndReplacesEverySlot) {
  const uint32_t words[] = {0, STUDIO_CPU_SSE2, STUDIO_CPU_SSE41, STUDIO_CPU_AVX2,
                            STUDIO_CPU_SSE41 | STUDIO_CPU_AVX2, STUDIO_CPU_ALL};
  HevcIntraPredTable intra[3];
  HevcTransformFilterTable tf[3];
  for (int d = 0; d < 3; ++d) {
    HevcDsp_InitIntraPredTable(&intra[d], kDepths[d], 0);
    HevcDsp_InitTransformFilterTable(&tf[d], kDepths[d], 0);
    const void* const* slots = reinterpret_cast<const void* const*>(&tf[d]);
    for (int s = 0; s < 126; ++s) EXPECT_NE(slots[s], nullptr) << "slot " << s;
    const void* const* islots = reinterpret_cast<const void* const*>(&intra[d]);
    for (int s = 0; s < 10; ++s) EXPECT_NE(islots[s], nullptr) << "intra slot " << s;
  }
  // The depths have their own block routines, angular and residual kernels;
  // planar and DC are shared by 9 and 10 bits.
  EXPECT_NE(intra[0].predictBlock, intra[1].predictBlock);
  EXPECT_NE(intra[1].predictBlock, intra[2].predictBlock);
  EXPECT_NE(intra[1].angular[0], intra[2].angular[0]);
  EXPECT_EQ(intra[1].planar[0], intra[2].planar[0]);
  EXPECT_EQ(intra[1].dc, intra[2].dc);
  EXPECT_NE(tf[1].residual[9], tf[2].residual[9]);
  EXPECT_NE(tf[1].saoEdgeOffset, tf[2].saoEdgeOffset);
  EXPECT_NE(tf[1].lumaInterp[3][3], tf[2].lumaInterp[3][3]);
  EXPECT_NE(tf[1].putWeightedBi[2], tf[2].putWeightedBi[2]);
  EXPECT_NE(tf[1].deblockLumaVerEdge, tf[2].deblockLumaVerEdge);
  HevcEdgeEmulationTable edge[4];
  for (int d = 0; d < 4; ++d) {
    HevcDsp_InitEdgeEmulationTable(&edge[d], d < 3 ? kDepths[d] : 12);
    ASSERT_NE(edge[d].emulateEdge, nullptr);
    ASSERT_NE(edge[d].spare, nullptr);
    edge[d].spare();
  }
  EXPECT_NE(edge[0].emulateEdge, edge[1].emulateEdge);
  EXPECT_EQ(edge[1].emulateEdge, edge[2].emulateEdge);
  EXPECT_EQ(edge[3].emulateEdge, edge[1].emulateEdge);
  // Filling again for another depth replaces every slot: the table equals a
  // fresh fill for the same depth and feature word.
  for (int d = 0; d < 3; ++d) {
    for (const uint32_t w : words) {
      HevcIntraPredTable fresh;
      HevcTransformFilterTable freshTf;
      HevcDsp_InitIntraPredTable(&fresh, kDepths[d], w);
      HevcDsp_InitTransformFilterTable(&freshTf, kDepths[d], w);
      for (const int other : {8, 9, 10, 12}) {
        HevcIntraPredTable it;
        HevcTransformFilterTable tt;
        HevcDsp_InitIntraPredTable(&it, other, w);
        HevcDsp_InitTransformFilterTable(&tt, other, w);
        HevcDsp_InitIntraPredTable(&it, kDepths[d], w);
        HevcDsp_InitTransformFilterTable(&tt, kDepths[d], w);
        EXPECT_EQ(memcmp(&it, &fresh, sizeof(it)), 0) << kDepths[d] << " after " << other;
        EXPECT_EQ(memcmp(&tt, &freshTf, sizeof(tt)), 0) << kDepths[d] << " after " << other;
      }
    }
  }
  // A depth other than 9 or 10 gets the 8-bit members.
  HevcIntraPredTable it;
  HevcDsp_InitIntraPredTable(&it, 12, 0xFFFFFFFFu);
  EXPECT_EQ(memcmp(&it, &intra[0], sizeof(it)), 0);
}

}  // namespace
