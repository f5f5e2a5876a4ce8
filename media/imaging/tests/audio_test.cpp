// Sound: conversion against sox, the volume's gain steps and the mixing
// formula, with their worked values.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mproc.h"
#include "imaging/tests/mproc_test_util.h"
#include "plat.h"
#include "studio_test.h"

namespace {

using Handle = mproc_test::MprocHandle;

MPROC_AUDIO Block(std::vector<int16_t>* s, int rate, int channels) {
  MPROC_AUDIO a{};
  a.data = reinterpret_cast<uint8_t*>(s->data());
  a.length = static_cast<int32_t>(s->size() * 2);
  a.sampleRate = rate;
  a.channels = channels;
  a.bitsPerSample = 16;
  return a;
}

// 16-bit samples of a raw PCM file of the media set.
std::vector<int16_t> ReadPcm(const std::string& name) {
  const studio_test::Bytes bytes = studio_test::ReadBytes(studio_test::MediaPath(name));
  std::vector<int16_t> s(bytes.size() / 2);
  memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Stereo is mixed down: both channels (a sweep on the left, a tone on the
// right) come out at half level, as sox mixes them, and at the rate
// converter's gain (its small filter passes the band at -1.45 dB).
TEST(ConvertAudio, StereoToMonoMatchesSox) {
  const std::vector<int16_t> in = ReadPcm("soundmix/stereo_48k.raw");
  std::vector<int16_t> ref = ReadPcm("soundmix/mix_44k.raw");
  const double gain = pow(10.0, -1.45 / 20);
  for (int16_t& v : ref) v = static_cast<int16_t>(lrint(v * gain));
  ASSERT_GT(in.size(), 48000u);
  Handle h;
  std::vector<int16_t> out;
  const size_t perCall = 1024;  // stereo frames per block
  for (size_t at = 0; at + perCall * 2 <= in.size(); at += perCall * 2) {
    std::vector<int16_t> blk(in.begin() + at, in.begin() + at + perCall * 2);
    MPROC_AUDIO a = Block(&blk, 48000, 2);
    ASSERT_EQ(MPROC_ConvertAudio(h.h, 1, 44100, &a), MPROC_OK);
    if (a.length == 0) {
      EXPECT_EQ(a.channels, 0);
      continue;
    }
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.sampleRate, 44100);
    out.insert(out.end(), blk.begin(), blk.begin() + a.length / 2);
  }
  ASSERT_GT(out.size(), ref.size() * 9 / 10);
  // Align on the best lag, then the SNR over the overlap (ends left out).
  double best = -1e9;
  const long ends = 2000, outSize = static_cast<long>(out.size()), refSize = static_cast<long>(ref.size());
  for (long lag = -64; lag <= 64; ++lag) {
    const long first = std::max(ends, -lag), last = std::min(outSize - ends, refSize - lag);
    if (last <= first) continue;
    best = std::max(best, studio_test::Snr(ref.data() + first + lag, out.data() + first,
                                           static_cast<size_t>(last - first)));
  }
  EXPECT_GE(best, 40.0);
}

// Stereo at the wanted rate is only mixed down: every block comes back at
// once, whole, whatever its length, so a stream of blocks of changing
// lengths (a clip's sound cut at a slice's ends) loses nothing.
TEST(ConvertAudio, StereoAtTheWantedRateComesBackAtOnce) {
  Handle h;
  for (const size_t frames : {1024u, 300u, 1024u, 64u, 2000u}) {
    std::vector<int16_t> b(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
      b[2 * i] = static_cast<int16_t>(i * 7);
      b[2 * i + 1] = static_cast<int16_t>(1000 - static_cast<int>(i));
    }
    MPROC_AUDIO a = Block(&b, 44100, 2);
    ASSERT_EQ(MPROC_ConvertAudio(h.h, 1, 44100, &a), MPROC_OK) << frames;
    ASSERT_EQ(a.length, static_cast<int32_t>(frames * 2)) << frames;
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.sampleRate, 44100);
    for (size_t i = 0; i < frames; ++i) {
      EXPECT_EQ(b[i], static_cast<int16_t>((static_cast<int>(i * 7) + 1000 - static_cast<int>(i)) >> 1)) << i;
    }
  }
}

TEST(ConvertAudio, ArgumentsAndFormatChanges) {
  Handle h;
  std::vector<int16_t> s(1024, 100);
  struct Case {
    int channelsArg, rate, blockRate, blockChannels, length;
    int32_t want;
  } cases[] = {
      {1, 22050, 44100, 2, 0, MPROC_OK},
      {2, 22050, 44100, 2, 0, MPROC_ERR_ARGUMENT},    // stereo out
      {1, 48000, 44100, 1, 0, MPROC_ERR_ARGUMENT},    // raising the rate
      {1, 7999, 44100, 1, 0, MPROC_ERR_ARGUMENT},
      {1, 22050, 44100, 3, 0, MPROC_ERR_ARGUMENT},
      {1, 22050, 44100, 1, 126, MPROC_ERR_ARGUMENT},  // below 128 bytes
  };
  for (const Case& c : cases) {
    MPROC_AUDIO a = Block(&s, c.blockRate, c.blockChannels);
    if (c.length) a.length = c.length;
    EXPECT_EQ(MPROC_ConvertAudio(h.h, c.channelsArg, c.rate, &a), c.want) << c.rate;
  }
  // A mono block at the wanted rate is left alone.
  MPROC_AUDIO a = Block(&s, 16000, 1);
  EXPECT_EQ(MPROC_ConvertAudio(h.h, 1, 16000, &a), MPROC_OK);
  EXPECT_EQ(a.length, 2048);
  // Alternating lengths remake the converter every time; each call succeeds.
  for (int i = 0; i < 6; ++i) {
    std::vector<int16_t> b(i % 2 ? 600 : 800, 1000);
    MPROC_AUDIO m = Block(&b, 48000, 1);
    EXPECT_EQ(MPROC_ConvertAudio(h.h, 1, 32000, &m), MPROC_OK);
  }
  EXPECT_EQ(MPROC_ConvertAudio(nullptr, 1, 32000, &a), MPROC_ERR_HANDLE);
}

// Expected output of one call of a constant block whose gain ramps from g0 to
// the block gains in gains (one per 128 samples).
std::vector<int16_t> Ramped(int16_t x, int n, int g0, const std::vector<int>& gains) {
  std::vector<int16_t> out;
  int cur = g0;
  for (size_t b = 0; b * 128 < static_cast<size_t>(n); ++b) {
    const int len = std::min(128, n - static_cast<int>(b * 128));
    int gi = cur;
    for (int i = 0; i < len; ++i) {
      gi = i <= 5 ? cur + ((gains[b] - cur) * i) / 5 : gains[b];
      out.push_back(static_cast<int16_t>(x * gi / 100));
    }
    cur = gi;
  }
  return out;
}

TEST(AdjustVolume, GainStepsAndPeakLimit) {
  {  // 128 leaves blocks alone; a block holding -32768 is limited to 99 %.
    Handle h;
    std::vector<int16_t> s(1152);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i * 7919) % 65535 - 32767);
    const std::vector<int16_t> orig = s;
    MPROC_AUDIO a = Block(&s, 44100, 1);
    ASSERT_EQ(MPROC_AdjustVolume(h.h, 128, &a), MPROC_OK);
    EXPECT_EQ(s, orig);
    std::vector<int16_t> peak(128, -32768);
    a = Block(&peak, 44100, 1);
    ASSERT_EQ(MPROC_AdjustVolume(h.h, 128, &a), MPROC_OK);
    EXPECT_EQ(peak[0], -32768);          // the ramp starts at 100
    EXPECT_EQ(peak[127], -32768 * 99 / 100);
  }
  {  // 255: +3 per block from 100 on a quiet block.
    Handle h;
    std::vector<int16_t> s(1152, 1000);
    MPROC_AUDIO a = Block(&s, 44100, 1);
    ASSERT_EQ(MPROC_AdjustVolume(h.h, 255, &a), MPROC_OK);
    std::vector<int> gains;
    for (int b = 1; b <= 9; ++b) gains.push_back(100 + 3 * b);
    EXPECT_EQ(s, Ramped(1000, 1152, 100, gains));
  }
  {  // 0: down by 3 per block to 10 (-20 dB), not silence.
    Handle h;
    std::vector<int16_t> s;
    for (int call = 0; call < 5; ++call) {
      s.assign(1152, 1000);
      MPROC_AUDIO a = Block(&s, 8000, 1);
      ASSERT_EQ(MPROC_AdjustVolume(h.h, 0, &a), MPROC_OK);
    }
    EXPECT_EQ(s.back(), 100);
    // 200 samples: a new format, so a fresh processor; blocks of 128 and 72.
    s.assign(200, 1000);
    MPROC_AUDIO a = Block(&s, 8000, 1);
    ASSERT_EQ(MPROC_AdjustVolume(h.h, 0, &a), MPROC_OK);
    EXPECT_EQ(s, Ramped(1000, 200, 100, {97, 94}));
    s.assign(100, 0);
    a = Block(&s, 8000, 1);  // 200 bytes: too short
    EXPECT_EQ(MPROC_AdjustVolume(h.h, 0, &a), MPROC_ERR_ARGUMENT);
  }
}

