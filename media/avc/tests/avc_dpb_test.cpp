// Slice headers, reference lists and reference marking, run through the
// decoder's worker pool on streams of hand-made headers. Every expectation
// below is worked out from the standard's processes for the stream at hand.
#include <gtest/gtest.h>

#include <functional>

#include "avc/tests/avc_test_util.h"

using namespace avc_test;

namespace {

struct Stream {
  SpsDesc sps;
  PpsDesc pps;
  Bytes Params() const { return Concat({MakeSps(sps), MakePps(pps)}); }
  Bytes Slice(const SliceDesc& s) const { return MakeSlice(s, sps, pps); }
};

SliceDesc Idr(int pocLsb = 0) {
  SliceDesc s;
  s.pocLsb = pocLsb;
  return s;
}

SliceDesc Pic(int type, int frameNum, int pocLsb, int refIdc) {
  SliceDesc s;
  s.nalType = 1;
  s.sliceType = type + 5;
  s.frameNum = frameNum;
  s.pocLsb = pocLsb;
  s.refIdc = refIdc;
  return s;
}
SliceDesc P(int frameNum, int pocLsb, int refIdc = 2) { return Pic(0, frameNum, pocLsb, refIdc); }
SliceDesc B(int frameNum, int pocLsb, int refIdc = 0) { return Pic(1, frameNum, pocLsb, refIdc); }

std::vector<int> FrameNums(const std::vector<RefEntry>& l) {
  std::vector<int> v;
  for (const RefEntry& e : l) v.push_back(e.frameNum);
  return v;
}
std::vector<int> Pocs(const std::vector<RefEntry>& l) {
  std::vector<int> v;
  for (const RefEntry& e : l) v.push_back(e.poc);
  return v;
}
std::vector<int> ShortFrameNums(const SliceRecord& r) {
  std::vector<int> v;
  for (const auto& e : r.shortTerm) v.push_back(e.first);
  return v;
}
using Ints = std::vector<int>;
using Pairs = std::vector<std::pair<int, int>>;

// Runs the access units through a decoder and returns it for inspection.
std::unique_ptr<TestDecoder> DecodeAll(const std::vector<Bytes>& aus, TestDecoder::Options o = {}) {
  auto dec = std::make_unique<TestDecoder>(o);
  EXPECT_EQ(dec->createResult(), AVCDEC_OK);
  for (const Bytes& au : aus) dec->Decode(au);
  dec->Drain();
  return dec;
}

Ints Statuses(const TestDecoder& d) {
  Ints v;
  for (const Delivery& e : d.deliveries) v.push_back(e.status);
  return v;
}

TEST(AvcDpb, PListsFollowFrameNumAndTheSlidingWindowKeepsNumRefFrames) {
  Stream s;
  s.sps.numRefFrames = 2;
  s.pps.numRefIdxDefault[0] = 2;
  auto d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 2)), s.Slice(P(2, 4)), s.Slice(P(3, 6))});
  ASSERT_EQ(d->slices.size(), 4u);
  EXPECT_EQ(Statuses(*d), (Ints{1, 1, 1, 1}));
  EXPECT_EQ(FrameNums(d->slices[2].list[0]), (Ints{1, 0}));
  EXPECT_EQ(FrameNums(d->slices[3].list[0]), (Ints{2, 1}));
  EXPECT_EQ(ShortFrameNums(d->slices[3]), (Ints{2, 1}));

  // One reference frame: every picture sees exactly the one before it.
  s.sps.numRefFrames = 1;
  s.pps.numRefIdxDefault[0] = 1;
  d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 2)), s.Slice(P(2, 4)), s.Slice(P(3, 6))});
  for (int i = 1; i < 4; ++i) EXPECT_EQ(ShortFrameNums(d->slices[i]), (Ints{i - 1})) << i;
}

