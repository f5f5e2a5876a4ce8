// The harness's guards catch what they exist for: reads outside the window,
// writes beside the block.
#include <gtest/gtest-spi.h>

#include "avc/kernels/tests/kernel_harness.h"
#include "studio_test.h"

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

// The tier switch: the one tier mask limits the runnable tiers.
TEST(TierSwitch, MaskLimitsTheRunnableTiers) {
  {
    studio_test::ScopedCpuMask plain(0);
    EXPECT_TRUE(TierRunnable(kPlain));
    EXPECT_FALSE(TierRunnable(kMmx));
    EXPECT_NE(TierMissing(kMmx), "");
  }
  studio_test::ScopedCpuMask mmx(STUDIO_CPU_MMX);
  EXPECT_EQ(TierRunnable(kMmx), studio_test::CpuHas(STUDIO_CPU_MMX));
  EXPECT_FALSE(TierRunnable(kSse2));
}

bool SameTable(const AvcKernelTable& a, const AvcKernelTable& b) {
  for (int slot = 0; slot < 66; ++slot) {
    if (AvcDsp_Slot(&a, slot) != AvcDsp_Slot(&b, slot)) return false;
  }
  return true;
}

// The fill climbs the tiers in order and stops at the first feature the word
// lacks: what lies above a gap is never installed.
TEST(TableFill, StopsAtTheFirstMissingFeature) {
  struct Case {
    const char* name;
    uint32_t word;
    const Tier& same;
  };
  const Case cases[] = {
      {"no MMX", STUDIO_CPU_ALL & ~uint32_t{STUDIO_CPU_MMX}, kPlain},
      {"no SSE", STUDIO_CPU_ALL & ~uint32_t{STUDIO_CPU_SSE}, kMmx},
      {"no SSE2", STUDIO_CPU_ALL & ~uint32_t{STUDIO_CPU_SSE2}, kSse},
      {"no SSE4.1", STUDIO_CPU_ALL & ~uint32_t{STUDIO_CPU_SSE41}, kSse2},
      {"everything", STUDIO_CPU_ALL, kAvx2},
  };
  for (const Case& c : cases) {
    AvcKernelTable t;
    AvcDsp_FillKernelTable(&t, c.word);
    EXPECT_TRUE(SameTable(t, TierTable(c.same))) << c.name;
  }
  // Every tier changes some slot, so the cases above tell the tiers apart.
  for (size_t i = 1; i < KernelTiers().size(); ++i) {
    EXPECT_FALSE(SameTable(TierTable(KernelTiers()[i - 1]), TierTable(KernelTiers()[i]))) << KernelTiers()[i].name;
  }
}

// A slot's kernels: the plain one first, then exactly the tiers whose fill
// changed the slot, each with the kernel its table holds there.
TEST(TableFill, SlotVariantsListTheTiersThatChangedTheSlot) {
  for (int slot = 0; slot < 66; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const std::vector<Variant<void*>> v = SlotVariants<void*>(slot * sizeof(void*));
    ASSERT_FALSE(v.empty());
    EXPECT_STREQ(v[0].tier.name, "plain");
    EXPECT_EQ(v[0].fn, AvcDsp_Slot(&TierTable(kPlain), slot));
    size_t next = 1;
    for (size_t i = 1; i < KernelTiers().size(); ++i) {
      const Tier& tier = KernelTiers()[i];
      void* const fn = AvcDsp_Slot(&TierTable(tier), slot);
      if (fn == AvcDsp_Slot(&TierTable(KernelTiers()[i - 1]), slot)) continue;
      ASSERT_LT(next, v.size()) << tier.name;
      EXPECT_STREQ(v[next].tier.name, tier.name);
      EXPECT_EQ(v[next].fn, fn);
      ++next;
    }
    EXPECT_EQ(next, v.size());
  }
}

}  // namespace
}  // namespace kernel_test
