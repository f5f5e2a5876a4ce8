// The MPEG-4 decoder's kernel table by processor tier: which member each
// feature word puts in each slot, every vector member against its portable
// member on random inputs, and the block reconstruction kernels' contract.
// The prediction, copy, averaging and quantisation members must give the
// portable members' bytes; the SSE2 inverse DCT must give the bytes of the
// plain form of the same row/column transform, and stay within one unit of
// the portable transform on blocks of valid streams' range. Buffers are
// exactly as large as the portable members read and write, so that a vector
// member reaching further trips the address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "avc/kernels/tests/kernel_harness.h"
#include "dsp/idct.h"
#include "mpeg4/mpeg4_kernels.h"
#include "studio_cpu.h"
#include "studio_test.h"

namespace {

constexpr uint32_t kMmx = STUDIO_CPU_MMX, kSse = STUDIO_CPU_SSE, kSse2 = STUDIO_CPU_SSE2;

Mpeg4DspTable TableFor(uint32_t features) {
  Mpeg4DspTable t{};
  Mpeg4Dec_FillDsp(&t, features);
  return t;
}

TEST(Mpeg4KernelTable, EachFeatureBitFillsItsSlots) {
  const Mpeg4DspTable portable = TableFor(0);
  EXPECT_EQ(portable.idctPut, &Mpeg4IdctPutBlocks);
  EXPECT_EQ(portable.idctAdd, &Mpeg4IdctAddBlocks);
  EXPECT_EQ(portable.dequantIntraH263, &Mpeg4DequantIntraH263);
  EXPECT_EQ(portable.dequantIntraMpeg, &Mpeg4DequantIntraMpeg);
  EXPECT_EQ(portable.copy8x8, &Mpeg4McCopy8x8);
  EXPECT_EQ(portable.average8x8, &Mpeg4McAverage8x8);
  EXPECT_EQ(portable.halfPelAvg8x8, &Mpeg4McPredictAvg8x8);
  EXPECT_EQ(portable.halfPelPut8x8, &Mpeg4McPredict8x8);
  EXPECT_EQ(portable.halfPelPut16x16, &Mpeg4McPredict16x16);
  EXPECT_EQ(portable.halfPelAvg16x16, &Mpeg4McPredictAvg16x16);
  EXPECT_EQ(portable.qpelPutPasses, &kMpeg4QpelPut);
  EXPECT_EQ(portable.qpelAvgPasses, &kMpeg4QpelAvg);

  // Without SSE2 only the copy (MMX) and the two averaging predictions (SSE)
  // leave their portable members.
  for (uint32_t features : {kMmx, kSse, kMmx | kSse}) {
    SCOPED_TRACE("features " + std::to_string(features));
    Mpeg4DspTable expect = portable;
    if (features & kMmx) expect.copy8x8 = kMpeg4Copy8x8Mmx;
    if (features & kSse) {
      expect.halfPelAvg8x8 = kMpeg4HalfPelAvg8x8Sse;
      expect.halfPelAvg16x16 = kMpeg4HalfPelAvg16x16Sse;
    }
    const Mpeg4DspTable t = TableFor(features);
    EXPECT_EQ(std::memcmp(&t, &expect, sizeof t), 0);
  }
#if defined(__SSE2__)
  ASSERT_NE(kMpeg4Copy8x8Mmx, nullptr);
  ASSERT_NE(kMpeg4HalfPelAvg8x8Sse, nullptr);
  ASSERT_NE(kMpeg4HalfPelAvg16x16Sse, nullptr);
  // SSE2 replaces nine slots (the averaging predictions' SSE members too)
  // and both pass tables, and keeps the copy.
  const Mpeg4DspTable low = TableFor(kMmx | kSse);
  const Mpeg4DspTable all = TableFor(kMmx | kSse | kSse2);
  EXPECT_EQ(all.idctPut, media::kIdctPutBlocksRowColumnSse2);
  EXPECT_EQ(all.idctAdd, media::kIdctAddBlocksRowColumnSse2);
  for (auto slot : {all.halfPelAvg8x8, all.halfPelAvg16x16}) {
    EXPECT_NE(slot, low.halfPelAvg8x8);
    EXPECT_NE(slot, low.halfPelAvg16x16);
  }
  EXPECT_NE(all.dequantIntraH263, portable.dequantIntraH263);
  EXPECT_NE(all.average8x8, portable.average8x8);
  EXPECT_NE(all.halfPelPut8x8, portable.halfPelPut8x8);
  EXPECT_NE(all.halfPelPut16x16, portable.halfPelPut16x16);
  EXPECT_NE(all.dequantIntraMpeg, portable.dequantIntraMpeg);
  EXPECT_EQ(all.copy8x8, low.copy8x8);
  EXPECT_EQ(all.qpelPutPasses, kMpeg4QpelPutSse2);
  EXPECT_EQ(all.qpelAvgPasses, kMpeg4QpelAvgSse2);
  EXPECT_NE(all.qpelPutPasses, portable.qpelPutPasses);
  EXPECT_NE(all.qpelAvgPasses, portable.qpelAvgPasses);
#endif
}

// The decoders' table follows the common probe and tier mask; it is filled
// once per feature word, so a later call hands out the same table.
TEST(Mpeg4KernelTable, InitFollowsTheTierMaskAndFillsOnce) {
  studio_test::ScopedCpuMask restore(StudioCpu_Mask());
  StudioCpu_SetMask(0);
  uint32_t used = 99;
  const Mpeg4DspTable* plain = Mpeg4Dec_InitDsp(&used);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(Mpeg4Dec_CpuFeatures(), 0u);
  EXPECT_EQ(plain->idctPut, &Mpeg4IdctPutBlocks);
  EXPECT_EQ(Mpeg4Dec_InitDsp(nullptr), plain);
  StudioCpu_SetMask(STUDIO_CPU_ALL);
  const Mpeg4DspTable* top = Mpeg4Dec_InitDsp(&used);
  EXPECT_EQ(used, StudioCpu_Probed() & (kMmx | kSse | kSse2));
  const Mpeg4DspTable expect = TableFor(used);
  EXPECT_EQ(std::memcmp(top, &expect, sizeof expect), 0);
  EXPECT_EQ(plain->idctPut, &Mpeg4IdctPutBlocks) << "an earlier table is never rewritten";
}

// ---------------------------------------------------------------------------
// The reconstruction kernels of every tier.

struct IdctMember {
  const char* name;
  Mpeg4IdctFn fn;
  bool add;
};

std::vector<IdctMember> IdctMembers() {
  std::vector<IdctMember> m = {{"portable put", Mpeg4IdctPutBlocks, false},
                               {"portable add", Mpeg4IdctAddBlocks, true}};
  if (studio_test::CpuHas(kSse2) && media::kIdctPutBlocksRowColumnSse2) {
    m.push_back({"sse2 put", media::kIdctPutBlocksRowColumnSse2, false});
    m.push_back({"sse2 add", media::kIdctAddBlocksRowColumnSse2, true});
  }
  return m;
}

// Six blocks at their own strides inside one guarded area: every block is
// cleared, the samples between and around the blocks stay, and count 0 writes
// nothing and keeps the coefficients.
TEST(Mpeg4Idct, BlockListsClearTheirBlocksAndWriteOnlyTheirSamples) {
  std::mt19937 rng(5);
  for (const IdctMember& m : IdctMembers()) {
    SCOPED_TRACE(m.name);
    for (int count : {0, 1, 4, 6}) {
      SCOPED_TRACE("count " + std::to_string(count));
      alignas(16) int16_t blocks[6 * 64];
      for (auto& v : blocks) v = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
      int16_t before[6 * 64];
      std::memcpy(before, blocks, sizeof before);
      std::vector<uint8_t> area(6 * 40 * 8, 0x5a);
      uint8_t* dst[6];
      ptrdiff_t pitch[6];
      for (int b = 0; b < 6; ++b) {
        pitch[b] = 24 + 8 * (b & 1);
        dst[b] = area.data() + b * 320 + 4;
      }
      std::vector<bool> inside(area.size(), false);
      for (int b = 0; b < count; ++b) {
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) inside[static_cast<size_t>(dst[b] - area.data() + y * pitch[b] + x)] = true;
        }
      }
      m.fn(blocks, dst, pitch, count);
      for (int i = 0; i < 6 * 64; ++i) {
        ASSERT_EQ(blocks[i], i < 64 * count ? 0 : before[i]) << "coefficient " << i;
      }
      for (size_t i = 0; i < area.size(); ++i) {
        if (!inside[i]) {
          ASSERT_EQ(area[i], 0x5a) << "sample " << i << " outside the blocks";
        }
      }
    }
  }
}

