// Sequence and picture parameter sets: what the decoder accepts, the stream
// information query, the per-context tables and the scaling lists.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "avc/avc_params.h"
#include "avc/avc_tables.h"
#include "avc/tests/avc_test_util.h"

using namespace avc_test;

namespace {

// The status delivered for an access unit of parameter sets alone: 0 when
// they are accepted, 0x80000004 (and a shut-down decoder) when refused.
int ParamSetStatus(const Bytes& au, int maxRefs = 4) {
  TestDecoder::Options o;
  o.maxRefs = maxRefs;
  TestDecoder dec(o);
  EXPECT_EQ(dec.Decode(au), AVCDEC_OK);
  dec.Drain();
  EXPECT_EQ(dec.deliveries.size(), 1u);
  return dec.deliveries.empty() ? -1 : dec.deliveries[0].status;
}

TEST(AvcParams, SequenceParameterSetsTheDecoderRefuses) {
  struct Case {
    const char* name;
    SpsDesc sps;
    int expected;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change, int expected) {
    SpsDesc d;  // 32 x 32, four references: the test decoder's configuration
    change(d);
    cases.push_back(Case{name, d, expected});
  };
  add("high 4:2:0", [](SpsDesc&) {}, AVCDEC_NONE);
  add("baseline", [](SpsDesc& d) { d.profile = 66; }, AVCDEC_NONE);
  add("largest log2_max_frame_num", [](SpsDesc& d) { d.log2MaxFrameNumMinus4 = 12; }, AVCDEC_NONE);
  add("log2_max_frame_num_minus4 13", [](SpsDesc& d) { d.log2MaxFrameNumMinus4 = 13; }, AVCDEC_ERR_DECODE);
  add("log2_max_pic_order_cnt_lsb_minus4 13", [](SpsDesc& d) { d.log2MaxPocLsbMinus4 = 13; }, AVCDEC_ERR_DECODE);
  add("monochrome", [](SpsDesc& d) { d.chromaFormat = 0; }, AVCDEC_ERR_DECODE);
  add("picture order count type 3", [](SpsDesc& d) { d.pocType = 3; }, AVCDEC_ERR_DECODE);
  // A set of another size or with more references is kept for an IDR
  // picture that starts a new sequence with it.
  add("more references than configured", [](SpsDesc& d) { d.numRefFrames = 5; }, AVCDEC_NONE);
  add("another picture size", [](SpsDesc& d) { d.widthMbs = 3; }, AVCDEC_NONE);
  add("left cropping", [](SpsDesc& d) { d.cropping = true, d.crop[0] = 1; }, AVCDEC_ERR_DECODE);
  add("right and bottom cropping", [](SpsDesc& d) { d.cropping = true, d.crop[1] = 3, d.crop[3] = 2; }, AVCDEC_NONE);
  add("unknown profile", [](SpsDesc& d) { d.profile = 83; }, AVCDEC_ERR_DECODE);
  add("interlaced, same frame height", [](SpsDesc& d) { d.frameMbsOnly = false, d.heightMapUnits = 1; },
      AVCDEC_NONE);
  for (const Case& c : cases) EXPECT_EQ(ParamSetStatus(MakeSps(c.sps)), c.expected) << c.name;
}

// Access units of parameter sets, whole, cut short or with bytes after them.
TEST(AvcParams, ParameterSetUnitsTheDecoderTakesOrRefuses) {
  const SpsDesc sps;
  auto pps = [](auto change) {
    PpsDesc d;
    change(d);
    return MakePps(d);
  };
  Bytes truncated = MakeSps(sps);
  truncated.resize(9);  // start code, header, profile, flags, level, part of the rest
  Bytes trailing = MakeSps(sps);
  for (uint8_t v : {0x5A, 0xC3, 0x01, 0xFF}) trailing.push_back(v);
  Bytes shortPps = MakePps(PpsDesc{});
  shortPps.resize(6);
  SpsDesc wide;
  wide.widthMbs = 5000;
  Bytes huge = MakeSps(wide);
  const struct {
    const char* name;
    Bytes au;
    int expected;
  } cases[] = {
      {"both sets", Concat({MakeSps(sps), MakePps(PpsDesc{})}), AVCDEC_NONE},
      {"picture set naming a missing sequence set", Concat({MakeSps(sps), pps([](PpsDesc& d) { d.spsId = 1; })}),
       AVCDEC_ERR_DECODE},
      {"chroma offset 13", Concat({MakeSps(sps), pps([](PpsDesc& d) { d.chromaQpOffset = 13; })}), AVCDEC_ERR_DECODE},
      {"sequence set cut short", truncated, AVCDEC_ERR_DECODE},
      {"bytes after the fields it reads", trailing, AVCDEC_NONE},
      {"picture set cut short", Concat({MakeSps(sps), shortPps}), AVCDEC_ERR_DECODE},
      {"5000 macroblocks wide", huge, AVCDEC_ERR_DECODE},
  };
  for (const auto& c : cases) EXPECT_EQ(ParamSetStatus(c.au), c.expected) << c.name;

  AvcStreamDetail detail;
  AvcStreamInfo info{0, 0, &detail};
  EXPECT_EQ(AVCDEC_GetStreamInfo(huge.data() + 4, static_cast<int32_t>(huge.size() - 4), &info),
            AVCDEC_ERR_UNSUPPORTED);
}

// Parameter sets made by the helpers: a four-byte start code, then the NAL unit.
AvcSpsStatus ParseSps(const Bytes& nal, AvcSps* sps) {
  NalPayload p(nal.begin() + 4, nal.end());
  return AvcSps_Parse(&p.bits, sps);
}

bool ParsePps(const Bytes& nal, const AvcSps* sps, AvcPps* pps) {
  NalPayload p(nal.begin() + 4, nal.end());
  return AvcPps_Parse(&p.bits, sps, pps);
}

TEST(AvcParams, ShortPictureParameterSetKeepsTheFirstChromaOffset) {
  SpsDesc sd;
  const Bytes spsNal = MakeSps(sd);
  auto sps = std::make_unique<AvcSps>();
  ASSERT_EQ(ParseSps(spsNal, sps.get()), kAvcSpsOk);

  PpsDesc pd;
  pd.chromaQpOffset = -3;
  auto pps = std::make_unique<AvcPps>();
  ASSERT_TRUE(ParsePps(MakePps(pd), sps.get(), pps.get()));
  EXPECT_EQ(pps->transform8x8Mode, 0);
  EXPECT_EQ(pps->secondChromaQpIndexOffset, -3);

  pd.moreData = true;
  pd.transform8x8 = true;
  pd.secondChromaQpOffset = 5;
  ASSERT_TRUE(ParsePps(MakePps(pd), sps.get(), pps.get()));
  EXPECT_EQ(pps->transform8x8Mode, 1);
  EXPECT_EQ(pps->secondChromaQpIndexOffset, 5);
  EXPECT_EQ(pps->useScaling, 0);
}

// Tables over heap entries, one per id, as a decode context has them.
struct Tables {
  std::vector<AvcSps> sps = std::vector<AvcSps>(kAvcMaxSpsIds);
  std::vector<AvcPps> pps = std::vector<AvcPps>(kAvcMaxPpsIds);
  AvcParamSets t{};
  Tables() {
    t.sps = sps.data();
    t.pps = pps.data();
  }
};

TEST(AvcParams, TablesHoldEveryIdAtOnceAndCopyWhatDiffers) {
  Tables a, b;
  auto pps = std::make_unique<AvcPps>();
  *pps = AvcPps{};
  uint32_t stamp = 0;
  for (int id = 0; id < kAvcMaxPpsIds; ++id) {
    pps->id = id;
    pps->spsId = id % kAvcMaxSpsIds;
    AvcParams_StorePps(&a.t, pps.get(), ++stamp);
  }
  AvcSps sps{};
  for (int id = 0; id < kAvcMaxSpsIds; ++id) {
    sps.id = id;
    sps.levelIdc = static_cast<uint8_t>(id);
    AvcParams_StoreSps(&a.t, &sps, ++stamp);
  }
  for (int id = 0; id < kAvcMaxPpsIds; ++id) {
    ASSERT_NE(AvcParams_FindPps(&a.t, id), nullptr) << id;
    EXPECT_EQ(AvcParams_FindPps(&a.t, id)->spsId, id % kAvcMaxSpsIds);
  }
  EXPECT_EQ(AvcParams_FindSps(&a.t, 31)->levelIdc, 31);
  for (int id : {-1, kAvcMaxPpsIds}) EXPECT_EQ(AvcParams_FindPps(&a.t, id), nullptr);
  EXPECT_EQ(AvcParams_FindSps(&a.t, kAvcMaxSpsIds), nullptr);

  // The other context's tables become the same, and stay so after a set is
  // re-sent with new contents in one of them and copied again.
  AvcParams_Copy(&b.t, &a.t);
  EXPECT_EQ(AvcParams_FindPps(&b.t, 200)->spsId, 200 % kAvcMaxSpsIds);
  EXPECT_EQ(AvcParams_FindSps(&b.t, 7)->levelIdc, 7);
  sps.id = 5;
  sps.levelIdc = 99;
  AvcParams_StoreSps(&a.t, &sps, ++stamp);
  EXPECT_EQ(AvcParams_FindSps(&b.t, 5)->levelIdc, 5);
  AvcParams_Copy(&b.t, &a.t);
  EXPECT_EQ(AvcParams_FindSps(&b.t, 5)->levelIdc, 99);
  // An empty table copied over a full one empties it.
  Tables empty;
  empty.t.stamp = ++stamp;
  AvcParams_Copy(&b.t, &empty.t);
  EXPECT_EQ(AvcParams_FindPps(&b.t, 0), nullptr);
  EXPECT_EQ(AvcParams_FindSps(&b.t, 5), nullptr);
}

// A scaling_list() of explicit values given in zig-zag order.
void WriteList(BitWriter& w, const std::vector<int>& zigzagValues) {
  int last = 8;
  for (int v : zigzagValues) {
    int delta = v - last;
    if (delta > 127) delta -= 256;
    if (delta < -128) delta += 256;
    w.SE(delta);
    last = v;
  }
}

TEST(AvcParams, ScalingListsFallBackByTheStandardsRules) {
  // An SPS whose list 0 is explicit, list 1 absent (copies list 0), list 3
  // selects the default by a first value of 0, the others absent.
  BitWriter w;
  w.U(100, 8);
  w.U(0, 8);
  w.U(30, 8);
  w.UE(0);
  w.UE(1);
  w.UE(0);
  w.UE(0);
  w.U(0, 1);
  w.U(1, 1);  // seq_scaling_matrix_present_flag
  std::vector<int> ramp(16);
  for (int j = 0; j < 16; ++j) ramp[j] = 10 + j;
  for (int i = 0; i < 8; ++i) {
    const bool present = i == 0 || i == 3;
    w.U(present, 1);
    if (i == 0) WriteList(w, ramp);
    if (i == 3) w.SE(-8);  // nextScale 0: the default list
  }
  w.UE(0);  // log2_max_frame_num_minus4
  w.UE(2);  // poc type 2
  w.UE(1);
  w.U(0, 1);
  w.UE(1);
  w.UE(1);
  w.U(1, 1);
  w.U(1, 1);
  w.U(0, 1);
  w.U(0, 1);
  w.Trailing();
  const Bytes spsNal = Nal(3, 7, w.bytes());
  auto sps = std::make_unique<AvcSps>();
  ASSERT_EQ(ParseSps(spsNal, sps.get()), kAvcSpsOk);
  for (int j = 0; j < 16; ++j) {
    EXPECT_EQ(sps->scaling4x4[0][kAvcZigzag4x4[j]], 10 + j);
    EXPECT_EQ(sps->scaling4x4[1][kAvcZigzag4x4[j]], 10 + j);
    EXPECT_EQ(sps->scaling4x4[3][kAvcZigzag4x4[j]], kAvcDefault4x4[1][j]);
    EXPECT_EQ(sps->scaling4x4[5][kAvcZigzag4x4[j]], kAvcDefault4x4[1][j]);
  }
  // The transposed layout: zig-zag position 1 is row 0, column 1.
  EXPECT_EQ(sps->scaling4x4[0][1 * 4 + 0], 11);
  for (int j = 0; j < 64; ++j) EXPECT_EQ(sps->scaling8x8[0][kAvcZigzag8x8[j]], kAvcDefault8x8[0][j]);

  // A PPS with matrices but no list present: rule B takes the sequence's
  // lists, since the SPS carries them.
  BitWriter p;
  p.UE(0);
  p.UE(0);
  p.U(0, 1);
  p.U(0, 1);
  p.UE(0);
  p.UE(0);
  p.UE(0);
  p.U(0, 1);
  p.U(0, 2);
  p.SE(0);
  p.SE(0);
  p.SE(0);
  p.U(1, 1);
  p.U(0, 1);
  p.U(0, 1);
  p.U(1, 1);  // transform_8x8_mode_flag
  p.U(1, 1);  // pic_scaling_matrix_present_flag
  for (int i = 0; i < 8; ++i) p.U(0, 1);
  p.SE(0);
  p.Trailing();
  const Bytes ppsNal = Nal(3, 8, p.bytes());
  auto pps = std::make_unique<AvcPps>();
  ASSERT_TRUE(ParsePps(ppsNal, sps.get(), pps.get()));
  EXPECT_EQ(pps->useScaling, 1);
  EXPECT_EQ(0, std::memcmp(pps->scaling4x4, sps->scaling4x4, sizeof(pps->scaling4x4)));
  EXPECT_EQ(0, std::memcmp(pps->scaling8x8, sps->scaling8x8, sizeof(pps->scaling8x8)));
  // LevelScale = weight x normAdjust; position 0 of list 0 at QP % 6 = 0.
  EXPECT_EQ(pps->levelScale4x4[0][0][0], 10 * 10);
  EXPECT_EQ(pps->levelScale8x8[1][5][0], kAvcDefault8x8[1][0] * 36);

  // Without matrices in the SPS, the same PPS falls back to the defaults
  // (rule A).
  SpsDesc flat;
  ASSERT_EQ(ParseSps(MakeSps(flat), sps.get()), kAvcSpsOk);
  ASSERT_TRUE(ParsePps(ppsNal, sps.get(), pps.get()));
  for (int j = 0; j < 16; ++j) EXPECT_EQ(pps->scaling4x4[2][kAvcZigzag4x4[j]], kAvcDefault4x4[0][j]);
}

TEST(AvcParams, StreamInformation) {
  AvcStreamDetail detail;
  AvcStreamInfo info{0, 0, &detail};
  auto query = [&](Bytes nal) {
    return AVCDEC_GetStreamInfo(nal.data() + 4, static_cast<int32_t>(nal.size() - 4), &info);
  };

  SpsDesc d;
  d.profile = 77;
  d.level = 31;
  d.widthMbs = 80;
  d.heightMapUnits = 68;
  d.numRefFrames = 3;
  d.log2MaxFrameNum = 9;
  d.cropping = true;
  d.crop[1] = 4;
  d.crop[3] = 4;
  d.vui = true;
  d.fullRange = true;
  d.numUnitsInTick = 1001;
  d.timeScale = 60000;
  EXPECT_EQ(query(MakeSps(d)), AVCDEC_OK);
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 1088);
  EXPECT_EQ(detail.profile, 77);
  EXPECT_EQ(detail.level, 31);
  EXPECT_EQ(detail.numRefFrames, 3);
  EXPECT_EQ(detail.log2MaxFrameNum, 9);
  EXPECT_EQ(detail.cropRight, 8);
  EXPECT_EQ(detail.cropBottom, 8);
  EXPECT_EQ(detail.interlaced, 0);
  EXPECT_EQ(detail.fullRange, 1);
  EXPECT_EQ(detail.numUnitsInTick, 1001u);
  EXPECT_EQ(detail.timeScale, 60000u);

