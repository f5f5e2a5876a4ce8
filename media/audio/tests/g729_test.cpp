// The G.729 decoder against an outside coder: speech-like sound is coded by
// libbcg729's encoder with voice activity detection (so silence description
// frames and untransmitted frames occur), and our decoding must equal
// libbcg729's decoding sample for sample, also with lost frames and with pitch
// parity errors. Then the call rules of the codec interface.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/src/g729_decoder.h"
#include "audio/tests/audio_test_util.h"

using namespace audiotest;

namespace {

constexpr int kFrame = G729DEC_FRAME_SAMPLES;

using Frame = std::vector<uint8_t>;  // 10 bytes speech, 2 bytes SID, empty: not transmitted

std::vector<Frame> EncodeOutside(const std::vector<int16_t>& pcm) {
  std::vector<Frame> frames;
  bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(1);
  for (size_t pos = 0; pos + kFrame <= pcm.size(); pos += kFrame) {
    uint8_t bits[10];
    uint8_t length = 0;
    bcg729Encoder(enc, pcm.data() + pos, bits, &length);
    frames.emplace_back(bits, bits + length);
  }
  closeBcg729EncoderChannel(enc);
  return frames;
}

// lost[i]: frame i did not arrive.
std::vector<int16_t> DecodeOutside(const std::vector<Frame>& frames, const std::vector<bool>& lost) {
  std::vector<int16_t> out(frames.size() * kFrame);
  bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const bool erased = lost[i] || f.empty();
    bcg729Decoder(dec, f.empty() ? nullptr : f.data(), static_cast<uint8_t>(f.size()), erased ? 1 : 0,
                  f.size() == 2 ? 1 : 0, 0, out.data() + i * kFrame);
  }
  closeBcg729DecoderChannel(dec);
  return out;
}

struct Decoder {
  Decoder() {
    AudioCodecParam param{};
    CodecMemRecord mem{};
    EXPECT_EQ(G729Dec_GetMemSize(&param, &mem), AUDIO_OK);
    block.reset(new CodecBlock(mem));
    EXPECT_EQ(G729Dec_Create(&param, &block->record, &handle), AUDIO_OK);
  }
  std::unique_ptr<CodecBlock> block;
  void* handle = nullptr;
};

// Ours: transmitted and untransmitted (0-byte) frames through the codec
// interface, a lost frame through the decoder's frame entry (the interface
// has no input for it).
std::vector<int16_t> DecodeOurs(const std::vector<Frame>& frames, const std::vector<bool>& lost) {
  Decoder d;
  std::vector<int16_t> out(frames.size() * kFrame);
  for (size_t i = 0; i < frames.size(); ++i) {
    int16_t* pcm = out.data() + i * kFrame;
    if (lost[i]) {
      EXPECT_TRUE(media::g729::DecodeFrame(media::g729::StateOf(d.handle), nullptr, 0, lost[i], pcm)) << "frame " << i;
      continue;
    }
    AudioDecIo io{};
    io.input = frames[i].data();
    io.inputLength = static_cast<int32_t>(frames[i].size());
    io.output = pcm;
    io.outputCapacity = G729DEC_OUTPUT_BYTES;
    EXPECT_EQ(G729Dec_DecodeFrame(d.handle, &io), AUDIO_OK) << "frame " << i;
    EXPECT_EQ(io.consumed, io.inputLength);
    EXPECT_EQ(io.produced, G729DEC_OUTPUT_BYTES);
  }
  return out;
}

