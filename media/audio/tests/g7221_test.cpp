// G.722.1 encoder and decoder. No outside coder of this format is at hand,
// so the truth is: the tables checked against each other and against their
// closed forms; sound made by ffmpeg (a speech-like voice with syllables and
// a music-like chord) through our encoder and decoder, bounded by its
// signal-to-noise ratio at each bit rate; frame sizes and the call rules;
// damaged frames decoded safely.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/src/g7221_tables.h"
#include "audio/tests/audio_test_util.h"

using namespace audiotest;
namespace g = media::g7221;

namespace {

constexpr int kFrame = G7221_FRAME_SAMPLES;

struct Encoder {
  explicit Encoder(uint32_t bitrate) {
    AudioCodecParam param{};
    param.sampleRate = 16000;
    param.channels = 1;
    param.bitrate = bitrate;
    CodecMemRecord mem{};
    EXPECT_EQ(G7221Enc_GetMemSize(&param, &mem), AUDIO_OK);
    EXPECT_EQ(mem.size, 4544u);
    EXPECT_EQ(mem.alignment, 128u);
    block.reset(new CodecBlock(mem));
    EXPECT_EQ(G7221Enc_Create(&param, &block->record, &handle), AUDIO_OK);
  }
  // Two frames per call; a tail shorter than a call is dropped.
  std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm, uint32_t bitrate) {
    std::vector<uint8_t> stream;
    for (size_t pos = 0; pos + 2 * kFrame <= pcm.size(); pos += 2 * kFrame) {
      uint8_t out[2 * G7221_MAX_FRAME_BYTES];
      AudioEncIo io{};
      io.pcm = pcm.data() + pos;
      io.output = out;
      EXPECT_EQ(G7221Enc_EncodeFrame(handle, &io), AUDIO_OK);
      EXPECT_EQ(io.outputLength, static_cast<int32_t>(2 * bitrate / 400));
      stream.insert(stream.end(), out, out + io.outputLength);
    }
    return stream;
  }
  std::unique_ptr<CodecBlock> block;
  void* handle = nullptr;
};

struct Decoder {
  explicit Decoder(uint32_t bitrate, uint32_t oneFrame = 0) {
    AudioCodecParam param{};
    param.sampleRate = bitrate;
    param.bitrate = oneFrame;
    CodecMemRecord mem{};
    EXPECT_EQ(G7221Dec_GetMemSize(&param, &mem), AUDIO_OK);
    EXPECT_EQ(mem.size, 4328u);
    EXPECT_EQ(mem.alignment, 128u);
    block.reset(new CodecBlock(mem));
    EXPECT_EQ(G7221Dec_Create(&param, &block->record, &handle), AUDIO_OK);
  }
  std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& stream, int callBytes) {
    std::vector<int16_t> pcm;
    for (size_t pos = 0; pos + static_cast<size_t>(callBytes) <= stream.size(); pos += static_cast<size_t>(callBytes)) {
      int16_t out[2 * kFrame];
      AudioDecIo io{};
      io.input = stream.data() + pos;
      io.inputLength = callBytes;
      io.output = out;
      io.outputCapacity = sizeof(out);
      const int32_t r = G7221Dec_DecodeFrame(handle, &io);
      EXPECT_EQ(r, AUDIO_OK) << "call at byte " << pos;
      if (r != AUDIO_OK) break;
      EXPECT_EQ(io.consumed, callBytes);
      pcm.insert(pcm.end(), out, out + io.produced / 2);
    }
    return pcm;
  }
  std::unique_ptr<CodecBlock> block;
  void* handle = nullptr;
};

// Sound made by ffmpeg's expression source: 16 kHz mono, 16-bit.
std::vector<int16_t> MakeSound(const std::string& name, const std::string& expression, double seconds) {
  const std::string path = ::testing::TempDir() + "g7221_" + name + ".pcm";
  std::string errors;
  EXPECT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i",
                                    "aevalsrc=" + expression + ":s=16000:d=" + std::to_string(seconds), "-f",
                                    "s16le", "-acodec", "pcm_s16le", "-ac", "1", path},
                                   &errors),
            0)
      << errors;
  return ReadPcm16(path);
}

