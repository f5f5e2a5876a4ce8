// G.711: every 16-bit value and every code against ffmpeg's pcm_alaw and
// pcm_mulaw, and the call rules.
#include <gtest/gtest.h>

#include "audio/tests/audio_test_util.h"

using namespace audiotest;

namespace {

std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm, uint32_t law) {
  std::vector<uint8_t> out(pcm.size());
  for (size_t i = 0; i < pcm.size(); i += G711_MAX_SAMPLES) {
    AudioEncIo io{};
    io.pcm = pcm.data() + i;
    io.output = out.data() + i;
    io.law = law;
    io.samples = static_cast<int32_t>(std::min<size_t>(G711_MAX_SAMPLES, pcm.size() - i));
    EXPECT_EQ(G711Enc_EncodeFrame(nullptr, &io), 1);
    EXPECT_EQ(io.outputLength, io.samples);
  }
  return out;
}

std::vector<int16_t> Decode(const std::vector<uint8_t>& codes, uint32_t law) {
  std::vector<int16_t> out(codes.size());
  AudioDecIo io{};
  io.input = codes.data();
  io.inputLength = static_cast<int32_t>(codes.size());
  io.output = out.data();
  io.outputCapacity = static_cast<uint32_t>(out.size() * 2);
  io.law = law;
  EXPECT_EQ(G711Dec_DecodeFrame(nullptr, &io), 1);
  EXPECT_EQ(io.consumed, io.inputLength);
  EXPECT_EQ(io.produced, 2 * io.inputLength);
  return out;
}

// Decoding: every code bit-exact with ffmpeg. Encoding follows the ITU-T
// reference decision levels; ffmpeg's encoder decides at the midpoints of a
// 14-bit table instead, so at some inputs next to a decision level the two
// pick neighbouring codes. Everywhere else they agree, and where they differ
// the codes are neighbours whose levels enclose the input.
TEST(G711, EveryValueAndCodeAgainstFfmpeg) {
  const std::vector<int16_t> all = ReadPcm16(MediaPath("g711/all.s16"));
  ASSERT_EQ(all.size(), 65536u);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int>(i) - 32768);
  const std::vector<uint8_t> codes = ReadBytes(MediaPath("g711/codes.bin"));
  ASSERT_EQ(codes.size(), 256u);
  struct Law {
    uint32_t flag;
    const char* name;
  };
  for (const Law& law : {Law{1, "alaw"}, Law{0, "mulaw"}}) {
    const std::vector<int16_t> levels = Decode(codes, law.flag);
    EXPECT_EQ(levels, ReadPcm16(MediaPath(std::string("g711/codes.") + law.name + ".s16"))) << law.name;
    const std::vector<uint8_t> ours = Encode(all, law.flag);
    const std::vector<uint8_t> theirs = ReadBytes(MediaPath(std::string("g711/all.") + law.name));
    ASSERT_EQ(theirs.size(), ours.size());
    size_t differ = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      if (ours[i] == theirs[i]) continue;
      ++differ;
      const int x = all[i], a = levels[ours[i]], b = levels[theirs[i]];
      ASSERT_TRUE(std::min(a, b) <= x && x <= std::max(a, b)) << law.name << " input " << x;
      // neighbouring codes: no level lies between the two
      for (int16_t l : levels) ASSERT_FALSE(l > std::min(a, b) && l < std::max(a, b)) << law.name << " input " << x;
    }
    std::printf("%s: %zu of 65536 inputs coded to the neighbouring code of ffmpeg's\n", law.name, differ);
    EXPECT_LT(differ, 2048u) << law.name;
  }
}

TEST(G711, KnownCodes) {
  struct Case {
    uint32_t law;
    int16_t sample;
    uint8_t code;
    int16_t decoded;
  };
  const Case cases[] = {{1, 0, 0xD5, 8}, {1, -1, 0x55, -8}, {0, 0, 0xFF, 0}, {0, -1, 0x7F, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Encode({c.sample}, c.law)[0], c.code);
    EXPECT_EQ(Decode({c.code}, c.law)[0], c.decoded);
  }
}