// The portable transform's values: a lone DC d gives (d + 4) >> 3 everywhere
// (rounded toward minus infinity, limited to -256..255); a lone b1 = 100 gives
// the same row eight times; a zero block puts zeros and adds nothing; blocks
// no valid stream makes still give in-range samples.
TEST(Mpeg4Idct, PortableTransformEdgeValues) {
  const struct {
    int dc, residual;
  } dcCases[] = {{8, 1}, {3, 0}, {-4, 0}, {-5, -1}, {2047, 255}, {-2048, -256}, {0, 0}};
  for (const auto& c : dcCases) {
    SCOPED_TRACE("dc " + std::to_string(c.dc));
    int16_t b[64] = {};
    b[0] = static_cast<int16_t>(c.dc);
    media::MpegIdct8x8(b);
    for (int16_t v : b) ASSERT_EQ(v, c.residual);
  }
  int16_t b[64] = {};
  b[1] = 100;
  media::MpegIdct8x8(b);
  const int16_t row[8] = {17, 15, 10, 3, -3, -10, -15, -17};
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(b[8 * r + i], row[i]) << r << "," << i;
  }
  // Put and add of a zero block; add of a flat residual against a prediction.
  alignas(16) int16_t blocks[64] = {};
  uint8_t put[64], add[64];
  std::memset(put, 77, sizeof put);
  for (int i = 0; i < 64; ++i) add[i] = static_cast<uint8_t>(i * 4);
  uint8_t* dp = put;
  uint8_t* da = add;
  const ptrdiff_t pitch = 8;
  Mpeg4IdctPutBlocks(blocks, &dp, &pitch, 1);
  for (uint8_t v : put) ASSERT_EQ(v, 0);
  Mpeg4IdctAddBlocks(blocks, &da, &pitch, 1);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(add[i], i * 4);
  blocks[0] = -16;  // residual -2 everywhere
  Mpeg4IdctAddBlocks(blocks, &da, &pitch, 1);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(add[i], std::max(0, i * 4 - 2));
  // Extreme coefficients: every residual within -256..255.
  std::mt19937 rng(9);
  for (int rep = 0; rep < 200; ++rep) {
    int16_t e[64];
    for (auto& v : e) v = rng() & 1 ? 32767 : -32768;
    media::MpegIdct8x8(e);
    for (int16_t v : e) ASSERT_TRUE(v >= -256 && v <= 255) << v;
  }
}