// Pink noise from ffmpeg's noise source with a fixed seed.
std::vector<int16_t> MakeNoise(const std::string& name, double seconds) {
  const std::string path = ::testing::TempDir() + "g7221_" + name + ".pcm";
  std::string errors;
  EXPECT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i",
                                    "anoisesrc=color=pink:amplitude=0.3:seed=7:r=16000:d=" + std::to_string(seconds),
                                    "-f", "s16le", "-acodec", "pcm_s16le", "-ac", "1", path},
                                   &errors),
            0)
      << errors;
  return ReadPcm16(path);
}

// A voice: a gliding fundamental with its harmonics under vowel-like
// formants, cut into syllables.
const char kVoice[] =
    "'(0.25*sin(2*PI*(140+30*sin(2*PI*1.3*t))*t)+0.12*sin(4*PI*(140+30*sin(2*PI*1.3*t))*t)"
    "+0.08*sin(2*PI*700*t)*sin(2*PI*(140+30*sin(2*PI*1.3*t))*t)+0.05*sin(2*PI*2300*t)*sin(2*PI*140*t))"
    "*(0.55+0.45*sin(2*PI*3.5*t))'";
// Music: a chord of three notes with overtones and a slow swell.
const char kChord[] =
    "'(0.15*sin(2*PI*261.6*t)+0.12*sin(2*PI*329.6*t)+0.12*sin(2*PI*392*t)+0.05*sin(2*PI*523.2*t)"
    "+0.04*sin(2*PI*1046.5*t)+0.03*sin(2*PI*1568*t)+0.02*sin(2*PI*3136*t))*(0.7+0.3*sin(2*PI*0.5*t))'";

// Our decoding of our encoding lags the input by one frame.
double RoundTripSnr(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
  const size_t skip = 2 * kFrame;  // the transform's start-up
  EXPECT_GE(out.size(), in.size() - 2 * kFrame);
  const size_t n = std::min(in.size(), out.size()) - kFrame - skip;
  return studio_test::Snr(in.data() + skip, out.data() + skip + kFrame, n);
}

TEST(G7221Tables, VectorCodesAndTreesAgree) {
  for (int c = 0; c < g::kCategories - 1; ++c) {
    // Walking each index's code through the decoding tree ends on that index
    // or on one with the very same code (the tables repeat codes of vectors
    // the quantiser never makes).
    std::vector<int> leaves(static_cast<size_t>(g::kVectorIndexCount[c]), 0);
    for (int n = 0; n < g::kVectorTreeNodes[c]; ++n) {
      for (int b = 0; b < 2; ++b) {
        const int v = g::kVectorTrees[c][n][b];
        if (v <= 0) {
          ASSERT_LT(-v, g::kVectorIndexCount[c]);
          ++leaves[static_cast<size_t>(-v)];
        } else {
          ASSERT_GT(v, n) << "category " << c << " node " << n;
          ASSERT_LT(v, g::kVectorTreeNodes[c]);
        }
      }
    }
    for (int leaf : leaves) ASSERT_LE(leaf, 1) << "category " << c;
    for (int i = 0; i < g::kVectorIndexCount[c]; ++i) {
      const int length = g::kVectorBits[c][i];
      const uint32_t code = g::kVectorCodes[c][i];
      ASSERT_LT(code, 1u << length) << "category " << c << " index " << i;
      int node = 0;
      int used = 0;
      for (int b = length - 1; b >= 0 && node >= 0; --b) {
        node = g::kVectorTrees[c][node][(code >> b) & 1];
        ++used;
        if (node <= 0) break;
      }
      ASSERT_LE(node, 0) << "category " << c << " index " << i;
      ASSERT_EQ(used, length) << "category " << c << " index " << i;
      const int j = -node;
      EXPECT_TRUE(j == i || (g::kVectorCodes[c][j] == code && g::kVectorBits[c][j] == length))
          << "category " << c << " index " << i << " decodes as " << j;
    }
  }
}

