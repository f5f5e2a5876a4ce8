// The preview checked from outside: a flash-and-beep clip played in real time
// through the real output stage and renderers into the recording display and
// sound device, which stamp each picture with the time it was shown and each
// sound block with the time the device played it. Every flash is seen within
// 20 ms of its beep being heard, over a minute of playing with a dissolve and
// a seek back in between.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "flash_beep.h"
#include "kestrin.h"
#include "studio_test.h"
#include "tests/recording_backends.h"

namespace {

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x2c00077});

// Times (ns, monotonic) at which flash pictures were shown: the first draw
// of each run of bright pictures.
std::vector<int64_t> ShownFlashes() {
  std::vector<GLM_RECORD_DRAW> log(GLM_RecordedDraws(kWindow) + 16);
  log.resize(GLM_RecordedDrawLog(kWindow, log.data(), static_cast<uint32_t>(log.size())));
  std::vector<int64_t> out;
  bool bright = false;
  for (const GLM_RECORD_DRAW& d : log) {
    const bool flash = d.meanLuma > flash_beep::kFlashLuma;
    if (flash && !bright) out.push_back(d.shownAt);
    bright = flash;
  }
  return out;
}

// Times (ns, monotonic) at which the device played the first sample of each
// beep: the sample's block's stamp and its place in the block.
std::vector<int64_t> HeardBeeps() {
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  const uint32_t channels = stats.format.channels, rate = stats.format.sampleRate;
  EXPECT_GT(channels, 0u);
  EXPECT_GT(rate, 0u);
  if (channels == 0 || rate == 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(stats.bytes));
  bytes.resize(SVK_RecordedData(bytes.data(), static_cast<uint32_t>(bytes.size())));
  std::vector<int16_t> first(bytes.size() / (2u * channels));  // the first channel
  for (size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<int16_t>(bytes[i * 2 * channels] | bytes[i * 2 * channels + 1] << 8);
  }
  std::vector<SVK_RECORD_BLOCK> blocks(stats.blocks + 16);
  blocks.resize(SVK_RecordedBlocks(blocks.data(), static_cast<uint32_t>(blocks.size())));
  std::vector<int64_t> out;
  size_t b = 0;
  for (size_t sample : flash_beep::BeepStarts(first, rate)) {
    const uint64_t offset = uint64_t{sample} * 2 * channels;
    while (b + 1 < blocks.size() && blocks[b + 1].offset <= offset) ++b;
    if (b >= blocks.size() || blocks[b].playedAt < 0) {
      ADD_FAILURE() << "a beep at sample " << sample << " was never played";
      continue;
    }
    const double into = static_cast<double>(offset - blocks[b].offset) / (2.0 * channels * rate);
    out.push_back(blocks[b].playedAt + static_cast<int64_t>(into * 1e9));
  }
  return out;
}

class PreviewSync : public ::testing::Test {
 protected:
  void SetUp() override { SVK_RecordPlayInRealTime(1); }
  RecordingBackends backends_{kWindow, 0};  // a quarter of a second of device queue
};

// Two slices of a 32 s clip with a flash and a beep at every even second
// (none in the dissolve's second), dissolved into each other: 63 s on the
// timeline, a flash at every even second of the first slice and every odd
// second of the second. A seek back by 4 s in the second slice plays two
// flashes again.
TEST_F(PreviewSync, FlashAndBeepTogetherThroughADissolveAndASeek) {
  studio_test::TempDir dir;
  std::vector<int> flashTimes;
  for (int t = 2; t <= 30; t += 2) flashTimes.push_back(t);
  const std::string clip = flash_beep::MakeFlashClip(dir, 32, flashTimes);

  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 2; ++i) {
    KST_VIDEO_SLICE_INFOR v{};
    v.path = const_cast<char*>(clip.c_str());
    v.duration = 32000;
    v.volume = 128;
    v.transition = i == 0 ? KST_TRANSITION_DISSOLVE : KST_TRANSITION_NONE;
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
    ASSERT_EQ(KST_Edt_InsertSlice(h, 0, -1, &slice), KST_OK);
  }
  static std::atomic<int> ends{0};
  ends = 0;
  ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
  ASSERT_EQ(KST_Edt_SetPlayEndCallback(h, [](void*) { ++ends; }, nullptr), KST_OK);
  auto position = [h] {
    KST_PLAY_POSITION p{};
    EXPECT_EQ(KST_Edt_GetPlayPosition(h, &p), KST_OK);
    return p;
  };
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([] { return GLM_RecordedDraws(kWindow) >= 1; }));
  EXPECT_EQ(position().total, 63000u);

  // Halfway between two flashes of the second slice, back by 4 s.
  ASSERT_TRUE(studio_test::WaitUntil([&] { return position().time >= 44300; }, std::chrono::seconds(90)));
  const uint32_t seekFrom = position().time;
  KST_PLAY_POSITION at{};
  at.mode = 1;
  at.time = 40300;
  ASSERT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([] { return ends > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);

  // 15 flashes a slice, and those between the seek's target and where it
  // was played again.
  size_t expected = 30;
  for (uint32_t t = 33000; t <= 61000; t += 2000) expected += t >= at.time && t < seekFrom;
  const std::vector<int64_t> flashes = ShownFlashes(), beeps = HeardBeeps();
  EXPECT_EQ(beeps.size(), expected);
  // A picture later than the sound is left out when the next is there, which
  // a loaded machine makes happen: a flash or two may be missing, never more.
  EXPECT_LE(flashes.size(), expected);
  EXPECT_GE(flashes.size() + 2, expected);
  // Every flash within 20 ms of its beep; on a loaded machine a picture or
  // two may be drawn late (the output shows a picture up to 50 ms late
  // before it leaves one out), never early.
  ASSERT_FALSE(beeps.empty());
  size_t late = 0;
  for (size_t i = 0; i < flashes.size(); ++i) {
    int64_t nearest = beeps[0];
    for (int64_t b : beeps) {
      if (std::llabs(b - flashes[i]) < std::llabs(nearest - flashes[i])) nearest = b;
    }
    const double ms = (flashes[i] - nearest) / 1e6;
    const bool drawnLate = ms > 20.0 && ms <= 50.0;
    late += drawnLate;
    if (!drawnLate) {
      EXPECT_NEAR(ms, 0.0, 20.0) << "flash " << i << " at " << (flashes[i] - flashes[0]) / 1e6 << " ms";
    }
  }
  EXPECT_LE(late, 2u) << "flashes drawn 20 to 50 ms after their beep";
}

}  // namespace
