// The parameter-set parsers over hand-built sets: what they keep, every
// refusal and its code, and the handle-free stream-information parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "hevc/hevc_params.h"
#include "hevc/tests/hevc_test_util.h"

using namespace hevc_test;

namespace {

struct Sets {
  Sets() {
    sets = std::make_unique<HevcParamSets>();
    memset(sets.get(), 0, sizeof(HevcParamSets));
    cap = {16, 16, 256, 32, 32, 64, 64};
    words.assign(static_cast<size_t>(HevcTileTables_Words(cap)) * 5, 0);
    for (int i = 0; i < kHevcPpsSlots; ++i)
      HevcTileTables_Place(&sets->pps[i].tables, words.data() + i * HevcTileTables_Words(cap), cap);
    HevcTileTables_Place(&sets->ppsScratch.tables, words.data() + 4 * HevcTileTables_Words(cap), cap);
    limits = {256, 256, 4, 6};
  }
  int32_t Vps(const BitWriter& w) {
    HevcBitReader r;
    HevcBits_InitChecked(&r, w.bytes().data(), static_cast<int64_t>(w.bytes().size()) * 8);
    return HevcVps_Parse(&r, sets.get());
  }
  int32_t Sps(const BitWriter& w) {
    HevcBitReader r;
    HevcBits_InitChecked(&r, w.bytes().data(), static_cast<int64_t>(w.bytes().size()) * 8);
    return HevcSps_Parse(&r, sets.get(), &limits);
  }
  int32_t Pps(const BitWriter& w) {
    HevcBitReader r;
    HevcBits_InitChecked(&r, w.bytes().data(), static_cast<int64_t>(w.bytes().size()) * 8);
    return HevcPps_Parse(&r, sets.get(), &cap);
  }
  std::unique_ptr<HevcParamSets> sets;
  HevcTileCapacity cap;
  std::vector<int32_t> words;
  HevcSpsLimits limits;
};

}  // namespace

TEST(HevcParams, ValidSetsAreStoredWithTheirDerivedValues) {
  Sets s;
  ASSERT_EQ(s.Vps(VpsBits({})), 0);
  SpsSpec sps;
  sps.width = 200;
  sps.height = 120;
  sps.conf[1] = 4;  // 8 luma samples on the right
  sps.stRps = {{1}, {1, 2}, {2, 4, 6}};
  sps.vui = true;
  ASSERT_EQ(s.Sps(SpsBits(sps)), 0);
  const HevcSps* p = HevcSps_FindById(s.sets.get(), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->outWidth, 192);
  EXPECT_EQ(p->ctbLog2, 4);
  EXPECT_EQ(p->widthCtbs, 13);
  EXPECT_EQ(p->picSizeCtbs, 13 * 8);
  EXPECT_EQ(p->largestStRps, 3);
  EXPECT_EQ(p->stRps[2].deltaPoc[2], -6);
  EXPECT_EQ(p->vui.sarNum, 4);
  EXPECT_EQ(p->vui.colourPrimaries, 2);  // out of range: unspecified
  EXPECT_EQ(p->vui.timeScale, 50u);

  // Picture sets 0..3 are kept; a later id 1 replaces only id 1.
  for (int id = 0; id < 4; ++id) {
    PpsSpec pps;
    pps.id = id;
    pps.initQp = id;
    ASSERT_EQ(s.Pps(PpsBits(pps)), 0) << id;
  }
  PpsSpec again;
  again.id = 1;
  again.initQp = 9;
  ASSERT_EQ(s.Pps(PpsBits(again)), 0);
  for (int id = 0; id < 4; ++id) {
    const HevcPps* q = HevcPps_FindById(s.sets.get(), id);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->initQpMinus26, id == 1 ? 9 : id);
  }
}

