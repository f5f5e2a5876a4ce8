// The audio output layer: the formats it takes, the recording backend's
// queue and its "full" answer, SDL's dummy driver taking a second of sound
// at its own pace, and SDL ended with the last handle.
#include "sonvik.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "sdl_subsystem.h"
#include "studio_test.h"

namespace {

SVK_PCM_FORMAT Pcm(uint16_t channels, uint32_t rate, uint16_t bits = 16, uint16_t tag = 1) {
  SVK_PCM_FORMAT f{};
  f.formatTag = tag;
  f.channels = channels;
  f.sampleRate = rate;
  f.bytesPerSecond = rate * channels * bits / 8;
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.bitsPerSample = bits;
  return f;
}

static_assert(offsetof(SVK_PCM_FORMAT, sampleRate) == 4 && offsetof(SVK_PCM_FORMAT, blockAlign) == 12 &&
                  offsetof(SVK_PCM_FORMAT, extraSize) == 16,
              "WAVEFORMATEX layout");

class SonvikRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(4000, 0);
    ASSERT_EQ(SVK_CreateHandle(&handle_, 0, 0), SVK_OK);
  }
  void TearDown() override {
    SVK_DestroyHandle(&handle_);
    EXPECT_EQ(handle_, nullptr);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }
  SVK_HANDLE handle_ = nullptr;
};

TEST_F(SonvikRecording, TakesSixteenBitPcmOnly) {
  const struct { const char* name; SVK_PCM_FORMAT format; uint32_t result; } cases[] = {
      {"mono 8 kHz", Pcm(1, 8000), SVK_OK},          {"stereo 48 kHz", Pcm(2, 48000), SVK_OK},
      {"8-bit", Pcm(2, 48000, 8), SVK_ERR_ARGUMENT},  {"not PCM", Pcm(2, 48000, 16, 3), SVK_ERR_ARGUMENT},
      {"no channel", Pcm(0, 48000), SVK_ERR_ARGUMENT}, {"4 kHz", Pcm(1, 4000), SVK_ERR_ARGUMENT},
  };
  for (const auto& c : cases) EXPECT_EQ(SVK_SetParam(handle_, &c.format, 0), c.result) << c.name;
  EXPECT_EQ(SVK_SetParam(handle_, nullptr, 0), SVK_ERR_ARGUMENT);
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.opens, 2u);
  EXPECT_EQ(stats.format.sampleRate, 48000u);
}

