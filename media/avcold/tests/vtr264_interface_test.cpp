// The decoder's interface and the checks it makes: sizes, frame codes,
// planes, packets whose headers do not fit them, and the defined behaviour
// where a stream leaves the picture undetermined (intra modes without their
// samples, vectors far outside, interpolated second fields, table indexes).
#include <gtest/gtest.h>

#include <cstring>

#include "vtr264_test_util.h"

namespace {

using vtr264_test::BitWriter;
using vtr264_test::Bytes;
using vtr264_test::Decoder;
using vtr264_test::MakePacket;
using vtr264_test::Picture;

Picture Pic(uint16_t type, uint32_t flags, int qp, int lf, const BitWriter& w) {
  Picture p;
  p.type = type;
  p.flags = flags;
  p.qp = static_cast<int8_t>(qp);
  p.loopFilterMode = static_cast<int8_t>(lf);
  p.payload = w.bytes();
  return p;
}

// Syntax code 90 slice header of an I or P picture with slice QP 26 + delta;
// field -1 for a progressive stream, else 0 (top) or 1 (bottom).
void SliceHeader90(BitWriter& w, int sliceType, int frameNum, int order, int qpDelta, int field = -1) {
  w.U(1, 1);
  w.Ue(static_cast<uint32_t>(sliceType));
  w.U(1, 1);
  w.U(static_cast<uint32_t>(frameNum), 11);
  if (field >= 0) {
    w.U(1, 1);
    w.U(static_cast<uint32_t>(field), 1);
  }
  if (frameNum == 0 && sliceType == 2) w.Ue(0);
  w.U(static_cast<uint32_t>(2 * order), 14);
  if (sliceType != 2) w.U(0, 2);
  w.U(0, frameNum == 0 && sliceType == 2 ? 2 : 1);
  w.Se(qpDelta);
}

// An I picture of syntax code 90 whose macroblocks are all intra 16x16 DC
// without residual: every sample 128.
Picture FlatIntra90(int mbs) {
  BitWriter w;
  SliceHeader90(w, 2, 0, 0, 0);
  for (int i = 0; i < mbs; ++i) {
    w.Ue(3);  // I_16x16_2_0_0: DC, no coded blocks
    w.Ue(0);  // chroma DC
    w.Se(0);  // mb_qp_delta
    w.Ue(0);  // Intra16x16 DC block: coeff_token 0 (nC 0: "1")
  }
  w.Trailing();
  return Pic(VTR264_PIC_I, 0x15, 26, 2, w);
}

bool AllEqual(const uint8_t* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != v) return false;
  }
  return true;
}

TEST(Vtr264Interface, SizesAndArguments) {
  uint32_t progressive = 0, interlaced = 1;
  VTR264DEC_PARAM p{nullptr, 0, 1000, 576, &progressive};
  EXPECT_EQ(VTR264DEC_GetMemSize(nullptr), VTR264DEC_ERR_NULL);
  EXPECT_EQ(VTR264DEC_GetMemSize(&p), VTR264DEC_ERR_PARAM);
  p.width = 1008;
  EXPECT_EQ(VTR264DEC_GetMemSize(&p), VTR264DEC_OK);
  EXPECT_GT(p.size, 1008u * 576u * 2u);
  p.interlace = nullptr;
  EXPECT_EQ(VTR264DEC_GetMemSize(&p), VTR264DEC_ERR_NULL);

  EXPECT_EQ(Decoder(352, 288, 1).createResult(), VTR264DEC_ERR_PARAM);
  Decoder fields(352, 576, 1);
  EXPECT_EQ(fields.createResult(), VTR264DEC_OK);
  VTR264DEC_HANDLE none = nullptr;
  VTR264DEC_PARAM q{nullptr, 1 << 20, 352, 288, &interlaced};
  EXPECT_EQ(VTR264DEC_Create(&q, &none), VTR264DEC_ERR_MEMORY);
  EXPECT_EQ(VTR264DEC_Create(&q, nullptr), VTR264DEC_ERR_NULL);
  Bytes small(4096);
  q.memory = small.data();
  q.size = static_cast<uint32_t>(small.size());
  q.interlace = &progressive;
  EXPECT_EQ(VTR264DEC_Create(&q, &none), VTR264DEC_ERR_MEMORY);

  Decoder dec(32, 16);
  ASSERT_EQ(dec.createResult(), VTR264DEC_OK);
  const vtr264_test::Packet packet = MakePacket({FlatIntra90(2)});
  EXPECT_EQ(dec.Decode(packet.data.data(), static_cast<int32_t>(packet.data.size()), 0x1002),
            VTR264DEC_ERR_UNSUPPORTED);
  const uint8_t* none8 = nullptr;
  EXPECT_EQ(VTR264DEC_GetUserData(dec.handle(), &none8), 0);
  EXPECT_EQ(VTR264DEC_SetDecodeDepth(nullptr, 1), VTR264DEC_ERR_NULL);
  EXPECT_EQ(dec.Decode(packet), VTR264DEC_OK);
  EXPECT_TRUE(AllEqual(dec.plane(0, 0), 32 * 16, 128));
}

