// The AAC encoder: configuration checks, and its ADTS output decoded by ffmpeg
// (no errors, level kept, bit rate held, last frame flushed, delay as told).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/tests/audio_test_util.h"
#include "audio/src/bit_reader.h"

using namespace audiotest;

namespace {

struct Encoder {
  Encoder(uint32_t rate, uint32_t channels, uint32_t bitrate) {
    param.sampleRate = rate;
    param.channels = channels;
    param.bitrate = bitrate;
    param.mode = 1;
    CodecMemRecord mem{};
    EXPECT_EQ(AacEnc_GetMemSize(&param, &mem), 1);
    block = std::make_unique<CodecBlock>(mem);
    EXPECT_EQ(AacEnc_Create(&param, &block->record, &handle), 1);
  }
  // Encodes the whole signal (and the flush); returns the ADTS stream.
  std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm, std::vector<size_t>* frameBytes = nullptr) {
    std::vector<uint8_t> stream, out(AACENC_MAX_OUTPUT_BYTES);
    const size_t step = 1024 * param.channels;
    for (size_t i = 0; i + step <= pcm.size(); i += step) {
      AudioEncIo io{};
      io.pcm = pcm.data() + i;
      io.output = out.data();
      EXPECT_EQ(AacEnc_EncodeFrame(handle, &io), 1);
      stream.insert(stream.end(), out.begin(), out.begin() + io.outputLength);
      if (frameBytes) frameBytes->push_back(static_cast<size_t>(io.outputLength));
    }
    AudioEncIo io{};
    io.output = out.data();
    EXPECT_EQ(AacEnc_Flush(static_cast<AACENC_HANDLE>(handle), &io), 1);
    stream.insert(stream.end(), out.begin(), out.begin() + io.outputLength);
    return stream;
  }
  AudioCodecParam param{};
  std::unique_ptr<CodecBlock> block;
  void* handle = nullptr;
};

// Test signals, interleaved: "tones", "sweep", "bursts" (noise bursts over a
// quiet tone) and "mix" (tones, a sweep and bursts together).
std::vector<int16_t> Signal(const std::string& kind, uint32_t rate, uint32_t channels, double seconds) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> pcm(frames * channels);
  uint32_t seed = 7;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (uint32_t c = 0; c < channels; ++c) {
      double v = 0;
      const double noise = ((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0 - 0.5;
      const double f0 = c ? 523.25 : 440.0;
      if (kind == "tones" || kind == "mix") v += 0.3 * std::sin(2 * M_PI * f0 * t) + 0.1 * std::sin(2 * M_PI * 3.7 * f0 * t);
      if (kind == "sweep" || kind == "mix") {
        const double top = rate * 0.2;
        v += 0.3 * std::sin(2 * M_PI * (50 * t + (top - 50) / (2 * seconds) * t * t));
      }
      if (kind == "bursts" || kind == "mix") {
        v += std::fmod(t + 0.1 * c, 0.5) < 0.08 ? 0.4 * noise : 0.02 * std::sin(2 * M_PI * 300 * t);
      }
      pcm[i * channels + c] = static_cast<int16_t>(std::lrint(v * 32767));
    }
  }
  return pcm;
}

// Decodes with ffmpeg; fails the test on any message or a non-zero status.
std::vector<int16_t> FfmpegDecode(const std::vector<uint8_t>& stream, const std::string& tag) {
  studio_test::TempDir dir;
  const std::string in = dir.File(tag + ".aac"), out = dir.File(tag + ".pcm");
  EXPECT_TRUE(studio_test::WriteBytes(in, stream.data(), stream.size())) << tag;
  std::string errors;
  const int status = studio_test::RunFfmpeg({"-i", in, "-f", "s16le", out}, &errors);
  EXPECT_EQ(status, 0) << tag;
  EXPECT_EQ(errors, "") << tag;
  return ReadPcm16(out);
}

