// Motion vector prediction: the predictor rules (missing neighbours, the
// preferred neighbour, the distance-scaled median with its ties and field
// parity) as table cases worked out by hand from the rules, and the records'
// copying, coded flags, saving and reset.
#include <gtest/gtest.h>

#include <vector>

#include "avc/kernels/tests/kernel_harness.h"
#include "studio_cpu.h"
#include "svac/svac_kernel_table.h"
#include "svac/svac_mvpred.h"

namespace {

using media::SvacMotionRecord;
using media::SvacMvRefs;

constexpr int16_t kNone = media::kSvacRefUnavailable;
constexpr int16_t kIntra = media::kSvacRefIntra;

struct Nb {
  int16_t ref, mvx, mvy;
};

SvacMotionRecord Rec(Nb n) { return SvacMotionRecord{n.mvx, n.mvy, 1, n.ref, 0}; }

// A frame with references at distances 2, 4, 6, 8 (scales 256, 128, 85, 64).
const SvacMvRefs kFrame{{2, 4, 6, 8}, {256, 128, 85, 64}, 0};

struct PredictCase {
  const char* name;
  SvacMvRefs refs;
  int shape;
  int refIdx;
  Nb a, b, c, d;  // left, above, above-right (position 3), above-left
  int16_t mvd[2];
  int16_t want[2];
};

const PredictCase kCases[] = {
    {"skip without left and upper neighbours is (0, 0) whatever the above-right holds", kFrame, media::kSvacMvSkip, 0,
     {kNone, 0, 0}, {kNone, 0, 0}, {0, 40, -8}, {0, 3, 3}, {9, 9}, {0, 0}},
    {"skip ignores the difference", kFrame, media::kSvacMvSkip, 0,
     {0, 12, 4}, {kNone, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0}, {9, 9}, {12, 4}},
    {"only the above-right neighbour: its vector unscaled, plus the difference", kFrame, media::kSvacMvMedian, 0,
     {kNone, 0, 0}, {kNone, 0, 0}, {1, 40, -8}, {kNone, 0, 0}, {1, -2}, {41, -10}},
    {"an unavailable above-right gives way to the above-left", kFrame, media::kSvacMvMedian, 0,
     {kIntra, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0}, {2, 7, 7}, {0, 0}, {7, 7}},
    {"an above-right at a slice start does not give way", kFrame, media::kSvacMvMedian, 0,
     {kIntra, 0, 0}, {kNone, 0, 0}, {media::kSvacRefStart, 0, 0}, {2, 7, 7}, {0, 0}, {0, 0}},
    {"the preferred upper neighbour with the same reference wins over the median", kFrame, media::kSvacMvPreferB, 0,
     {0, 4, 4}, {0, 100, 0}, {0, 8, 8}, {kNone, 0, 0}, {0, 0}, {100, 0}},
    {"a preferred neighbour with another reference leaves it to the median", kFrame, media::kSvacMvPreferB, 0,
     {0, 4, 4}, {1, 200, 0}, {0, 8, 8}, {kNone, 0, 0}, {0, 0}, {8, 8}},
    {"the preferred left neighbour", kFrame, media::kSvacMvPreferA, 1,
     {1, -30, 2}, {0, 100, 0}, {0, 8, 8}, {kNone, 0, 0}, {0, 0}, {-30, 2}},
    // A (ref 1) (8, -8) -> (4, -4); B (ref 0) (20, 20) -> (20, 20);
    // C (ref 3) (-16, 0) -> (-4, 0): VAB 40, VBC 44, VCA 12, median 40 = VAB.
    {"neighbours scaled by their distances; the median picks C", kFrame, media::kSvacMvMedian, 0,
     {1, 8, -8}, {0, 20, 20}, {3, -16, 0}, {kNone, 0, 0}, {1, 2}, {-3, 2}},
    // (0, 0), (10, 0), (20, 0): VAB = VBC = 10 = median: C first.
    {"a tie of VAB and VBC goes to C", kFrame, media::kSvacMvMedian, 0,
     {0, 0, 0}, {0, 10, 0}, {0, 20, 0}, {kNone, 0, 0}, {0, 0}, {20, 0}},
    // (0, 0), (20, 0), (10, 0): VBC = VCA = 10 = median: A before B.
    {"a tie of VBC and VCA goes to A", kFrame, media::kSvacMvMedian, 0,
     {0, 0, 0}, {0, 20, 0}, {0, 10, 0}, {kNone, 0, 0}, {0, 0}, {0, 0}},
    // (0, 0), (3, 0), (0, 5): VAB 3, VBC 8, VCA 5 = median: B.
    {"VCA as the median picks B", kFrame, media::kSvacMvMedian, 0,
     {0, 0, 0}, {0, 3, 0}, {0, 0, 5}, {kNone, 0, 0}, {0, 0}, {3, 0}},
    // First field, current ref 1 at distance 2: A (ref 0, +2) (0, 6) -> 16;
    // B (ref 1) (0, 6) -> 6; C (ref 2, +2) (0, -6) -> -3: median VAB -> C.
    {"first field: references 0 and 2 shifted by +2", SvacMvRefs{{1, 2, 3, 4}, {512, 256, 170, 128}, 1},
     media::kSvacMvMedian, 1, {0, 0, 6}, {1, 0, 6}, {2, 0, -6}, {kNone, 0, 0}, {0, 0}, {0, -3}},
    // The same neighbours in a frame: 12, 6, -4: median VBC -> A.
    {"the same neighbours in a frame", SvacMvRefs{{1, 2, 3, 4}, {512, 256, 170, 128}, 0}, media::kSvacMvMedian, 1,
     {0, 0, 6}, {1, 0, 6}, {2, 0, -6}, {kNone, 0, 0}, {0, 0}, {0, 12}},
    // Second field: 8, 6, -5: median VBC -> A.
    {"second field: references 0 and 2 shifted by -2", SvacMvRefs{{1, 2, 3, 4}, {512, 256, 170, 128}, 2},
     media::kSvacMvMedian, 1, {0, 0, 6}, {1, 0, 6}, {2, 0, -6}, {kNone, 0, 0}, {0, 0}, {0, 8}},
    // First field, current ref 2 (+2, distance 3): A (ref 1) (0, 8) -> 12 - 2;
    // B (ref 3) (0, 0) -> 0 - 2; C intra -> 0 without the shift: median VCA -> B.
    {"the current block's shift comes off available neighbours only", SvacMvRefs{{1, 2, 3, 4}, {512, 256, 170, 128}, 1},
     media::kSvacMvMedian, 2, {1, 0, 8}, {3, 0, 0}, {kIntra, 0, 0}, {kNone, 0, 0}, {0, 0}, {0, -2}},
    // Second field, A (ref 0, scale 256) (-1000, 1): (256 x -1 + 0 + 256) >> 9
    // = 0 vertically (a rounding term following the sum's sign would give
    // -1), -500 horizontally; B intra; C (ref 1) (600, 0): median VBC -> A.
    {"the rounding term follows the stored vertical component", SvacMvRefs{{2, 1, 2, 3}, {256, 512, 256, 170}, 2},
     media::kSvacMvMedian, 1, {0, -1000, 1}, {kIntra, 0, 0}, {1, 600, 0}, {kNone, 0, 0}, {0, 0}, {-500, 0}},
    // Scale 512, distance 511, vector 32767: the product needs 34 bits; the
    // scaled vector 16743937 wraps to 32257 in the record.
    {"scaled products beyond 32 bits", SvacMvRefs{{511, 1, 1, 1}, {1, 512, 512, 512}, 0}, media::kSvacMvMedian, 0,
     {1, 32767, 0}, {1, 32767, 0}, {1, 32000, 0}, {kNone, 0, 0}, {0, 0}, {32257, 0}},
    {"the difference adds with 16-bit wrap-around", kFrame, media::kSvacMvMedian, 0,
     {0, 32767, -32768}, {kNone, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0}, {1, -1}, {-32768, 32767}},
};

class SvacMvPredict : public ::testing::TestWithParam<PredictCase> {};

TEST_P(SvacMvPredict, PredictsAndAdds) {
  const PredictCase& c = GetParam();
  std::vector<SvacMotionRecord> grid(media::kSvacGridSize, Rec({kNone, 0, 0}));
  grid[4] = Rec(c.a);
  grid[1] = Rec(c.b);
  grid[3] = Rec(c.c);
  grid[0] = Rec(c.d);
  grid[2] = Rec({kNone, 0, 0});
  grid[6].coded = 1;
  media::SvacMv_PredictAndAdd(c.refs, grid.data(), 5, 3, c.shape, media::kSvacCopy16x16, c.refIdx, c.mvd);
  for (int p : media::kSvacGridCurrent) {
    SCOPED_TRACE(p);
    EXPECT_EQ(grid[p].mvx, c.want[0]);
    EXPECT_EQ(grid[p].mvy, c.want[1]);
    EXPECT_EQ(grid[p].ref, c.refIdx);
    EXPECT_EQ(grid[p].distance, c.refs.distance[c.refIdx]);
  }
  EXPECT_EQ(grid[6].coded, 1) << "each block keeps its coded flag";
}

INSTANTIATE_TEST_SUITE_P(Cases, SvacMvPredict, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PredictCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(SvacMvRecords, PartitionsUseTheirOwnNeighbours) {
  // A 16x8 partition: the lower block (9) takes the upper block (5) as B.
  std::vector<SvacMotionRecord> grid(media::kSvacGridSize, Rec({kNone, 0, 0}));
  const int16_t none[2] = {0, 0};
  const int16_t up[2] = {6, -2};
  media::SvacMv_PredictAndAdd(kFrame, grid.data(), 5, 3, media::kSvacMvPreferB, media::kSvacCopyRight, 0, up);
  EXPECT_EQ(grid[6].mvx, 6);
  EXPECT_EQ(grid[9].ref, kNone) << "the lower blocks are not touched";
  media::SvacMv_PredictAndAdd(kFrame, grid.data(), 9, 7, media::kSvacMvPreferA, media::kSvacCopyRight, 0, none);
  EXPECT_EQ(grid[9].mvx, 6);
  EXPECT_EQ(grid[9].mvy, -2);
  EXPECT_EQ(grid[10].mvx, 6);
}

TEST(SvacMvRecords, CodedFlagsSaveAndReset) {
  std::vector<SvacMotionRecord> grids(2 * media::kSvacGridSize, Rec({0, 5, 5}));
  media::SvacMv_ResetGrids(grids.data(), 0x9);
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < 4; ++i) {
      const SvacMotionRecord& r = grids[g * media::kSvacGridSize + media::kSvacGridCurrent[i]];
      EXPECT_EQ(r.mvx, 0);
      EXPECT_EQ(r.mvy, 0);
      EXPECT_EQ(r.distance, 1);
      EXPECT_EQ(r.ref, kIntra);
      EXPECT_EQ(r.coded, (0x9 >> i) & 1) << "block " << i;
    }
  EXPECT_EQ(grids[4].mvx, 5) << "neighbours are not reset";
  media::SvacMv_SetCodedFlags(&grids[5], 0x6);
  EXPECT_EQ(grids[5].coded, 0);
  EXPECT_EQ(grids[6].coded, 1);
  EXPECT_EQ(grids[9].coded, 1);
  EXPECT_EQ(grids[10].coded, 0);
  grids[10].mvx = 77;
  std::vector<SvacMotionRecord> saved(4 * 3);
  media::SvacMv_SaveMacroblock(grids.data(), saved.data(), 2);
  EXPECT_EQ(saved[8].ref, kIntra);
  EXPECT_EQ(saved[11].mvx, 77);
  EXPECT_EQ(saved[7].ref, 0) << "other macroblocks untouched";
}

TEST(SvacMvClamp, WorkedExample) {
  // Macroblock (0, 0), (-400, -400): (-120, -72), the block read from 30
  // columns left of and 18 rows above the picture.
  int16_t mv[2] = {-400, -400};
  media::SvacMv_ClampForPrediction(mv, 0, 0, 16, 64, 48, 32, 20);
  EXPECT_EQ(mv[0], -120);
  EXPECT_EQ(mv[1], -72);
  // The far limits of a 16x16 block at macroblock (1, 1) and of its lower
  // right 8x8 block: 4 (W - 16) + 52, 4 (H - 16) + 4; 4 (W - 24) + 84,
  // 4 (H - 24) + 36.
  int16_t far16[2] = {32000, 32000};
  media::SvacMv_ClampForPrediction(far16, 16, 16, 16, 64, 48, 32, 20);
  EXPECT_EQ(far16[0], 4 * 48 + 52);
  EXPECT_EQ(far16[1], 4 * 32 + 4);
  int16_t far8[2] = {32000, 32000};
  media::SvacMv_ClampForPrediction(far8, 24, 24, 8, 64, 48, 32, 20);
  EXPECT_EQ(far8[0], 4 * 40 + 84);
  EXPECT_EQ(far8[1], 4 * 24 + 36);
}

// Predictions with clamped vectors in a padded picture laid against
// inaccessible pages: the kernels of every tier stay inside the planes.
TEST(SvacMvClamp, ClampedPredictionsStayInsideThePaddedPlanes) {
  const int w = 48, h = 32, padX = 32, padY = 20;
  const int stride = w + 2 * padX, rows = h + 2 * padY;
  kernel_test::Rng rng = kernel_test::Rng::ForCase("clamp");
  media::SvacDspTable tables[2];
  media::SvacDsp_Fill(&tables[0], 0);
  media::SvacDsp_Fill(&tables[1], StudioCpu_Features());
  for (auto side : {kernel_test::GuardedSpan::kBefore, kernel_test::GuardedSpan::kAfter}) {
    kernel_test::GuardedSpan luma(static_cast<size_t>(stride) * rows, side);
    kernel_test::GuardedSpan chroma(static_cast<size_t>(stride) * (rows / 2), side);
    for (int i = 0; i < stride * rows; ++i) luma.data()[i] = rng.Byte();
    for (int i = 0; i < stride * rows / 2; ++i) chroma.data()[i] = rng.Byte();
    const uint8_t* y0 = luma.data() + padY * stride + padX;
    const uint8_t* c0 = chroma.data() + padY / 2 * stride + padX;
    std::vector<uint8_t> dst(16 * stride);
    for (int iter = 0; iter < 3000; ++iter) {
      const int size = iter & 1 ? 16 : 8;
      const int bx = size * rng.Range(0, w / size - 1), by = size * rng.Range(0, h / size - 1);
      // Vectors far out in every direction, the corners most of all.
      int16_t mv[2] = {static_cast<int16_t>(rng.Range(-2000, 2000)), static_cast<int16_t>(rng.Range(-2000, 2000))};
      media::SvacMv_ClampForPrediction(mv, bx, by, size, w, h, padX, padY);
      const media::SvacDspTable& t = tables[iter % 2];
      const int pos = 4 * (mv[1] & 3) + (mv[0] & 3);
      const uint8_t* src = y0 + (by + (mv[1] >> 2)) * stride + bx + (mv[0] >> 2);
      (size == 16 ? t.lumaMcPut16x16 : t.lumaMcPut8x8)[pos](dst.data(), src, stride);
      const uint8_t* csrc = c0 + (by / 2 + (mv[1] >> 3)) * stride + 2 * (bx / 2 + (mv[0] >> 3));
      (size == 16 ? t.chromaMcPut8x8 : t.chromaMcPut4x4)(csrc, dst.data(), stride, mv);
      // The footprints, counted from the documented taps, lie inside.
      const int x0 = bx + (mv[0] >> 2) - media::kSvacLumaTapsBefore;
      const int x1 = bx + (mv[0] >> 2) + size - 1 + media::kSvacLumaTapsAfter;
      const int yTop = by + (mv[1] >> 2) - media::kSvacLumaTapsBefore;
      const int yBottom = by + (mv[1] >> 2) + size - 1 + media::kSvacLumaTapsAfter;
      ASSERT_GE(x0, -padX);
      ASSERT_LE(x1, w + padX - 1);
      ASSERT_GE(yTop, -padY);
      ASSERT_LE(yBottom, h + padY - 1);
      const int cx = bx / 2 + (mv[0] >> 3), cy = by / 2 + (mv[1] >> 3), n = size / 2;
      ASSERT_GE(2 * cx, -padX);
      ASSERT_LE(2 * (cx + n) + 1, w + padX - 1);
      ASSERT_GE(cy, -padY / 2);
      ASSERT_LE(cy + n, h / 2 + padY / 2 - 1);
    }
  }
}

}  // namespace
