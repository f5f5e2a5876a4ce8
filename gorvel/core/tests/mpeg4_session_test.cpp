// MPEG-4 visual clips with AAC sound through the video file session and the
// real MPEG-4 decoder: every picture arrives once, in display order, at
// ffprobe's time, and close to ffmpeg's decoding (the inverse DCTs differ in
// rounding, so samples may differ by a little; 40 dB PSNR per plane).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "container/tests/box_builders.h"
#include "gorvel.h"
#include "studio_test.h"

namespace {

struct Collected {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<uint32_t> times;
  std::vector<std::vector<uint8_t>> pictures;
  int sounds = 0;
  int ends = 0;
  static int Callback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
    auto* c = static_cast<Collected*>(user);
    std::lock_guard<std::mutex> g(c->mutex);
    if (!info) {
      ++c->ends;
      c->done.notify_all();
      return 0;
    }
    if (info->kind == GRV_FRAME_PCM16) {
      ++c->sounds;
      return 0;
    }
    const auto* p = static_cast<const uint8_t*>(*data);
    c->times.push_back(info->time);
    c->pictures.emplace_back(p, p + *length);
    return 0;
  }
};

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

TEST(Mpeg4Session, PicturesInDisplayOrderAtProbeTimes) {
  for (const char* name : {"ipb", "ip"}) {
    SCOPED_TRACE(name);
    const std::string file = studio_test::MediaPath(std::string("mpeg4s/") + name + ".mp4");
    Collected c;
    GRV_INPUT_PARAM p{};
    p.path = file.c_str();
    p.start = 0;
    p.end = 0xFFFFFFFF;
    p.callback = &Collected::Callback;
    p.user = &c;
    p.audio = 1;
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GRV_InputParam(h, &p), GRV_OK);
    {
      std::unique_lock<std::mutex> g(c.mutex);
      ASSERT_TRUE(c.done.wait_for(g, std::chrono::seconds(120), [&] { return c.ends > 0; }));
    }
    EXPECT_EQ(GRV_Stop(h), GRV_OK);
    GRV_DestroyHandle(h);

    const container_test::StreamFacts facts = container_test::Facts(file, "video");
    std::vector<uint32_t> expect;
    for (const auto& k : facts.packets) expect.push_back(static_cast<uint32_t>(std::max<int64_t>(0, facts.Ms(k.pts))));
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(c.times, expect);
    EXPECT_GT(c.sounds, 0);

    const auto ref = studio_test::ReadBytes(file + ".yuv");
    const size_t frame = 320 * 240 * 3 / 2;
    ASSERT_EQ(ref.size(), frame * expect.size());
    ASSERT_EQ(c.pictures.size(), expect.size());
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      ASSERT_EQ(c.pictures[i].size(), frame);
      const size_t luma = 320 * 240;
      EXPECT_GE(Psnr(c.pictures[i].data(), ref.data() + i * frame, luma), 40.0) << "picture " << i;
      EXPECT_GE(Psnr(c.pictures[i].data() + luma, ref.data() + i * frame + luma, luma / 2), 40.0) << "picture " << i;
    }
  }
}

}  // namespace
