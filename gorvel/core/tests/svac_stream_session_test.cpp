// SVAC video in program streams through the probe and the video file
// session: the stream's facts, every picture at its time as the decoder
// makes it (the coded rows below the picture cropped), and a range that
// starts between two IDR pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "container/tests/svac_stream_builder.h"
#include "core/tests/session_receiver.h"
#include "gorvel.h"
#include "studio_test.h"

namespace {

using svac_stream::Sequence;

struct Collected : gorvel_sessions::SessionReceiver<Collected> {
  std::vector<uint32_t> times;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint16_t> heights;
  void Take(const GRV_FRAME_INFOR& info, void* data, int length) {
    const auto* p = static_cast<const uint8_t*>(data);
    times.push_back(info.time);
    heights.push_back(info.height);
    pictures.emplace_back(p, p + length);
  }
};

void RunSession(const std::string& file, uint32_t start, Collected* c) {
  gorvel_sessions::RunToEnd(c->Input(file, start, 0xFFFFFFFF), c, std::chrono::seconds(120));
}

TEST(SvacStreamSession, ProbeAndPicturesOfAProgramStream) {
  struct Case {
    const char* name;
    int widthMbs, heightMbs, grey, frameRate;
    int visibleHeight;
  };
  // The rate from the sequence header's timing, or from the time stamps.
  const Case cases[] = {{"320 x 240", 20, 15, 0, 25, 240}, {"grey, coded 1088, no timing", 2, 68, 1, 0, 1080}};
  studio_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sequence q;
    q.widthMbs = c.widthMbs;
    q.heightMbs = c.heightMbs;
    q.grey = c.grey;
    q.frameRate = c.frameRate;
    constexpr int kPictures = 24, kGop = 12;
    const std::string file = dir.File(std::string(c.grey ? "grey" : "colour") + ".mpg");
    ASSERT_TRUE(studio_test::WriteBytes(file, svac_stream::ProgramStream(q, kPictures, kGop)));
    const int width = 16 * q.widthMbs, height = 16 * q.heightMbs;

    GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_NE(probe, nullptr);
    GRV_MEDIA_INFOR info{};
    ASSERT_EQ(GRV_GetSourceMediaInfor(probe, file.c_str(), &info), GRV_OK);
    GRV_DestroyHandle(probe);
    EXPECT_EQ(info.container, uint32_t{GRV_CONTAINER_MPEG2_PS});
    ASSERT_EQ(info.videoCount, 1u);
    EXPECT_EQ(info.video[0].codec, 6u);
    EXPECT_EQ(info.video[0].width, width);
    EXPECT_EQ(info.video[0].height, height);
    EXPECT_EQ(info.video[0].reserved1 & GRV_VIDEO_NOT_DECODED, 0);
    EXPECT_EQ(info.video[0].frameRate, 25.0f);
    EXPECT_NEAR(info.video[0].duration, kPictures * 40, 40);

    std::vector<std::vector<uint8_t>> units;
    for (int n = 0; n < kPictures; ++n) units.push_back(svac_stream::AccessUnit(q, n, kGop));
    const svac_stream::Reference ref = svac_stream::DecodeDirectly(units, width, height);
    ASSERT_EQ(ref.pictures.size(), units.size());

    // From the start, and from 300 ms: the run begins at the IDR picture of
    // 0 ms, and the pictures from 320 ms on are delivered; from 500 ms: at
    // the IDR picture of 480 ms, delivered from 520 ms on.
    for (uint32_t start : {0u, 300u, 500u}) {
      SCOPED_TRACE(start);
      Collected got;
      RunSession(file, start, &got);
      const int first = static_cast<int>((start + 39) / 40);
      ASSERT_EQ(got.pictures.size(), size_t(kPictures - first));
      for (size_t i = 0; i < got.pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.times[i], uint32_t(40 * (first + i)));
        EXPECT_EQ(got.heights[i], c.visibleHeight);
        const std::vector<uint8_t> want =
            svac_stream::Visible(ref.pictures[first + i], width, height, c.visibleHeight, false);
        ASSERT_EQ(got.pictures[i], want);
      }
    }
  }
}

}  // namespace