TEST(HevcParams, ReorderAboveBufferingRaisesTheBuffering) {
  Sets s;
  ASSERT_EQ(s.Vps(VpsBits({})), 0);
  SpsSpec sps;
  sps.maxDecMinus1 = 2;
  sps.reorder = 4;
  ASSERT_EQ(s.Sps(SpsBits(sps)), 0);
  EXPECT_EQ(HevcSps_FindById(s.sets.get(), 0)->maxDecPicBuffering[0], 5);
}

TEST(HevcParams, TileTablesFollowTheColumnsAndRows) {
  Sets s;
  ASSERT_EQ(s.Vps(VpsBits({})), 0);
  SpsSpec sps;
  sps.width = 96;  // 6 x 4 CTBs of 16
  ASSERT_EQ(s.Sps(SpsBits(sps)), 0);
  PpsSpec pps;
  pps.tiles = true;
  pps.tileCols = 2;
  pps.tileRows = 2;
  pps.uniform = false;
  pps.colWidths = {3};   // 4 and 2 columns
  pps.rowHeights = {0};  // 1 and 3 rows
  ASSERT_EQ(s.Pps(PpsBits(pps)), 0);
  const HevcTileTables& t = HevcPps_FindById(s.sets.get(), 0)->tables;
  EXPECT_EQ(t.colBd[1], 4);
  EXPECT_EQ(t.rowBd[1], 1);
  // Tile 0 is the top-left 4 x 1; tile 1 the top-right 2 x 1 starts at ts 4.
  EXPECT_EQ(t.rsToTs[4], 4);
  EXPECT_EQ(t.rsToTs[6], 6);  // second row, first tile of the second tile row
  EXPECT_EQ(t.tsToRs[4], 4);
  EXPECT_EQ(t.tileId[t.rsToTs[5]], 1);
  EXPECT_EQ(t.tileFirstRs[3], 1 * 6 + 4);
  for (int rs = 0; rs < 24; ++rs) EXPECT_EQ(t.tsToRs[t.rsToTs[rs]], rs);
}