// ---------------------------------------------------------------------------
// Intra inverse quantisation.

TEST(Mpeg4Dequant, IntraMethodsGiveTheirValues) {
  // W[i] = 8 + i: level 3 at position 1 with QP 2 gives (3 x 9 x 2 x 2) / 16
  // = 6.75, so 6, and level -3 gives -6 (rounded toward zero).
  uint16_t matrix[64];
  for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint16_t>(8 + i);
  const int scalers[2] = {8, 13};
  const struct {
    bool mpeg;
    int qp, at, level, expect;
  } cases[] = {
      {false, 4, 1, 1, 11},   {false, 5, 9, -1, -15},  {false, 31, 63, 100, 2047}, {false, 31, 2, -100, -2048},
      {false, 2, 5, 0, 0},    {true, 2, 1, 3, 6},      {true, 2, 1, -3, -6},       {true, 31, 63, 200, 2047},
      {true, 31, 63, -200, -2048}, {true, 7, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mpeg ? "mpeg" : "h263") + " qp " + std::to_string(c.qp) + " level " +
                 std::to_string(c.level));
    int16_t blocks[6 * 64] = {};
    for (int k = 0; k < 6; ++k) {
      blocks[64 * k] = static_cast<int16_t>(k == 5 ? -300 : k == 4 ? 300 : 10);
      blocks[64 * k + c.at] = static_cast<int16_t>(c.level);
    }
    (c.mpeg ? Mpeg4DequantIntraMpeg : Mpeg4DequantIntraH263)(blocks, c.qp, scalers, matrix);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(blocks[64 * k], k == 5 ? -2048 : k == 4 ? 2047 : 80) << "DC of block " << k;
      EXPECT_EQ(blocks[64 * k + c.at], c.expect) << "block " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// Vector members against the portable ones on random input.

class Mpeg4VectorKernels : public ::testing::Test {
 protected:
  void SetUp() override { STUDIO_SKIP_WITHOUT_CPU(STUDIO_CPU_SSE2, "sse2 tier"); }
  const Mpeg4DspTable plain_ = TableFor(0);
  const Mpeg4DspTable sse_ = TableFor(kMmx | kSse);
  const Mpeg4DspTable vec_ = TableFor(kMmx | kSse | kSse2);
};

std::vector<uint8_t> Random(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> a(n);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  return a;
}

// Planes just large enough for a block of size n at (x, y) displaced by the
// vector with its extra row and column.
TEST_F(Mpeg4VectorKernels, PredictionCopyAndAverageGiveThePortableBytes) {
  std::mt19937 rng(73);
  struct Slot {
    const char* name;
    Mpeg4HalfPelFn portable, vector;
    int size;
    bool roundingZeroOnly;
  };
  const Slot slots[] = {
      {"put 8x8 sse2", plain_.halfPelPut8x8, vec_.halfPelPut8x8, 8, false},
      {"put 16x16 sse2", plain_.halfPelPut16x16, vec_.halfPelPut16x16, 16, false},
      {"avg 8x8 sse2", plain_.halfPelAvg8x8, vec_.halfPelAvg8x8, 8, true},
      {"avg 16x16 sse2", plain_.halfPelAvg16x16, vec_.halfPelAvg16x16, 16, true},
      {"avg 8x8 sse", plain_.halfPelAvg8x8, sse_.halfPelAvg8x8, 8, true},
      {"avg 16x16 sse", plain_.halfPelAvg16x16, sse_.halfPelAvg16x16, 16, true},
  };
  for (const Slot& s : slots) {
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) {
        for (int rnd = 0; rnd < (s.roundingZeroOnly ? 1 : 2); ++rnd) {
          SCOPED_TRACE(std::string(s.name) + " vector " + std::to_string(dx) + "," + std::to_string(dy) + " rnd " +
                       std::to_string(rnd));
          const int pitch = s.size + 8 + static_cast<int>(rng() % 24);
          const int x = 2, y = 2;
          // Rows 0 .. y + size + 1 (the vector reaches at most 2 down).
          const size_t rows = static_cast<size_t>(y + s.size + 2);
          const std::vector<uint8_t> ref = Random(rows * pitch, rng);
          std::vector<uint8_t> a = Random(rows * pitch, rng), b = a;
          s.portable(a.data(), ref.data(), x, y, dx, dy, pitch, rnd);
          s.vector(b.data(), ref.data(), x, y, dx, dy, pitch, rnd);
          ASSERT_EQ(a, b);
        }
      }
    }
  }
  for (int rep = 0; rep < 50; ++rep) {
    const int pitch = 8 + static_cast<int>(rng() % 40);
    const size_t n = static_cast<size_t>(7 * pitch + 8);
    const std::vector<uint8_t> src = Random(n, rng);
    std::vector<uint8_t> a = Random(n, rng), b = a;
    plain_.copy8x8(a.data(), src.data(), pitch);
    vec_.copy8x8(b.data(), src.data(), pitch);
    ASSERT_EQ(a, b) << "copy";
    for (int rnd = 0; rnd < 2; ++rnd) {
      plain_.average8x8(a.data(), src.data(), pitch, rnd);
      vec_.average8x8(b.data(), src.data(), pitch, rnd);
      ASSERT_EQ(a, b) << "average, rnd " << rnd;
    }
  }
}