TEST(AvcDpb, BListsOrderByPictureOrderCount) {
  Stream s;
  s.pps.numRefIdxDefault[0] = s.pps.numRefIdxDefault[1] = 2;
  SliceDesc oneL1 = B(2, 12);
  oneL1.overrideRefs = true;
  oneL1.numRefIdx[0] = 2;
  oneL1.numRefIdx[1] = 1;
  auto d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 8)), s.Slice(B(2, 4)), s.Slice(B(2, 12)),
                s.Slice(oneL1)});
  ASSERT_EQ(d->slices.size(), 5u);
  EXPECT_EQ(Pocs(d->slices[2].list[0]), (Ints{0, 8}));
  EXPECT_EQ(Pocs(d->slices[2].list[1]), (Ints{8, 0}));
  // Both references precede the picture: list 1 equals list 0 and starts
  // with its first two entries exchanged, also when only one is active.
  EXPECT_EQ(Pocs(d->slices[3].list[0]), (Ints{8, 0}));
  EXPECT_EQ(Pocs(d->slices[3].list[1]), (Ints{0, 8}));
  EXPECT_EQ(Pocs(d->slices[4].list[1]), (Ints{0}));
  // B slices run the deblocking filter like the others.
  EXPECT_EQ(d->slices[2].deblock, 1);
}

TEST(AvcDpb, ListModificationsMoveShortAndLongTermPictures) {
  Stream s;
  s.pps.numRefIdxDefault[0] = 3;
  SliceDesc ltIdr = Idr();
  ltIdr.longTermRef = true;
  SliceDesc m1 = P(4, 8);
  m1.mods[0] = {{0, 2}, {1, 1}};  // picNum 4 - 3 = 1, then 1 + 2 = 3
  SliceDesc m2 = P(4, 8);
  m2.mods[0] = {{0, 0}};  // the picture already first: nothing moves
  SliceDesc lt = P(3, 6);
  lt.mods[0] = {{2, 0}};
  SliceDesc missing = P(4, 8);
  missing.mods[0] = {{0, 5}};

  auto d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 2)), s.Slice(P(2, 4)), s.Slice(P(3, 6)),
                s.Slice(m1)});
  EXPECT_EQ(FrameNums(d->slices[4].list[0]), (Ints{1, 3, 2}));
  d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 2)), s.Slice(P(2, 4)), s.Slice(P(3, 6)),
           s.Slice(m2)});
  EXPECT_EQ(FrameNums(d->slices[4].list[0]), (Ints{3, 2, 1}));

  // The long-term IDR picture ends the initial list and moves to its front.
  d = DecodeAll({Concat({s.Params(), s.Slice(ltIdr)}), s.Slice(P(1, 2)), s.Slice(P(2, 4)), s.Slice(lt)});
  ASSERT_EQ(d->slices.size(), 4u);
  EXPECT_EQ(FrameNums(d->slices[2].list[0]), (Ints{1, 0, -1}));
  EXPECT_EQ(d->slices[2].list[0][1].longTerm, 1);
  EXPECT_EQ(FrameNums(d->slices[3].list[0]), (Ints{0, 2, 1}));

  // A picture the buffer does not hold refuses the slice.
  d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 2)), s.Slice(P(2, 4)), s.Slice(P(3, 6)),
           s.Slice(missing)});
  EXPECT_EQ(Statuses(*d).back(), AVCDEC_ERR_DECODE);
}

TEST(AvcDpb, AdaptiveMarkingOperations) {
  Stream s;
  s.pps.numRefIdxDefault[0] = 3;
  SliceDesc toLong = P(1, 2);  // frame 0 becomes long-term index 2
  toLong.adaptive = true;
  toLong.mmco = {{3, 0, 2}};
  SliceDesc current = P(2, 4);  // the current picture becomes long-term index 0
  current.adaptive = true;
  current.mmco = {{6, 0, 0}};
  SliceDesc dropLong = P(3, 6);  // LongTermPicNum 2 (frame 0) is no reference any more
  dropLong.adaptive = true;
  dropLong.mmco = {{2, 2, 0}};
  SliceDesc dropAll = P(4, 8);  // max_long_term_frame_idx_plus1 0
  dropAll.adaptive = true;
  dropAll.mmco = {{4, 0, 0}};
  auto d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(toLong), s.Slice(current), s.Slice(dropLong),
                s.Slice(dropAll), s.Slice(P(5, 10))});
  ASSERT_EQ(d->slices.size(), 6u);
  EXPECT_EQ(d->slices[2].longTerm, (Pairs{{2, 0}}));
  EXPECT_EQ(ShortFrameNums(d->slices[2]), (Ints{1}));
  EXPECT_EQ(d->slices[3].longTerm, (Pairs{{0, 2}, {2, 0}}));
  EXPECT_EQ(ShortFrameNums(d->slices[3]), (Ints{1}));
  // Short-term first, then long-term by index, with LongTermPicNum.
  EXPECT_EQ(FrameNums(d->slices[3].list[0]), (Ints{1, 2, 0}));
  EXPECT_EQ(d->slices[3].list[0][2].picNum, 2);
  EXPECT_EQ(d->slices[4].longTerm, (Pairs{{0, 2}}));
  EXPECT_EQ(d->slices[5].longTerm, (Pairs{}));
  EXPECT_EQ(ShortFrameNums(d->slices[5]), (Ints{4, 3, 1}));

  // An IDR picture with long_term_reference_flag is the only reference, as
  // long-term index 0.
  SliceDesc ltIdr = Idr();
  ltIdr.longTermRef = true;
  d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 2)), s.Slice(ltIdr), s.Slice(P(1, 2))});
  EXPECT_EQ(d->slices[3].longTerm, (Pairs{{0, 0}}));
  EXPECT_TRUE(d->slices[3].shortTerm.empty());
}

