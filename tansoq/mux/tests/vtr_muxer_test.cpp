// The own block-stream muxer: the packet of each kind of frame, field by field.
#include <gtest/gtest.h>

#include <vector>

#include "formats/own_container.h"
#include "mux/vtr_muxer.h"

namespace {

using formats::LoadLE16;
using formats::LoadLE32;

// The value-initialised frame leaves captureTime at zero, a year below 2000, so the muxer packs no
// absolute time into the group header.
TsqMuxFrame Frame(uint32_t type, uint32_t ms, uint32_t number) {
  TsqMuxFrame f{};
  f.systemFormat = TSQ_FORMAT_BLOCK;
  f.videoCodec = TSQ_VIDEO_H264;
  f.audioCodec = TSQ_AUDIO_AAC;
  f.frameType = type;
  f.timeStamp = ms;
  f.frameNumber = number;
  f.width = 1280;
  f.height = 720;
  f.frameRate = 25.0f;
  return f;
}

// Each case goes through a new muxer, so no buffer or waiting packet carries over from one kind of
// frame to the next.
TEST(VtrMuxer, PacketsOfEachFrameKind) {
  struct Case {
    const char* name;
    TsqMuxFrame frame;
    std::vector<uint8_t> bytes;
    bool group;       // a group header in front
    bool ownHeader;   // the bytes carry their block header already
    uint16_t blockType;
    uint32_t groupKind, groupType, timeField, rateField, keyFrame, dataType;
  };
  // Type 0x1004 lies in the picture range and 40 bytes are more than a 20-byte header, so the
  // muxer takes these bytes as already headed and adds only the group header. The 20 at +16 is
  // what follows the header.
  std::vector<uint8_t> pre(40, 0x55);
  formats::StoreLE16(pre.data(), 0x1004);
  formats::StoreLE32(pre.data() + 16, 20);
  // A rate from 0.0625 up to 1 is written as one frame per second, 0x1001; 1000 ms gives 64 ticks,
  // 0x1040.
  TsqMuxFrame slow = Frame(TSQ_FRAME_P, 1000, 7);
  slow.frameRate = 0.5f;
  // A rate below 0.0625 falls back to 25, so the field reads 0x1000 + 25 = 0x1019.
  TsqMuxFrame still = Frame(TSQ_FRAME_P, 0, 8);
  still.frameRate = 0.0f;
  const Case cases[] = {
      // 40 ms is 2.56 sixty-fourths: the nearest tick is 3.
      {"I picture", Frame(TSQ_FRAME_I, 40, 1), std::vector<uint8_t>(1000, 0x11), true, false, 0x1003, 0x1000, 0x1001,
       0x1003, 0x1019, 1, 1},
      {"P picture, rate below one", slow, std::vector<uint8_t>(30, 0x22), true, false, 0x1004, 0x1000, 0x1003,
       0x1040, 0x1001, 0, 1},
      {"P picture, no rate", still, std::vector<uint8_t>(30, 0x22), true, false, 0x1004, 0x1000, 0x1003, 0x1000,
       0x1019, 0, 1},
      {"B picture", Frame(TSQ_FRAME_B, 80, 2), std::vector<uint8_t>(50, 0x33), false, false, 0x1005, 0, 0, 0, 0, 0, 1},
      {"audio", Frame(TSQ_FRAME_AUDIO, 64, 3), std::vector<uint8_t>(200, 0x44), true, false, 0x1001, 0x1001, 0x1006,
       0x1004, 0x1019, 0, 2},
      {"P picture with its own block header", Frame(TSQ_FRAME_P, 0, 4), pre, true, true, 0x1004, 0x1000, 0x1003,
       0x1000, 0x1019, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVTRMuxer m;
    ASSERT_EQ(m.InputFrame(&c.frame, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), TSQ_IE_OK);
    TsqMuxOutput out{};
    const uint8_t* p = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(m.GetOutput(&out, &p, &len), TSQ_IE_OK);
    const size_t front = (c.group ? 48 : 0) + (c.ownHeader ? 0 : 20);
    ASSERT_EQ(len, front + c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(p + front, p + len), c.bytes);
    EXPECT_EQ(out.keyFrame, c.keyFrame);
    EXPECT_EQ(out.dataType, c.dataType);
    EXPECT_EQ(out.timeStamp, c.frame.timeStamp);
    if (c.group) {
      EXPECT_EQ(LoadLE32(p), 1u);
      EXPECT_EQ(LoadLE32(p + 4), 0x1000 + c.frame.frameNumber);
      EXPECT_EQ(LoadLE32(p + 8), c.timeField);
      EXPECT_EQ(LoadLE32(p + 12), c.groupKind);
      EXPECT_EQ(LoadLE32(p + 16), 0x1001u);
      // Width and height share one 32-bit field, width in the low half, so little-endian order
      // puts width first.
      EXPECT_EQ(LoadLE16(p + 20), 1280);
      EXPECT_EQ(LoadLE16(p + 22), 720);
      EXPECT_EQ(LoadLE32(p + 24), c.groupType);
      EXPECT_EQ(LoadLE32(p + 28), c.rateField);
      EXPECT_EQ(LoadLE32(p + 44), 0u);
    }
    if (!c.ownHeader) {
      const uint8_t* b = p + (c.group ? 48 : 0);
      EXPECT_EQ(LoadLE16(b), c.blockType);
      EXPECT_EQ(LoadLE16(b + 2), 7);
      EXPECT_EQ(LoadLE32(b + 8), c.dataType == 1 ? 0x15u : 0u);
      EXPECT_EQ(b[12], 0x0F);
      EXPECT_EQ(b[13], 0x02);
      // The length counts the frame bytes alone, without the 20 of the header.
      EXPECT_EQ(LoadLE32(b + 16), c.bytes.size());
    }
    // GetOutput hands a packet out once: it clears the waiting length.
    EXPECT_EQ(m.GetOutput(&out, &p, &len), TSQ_IE_NOT_READY);
  }
}

TEST(VtrMuxer, RefusedFramesLeaveNoPacket) {
  CVTRMuxer m;
  const std::vector<uint8_t> bytes(100, 1);
  TsqMuxFrame f = Frame(TSQ_FRAME_I, 0, 0);
  ASSERT_EQ(m.InputFrame(&f, bytes.data(), 100), TSQ_IE_OK);
  TsqMuxFrame priv = Frame(0x2001, 0, 0);
  EXPECT_EQ(m.InputFrame(&priv, bytes.data(), 100), TSQ_IE_UNSUPPORTED);
  TsqMuxOutput out{};
  const uint8_t* p = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(m.GetOutput(&out, &p, &len), TSQ_IE_NOT_READY);
  // The bytes alone would fit, but 48 + 20 bytes of headers take the total 8 over the limit.
  const std::vector<uint8_t> huge(kVtrPacketBytes - 60, 2);
  EXPECT_EQ(m.InputFrame(&f, huge.data(), static_cast<uint32_t>(huge.size())), TSQ_IE_FULL);
  EXPECT_EQ(m.GetOutput(&out, &p, &len), TSQ_IE_NOT_READY);
  f.videoFlag = 1;
  // A refusal does not block the muxer: the next good frame is packed as usual.
  ASSERT_EQ(m.InputFrame(&f, bytes.data(), 100), TSQ_IE_OK);
  ASSERT_EQ(m.GetOutput(&out, &p, &len), TSQ_IE_OK);
  EXPECT_EQ(LoadLE32(p + 48 + 8), 0x35u);  // a field picture
  EXPECT_EQ(m.InputFrame(nullptr, bytes.data(), 100), TSQ_IE_BAD_ARG);
  EXPECT_EQ(m.OpenTarget(nullptr, "x"), TSQ_IE_UNSUPPORTED);
}

}  // namespace