TEST_F(Mpeg4VectorKernels, IntraQuantisationGivesThePortableValues) {
  std::mt19937 rng(31);
  uint16_t matrix[64] = {};
  for (int rep = 0; rep < 800; ++rep) {
    // Both methods; the MPEG one with weights up to 255 (the last rounds of
    // each fill with every weight 255).
    const bool mpeg = rep % 8 >= 4;
    for (uint16_t& w : matrix) w = static_cast<uint16_t>(mpeg ? (rep % 80 >= 72 ? 255 : 1 + rng() % 255) : 0);
    const int qp = 1 + static_cast<int>(rng() % 31);
    const int scalers[2] = {8 + static_cast<int>(rng() % 55), 8 + static_cast<int>(rng() % 18)};
    alignas(16) int16_t a[6 * 64];
    for (int i = 0; i < 6 * 64; ++i) {
      switch (rep % 4) {
        case 0: a[i] = static_cast<int16_t>(rng() % 3 ? 0 : static_cast<int>(rng() % 64) - 32); break;
        case 1: a[i] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048); break;
        case 2: a[i] = static_cast<int16_t>(rng()); break;
        default: a[i] = rng() & 1 ? 32767 : -32768; break;
      }
    }
    // The DC product within -2048..2047, as every valid stream has it.
    for (int k = 0; k < 6; ++k) a[64 * k] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048) / scalers[k < 4 ? 0 : 1];
    int16_t b[6 * 64];
    std::memcpy(b, a, sizeof b);
    (mpeg ? plain_.dequantIntraMpeg : plain_.dequantIntraH263)(a, qp, scalers, matrix);
    (mpeg ? vec_.dequantIntraMpeg : vec_.dequantIntraH263)(b, qp, scalers, matrix);
    for (int i = 0; i < 6 * 64; ++i) ASSERT_EQ(a[i], b[i]) << (mpeg ? "mpeg" : "h263") << " qp " << qp << " at " << i;
  }
}

