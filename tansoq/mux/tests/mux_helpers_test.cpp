// The H.264 frame splitter shared by the stream muxers, and the muxer host.
#include <gtest/gtest.h>

#include <vector>

#include "mux/muxer_host.h"
#include "studio_test.h"

namespace {

// The length is 5 + payload with the long start code and 4 + payload with the short one. The
// payload counts up from 0x10 and has no zero byte below 240 bytes, so it cannot form a start
// code.
std::vector<uint8_t> Unit(int type, int payload, bool longCode = true) {
  std::vector<uint8_t> u = longCode ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{0, 0, 1};
  u.push_back(static_cast<uint8_t>(0x60 | type));
  for (int i = 0; i < payload; ++i) u.push_back(static_cast<uint8_t>(0x10 + i));
  return u;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> all;
  for (const auto& u : units) all.insert(all.end(), u.begin(), u.end());
  return all;
}

// Mixes three- and four-byte start codes, because the cut must fall before the extra zero of a
// long one, not after it.
TEST(SplitFrameUnits, CutsAtStartCodesOfKeptTypes) {
  const std::vector<uint8_t> frame =
      Join({Unit(9, 1), Unit(7, 8), Unit(8, 3, false), Unit(6, 5), Unit(5, 20, false)});
  TsqFrameUnit units[kTsqMaxFrameUnits];
  int count = -1;
  ASSERT_EQ(SplitFrameUnits(0x1B, units, &count, frame.data(), static_cast<uint32_t>(frame.size())),
            TSQ_IE_OK);
  ASSERT_EQ(count, 5);
  // A unit includes its own start code: 4 + 1 + 1 = 6 for the first, 3 + 1 + 3 = 7 for the third.
  // Together they make the frame's 60 bytes, with no gap between units.
  const uint32_t lengths[5] = {6, 13, 7, 10, 24};
  uint32_t offset = 0;
  for (int i = 0; i < 5; ++i) {
    // The units point into the frame's buffer and copy nothing, so the frame must outlive them.
    EXPECT_EQ(units[i].data, frame.data() + offset) << i;
    EXPECT_EQ(units[i].length, lengths[i]) << i;
    offset += lengths[i];
  }
}

TEST(SplitFrameUnits, KeepsSixteenUnitsAndStopsAtOtherTypes) {
  std::vector<std::vector<uint8_t>> many;
  for (int i = 0; i < 17; ++i) many.push_back(Unit(1, 6));
  std::vector<uint8_t> frame = Join(many);
  TsqFrameUnit units[kTsqMaxFrameUnits];
  int count = 0;
  SplitFrameUnits(0x1B, units, &count, frame.data(), static_cast<uint32_t>(frame.size()));
  EXPECT_EQ(count, 16);

  for (int type : {2, 3, 4, 10, 12, 20}) {
    // The type 5 unit behind does not help: a frame that starts with a type not kept yields no
    // units at all.
    frame = Join({Unit(type, 6), Unit(5, 6)});
    SplitFrameUnits(0x1B, units, &count, frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(count, 0) << type;
  }
  // Only a start code of a kept type ends a unit: one of another type stays
  // inside the unit before it.
  frame = Join({Unit(5, 6), Unit(12, 6), Unit(1, 6)});
  SplitFrameUnits(0x1B, units, &count, frame.data(), static_cast<uint32_t>(frame.size()));
  ASSERT_EQ(count, 2);
  // Each unit here is 11 bytes, so the first takes in the type 12 unit behind it: 11 + 11 = 22.
  EXPECT_EQ(units[0].length, 22u);
  EXPECT_EQ(units[1].length, 11u);

  frame = Unit(1, 40);
  EXPECT_EQ(SplitFrameUnits(0x02, units, &count, frame.data(), static_cast<uint32_t>(frame.size())),
            TSQ_IE_OK);
  EXPECT_EQ(count, 1);
  // A stream type the splitter does not handle is an error, not a frame with no units.
  EXPECT_EQ(SplitFrameUnits(0x0F, units, &count, frame.data(), 4), TSQ_IE_UNSUPPORTED);
}

TsqMuxFrame VideoFrame(uint32_t format, uint32_t key) {
  TsqMuxFrame f{};
  f.muxerKey = key;
  f.systemFormat = format;
  f.videoCodec = TSQ_VIDEO_H264;
  f.frameType = TSQ_FRAME_I;
  f.width = 320;
  f.height = 240;
  f.frameRate = 25;
  return f;
}

// Follows one host through its life: calls before any muxer exists, refused targets, an opened
// one, a second key, then finish and close. The order matters, as the early answers hold only
// while the host is empty.
TEST(MuxerHost, MuxersByKeyAndFormat) {
  CMuxerHost host;
  TsqMuxOutput out{};
  const uint8_t* data;
  uint32_t len;
  EXPECT_EQ(host.GetOutput(&out, &data, &len), TSQ_IE_NO_MUXER);
  EXPECT_EQ(host.GetOutput(nullptr, &data, &len), TSQ_IE_BAD_ARG);

  TsqMediaInfo avi{};
  avi.systemFormat = TSQ_FORMAT_AVI;
  avi.audioCount = 2;
  EXPECT_EQ(host.OpenTarget(&avi, "/tmp/x.avi"), TSQ_IE_UNSUPPORTED);
  // The last argument false only looks up and creates nothing, so this shows that the refused
  // target left no muxer behind.
  EXPECT_EQ(host.GetMuxer(0, 0, false), nullptr);
  TsqMediaInfo ts{};
  ts.systemFormat = TSQ_FORMAT_TS;
  EXPECT_EQ(host.OpenTarget(&ts, "/tmp/x.ts"), TSQ_IE_UNSUPPORTED);
  // With no muxer the answer is not ready; the same call after the MP4 target is open answers
  // unsupported.
  EXPECT_EQ(host.SetSwitchLimits(1, 1), TSQ_IE_NOT_READY);
  EXPECT_EQ(host.SetFileNameCallback(nullptr, nullptr), TSQ_IE_NOT_READY);

  const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
  for (uint32_t format : {TSQ_FORMAT_RAW, TSQ_FORMAT_RESERVED6}) {
    TsqMuxFrame f = VideoFrame(format, 0);
    // A format with no muxer gets the same code as a key that finds no slot.
    EXPECT_EQ(host.InputFrame(&f, unit, sizeof unit), TSQ_IE_NO_DECODER) << format;
  }

  TsqMediaInfo mp4{};
  mp4.systemFormat = TSQ_FORMAT_MP4;
  // A target whose folder is missing is refused at once.
  EXPECT_EQ(host.OpenTarget(&mp4, "/nonexistent-folder/movie.mp4"), TSQ_IE_BAD_ARG);
  studio_test::TempDir dir;
  ASSERT_EQ(host.OpenTarget(&mp4, dir.File("movie.mp4").c_str()), TSQ_IE_OK);
  // The lookup passes format 0 and still finds the MP4 muxer, so with creation off the key alone
  // is enough.
  IMuxer* first = host.GetMuxer(0, 0, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(host.SetSwitchLimits(1, 1), TSQ_IE_UNSUPPORTED);  // MP4 files are never split
  // Frames of key 0 reach the opened muxer; another key gets a second muxer
  // that never had a target.
  TsqMuxFrame f = VideoFrame(TSQ_FORMAT_MP4, 0);
  EXPECT_EQ(host.InputFrame(&f, unit, sizeof unit), TSQ_IE_OK);
  f.muxerKey = 3;
  // The frame itself brings the muxer for key 3 into being; only writing fails, for want of a
  // target.
  EXPECT_EQ(host.InputFrame(&f, unit, sizeof unit), TSQ_IE_NOT_READY);
  EXPECT_NE(host.GetMuxer(3, 0, false), first);
  // The second muxer's target cannot be completed, and that is reported.
  EXPECT_NE(host.FinishAll(), TSQ_IE_OK);
  EXPECT_EQ(host.Close(), TSQ_IE_OK);
  EXPECT_EQ(host.GetMuxer(0, 0, false), nullptr);
}

// Keys 0 to 7 fill all eight slots. The ninth must be refused without pushing out a muxer in use,
// which the last lookup of key 7 confirms.
TEST(MuxerHost, NinthKeyFindsNoSlot) {
  CMuxerHost host;
  for (uint32_t key = 0; key < 8; ++key) EXPECT_NE(host.GetMuxer(key, TSQ_FORMAT_MP4, true), nullptr);
  EXPECT_EQ(host.GetMuxer(8, TSQ_FORMAT_MP4, true), nullptr);
  const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
  TsqMuxFrame f = VideoFrame(TSQ_FORMAT_MP4, 8);
  // InputFrame would create a muxer for a new key, so it meets the same limit, and reports it by a
  // code where GetMuxer gives null.
  EXPECT_EQ(host.InputFrame(&f, unit, sizeof unit), TSQ_IE_NO_DECODER);
  EXPECT_NE(host.GetMuxer(7, 0, false), nullptr);
}

}  // namespace