TEST(AacEncoder, ParameterChecks) {
  struct Case {
    uint32_t channels, bitrate, rate, mode;
    int32_t memSize, create;
  };
  const Case cases[] = {
      {2, 128000, 44100, 1, 1, 1},
      {1, 64000, 48000, 3, 1, 1},
      {0, 128000, 44100, 1, AUDIO_ERR_CHANNELS, AUDIO_ERR_CHANNELS},
      {3, 128000, 44100, 1, AUDIO_ERR_CHANNELS, AUDIO_ERR_CHANNELS},
      {2, 7999, 44100, 1, AUDIO_ERR_BITRATE, AUDIO_ERR_BITRATE},
      {2, 128001, 44100, 1, AUDIO_ERR_BITRATE, AUDIO_ERR_BITRATE},
      {2, 128000, 7999, 1, AUDIO_ERR_SAMPLE_RATE, AUDIO_ERR_SAMPLE_RATE},
      {2, 128000, 44100, 0, AUDIO_ERR_MODE, AUDIO_ERR_MODE},
      {2, 128000, 44100, 4, AUDIO_ERR_MODE, AUDIO_ERR_MODE},
      {2, 128000, 22050, 1, 1, AUDIO_ERR_SAMPLE_RATE},  // not in the tuning table
      {2, 8000, 48000, 1, 1, AUDIO_ERR_BITRATE},
      {1, 96000, 48000, 1, 1, AUDIO_ERR_BITRATE},
      {1, 128000, 8000, 1, 1, AUDIO_ERR_BITRATE},
  };
  for (const Case& c : cases) {
    AudioCodecParam p{};
    p.channels = c.channels, p.bitrate = c.bitrate, p.sampleRate = c.rate, p.mode = c.mode;
    CodecMemRecord mem{};
    EXPECT_EQ(AacEnc_GetMemSize(&p, &mem), c.memSize) << c.channels << " " << c.bitrate << " " << c.rate;
    AudioCodecParam ok{};
    ok.channels = 1, ok.bitrate = 64000, ok.sampleRate = 48000, ok.mode = 1;
    CodecMemRecord good{};
    ASSERT_EQ(AacEnc_GetMemSize(&ok, &good), 1);
    CodecBlock block(good);
    void* h = nullptr;
    EXPECT_EQ(AacEnc_Create(&p, &block.record, &h), c.create) << c.channels << " " << c.bitrate << " " << c.rate;
  }
  AudioCodecParam p{};
  p.channels = 2, p.bitrate = 128000, p.sampleRate = 44100, p.mode = 1;
  CodecMemRecord mem{};
  ASSERT_EQ(AacEnc_GetMemSize(&p, &mem), 1);
  EXPECT_EQ(mem.size, 168528u);  // the one size of every configuration
  EXPECT_EQ(mem.alignment, 128u);
  const uint32_t others[][3] = {{8000, 1, 8000}, {48000, 2, 128000}, {22050, 2, 64000}};
  for (const auto& o : others) {
    AudioCodecParam other{};
    other.sampleRate = o[0], other.channels = o[1], other.bitrate = o[2], other.mode = 3;
    CodecMemRecord m{};
    ASSERT_EQ(AacEnc_GetMemSize(&other, &m), 1);
    EXPECT_EQ(m.size, 168528u);
    EXPECT_EQ(m.alignment, 128u);
  }
  {
    // A caller that allocates the named size and alignment itself.
    void* block = aligned_alloc(128, 168576);
    ASSERT_NE(block, nullptr);
    CodecMemRecord own{block, 168528, 128, {0, 0}};
    void* h = nullptr;
    EXPECT_EQ(AacEnc_Create(&p, &own, &h), 1);
    EXPECT_NE(h, nullptr);
    free(block);
  }
  for (int delta : {-1, 1}) {
    CodecMemRecord m = mem;
    m.size = mem.size + static_cast<uint32_t>(delta);
    CodecBlock block(m);
    void* h = nullptr;
    EXPECT_EQ(AacEnc_Create(&p, &block.record, &h), AUDIO_ERR_MEMORY_SIZE);
  }
  CodecBlock block(mem);
  block.record.base = static_cast<uint8_t*>(block.record.base) + 64;
  void* h = nullptr;
  EXPECT_EQ(AacEnc_Create(&p, &block.record, &h), AUDIO_ERR_MEMORY_SIZE);
  uint32_t bytes = 0;
  EXPECT_EQ(AacEnc_GetFrameBytes(&bytes), 1);
  EXPECT_EQ(bytes, 2048u);
  EXPECT_EQ(AacEnc_GetFrameBytes(nullptr), AUDIO_ERR_NULL);
}