enum class Coefs { kValid, kSparse, kDcOnly, kRandom16, kExtremes };

void Fill(Coefs kind, int16_t* c, std::mt19937& rng) {
  for (int i = 0; i < 64; ++i) {
    switch (kind) {
      case Coefs::kValid: c[i] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048); break;
      case Coefs::kSparse: c[i] = rng() % 5 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % 1024) - 512); break;
      case Coefs::kDcOnly: c[i] = i ? 0 : static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048); break;
      case Coefs::kRandom16: c[i] = static_cast<int16_t>(rng()); break;
      case Coefs::kExtremes: c[i] = rng() & 1 ? 32767 : -32768; break;
    }
  }
}

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

TEST_F(Mpeg4VectorKernels, InverseDctIsTheRowColumnTransform) {
  std::mt19937 rng(2026);
  for (Coefs kind : {Coefs::kValid, Coefs::kSparse, Coefs::kDcOnly, Coefs::kRandom16, Coefs::kExtremes}) {
    for (int rep = 0; rep < 500; ++rep) {
      SCOPED_TRACE("coefficients " + std::to_string(static_cast<int>(kind)) + " rep " + std::to_string(rep));
      alignas(16) int16_t coef[64], model[64], block[64];
      Fill(kind, coef, rng);
      std::memcpy(model, coef, sizeof model);
      media::MpegIdctRowColumn8x8(model);
      const int stride = 8 + static_cast<int>(rng() % 24);
      const size_t n = static_cast<size_t>(7 * stride + 8);
      std::vector<uint8_t> put = Random(n, rng), add = Random(n, rng), pred = add;
      uint8_t* dp = put.data();
      uint8_t* da = add.data();
      const ptrdiff_t pitch = stride;
      std::memcpy(block, coef, sizeof block);
      vec_.idctPut(block, &dp, &pitch, 1);
      for (int16_t v : block) ASSERT_EQ(v, 0) << "the block is cleared";
      std::memcpy(block, coef, sizeof block);
      vec_.idctAdd(block, &da, &pitch, 1);
      for (int16_t v : block) ASSERT_EQ(v, 0) << "the block is cleared";
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          const size_t at = static_cast<size_t>(y) * stride + x;
          ASSERT_EQ(put[at], Clip255(model[8 * y + x])) << y << "," << x;
          ASSERT_EQ(add[at], Clip255(pred[at] + model[8 * y + x])) << y << "," << x;
        }
      }
    }
  }
}