TEST(G711, CallRules) {
  uint32_t bytes = 0;
  EXPECT_EQ(G711Enc_GetFrameBytes(&bytes), 1);
  EXPECT_EQ(bytes, 640u);
  CodecMemRecord mem{};
  mem.size = 99;
  EXPECT_EQ(G711Enc_GetMemSize(nullptr, &mem), 1);
  EXPECT_EQ(mem.size, 0u);
  EXPECT_EQ(G711Dec_GetMemSize(nullptr, &mem), 1);
  AudioCodecParam p{};
  p.channels = 1, p.sampleRate = 8000;
  EXPECT_EQ(G711Enc_Create(&p, nullptr, nullptr), 1);
  p.channels = 2;
  EXPECT_EQ(G711Enc_Create(&p, nullptr, nullptr), AUDIO_ERR_CHANNELS);
  p.channels = 1, p.sampleRate = 16000;
  EXPECT_EQ(G711Enc_Create(&p, nullptr, nullptr), AUDIO_ERR_SAMPLE_RATE);
  EXPECT_EQ(G711Enc_Create(nullptr, nullptr, nullptr), AUDIO_ERR_NULL);
  EXPECT_EQ(G711Dec_Create(nullptr, nullptr, nullptr), 1);
  // A stateless codec has no handle: Create says so by writing null.
  int sentinel = 0;
  void* handle = &sentinel;
  p.channels = 1, p.sampleRate = 8000;
  EXPECT_EQ(G711Enc_Create(&p, nullptr, &handle), 1);
  EXPECT_EQ(handle, nullptr);
  handle = &sentinel;
  EXPECT_EQ(G711Dec_Create(nullptr, nullptr, &handle), 1);
  EXPECT_EQ(handle, nullptr);

  // 0 or fewer samples means 320; 321 is refused before the buffers are looked at.
  std::vector<int16_t> pcm(320, 1000);
  std::vector<uint8_t> out(400, 0);
  for (int32_t n : {0, -5}) {
    AudioEncIo io{};
    io.pcm = pcm.data(), io.output = out.data(), io.samples = n;
    EXPECT_EQ(G711Enc_EncodeFrame(nullptr, &io), 1);
    EXPECT_EQ(io.outputLength, 320);
  }
  AudioEncIo big{};
  big.samples = 321;
  big.outputLength = 5;
  EXPECT_EQ(G711Enc_EncodeFrame(nullptr, &big), AUDIO_ERR_SAMPLES);
  EXPECT_EQ(big.outputLength, 0);

  // Decoding stops at the output capacity and says how much it took.
  const std::vector<uint8_t> codes(10, 0xD5);
  std::vector<int16_t> samples(12, 0x5A5A);
  AudioDecIo io{};
  io.input = codes.data(), io.inputLength = 10, io.output = samples.data(), io.law = 1;
  io.outputCapacity = 9;
  EXPECT_EQ(G711Dec_DecodeFrame(nullptr, &io), 1);
  EXPECT_EQ(io.consumed, 4);
  EXPECT_EQ(io.produced, 8);
  EXPECT_EQ(samples[4], 0x5A5A);
  io.outputCapacity = 1;
  EXPECT_EQ(G711Dec_DecodeFrame(nullptr, &io), AUDIO_ERR_OUTPUT_SPACE);
  EXPECT_EQ(io.consumed, 0);
  io.outputCapacity = 20, io.inputLength = 0;
  EXPECT_EQ(G711Dec_DecodeFrame(nullptr, &io), AUDIO_ERR_EMPTY_INPUT);
  io.inputLength = 1, io.input = nullptr;
  EXPECT_EQ(G711Dec_DecodeFrame(nullptr, &io), AUDIO_ERR_NULL);
}

}  // namespace