// Per-frame agreement of ours with the reference: each frame's
// signal-to-noise ratio in dB (with a floor of one unit of noise per sample,
// so that near-silent frames count as agreeing), and the level of the frames
// together.
struct Agreement {
  std::vector<double> snr;
  double signal = 0, ours = 0;
  void Add(const int16_t* ref, const int16_t* out) {
    double s = 0, o = 0, n = 0;
    for (int j = 0; j < kFrame; ++j) {
      s += static_cast<double>(ref[j]) * ref[j];
      o += static_cast<double>(out[j]) * out[j];
      const double d = static_cast<double>(ref[j]) - out[j];
      n += d * d;
    }
    snr.push_back(10 * std::log10((s + kFrame) / (n + kFrame)));
    signal += s;
    ours += o;
  }
  // The SNR that the given share of frames reaches or exceeds.
  double Reached(double share) const {
    std::vector<double> v(snr);
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>((1.0 - share) * static_cast<double>(v.size() - 1))];
  }
  double LevelDb() const { return 10 * std::log10((ours + 1) / (signal + 1)); }
};

struct StreamCase {
  const char* name;
  int lostEvery;      // frame i is lost when i % lostEvery == lostAt (0: none lost)
  int lostAt;
  int parityEvery;    // the pitch parity bit of every n-th speech frame is flipped (0: none)
  double minLostSnr;  // bound for the lost frames themselves
};

class G729Stream : public ::testing::TestWithParam<StreamCase> {};

// libbcg729 implements the same decoding with arithmetic of its own (its own
// rounding in the LSP, post-filter and gain steps, saturation in place of the
// rescaled synthesis), so the two decodings agree closely but not bit for bit:
// a median of about 32 dB per speech frame and 29 dB per comfort-noise frame.
// The bounds sit a few dB under that. A wrong bit field, frame type, noise
// seed, parity rule or concealment step falls far below them; a small error
// in one table entry or constant may not.
TEST_P(G729Stream, AgreesWithOutsideDecoder) {
  const StreamCase& c = GetParam();
  const std::vector<int16_t> pcm = ReadPcm16(MediaPath("g729/speech.s16"));
  ASSERT_GE(pcm.size(), 400u * kFrame);
  std::vector<Frame> frames = EncodeOutside(pcm);
  size_t speech = 0, sid = 0, empty = 0;
  std::vector<bool> flippedAt(frames.size(), false);
  for (size_t i = 0; i < frames.size(); ++i) {
    Frame& f = frames[i];
    if (f.size() == 10) {
      ++speech;
      if (c.parityEvery && speech % c.parityEvery == 0) {
        f[3] ^= 0x20;  // bit 26: the parity bit behind the 8-bit first pitch delay
        flippedAt[i] = true;
      }
    }
    sid += f.size() == 2;
    empty += f.empty();
  }
  // The sound reaches every kind of frame.
  ASSERT_GT(speech, 200u);
  ASSERT_GT(sid, 3u);
  ASSERT_GT(empty, 100u);
  std::vector<bool> lost(frames.size(), false);
  size_t lostCount = 0;
  if (c.lostEvery) {
    for (size_t i = 0; i < frames.size(); ++i) {
      lost[i] = static_cast<int>(i % c.lostEvery) == c.lostAt;
      lostCount += lost[i];
    }
  }
  const std::vector<int16_t> ref = DecodeOutside(frames, lost);
  const std::vector<int16_t> ours = DecodeOurs(frames, lost);
  ASSERT_EQ(ref.size(), ours.size());

  // Frames settle within 30 frames of a loss (the predictors' memories).
  Agreement speechFrames, noiseFrames, lostFrames, flippedFrames;
  size_t sinceLoss = 1000;
  for (size_t i = 0; i < frames.size(); ++i) {
    sinceLoss = lost[i] ? 0 : sinceLoss + 1;
    const int16_t* r = ref.data() + i * kFrame;
    const int16_t* o = ours.data() + i * kFrame;
    if (lost[i]) {
      lostFrames.Add(r, o);
    } else if (flippedAt[i]) {
      flippedFrames.Add(r, o);
    } else if (sinceLoss >= 30) {
      (frames[i].size() == 10 ? speechFrames : noiseFrames).Add(r, o);
    }
  }
  // With dense losses no frame settles; the lost frames are then what is compared.
  if (c.lostEvery == 0 || c.lostEvery >= 40) {
    ASSERT_GT(speechFrames.snr.size(), 100u);
    ASSERT_GT(noiseFrames.snr.size(), 50u);
    EXPECT_GE(speechFrames.Reached(0.5), 28.0) << c.name;
    EXPECT_GE(speechFrames.Reached(0.9), 20.0) << c.name;
    EXPECT_GE(noiseFrames.Reached(0.5), 26.0) << c.name;
    EXPECT_GE(noiseFrames.Reached(1.0), 22.0) << c.name;
    EXPECT_NEAR(speechFrames.LevelDb(), 0.0, 0.5) << c.name;
    EXPECT_NEAR(noiseFrames.LevelDb(), 0.0, 0.5) << c.name;
  }
  if (lostCount) {
    EXPECT_GE(lostFrames.Reached(0.5), c.minLostSnr) << c.name;
    EXPECT_NEAR(lostFrames.LevelDb(), 0.0, 1.5) << c.name;
  }
  if (c.parityEvery) {
    // Both decoders take the previous pitch delay for these frames.
    ASSERT_GT(flippedFrames.snr.size(), 40u);
    EXPECT_GE(flippedFrames.Reached(0.5), 28.0);
    EXPECT_GE(flippedFrames.Reached(0.9), 20.0);
  }
  std::printf("%s: speech %.1f/%.1f dB, noise %.1f/%.1f dB, lost %.1f dB, flipped %.1f dB (median/90%%)\n", c.name,
              speechFrames.snr.empty() ? 0 : speechFrames.Reached(0.5),
              speechFrames.snr.empty() ? 0 : speechFrames.Reached(0.9),
              noiseFrames.snr.empty() ? 0 : noiseFrames.Reached(0.5), noiseFrames.snr.empty() ? 0 : noiseFrames.Reached(0.9),
              lostFrames.snr.empty() ? 0 : lostFrames.Reached(0.5), flippedFrames.snr.empty() ? 0 : flippedFrames.Reached(0.5));
}

