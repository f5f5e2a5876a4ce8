// The audio output adapter on the layer's recording backend: the format it
// opens with, blocks taken in order and never an open of its own, a full
// queue answered at once by Write and waited out by WriteWaiting (or given
// up on Cancel), no device, and the not-yet-played bytes the play clock reads.
#include "sonvik_output.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "studio_test.h"

namespace {

using sonvik::Output;
using sonvik::PcmFormat;
using sonvik::WriteResult;

constexpr uint32_t kBlock = 1280;

PcmFormat Format(uint16_t channels, uint32_t rate) {
  PcmFormat f;
  f.channels = channels;
  f.sampleRate = rate;
  return f;
}

std::vector<uint8_t> Block(uint8_t seed) {
  std::vector<uint8_t> b(kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

class SonvikOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(0, 0);
  }
  void TearDown() override {
    SVK_RecordReset(0, 0);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }
  static SVK_RECORD_STATS Stats() {
    SVK_RECORD_STATS s{};
    SVK_RecordStats(&s);
    return s;
  }
  static std::vector<uint8_t> Recorded() {
    std::vector<uint8_t> out(static_cast<size_t>(Stats().bytes));
    out.resize(SVK_RecordedData(out.data(), static_cast<uint32_t>(out.size())));
    return out;
  }
};

// Open hands the layer the format (byte rate as given), blocks go out in
// order and Write never opens again; Queued tells what is left to play and
// the device's rate; a closed output takes nothing.
TEST_F(SonvikOutput, OpensWithTheFormatAndQueuesBlocksInOrder) {
  Output out;
  const std::vector<uint8_t> a = Block(1), b = Block(9);
  EXPECT_EQ(out.Write(a.data(), kBlock), WriteResult::kFailed);  // not open
  PcmFormat stereo = Format(2, 22050);
  stereo.bytesPerSecond = 1234;
  ASSERT_TRUE(out.Open(stereo));
  EXPECT_TRUE(out.IsOpen());
  EXPECT_EQ(out.Write(a.data(), kBlock), WriteResult::kTaken);
  EXPECT_EQ(out.WriteWaiting(b.data(), kBlock), WriteResult::kTaken);
  EXPECT_EQ(out.Write(nullptr, kBlock), WriteResult::kFailed);
  EXPECT_EQ(out.Write(a.data(), 0), WriteResult::kFailed);
  EXPECT_EQ(out.Write(a.data(), 3), WriteResult::kFailed);  // not whole sample frames
  SVK_RECORD_STATS stats = Stats();
  EXPECT_EQ(stats.opens, 1u);
  EXPECT_EQ(stats.format.formatTag, 1);
  EXPECT_EQ(stats.format.channels, 2);
  EXPECT_EQ(stats.format.sampleRate, 22050u);
  EXPECT_EQ(stats.format.bytesPerSecond, 1234u);
  EXPECT_EQ(stats.format.blockAlign, 4);
  EXPECT_EQ(stats.format.bitsPerSample, 16);
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(Recorded(), both);

  uint32_t queued = 0, rate = 0;
  ASSERT_TRUE(out.Queued(&queued, &rate));
  EXPECT_EQ(queued, 2 * kBlock);
  EXPECT_EQ(rate, 22050u * 4);
  SVK_RecordDrain(kBlock / 2);
  ASSERT_TRUE(out.Queued(&queued, &rate));
  EXPECT_EQ(queued, kBlock + kBlock / 2);

  // A new format is a new open; a closed output has nothing queued.
  ASSERT_TRUE(out.Open(Format(1, 44100)));
  EXPECT_EQ(Stats().opens, 2u);
  EXPECT_EQ(Stats().format.channels, 1);
  out.Close();
  EXPECT_FALSE(out.IsOpen());
  EXPECT_FALSE(out.Queued(&queued, &rate));
  EXPECT_EQ(out.Write(a.data(), kBlock), WriteResult::kFailed);
}

// A full queue: Write refuses the block at once; WriteWaiting waits until
// the device has played room free and then takes it whole; Cancel from
// another thread ends a wait on a device that never plays, and every later one.
TEST_F(SonvikOutput, FullQueueRefusedWaitedOutOrCancelled) {
  SVK_RecordReset(kBlock, 0);  // room for one block
  Output out;
  ASSERT_TRUE(out.Open(Format(2, 22050)));
  const std::vector<uint8_t> a = Block(1), b = Block(2);
  ASSERT_EQ(out.Write(a.data(), kBlock), WriteResult::kTaken);
  EXPECT_EQ(out.Write(b.data(), kBlock), WriteResult::kFull);
  EXPECT_EQ(Stats().blocks, 1u);
  // The device plays once the wait has been told "full" at least once.
  std::thread device([] {
    EXPECT_TRUE(studio_test::WaitUntil([] { return Stats().fullAnswers >= 2; }));
    SVK_RecordDrain(kBlock);
  });
  EXPECT_EQ(out.WriteWaiting(b.data(), kBlock), WriteResult::kTaken);
  device.join();
  EXPECT_GE(Stats().fullAnswers, 2u);  // the refused Write and at least one wait
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(Recorded(), both);

  const uint32_t fullBefore = Stats().fullAnswers;
  std::thread owner([&out, fullBefore] {
    EXPECT_TRUE(studio_test::WaitUntil([fullBefore] { return Stats().fullAnswers > fullBefore; }));
    out.Cancel();  // while the write waits
  });
  EXPECT_EQ(out.WriteWaiting(a.data(), kBlock), WriteResult::kCancelled);  // the queue never drains
  owner.join();
  SVK_RecordDrain(kBlock);
  EXPECT_EQ(out.WriteWaiting(a.data(), kBlock), WriteResult::kCancelled);
  EXPECT_EQ(Stats().bytes, 2u * kBlock);
}

// Without a device Open fails and leaves nothing open; it opens once the
// device is there.
TEST_F(SonvikOutput, OpenFailsWithoutADevice) {
  SVK_RecordReset(0, 1);
  Output out;
  const PcmFormat format = Format(1, 22050);
  EXPECT_FALSE(out.Open(format));
  EXPECT_FALSE(out.IsOpen());
  EXPECT_EQ(out.Format().sampleRate, 22050u);
  const std::vector<uint8_t> b = Block(3);
  EXPECT_EQ(out.WriteWaiting(b.data(), kBlock), WriteResult::kFailed);
  SVK_RecordReset(0, 0);
  ASSERT_TRUE(out.Open(format));
  EXPECT_EQ(out.Write(b.data(), kBlock), WriteResult::kTaken);
  EXPECT_EQ(Stats().opens, 1u);
  EXPECT_EQ(Recorded(), b);
}

}  // namespace