// Against the portable transform on blocks that valid streams make (each
// coefficient within -2048..2047, most of them zero): no sample is more than
// one unit away.
TEST_F(Mpeg4VectorKernels, InverseDctStaysWithinOneUnitOfThePortableTransform) {
  std::mt19937 rng(1180);
  int peak = 0;
  for (Coefs kind : {Coefs::kSparse, Coefs::kDcOnly}) {
    for (int rep = 0; rep < 5000; ++rep) {
      alignas(16) int16_t a[64], b[64];
      Fill(kind, a, rng);
      std::memcpy(b, a, sizeof b);
      uint8_t pa[64], pb[64];
      std::memset(pa, 128, sizeof pa);
      std::memset(pb, 128, sizeof pb);
      uint8_t* da = pa;
      uint8_t* db = pb;
      const ptrdiff_t pitch = 8;
      plain_.idctAdd(a, &da, &pitch, 1);
      vec_.idctAdd(b, &db, &pitch, 1);
      for (int i = 0; i < 64; ++i) peak = std::max(peak, std::abs(pa[i] - pb[i]));
    }
  }
  EXPECT_LE(peak, 1);
}

// ---------------------------------------------------------------------------
// The quarter-sample filter passes of SSE2 against the portable passes, under
// the kernel harness's read guards.

// The bytes a pass writes: rows x rowBytes at the pitch (either sign), into a
// destination whose samples hold a fixed pattern of their position (which the
// averaging passes read), whatever the pitch.
template <class Fn>
std::vector<uint8_t> PassOutput(int rows, int rowBytes, ptrdiff_t pitch, Fn fn) {
  const ptrdiff_t span = pitch < 0 ? -pitch : pitch;
  std::vector<uint8_t> buf(static_cast<size_t>(span) * rows + rowBytes);
  uint8_t* row0 = buf.data() + (pitch < 0 ? (rows - 1) * span : 0);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < rowBytes; ++x) row0[y * pitch + x] = static_cast<uint8_t>(x * 37 + y * 91 + 11);
  }
  fn(row0);
  std::vector<uint8_t> out;
  for (int y = 0; y < rows; ++y) out.insert(out.end(), row0 + y * pitch, row0 + y * pitch + rowBytes);
  return out;
}