TEST(MixAudio, FormulaAndLengths) {
  Handle h;
  const int16_t pairs[][3] = {{16384, 16384, 24576}, {-16384, -16384, -24576},
                              {10000, -10000, 3051}, {32767, 32767, 32767},
                              {-32768, -32768, -32768}, {0, 1234, 1234}};
  std::vector<int16_t> first(640), second(640);
  for (size_t i = 0; i < first.size(); ++i) {
    first[i] = pairs[i % 6][0];
    second[i] = pairs[i % 6][1];
  }
  const std::vector<int16_t> firstCopy = first;
  MPROC_AUDIO a = Block(&first, 44100, 1), b = Block(&second, 44100, 1);
  ASSERT_EQ(MPROC_MixAudio(h.h, &a, &b), MPROC_OK);
  for (size_t i = 0; i < second.size(); ++i) ASSERT_EQ(second[i], pairs[i % 6][2]) << i;
  EXPECT_EQ(first, firstCopy);

  std::vector<int16_t> longer(641);
  MPROC_AUDIO c = Block(&longer, 44100, 1);
  EXPECT_EQ(MPROC_MixAudio(h.h, &a, &c), MPROC_ERR_PROCESSOR);  // 1280 and 1282 bytes
  std::vector<int16_t> s1(64), s2(64);
  MPROC_AUDIO d = Block(&s1, 44100, 1), e = Block(&s2, 44100, 1);
  EXPECT_EQ(MPROC_MixAudio(h.h, &d, &e), MPROC_ERR_PROCESSOR);  // 128 bytes each
  e.sampleRate = 48000;
  EXPECT_EQ(MPROC_MixAudio(h.h, &d, &e), MPROC_ERR_ARGUMENT);
}

// The mixer's trace lines go to the standard error and only when debug lines
// are on; the standard output stays clean either way.
TEST(MixAudio, TraceLinesOnlyWhenDebugLinesAreOn) {
  const int saved = Plat_DebugLinesOn();
  for (int on : {0, 1}) {
    Plat_SetDebugLines(on);
    Handle h;
    std::vector<int16_t> first(640, 100), second(640, 200);
    MPROC_AUDIO a = Block(&first, 44100, 1), b = Block(&second, 44100, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(MPROC_MixAudio(h.h, &a, &b), MPROC_OK);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << on;
    if (on) {
      EXPECT_NE(errors.find("mproc: VTRAMER_Create in!\n"), std::string::npos) << errors;
      EXPECT_NE(errors.find("mproc: VTRAMER_Process out!\n"), std::string::npos) << errors;
    } else {
      EXPECT_EQ(errors, "");
    }
  }
  Plat_SetDebugLines(saved);
}

}  // namespace