// ffmpeg decodes every configuration without a message; the decoded level
// equals the input's; the sound is delayed by exactly the reported delay and
// nothing of its end is lost.
TEST(AacEncoder, FfmpegDecodesLevelAndTiming) {
  struct Case {
    uint32_t rate, channels, bitrate;
    const char* kind;
  };
  const Case cases[] = {{48000, 2, 128000, "tones"}, {48000, 2, 128000, "sweep"}, {44100, 2, 64000, "mix"},
                        {44100, 1, 128000, "tones"}, {32000, 1, 32000, "mix"},    {16000, 2, 32000, "tones"},
                        {8000, 1, 16000, "tones"},   {8000, 2, 64000, "sweep"}};
  for (const Case& c : cases) {
    const std::string tag = std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" + c.kind;
    Encoder e(c.rate, c.channels, c.bitrate);
    uint32_t delay = 0;
    ASSERT_EQ(AacEnc_GetDelay(static_cast<AACENC_HANDLE>(e.handle), &delay), 1);
    EXPECT_EQ(delay, 1024u);
    const std::vector<int16_t> in = Signal(c.kind, c.rate, c.channels, 1.0);
    const size_t usable = in.size() / (1024 * c.channels) * 1024 * c.channels;
    const std::vector<uint8_t> stream = e.EncodeAll(in);
    const std::vector<int16_t> out = FfmpegDecode(stream, tag);
    // The last input frame is decoded too (flush), after the priming delay.
    ASSERT_EQ(out.size(), usable + delay * c.channels) << tag;
    const double level = LevelDiffDb(in.data(), out.data() + delay * c.channels, usable);
    const double snr = studio_test::Snr(in.data(), out.data() + delay * c.channels, usable);
    std::printf("%-22s level %+.2f dB, SNR %.1f dB\n", tag.c_str(), level, snr);
    EXPECT_NEAR(level, 0.0, 0.5) << tag;
    EXPECT_GT(snr, 10.0) << tag;  // aligned: a misplaced delay gives about 0 dB
    // The last input frame carries sound after decoding.
    const size_t tail = 1024 * c.channels;
    EXPECT_NEAR(LevelDiffDb(in.data() + usable - tail, out.data() + out.size() - tail, tail), 0.0, 1.0) << tag;
  }
}

// The average bit rate on dense signals, also right after a long silence:
// never more than 10 % above the target; the rate state (-5..5 steps) holds
// it to some 70 % of the target or more.
TEST(AacEncoder, BitRateStaysNearTheTarget) {
  struct Case {
    uint32_t rate, channels, bitrate;
    const char* kind;
    double silenceSeconds;
  };
  const Case cases[] = {{48000, 2, 128000, "mix", 0},    {48000, 2, 128000, "bursts", 0},
                        {44100, 2, 64000, "mix", 0},     {32000, 1, 32000, "bursts", 0},
                        {48000, 2, 128000, "mix", 30.0}};
  for (const Case& c : cases) {
    Encoder e(c.rate, c.channels, c.bitrate);
    std::vector<int16_t> pcm(static_cast<size_t>(c.silenceSeconds * c.rate) / 1024 * 1024 * c.channels, 0);
    const size_t silentFrames = pcm.size() / (1024 * c.channels);
    const std::vector<int16_t> sound = Signal(c.kind, c.rate, c.channels, 6.0);
    pcm.insert(pcm.end(), sound.begin(), sound.end());
    std::vector<size_t> bytes;
    e.EncodeAll(pcm, &bytes);
    // From one second into the sound on.
    const size_t from = silentFrames + c.rate / 1024;
    double total = 0;
    for (size_t i = from; i < bytes.size(); ++i) total += static_cast<double>(bytes[i]);
    const double kbps = total * 8 * c.rate / 1024.0 / static_cast<double>(bytes.size() - from) / 1000.0;
    std::printf("%5u Hz %u ch %s after %.0f s silence: %.1f kbit/s for %u\n", c.rate, c.channels, c.kind,
                c.silenceSeconds, kbps, c.bitrate / 1000);
    EXPECT_LE(kbps, c.bitrate / 1000.0 * 1.1) << c.kind;
    EXPECT_GE(kbps, c.bitrate / 1000.0 * 0.65) << c.kind;
  }
}