TEST(Vtr264Interface, MisalignedPlaneDecodesNothing) {
  Decoder dec(32, 16);
  const vtr264_test::Packet packet = MakePacket({FlatIntra90(2)});
  VTR264DEC_FRAME_INFO info{VTR264_FRAME_I, 0, 0};
  VTR264DEC_IO io{};
  for (int k = 0; k < 3; ++k) io.slot[0][k] = dec.plane(0, k);
  io.slot[0][1] += 8;
  io.data = packet.data.data();
  io.length = static_cast<int32_t>(packet.data.size());
  io.frameInfo = &info;
  EXPECT_EQ(VTR264DEC_Decode(dec.handle(), &io), VTR264DEC_ERR_MEMORY);
  EXPECT_TRUE(AllEqual(dec.plane(0, 0), 32 * 16, 0));
}

// Every header and payload must lie inside the packet: a header cut short, a
// payload length beyond the packet, and a following picture beyond it fail
// without reading past the packet (the sanitizers see any such read).
TEST(Vtr264Interface, HeadersAndPayloadsStayInsideThePacket) {
  Decoder dec(32, 16);
  const vtr264_test::Packet whole = MakePacket({FlatIntra90(2)});
  for (size_t cut : {size_t{0}, size_t{10}, size_t{19}, size_t{20}, whole.data.size() - 1}) {
    // An exact-size copy, so a read beyond it is an error the sanitizers see.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[cut + 1]);
    std::memcpy(copy.get(), whole.data.data(), cut);
    EXPECT_EQ(dec.Decode(copy.get(), static_cast<int32_t>(cut), VTR264_FRAME_I), VTR264DEC_ERR_STREAM) << cut;
  }
  // A two-picture packet whose second picture is cut.
  BitWriter skipAll;
  SliceHeader90(skipAll, 0, 1, 1, 0);
  skipAll.Ue(2);
  skipAll.Trailing();
  vtr264_test::Packet two = MakePacket({FlatIntra90(2), Pic(VTR264_PIC_P, 0x05, 26, 2, skipAll)});
  two.frameCode = VTR264_FRAME_PB;
  two.data.resize(two.data.size() - 2);
  std::unique_ptr<uint8_t[]> copy(new uint8_t[two.data.size()]);
  std::memcpy(copy.get(), two.data.data(), two.data.size());
  EXPECT_EQ(dec.Decode(copy.get(), static_cast<int32_t>(two.data.size()), two.frameCode), VTR264DEC_ERR_STREAM);
}

// A vector difference far outside the picture is clamped, so the prediction
// reads only the reference's border: the flat picture predicts flat.
TEST(Vtr264Interface, FarVectorsStayInsideTheReference) {
  Decoder dec(32, 32);
  ASSERT_EQ(dec.Decode(MakePacket({FlatIntra90(4)})), VTR264DEC_OK);
  for (int dx : {-30000, 30000}) {
    BitWriter w;
    SliceHeader90(w, 0, 1, 1, 0);
    for (int i = 0; i < 4; ++i) {
      w.Ue(0);  // mb_skip_run
      w.Ue(0);  // P_L0_16x16
      w.Se(dx);
      w.Se(-dx + 3);
      w.Ue(0);  // coded_block_pattern 0 (inter code number 0)
    }
    w.Trailing();
    ASSERT_EQ(dec.Decode(MakePacket({Pic(VTR264_PIC_P, 0x05, 26, 2, w)})), VTR264DEC_OK);
    EXPECT_TRUE(AllEqual(dec.plane(0, 0), 32 * 32, 128));
    EXPECT_TRUE(AllEqual(dec.plane(0, 1), 16 * 16, 128));
  }
}

