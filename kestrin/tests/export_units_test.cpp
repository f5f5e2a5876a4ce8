// The export's small parts: frame-interval cycles of the pictures-to-clip
// maker, its even rounding and clip sizes, and the clip-sound up-sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stages.h"
#include "studio_test.h"

namespace {

TEST(ClipIntervals, StampsOfEachRate) {
  struct Case {
    uint32_t rate;
    std::vector<uint32_t> stamps;  // of the first frames
    uint32_t frames, stampAfter;   // stamp of frame number `frames` (from 0)
  } cases[] = {
      {30, {0, 33, 66, 100, 133}, 30, 1000},
      {25, {40, 80, 120}, 25, 1040},
      {7, {0, 143, 286}, 7, 1002},
      {8, {125, 250}, 8, 1125},
      {15, {0, 66, 132, 198, 264, 330, 397}, 15, 1000},
      {60, {0, 17, 34, 51, 68, 84, 100}, 60, 1000},
  };
  for (const Case& c : cases) {
    CClipIntervals intervals(c.rate);
    uint32_t stamp = 0;
    for (uint32_t i = 0; i <= c.frames; ++i) {
      stamp += intervals.Next();
      if (i < c.stamps.size()) {
        EXPECT_EQ(stamp, c.stamps[i]) << c.rate << " frame " << i;
      }
    }
    EXPECT_EQ(stamp, c.stampAfter) << c.rate;
  }
}

TEST(ClipIntervals, EvenRoundingAndClipSizes) {
  EXPECT_EQ(KstEvenAbove(1), 2);
  EXPECT_EQ(KstEvenAbove(1080), 1082);
  EXPECT_EQ(KstEvenAbove(1343), 1344);
  struct Case {
    int w, h, outW, outH;
  } cases[] = {
      {1600, 1200, 1600, 1200}, {1920, 1080, 1920, 1080}, {4000, 2250, 1920, 1080},
      {3000, 4000, 808, 1080},  {3000, 2000, 1616, 1080}, {1000, 750, 1000, 744},
  };
  for (const Case& c : cases) {
    const KstClipSize s = KstPictureClipSize(c.w, c.h);
    EXPECT_EQ(s.width, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.outH) << c.w << "x" << c.h;
  }
}

// A 1 kHz tone up-sampled in uneven blocks keeps its length and its shape.
TEST(Upsampler, ToneKeepsLengthAndShape) {
  for (uint32_t from : {8000u, 22050u, 44100u}) {
    const uint32_t to = 48000;
    std::vector<int16_t> in(from), out;
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / from));
    CUpsampler up;
    up.Reset(from, to);
    for (size_t at = 0; at < in.size();) {
      const size_t n = std::min<size_t>(in.size() - at, 333 + at % 200);
      up.Convert(in.data() + at, n, &out);
      at += n;
    }
    EXPECT_NEAR(static_cast<double>(out.size()), to, 2.0 * to / from) << from;
    std::vector<int16_t> ideal(out.size());
    for (size_t i = 0; i < ideal.size(); ++i) ideal[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / to));
    EXPECT_GT(studio_test::Snr(ideal.data(), out.data(), out.size()), from == 8000 ? 15.0 : 30.0) << from;
  }
}

}  // namespace
