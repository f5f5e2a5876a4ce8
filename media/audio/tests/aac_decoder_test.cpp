// The AAC decoder against ffmpeg's decoding of ffmpeg-made streams, its
// framing rules and its answers to bad input.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/tests/audio_test_util.h"
#include "audio/src/bit_writer.h"

using namespace audiotest;

namespace {

struct Decoder {
  Decoder() {
    AudioCodecParam param{};
    CodecMemRecord mem{};
    EXPECT_EQ(AacDec_GetMemSize(&param, &mem), 1);
    EXPECT_EQ(mem.alignment, 128u);
    block = std::make_unique<CodecBlock>(mem);
    EXPECT_EQ(AacDec_Create(&param, &block->record, &handle), 1);
  }
  int32_t Decode(const uint8_t* data, size_t size, int16_t* out, uint32_t capacity = 4096) {
    io = AudioDecIo{};
    io.input = data;
    io.inputLength = static_cast<int32_t>(size);
    io.output = out;
    io.outputCapacity = capacity;
    return AacDec_DecodeFrame(handle, &io);
  }
  std::unique_ptr<CodecBlock> block;
  void* handle = nullptr;
  AudioDecIo io{};
};

class AacReference : public ::testing::TestWithParam<const char*> {};

// Sample by sample against ffmpeg over the whole stream, first frame
// included: SNR of 80 dB or better, no sample more than 4 steps off, the same
// length, rate and channel count. Noise-filled bands compare too: the noise
// generator draws the same sequence as ffmpeg's.
TEST_P(AacReference, MatchesFfmpegDecoding) {
  const std::string name = std::string("aac/") + GetParam() + ".aac";
  const std::vector<uint8_t> stream = ReadBytes(MediaPath(name));
  const std::vector<int16_t> reference = ReadPcm16(MediaPath(name + ".pcm"));
  ASSERT_FALSE(stream.empty());
  std::vector<int16_t> pcm;
  int channels = 0, rate = 0;
  std::string error;
  ASSERT_TRUE(DecodeAac(stream, &pcm, &channels, &rate, &error)) << error;
  ASSERT_EQ(pcm.size(), reference.size());
  int largest = 0;
  const double snr = studio_test::Snr(reference.data(), pcm.data(), pcm.size(), &largest);
  std::printf("%-14s %d ch %5d Hz: SNR %.1f dB, largest difference %d\n", GetParam(), channels, rate, snr,
              largest);
  EXPECT_GE(snr, 80.0);
  EXPECT_LE(largest, 4);
}

INSTANTIATE_TEST_SUITE_P(Streams, AacReference,
                         ::testing::Values("mono_8000", "mono_11025", "stereo_12000", "mono_16000",
                                           "stereo_22050", "stereo_24000", "mono_32000", "stereo_44100",
                                           "stereo_48000", "mono_48000", "stereo_96000", "ms_on", "ms_off", "is_on",
                                           "tns_on", "tools_off", "pns_on", "pns_mono"));

// The noise generator is deterministic from creation on: two decoders give
// the same samples.
TEST(AacDecoder, NoiseSubstitutionRepeats) {
  const std::vector<uint8_t> s = ReadBytes(MediaPath("aac/pns_on.aac"));
  std::vector<int16_t> a, b;
  int ch = 0, rate = 0;
  std::string error;
  ASSERT_TRUE(DecodeAac(s, &a, &ch, &rate, &error)) << error;
  ASSERT_TRUE(DecodeAac(s, &b, &ch, &rate, &error)) << error;
  EXPECT_EQ(a, b);
}

TEST(AacDecoder, FramingRules) {
  const std::vector<uint8_t> s = ReadBytes(MediaPath("aac/stereo_44100.aac"));
  const auto frames = AdtsFrames(s);
  ASSERT_GT(frames.size(), 4u);
  int16_t expected[2048], out[2048];
  {
    Decoder ref;
    ASSERT_EQ(ref.Decode(s.data(), frames[0].second, expected), 1);
    EXPECT_EQ(ref.io.consumed, static_cast<int32_t>(frames[0].second));
    EXPECT_EQ(ref.io.produced, 4096);
    EXPECT_EQ(ref.io.channels, 2);
    EXPECT_EQ(ref.io.sampleRate, 44100);
    EXPECT_EQ(ref.io.profile, 1);
  }
  // Three bytes on the first call: too little, framing still open.
  Decoder d;
  EXPECT_EQ(d.Decode(s.data(), 3, out), AACDEC_ERR_NO_DATA);
  EXPECT_EQ(d.io.produced, 0);
  // Leading garbage is skipped and counted.
  std::vector<uint8_t> junk = {0x12, 0xFF, 0x01, 0x00, 0x55};
  junk.insert(junk.end(), s.begin(), s.begin() + static_cast<long>(frames[0].second));
  ASSERT_EQ(d.Decode(junk.data(), junk.size(), out), 1);
  EXPECT_EQ(d.io.consumed, static_cast<int32_t>(junk.size()));
  EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);
  // No sync at all.
  const uint8_t none[16] = {};
  EXPECT_EQ(d.Decode(none, sizeof(none), out), AACDEC_ERR_NO_DATA);
}

