// Luma motion-compensation entries against the standard's interpolation.
#include "mc_harness.h"

namespace kernel_test {
namespace {

std::vector<McEntryUnderTest> LumaEntries() {
  return {
      {"PutLuma16x8", false, 16, 8, false, {{kPlain, AvcMc_PutLuma16x8}}},
      {"LumaMcPut8x16", false, 8, 16, false, {{kPlain, LumaMcPut8x16}}},
      {"AvgLuma8x16", false, 8, 16, true, {{kPlain, AvcMc_AvgLuma8x16}}},
      {"LumaMcPut8x8", false, 8, 8, false, {{kPlain, LumaMcPut8x8}}},
      {"LumaMcAvg8x8", false, 8, 8, true, {{kPlain, LumaMcAvg8x8}}},
      {"LumaMcPut4x4", false, 4, 4, false, {{kPlain, LumaMcPut4x4}}},
      {"LumaMcAvg4x4", false, 4, 4, true, {{kPlain, LumaMcAvg4x4}}},
  };
}

class LumaMcTest : public ::testing::TestWithParam<McEntryUnderTest> {};

TEST_P(LumaMcTest, MatchesStandardAtEveryPosition) { CheckMcEntry(GetParam()); }

TEST_P(LumaMcTest, ReadsOnlyItsWindow) { CheckMcReadWindows(GetParam()); }

TEST_P(LumaMcTest, TiersMatchPlain) { CheckMcTiersMatchPlain(GetParam(), 300); }

INSTANTIATE_TEST_SUITE_P(Entries, LumaMcTest, ::testing::ValuesIn(LumaEntries()),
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

void RegisterLumaBenchmarks() {
  for (const McEntryUnderTest& entry : LumaEntries()) RegisterMcBenchmarks(entry);
}
const int kLumaBench = BenchRegistry::Get().AddSetup(RegisterLumaBenchmarks);

}  // namespace
}  // namespace kernel_test