TEST(G7221Tables, PowerCodesAreCompletePrefixCodes) {
  for (int r = 1; r < g::kRegions; ++r) {
    double kraft = 0;
    for (int j = 0; j < g::kDiffLevels; ++j) {
      kraft += std::ldexp(1.0, -g::kPowerDiffBits[r][j]);
      ASSERT_LT(g::kPowerDiffCodes[r][j], 1u << g::kPowerDiffBits[r][j]);
      for (int k = 0; k < g::kDiffLevels; ++k) {
        if (k == j || g::kPowerDiffBits[r][k] < g::kPowerDiffBits[r][j]) continue;
        const int extra = g::kPowerDiffBits[r][k] - g::kPowerDiffBits[r][j];
        EXPECT_NE(g::kPowerDiffCodes[r][k] >> extra, g::kPowerDiffCodes[r][j])
            << "region " << r << ": code " << j << " is a prefix of code " << k;
      }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << "region " << r;
  }
}

TEST(G7221Tables, TransformTablesFollowTheirForms) {
  // Windows: a sine over the frame pair, to within one of its rounding.
  for (const int16_t* w : {g::kAnalysisWindow, g::kSynthesisWindow}) {
    const double scale = w[g::kFrameSamples - 1] / std::sin((g::kFrameSamples - 0.5) * M_PI / 640);
    for (int i = 0; i < g::kFrameSamples; ++i)
      ASSERT_NEAR(w[i], scale * std::sin((i + 0.5) * M_PI / 640), 1.0) << i;
  }
  // Rotations: (cos, -sin) of (k + 0.5) pi / (4 n) at their scales.
  for (int stage = 0; stage < 5; ++stage) {
    const int n = 10 << stage;
    for (int k = 0; k < n; ++k) {
      const double a = (k + 0.5) * M_PI / (4 * n);
      ASSERT_NEAR(g::kAnalysisRotation[stage][k].cosine, 29828 * std::cos(a), 1.0) << n << " " << k;
      ASSERT_NEAR(g::kAnalysisRotation[stage][k].minusSine, -29828 * std::sin(a), 1.0) << n << " " << k;
      ASSERT_NEAR(g::kSynthesisRotation[stage][k].cosine, 18427 * std::cos(a), 0.5) << n << " " << k;
      ASSERT_NEAR(g::kSynthesisRotation[stage][k].minusSine, -18427 * std::sin(a), 0.5) << n << " " << k;
    }
  }
}

struct RateCase {
  uint32_t bitrate;
  double noiseDb;  // least round-trip signal to noise of the pink noise
};

TEST(G7221Codec, RoundTripAtEveryRate) {
  // The voice and the chord reach the finest category's resolution (about
  // 20 dB) at every rate; the pink noise fills the whole band, so each step
  // up in rate codes it better.
  const std::vector<int16_t> voice = MakeSound("voice", kVoice, 3.0);
  const std::vector<int16_t> chord = MakeSound("chord", kChord, 3.0);
  const std::vector<int16_t> noise = MakeNoise("noise", 3.0);
  ASSERT_EQ(voice.size(), 48000u);
  ASSERT_EQ(chord.size(), 48000u);
  ASSERT_EQ(noise.size(), 48000u);
  const RateCase cases[] = {{16000, 6.0}, {24000, 9.0}, {32000, 11.0}};
  double previousNoise = 0;
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.bitrate);
    const int callBytes = static_cast<int>(2 * c.bitrate / 400);
    auto roundTrip = [&](const std::vector<int16_t>& in) {
      Encoder enc(c.bitrate);
      const std::vector<uint8_t> stream = enc.EncodeAll(in, c.bitrate);
      EXPECT_EQ(stream.size(), in.size() / kFrame * c.bitrate / 400);
      Decoder dec(c.bitrate);
      const std::vector<int16_t> out = dec.DecodeAll(stream, callBytes);
      EXPECT_EQ(out.size(), in.size());
      for (int16_t v : out) EXPECT_EQ(v & 3, 0);
      return RoundTripSnr(in, out);
    };
    const double voiceDb = roundTrip(voice);
    const double chordDb = roundTrip(chord);
    const double noiseDb = roundTrip(noise);
    std::printf("%u bit/s: voice %.2f dB, chord %.2f dB, noise %.2f dB\n", c.bitrate, voiceDb, chordDb, noiseDb);
    EXPECT_GT(voiceDb, 19.0);
    EXPECT_GT(chordDb, 19.0);
    EXPECT_GT(noiseDb, c.noiseDb);
    EXPECT_GT(noiseDb, previousNoise + 1.5);
    previousNoise = noiseDb;
  }
}