// Header rewrites: profile Main or SSR, 5.1 channels, and configuration 0
// (the channels are counted from the block itself).
TEST(AacDecoder, HeaderFields) {
  const std::vector<uint8_t> s = ReadBytes(MediaPath("aac/stereo_44100.aac"));
  const auto frames = AdtsFrames(s);
  std::vector<uint8_t> frame(s.begin(), s.begin() + static_cast<long>(frames[0].second));
  int16_t expected[2048], out[2048];
  Decoder ref;
  ASSERT_EQ(ref.Decode(frame.data(), frame.size(), expected), 1);
  struct Case {
    const char* what;
    uint8_t profile, config;
    int32_t code;
  };
  const Case cases[] = {{"Main profile", 0, 2, AACDEC_ERR_ADTS_HEADER},
                        {"SSR profile", 2, 2, AACDEC_ERR_ADTS_HEADER},
                        {"5.1 channels", 1, 6, AACDEC_ERR_CHANNELS},
                        {"configuration 0", 1, 0, 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> f = frame;
    f[2] = static_cast<uint8_t>((f[2] & 0x3E) | (c.profile << 6) | (c.config >> 2));
    f[3] = static_cast<uint8_t>((f[3] & 0x3F) | ((c.config & 3) << 6));
    Decoder d;
    EXPECT_EQ(d.Decode(f.data(), f.size(), out), c.code) << c.what;
    if (c.code == 1) {
      EXPECT_EQ(d.io.channels, 2);
      EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);
    } else {
      EXPECT_EQ(d.io.produced, 0) << c.what;
    }
  }
}