TEST(AvcDpb, MemoryManagementOperation5RestartsTheCounts) {
  Stream s;
  SliceDesc reset = P(3, 40);
  reset.adaptive = true;
  reset.mmco = {{5, 0, 0}};
  auto d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 10)), s.Slice(P(2, 20)), s.Slice(reset),
                s.Slice(P(1, 4))});
  ASSERT_EQ(d->deliveries.size(), 5u);
  EXPECT_EQ(d->deliveries[3].poc, 0);  // 40 rebased on itself
  EXPECT_EQ(d->deliveries[4].poc, 4);
  // The picture is the only reference left, as frame_num 0.
  EXPECT_EQ(d->slices[4].shortTerm, (Pairs{{0, 0}}));
  EXPECT_EQ(Statuses(*d), (Ints{1, 1, 1, 1, 1}));
}

TEST(AvcDpb, FrameNumGaps) {
  Stream s;
  s.sps.pocType = 2;
  s.sps.gapsAllowed = true;
  s.pps.numRefIdxDefault[0] = 4;
  // A gap of three: frames 2, 3 and 4 are inferred, frame 0 slides out.
  auto d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 0)), s.Slice(P(5, 0))});
  EXPECT_EQ(Statuses(*d), (Ints{1, 1, 1}));
  EXPECT_EQ(ShortFrameNums(d->slices[2]), (Ints{4, 3, 2, 1}));
  EXPECT_EQ(FrameNums(d->slices[2].list[0]), (Ints{4, 3, 2, 1}));
  EXPECT_EQ(d->slices[2].list[0][0].poc, 8);

  // A gap longer than the decoder has frame stores for (seven): each
  // displaced store is freed at once. An I picture may follow such a gap.
  SliceDesc intra = Pic(2, 14, 0, 2);
  d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 0)), s.Slice(intra), s.Slice(P(15, 0))});
  EXPECT_EQ(Statuses(*d), (Ints{1, 1, 1, 1}));
  EXPECT_EQ(FrameNums(d->slices[3].list[0]), (Ints{14, 13, 12, 11}));

  // So many inferred frames that no decoded reference is left for a P
  // picture: only the last four are made (the ones before would slide out
  // at once), each a copy of frame 1, and the picture decodes from them.
  d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 0)), s.Slice(P(8, 0))});
  EXPECT_EQ(Statuses(*d), (Ints{1, 1, 1}));
  EXPECT_EQ(FrameNums(d->slices[2].list[0]), (Ints{7, 6, 5, 4}));
  // A gap in a stream that allows none (lost pictures) is filled the same
  // way, and decoding goes on.
  s.sps.gapsAllowed = false;
  d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 0)), s.Slice(P(3, 0)), s.Slice(P(4, 0))});
  EXPECT_EQ(Statuses(*d), (Ints{1, 1, 1, 1}));
  EXPECT_EQ(ShortFrameNums(d->slices[2]), (Ints{2, 1, 0}));
  EXPECT_EQ(ShortFrameNums(d->slices[3]), (Ints{3, 2, 1, 0}));
}

