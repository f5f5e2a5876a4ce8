// Tests of the narrow-band speech (AMR) decoder. Truth comes from outside:
// libopencore-amrnb encodes the media set's speech-like sound (every mode,
// with and without discontinuous transmission, changing modes, lost frames),
// and its decoder's output, kept to the 13 bits the fixed-point reference
// decoder delivers, must equal ours sample for sample. ffmpeg's own AMR
// decoder checks the reading of the storage format on a second road.
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/src/amrnb_decoder_stages.h"
#include "audio/src/amrnb_tables.h"
#include "audio_test_util.h"

namespace {

using audiotest::CodecBlock;
using Frame = std::vector<uint8_t>;

constexpr int kSamples = 160;
constexpr uint8_t kNoData = 0x7C;  // frame type 15, quality bit set

std::vector<int16_t> SpeechInput() {
  std::vector<int16_t> pcm = studio_test::ReadPcm16(studio_test::MediaPath("amrnb/speech.raw"));
  pcm.resize(pcm.size() / kSamples * kSamples);
  return pcm;
}

// The outside encoder's frames (storage format, header byte first).
std::vector<Frame> Encode(const std::vector<int16_t>& pcm, int dtx, const std::function<int(size_t)>& modeOf) {
  void* enc = Encoder_Interface_init(dtx);
  std::vector<Frame> frames;
  for (size_t f = 0; (f + 1) * kSamples <= pcm.size(); ++f) {
    uint8_t out[64];
    const int n = Encoder_Interface_Encode(enc, static_cast<Mode>(modeOf(f)), &pcm[f * kSamples], out, 0);
    frames.emplace_back(out, out + n);
  }
  Encoder_Interface_exit(enc);
  return frames;
}

// The outside decoder's output, kept to 13 bits.
std::vector<int16_t> DecodeReference(const std::vector<Frame>& frames) {
  void* dec = Decoder_Interface_init();
  std::vector<int16_t> pcm;
  for (const Frame& f : frames) {
    int16_t out[kSamples];
    Decoder_Interface_Decode(dec, f.data(), out, 0);
    for (int16_t s : out) pcm.push_back(static_cast<int16_t>(s & 0xfff8));
  }
  Decoder_Interface_exit(dec);
  return pcm;
}

class Decoder {
 public:
  explicit Decoder(size_t misalign = 0) {
    AudioCodecParam param{};
    CodecMemRecord mem{};
    EXPECT_EQ(AmrDec_GetMemSize(&param, &mem), AUDIO_OK);
    mem.size += static_cast<uint32_t>(misalign);
    block_ = std::make_unique<CodecBlock>(mem);
    block_->record.base = static_cast<uint8_t*>(block_->record.base) + misalign;
    block_->record.size -= static_cast<uint32_t>(misalign);
    EXPECT_EQ(AmrDec_Create(&param, &block_->record, &handle_), AUDIO_OK);
  }
  void* handle() const { return handle_; }

  int32_t Decode(const Frame& frame, int16_t* out, AudioDecIo* io) {
    *io = AudioDecIo{};
    io->input = frame.data();
    io->inputLength = static_cast<int32_t>(frame.size());
    io->output = out;
    io->outputCapacity = 2 * kSamples;
    return AmrDec_DecodeFrame(handle_, io);
  }
  // Every frame decoded; a failed call fails the test.
  std::vector<int16_t> DecodeAll(const std::vector<Frame>& frames) {
    std::vector<int16_t> pcm;
    for (size_t f = 0; f < frames.size(); ++f) {
      int16_t out[kSamples];
      AudioDecIo io;
      const int32_t r = Decode(frames[f], out, &io);
      EXPECT_EQ(r, AUDIO_OK) << "frame " << f;
      EXPECT_EQ(io.consumed, static_cast<int32_t>(frames[f].size())) << "frame " << f;
      EXPECT_EQ(io.produced, 2 * kSamples) << "frame " << f;
      if (r != AUDIO_OK) break;
      pcm.insert(pcm.end(), out, out + kSamples);
    }
    return pcm;
  }

