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

// ---------------------------------------------------------------------------
// SSE2 and AVX2 tiers of slots 12 to 19, added to the entries above by name.
// The plain kernels of slots 12, 13 and 15 are the decoder core's; until they
// are here, those slots' plain tier is built the way the core builds them:
// the 16x8 kernel per half, and prediction into a pitch-16 block followed by
// the 16-byte averaging tail.

void PlainAvg16x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv) {
  alignas(16) uint8_t pred[16 * 8];
  AvcMc_LumaQpel16x8(pred, src, mv, srcStride, 16);
  AvcMc_Average16(dst, pred, dstStride, 8);
}

// Runs a 16x8 entry on the upper and the lower half of a 16x16 block.
template <AvcMcEntry kHalf>
void Halves16x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                 const AvcMotionVector* mv) {
  kHalf(src, dst, srcStride, dstStride, mv);
  kHalf(src + 8 * static_cast<ptrdiff_t>(srcStride), dst + 8 * static_cast<ptrdiff_t>(dstStride),
        srcStride, dstStride, mv);
}

McEntryUnderTest Tiers(const char* name, int w, int h, bool average, AvcMcEntry plain,
                       AvcMcEntry sse2, AvcMcEntry avx2) {
  return {name, false, w, h, average, {{kPlain, plain}, {kSse2, sse2}, {kAvx2, avx2}}};
}

std::vector<McEntryUnderTest> AllLumaEntries() {
  std::vector<McEntryUnderTest> entries = LumaEntries();
  for (const McEntryUnderTest& e : {
           Tiers("LumaPut16x16", 16, 16, false, Halves16x16<AvcMc_PutLuma16x8>,
                 AvcMc_LumaQpel16x16Put_Sse2, AvcMc_LumaQpel16x16Put_Avx2),
           Tiers("LumaAvg16x16", 16, 16, true, Halves16x16<PlainAvg16x8>,
                 AvcMc_LumaQpel16x16Avg_Sse2, AvcMc_LumaQpel16x16Avg_Avx2),
           Tiers("PutLuma16x8", 16, 8, false, AvcMc_PutLuma16x8, AvcMc_LumaQpel16x8Put_Sse2,
                 AvcMc_LumaQpel16x8Put_Avx2),
           Tiers("LumaAvg16x8", 16, 8, true, PlainAvg16x8, AvcMc_LumaQpel16x8Avg_Sse2,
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

void RegisterLumaBenchmarks() {
  for (const McEntryUnderTest& entry : AllLumaEntries()) RegisterMcBenchmarks(entry);
}
const int kLumaBench = BenchRegistry::Get().AddSetup(RegisterLumaBenchmarks);

}  // namespace
}  // namespace kernel_test