TEST(AvcDpb, PictureOrderCountTypes) {
  // Type 0 with a 16-value lsb: the count grows past each wrap.
  Stream t0;
  t0.sps.log2MaxPocLsb = 4;
  t0.pps.bottomFieldPicOrder = true;
  SliceDesc lowBottom = P(5, 8);
  lowBottom.deltaPocBottom = -3;
  auto d = DecodeAll({Concat({t0.Params(), t0.Slice(Idr())}), t0.Slice(P(1, 6)), t0.Slice(P(2, 12)), t0.Slice(P(3, 2)),
                t0.Slice(P(4, 8)), t0.Slice(lowBottom)});
  Ints pocs;
  for (const Delivery& e : d->deliveries) pocs.push_back(e.poc);
  EXPECT_EQ(pocs, (Ints{0, 6, 12, 18, 24, 21}));
  EXPECT_EQ(d->slices[5].pocTop, 24);
  EXPECT_EQ(d->slices[5].pocBottom, 21);

  // Type 2 across a frame_num wrap, non-reference pictures one below.
  Stream t2;
  t2.sps.pocType = 2;
  std::vector<Bytes> aus = {Concat({t2.Params(), t2.Slice(Idr())})};
  for (int fn = 1; fn < 16; ++fn) aus.push_back(t2.Slice(P(fn, 0)));
  aus.push_back(t2.Slice(B(0, 0, 0)));
  aus.push_back(t2.Slice(P(0, 0)));
  d = DecodeAll(aus);
  ASSERT_EQ(d->deliveries.size(), 18u);
  EXPECT_EQ(d->deliveries[15].poc, 30);
  EXPECT_EQ(d->deliveries[16].poc, 31);
  EXPECT_EQ(d->deliveries[17].poc, 32);

  // Type 1: a cycle of one offset 4, non-reference offset -2, bottom +1.
  Stream t1;
  t1.sps.pocType = 1;
  t1.sps.offsetForRefFrame = {4};
  t1.sps.offsetForNonRefPic = -2;
  t1.sps.offsetForTopToBottom = 1;
  d = DecodeAll({Concat({t1.Params(), t1.Slice(Idr())}), t1.Slice(P(1, 0)), t1.Slice(B(2, 0, 0)), t1.Slice(P(2, 0))});
  ASSERT_EQ(d->slices.size(), 4u);
  Pairs counts;
  for (const SliceRecord& r : d->slices) counts.emplace_back(r.pocTop, r.pocBottom);
  EXPECT_EQ(counts, (Pairs{{0, 1}, {4, 5}, {2, 3}, {8, 9}}));
}

// Field pictures: 32 x 32 frames coded as two fields of one macroblock row.
Stream FieldStream() {
  Stream s;
  s.sps.frameMbsOnly = false;
  s.sps.heightMapUnits = 1;
  s.pps.numRefIdxDefault[0] = 4;
  return s;
}

SliceDesc Field(SliceDesc s, bool bottom) {
  s.field = true;
  s.bottom = bottom;
  return s;
}

Bytes FieldPair(const Stream& s, SliceDesc top, SliceDesc bottom) {
  return Concat({s.Slice(Field(top, false)), s.Slice(Field(bottom, true))});
}

TEST(AvcDpb, FieldPairsAlternateParityInTheirLists) {
  const Stream s = FieldStream();
  SliceDesc secondIdrField = Pic(2, 0, 1, 3);
  auto d = DecodeAll({Concat({s.Params(), FieldPair(s, Idr(0), secondIdrField)}), FieldPair(s, P(1, 4), P(1, 5))});
  ASSERT_EQ(d->slices.size(), 4u);
  EXPECT_EQ(Statuses(*d), (Ints{1, 1}));
  EXPECT_EQ(d->deliveries[1].field, 1);
  EXPECT_EQ(d->deliveries[1].poc, 4);
  const auto& top = d->slices[2].list[0];
  const auto& bottom = d->slices[3].list[0];
  // The top field: the IDR frame's top field, then its bottom field.
  EXPECT_EQ(FrameNums(top), (Ints{0, 0, -1, -1}));
  EXPECT_EQ(Pocs(top), (Ints{0, 1, 0, 0}));
  EXPECT_EQ(top[0].picNum, 1);
  EXPECT_EQ(top[1].picNum, 0);
  // The bottom field: the same parity first from the frames in FrameNumWrap
  // order (frame 1 has no bottom field yet), then the other parity.
  EXPECT_EQ(FrameNums(bottom), (Ints{0, 1, 0, -1}));
  EXPECT_EQ((Ints{bottom[0].structure, bottom[1].structure, bottom[2].structure}), (Ints{2, 1, 1}));
  EXPECT_EQ((Ints{bottom[0].picNum, bottom[1].picNum, bottom[2].picNum}), (Ints{1, 2, 0}));
}