  d = SpsDesc{};
  d.frameMbsOnly = false;
  d.heightMapUnits = 17;
  d.cropping = true;
  d.crop[3] = 2;
  EXPECT_EQ(query(MakeSps(d)), AVCDEC_OK);
  EXPECT_EQ(detail.interlaced, 1);
  EXPECT_EQ(info.height, 544);
  EXPECT_EQ(detail.cropBottom, 8);

  struct Refusal {
    const char* name;
    void (*change)(SpsDesc&);
    int expected;
  } refusals[] = {
      {"left cropping", [](SpsDesc& s) { s.cropping = true, s.crop[0] = 2; }, AVCDEC_ERR_UNSUPPORTED},
      {"unknown profile", [](SpsDesc& s) { s.profile = 118; }, AVCDEC_ERR_UNSUPPORTED},
      {"17 references", [](SpsDesc& s) { s.numRefFrames = 17; }, AVCDEC_ERR_UNSUPPORTED},
      {"macroblock-adaptive frame/field", [](SpsDesc& s) { s.frameMbsOnly = false, s.mbaff = true; },
       AVCDEC_ERR_UNSUPPORTED},
      // More references than the level's buffer holds are decoded all the
      // same (16 at most, whatever the level): 16384 x 16384 at level 5.1
      // (one frame is 5.7 times its MaxDpbMbs), 1080p with 5 references at
      // level 4 (4 fit), an undefined level.
      {"buffer beyond level 5.1",
       [](SpsDesc& s) { s.level = 51, s.widthMbs = s.heightMapUnits = 1024, s.numRefFrames = 16; }, AVCDEC_OK},
      {"1080p, 5 references at level 4",
       [](SpsDesc& s) { s.level = 40, s.widthMbs = 120, s.heightMapUnits = 68, s.numRefFrames = 5; }, AVCDEC_OK},
      {"level 1b (11 with constraint_set3 in Main), 16 references",
       [](SpsDesc& s) { s.profile = 77, s.level = 11, s.constraintSet3 = true, s.numRefFrames = 16; }, AVCDEC_OK},
      {"level 1b, 100 references",
       [](SpsDesc& s) { s.profile = 77, s.level = 11, s.constraintSet3 = true, s.numRefFrames = 100; },
       AVCDEC_ERR_UNSUPPORTED},
      {"undefined level", [](SpsDesc& s) { s.level = 255, s.widthMbs = s.heightMapUnits = 1024, s.numRefFrames = 16; },
       AVCDEC_OK},
      {"monochrome", [](SpsDesc& s) { s.chromaFormat = 0; }, AVCDEC_ERR_UNSUPPORTED},
      {"picture order count type 3", [](SpsDesc& s) { s.pocType = 3; }, AVCDEC_ERR_DAMAGED},
      {"256 cycle entries", [](SpsDesc& s) { s.pocType = 1, s.offsetForRefFrame.assign(256, 1); },
       AVCDEC_ERR_DAMAGED},
      {"cropping the whole width", [](SpsDesc& s) { s.cropping = true, s.crop[1] = 16; }, AVCDEC_ERR_UNSUPPORTED},
  };
  for (const Refusal& r : refusals) {
    SpsDesc s;
    r.change(s);
    EXPECT_EQ(query(MakeSps(s)), r.expected) << r.name;
  }
  d = SpsDesc{};
  d.cropping = true;
  d.crop[0] = 2;
  query(MakeSps(d));
  EXPECT_EQ(detail.cropLeft, 4);  // the offsets stay stored

  Bytes pps = MakePps(PpsDesc{});
  EXPECT_EQ(query(pps), AVCDEC_NONE);  // not a sequence parameter set
  Bytes truncated = MakeSps(SpsDesc{});
  truncated.resize(8);
  EXPECT_EQ(query(truncated), AVCDEC_NONE);
  EXPECT_EQ(AVCDEC_GetStreamInfo(truncated.data(), 4, nullptr), AVCDEC_ERR_POINTER);
  info.detail = nullptr;
  EXPECT_EQ(AVCDEC_GetStreamInfo(truncated.data(), 4, &info), AVCDEC_ERR_POINTER);
  info.detail = &detail;
  EXPECT_EQ(AVCDEC_GetStreamInfo(nullptr, 4, &info), AVCDEC_ERR_MEMORY);
}

}  // namespace