TEST(G7221Codec, OneFramePerCallMatchesTwo) {
  const std::vector<int16_t> voice = MakeSound("voice1", kVoice, 1.0);
  Encoder two(24000);
  const std::vector<uint8_t> stream = two.EncodeAll(voice, 24000);

  // The encoder in one-frame mode writes the same frames.
  Encoder one(24000);
  std::vector<uint8_t> single;
  for (size_t pos = 0; pos + kFrame <= voice.size(); pos += kFrame) {
    uint8_t out[G7221_MAX_FRAME_BYTES];
    AudioEncIo io{};
    io.pcm = voice.data() + pos;
    io.output = out;
    io.oneFrame = 1;
    ASSERT_EQ(G7221Enc_EncodeFrame(one.handle, &io), AUDIO_OK);
    ASSERT_EQ(io.outputLength, 60);
    single.insert(single.end(), out, out + io.outputLength);
  }
  EXPECT_EQ(single, stream);

  Decoder decTwo(24000);
  Decoder decOne(24000, 1);
  EXPECT_EQ(decOne.DecodeAll(stream, 60), decTwo.DecodeAll(stream, 120));
}

TEST(G7221Codec, FrameLayout) {
  // A silent frame: the first region's power at its floor, every region in
  // the coarsest category, the rest of the frame padded with one bits.
  for (uint32_t bitrate : {16000u, 24000u, 32000u}) {
    Encoder enc(bitrate);
    const std::vector<int16_t> silence(2 * kFrame, 0);
    const std::vector<uint8_t> stream = enc.EncodeAll(silence, bitrate);
    ASSERT_EQ(stream.size(), 2 * bitrate / 400);
    // Words are little-endian: the frame's first bits are in byte 1.
    const uint16_t first = static_cast<uint16_t>(stream[0] | (stream[1] << 8));
    EXPECT_EQ(first >> 11, 1) << "5-bit power of a silent first region";
    EXPECT_EQ(stream[stream.size() - 1], 0xff);
    EXPECT_EQ(stream[stream.size() - 2], 0xff);
  }
}