// An intra mode whose samples are missing predicts DC (128 at the corner),
// not whatever the plane held: vertical prediction in the top row.
TEST(Vtr264Interface, IntraModeWithoutSamplesPredictsDc) {
  Decoder dec(16, 16);
  std::memset(dec.plane(0, 0), 0x55, 256);
  BitWriter w;
  SliceHeader90(w, 2, 0, 0, 0);
  w.Ue(0);  // I_NxN
  for (int b = 0; b < 16; ++b) {
    w.U(0, 1);  // prev_intra4x4_pred_mode_flag 0
    w.U(0, 3);  // rem 0: vertical (top row: no upper samples)
  }
  w.Ue(0);  // chroma DC
  w.Ue(3);  // coded_block_pattern 0 (intra code number 3)
  w.Trailing();
  ASSERT_EQ(dec.Decode(MakePacket({Pic(VTR264_PIC_I, 0x15, 26, 7, w)})), VTR264DEC_OK);
  // Rows 4 and below predict vertically from the DC rows above them.
  EXPECT_TRUE(AllEqual(dec.plane(0, 0), 256, 128));
}

// Syntax code 20 pictures of one macroblock size.
BitWriter Intra16x16Syntax20(bool residual) {
  BitWriter w;
  w.Ue(3);  // intra 16x16, DC prediction
  if (!residual) {
    w.Ue(3);  // coded_block_pattern 0
    return w;
  }
  w.Ue(29);  // coded_block_pattern 1: the top-left 8x8 quarter
  w.Se(0);   // mb_qp_delta
  w.U(2, 3);  // (run 0, level 1) in block 0: "010"
  w.U(1, 1);  // end of block
  for (int k = 0; k < 3; ++k) w.U(1, 1);
  return w;
}

// The luma residual of a syntax code 20 intra 16x16 macroblock is
// dequantised like every other block: a DC level of 1 at QP 20 of the older
// scale (scale 400) adds (400 + 32) >> 6 = 6 to its 4x4 block.
TEST(Vtr264Interface, Syntax20Intra16x16ResidualIsDequantised) {
  Decoder dec(16, 16);
  BitWriter w = Intra16x16Syntax20(true);
  w.Trailing();
  ASSERT_EQ(dec.Decode(MakePacket({Pic(VTR264_PIC_I, 0x00, 20, 7, w)})), VTR264DEC_OK);
  const uint8_t* y = dec.plane(0, 0);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) EXPECT_EQ(y[16 * r + c], r < 4 && c < 4 ? 134 : 128) << r << "," << c;
  }
}

// Deblocking table indexes stay inside the tables: syntax code 20 adds 12 to
// QP 51 of the H.264 scale for the standard tables.
TEST(Vtr264Interface, DeblockingIndexesAreClamped) {
  for (int lf : {0, 1, 2}) {
    Decoder dec(32, 32);
    // Four macroblocks; the first with residual.
    BitWriter all;
    all.Ue(3);
    all.Ue(29);
    all.Se(0);
    all.U(2, 3);
    all.U(1, 1);
    for (int k = 0; k < 3; ++k) all.U(1, 1);
    for (int i = 1; i < 4; ++i) {
      all.Ue(3);
      all.Ue(3);
    }
    all.Trailing();
    EXPECT_EQ(dec.Decode(MakePacket({Pic(VTR264_PIC_I, 0x04, 39, lf, all)})), VTR264DEC_OK) << lf;
  }
}

// Picture headers: loop-filter mode 8, an unknown picture type, a check value
// above 7 and a field flag that disagrees with the stream all fail.
TEST(Vtr264Interface, PictureHeaderChecks) {
  struct Case {
    uint16_t type;
    uint16_t check;
    uint32_t flags;
    int lf;
    int32_t result;
  };
  const Case cases[] = {{VTR264_PIC_I, 0, 0x15, 2, VTR264DEC_OK},   {VTR264_PIC_I, 0, 0x15, 8, VTR264DEC_ERR_STREAM},
                        {VTR264_PIC_I, 0, 0x15, -1, VTR264DEC_OK},  {0x1006, 0, 0x15, 2, VTR264DEC_ERR_STREAM},
                        {VTR264_PIC_I, 8, 0x15, 2, VTR264DEC_ERR_STREAM}, {VTR264_PIC_I, 0, 0x35, 2, VTR264DEC_ERR_STREAM}};
  for (const Case& c : cases) {
    Decoder dec(32, 16);
    Picture p = FlatIntra90(2);
    p.type = c.type;
    p.check = c.check;
    p.flags = c.flags;
    p.loopFilterMode = static_cast<int8_t>(c.lf);
    EXPECT_EQ(dec.Decode(MakePacket({p})), c.result) << c.type << " " << c.lf;
  }
}

