// Luma and chroma motion-compensation slots: each slot's kernels, as the table
// fill installs them per tier, against the standard's interpolation, inside
// their read windows, and every vector tier against the plain kernel.
#include "avc/kernels/tests/h264_reference.h"
#include "avc/kernels/tests/mc_harness.h"

namespace kernel_test {
namespace {

struct McSlot {
  const char* name;
  std::vector<Variant<AvcMcEntry>> kernels;
  bool chroma;
  int width, height;
  bool average;
};

#define MC_SLOT(kind, chroma, w, h, average) \
  McSlot { #kind, KERNEL_SLOT_VARIANTS(AvcMc_##kind), chroma, w, h, average }

std::vector<McEntryUnderTest> McEntries() {
  const McSlot slots[] = {
      MC_SLOT(LumaPut16x16, false, 16, 16, false), MC_SLOT(LumaAvg16x16, false, 16, 16, true),
      MC_SLOT(LumaPut16x8, false, 16, 8, false),   MC_SLOT(LumaAvg16x8, false, 16, 8, true),
      MC_SLOT(LumaPut8x16, false, 8, 16, false),   MC_SLOT(LumaAvg8x16, false, 8, 16, true),
      MC_SLOT(LumaPut8x8, false, 8, 8, false),     MC_SLOT(LumaAvg8x8, false, 8, 8, true),
      MC_SLOT(LumaPut4x4, false, 4, 4, false),     MC_SLOT(LumaAvg4x4, false, 4, 4, true),
      MC_SLOT(ChromaPut8x8, true, 8, 8, false),    MC_SLOT(ChromaAvg8x8, true, 8, 8, true),
      MC_SLOT(ChromaPut8x4, true, 8, 4, false),    MC_SLOT(ChromaAvg8x4, true, 8, 4, true),
      MC_SLOT(ChromaPut4x8, true, 4, 8, false),    MC_SLOT(ChromaAvg4x8, true, 4, 8, true),
      MC_SLOT(ChromaPut4x4, true, 4, 4, false),    MC_SLOT(ChromaAvg4x4, true, 4, 4, true),
      MC_SLOT(ChromaPut2x2, true, 2, 2, false),    MC_SLOT(ChromaAvg2x2, true, 2, 2, true),
  };
  std::vector<McEntryUnderTest> entries;
  for (const McSlot& s : slots) {
    McEntryUnderTest e{s.name, s.chroma, s.width, s.height, s.average, s.kernels};
    // The chroma kernels' contract has positive strides only.
    e.negativeStrides = !s.chroma;
    entries.push_back(e);
  }
  return entries;
}

#undef MC_SLOT

// One kernel of one slot: the slot's entry with the plain kernel and the
// kernel of `tier` (the same for the plain case).
struct McCase {
  McEntryUnderTest entry;
  size_t tier;  // index into entry.variants; 0 is the plain kernel

  const Tier& tierOf() const { return entry.variants[tier].tier; }
  // The entry holding only this case's kernel.
  McEntryUnderTest Alone() const {
    McEntryUnderTest e = entry;
    e.variants = {entry.variants[tier]};
    return e;
  }
  // The entry holding the plain kernel and this case's kernel.
  McEntryUnderTest BesidePlain() const {
    McEntryUnderTest e = entry;
    e.variants = {entry.variants[0], entry.variants[tier]};
    return e;
  }
};

void PrintTo(const McCase& c, std::ostream* os) { *os << c.entry.name << " " << c.tierOf().name; }

std::vector<McCase> McCases(bool withPlain) {
  std::vector<McCase> cases;
  for (const McEntryUnderTest& e : McEntries()) {
    for (size_t t = withPlain ? 0 : 1; t < e.variants.size(); ++t) cases.push_back({e, t});
  }
  return cases;
}

std::string McCaseName(const ::testing::TestParamInfo<McCase>& info) {
  return info.param.entry.name + "_" + info.param.tierOf().name;
}

// Every kernel of every slot, each tier a case of its own: a tier this
// processor (or the tier mask) cannot run is skipped with the reason.
class McTest : public ::testing::TestWithParam<McCase> {
 protected:
  void SetUp() override {
    if (!TierRunnable(GetParam().tierOf())) GTEST_SKIP() << TierMissing(GetParam().tierOf());
  }
};

TEST_P(McTest, MatchesStandardAtEveryPosition) { CheckMcEntry(GetParam().Alone()); }

TEST_P(McTest, ReadsOnlyItsWindow) { CheckMcReadWindows(GetParam().Alone()); }

INSTANTIATE_TEST_SUITE_P(Slots, McTest, ::testing::ValuesIn(McCases(true)), McCaseName);

// The kernels a tier's fill put into a slot against the slot's plain kernel.
class McTierTest : public McTest {};

// Chroma kernels are cheap, so they get more random cases.
TEST_P(McTierTest, MatchesPlain) {
  CheckMcTiersMatchPlain(GetParam().BesidePlain(), GetParam().entry.chroma ? 2000 : 300);
}

INSTANTIATE_TEST_SUITE_P(Slots, McTierTest, ::testing::ValuesIn(McCases(false)), McCaseName);

// The MMX tier's half-sample, centre and interpolation routines, called on
// their own with an output stride of their own.
TEST(LumaMcMmxRoutines, MatchStandard) {
  if (!TierRunnable(kMmx)) GTEST_SKIP() << TierMissing(kMmx);
  using Routine = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t);
  struct Case {
    const char* name;
    Routine fn;
    int width, height;
    AvcMotionVector position;  // b = (2, 0), j = (2, 2)
  };
  const Case cases[] = {
      {"HalfH16x16", AvcMc_LumaHalfH16x16_Mmx, 16, 16, {2, 0}},
      {"HalfH16x8", AvcMc_LumaHalfH16x8_Mmx, 16, 8, {2, 0}},
      {"Centre16x16", AvcMc_LumaCentre16x16_Mmx, 16, 16, {2, 2}},
      {"Centre16x8", AvcMc_LumaCentre16x8_Mmx, 16, 8, {2, 2}},
      {"Centre8x16", AvcMc_LumaCentre8x16_Mmx, 8, 16, {2, 2}},
      {"Centre8x8", AvcMc_LumaCentre8x8_Mmx, 8, 8, {2, 2}},
  };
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
      ExpectBlockEquals(RefLumaBlock(block, src.stride(), c.position, c.width, c.height), out, 0, 0, c.width,
                        c.height);
      ExpectOnlyBlockChanged(before, out, 0, 0, c.width, c.height);
    }
  }
  using Qpel = void (*)(uint8_t*, const uint8_t*, const AvcMotionVector*, int32_t, int32_t);
  const struct {
    Qpel fn;
    int width, height;
  } qpel[] = {{AvcMc_LumaQpel16x16_Mmx, 16, 16},
              {AvcMc_LumaQpel16x8_Mmx, 16, 8},
              {AvcMc_LumaQpel8x16_Mmx, 8, 16},
              {AvcMc_LumaQpel8x8_Mmx, 8, 8},
              {AvcMc_LumaQpel4x4_Mmx, 4, 4}};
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
    ExpectBlockEquals(RefLumaBlock(block, src.stride(), mv, width, height), out, 0, 0, width, height);
    ExpectOnlyBlockChanged(before, out, 0, 0, width, height);
  }
}

void RegisterMcBenchmarksOfAllSlots() {
  for (const McEntryUnderTest& entry : McEntries()) RegisterMcBenchmarks(entry);
}
const int kMcBench = BenchRegistry::Get().AddSetup(RegisterMcBenchmarksOfAllSlots);

}  // namespace
}  // namespace kernel_test