TEST_F(SonvikRecording, AnswersFullUntilTheQueueIsDrained) {
  uint8_t block[1600];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(SVK_InputData(handle_, block, sizeof block), SVK_ERR_STATE) << "no format yet";
  const SVK_PCM_FORMAT f = Pcm(2, 44100);
  ASSERT_EQ(SVK_SetParam(handle_, &f, 0), SVK_OK);
  ASSERT_EQ(SVK_Play(handle_), SVK_OK);
  EXPECT_EQ(SVK_InputData(handle_, block, 6), SVK_ERR_ARGUMENT) << "half a sample frame";
  EXPECT_EQ(SVK_InputData(handle_, block, sizeof block), SVK_OK);
  EXPECT_EQ(SVK_InputData(handle_, block, sizeof block), SVK_OK);
  EXPECT_EQ(SVK_InputData(handle_, block, sizeof block), SVK_FULL) << "4800 bytes would pass 4000";
  SVK_RecordDrain(800);
  EXPECT_EQ(SVK_InputData(handle_, block, sizeof block), SVK_OK);
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.blocks, 3u);
  EXPECT_EQ(stats.fullAnswers, 1u);
  EXPECT_EQ(stats.queued, 4000u);
  EXPECT_EQ(stats.bytes, 4800u);
  std::vector<uint8_t> kept(10000);
  ASSERT_EQ(SVK_RecordedData(kept.data(), static_cast<uint32_t>(kept.size())), 4800u);
  EXPECT_EQ(0, memcmp(kept.data() + 3200, block, sizeof block));
  // An empty queue takes a block larger than the whole queue.
  SVK_RecordDrain(4000);
  std::vector<uint8_t> big(8000);
  EXPECT_EQ(SVK_InputData(handle_, big.data(), 8000), SVK_OK);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<SVK_RECORD_BLOCK> Blocks() {
  std::vector<SVK_RECORD_BLOCK> out(64);
  out.resize(SVK_RecordedBlocks(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

// Drained by hand, a block is stamped by the drain that reaches its first
// byte; a new format drops the queue and its blocks stay unstamped.
TEST_F(SonvikRecording, StampsBlocksWhenTheDrainReachesThem) {
  uint8_t block[800] = {};
  const SVK_PCM_FORMAT f = Pcm(1, 8000);
  ASSERT_EQ(SVK_SetParam(handle_, &f, 0), SVK_OK);
  ASSERT_EQ(SVK_Play(handle_), SVK_OK);
  ASSERT_EQ(SVK_InputData(handle_, block, 800), SVK_OK);
  ASSERT_EQ(SVK_InputData(handle_, block, 400), SVK_OK);
  ASSERT_EQ(SVK_InputData(handle_, block, 400), SVK_OK);
  std::vector<SVK_RECORD_BLOCK> b = Blocks();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].playedAt, -1);
  const int64_t before = NowNs();
  SVK_RecordDrain(1);
  const int64_t between = NowNs();
  SVK_RecordDrain(800);  // into the second block's first byte
  b = Blocks();
  EXPECT_GE(b[0].playedAt, before);
  EXPECT_LE(b[0].playedAt, between);
  EXPECT_GE(b[1].playedAt, between);
  EXPECT_EQ(b[2].playedAt, -1);
  EXPECT_EQ(b[1].offset, 800u);
  EXPECT_EQ(b[1].length, 400u);
  ASSERT_EQ(SVK_SetParam(handle_, &f, 0), SVK_OK);
  SVK_RecordDrain(4000);
  EXPECT_EQ(Blocks()[2].playedAt, -1);
}

// Playing in real time the queue plays itself: blocks follow each other
// without a gap at the format's rate, a block into an empty queue plays at
// once, and destroying the handle drops what was not played.
TEST_F(SonvikRecording, PlaysInRealTimeAndStampsEachBlock) {
  SVK_RecordReset(0, 0);
  SVK_RecordPlayInRealTime(1);
  std::vector<uint8_t> block(1600);  // 100 ms of mono 8 kHz
  const SVK_PCM_FORMAT f = Pcm(1, 8000);
  ASSERT_EQ(SVK_SetParam(handle_, &f, 0), SVK_OK);
  ASSERT_EQ(SVK_Play(handle_), SVK_OK);
  const int64_t before = NowNs();
  ASSERT_EQ(SVK_InputData(handle_, block.data(), 1600), SVK_OK);
  const int64_t after = NowNs();
  ASSERT_EQ(SVK_InputData(handle_, block.data(), 1600), SVK_OK);
  uint32_t queued = 0;
  ASSERT_EQ(SVK_GetQueued(handle_, &queued), SVK_OK);
  EXPECT_GT(queued, 1600u);
  EXPECT_LE(queued, 3200u);
  // Both blocks played, the queue dry (200 ms at the earliest).
  EXPECT_TRUE(studio_test::WaitUntil([&] { return SVK_GetQueued(handle_, &queued) == SVK_OK && queued == 0; }));
  EXPECT_GE(NowNs() - before, 200000000);
  const int64_t third = NowNs();
  ASSERT_EQ(SVK_InputData(handle_, block.data(), 1600), SVK_OK);
  const int64_t thirdTaken = NowNs();
  ASSERT_EQ(SVK_InputData(handle_, block.data(), 1600), SVK_OK);
  // The device has begun the third block (a sample frame lasts 125 us).
  EXPECT_TRUE(studio_test::WaitUntil([&] { return SVK_GetQueued(handle_, &queued) == SVK_OK && queued < 3200; }));
  SVK_DestroyHandle(&handle_);  // during the third block
  std::vector<SVK_RECORD_BLOCK> b = Blocks();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_GE(b[0].playedAt, before);
  EXPECT_LE(b[0].playedAt, after);
  EXPECT_NEAR(static_cast<double>(b[1].playedAt - b[0].playedAt), 100e6, 1e3);
  EXPECT_GE(b[2].playedAt, third);
  EXPECT_LE(b[2].playedAt, thirdTaken);
  EXPECT_EQ(b[3].playedAt, -1);
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.queued, 0u);
}