// Every refusal of the parsers, with its code; a refused set never replaces a
// stored one.
TEST(HevcParams, InvalidSetsAreRefusedWithTheirCode) {
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(VpsSpec&, SpsSpec&, PpsSpec&)> change;
    char kind;  // 'V', 'S', 'P'
  };
  const Case cases[] = {
      {"vps id 2", kHevcInvalid, [](VpsSpec& v, SpsSpec&, PpsSpec&) { v.id = 2; }, 'V'},
      {"vps three sub-layers", kHevcInvalid, [](VpsSpec& v, SpsSpec&, PpsSpec&) { v.maxSubLayersMinus1 = 2; }, 'V'},
      {"vps buffering 17", kHevcInvalid, [](VpsSpec& v, SpsSpec&, PpsSpec&) { v.maxDecMinus1 = 16; }, 'V'},
      {"vps layer id 63", kHevcInvalid, [](VpsSpec& v, SpsSpec&, PpsSpec&) { v.maxLayerId = 63; }, 'V'},
      {"vps 1025 layer sets", kHevcInvalid, [](VpsSpec& v, SpsSpec&, PpsSpec&) { v.numLayerSetsMinus1 = 1024; }, 'V'},
      {"vps more hrd than layer sets", kHevcInvalid,
       [](VpsSpec& v, SpsSpec&, PpsSpec&) {
         v.timing = true;
         v.numHrd = 2;
       },
       'V'},
      {"vps cpb count 33", kHevcInvalid,
       [](VpsSpec& v, SpsSpec&, PpsSpec&) {
         v.timing = true;
         v.numHrd = 1;
         v.cpbCntMinus1 = 32;
       },
       'V'},
      {"sps unknown vps", kHevcInvalid, [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.vpsId = 1; }, 'S'},
      {"sps id 2", kHevcInvalid, [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.id = 2; }, 'S'},
      {"sps 4:2:2", kHevcUnsupported, [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.chroma = 2; }, 'S'},
      {"sps 12 bits", kHevcUnsupported,
       [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.bitDepthLuma = s.bitDepthChroma = 12; }, 'S'},
      {"sps luma 10 chroma 8", kHevcInvalid, [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.bitDepthLuma = 10; }, 'S'},
      {"sps zero width", kHevcInvalid, [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.width = 0; }, 'S'},
      {"sps wider than created", kHevcInvalid, [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.width = 264; }, 'S'},
      {"sps poc lsb 17 bits", kHevcInvalid, [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.log2PocLsbMinus4 = 13; }, 'S'},
      {"sps buffering 17", kHevcInvalid, [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.maxDecMinus1 = 16; }, 'S'},
      {"sps transform not below coding block", kHevcInvalid,
       [](VpsSpec&, SpsSpec& s, PpsSpec&) {
         s.log2MinTbMinus2 = 1;
         s.log2MinCbMinus3 = 0;
       },
       'S'},
      {"sps ctb below created", kHevcInvalid, [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.diffCb = 0; }, 'S'},
      {"sps scaling prediction beyond its list", kHevcInvalid,
       [](VpsSpec&, SpsSpec& s, PpsSpec&) {
         s.scaling = s.scalingData = true;
         s.scalingPredDelta = 2;
       },
       'S'},
      {"sps pcm deeper than samples", kHevcInvalid,
       [](VpsSpec&, SpsSpec& s, PpsSpec&) {
         s.pcm = true;
         s.pcmBitDepth = 9;
       },
       'S'},
      {"sps 65 short-term sets", kHevcInvalid,
       [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.stRps.assign(65, std::vector<int>{1}); }, 'S'},
      {"sps set beyond the buffering", kHevcInvalid,
       [](VpsSpec&, SpsSpec& s, PpsSpec&) {
         s.maxDecMinus1 = 2;
         s.numNegativeOverride = 3;
       },
       'S'},
      {"sps 33 long-term pictures", kHevcInvalid,
       [](VpsSpec&, SpsSpec& s, PpsSpec&) {
         s.longTerm = true;
         s.ltSps.assign(33, 0);
       },
       'S'},
      {"sps picture beyond its level", kHevcInvalid,
       [](VpsSpec&, SpsSpec& s, PpsSpec&) {
         s.levelIdc = 30;  // 36864 samples
         s.width = 256;
         s.height = 256;
       },
       'S'},
      {"sps buffering beyond the decoder", kHevcInvalid,
       [](VpsSpec&, SpsSpec& s, PpsSpec&) { s.maxDecMinus1 = 15; }, 'S'},
      {"pps id 4", kHevcInvalid, [](VpsSpec&, SpsSpec&, PpsSpec& p) { p.id = 4; }, 'P'},
      {"pps unknown sps", kHevcInvalid, [](VpsSpec&, SpsSpec&, PpsSpec& p) { p.spsId = 1; }, 'P'},
      {"pps cb offset 13", kHevcInvalid, [](VpsSpec&, SpsSpec&, PpsSpec& p) { p.cbOffset = 13; }, 'P'},
      {"pps init qp 26", kHevcInvalid, [](VpsSpec&, SpsSpec&, PpsSpec& p) { p.initQp = 26; }, 'P'},
      {"pps more tile columns than ctbs", kHevcInvalid,
       [](VpsSpec&, SpsSpec&, PpsSpec& p) {
         p.tiles = true;
         p.tileCols = 5;
       },
       'P'},
      {"pps tile widths filling the picture", kHevcInvalid,
       [](VpsSpec&, SpsSpec&, PpsSpec& p) {
         p.tiles = true;
         p.tileCols = 2;
         p.uniform = false;
         p.colWidths = {3};
         p.rowHeights = {};
       },
       'P'},
      {"pps beta offset 7", kHevcInvalid,
       [](VpsSpec&, SpsSpec&, PpsSpec& p) {
         p.deblockControl = true;
         p.betaDiv2 = 7;
       },
       'P'},
      {"pps merge level above ctb", kHevcInvalid, [](VpsSpec&, SpsSpec&, PpsSpec& p) { p.parMrgMinus2 = 3; }, 'P'},
  };
  for (const Case& c : cases) {
    Sets s;
    VpsSpec v;
    SpsSpec sp;
    PpsSpec pp;
    ASSERT_EQ(s.Vps(VpsBits(v)), 0);
    ASSERT_EQ(s.Sps(SpsBits(sp)), 0);
    ASSERT_EQ(s.Pps(PpsBits(pp)), 0);
    c.change(v, sp, pp);
    int32_t rc = 0;
    if (c.kind == 'V') rc = s.Vps(VpsBits(v));
    if (c.kind == 'S') rc = s.Sps(SpsBits(sp));
    if (c.kind == 'P') rc = s.Pps(PpsBits(pp));
    EXPECT_EQ(rc, c.code) << c.what;
    // The stored sets are untouched.
    EXPECT_EQ(HevcSps_FindById(s.sets.get(), 0)->width, 64) << c.what;
    EXPECT_EQ(HevcPps_FindById(s.sets.get(), 0)->initQpMinus26, 0) << c.what;
  }

  // Tile tables missing: the set cannot be stored.
  Sets s;
  ASSERT_EQ(s.Vps(VpsBits({})), 0);
  ASSERT_EQ(s.Sps(SpsBits({})), 0);
  s.sets->ppsScratch.tables = HevcTileTables{};
  EXPECT_EQ(s.Pps(PpsBits({})), kHevcNoTable);
}

