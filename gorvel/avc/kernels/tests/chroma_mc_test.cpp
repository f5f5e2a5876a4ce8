// Chroma motion-compensation entries, plain and MMX, against the standard's
// bilinear interpolation.
#include "mc_harness.h"

namespace kernel_test {
namespace {

McEntryUnderTest Chroma(const char* name, int w, int h, bool average, AvcMcEntry plain,
                        AvcMcEntry mmx) {
  McEntryUnderTest entry{name, true, w, h, average, {{kPlain, plain}}};
  if (mmx != nullptr) entry.variants.push_back({kMmx, mmx});
  entry.negativeStrides = false;
  return entry;
}

std::vector<McEntryUnderTest> ChromaEntries() {
  return {
      Chroma("ChromaMcPut8x8", 8, 8, false, ChromaMcPut8x8, ChromaMcPutMmx8x8),
      Chroma("ChromaMcAvg8x8", 8, 8, true, ChromaMcAvg8x8, ChromaMcAvgMmx8x8),
      Chroma("ChromaMcPut8x4", 8, 4, false, ChromaMcPut8x4, ChromaMcPutMmx8x4),
      Chroma("ChromaMcAvg8x4", 8, 4, true, ChromaMcAvg8x4, ChromaMcAvgMmx8x4),
      Chroma("ChromaMcPut4x8", 4, 8, false, ChromaMcPut4x8, ChromaMcPutMmx4x8),
      Chroma("ChromaMcAvg4x8", 4, 8, true, ChromaMcAvg4x8, ChromaMcAvgMmx4x8),
      Chroma("ChromaMcPut4x4", 4, 4, false, ChromaMcPut4x4, ChromaMcPutMmx4x4),
      Chroma("ChromaMcAvg4x4", 4, 4, true, ChromaMcAvg4x4, ChromaMcAvgMmx4x4),
      Chroma("ChromaMcPut2x2", 2, 2, false, ChromaMcPut2x2, nullptr),
      Chroma("ChromaMcAvg2x2", 2, 2, true, ChromaMcAvg2x2, nullptr),
  };
}

// ---------------------------------------------------------------------------
// SSE2 and AVX2 tiers of slots 20 to 27, added to the entries above by name.
McEntryUnderTest Tiers(const char* name, int w, int h, bool average, AvcMcEntry plain,
                       AvcMcEntry sse2, AvcMcEntry avx2) {
  McEntryUnderTest entry = Chroma(name, w, h, average, plain, nullptr);
  entry.variants.push_back({kSse2, sse2});
  entry.variants.push_back({kAvx2, avx2});
  return entry;
}

std::vector<McEntryUnderTest> AllChromaEntries() {
  std::vector<McEntryUnderTest> entries = ChromaEntries();
  for (const McEntryUnderTest& e : {
           Tiers("ChromaMcPut8x8", 8, 8, false, ChromaMcPut8x8, AvcMc_Chroma16x16Put_Sse2,
                 AvcMc_Chroma16x16Put_Avx2),
           Tiers("ChromaMcAvg8x8", 8, 8, true, ChromaMcAvg8x8, AvcMc_Chroma16x16Avg_Sse2,
                 AvcMc_Chroma16x16Avg_Avx2),
           Tiers("ChromaMcPut8x4", 8, 4, false, ChromaMcPut8x4, AvcMc_Chroma16x8Put_Sse2,
                 AvcMc_Chroma16x8Put_Avx2),
           Tiers("ChromaMcAvg8x4", 8, 4, true, ChromaMcAvg8x4, AvcMc_Chroma16x8Avg_Sse2,
                 AvcMc_Chroma16x8Avg_Avx2),
           Tiers("ChromaMcPut4x8", 4, 8, false, ChromaMcPut4x8, AvcMc_Chroma8x16Put_Sse2,
                 AvcMc_Chroma8x16Put_Avx2),
           Tiers("ChromaMcAvg4x8", 4, 8, true, ChromaMcAvg4x8, AvcMc_Chroma8x16Avg_Sse2,
                 AvcMc_Chroma8x16Avg_Avx2),
           Tiers("ChromaMcPut4x4", 4, 4, false, ChromaMcPut4x4, AvcMc_Chroma8x8Put_Sse2,
                 AvcMc_Chroma8x8Put_Avx2),
           Tiers("ChromaMcAvg4x4", 4, 4, true, ChromaMcAvg4x4, AvcMc_Chroma8x8Avg_Sse2,
                 AvcMc_Chroma8x8Avg_Avx2),
       }) {
    MergeMcEntry(&entries, e);
  }
  return entries;
}

class ChromaMcTest : public ::testing::TestWithParam<McEntryUnderTest> {};

TEST_P(ChromaMcTest, MatchesStandardAtEveryPosition) { CheckMcEntry(GetParam()); }

TEST_P(ChromaMcTest, ReadsOnlyItsWindow) { CheckMcReadWindows(GetParam()); }

TEST_P(ChromaMcTest, TiersMatchPlain) { CheckMcTiersMatchPlain(GetParam(), 2000); }

INSTANTIATE_TEST_SUITE_P(Entries, ChromaMcTest, ::testing::ValuesIn(AllChromaEntries()),
                         [](const ::testing::TestParamInfo<McEntryUnderTest>& info) {
                           return info.param.name;
                         });

void RegisterChromaBenchmarks() {
  for (const McEntryUnderTest& entry : AllChromaEntries()) RegisterMcBenchmarks(entry);
}
const int kChromaBench = BenchRegistry::Get().AddSetup(RegisterChromaBenchmarks);

}  // namespace
}  // namespace kernel_test
