// The frame processor: frame dropping, picture reduction with the plane order
// kept, and sound conversion to mono at the target rate.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "session/frame_processor.h"
#include "session/pic_resize.h"

namespace {

FrameProcParam VideoParam(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  FrameProcParam p{};
  p.kind = TSQ_PROC_VIDEO;
  p.video.sourceSize = TsqPack16(sw, sh);
  p.video.targetSize = TsqPack16(dw, dh);
  return p;
}

FrameProcParam AudioParam(uint32_t channels, uint32_t rate, uint32_t targetChannels, uint32_t targetRate) {
  FrameProcParam p{};
  p.kind = TSQ_PROC_AUDIO;
  p.audio.sourceFormat = TsqPack16(channels, 16);
  p.audio.sourceRate = rate;
  p.audio.targetFormat = TsqPack16(targetChannels, 16);
  p.audio.targetRate = targetRate;
  return p;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(FrameProcessor, PicturesAreCheckedBeforeTheyAreRead) {
  CFrameProcessor fp;
  std::vector<uint8_t> pic(1920 * 1080 * 3 / 2);
  struct Case {
    const char* what;
    FrameProcParam param;
    uint32_t length;
    TsqResult result;
  } cases[] = {
      {"width not a multiple of 8", VideoParam(1366, 768, 1280, 720), uint32_t(pic.size()), TSQ_IE_BAD_ARG},
      {"enlarging", VideoParam(1280, 720, 1920, 1080), uint32_t(pic.size()), TSQ_IE_UNSUPPORTED},
      {"picture shorter than its size", VideoParam(1920, 1080, 1280, 720), uint32_t(pic.size() - 1),
       TSQ_IE_BAD_ARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fp.Process(&c.param, pic.data(), c.length), c.result) << c.what;
  }
  FrameProcParam p = VideoParam(64, 64, 32, 32);
  EXPECT_EQ(fp.Process(&p, nullptr, 6144), TSQ_IE_BAD_ARG);
  EXPECT_EQ(fp.Process(nullptr, pic.data(), 6144), TSQ_IE_BAD_ARG);
  p.kind = 3;
  EXPECT_EQ(fp.Process(&p, pic.data(), 6144), TSQ_IE_UNSUPPORTED);
  p.kind = 9;
  EXPECT_EQ(fp.Process(&p, pic.data(), 6144), TSQ_IE_BAD_ARG);
  FrameProcOut out{0, TSQ_PROC_VIDEO};
  const uint8_t* data = pic.data();
  uint32_t len = 1;
  EXPECT_EQ(fp.GetOutput(&out, &data, &len), TSQ_IE_BAD_ARG);  // the stored kind is none
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST(FrameProcessor, SameSizeCopiesAndReductionKeepsPlaneOrder) {
  CFrameProcessor fp;
  std::vector<uint8_t> pic = RandomBytes(720 * 576 * 3 / 2, 1);
  FrameProcParam p = VideoParam(720, 576, 720, 576);
  ASSERT_EQ(fp.Process(&p, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_OK);
  FrameProcOut out{0, TSQ_PROC_VIDEO};
  const uint8_t* data;
  uint32_t len;
  ASSERT_EQ(fp.GetOutput(&out, &data, &len), TSQ_IE_OK);
  ASSERT_EQ(len, pic.size());
  EXPECT_EQ(std::vector<uint8_t>(data, data + len), pic);

  // Each plane is reduced on its own and stays where it was.
  const uint32_t sw = 320, sh = 240, dw = 160, dh = 120;
  pic = RandomBytes(sw * sh * 3 / 2, 2);
  p = VideoParam(sw, sh, dw, dh);
  ASSERT_EQ(fp.Process(&p, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_OK);
  ASSERT_EQ(fp.GetOutput(&out, &data, &len), TSQ_IE_OK);
  ASSERT_EQ(len, dw * dh * 3 / 2);
  struct PlaneAt {
    size_t src, dst;
    int w, h;
  } planes[3] = {{0, 0, int(sw), int(sh)},
                 {size_t(sw) * sh, size_t(dw) * dh, int(sw / 2), int(sh / 2)},
                 {size_t(sw) * sh * 5 / 4, size_t(dw) * dh * 5 / 4, int(sw / 2), int(sh / 2)}};
  for (const PlaneAt& pl : planes) {
    const int ow = pl.w / 2, oh = pl.h / 2;
    uint32_t size = 0;
    ASSERT_EQ(PicResize_GetWorkSize(pl.w, pl.h, ow, oh, &size), 0);
    std::vector<uint8_t> work(size), expected(size_t(ow) * oh);
    ASSERT_EQ(PicResize_Resize(pic.data() + pl.src, pl.w, pl.w, pl.h, expected.data(), ow, ow, oh, work.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(data + pl.dst, data + pl.dst + expected.size()), expected);
  }
  FrameProcOut audio{0, TSQ_PROC_AUDIO};
  EXPECT_EQ(fp.GetOutput(&audio, &data, &len), TSQ_IE_BAD_ARG);
}

TEST(FrameProcessor, DroppingLowersTheFrameRate) {
  struct Case {
    uint32_t source;
    float target;
    std::vector<int> dropped;  // among the first 14 frames
  } cases[] = {
      {30, 25.0f, {1, 7, 13}},
      {50, 25.0f, {1, 3, 5, 7, 9, 11, 13}},
      {25, 25.0f, {}},
      {24, 25.0f, {}},
      {0, 25.0f, {}},
  };
  for (const Case& c : cases) {
    CFrameProcessor fp;
    std::vector<int> dropped;
    for (int n = 0; n < 14; ++n) {
      if (fp.ShouldDropFrame(c.source, c.target)) dropped.push_back(n);
    }
    EXPECT_EQ(dropped, c.dropped) << c.source;
  }
}

TEST(FrameProcessor, SoundTargetMustBeMono) {
  std::vector<uint8_t> block(7680);
  CFrameProcessor stereo;
  FrameProcParam p = AudioParam(2, 48000, 2, 44100);
  EXPECT_EQ(stereo.Process(&p, block.data(), 7680), TSQ_IE_UNSUPPORTED);
  CFrameProcessor surround;
  p = AudioParam(6, 48000, 1, 44100);
  EXPECT_EQ(surround.Process(&p, block.data(), 7680), TSQ_IE_UNSUPPORTED);
}

// Stereo 48000 Hz in blocks of varying size, left a tone, right noise: the
// output is the left channel at 44100 Hz, every input sample converted once.
TEST(FrameProcessor, StereoBlocksBecomeTheLeftChannelAtTheTargetRate) {
  CFrameProcessor fp;
  const FrameProcParam p = AudioParam(2, 48000, 1, 44100);
  std::mt19937 rng(3);
  std::vector<int16_t> converted;
  auto take = [&] {
    FrameProcOut out{0, TSQ_PROC_AUDIO};
    const uint8_t* data;
    uint32_t len;
    ASSERT_EQ(fp.GetOutput(&out, &data, &len), TSQ_IE_OK);
    const int16_t* s = reinterpret_cast<const int16_t*>(data);
    converted.insert(converted.end(), s, s + len / 2);
  };
  size_t inputFrames = 0;
  const size_t sizes[] = {1920, 1920, 700, 3000, 1920, 64, 2500};
  for (int round = 0; round < 12; ++round) {
    for (size_t frames : sizes) {
      std::vector<int16_t> block(frames * 2);
      for (size_t i = 0; i < frames; ++i) {
        block[2 * i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * double(inputFrames + i) / 48000));
        block[2 * i + 1] = static_cast<int16_t>(rng());
      }
      inputFrames += frames;
      TsqResult r = fp.Process(&p, reinterpret_cast<const uint8_t*>(block.data()),
                               static_cast<uint32_t>(block.size() * 2));
      if (r == TSQ_IE_MORE_DATA) continue;
      ASSERT_EQ(r, TSQ_IE_OK);
      take();
    }
  }
  // The converter looks ahead by about a block: what it holds comes out at
  // the end, trimmed to the samples that stand for the input.
  ASSERT_EQ(fp.FlushAudio(), TSQ_IE_OK);
  take();
  EXPECT_EQ(converted.size(), (inputFrames * 44100 + 47999) / 48000);
  EXPECT_EQ(fp.FlushAudio(), TSQ_IE_MORE_DATA);

  // A 1 kHz tone at 44100 Hz, whatever the converter's delay, at the level
  // its small filter passes a low tone: -1.45 dB.
  const double level = 12000 * std::pow(10.0, -1.45 / 20);
  double best = 0;
  for (int lag = 0; lag < 64; ++lag) {
    double sig = 0, err = 0;
    for (size_t i = 2000; i + 64 < converted.size(); ++i) {
      const double ideal = level * std::sin(2 * M_PI * 1000 * double(i - lag) / 44100);
      sig += ideal * ideal;
      err += (converted[i] - ideal) * (converted[i] - ideal);
    }
    best = std::max(best, 10 * std::log10(sig / err));
  }
  EXPECT_GT(best, 40.0);
}

}  // namespace