TEST(AvcDpb, FieldLongTermPicNumsReachSixtyThree) {
  const Stream s = FieldStream();
  SliceDesc top = P(1, 4), bottom = P(1, 5);
  top.adaptive = bottom.adaptive = true;
  top.mmco = {{2, 63, 0}};
  bottom.mmco = {{2, 63, 0}};
  auto d = DecodeAll({Concat({s.Params(), FieldPair(s, Idr(0), Pic(2, 0, 1, 3))}), FieldPair(s, top, bottom)});
  EXPECT_EQ(Statuses(*d), (Ints{1, 1}));

  Stream f;  // frames: long-term picture numbers stop at 31
  SliceDesc ok = P(1, 2), bad = P(1, 2);
  ok.adaptive = bad.adaptive = true;
  ok.mmco = {{2, 31, 0}};
  bad.mmco = {{2, 32, 0}};
  EXPECT_EQ(Statuses(*DecodeAll({Concat({f.Params(), f.Slice(Idr())}), f.Slice(ok)})), (Ints{1, 1}));
  EXPECT_EQ(Statuses(*DecodeAll({Concat({f.Params(), f.Slice(Idr())}), f.Slice(bad)})).back(), AVCDEC_ERR_DECODE);
}

TEST(AvcDpb, BottomFieldFirstReferencePairIsRefused) {
  const Stream s = FieldStream();
  SliceDesc bottom = Idr(1), top = Pic(2, 0, 0, 3);
  auto d = DecodeAll({Concat({s.Params(), s.Slice(Field(bottom, true)), s.Slice(Field(top, false))})});
  EXPECT_EQ(Statuses(*d), (Ints{AVCDEC_ERR_DECODE}));
}

TEST(AvcDpb, SliceHeaderRefusals) {
  struct Case {
    const char* name;
    std::function<void(Stream&, SliceDesc&)> change;
    int expected;
  };
  const Case cases[] = {
      {"accepted", [](Stream&, SliceDesc&) {}, AVCDEC_OK},
      {"slice_type 7 is an I slice", [](Stream&, SliceDesc& p) { p.sliceType = 7; }, AVCDEC_OK},
      {"SP slice", [](Stream&, SliceDesc& p) { p.sliceType = 3; }, AVCDEC_ERR_DECODE},
      {"slice_type 8 is an SP slice too", [](Stream&, SliceDesc& p) { p.sliceType = 8; }, AVCDEC_ERR_DECODE},
      {"alpha offset 7", [](Stream&, SliceDesc& p) { p.alphaDiv2 = 7; }, AVCDEC_ERR_DECODE},
      {"alpha offset 6", [](Stream&, SliceDesc& p) { p.alphaDiv2 = -6; }, AVCDEC_OK},
      {"33 references in a frame",
       [](Stream&, SliceDesc& p) { p.overrideRefs = true, p.numRefIdx[0] = 33; }, AVCDEC_ERR_DECODE},
      {"32 references in a frame",
       [](Stream&, SliceDesc& p) { p.overrideRefs = true, p.numRefIdx[0] = 32; }, AVCDEC_OK},
      {"cabac_init_idc 3", [](Stream& s, SliceDesc& p) { s.pps.cabac = true, p.cabacInitIdc = 3; },
       AVCDEC_ERR_DECODE},
      {"QP 52", [](Stream&, SliceDesc& p) { p.qpDelta = 26; }, AVCDEC_ERR_DECODE},
      {"unknown PPS", [](Stream&, SliceDesc& p) { p.ppsId = 1; }, AVCDEC_ERR_DECODE},
      {"first macroblock outside the picture", [](Stream&, SliceDesc& p) { p.firstMb = 4; }, AVCDEC_ERR_DECODE},
      {"frame_num changes inside the picture", [](Stream&, SliceDesc& p) { p.firstMb = 2; }, AVCDEC_ERR_DECODE},
  };
  for (const Case& c : cases) {
    Stream s;
    SliceDesc p = P(1, 2);
    c.change(s, p);
    // Slices that do not start the picture follow a first slice of frame 1,
    // except the frame_num case, whose second slice carries frame 2.
    Bytes au = s.Slice(p);
    if (p.firstMb == 2) {
      SliceDesc first = P(1, 2), second = P(2, 2);
      second.firstMb = 2;
      au = Concat({s.Slice(first), s.Slice(second)});
    }
    auto d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), au});
    EXPECT_EQ(Statuses(*d).back(), c.expected) << c.name;
  }

  // Two pictures in one access unit are refused; a sequence that allows
  // fields may code a picture as a frame, and a field pair may follow it.
  Stream s;
  EXPECT_EQ(Statuses(*DecodeAll({Concat({s.Params(), s.Slice(Idr()), s.Slice(P(1, 2))})})),
            (Ints{AVCDEC_ERR_DECODE}));
  Stream f = FieldStream();
  {
    auto mixed = DecodeAll({Concat({f.Params(), f.Slice(Idr())}), FieldPair(f, P(1, 4), P(1, 5)), f.Slice(P(2, 8))});
    EXPECT_EQ(Statuses(*mixed), (Ints{1, 1, 1}));
    ASSERT_EQ(mixed->slices.size(), 4u);
    // The field pair predicts from both fields of the frame, the frame after
    // it from the pair and the first frame.
    EXPECT_EQ(Pocs(mixed->slices[1].list[0]), (Ints{0, 0, 0, 0}));
    EXPECT_EQ(mixed->deliveries[1].field, 1);
    EXPECT_EQ(FrameNums(mixed->slices[3].list[0]), (Ints{1, 0, -1, -1}));
  }
  // A field may use 64 references.
  SliceDesc many = P(1, 4);
  many.overrideRefs = true;
  many.numRefIdx[0] = 64;
  auto d = DecodeAll({Concat({f.Params(), FieldPair(f, Idr(0), Pic(2, 0, 1, 3))}), FieldPair(f, many, P(1, 5))});
  EXPECT_EQ(Statuses(*d), (Ints{1, 1}));
}

