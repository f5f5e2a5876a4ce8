// The processor probe on made-up processors, the tier names and the mask.
#include <gtest/gtest.h>

#include <cstdlib>

#include "studio_cpu.h"
#include "studio_test.h"

namespace {

// The processor the fake queries describe.
struct FakeCpu {
  uint32_t maxLeaf, leaf1Ecx, leaf1Edx, leaf7Ebx;
  uint64_t xcr0;
  uint32_t maxExtLeaf = 0, ext1Edx = 0;
};
FakeCpu g_fake;

void FakeCpuid(uint32_t leaf, uint32_t, uint32_t regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 0) regs[0] = g_fake.maxLeaf;
  if (leaf == 1) regs[2] = g_fake.leaf1Ecx, regs[3] = g_fake.leaf1Edx;
  if (leaf == 7) regs[1] = g_fake.leaf7Ebx;
  if (leaf == 0x80000000u) regs[0] = g_fake.maxExtLeaf;
  // A leaf past the maximum answers as the highest basic leaf does: noise.
  if (leaf == 0x80000001u) regs[3] = g_fake.maxExtLeaf >= leaf ? g_fake.ext1Edx : ~0u;
}
uint64_t FakeXgetbv() { return g_fake.xcr0; }

constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
constexpr uint32_t kSse41 = 1u << 19, kSse42 = 1u << 20, kOsxsave = 1u << 27, kAvx = 1u << 28, kAvx2 = 1u << 5;
constexpr uint32_t k3dnow = 1u << 31;

TEST(StudioCpu, ProbeReadsTheFeatureBits) {
  const uint32_t allTiers = STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41;
  struct Case {
    const char* what;
    FakeCpu cpu;
    uint32_t expected;
  } cases[] = {
      {"no leaf 1", {0, ~0u, ~0u, ~0u, ~0ull}, 0},
      {"MMX only", {1, 0, kMmx, 0, 0}, STUDIO_CPU_MMX},
      {"SSE2 processor", {1, 0, kMmx | kSse | kSse2, 0, 0}, STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2},
      {"SSE4.1 processor", {1, kSse41, kMmx | kSse | kSse2, 0, 0}, allTiers},
      {"AVX2 with YMM saved", {7, kSse41 | kOsxsave | kAvx, kMmx | kSse | kSse2, kAvx2, 6},
       allTiers | STUDIO_CPU_AVX2},
      {"AVX2 but the system saves no YMM", {7, kSse41 | kOsxsave | kAvx, kMmx | kSse | kSse2, kAvx2, 2},
       allTiers},
      {"AVX2 without OSXSAVE", {7, kSse41 | kAvx, kMmx | kSse | kSse2, kAvx2, 6}, allTiers},
      {"AVX2 bit but leaf 7 missing", {6, kSse41 | kOsxsave | kAvx, kMmx | kSse | kSse2, kAvx2, 6}, allTiers},
      {"SSE4.2 beside SSE4.1", {1, kSse41 | kSse42, kMmx | kSse | kSse2, 0, 0}, allTiers | STUDIO_CPU_SSE42},
      {"SSE4.2 alone", {1, kSse42, kMmx | kSse | kSse2, 0, 0},
       STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE42},
      {"3DNow! in the extended leaf", {1, 0, kMmx, 0, 0, 0x80000001u, k3dnow}, STUDIO_CPU_MMX | STUDIO_CPU_3DNOW},
      {"extended leaves without 3DNow!", {1, 0, kMmx, 0, 0, 0x80000008u, ~k3dnow}, STUDIO_CPU_MMX},
      {"no extended leaf 1", {1, 0, kMmx, 0, 0, 0x80000000u, k3dnow}, STUDIO_CPU_MMX},
      {"no extended leaves", {1, 0, kMmx, 0, 0, 0, k3dnow}, STUDIO_CPU_MMX},
  };
  const StudioCpuQuery fake{FakeCpuid, FakeXgetbv};
  for (const Case& c : cases) {
    g_fake = c.cpu;
    EXPECT_EQ(StudioCpu_ProbeWith(&fake), c.expected) << c.what;
  }
}

TEST(StudioCpu, TierNamesKeepEveryLowerTier) {
  struct Case {
    const char* name;
    uint32_t mask;
  } cases[] = {
      {"plain", 0},
      {"mmx", STUDIO_CPU_MMX},
      {"sse", STUDIO_CPU_MMX | STUDIO_CPU_SSE},
      {"sse2", STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2},
      {"sse41", STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41 | STUDIO_CPU_SSE42},
      {"avx2", STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41 | STUDIO_CPU_SSE42 |
                   STUDIO_CPU_AVX2},
  };
  for (const Case& c : cases) {
    uint32_t mask = 12345;
    ASSERT_EQ(StudioCpu_MaskFromName(c.name, &mask), 1) << c.name;
    EXPECT_EQ(mask, c.mask) << c.name;
    EXPECT_STREQ(StudioCpu_TierName(c.mask), c.name);
    // The bits outside the climb neither make nor take a tier's name.
    EXPECT_STREQ(StudioCpu_TierName((c.mask & ~uint32_t{STUDIO_CPU_SSE42}) | STUDIO_CPU_3DNOW), c.name);
  }
  uint32_t untouched = 7;
  EXPECT_EQ(StudioCpu_MaskFromName("avx512", &untouched), 0);
  EXPECT_EQ(StudioCpu_MaskFromName(nullptr, &untouched), 0);
  EXPECT_EQ(untouched, 7u);
}

TEST(StudioCpu, MaskLimitsTheFeatures) {
  const uint32_t saved = StudioCpu_Mask();
  StudioCpu_SetMask(0);
  EXPECT_EQ(StudioCpu_Features(), 0u);
  StudioCpu_SetMask(STUDIO_CPU_ALL);
  EXPECT_EQ(StudioCpu_Features(), StudioCpu_Probed());
  StudioCpu_SetMask(STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2);
  EXPECT_EQ(StudioCpu_Features() & ~(STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2), 0u);
  StudioCpu_SetMask(saved);
  // Every x86-64 processor has SSE2.
  EXPECT_EQ(StudioCpu_Probed() & STUDIO_CPU_SSE2, uint32_t{STUDIO_CPU_SSE2});
}

// The setting is read in a fresh process (the threadsafe death-test style
// starts the test binary again), since this one may have read it already.
TEST(StudioCpu, SettingPinsTheTier) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    studio_test::ScopedEnv tier("STUDIO_CPU_TIER", "sse2");
    EXPECT_EXIT(std::exit(StudioCpu_Mask() == (STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
  }
  studio_test::ScopedEnv tier("STUDIO_CPU_TIER", "no-such-tier");
  EXPECT_EXIT(std::exit(StudioCpu_Mask() == STUDIO_CPU_ALL ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