 private:
  std::unique_ptr<CodecBlock> block_;
  void* handle_ = nullptr;
};

// Index of the first differing sample, or -1 when both are equal.
long FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

int FrameType(const Frame& f) { return (f[0] >> 3) & 0x0F; }

double Energy(const int16_t* p, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(p[i]) * p[i];
  return e;
}

// The decoder homing frame of a mode in the storage format, from the
// standard's homing parameters.
Frame HomingFrame(int mode) {
  const int16_t* bitno = media::amrnb::kBitno[mode];
  std::vector<int> bits;
  for (int p = 0; p < media::amrnb::kPrmno[mode]; ++p) {
    for (int b = bitno[p] - 1; b >= 0; --b) bits.push_back((media::amrnb::kDhf[mode][p] >> b) & 1);
  }
  const int count = media::amrnb::kSpeechBits[mode];
  Frame frame(1 + (count + 7) / 8, 0);
  frame[0] = static_cast<uint8_t>((mode << 3) | 0x04);
  for (int k = 0; k < count; ++k) {
    if (bits[media::amrnb::kBitOrder[mode][k]]) frame[1 + k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
  }
  return frame;
}

TEST(AmrNbDecoder, MatchesTheReferenceDecoderInEveryModeWithAndWithoutDtx) {
  const std::vector<int16_t> pcm = SpeechInput();
  ASSERT_GT(pcm.size(), 200u * kSamples);
  int sidFirst = 0, sidUpdate = 0, noData = 0;
  for (int dtx = 0; dtx <= 1; ++dtx) {
    for (int mode = 0; mode < 8; ++mode) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " dtx " + std::to_string(dtx));
      const std::vector<Frame> frames = Encode(pcm, dtx, [mode](size_t) { return mode; });
      for (const Frame& f : frames) {
        if (FrameType(f) == 8) ((f[5] >> 4) & 1 ? sidUpdate : sidFirst)++;
        if (FrameType(f) == 15) noData++;
      }
      Decoder ours;
      EXPECT_EQ(FirstDifference(DecodeReference(frames), ours.DecodeAll(frames)), -1);
    }
  }
  // The discontinuous transmission runs did carry every kind of comfort-noise frame.
  EXPECT_GT(sidFirst, 0);
  EXPECT_GT(sidUpdate, 0);
  EXPECT_GT(noData, 0);
}

// Loud input: a full-scale 200 Hz square wave and the speech amplified by
// 12, 18 and 30 dB with hard clipping, every mode. Where the synthesis
// filter overflows, the fixed-point reference scales the past excitation and
// the subframe's down by four and synthesises the subframe again; opencore's
// decoder keeps the saturated samples instead. So the outputs are equal up
// to the first frame whose synthesis overflowed, and from there on ours is
// the quieter: less energy in that frame, fewer samples at full scale from
// it on. The amplified speech does overflow (at 4.75 kbit/s).
TEST(AmrNbDecoder, LoudInputScalesTheExcitationDownWhereTheSynthesisOverflows) {
  std::vector<int16_t> square(100 * kSamples);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? -32768 : 32767;
  auto clipped = [](double db) {
    std::vector<int16_t> pcm = SpeechInput();
    const double gain = std::pow(10.0, db / 20.0);
    for (int16_t& v : pcm) v = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v * gain)));
    return pcm;
  };
  auto fullScale = [](const std::vector<int16_t>& pcm, size_t from) {
    return std::count_if(pcm.begin() + static_cast<long>(from), pcm.end(), [](int16_t v) { return v >= 32760 || v <= -32760; });
  };
  const std::pair<const char*, std::vector<int16_t>> inputs[] = {
      {"square wave", square}, {"speech +12 dB", clipped(12)}, {"speech +18 dB", clipped(18)},
      {"speech +30 dB", clipped(30)}};
  int overflowed = 0;
  for (const auto& input : inputs) {
    for (int mode = 0; mode < 8; ++mode) {
      SCOPED_TRACE(std::string(input.first) + " mode " + std::to_string(mode));
      const std::vector<Frame> frames = Encode(input.second, 0, [mode](size_t) { return mode; });
      const std::vector<int16_t> reference = DecodeReference(frames);
      Decoder ours;
      const std::vector<int16_t> out = ours.DecodeAll(frames);
      ASSERT_EQ(out.size(), reference.size());
      const long first = FirstDifference(reference, out);
      if (first < 0) continue;
      ++overflowed;
      const size_t frame = static_cast<size_t>(first) / kSamples, at = frame * kSamples;
      SCOPED_TRACE("from frame " + std::to_string(frame));
      EXPECT_LT(Energy(&out[at], kSamples), Energy(&reference[at], kSamples));
      EXPECT_LT(fullScale(out, at), fullScale(reference, at));
    }
  }
  EXPECT_GT(overflowed, 0);
}

