// The MPEG-4 decoder's kernel table by processor tier: which slots each tier
// fills, and every vector member against its plain counterpart on random
// inputs. The prediction and averaging members must give the portable
// members' bytes; the SSE2 inverse DCT must give the bytes of the MPEG-2
// decoder's plain form of the same row/column transform, and stay within one
// unit of the portable transform on blocks of valid streams' range. Buffers
// are exactly as large as the portable members read and write, so that a
// vector member reaching further trips the address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mpeg2/mpeg2_internal.h"
#include "mpeg4/mpeg4_kernels.h"
#include "studio_cpu.h"
#include "studio_test.h"

namespace {

constexpr uint32_t kSse2 = STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2;

TEST(Mpeg4KernelTable, EachTierFillsItsSlots) {
  const Mpeg4Kernels plain = Mpeg4_KernelsFor(0);
  const Mpeg4Kernels& portable = Mpeg4_PortableKernels();
  EXPECT_EQ(plain.idctPut, portable.idctPut);
  EXPECT_EQ(plain.idctAdd, portable.idctAdd);
  EXPECT_EQ(plain.halfPel, portable.halfPel);
  EXPECT_EQ(plain.quarterPel, portable.quarterPel);
  EXPECT_EQ(plain.average, portable.average);
  // MMX and SSE alone change nothing.
  const Mpeg4Kernels low = Mpeg4_KernelsFor(STUDIO_CPU_MMX | STUDIO_CPU_SSE);
  EXPECT_EQ(std::memcmp(&low, &plain, sizeof low), 0);
  const Mpeg4Kernels sse2 = Mpeg4_KernelsFor(kSse2);
  EXPECT_NE(sse2.idctPut, plain.idctPut);
  EXPECT_NE(sse2.idctAdd, plain.idctAdd);
  EXPECT_NE(sse2.halfPel, plain.halfPel);
  EXPECT_NE(sse2.average, plain.average);
  EXPECT_EQ(sse2.quarterPel, plain.quarterPel);
  // Create fills the process-wide table through the common probe and mask.
  const uint32_t mask = StudioCpu_Mask();
  StudioCpu_SetMask(0);
  EXPECT_EQ(Mpeg4_InitKernels(), 0u);
  EXPECT_EQ(g_mpeg4Kernels.idctPut, portable.idctPut);
  StudioCpu_SetMask(STUDIO_CPU_ALL);
  const uint32_t used = Mpeg4_InitKernels();
  EXPECT_EQ(used, StudioCpu_Probed());
  EXPECT_EQ(g_mpeg4Kernels.idctPut, Mpeg4_KernelsFor(used).idctPut);
  StudioCpu_SetMask(mask);
  Mpeg4_InitKernels();
}

class Mpeg4Sse2Kernels : public ::testing::Test {
 protected:
  void SetUp() override { STUDIO_SKIP_WITHOUT_CPU(STUDIO_CPU_SSE2, "sse2 tier"); }
  const Mpeg4Kernels plain_ = Mpeg4_KernelsFor(0);
  const Mpeg4Kernels vec_ = Mpeg4_KernelsFor(kSse2);
};

// Exactly the samples a w x h kernel reads at a stride: h rows (the last one
// w samples long).
std::vector<uint8_t> Area(int w, int h, int stride, std::mt19937& rng) {
  std::vector<uint8_t> a(static_cast<size_t>(h - 1) * stride + w);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  return a;
}

TEST_F(Mpeg4Sse2Kernels, PredictionAndAveragingGiveThePortableBytes) {
  std::mt19937 rng(73);
  for (int w : {8, 16}) {
    for (int h : {4, 8, 16}) {
      for (int f = 0; f < 4; ++f) {
        for (int rnd = 0; rnd < 2; ++rnd) {
          for (int rep = 0; rep < 20; ++rep) {
            const int fx = f & 1, fy = f >> 1;
            const int ss = w + 1 + static_cast<int>(rng() % 40), ds = w + static_cast<int>(rng() % 40);
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " fraction " + std::to_string(f) + " rnd " +
                         std::to_string(rnd));
            const std::vector<uint8_t> src = Area(w + fx, h + fy, ss, rng);
            std::vector<uint8_t> a = Area(w, h, ds, rng), b = a;
            plain_.halfPel(a.data(), ds, src.data(), ss, w, h, fx, fy, rnd);
            vec_.halfPel(b.data(), ds, src.data(), ss, w, h, fx, fy, rnd);
            ASSERT_EQ(a, b) << "half-sample prediction";
            if (f || rnd) continue;
            const std::vector<uint8_t> other = Area(w, h, ss, rng);
            plain_.average(a.data(), ds, other.data(), ss, w, h);
            vec_.average(b.data(), ds, other.data(), ss, w, h);
            ASSERT_EQ(a, b) << "average";
          }
        }
      }
    }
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

TEST_F(Mpeg4Sse2Kernels, InverseDctIsTheRowColumnTransform) {
  std::mt19937 rng(2026);
  for (Coefs kind : {Coefs::kValid, Coefs::kSparse, Coefs::kDcOnly, Coefs::kRandom16, Coefs::kExtremes}) {
    for (int rep = 0; rep < 500; ++rep) {
      SCOPED_TRACE("coefficients " + std::to_string(static_cast<int>(kind)) + " rep " + std::to_string(rep));
      int16_t coef[64], model[64], block[64];
      Fill(kind, coef, rng);
      std::memcpy(model, coef, sizeof model);
      mpeg2::IdctRowColumn(model);
      const int stride = 8 + static_cast<int>(rng() % 24);
      std::vector<uint8_t> put = Area(8, 8, stride, rng), add = Area(8, 8, stride, rng), pred = add;
      std::memcpy(block, coef, sizeof block);
      vec_.idctPut(put.data(), stride, block);
      for (int16_t v : block) ASSERT_EQ(v, 0) << "the block is cleared";
      std::memcpy(block, coef, sizeof block);
      vec_.idctAdd(add.data(), stride, block);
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
TEST_F(Mpeg4Sse2Kernels, InverseDctStaysWithinOneUnitOfThePortableTransform) {
  std::mt19937 rng(1180);
  int peak = 0;
  for (Coefs kind : {Coefs::kSparse, Coefs::kDcOnly}) {
    for (int rep = 0; rep < 5000; ++rep) {
      int16_t a[64], b[64];
      Fill(kind, a, rng);
      std::memcpy(b, a, sizeof b);
      std::vector<uint8_t> pa(64, 128), pb(64, 128);
      plain_.idctAdd(pa.data(), 8, a);
      vec_.idctAdd(pb.data(), 8, b);
      for (int i = 0; i < 64; ++i) peak = std::max(peak, std::abs(pa[i] - pb[i]));
    }
  }
  EXPECT_LE(peak, 1);
}

}  // namespace