struct FrameInfo {
  int globalGain[2], windowSequence[2], maxSfb[2], firstBook[2];
  size_t length;
};

// Reads the fields of one encoder frame (no common window, no CRC).
FrameInfo Inspect(const uint8_t* f, int channels) {
  audio::BitReader br(f, 8192);
  br.Skip(30);
  FrameInfo info{};
  info.length = br.Get(13);
  br.Skip(13 + 3 + 4 + (channels == 2 ? 1 : 0));
  for (int c = 0; c < channels; ++c) {
    info.globalGain[c] = static_cast<int>(br.Get(8));
    br.Get(1);
    info.windowSequence[c] = static_cast<int>(br.Get(2));
    br.Get(1);
    const bool isShort = info.windowSequence[c] == 2;
    info.maxSfb[c] = static_cast<int>(br.Get(isShort ? 4 : 6));
    br.Get(isShort ? 7 : 1);
    info.firstBook[c] = static_cast<int>(br.Peek(4));
    if (c + 1 < channels) break;  // the second channel's position needs a full parse
  }
  return info;
}

// The bits of a frame as written, before its zero padding: the frame ends in
// ID_END (three one bits), so its last one bit is its last bit.
uint32_t FrameBits(const uint8_t* f, size_t bytes) {
  for (size_t i = bytes; i-- > 0;) {
    if (f[i] == 0) continue;
    uint32_t bit = 0;
    while (!(f[i] & (1u << bit))) ++bit;
    return static_cast<uint32_t>(i * 8 + (8 - bit));
  }
  return 0;
}

// The rate state: after each frame, d = its bits - bitrate x 1024 / rate,
// m = (D x 22938 >> 15) + (d >> 1) with D the sum of the d of the frames
// before it, and the next frame's quantiser offset is the number of
// thresholds trunc((i + 1) x bitrate x 0.1), i = 0..4, that |m| reaches, with
// m's sign: -5..5, set afresh each frame. A tone whose period divides the
// frame gives every frame after the first the same block and so the same
// step: its global gain moves with that offset alone.
TEST(AacEncoder, RateStateFollowsEachFrame) {
  struct Case {
    uint32_t bitrate;
    double amplitude;
  } cases[] = {{32000, 12000}, {64000, 3000}, {16000, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitrate);
    const uint32_t rate = 48000;
    Encoder e(rate, 1, c.bitrate);
    std::vector<int16_t> pcm(1024);
    for (size_t i = 0; i < pcm.size(); ++i) {
      const double t = 2 * M_PI * static_cast<double>(i) / 64;  // 750 Hz and its harmonics
      pcm[i] = static_cast<int16_t>(std::lrint(c.amplitude * (0.6 * std::sin(t) + 0.3 * std::sin(3 * t + 1) +
                                                              0.1 * std::sin(7 * t + 2))));
    }
    const int64_t mean = int64_t{c.bitrate} * 1024 / rate;
    int64_t thresholds[5];
    for (int i = 0; i < 5; ++i) thresholds[i] = static_cast<int64_t>((i + 1) * c.bitrate * 0.1);
    int64_t deviation = 0;
    int state = 0, base = 1000, compared = 0, away = 0;
    std::vector<uint8_t> out(AACENC_MAX_OUTPUT_BYTES);
    for (int frame = 0; frame < 150; ++frame) {
      AudioEncIo io{};
      io.pcm = pcm.data();
      io.output = out.data();
      ASSERT_EQ(AacEnc_EncodeFrame(e.handle, &io), 1);
      const FrameInfo info = Inspect(out.data(), 1);
      if (frame > 0 && info.windowSequence[0] == 0) {
        // Global gain = step + offset + 100, the step the same every frame.
        if (base == 1000) base = info.globalGain[0] - state;
        EXPECT_EQ(info.globalGain[0] - state, base) << "frame " << frame;
        ++compared;
      }
      away += state != 0;
      const int64_t d = int64_t{FrameBits(out.data(), static_cast<size_t>(io.outputLength))} - mean;
      const int64_t m = ((deviation * 22938) >> 15) + (d >> 1);
      deviation += d;
      const int64_t mag = m < 0 ? -m : m;
      int level = 0;
      while (level < 5 && mag >= thresholds[level]) ++level;
      state = m < 0 ? -level : level;
    }
    EXPECT_GT(compared, 100);
    EXPECT_GT(away, 0);  // the offset was at work
  }
}