TEST_F(Mpeg4VectorKernels, QuarterSamplePassesGiveThePortableBytesAndReadOnlyTheirSamples) {
  ASSERT_NE(kMpeg4QpelPutSse2, nullptr);
  for (bool average : {false, true}) {
    const Mpeg4QpelPassTable& plain = average ? kMpeg4QpelAvg : kMpeg4QpelPut;
    const Mpeg4QpelPassTable& vec = *(average ? vec_.qpelAvgPasses : vec_.qpelPutPasses);
    for (int k = 0; k < 12; ++k) {
      const int n = k < kQpelH8 ? 16 : 8;
      const bool vertical = k % 6 >= 3;
      // Rows (horizontal) or columns (vertical) of the call: the block, the
      // extra row of the first of two passes, and for the vertical passes a
      // count that leaves columns beyond a multiple of eight.
      for (int count : {n, n + 1, vertical ? 11 : 3}) {
        const int rows = vertical ? n : count, rowBytes = vertical ? count : n;
        // The samples a pass may read: n + 1 along its direction, count across.
        const kernel_test::ReadWindow window{vertical ? kernel_test::Rect{0, 0, count - 1, n}
                                                      : kernel_test::Rect{0, 0, n, count - 1}};
        for (int rc : {0, 1}) {
          SCOPED_TRACE(::testing::Message() << (average ? "avg" : "put") << " pass " << k << " count " << count
                                            << " rc " << rc);
          auto run = [&](const Mpeg4QpelPassFn fn) {
            return [&, fn](const uint8_t* src, int32_t stride) {
              return PassOutput(rows, rowBytes, stride, [&](uint8_t* d) { fn(d, src, count, stride, rc); });
            };
          };
          const uint64_t seed = 100 * k + count + rc;
          const std::vector<uint8_t> want = kernel_test::CheckReadWindow(window, seed, run(plain.pass[k]));
          const std::vector<uint8_t> got = kernel_test::CheckReadWindow(window, seed, run(vec.pass[k]));
          ASSERT_FALSE(::testing::Test::HasFailure());
          ASSERT_EQ(got, want);
          // The extreme fills reach the ends of the filter's range.
          for (kernel_test::Fill fill : kernel_test::AllFills()) {
            kernel_test::Rng rng = kernel_test::Rng::ForCase("qpel" + std::to_string(seed));
            kernel_test::Surface src(rowBytes + 1, rows + 1, rowBytes + 6, 0);
            src.Fill(fill, rng);
            const auto a = run(plain.pass[k])(src.At(0, 0), src.stride());
            const auto b = run(vec.pass[k])(src.At(0, 0), src.stride());
            ASSERT_EQ(b, a) << kernel_test::FillName(fill);
          }
        }
      }
    }
  }
}

// The half-sample slots of every tier read only the samples their fractions
// need, (n + fx) x (n + fy) at the integer position (the decoder predicts on
// the planes up to their edges on that promise), and give the portable bytes.
TEST_F(Mpeg4VectorKernels, HalfSamplePredictionsReadOnlyWhatTheirFractionsNeed) {
  struct Tier {
    const char* name;
    const Mpeg4DspTable* t;
  };
  const Tier tiers[] = {{"portable", &plain_}, {"sse", &sse_}, {"sse2", &vec_}};
  auto slot = [](const Mpeg4DspTable* t, int n, bool average) {
    return n == 16 ? (average ? t->halfPelAvg16x16 : t->halfPelPut16x16)
                   : (average ? t->halfPelAvg8x8 : t->halfPelPut8x8);
  };
  for (int n : {8, 16}) {
    for (bool average : {false, true}) {
      for (int f = 0; f < 4; ++f) {
        const int fx = f & 1, fy = f >> 1;
        const kernel_test::ReadWindow window{kernel_test::Rect{0, 0, n - 1 + fx, n - 1 + fy}};
        for (int rnd : {0, 1}) {
          auto run = [&](const Mpeg4HalfPelFn fn) {
            return [&, fn](const uint8_t* src, int32_t stride) {
              return PassOutput(n, n, stride, [&](uint8_t* d) { fn(d, src, 0, 0, fx, fy, stride, rnd); });
            };
          };
          const uint64_t seed = 10 * f + 2 * n + rnd + (average ? 100 : 0);
          std::vector<uint8_t> want;
          for (const Tier& tier : tiers) {
            SCOPED_TRACE(::testing::Message() << tier.name << (average ? " avg " : " put ") << n << " fraction " << fx
                                              << "," << fy << " rnd " << rnd);
            const std::vector<uint8_t> got = kernel_test::CheckReadWindow(window, seed, run(slot(tier.t, n, average)));
            ASSERT_FALSE(::testing::Test::HasFailure());
            // The averaging members are the portable ones' for rounding 0,
            // the only rounding the decoder gives them.
            if (want.empty()) {
              want = got;
            } else if (!average || rnd == 0) {
              ASSERT_EQ(got, want);
            }
          }
        }
      }
    }
  }
}

}  // namespace