TEST(HevcParams, StreamInfoParsersReportAndRefuse) {
  struct Case {
    const char* what;
    std::function<void(SpsSpec&)> change;
    int32_t result;
  };
  const Case cases[] = {
      {"plain", [](SpsSpec&) {}, 1},
      {"4:2:2", [](SpsSpec& s) { s.chroma = 2; }, 0},
      {"reorder above buffering", [](SpsSpec& s) { s.reorder = 5; }, 0},
      {"window wider than the picture", [](SpsSpec& s) { s.conf[0] = s.conf[1] = 17; }, HEVCDEC_ERR_DECODE},
  };
  for (const Case& c : cases) {
    SpsSpec sps;
    sps.bitDepthLuma = sps.bitDepthChroma = 10;
    sps.stRps = {{1, 2}};
    c.change(sps);
    Bytes nal = SpsNal(sps);
    HEVCDEC_SEQ_INFO seq{};
    HEVCDEC_STREAM_INFO info{-1, -1, &seq};
    EXPECT_EQ(HEVCDEC_ParseSps(nal.data(), static_cast<int32_t>(nal.size()), &info), c.result) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(info.width, 64);
      EXPECT_EQ(seq.high_bit_depth, 1);
      EXPECT_EQ(seq.ctb_log2_size, 4);
      EXPECT_EQ(seq.ref_pic_count, 5);  // the buffering (4 + 1) exceeds the set (2) + 1
    }
  }
  HEVCDEC_SEQ_INFO seq{};
  seq.reserved1 = 7;
  HEVCDEC_STREAM_INFO info{0, 0, &seq};
  EXPECT_EQ(HEVCDEC_ParseSps(nullptr, 4, &info), HEVCDEC_ERR_MEMORY);
  EXPECT_EQ(HEVCDEC_ParseSps(nullptr, 4, nullptr), HEVCDEC_ERR_POINTER);
  struct PpsCase {
    int id, spsId, cb;
    int32_t result;
  };
  const PpsCase ppsCases[] = {{3, 1, 0, 1}, {4, 0, 0, -11}, {0, 2, 0, -11}, {0, 0, -13, -11}};
  for (const PpsCase& c : ppsCases) {
    PpsSpec pps;
    pps.id = c.id;
    pps.spsId = c.spsId;
    pps.cbOffset = c.cb;
    Bytes nal = PpsNal(pps);
    EXPECT_EQ(HEVCDEC_ParsePps(nal.data(), static_cast<int32_t>(nal.size()), &info), c.result) << c.id;
  }
  EXPECT_EQ(seq.reserved1, 0);
}
