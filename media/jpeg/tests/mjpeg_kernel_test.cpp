// The output kernels: exact flat results, accuracy of the plain transform
// against a double-precision inverse DCT, and every vector tier giving the
// plain tier's bytes on random, extreme and worst-case blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/jpeg_idct.h"
#include "studio_cpu.h"
#include "studio_test.h"

namespace {

// The kernel table the decoder fills when the tier mask is pinned to one tier
// (GetParam(): a STUDIO_CPU_TIER name). A tier the processor lacks is skipped.
class MjpegKernelTier : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    uint32_t mask = 0;
    ASSERT_TRUE(StudioCpu_MaskFromName(GetParam(), &mask)) << GetParam();
    STUDIO_SKIP_WITHOUT_CPU(mask, GetParam());
    studio_test::ScopedCpuMask pin(mask);
    MjpegDec_InitKernels(&kernels_, StudioCpu_Features());
  }
  MjpegKernels kernels_{};
};

const int kAreaW[4] = {8, 4, 8, 4};
const int kAreaH[4] = {8, 8, 4, 4};
constexpr uint8_t kGuard = 0xEE;
constexpr int kMargin = 16;

// Runs a kernel on a copy of block into a guarded destination with the given
// stride. Checks that the block comes back cleared and that nothing outside
// the slot's area was written; returns the whole destination buffer.
std::vector<uint8_t> RunKernel(MjpegPutFn fn, int slot, const int16_t* block, int stride) {
  alignas(16) int16_t b[64];
  std::memcpy(b, block, sizeof(b));
  std::vector<uint8_t> buf(size_t(kMargin) * 2 + size_t(stride) * 8, kGuard);
  uint8_t* dst = buf.data() + kMargin;
  fn(dst, stride, b);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], 0) << "coefficient " << i << " not cleared";
  for (size_t i = 0; i < buf.size(); ++i) {
    ptrdiff_t off = ptrdiff_t(i) - kMargin;
    bool inside = off >= 0 && off / stride < kAreaH[slot] && off % stride < kAreaW[slot];
    if (!inside) {
      EXPECT_EQ(buf[i], kGuard) << "slot " << slot << " wrote outside its area at " << off;
    }
  }
  return buf;
}

TEST_P(MjpegKernelTier, FlatBlocksGiveTheirValueInEverySlot) {
  struct Case {
    int16_t dc;
    uint8_t sample;
  };
  // DC 8s gives s (the level shift rides on the DC); out-of-range values saturate.
  const Case cases[] = {{1024, 128}, {1824, 228}, {3064, 255}, {296, 37}, {0, 0}, {-500, 0}, {4000, 255}};
  for (int slot = 0; slot < 4; ++slot) {
    for (const Case& c : cases) {
      int16_t block[64] = {c.dc};
      std::vector<uint8_t> out = RunKernel(kernels_.put[slot], slot, block, 8);
      for (int y = 0; y < kAreaH[slot]; ++y) {
        for (int x = 0; x < kAreaW[slot]; ++x) {
          ASSERT_EQ(out[size_t(kMargin + 8 * y + x)], c.sample) << "slot " << slot << " dc " << c.dc;
        }
      }
    }
  }
}

// The DC-only store of the decoders must give what the kernels give, for
// every 16-bit DC value.
TEST(MjpegKernels, DcOnlyFillMatchesTheTransformForEveryValue) {
  for (int dc = -32768; dc <= 32767; ++dc) {
    alignas(16) int16_t block[64] = {int16_t(dc)};
    uint8_t out[64];
    MjpegDec_Idct8x8(block, out);
    uint8_t expected = MjpegDec_DcSample(int16_t(dc));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], expected) << "dc " << dc;
  }
}

// Coefficients (level shift folded in) of an 8x8 block of samples, by the
// forward DCT of T.81 A.3.3 in double precision, rounded.
void ForwardDct(const int* samples, int16_t* coef) {
  const double pi = std::acos(-1.0);
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          sum += (samples[8 * y + x] - 128) * std::cos((2 * x + 1) * u * pi / 16) *
                 std::cos((2 * y + 1) * v * pi / 16);
        }
      }
      double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
      coef[8 * v + u] = int16_t(std::lround(0.25 * cu * cv * sum));
    }
  }
  coef[0] = int16_t(coef[0] + 1024);
}