// Whenever only first fields are coded, the second field is interpolated from
// the first, also for a picture that inherits the state without the flag.
TEST(Vtr264Interface, SecondFieldInterpolatedWhileFirstFieldOnly) {
  const int W = 16, H = 352, Hf = H / 2, M = Hf / 16;
  Decoder dec(W, H, 1);
  ASSERT_EQ(dec.createResult(), VTR264DEC_OK);
  BitWriter intra;
  for (int i = 0; i < M; ++i) {
    intra.Ue(3);
    intra.Ue(3);
  }
  intra.Trailing();
  ASSERT_EQ(dec.Decode(MakePacket({Pic(VTR264_PIC_I, 0xA0, 20, 7, intra)})), VTR264DEC_OK);
  EXPECT_TRUE(AllEqual(dec.plane(0, 0), static_cast<size_t>(W) * H, 128));
  std::memset(dec.plane(0, 0), 0x55, static_cast<size_t>(W) * H);
  BitWriter skip;
  skip.Ue(static_cast<uint32_t>(M));
  skip.Trailing();
  ASSERT_EQ(dec.Decode(MakePacket({Pic(VTR264_PIC_P, 0x20, 20, 7, skip)})), VTR264DEC_OK);
  EXPECT_TRUE(AllEqual(dec.plane(0, 0), static_cast<size_t>(W) * H, 128));
}

// Every picture starts from a cleared intra mode map: a picture decodes the
// same after any other picture as in a new decoder.
TEST(Vtr264Interface, IntraModeMapClearedPerPicture) {
  auto modes = [](uint32_t code) {
    BitWriter w;
    for (int mb = 0; mb < 2; ++mb) {
      w.Ue(0);  // intra 4x4
      for (int pair = 0; pair < 8; ++pair) w.Ue(code);
      w.Ue(3);  // no residual
    }
    w.Trailing();
    return w;
  };
  BitWriter second;
  second.Ue(3);   // intra 16x16: writes no modes
  second.Ue(30);  // coded_block_pattern 2: the top-right quarter
  second.Se(0);
  second.U(1, 1);      // its first block: empty
  second.U(0x14, 9);   // block 3: (run 2, level 2), a vertical frequency, so
  second.U(1, 1);      // the column beside the next macroblock varies
  second.U(1, 1);
  second.U(1, 1);
  second.Ue(0);  // intra 4x4 beside it
  for (int pair = 0; pair < 8; ++pair) second.Ue(0);
  second.Ue(3);
  second.Trailing();
  const vtr264_test::Packet probe = MakePacket({Pic(VTR264_PIC_I, 0x00, 20, 7, second)});
  Decoder fresh(32, 16);
  ASSERT_EQ(fresh.Decode(probe), VTR264DEC_OK);
  for (uint32_t code = 0; code < 36; ++code) {
    Decoder dec(32, 16);
    ASSERT_EQ(dec.Decode(MakePacket({Pic(VTR264_PIC_I, 0x00, 20, 7, modes(code))})), VTR264DEC_OK);
    ASSERT_EQ(dec.Decode(probe), VTR264DEC_OK);
    EXPECT_EQ(dec.Slot(0), fresh.Slot(0)) << code;
  }
}