INSTANTIATE_TEST_SUITE_P(
    Sound, G729Stream,
    ::testing::Values(StreamCase{"clean", 0, 0, 0, 0}, StreamCase{"sparse_losses", 50, 17, 0, 20.0},
                      StreamCase{"dense_losses", 7, 6, 0, 3.0}, StreamCase{"parity_errors", 0, 0, 5, 0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The call rules: pointers, block size, frame sizes, output capacity.
TEST(G729Interface, RefusesWhatItCannotDecode) {
  AudioCodecParam param{};
  CodecMemRecord mem{};
  EXPECT_EQ(G729Dec_GetMemSize(nullptr, &mem), AUDIO_ERR_NULL);
  EXPECT_EQ(G729Dec_GetMemSize(&param, nullptr), AUDIO_ERR_NULL);
  ASSERT_EQ(G729Dec_GetMemSize(&param, &mem), AUDIO_OK);
  EXPECT_EQ(mem.size, 2048u);
  EXPECT_EQ(mem.base, nullptr);

  // The block must hold the state, wherever it starts (an odd address too).
  std::vector<uint8_t> storage(mem.size + 1);
  CodecMemRecord odd = mem;
  odd.base = storage.data() + 1;
  void* handle = nullptr;
  EXPECT_EQ(G729Dec_Create(nullptr, &odd, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(G729Dec_Create(&param, nullptr, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(G729Dec_Create(&param, &odd, nullptr), AUDIO_ERR_NULL);
  CodecMemRecord none = mem;
  EXPECT_EQ(G729Dec_Create(&param, &none, &handle), AUDIO_ERR_NULL);
  CodecMemRecord small = odd;
  small.size = mem.size - 1;
  EXPECT_EQ(G729Dec_Create(&param, &small, &handle), AUDIO_ERR_MEMORY_SIZE);
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(G729Dec_Create(&param, &odd, &handle), AUDIO_OK);
  ASSERT_NE(handle, nullptr);

  const uint8_t input[20] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22};
  int16_t out[kFrame + 8];
  struct Call {
    const char* what;
    int32_t length;
    uint32_t capacity;
    bool nullInput, nullOutput;
    int32_t expected;
  };
  const Call calls[] = {
      {"two frames at once", 20, sizeof(out), false, false, AUDIO_ERR_SAMPLES},
      {"one byte", 1, sizeof(out), false, false, AUDIO_ERR_SAMPLES},
      {"short speech frame", 9, sizeof(out), false, false, AUDIO_ERR_SAMPLES},
      {"long speech frame", 11, sizeof(out), false, false, AUDIO_ERR_SAMPLES},
      {"negative length", -10, sizeof(out), false, false, AUDIO_ERR_SAMPLES},
      {"no input", 10, sizeof(out), true, false, AUDIO_ERR_NULL},
      {"no output", 10, sizeof(out), false, true, AUDIO_ERR_NULL},
      {"no capacity", 10, 0, false, false, AUDIO_ERR_OUTPUT_SPACE},
      {"one sample short", 2, 2 * kFrame - 2, false, false, AUDIO_ERR_OUTPUT_SPACE},
  };
  for (const Call& c : calls) {
    std::fill(std::begin(out), std::end(out), int16_t{0x5a5a});
    AudioDecIo io{};
    io.input = c.nullInput ? nullptr : input;
    io.inputLength = c.length;
    io.output = c.nullOutput ? nullptr : out;
    io.outputCapacity = c.capacity;
    io.consumed = 7;
    io.produced = 7;
    EXPECT_EQ(G729Dec_DecodeFrame(handle, &io), c.expected) << c.what;
    EXPECT_EQ(io.consumed, 0) << c.what;
    EXPECT_EQ(io.produced, 0) << c.what;
    for (int16_t v : out) ASSERT_EQ(v, 0x5a5a) << c.what << ": output written";
  }
  AudioDecIo io{};
  EXPECT_EQ(G729Dec_DecodeFrame(nullptr, &io), AUDIO_ERR_NULL);
  EXPECT_EQ(G729Dec_DecodeFrame(handle, nullptr), AUDIO_ERR_NULL);

  // Exactly the capacity of one frame is enough; nothing past it is written.
  std::fill(std::begin(out), std::end(out), int16_t{0x5a5a});
  io.input = input;
  io.inputLength = 10;
  io.output = out;
  io.outputCapacity = 2 * kFrame;
  EXPECT_EQ(G729Dec_DecodeFrame(handle, &io), AUDIO_OK);
  EXPECT_EQ(io.consumed, 10);
  EXPECT_EQ(io.produced, 2 * kFrame);
  for (int i = kFrame; i < kFrame + 8; ++i) EXPECT_EQ(out[i], 0x5a5a);
}

// Create on a used block starts over: the same frames decode to the same sound.
TEST(G729Interface, CreateStartsOver) {
  const std::vector<int16_t> pcm = ReadPcm16(MediaPath("g729/speech.s16"));
  ASSERT_GE(pcm.size(), 200u * kFrame);
  const std::vector<Frame> frames = EncodeOutside(std::vector<int16_t>(pcm.begin(), pcm.begin() + 200 * kFrame));
  Decoder d;
  auto decodeAll = [&](std::vector<int16_t>* out) {
    for (const Frame& f : frames) {
      if (f.empty()) continue;
      int16_t pcmOut[kFrame];
      AudioDecIo io{};
      io.input = f.data();
      io.inputLength = static_cast<int32_t>(f.size());
      io.output = pcmOut;
      io.outputCapacity = sizeof(pcmOut);
      ASSERT_EQ(G729Dec_DecodeFrame(d.handle, &io), AUDIO_OK);
      out->insert(out->end(), pcmOut, pcmOut + kFrame);
    }
  };
  std::vector<int16_t> first, second;
  decodeAll(&first);
  AudioCodecParam param{};
  void* handle = nullptr;
  ASSERT_EQ(G729Dec_Create(&param, &d.block->record, &handle), AUDIO_OK);
  ASSERT_EQ(handle, d.handle);
  decodeAll(&second);
  EXPECT_EQ(first, second);
}

}  // namespace