// The exact inverse of integer coefficients, rounded and saturated.
void ExactIdct(const int16_t* coef, int* out) {
  const double pi = std::acos(-1.0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
          double c = coef[8 * v + u] - (u == 0 && v == 0 ? 1024 : 0);
          double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
          sum += cu * cv * c * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
        }
      }
      long s = std::lround(0.25 * sum + 128);
      out[8 * y + x] = int(s < 0 ? 0 : s > 255 ? 255 : s);
    }
  }
}

TEST(MjpegKernels, PlainTransformIsWithinOneOfTheExactInverse) {
  std::mt19937 rng(11);
  double squared = 0;
  int peak = 0;
  const int blocks = 2000;
  for (int n = 0; n < blocks; ++n) {
    // Smooth and noisy blocks, as photos have them.
    int samples[64];
    int base = int(rng() % 256), amp = 1 + int(rng() % 128);
    for (int i = 0; i < 64; ++i) {
      int s = base + int(rng() % unsigned(2 * amp + 1)) - amp;
      samples[i] = s < 0 ? 0 : s > 255 ? 255 : s;
    }
    alignas(16) int16_t coef[64];
    ForwardDct(samples, coef);
    int exact[64];
    ExactIdct(coef, exact);
    uint8_t out[64];
    MjpegDec_Idct8x8(coef, out);
    for (int i = 0; i < 64; ++i) {
      int e = int(out[i]) - exact[i];
      peak = std::max(peak, std::abs(e));
      squared += e * e;
    }
  }
  EXPECT_LE(peak, 1);
  EXPECT_LT(squared / (64.0 * blocks), 0.02);
}

// Blocks of different kinds: as photos give them, sparse with large values,
// every value random over the whole 16-bit range, rows with only a DC term,
// and the extremes everywhere.
void MakeBlock(std::mt19937& rng, int kind, int16_t* b) {
  std::memset(b, 0, 64 * sizeof(int16_t));
  auto any16 = [&rng] { return int16_t(uint16_t(rng())); };
  switch (kind) {
    case 0:
      b[0] = int16_t(rng() % 2048);
      for (int i = 1; i < 64; ++i) {
        if (rng() % 4 == 0) b[i] = int16_t(int(rng() % 401) - 200);
      }
      break;
    case 1:
      for (int n = int(rng() % 6); n >= 0; --n) b[rng() % 64] = int16_t(int(rng() % 8001) - 4000);
      break;
    case 2:
      for (int i = 0; i < 64; ++i) b[i] = any16();
      break;
    case 3:
      for (int r = 0; r < 8; ++r) {
        b[8 * r] = any16();
        if (rng() % 2) b[8 * r + 1 + rng() % 7] = any16();
      }
      break;
    default:
      for (int i = 0; i < 64; ++i) b[i] = rng() % 2 ? int16_t(-32768) : int16_t(32767);
      break;
  }
}

TEST_P(MjpegKernelTier, ChangedSlotsGiveThePlainBytes) {
  MjpegKernels plain;
  MjpegDec_InitKernels(&plain, 0);
  std::mt19937 rng(5);
  const int strides[] = {8, 9, 13, 64};
  for (int slot = 0; slot < 4; ++slot) {
    if (kernels_.put[slot] == plain.put[slot]) continue;  // this tier did not change the slot
    for (int n = 0; n < 4000; ++n) {
      int16_t block[64];
      MakeBlock(rng, n % 5, block);
      int stride = strides[n % 4];
      ASSERT_EQ(RunKernel(kernels_.put[slot], slot, block, stride), RunKernel(plain.put[slot], slot, block, stride))
          << "slot " << slot << " block kind " << n % 5;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tiers, MjpegKernelTier, ::testing::Values("plain", "sse2"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
