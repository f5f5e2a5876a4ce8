// The harness's guards catch what they exist for: reads outside the window,
// writes beside the block.
#include <gtest/gtest-spi.h>

#include <cstdlib>

#include "kernel_harness.h"

namespace kernel_test {
namespace {

// Window of position e of a 4x4 block: rows 0..3 of columns -2..6 and
// columns 0..3 of rows -2..6.
const ReadWindow kCross{{-2, 0, 6, 3}, {0, -2, 3, 6}};

std::vector<uint8_t> SumOf(const uint8_t* src, int32_t stride, int x, int y) {
  return {static_cast<uint8_t>(src[0] + src[static_cast<ptrdiff_t>(y) * stride + x])};
}

TEST(ReadGuard, AcceptsReadsInsideTheWindow) {
  CheckReadWindow(kCross, 7,
                  [](const uint8_t* src, int32_t stride) { return SumOf(src, stride, -2, 3); });
}

TEST(ReadGuard, CatchesAReadInsideTheBoxButOutsideTheWindow) {
  EXPECT_NONFATAL_FAILURE(
      CheckReadWindow(
          kCross, 7, [](const uint8_t* src, int32_t stride) { return SumOf(src, stride, -2, -2); }),
      "outside the read window");
}

TEST(ReadGuardDeathTest, FaultsOnAReadBeyondTheBox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      CheckReadWindow(kCross, 7,
                      [](const uint8_t* src, int32_t stride) { return SumOf(src, stride, 7, 0); }),
      "");
}

TEST(GuardedSpanDeathTest, FaultsOneByteBeyondEitherEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GuardedSpan span(5, GuardedSpan::kAfter);
        volatile uint8_t v = span.data()[5];
        (void)v;
      },
      "");
  EXPECT_DEATH(
      {
        GuardedSpan span(5, GuardedSpan::kBefore);
        volatile uint8_t v = span.data()[-1];
        (void)v;
      },
      "");
}

TEST(Canaries, CatchAWriteBesideTheBlock) {
  for (int32_t stride : {11, -11}) {
    Rng rng(3);
    Surface before(4, 4, stride, 2);
    before.FillRandom(rng);
    Surface after = before;
    *after.At(1, 1) ^= 1;  // inside: allowed
    ExpectOnlyBlockChanged(before, after, 0, 0, 4, 4);
    *after.At(4, 3) ^= 1;  // one past the last column
    EXPECT_NONFATAL_FAILURE(ExpectOnlyBlockChanged(before, after, 0, 0, 4, 4),
                            "outside the 4x4 block");
  }
}

// Peaks and valleys drive the six-tap sums to their extremes, so the filters'
// clamps and widths are exercised by every test that uses them.
TEST(Fills, PeaksAndValleysReachTheSixTapExtremes) {
  Rng rng(1);
  auto sum = [&](Fill fill, int x0) {
    int s = 0;
    static const int kTaps[6] = {1, -5, 20, 20, -5, 1};
    for (int i = 0; i < 6; ++i) s += kTaps[i] * FillByte(fill, x0 - 2 + i, 0, 0, rng);
    return s;
  };
  EXPECT_EQ(sum(Fill::kPeaks, 2), 10710);
  EXPECT_EQ(sum(Fill::kValleys, 2), -2550);
}

// The tier switch: a mask of 0 leaves only the plain tier runnable; the
// environment setting is read by a process's first query.
TEST(TierSwitch, MaskLimitsTheRunnableTiers) {
  const uint32_t saved = AvcKernels_TierMask();
  AvcKernels_SetTierMask(0);
  EXPECT_TRUE(TierRunnable(kPlain));
  EXPECT_FALSE(TierRunnable(kMmx));
  AvcKernels_SetTierMask(AVC_CPU_MMX);
  EXPECT_EQ(TierRunnable(kMmx), (HostFeatures() & AVC_CPU_MMX) != 0);
  EXPECT_FALSE(TierRunnable(kSse2));
  AvcKernels_SetTierMask(saved);
}

TEST(TierSwitchDeathTest, EnvironmentNamesTheHighestTier) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"plain", "sse2"}) {
    uint32_t mask = 0;
    ASSERT_TRUE(TierMaskFromName(name, &mask));
    setenv("GORVEL_AVC_TIER", name, 1);
    // The child process starts afresh, so its first query reads the setting.
    EXPECT_EXIT(std::exit(AvcKernels_TierMask() == mask ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << name;
  }
  unsetenv("GORVEL_AVC_TIER");
}

}  // namespace
}  // namespace kernel_test