TEST(AvcDpb, SlicesOfOnePictureShareItsInitialListsButNotTheirModifications) {
  Stream s;
  s.pps.numRefIdxDefault[0] = 2;
  SliceDesc a = P(2, 4), b = P(2, 4), c = P(2, 4);
  b.firstMb = 1;
  b.mods[0] = {{0, 1}};  // frame 0 first
  c.firstMb = 3;
  auto d = DecodeAll({Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 2)),
                Concat({s.Slice(a), s.Slice(b), s.Slice(c)})});
  ASSERT_EQ(d->slices.size(), 5u);
  EXPECT_EQ(Statuses(*d), (Ints{1, 1, 1}));
  EXPECT_EQ(FrameNums(d->slices[2].list[0]), (Ints{1, 0}));
  EXPECT_EQ(FrameNums(d->slices[3].list[0]), (Ints{0, 1}));
  EXPECT_EQ(FrameNums(d->slices[4].list[0]), (Ints{1, 0}));
  EXPECT_EQ(d->slices[2].context, d->slices[4].context);
}

TEST(AvcDpb, MissingReferencesBecomeTheSubstitutePicture) {
  // The stream starts on a P picture and a B picture whose references were
  // never decoded.
  Stream s;
  s.pps.numRefIdxDefault[0] = 2;
  auto d = DecodeAll({Concat({s.Params(), s.Slice(P(5, 10))}), s.Slice(B(6, 8))});
  ASSERT_EQ(d->slices.size(), 2u);
  EXPECT_EQ(Statuses(*d), (Ints{1, 1}));
  for (const RefEntry& e : d->slices[0].list[0]) EXPECT_EQ(e.missing, 1);
  EXPECT_EQ(d->slices[1].list[0][0].frameNum, 5);
  EXPECT_EQ(d->slices[1].list[0][1].missing, 1);
  EXPECT_EQ(d->slices[1].list[1][0].missing, 0);
}

TEST(AvcDpb, ParameterSetOnlyAccessUnitsKeepTheDecoderRunning) {
  Stream s;
  TestDecoder::Options o;
  o.keepDamaged = false;
  const Bytes sei = Nal(0, 6, {0x05, 0x01, 0xAA, 0x80});
  auto d = DecodeAll({s.Params(), s.Slice(Idr()), sei, Concat({MakePps(s.pps), s.Slice(P(1, 2))})}, o);
  EXPECT_EQ(Statuses(*d), (Ints{AVCDEC_NONE, AVCDEC_OK, AVCDEC_NONE, AVCDEC_OK}));
}

