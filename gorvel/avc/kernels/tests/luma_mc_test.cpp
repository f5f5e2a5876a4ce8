// Luma motion-compensation entries against the standard's interpolation. The
// plain kernels of the 16-wide slots 12, 13 and 15 are the decoder core's.
#include "avc_mc.h"
#include "h264_reference.h"
#include "mc_harness.h"

namespace kernel_test {
namespace {

void AppendMmxTier(std::vector<McEntryUnderTest>& entries);

std::vector<McEntryUnderTest> LumaEntries() {
  std::vector<McEntryUnderTest> entries = {
      {"PutLuma16x8", false, 16, 8, false, {{kPlain, AvcMc_PutLuma16x8}}},
      {"LumaMcPut8x16", false, 8, 16, false, {{kPlain, LumaMcPut8x16}}},
      {"AvgLuma8x16", false, 8, 16, true, {{kPlain, AvcMc_AvgLuma8x16}}},
      {"LumaMcPut8x8", false, 8, 8, false, {{kPlain, LumaMcPut8x8}}},
      {"LumaMcAvg8x8", false, 8, 8, true, {{kPlain, LumaMcAvg8x8}}},
      {"LumaMcPut4x4", false, 4, 4, false, {{kPlain, LumaMcPut4x4}}},
      {"LumaMcAvg4x4", false, 4, 4, true, {{kPlain, LumaMcAvg4x4}}},
  };
  AppendMmxTier(entries);
  return entries;
}

// ---------------------------------------------------------------------------
// MMX tier

void AppendMmxTier(std::vector<McEntryUnderTest>& entries) {
  const std::vector<std::pair<const char*, AvcMcEntry>> mmx = {
      {"PutLuma16x8", LumaMcPutMmx16x8},    {"LumaMcPut8x16", LumaMcPutMmx8x16},
      {"AvgLuma8x16", LumaMcAvgMmx8x16},    {"LumaMcPut8x8", LumaMcPutMmx8x8},
      {"LumaMcAvg8x8", LumaMcAvgMmx8x8},    {"LumaMcPut4x4", LumaMcPutMmx4x4},
      {"LumaMcAvg4x4", LumaMcAvgMmx4x4},
  };
  for (const auto& [name, fn] : mmx) {
    for (McEntryUnderTest& entry : entries) {
      if (entry.name == name) entry.variants.push_back({kMmx, fn});
    }
  }
  entries.push_back({"LumaMcPut16x16", false, 16, 16, false,
                     {{kPlain, AvcMc_LumaPut16x16}, {kMmx, LumaMcPutMmx16x16}}});
  entries.push_back({"LumaMcAvg16x16", false, 16, 16, true,
                     {{kPlain, AvcMc_LumaAvg16x16}, {kMmx, LumaMcAvgMmx16x16}}});
  entries.push_back({"LumaMcAvg16x8", false, 16, 8, true,
                     {{kPlain, AvcMc_LumaAvg16x8}, {kMmx, LumaMcAvgMmx16x8}}});
}

// ---------------------------------------------------------------------------
// SSE2 and AVX2 tiers of slots 12 to 19, added to the entries above by name.

McEntryUnderTest Tiers(const char* name, int w, int h, bool average, AvcMcEntry plain,
                       AvcMcEntry sse2, AvcMcEntry avx2) {
  return {name, false, w, h, average, {{kPlain, plain}, {kSse2, sse2}, {kAvx2, avx2}}};
}

std::vector<McEntryUnderTest> AllLumaEntries() {
  std::vector<McEntryUnderTest> entries = LumaEntries();
  for (const McEntryUnderTest& e : {
           Tiers("LumaMcPut16x16", 16, 16, false, AvcMc_LumaPut16x16,
                 AvcMc_LumaQpel16x16Put_Sse2, AvcMc_LumaQpel16x16Put_Avx2),
           Tiers("LumaMcAvg16x16", 16, 16, true, AvcMc_LumaAvg16x16,
                 AvcMc_LumaQpel16x16Avg_Sse2, AvcMc_LumaQpel16x16Avg_Avx2),
           Tiers("PutLuma16x8", 16, 8, false, AvcMc_PutLuma16x8, AvcMc_LumaQpel16x8Put_Sse2,
                 AvcMc_LumaQpel16x8Put_Avx2),
           Tiers("LumaMcAvg16x8", 16, 8, true, AvcMc_LumaAvg16x8, AvcMc_LumaQpel16x8Avg_Sse2,
                 AvcMc_LumaQpel16x8Avg_Avx2),
           Tiers("LumaMcPut8x16", 8, 16, false, LumaMcPut8x16, AvcMc_LumaQpel8x16Put_Sse2,
                 AvcMc_LumaQpel8x16Put_Avx2),
           Tiers("AvgLuma8x16", 8, 16, true, AvcMc_AvgLuma8x16, AvcMc_LumaQpel8x16Avg_Sse2,
                 AvcMc_LumaQpel8x16Avg_Avx2),
           Tiers("LumaMcPut8x8", 8, 8, false, LumaMcPut8x8, AvcMc_LumaQpel8x8Put_Sse2,
                 AvcMc_LumaQpel8x8Put_Avx2),
           Tiers("LumaMcAvg8x8", 8, 8, true, LumaMcAvg8x8, AvcMc_LumaQpel8x8Avg_Sse2,
                 AvcMc_LumaQpel8x8Avg_Avx2),
       }) {
    MergeMcEntry(&entries, e);
  }
  return entries;
}

class LumaMcTest : public ::testing::TestWithParam<McEntryUnderTest> {};

TEST_P(LumaMcTest, MatchesStandardAtEveryPosition) { CheckMcEntry(GetParam()); }

TEST_P(LumaMcTest, ReadsOnlyItsWindow) { CheckMcReadWindows(GetParam()); }

TEST_P(LumaMcTest, TiersMatchPlain) { CheckMcTiersMatchPlain(GetParam(), 300); }

INSTANTIATE_TEST_SUITE_P(Entries, LumaMcTest, ::testing::ValuesIn(AllLumaEntries()),
                         [](const ::testing::TestParamInfo<McEntryUnderTest>& info) {
                           return info.param.name;
                         });

// The 16x8 averaging tail: rounds halves up, is symmetric, and touches
// exactly `rows` rows of 16 bytes.
TEST(Average16, AveragesTheGivenRowsOnly) {
  Rng rng = Rng::ForCase("Average16");
  for (int32_t rows : {-1, 0, 1, 8}) {
    SCOPED_TRACE("rows " + std::to_string(rows));
    Surface dst(16, 8, 21, 2);
    dst.FillRandom(rng);
    uint8_t pred[16 * 8];
    for (uint8_t& p : pred) p = rng.Byte();
    pred[0] = static_cast<uint8_t>(*dst.At(0, 0) ^ 1);  // a pair whose sum is odd
    const Surface before = dst;
    EXPECT_EQ(AvcMc_Average16(dst.At(0, 0), pred, dst.stride(), rows), dst.At(0, 0));
    const int n = rows < 0 ? 0 : rows;
    std::vector<uint8_t> expected = before.Block(0, 0, 16, n);
    for (size_t i = 0; i < expected.size(); ++i) {
      expected[i] = static_cast<uint8_t>((expected[i] + pred[i] + 1) >> 1);
    }
    if (n > 0) ExpectBlockEquals(expected, dst, 0, 0, 16, n);
    ExpectOnlyBlockChanged(before, dst, 0, 0, 16, n);
  }
}

// The MMX tier's half-sample, centre and interpolation routines, called on
// their own with an output stride of their own.
TEST(LumaMcMmxRoutines, MatchStandard) {
  using Routine = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t);
  struct Case {
    const char* name;
    Routine fn;
    int width, height;
    AvcMotionVector position;  // b = (2, 0), j = (2, 2)
  };
  const Case cases[] = {
      {"HalfH16x16", AvcMc_LumaHalfHMmx16x16, 16, 16, {2, 0}},
      {"HalfH16x8", AvcMc_LumaHalfHMmx16x8, 16, 8, {2, 0}},
      {"Centre16x16", AvcMc_LumaCentreMmx16x16, 16, 16, {2, 2}},
      {"Centre16x8", AvcMc_LumaCentreMmx16x8, 16, 8, {2, 2}},
      {"Centre8x16", AvcMc_LumaCentreMmx8x16, 8, 16, {2, 2}},
      {"Centre8x8", AvcMc_LumaCentreMmx8x8, 8, 8, {2, 2}},
  };
  if (!TierRunnable(kMmx)) GTEST_SKIP() << "no MMX";
  Rng rng = Rng::ForCase("LumaMcMmxRoutines");
  for (const Case& c : cases) {
    for (Fill fill : {Fill::kRandom, Fill::kPeaks, Fill::kValleys}) {
      SCOPED_TRACE(std::string(c.name) + ", fill " + FillName(fill));
      Surface src(c.width + 6, c.height + 6, c.width + 17, 4);
      src.Fill(fill, rng);
      const uint8_t* block = src.At(2, 2);
      Surface out(c.width, c.height, c.width + 7, 3);
      out.FillRandom(rng);
      const Surface before = out;
      c.fn(block, out.At(0, 0), src.stride(), out.stride());
      ExpectBlockEquals(RefLumaBlock(block, src.stride(), c.position, c.width, c.height), out, 0,
                        0, c.width, c.height);
      ExpectOnlyBlockChanged(before, out, 0, 0, c.width, c.height);
    }
  }
  using Qpel = void (*)(uint8_t*, const uint8_t*, const AvcMotionVector*, int32_t, int32_t);
  const struct {
    Qpel fn;
    int width, height;
  } qpel[] = {{AvcMc_LumaQpelMmx16x16, 16, 16},
              {AvcMc_LumaQpelMmx16x8, 16, 8},
              {AvcMc_LumaQpelMmx8x16, 8, 16},
              {AvcMc_LumaQpelMmx8x8, 8, 8},
              {AvcMc_LumaQpelMmx4x4, 4, 4}};
  for (const auto& [fn, width, height] : qpel) {
    SCOPED_TRACE("Qpel " + std::to_string(width) + "x" + std::to_string(height));
    Surface src(width + 10, height + 10, width + 33, 4);
    src.FillRandom(rng);
    const uint8_t* block = src.At(5, 5);
    const AvcMotionVector mv{-5, 7};  // position r, two samples left and one down
    Surface out(width, height, width + 5, 2);
    out.FillRandom(rng);
    const Surface before = out;
    fn(out.At(0, 0), block, &mv, src.stride(), out.stride());
    ExpectBlockEquals(RefLumaBlock(block, src.stride(), mv, width, height), out, 0, 0, width,
                      height);
    ExpectOnlyBlockChanged(before, out, 0, 0, width, height);
  }
}

void RegisterLumaBenchmarks() {
  for (const McEntryUnderTest& entry : AllLumaEntries()) RegisterMcBenchmarks(entry);
}
const int kLumaBench = BenchRegistry::Get().AddSetup(RegisterLumaBenchmarks);

}  // namespace
}  // namespace kernel_test
