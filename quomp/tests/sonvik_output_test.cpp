#include "sonvik_output.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording_output.h"

namespace {

using quomp::CSonvik;
using quomp::PcmFormat;

constexpr uint32_t kBlock = 1280;

PcmFormat Format(uint16_t channels, uint32_t rate) {
  PcmFormat f{};
  f.channels = channels;
  f.bitsPerSample = 16;
  f.sampleRate = rate;
  return f;
}

std::vector<uint8_t> Block(uint8_t seed) {
  std::vector<uint8_t> b(kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

class SonvikOutput : public quomp_test::RecordingOutputTest {};

// The first block opens the output with its format; later blocks never open
// it again, whatever their format says.
TEST_F(SonvikOutput, OpensOnceWithTheFirstFormat) {
  CSonvik out;
  const PcmFormat stereo = Format(2, 22050), mono = Format(1, 44100);
  std::vector<uint8_t> all;
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> b = Block(static_cast<uint8_t>(i * 7));
    EXPECT_TRUE(out.InputData(b.data(), kBlock, i == 0 ? &stereo : &mono));
    all.insert(all.end(), b.begin(), b.end());
  }
  const SVK_RECORD_STATS stats = Stats();
  EXPECT_EQ(stats.opens, 1u);
  EXPECT_EQ(stats.format.formatTag, 1);
  EXPECT_EQ(stats.format.channels, 2);
  EXPECT_EQ(stats.format.sampleRate, 22050u);
  EXPECT_EQ(stats.format.blockAlign, 4);
  EXPECT_EQ(stats.format.bitsPerSample, 16);
  EXPECT_EQ(Recorded(), all);
}

// A block that meets a full queue waits until the device has played room
// free, and is then taken whole; with the owner's stop flag set it gives up.
TEST_F(SonvikOutput, FullQueueWaitsThenTakesOrGivesUpOnStop) {
  SVK_RecordReset(kBlock, 0);  // room for one block
  std::atomic<int32_t> stop{0};
  CSonvik out(&stop);
  const PcmFormat format = Format(2, 22050);
  const std::vector<uint8_t> a = Block(1), b = Block(2);
  ASSERT_TRUE(out.InputData(a.data(), kBlock, &format));
  std::thread device([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SVK_RecordDrain(kBlock);
  });
  EXPECT_TRUE(out.InputData(b.data(), kBlock, &format));
  device.join();
  EXPECT_GE(Stats().fullAnswers, 5u);  // retried about every millisecond
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(Recorded(), both);

  std::thread owner([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = 1;
  });
  EXPECT_FALSE(out.InputData(a.data(), kBlock, &format));  // the queue never drains
  owner.join();
  EXPECT_EQ(Stats().bytes, 2u * kBlock);
}

// Without a device every block is refused and the open is tried again with
// the next one; bad blocks are refused without touching the output.
TEST_F(SonvikOutput, RefusesWithoutDeviceAndRetriesTheOpen) {
  CSonvik out;
  const PcmFormat format = Format(1, 22050);
  const std::vector<uint8_t> b = Block(3);
  EXPECT_FALSE(out.InputData(nullptr, kBlock, &format));
  EXPECT_FALSE(out.InputData(b.data(), 0, &format));
  EXPECT_FALSE(out.InputData(b.data(), kBlock, nullptr));
  SVK_RecordReset(0, 1);
  EXPECT_FALSE(out.InputData(b.data(), kBlock, &format));
  EXPECT_FALSE(out.InputData(b.data(), kBlock, &format));
  SVK_RecordReset(0, 0);
  EXPECT_TRUE(out.InputData(b.data(), kBlock, &format));
  EXPECT_EQ(Stats().opens, 1u);
  EXPECT_EQ(Recorded(), b);
}

}  // namespace