TEST(G7221Codec, CallRules) {
  // Decoder creation.
  AudioCodecParam param{};
  param.sampleRate = 24000;
  CodecMemRecord mem{};
  ASSERT_EQ(G7221Dec_GetMemSize(&param, nullptr), AUDIO_ERR_NULL);
  ASSERT_EQ(G7221Dec_GetMemSize(&param, &mem), AUDIO_OK);
  CodecBlock block(mem);
  void* handle = nullptr;
  CodecMemRecord small = block.record;
  small.size = 4327;
  EXPECT_EQ(G7221Dec_Create(nullptr, &small, &handle), AUDIO_ERR_MEMORY_SIZE);
  EXPECT_EQ(G7221Dec_Create(nullptr, &block.record, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(G7221Dec_Create(&param, nullptr, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(G7221Dec_Create(&param, &block.record, nullptr), AUDIO_ERR_NULL);
  CodecMemRecord noBase = block.record;
  noBase.base = nullptr;
  EXPECT_EQ(G7221Dec_Create(&param, &noBase, &handle), AUDIO_ERR_NULL);
  CodecMemRecord odd = block.record;
  odd.base = static_cast<uint8_t*>(odd.base) + 1;
  EXPECT_EQ(G7221Dec_Create(&param, &odd, &handle), AUDIO_ERR_MEMORY_SIZE);
  for (uint32_t rate : {0u, 8000u, 48000u}) {
    param.sampleRate = rate;
    EXPECT_EQ(G7221Dec_Create(&param, &block.record, &handle), AUDIO_ERR_BITRATE) << rate;
  }
  param.sampleRate = 24000;
  ASSERT_EQ(G7221Dec_Create(&param, &block.record, &handle), AUDIO_OK);

  // Decoding: 120 bytes a call, 1280 bytes out; short input and short
  // output take nothing.
  std::vector<uint8_t> input(120, 0xff);
  int16_t out[2 * kFrame];
  AudioDecIo io{};
  io.input = input.data();
  io.inputLength = 119;
  io.output = out;
  io.outputCapacity = sizeof(out);
  EXPECT_EQ(G7221Dec_DecodeFrame(handle, &io), AUDIO_NEED_MORE_INPUT);
  EXPECT_EQ(io.consumed, 0);
  EXPECT_EQ(io.produced, 0);
  io.inputLength = 120;
  io.outputCapacity = sizeof(out) - 1;
  std::memset(out, 0x55, sizeof(out));
  EXPECT_EQ(G7221Dec_DecodeFrame(handle, &io), AUDIO_ERR_OUTPUT_SPACE);
  EXPECT_EQ(io.consumed, 0);
  EXPECT_EQ(out[0], 0x5555) << "nothing written on refusal";
  io.outputCapacity = sizeof(out);
  EXPECT_EQ(G7221Dec_DecodeFrame(handle, &io), AUDIO_OK);
  EXPECT_EQ(io.consumed, 120);
  EXPECT_EQ(io.produced, 1280);
  EXPECT_EQ(G7221Dec_DecodeFrame(nullptr, &io), AUDIO_ERR_NULL);
  EXPECT_EQ(G7221Dec_DecodeFrame(handle, nullptr), AUDIO_ERR_NULL);
  io.input = nullptr;
  EXPECT_EQ(G7221Dec_DecodeFrame(handle, &io), AUDIO_ERR_NULL);

  // Encoder creation, in the order of its checks.
  uint32_t bytes = 0;
  EXPECT_EQ(G7221Enc_GetFrameBytes(nullptr), AUDIO_ERR_NULL);
  EXPECT_EQ(G7221Enc_GetFrameBytes(&bytes), AUDIO_OK);
  EXPECT_EQ(bytes, 1280u);
  AudioCodecParam ep{};
  CodecMemRecord emem{};
  ASSERT_EQ(G7221Enc_GetMemSize(&ep, &emem), AUDIO_OK);
  CodecBlock eblock(emem);
  struct {
    uint32_t bitrate, channels, sampleRate;
    int32_t result;
  } const creates[] = {{20000, 2, 8000, AUDIO_ERR_BITRATE},
                       {16000, 2, 8000, AUDIO_ERR_CHANNELS},
                       {16000, 1, 8000, AUDIO_ERR_SAMPLE_RATE},
                       {16000, 1, 16000, AUDIO_OK}};
  for (const auto& c : creates) {
    ep.bitrate = c.bitrate;
    ep.channels = c.channels;
    ep.sampleRate = c.sampleRate;
    EXPECT_EQ(G7221Enc_Create(&ep, &eblock.record, &handle), c.result) << c.bitrate << " " << c.channels;
  }
  CodecMemRecord esmall = eblock.record;
  esmall.size = 4543;
  EXPECT_EQ(G7221Enc_Create(&ep, &esmall, &handle), AUDIO_ERR_MEMORY_SIZE);
  EXPECT_EQ(G7221Enc_Create(&ep, nullptr, &handle), AUDIO_ERR_NULL);
  ASSERT_EQ(G7221Enc_Create(&ep, &eblock.record, &handle), AUDIO_OK);
  AudioEncIo eio{};
  const std::vector<int16_t> pcm(2 * kFrame, 1000);
  uint8_t coded[2 * G7221_MAX_FRAME_BYTES];
  eio.pcm = pcm.data();
  EXPECT_EQ(G7221Enc_EncodeFrame(handle, &eio), AUDIO_ERR_NULL);
  eio.output = coded;
  EXPECT_EQ(G7221Enc_EncodeFrame(nullptr, &eio), AUDIO_ERR_NULL);
  eio.oneFrame = 1;
  EXPECT_EQ(G7221Enc_EncodeFrame(handle, &eio), AUDIO_OK);
  EXPECT_EQ(eio.outputLength, 40);
}

TEST(G7221Codec, DamagedFramesDecodeSafely) {
  const std::vector<int16_t> voice = MakeSound("voice2", kVoice, 2.0);
  for (uint32_t bitrate : {16000u, 32000u}) {
    SCOPED_TRACE(bitrate);
    const int frameBytes = static_cast<int>(bitrate / 400);
    Encoder enc(bitrate);
    const std::vector<uint8_t> clean = enc.EncodeAll(voice, bitrate);
    std::mt19937 random(bitrate);
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> damaged = clean;
      // Flip a burst of bits in a few frames, or overwrite a frame wholly.
      for (int k = 0; k < 4; ++k) {
        const size_t frame = random() % (damaged.size() / static_cast<size_t>(frameBytes));
        uint8_t* f = damaged.data() + frame * static_cast<size_t>(frameBytes);
        if (random() % 3 == 0) {
          const uint8_t fill = static_cast<uint8_t>(random());
          std::memset(f, fill, static_cast<size_t>(frameBytes));
        } else {
          for (int b = 0; b < 12; ++b) f[random() % static_cast<size_t>(frameBytes)] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
      }
      Decoder dec(bitrate, 1);
      const std::vector<int16_t> out = dec.DecodeAll(damaged, frameBytes);
      ASSERT_EQ(out.size(), voice.size());
      for (int16_t v : out) ASSERT_EQ(v & 3, 0);
    }
  }
}

TEST(G7221Codec, InconsistentFrameRepeatsThePreviousSpectrum) {
  // A frame whose padding holds zero bits is inconsistent: the decoder puts
  // the last good frame's coefficients in its place, so a tone goes on; a
  // second such frame in a row has nothing left to repeat and is silent.
  const std::vector<int16_t> tone = MakeSound("tone", "'0.3*sin(2*PI*500*t)'", 1.0);
  Encoder enc(16000);
  const std::vector<uint8_t> clean = enc.EncodeAll(tone, 16000);
  const size_t frameBytes = 40;
  Encoder quiet(16000);
  const std::vector<uint8_t> silent = quiet.EncodeAll(std::vector<int16_t>(2 * kFrame, 0), 16000);
  std::vector<uint8_t> broken(silent.begin() + frameBytes, silent.end());
  ASSERT_EQ(broken[frameBytes - 1], 0xff) << "a silent frame ends in padding";
  ASSERT_EQ(broken[frameBytes - 2], 0xff);
  broken[frameBytes - 1] = 0;
  broken[frameBytes - 2] = 0;

  const size_t bad = 20;
  auto decodeWith = [&](const std::vector<uint8_t>& frame, int copies) {
    std::vector<uint8_t> stream = clean;
    for (int c = 0; c < copies; ++c)
      std::memcpy(stream.data() + (bad + static_cast<size_t>(c)) * frameBytes, frame.data(), frameBytes);
    Decoder dec(16000, 1);
    return dec.DecodeAll(stream, static_cast<int>(frameBytes));
  };
  Decoder a(16000, 1);
  const std::vector<int16_t> good = a.DecodeAll(clean, static_cast<int>(frameBytes));
  const std::vector<uint8_t> intact(silent.begin() + frameBytes, silent.end());
  const std::vector<int16_t> quietOut = decodeWith(intact, 1);
  const std::vector<int16_t> once = decodeWith(broken, 1);
  const std::vector<int16_t> twice = decodeWith(broken, 2);
  ASSERT_EQ(once.size(), good.size());
  // The 500 Hz tone repeats every frame, so a repeated spectrum continues it.
  auto snrAt = [&](const std::vector<int16_t>& out, size_t frame) {
    return studio_test::Snr(good.data() + frame * kFrame, out.data() + frame * kFrame, kFrame);
  };
  EXPECT_GT(snrAt(once, bad), 15.0);
  EXPECT_GT(snrAt(once, bad + 1), 15.0);
  // Without the repetition (the intact silent frame) the tone breaks.
  EXPECT_LT(snrAt(quietOut, bad + 1), 8.0);
  // The second broken frame in a row is silent: both frames it touches break.
  EXPECT_GT(snrAt(twice, bad), 15.0);
  EXPECT_LT(snrAt(twice, bad + 1), 8.0);
  EXPECT_LT(snrAt(twice, bad + 2), 8.0);
  EXPECT_GT(snrAt(twice, bad + 3), 15.0);
}

}  // namespace