// The synthesis filter overflows where the reference's 16/32-bit operators
// do: a doubled running sum beyond 32 bits (also when the end sum fits
// again), a rounding beyond 32767, a shift of a sum below -2^27; not at the
// very bounds. The saturating filter of the second synthesis gives the
// reference's samples, rounded sums near -32768 among them. One sample
// from x with a[0] = 4096 (1.0) and two taps of filter memory.
TEST(AmrNbDecoder, SynthesisOverflowsAsTheReferenceArithmetic) {
  const struct {
    const char* what;
    int32_t x, a1, m1, a2, m2;
    int overflow;
    int32_t saturated;  // the reference filter's sample
  } cases[] = {
      {"within range", 100, 0, 0, 0, 0, 0, 100},
      {"largest sum rounded within range", 32767, -1, 2047, 0, 0, 0, 32767},
      {"rounding beyond 32767", 32767, -1, 2048, 0, 0, 1, 32767},
      {"sum of -2^27", -32768, 0, 0, 0, 0, 0, -32768},
      {"sum below -2^27", -32768, -1, -1, 0, 0, 1, -32768},
      {"sum rounded to -32766", -32767, -1, 2048, 0, 0, 0, -32766},
      {"running sum to 2^30, then back", 8, -32768, 32767, 32767, 32767, 1, 16},
      {"running sum saturated, then back", 16, -32768, 32767, 32767, 32767, 1, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t a[media::amrnb::kOrder + 1] = {4096, c.a1, c.a2};
    int32_t mem[media::amrnb::kOrder] = {};
    mem[media::amrnb::kOrder - 1] = c.m1;  // the last output
    mem[media::amrnb::kOrder - 2] = c.m2;
    const int32_t x[1] = {c.x};
    int32_t y[1] = {0};
    EXPECT_EQ(media::amrnb::SynFilt(a, x, y, 1, mem, 0), c.overflow);
    if (!c.overflow) EXPECT_EQ(y[0], c.saturated);
    media::amrnb::SynFiltSaturating(a, x, y, 1, mem, 0);
    EXPECT_EQ(y[0], c.saturated);
  }
}

TEST(AmrNbDecoder, FollowsModeChangesFromFrameToFrame) {
  const std::vector<int16_t> pcm = SpeechInput();
  const std::vector<Frame> frames = Encode(pcm, 1, [](size_t f) { return static_cast<int>((f / 3 + f / 17) % 8); });
  Decoder ours;
  EXPECT_EQ(FirstDifference(DecodeReference(frames), ours.DecodeAll(frames)), -1);
}

TEST(AmrNbDecoder, ConcealsLostFramesAsTheReference) {
  const std::vector<int16_t> pcm = SpeechInput();
  for (int mode : {0, 2, 5, 7}) {
    for (int dtx = 0; dtx <= 1; ++dtx) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " dtx " + std::to_string(dtx));
      std::vector<Frame> frames = Encode(pcm, dtx, [mode](size_t) { return mode; });
      // Single losses, and runs long enough to reach the deepest concealment
      // state, in speech and in comfort noise.
      for (size_t f = 0; f < frames.size(); ++f) {
        const bool lost = f % 11 == 5 || (f >= 60 && f < 74) || (f >= 300 && f < 309) || (f >= 520 && f < 540);
        if (lost) frames[f] = Frame{kNoData};
      }
      Decoder ours;
      EXPECT_EQ(FirstDifference(DecodeReference(frames), ours.DecodeAll(frames)), -1);
    }
  }
}

TEST(AmrNbDecoder, BadFramesFadeTowardsSilence) {
  const std::vector<int16_t> pcm = SpeechInput();
  for (int mode : {0, 7}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::vector<Frame> frames = Encode(pcm, 0, [mode](size_t) { return mode; });
    Decoder clean;
    const std::vector<int16_t> good = clean.DecodeAll(frames);
    // The loudest stretch of ten frames.
    size_t start = 0;
    double loudest = -1;
    for (size_t f = 0; f + 10 <= frames.size(); ++f) {
      const double e = Energy(&good[f * kSamples], 10 * kSamples);
      if (e > loudest) {
        loudest = e;
        start = f;
      }
    }
    std::vector<Frame> damaged = frames;
    for (size_t f = start; f < start + 10; ++f) damaged[f][0] &= static_cast<uint8_t>(~0x04);  // quality bit off
    Decoder ours;
    const std::vector<int16_t> out = ours.DecodeAll(damaged);
    ASSERT_EQ(out.size(), good.size());
    EXPECT_EQ(FirstDifference(std::vector<int16_t>(good.begin(), good.begin() + start * kSamples),
                              std::vector<int16_t>(out.begin(), out.begin() + start * kSamples)), -1);
    EXPECT_NE(FirstDifference(std::vector<int16_t>(good.begin() + start * kSamples, good.begin() + (start + 1) * kSamples),
                              std::vector<int16_t>(out.begin() + start * kSamples, out.begin() + (start + 1) * kSamples)), -1);
    const double goodTail = Energy(&good[(start + 7) * kSamples], 3 * kSamples);
    const double badTail = Energy(&out[(start + 7) * kSamples], 3 * kSamples);
    EXPECT_LT(10 * std::log10((badTail + 1) / (goodTail + 1)), -20.0);
    for (int16_t s : out) ASSERT_EQ(s & 7, 0);
  }
}