TEST_F(SonvikRecording, ReportsAMissingDevice) {
  SVK_RecordReset(0, 1);
  uint32_t devices = 9, reserved = 9;
  EXPECT_EQ(SVK_QueryDevice(&handle_, &devices, &reserved), SVK_ERR_DEVICE);
  EXPECT_EQ(devices, 0u);
  const SVK_PCM_FORMAT f = Pcm(1, 48000);
  EXPECT_EQ(SVK_SetParam(handle_, &f, 0), SVK_ERR_DEVICE);
}

// SDL's dummy driver plays into nothing at real-time pace: a second of sound
// in 20 ms blocks meets a full queue and is all taken.
TEST(SonvikSdl, DummyDriverTakesASecondWithBackPressure) {
  studio_test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  SVK_SetBackend(SVK_BACKEND_SDL);
  SVK_HANDLE h = nullptr;
  ASSERT_EQ(SVK_CreateHandle(&h, 0, 0), SVK_OK);
  uint32_t devices = 0, reserved = 0;
  ASSERT_EQ(SVK_QueryDevice(&h, &devices, &reserved), SVK_OK);
  const SVK_PCM_FORMAT f = Pcm(2, 48000);
  ASSERT_EQ(SVK_SetParam(h, &f, 0), SVK_OK);
  ASSERT_EQ(SVK_Play(h), SVK_OK);
  std::vector<uint8_t> block(48000 / 50 * 4, 0);
  int full = 0;
  for (int i = 0; i < 50; ++i) {
    uint32_t r;
    while ((r = SVK_InputData(h, block.data(), static_cast<uint32_t>(block.size()))) == SVK_FULL) {
      ++full;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(r, SVK_OK) << "block " << i;
  }
  EXPECT_GT(full, 0);
  EXPECT_EQ(SVK_DestroyHandle(&h), SVK_OK);
}

// SDL is ended with the last handle, also when its audio driver cannot
// start (the handle is refused at once): nothing of it stays behind between
// previews, which LeakSanitizer checks at the end of this program.
TEST(SonvikSdl, EndsSdlWithTheLastHandle) {
  {
    studio_test::ScopedEnv driver("SDL_AUDIODRIVER", "nonexistent");
    SVK_SetBackend(SVK_BACKEND_SDL);
    SVK_HANDLE h = nullptr;
    EXPECT_EQ(SVK_CreateHandle(&h, 0, 0), SVK_ERR_DEVICE);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(SdlSubsystem_Uses(), 0);
    EXPECT_EQ(SDL_WasInit(0), 0u);
  }
  // Each preview plays on a thread of its own that opens the output; the
  // stage's owner ends it after the thread has gone.
  studio_test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  for (int run = 0; run < 3; ++run) {
    SVK_HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(SVK_CreateHandle(&b, 0, 0), SVK_OK);
    std::thread player([&a] {
      ASSERT_EQ(SVK_CreateHandle(&a, 0, 0), SVK_OK);
      const SVK_PCM_FORMAT f = Pcm(1, 32000);
      ASSERT_EQ(SVK_SetParam(a, &f, 0), SVK_OK);
      ASSERT_EQ(SVK_Play(a), SVK_OK);
      std::vector<uint8_t> block(1280, 0);
      EXPECT_EQ(SVK_InputData(a, block.data(), static_cast<uint32_t>(block.size())), SVK_OK);
    });
    player.join();
    EXPECT_EQ(SdlSubsystem_Uses(), 2);
    EXPECT_EQ(SVK_DestroyHandle(&a), SVK_OK);
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "b still uses it";
    EXPECT_EQ(SVK_DestroyHandle(&b), SVK_OK);
    EXPECT_EQ(SdlSubsystem_Uses(), 0);
    EXPECT_EQ(SDL_WasInit(0), 0u);
  }
}

}  // namespace