// The same raw data blocks framed three ways decode to the same sound: one
// ADTS frame each, two blocks per ADTS frame (two calls), and ADIF.
TEST(AacDecoder, SameBlocksInEveryFraming) {
  const std::vector<uint8_t> s = ReadBytes(MediaPath("aac/mono_16000.aac"));
  const auto frames = AdtsFrames(s);
  ASSERT_GE(frames.size(), 8u);
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t i = 0; i < 8; ++i) {
    const size_t off = frames[i].first + 7;
    blocks.emplace_back(s.begin() + static_cast<long>(off), s.begin() + static_cast<long>(frames[i].first + frames[i].second));
  }
  auto decodeAll = [](const std::vector<uint8_t>& stream, size_t calls) {
    Decoder d;
    std::vector<int16_t> pcm;
    int16_t out[2048];
    size_t pos = 0;
    for (size_t i = 0; i < calls; ++i) {
      EXPECT_EQ(d.Decode(stream.data() + pos, stream.size() - pos, out), 1) << "call " << i;
      if (d.io.produced == 0) break;
      pcm.insert(pcm.end(), out, out + d.io.produced / 2);
      pos += static_cast<size_t>(d.io.consumed);
    }
    EXPECT_EQ(pos, stream.size());
    return pcm;
  };
  const std::vector<uint8_t> single(s.begin(), s.begin() + static_cast<long>(frames[7].first + frames[7].second));
  const std::vector<int16_t> expected = decodeAll(single, 8);

  std::vector<uint8_t> paired;
  for (size_t i = 0; i < 8; i += 2) {
    const size_t len = 7 + blocks[i].size() + blocks[i + 1].size();
    std::vector<uint8_t> h(s.begin() + static_cast<long>(frames[i].first), s.begin() + static_cast<long>(frames[i].first) + 7);
    h[3] = static_cast<uint8_t>((h[3] & 0xFC) | (len >> 11));
    h[4] = static_cast<uint8_t>(len >> 3);
    h[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
    h[6] = static_cast<uint8_t>(0xFC | 1);  // two raw data blocks
    paired.insert(paired.end(), h.begin(), h.end());
    paired.insert(paired.end(), blocks[i].begin(), blocks[i].end());
    paired.insert(paired.end(), blocks[i + 1].begin(), blocks[i + 1].end());
  }
  EXPECT_EQ(decodeAll(paired, 8), expected);

  // ADIF: constant-rate header with one program config element (one front
  // single channel element, Low Complexity, 16 kHz).
  uint8_t header[64];
  audio::BitWriter w(header, sizeof(header));
  w.Put('A', 8), w.Put('D', 8), w.Put('I', 8), w.Put('F', 8);
  w.Put(0, 1), w.Put(0, 1), w.Put(0, 1);  // no copyright id, original, home
  w.Put(0, 1), w.Put(48000, 23);          // constant rate
  w.Put(0, 4);                            // one program
  w.Put(0, 20);                           // buffer fullness
  w.Put(0, 4), w.Put(1, 2), w.Put(8, 4);  // tag, object type LC, 16 kHz
  w.Put(1, 4), w.Put(0, 4), w.Put(0, 4), w.Put(0, 2), w.Put(0, 3), w.Put(0, 4);
  w.Put(0, 1), w.Put(0, 1), w.Put(0, 1);  // no mixdowns
  w.Put(0, 1), w.Put(0, 4);               // front element: single channel, tag 0
  w.Finish();  // byte alignment of the element
  std::vector<uint8_t> adif(header, header + w.Bytes());
  adif.push_back(0);  // comment bytes
  for (const auto& b : blocks) adif.insert(adif.end(), b.begin(), b.end());
  EXPECT_EQ(decodeAll(adif, 8), expected);
}

// A raw block built bit by bit: one single channel element whose max_sfb is
// beyond the 8 kHz band table.
std::vector<uint8_t> FrameWithMaxSfb(int maxSfb) {
  uint8_t body[32];
  audio::BitWriter w(body, sizeof(body));
  w.Put(0, 3), w.Put(0, 4);  // single channel element
  w.Put(100, 8);             // global gain
  w.Put(0, 1), w.Put(0, 2), w.Put(0, 1), w.Put(static_cast<uint32_t>(maxSfb), 6), w.Put(0, 1);
  w.Put(0, 4);  // one section of book 0 over all bands
  int run = maxSfb;
  for (; run >= 31; run -= 31) w.Put(31, 5);
  w.Put(static_cast<uint32_t>(run), 5);
  w.Put(0, 3);  // no pulse, TNS, gain control
  w.Put(7, 3);
  w.Finish();
  const size_t len = 7 + w.Bytes();
  std::vector<uint8_t> f = {0xFF, 0xF1, static_cast<uint8_t>(0x40 | (11 << 2)), static_cast<uint8_t>(0x40 | (len >> 11)),
                            static_cast<uint8_t>(len >> 3), static_cast<uint8_t>(((len & 7) << 5) | 0x1F), 0xFC};
  f.insert(f.end(), body, body + w.Bytes());
  return f;
}