TEST(AmrNbDecoder, HomingFramesReturnTheDecoderToItsStart) {
  const std::vector<int16_t> pcm = SpeechInput();
  for (int mode = 0; mode < 8; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::vector<Frame> frames = Encode(pcm, 0, [mode](size_t) { return mode; });
    const Frame homing = HomingFrame(mode);
    int16_t out[kSamples];
    AudioDecIo io;
    {
      // Right after creation a homing frame already answers with the encoder
      // homing pattern.
      Decoder fresh;
      ASSERT_EQ(fresh.Decode(homing, out, &io), AUDIO_OK);
      for (int16_t s : out) ASSERT_EQ(s, 8);
    }
    Decoder ours;
    ours.DecodeAll(std::vector<Frame>(frames.begin(), frames.begin() + 40));
    ASSERT_EQ(ours.Decode(homing, out, &io), AUDIO_OK);  // decoded, then the decoder resets
    ASSERT_EQ(ours.Decode(homing, out, &io), AUDIO_OK);
    for (int16_t s : out) ASSERT_EQ(s, 8);
    const std::vector<Frame> rest(frames.begin() + 40, frames.begin() + 120);
    Decoder fresh;
    EXPECT_EQ(FirstDifference(fresh.DecodeAll(rest), ours.DecodeAll(rest)), -1);
  }
}

TEST(AmrNbDecoder, ReadsTheStorageFormatAsFfmpegsDecoder) {
  const std::vector<int16_t> pcm = SpeechInput();
  studio_test::TempDir dir;
  for (int mode : {0, 4, 7}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::vector<Frame> frames = Encode(pcm, 0, [mode](size_t) { return mode; });
    std::vector<uint8_t> file = {'#', '!', 'A', 'M', 'R', '\n'};
    for (const Frame& f : frames) file.insert(file.end(), f.begin(), f.end());
    const std::string amr = dir.File("speech.amr"), raw = dir.File("speech.raw");
    ASSERT_TRUE(studio_test::WriteBytes(amr, file));
    std::string errors;
    ASSERT_EQ(studio_test::RunFfmpeg({"-i", amr, "-f", "s16le", "-acodec", "pcm_s16le", raw}, &errors), 0) << errors;
    const std::vector<int16_t> ffmpeg = studio_test::ReadPcm16(raw);
    Decoder ours;
    const std::vector<int16_t> out = ours.DecodeAll(frames);
    ASSERT_EQ(ffmpeg.size(), out.size());
    // ffmpeg decodes in floating point, with its own post-filter: close
    // (13 dB at 12.2 kbit/s, more below), where a misread frame is noise.
    EXPECT_GT(studio_test::Snr(ffmpeg.data(), out.data(), out.size()), 10.0);
  }
}