TEST(AvcDpb, AFailedAccessUnitShutsTheDecoderDown) {
  Stream s;
  TestDecoder::Options o;
  o.keepDamaged = false;
  o.threads = 2;
  SliceDesc bad = P(1, 2);
  bad.sliceType = 3;
  TestDecoder d(o);
  d.Decode(Concat({s.Params(), s.Slice(Idr())}));
  d.Decode(s.Slice(bad));
  d.Decode(s.Slice(P(1, 2)));  // queued behind the failure: aborted, no callback
  d.Drain();
  EXPECT_EQ(Statuses(d), (Ints{AVCDEC_OK, AVCDEC_ERR_DECODE}));
  EXPECT_EQ(d.Decode(s.Slice(P(1, 2))), AVCDEC_REFUSED);
  EXPECT_EQ(AVCDEC_WaitIdle(d.handle()), AVCDEC_OK);
}

// Slice data that leaves one macroblock of frame 1 undecoded.
media::Result LoseOneMacroblockOfFrame1(AvcDecodeContext* ctx) {
  const media::Result r = AvcDec_SkipSliceData(ctx);
  if (ctx->pic.frameNum == 1) --ctx->mbDecoded;
  return r;
}

TEST(AvcDpb, APartlyDecodedPictureIsDamaged) {
  Stream s;
  const std::vector<Bytes> aus = {Concat({s.Params(), s.Slice(Idr())}), s.Slice(P(1, 2)), s.Slice(P(2, 4))};
  for (bool keep : {true, false}) {
    TestDecoder::Options o;
    o.keepDamaged = keep;
    TestDecoder d(o);
    AvcDec_SetSliceDataHandler(d.handle(), LoseOneMacroblockOfFrame1);
    for (const Bytes& au : aus) d.Decode(au);
    d.Drain();
    // Kept: delivered as damaged and decoding goes on; else the decoder stops.
    EXPECT_EQ(Statuses(d), keep ? (Ints{AVCDEC_OK, AVCDEC_ERR_DAMAGED, AVCDEC_OK})
                                : (Ints{AVCDEC_OK, AVCDEC_ERR_DECODE}));
  }
}

TEST(AvcDpb, RedundantSlicesAreSkipped) {
  Stream s;
  s.pps.redundantPicCnt = true;
  SliceDesc redundant = Idr();
  redundant.redundantPicCnt = 1;
  auto d = DecodeAll({Concat({s.Params(), s.Slice(Idr()), s.Slice(redundant)}), s.Slice(P(1, 2))});
  EXPECT_EQ(Statuses(*d), (Ints{1, 1}));
  EXPECT_EQ(d->slices.size(), 2u);
}

TEST(AvcDpb, ContextsOnManyThreadsBuildTheSameLists) {
  // Field pairs of two slices each with B fields: lists are rebuilt per
  // slice while other contexts build theirs.
  Stream s = FieldStream();
  s.sps.widthMbs = 4;
  s.pps.numRefIdxDefault[1] = 2;
  std::vector<Bytes> aus = {Concat({s.Params(), FieldPair(s, Idr(0), Pic(2, 0, 1, 3))})};
  int fn = 1;
  for (int i = 0; i < 12; ++i) {
    const int base = 8 * (i + 1);
    auto pair = [&](SliceDesc t, SliceDesc b) {
      SliceDesc t2 = t, b2 = b;
      t2.firstMb = b2.firstMb = 2;
      t2.mods[0] = b2.mods[0] = {};
      return Concat({s.Slice(Field(t, false)), s.Slice(Field(t2, false)), s.Slice(Field(b, true)),
                     s.Slice(Field(b2, true))});
    };
    if (i % 2 == 0) {
      aus.push_back(pair(P(fn, base), P(fn, base + 1)));
      ++fn;
    } else {
      aus.push_back(pair(B(fn, base - 12), B(fn, base - 11)));
    }
  }
  TestDecoder::Options one, four;
  one.width = four.width = 64;
  four.threads = 4;
  auto a = DecodeAll(aus, one);
  auto b = DecodeAll(aus, four);
  ASSERT_EQ(a->slices.size(), b->slices.size());
  ASSERT_EQ(a->slices.size(), 2u + 12 * 4);
  for (size_t i = 0; i < a->slices.size(); ++i) {
    for (int l = 0; l < 2; ++l) EXPECT_EQ(a->slices[i].list[l], b->slices[i].list[l]) << i;
  }
  EXPECT_EQ(Statuses(*b), Ints(13, 1));
}

}  // namespace