TEST(AacDecoder, BandCountCheckedAgainstSampleRate) {
  int16_t out[2048];
  {
    Decoder d;  // 8 kHz has 40 long bands: 40 decodes to silence
    const std::vector<uint8_t> f = FrameWithMaxSfb(40);
    ASSERT_EQ(d.Decode(f.data(), f.size(), out), 1);
    ASSERT_EQ(d.io.produced, 2048);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0);
  }
  Decoder d;
  const std::vector<uint8_t> f = FrameWithMaxSfb(41);
  EXPECT_EQ(d.Decode(f.data(), f.size(), out), AACDEC_ERR_SYNTAX);
  EXPECT_EQ(d.io.produced, 0);
}

// The decoder writes nothing past the capacity it is given.
TEST(AacDecoder, OutputCapacity) {
  const std::vector<uint8_t> s = ReadBytes(MediaPath("aac/stereo_48000.aac"));
  std::vector<int16_t> out(2048 + 64, 0x5A5A);
  Decoder d;
  EXPECT_EQ(d.Decode(s.data(), s.size(), out.data(), 4095), AUDIO_ERR_OUTPUT_SPACE);
  EXPECT_EQ(d.io.produced, 0);
  for (int16_t v : out) ASSERT_EQ(v, 0x5A5A);
  EXPECT_EQ(d.Decode(s.data(), s.size(), out.data(), 4096), 1);
  for (size_t i = 2048; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A5A);
}

TEST(AacDecoder, ArgumentErrors) {
  AudioCodecParam param{};
  CodecMemRecord mem{};
  EXPECT_EQ(AacDec_GetMemSize(nullptr, &mem), AUDIO_ERR_NULL);
  EXPECT_EQ(AacDec_GetMemSize(&param, nullptr), AUDIO_ERR_NULL);
  ASSERT_EQ(AacDec_GetMemSize(&param, &mem), 1);
  void* handle = nullptr;
  EXPECT_EQ(AacDec_Create(nullptr, &mem, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(AacDec_Create(&param, &mem, &handle), AUDIO_ERR_MEMORY);  // base null
  CodecBlock small(mem);
  small.record.size = mem.size - 1;
  EXPECT_EQ(AacDec_Create(&param, &small.record, &handle), AUDIO_ERR_MEMORY_SIZE);
  AudioDecIo io{};
  EXPECT_EQ(AacDec_DecodeFrame(nullptr, &io), AUDIO_ERR_HANDLE);
  Decoder d;
  EXPECT_EQ(AacDec_DecodeFrame(d.handle, nullptr), AUDIO_ERR_NULL);
}

// Truncated and bit-flipped frames give an error code or decode, never more
// than one frame of output, and the decoder goes on with the next frame.
TEST(AacDecoder, DamagedFrames) {
  const std::vector<uint8_t> s = ReadBytes(MediaPath("aac/stereo_22050.aac"));
  const auto frames = AdtsFrames(s);
  uint32_t seed = 1;
  auto rnd = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  Decoder d;
  std::vector<int16_t> out(2048 + 64, 0x5A5A);
  size_t failures = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> f(s.begin() + static_cast<long>(frames[i].first),
                           s.begin() + static_cast<long>(frames[i].first + frames[i].second));
    if (i % 2) {
      f.resize(7 + rnd() % (f.size() - 7));
    } else {
      for (int k = 0; k < 4; ++k) f[7 + rnd() % (f.size() - 7)] ^= static_cast<uint8_t>(1u << (rnd() % 8));
    }
    std::vector<uint8_t> exact(f);  // exact size: any over-read is caught
    const int32_t r = d.Decode(exact.data(), exact.size(), out.data());
    if (r != 1) {
      ++failures;
      EXPECT_EQ(d.io.produced, 0);
      EXPECT_EQ(d.io.consumed, 0);
    }
    for (size_t k = 2048; k < out.size(); ++k) ASSERT_EQ(out[k], 0x5A5A);
  }
  EXPECT_GT(failures, 0u);
  // An intact frame still decodes afterwards.
  EXPECT_EQ(d.Decode(s.data() + frames[3].first, frames[3].second, out.data()), 1);
}

}  // namespace