TEST(AmrNbDecoder, CallChecks) {
  AudioCodecParam param{};
  CodecMemRecord mem{};
  EXPECT_EQ(AmrDec_GetMemSize(nullptr, &mem), AUDIO_ERR_NULL);
  EXPECT_EQ(AmrDec_GetMemSize(&param, nullptr), AUDIO_ERR_NULL);
  ASSERT_EQ(AmrDec_GetMemSize(&param, &mem), AUDIO_OK);
  std::vector<uint8_t> block(mem.size);
  void* handle = nullptr;
  CodecMemRecord rec = mem;
  EXPECT_EQ(AmrDec_Create(&param, nullptr, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(AmrDec_Create(&param, &rec, &handle), AUDIO_ERR_MEMORY);  // base null
  rec.base = block.data();
  EXPECT_EQ(AmrDec_Create(&param, &rec, nullptr), AUDIO_ERR_NULL);
  rec.size = mem.size - 1;
  EXPECT_EQ(AmrDec_Create(&param, &rec, &handle), AUDIO_ERR_MEMORY_SIZE);
  EXPECT_EQ(handle, nullptr);

  Decoder ours;
  int16_t out[kSamples];
  const uint8_t frame122[32] = {0x3C};
  AudioDecIo io{};
  io.input = frame122;
  io.output = out;
  io.outputCapacity = sizeof(out);
  EXPECT_EQ(AmrDec_DecodeFrame(nullptr, &io), AUDIO_ERR_HANDLE);
  EXPECT_EQ(AmrDec_DecodeFrame(ours.handle(), nullptr), AUDIO_ERR_NULL);
  struct Case {
    const char* what;
    const uint8_t* input;
    int16_t* output;
    int32_t length;
    uint32_t capacity;
    int32_t result;
    int32_t consumed;
  };
  const Case cases[] = {
      {"null input", nullptr, out, 32, sizeof(out), AUDIO_ERR_MEMORY, 0},
      {"null output", frame122, nullptr, 32, sizeof(out), AUDIO_ERR_MEMORY, 0},
      {"no input", frame122, out, 0, sizeof(out), AUDIO_ERR_OUTPUT_SPACE, 0},
      {"negative length", frame122, out, -5, sizeof(out), AUDIO_ERR_OUTPUT_SPACE, 0},
      {"12.2 frame cut short", frame122, out, 31, sizeof(out), AUDIO_ERR_OUTPUT_SPACE, 0},
      {"output of 159 samples", frame122, out, 32, sizeof(out) - 2, AUDIO_ERR_OUTPUT_SPACE, 0},
      {"whole 12.2 frame", frame122, out, 32, sizeof(out), AUDIO_OK, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io = AudioDecIo{};
    io.input = c.input;
    io.output = c.output;
    io.inputLength = c.length;
    io.outputCapacity = c.capacity;
    std::memset(out, 0x55, sizeof(out));
    EXPECT_EQ(AmrDec_DecodeFrame(ours.handle(), &io), c.result);
    EXPECT_EQ(io.consumed, c.consumed);
    EXPECT_EQ(io.produced, c.result == AUDIO_OK ? 2 * kSamples : 0);
    if (c.result != AUDIO_OK) {
      for (int16_t s : out) ASSERT_EQ(s, 0x5555);  // nothing written
    }
  }
}

TEST(AmrNbDecoder, RefusedCallsAndFrameTypesNineToFourteenLeaveNoTrace) {
  const std::vector<int16_t> pcm = SpeechInput();
  const std::vector<Frame> frames = Encode(pcm, 1, [](size_t) { return 5; });
  const std::vector<Frame> head(frames.begin(), frames.begin() + 50);
  const std::vector<Frame> tail(frames.begin() + 50, frames.begin() + 150);
  Decoder plain;
  plain.DecodeAll(head);
  std::vector<Frame> withNoData = {Frame{kNoData}};
  withNoData.insert(withNoData.end(), tail.begin(), tail.end());
  const std::vector<int16_t> expected = plain.DecodeAll(withNoData);
  for (int type = 9; type <= 14; ++type) {
    SCOPED_TRACE("frame type " + std::to_string(type));
    Decoder ours(type & 3);  // also on blocks that are not 4-byte aligned
    ours.DecodeAll(head);
    // Refused calls (input cut short, output too small) change nothing.
    int16_t out[kSamples];
    AudioDecIo io{};
    io.input = tail[0].data();
    io.inputLength = static_cast<int32_t>(tail[0].size()) - 1;
    io.output = out;
    io.outputCapacity = sizeof(out);
    ASSERT_EQ(AmrDec_DecodeFrame(ours.handle(), &io), AUDIO_ERR_OUTPUT_SPACE);
    io.inputLength = static_cast<int32_t>(tail[0].size());
    io.outputCapacity = sizeof(out) - 1;
    ASSERT_EQ(AmrDec_DecodeFrame(ours.handle(), &io), AUDIO_ERR_OUTPUT_SPACE);
    std::vector<Frame> sequence = {Frame{static_cast<uint8_t>((type << 3) | 0x04)}};
    sequence.insert(sequence.end(), tail.begin(), tail.end());
    EXPECT_EQ(FirstDifference(expected, ours.DecodeAll(sequence)), -1);
  }
}

}  // namespace