// The key-reference scheme: after I(0x40), P, P the picture P(0x40) is
// predicted from the kept I picture, and the P after it from that picture.
TEST(Vtr264Interface, KeyReferenceKeepsTheIntraPicture) {
  Decoder dec(16, 16);
  BitWriter intra;  // intra 16x16 DC, no residual: 128 everywhere
  intra.Ue(3);
  intra.Ue(3);
  intra.Trailing();
  BitWriter marked;  // an intra 16x16 macroblock in a P picture with a DC level in block 0: 134 there
  marked.Ue(0);
  marked.Ue(8);
  marked.Se(0);
  marked.Se(0);
  marked.Ue(29);
  marked.Se(0);
  marked.U(2, 3);
  marked.U(1, 1);
  for (int k = 0; k < 3; ++k) marked.U(1, 1);
  marked.Trailing();
  BitWriter skip;  // every macroblock copies the newer reference
  skip.Ue(1);
  skip.Trailing();
  struct Step {
    uint16_t type;
    uint32_t flags;
    const BitWriter* bits;
    bool showsMark;
  };
  const Step steps[] = {{VTR264_PIC_I, 0x40, &intra, false}, {VTR264_PIC_P, 0x00, &marked, true},
                        {VTR264_PIC_P, 0x00, &skip, true},   {VTR264_PIC_P, 0x40, &skip, false},
                        {VTR264_PIC_P, 0x00, &skip, false}};
  int index = 0;
  for (const Step& s : steps) {
    ASSERT_EQ(dec.Decode(MakePacket({Pic(s.type, s.flags, 20, 7, *s.bits)})), VTR264DEC_OK) << index;
    EXPECT_EQ(dec.plane(0, 0)[0], s.showsMark ? 134 : 128) << "picture " << index;
    EXPECT_EQ(dec.plane(0, 0)[255], 128) << "picture " << index;
    ++index;
  }
}

// An interlaced I frame of syntax code 90: the first field intra, the second
// a P field predicted from the first (chroma a quarter sample lower), both
// flat; then a syntax code 20 B picture of skipped macroblocks averages its
// two references.
TEST(Vtr264Interface, FieldsAndBSkip) {
  const int W = 16, H = 352, M = H / 2 / 16;
  Decoder dec(W, H, 1);
  BitWriter top;
  SliceHeader90(top, 2, 0, 0, 0, 0);
  for (int i = 0; i < M; ++i) {
    top.Ue(3);
    top.Ue(0);
    top.Se(0);
    top.Ue(0);
  }
  top.Trailing();
  BitWriter bottom;
  SliceHeader90(bottom, 0, 0, 0, 0, 1);
  bottom.Ue(static_cast<uint32_t>(M));
  bottom.Trailing();
  Picture frame = Pic(VTR264_PIC_I, 0x35, 26, 2, top);
  frame.secondFieldOffset = static_cast<uint32_t>(frame.payload.size());
  frame.payload.insert(frame.payload.end(), bottom.bytes().begin(), bottom.bytes().end());
  ASSERT_EQ(dec.Decode(MakePacket({frame})), VTR264DEC_OK);
  EXPECT_TRUE(AllEqual(dec.plane(0, 0), static_cast<size_t>(W) * H, 128));
  EXPECT_TRUE(AllEqual(dec.plane(0, 1), static_cast<size_t>(W) * H / 4, 128));
  // The second field's data must lie inside the payload.
  frame.secondFieldOffset = static_cast<uint32_t>(frame.payload.size());
  EXPECT_EQ(dec.Decode(MakePacket({frame})), VTR264DEC_ERR_STREAM);

  // Syntax code 20: I (128), then a packet of a P picture that marks its
  // first block (134) and a B picture of skipped macroblocks.
  Decoder b(16, 16);
  BitWriter intra;
  intra.Ue(3);
  intra.Ue(3);
  intra.Trailing();
  ASSERT_EQ(b.Decode(MakePacket({Pic(VTR264_PIC_I, 0x00, 20, 7, intra)})), VTR264DEC_OK);
  BitWriter marked;
  marked.Ue(0);
  marked.Ue(8);
  marked.Se(0);
  marked.Se(0);
  marked.Ue(29);
  marked.Se(0);
  marked.U(2, 3);
  marked.U(1, 1);
  for (int k = 0; k < 3; ++k) marked.U(1, 1);
  marked.Trailing();
  BitWriter skip;
  skip.Ue(1);
  skip.Trailing();
  const vtr264_test::Packet pb =
      MakePacket({Pic(VTR264_PIC_P, 0x00, 20, 7, marked), Pic(VTR264_PIC_B, 0x00, 20, 7, skip)});
  ASSERT_EQ(b.Decode(pb), VTR264DEC_OK);
  ASSERT_EQ(b.pictures(), 2);
  EXPECT_EQ(b.plane(1, 0)[0], 134);  // the P picture, last in display order
  EXPECT_EQ(b.plane(0, 0)[0], 131);  // (128 + 134 + 1) >> 1
  EXPECT_EQ(b.plane(0, 0)[255], 128);
}

}  // namespace