TEST(AacEncoder, SilentFrameAndHeader) {
  Encoder e(44100, 1, 64000);
  std::vector<int16_t> zeros(1024, 0);
  uint8_t out[AACENC_MAX_OUTPUT_BYTES];
  AudioEncIo io{};
  io.pcm = zeros.data();
  io.output = out;
  ASSERT_EQ(AacEnc_EncodeFrame(e.handle, &io), 1);
  const FrameInfo info = Inspect(out, 1);
  EXPECT_EQ(info.length, static_cast<size_t>(io.outputLength));
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xF9);  // MPEG-2, no CRC
  EXPECT_EQ(info.globalGain[0], 100);
  EXPECT_EQ(info.maxSfb[0], 1);
  EXPECT_EQ(info.firstBook[0], 0);
  // Null buffers: an error and a zero length.
  io.outputLength = 77;
  io.pcm = nullptr;
  EXPECT_EQ(AacEnc_EncodeFrame(e.handle, &io), AUDIO_ERR_NULL);
  EXPECT_EQ(io.outputLength, 0);
  EXPECT_EQ(AacEnc_EncodeFrame(nullptr, &io), AUDIO_ERR_HANDLE);
  // A flush with nothing pending writes nothing.
  Encoder fresh(44100, 1, 64000);
  io.outputLength = 77;
  EXPECT_EQ(AacEnc_Flush(static_cast<AACENC_HANDLE>(fresh.handle), &io), 1);
  EXPECT_EQ(io.outputLength, 0);
}

// Block switching: a steady tone stays on long windows; an onset after
// silence goes LONG_START, EIGHT_SHORT..., LONG_STOP. A loud channel beside a
// silent one stays on long windows (each channel keeps its own history).
TEST(AacEncoder, BlockSwitching) {
  auto sequences = [](uint32_t channels, const std::vector<int16_t>& pcm) {
    Encoder e(48000, channels, 128000);
    std::vector<size_t> bytes;
    const std::vector<uint8_t> s = e.EncodeAll(pcm, &bytes);
    std::vector<int> seq;
    size_t pos = 0;
    for (size_t b : bytes) {
      seq.push_back(Inspect(s.data() + pos, static_cast<int>(channels)).windowSequence[0]);
      pos += b;
    }
    return seq;
  };
  const std::vector<int16_t> tone = Signal("tones", 48000, 2, 1.0);
  std::vector<int16_t> leftOnly = tone;
  for (size_t i = 1; i < leftOnly.size(); i += 2) leftOnly[i] = 0;
  for (int s : sequences(2, leftOnly)) EXPECT_EQ(s, 0);

  std::vector<int16_t> onset(48000, 0);
  for (size_t i = 24576; i < onset.size(); ++i) onset[i] = static_cast<int16_t>(12000 * std::sin(i * 0.07));
  const std::vector<int> seq = sequences(1, onset);
  const auto start = std::find(seq.begin(), seq.end(), 1);
  ASSERT_NE(start, seq.end());
  ASSERT_NE(start + 1, seq.end());
  EXPECT_EQ(*(start + 1), 2);
  const auto stop = std::find(start, seq.end(), 3);
  ASSERT_NE(stop, seq.end());
  for (auto it = start + 1; it != stop; ++it) EXPECT_EQ(*it, 2);
  for (auto it = seq.begin(); it != start; ++it) EXPECT_EQ(*it, 0);
}

}  // namespace
