// G.723.1 decoder and encoder. Decoder: ffmpeg's 6.3 kbit/s streams decode
// bit-exact with ffmpeg's decoding; the frame kinds (5.3 kbit/s, SID,
// untransmitted, erased) are made by hand and compared with ffmpeg's decoding
// of the same frames; the call rules (frame sizes, output capacity, creation
// checks). Encoder: ffmpeg's encoder's frames at 6.3 kbit/s; both rates with
// and without voice activity detection decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "audio/tests/audio_test_util.h"

using namespace audiotest;

namespace {

constexpr int kFrameSamples = G7231_FRAME_SAMPLES;
const int kBytesByType[4] = {24, 20, 4, 1};

struct Decoder {
  explicit Decoder(uint32_t bitrate = 6300) {
    AudioCodecParam param{};
    param.sampleRate = bitrate;
    CodecMemRecord mem{};
    EXPECT_EQ(G7231Dec_GetMemSize(&param, &mem), AUDIO_OK);
    EXPECT_EQ(mem.size, 672u);
    EXPECT_EQ(mem.alignment, 32u);
    block.reset(new CodecBlock(mem));
    EXPECT_EQ(G7231Dec_Create(&param, &block->record, &handle), AUDIO_OK);
  }
  // Decodes a whole stream of frames; every call must succeed.
  std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& stream) {
    std::vector<int16_t> pcm;
    size_t pos = 0;
    while (pos < stream.size()) {
      int16_t out[kFrameSamples];
      AudioDecIo io{};
      io.input = stream.data() + pos;
      io.inputLength = static_cast<int32_t>(stream.size() - pos);
      io.output = out;
      io.outputCapacity = sizeof(out);
      const int32_t r = G7231Dec_DecodeFrame(handle, &io);
      EXPECT_EQ(r, AUDIO_OK) << "frame at byte " << pos;
      if (r != AUDIO_OK) break;
      EXPECT_EQ(io.consumed, kBytesByType[stream[pos] & 3]);
      EXPECT_EQ(io.produced, 2 * kFrameSamples);
      pcm.insert(pcm.end(), out, out + kFrameSamples);
      pos += static_cast<size_t>(io.consumed);
    }
    return pcm;
  }
  std::unique_ptr<CodecBlock> block;
  void* handle = nullptr;
};

// ffmpeg's decoding of a stream of frames written to a file of the test.
std::vector<int16_t> FfmpegDecode(const std::vector<uint8_t>& stream, const std::string& name) {
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + name + ".tco";
  const std::string out = dir + name + ".pcm";
  EXPECT_TRUE(studio_test::WriteBytes(in, stream));
  std::string errors;
  EXPECT_EQ(studio_test::RunFfmpeg({"-f", "g723_1", "-i", in, "-f", "s16le", "-acodec", "pcm_s16le", out}, &errors),
            0)
      << errors;
  return ReadPcm16(out);
}

void ExpectSame(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, const std::string& what) {
  ASSERT_EQ(ours.size(), ref.size()) << what;
  for (size_t i = 0; i < ours.size(); ++i)
    ASSERT_EQ(ours[i], ref[i]) << what << ": first difference at sample " << i << " (frame "
                               << i / kFrameSamples << ")";
}

// Bits are placed from the least significant bit of the first byte upwards.
struct BitWriter {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(24, 0);
  int pos = 0;
  void Put(uint32_t v, int count) {
    for (int i = 0; i < count; ++i, ++pos) bytes[pos >> 3] |= static_cast<uint8_t>(((v >> i) & 1) << (pos & 7));
  }
};

// A 5.3 kbit/s frame from its fields.
std::vector<uint8_t> LowRateFrame(uint32_t lsp, int lag0, int lag1, const int gains[4], uint32_t seed) {
  BitWriter w;
  w.Put(1, 2);
  w.Put(lsp, 24);
  w.Put(static_cast<uint32_t>(lag0 - 18), 7);
  w.Put(seed & 3, 2);
  w.Put(static_cast<uint32_t>(lag1 - 18), 7);
  w.Put((seed >> 2) & 3, 2);
  for (int i = 0; i < 4; ++i) w.Put(static_cast<uint32_t>(gains[i]), 12);
  w.Put(seed >> 4, 4);  // grids
  for (int i = 0; i < 4; ++i) w.Put((seed * (i + 7) * 2654435761u) >> 20, 12);
  for (int i = 0; i < 4; ++i) w.Put((seed >> (8 + 4 * i)) & 15, 4);
  w.bytes.resize(20);
  return w.bytes;
}

std::vector<uint8_t> SidFrame(uint32_t lsp, int gain) {
  BitWriter w;
  w.Put(2, 2);
  w.Put(lsp, 24);
  w.Put(static_cast<uint32_t>(gain), 6);
  w.bytes.resize(4);
  return w.bytes;
}

// A 6.3 kbit/s frame made invalid: its first lag index set to the forbidden
// 124, or its first gain word set to all ones (4095 / 24 = 170, beyond either
// gain table).
std::vector<uint8_t> Damaged(std::vector<uint8_t> f, bool lag) {
  if (lag) {
    f[3] = static_cast<uint8_t>((f[3] & 0x03) | (124 << 2));  // bits 26..31: the low six bits of 124
    f[4] = static_cast<uint8_t>((f[4] & 0xfe) | (124 >> 6));  // bit 32: its top bit
  } else {
    for (int b = 44; b < 56; ++b) f[b >> 3] |= static_cast<uint8_t>(1 << (b & 7));
  }
  return f;
}

std::vector<uint8_t> Stream(const std::string& name) { return ReadBytes(MediaPath("g7231/" + name)); }

}  // namespace

// ffmpeg's own 6.3 kbit/s streams: our decoding equals ffmpeg's sample for sample.
TEST(G7231Decoder, FfmpegStreamsBitExact) {
  for (const char* name : {"speech63.tco", "loud63.tco"}) {
    const std::vector<uint8_t> stream = Stream(name);
    ASSERT_FALSE(stream.empty()) << name;
    Decoder dec;
    ExpectSame(dec.DecodeAll(stream), ReadPcm16(MediaPath(std::string("g7231/") + name + ".pcm")), name);
  }
}

// 5.3 kbit/s frames, rate switches, SID and untransmitted frames and damaged
// frames: no outside encoder writes them, so they are made here and checked
// against ffmpeg's decoding of the same bytes.
TEST(G7231Decoder, FrameKindsMatchFfmpeg) {
  const std::vector<uint8_t> speech = Stream("speech63.tco");
  ASSERT_GE(speech.size(), 24u * 40);
  auto active = [&](int n) { return std::vector<uint8_t>(speech.begin() + 24 * n, speech.begin() + 24 * (n + 1)); };
  std::vector<uint8_t> stream;
  auto append = [&](const std::vector<uint8_t>& f) { stream.insert(stream.end(), f.begin(), f.end()); };
  for (int n = 0; n < 8; ++n) append(active(n));
  // 5.3 kbit/s frames, alternating with 6.3 kbit/s ones; short and long lags.
  const int lowGains[][4] = {{24 * 30 + 17, 24 * 12 + 20, 24 * 100 + 5, 24 * 64 + 23},
                             {24 * 169 + 0, 24 * 2 + 11, 24 * 40 + 13, 24 * 90 + 18}};
  for (int n = 0; n < 10; ++n) {
    const int lag0 = n % 2 ? 30 + 7 * n : 70 + 5 * n;
    append(LowRateFrame(0x123456u * (n + 1) & 0xffffff, lag0, 141 - 3 * n, lowGains[n % 2], 0x9e3779b9u * (n + 1)));
    append(active(8 + n));
  }
  // Silence: an SID frame, untransmitted frames, a new SID, more untransmitted.
  append(SidFrame(0x4080c0, 20));
  for (int n = 0; n < 4; ++n) append({3});
  append(SidFrame(0x10ff20, 41));
  for (int n = 0; n < 3; ++n) append({3});
  // Back to speech; two damaged frames (lag index 124, then a gain index out
  // of range) in voiced speech, concealed by repeating the pitch period,
  // then speech again.
  for (int n = 0; n < 8; ++n) append(active(20 + n));
  append(Damaged(active(28), true));
  append(Damaged(active(29), false));
  for (int n = 0; n < 6; ++n) append(active(30 + n));
  Decoder dec;
  ExpectSame(dec.DecodeAll(stream), FfmpegDecode(stream, "g7231_kinds"), "frame kinds");
}

// From the third damaged frame in a row on, the excitation is silenced: only
// the decaying response of the filters is heard until a good frame comes.
// ffmpeg keeps regenerating (and growing) past the second, so only the first
// two are compared with it.
TEST(G7231Decoder, LongErasureFadesOut) {
  const std::vector<uint8_t> speech = Stream("speech63.tco");
  ASSERT_GE(speech.size(), 24u * 40);
  auto active = [&](int n) { return std::vector<uint8_t>(speech.begin() + 24 * n, speech.begin() + 24 * (n + 1)); };
  std::vector<uint8_t> stream;
  auto append = [&](const std::vector<uint8_t>& f) { stream.insert(stream.end(), f.begin(), f.end()); };
  for (int n = 0; n < 12; ++n) append(active(n));
  for (int n = 0; n < 6; ++n) append(Damaged(active(12 + n), n % 2 == 0));
  Decoder dec;
  const std::vector<int16_t> ours = dec.DecodeAll(stream);
  const std::vector<int16_t> ref = FfmpegDecode(stream, "g7231_erased");
  ASSERT_EQ(ours.size(), 18u * kFrameSamples);
  ASSERT_EQ(ref.size(), ours.size());
  const size_t exact = 14 * kFrameSamples;
  ExpectSame(std::vector<int16_t>(ours.begin(), ours.begin() + exact),
             std::vector<int16_t>(ref.begin(), ref.begin() + exact), "first two erased frames");
  auto energy = [&](int frame) {
    double e = 0;
    for (int i = 0; i < kFrameSamples; ++i) e += std::pow(static_cast<double>(ours[frame * kFrameSamples + i]), 2);
    return e;
  };
  ASSERT_GT(energy(11), 1e8);
  EXPECT_LT(energy(14), energy(13));
  for (int f = 15; f < 18; ++f) EXPECT_LT(energy(f), energy(11) * 1e-6) << "frame " << f;
}

// Untransmitted frames right after speech (the SID frame lost): the last
// speech frame's excitation energy is requantised into the comfort-noise gain.
TEST(G7231Decoder, LostSidFrameGivesComfortNoise) {
  const std::vector<uint8_t> speech = Stream("speech63.tco");
  ASSERT_GE(speech.size(), 24u * 12);
  std::vector<uint8_t> stream(speech.begin(), speech.begin() + 24 * 12);
  for (int n = 0; n < 3; ++n) stream.push_back(3);
  Decoder dec;
  const std::vector<int16_t> ours = dec.DecodeAll(stream);
  ASSERT_EQ(ours.size(), 15u * kFrameSamples);
  for (int f = 12; f < 15; ++f) {
    int peak = 0;
    for (int i = 0; i < kFrameSamples; ++i) peak = std::max(peak, std::abs(static_cast<int>(ours[f * kFrameSamples + i])));
    EXPECT_GT(peak, 0) << "frame " << f;
  }
}

// Each frame is decoded by its own size: a buffer holding exactly one short
// frame decodes it; a buffer shorter than its frame asks for more input.
TEST(G7231Decoder, FramesDecodeByTheirOwnSize) {
  Decoder dec;
  const std::vector<uint8_t> speech = Stream("speech63.tco");
  ASSERT_GE(speech.size(), 24u);
  const int lowGains[4] = {24 * 30 + 1, 24 * 31 + 2, 24 * 32 + 3, 24 * 33 + 4};
  const std::vector<uint8_t> frames[] = {
      std::vector<uint8_t>(speech.begin(), speech.begin() + 24), LowRateFrame(0x102030, 60, 80, lowGains, 77),
      SidFrame(0x203040, 30), std::vector<uint8_t>{3}};
  for (const std::vector<uint8_t>& f : frames) {
    int16_t out[kFrameSamples];
    // Exactly the frame: decoded, all of it consumed, the allocation exact so
    // that any read past the frame is caught.
    std::vector<uint8_t> exact(f);
    AudioDecIo io{};
    io.input = exact.data();
    io.inputLength = static_cast<int32_t>(exact.size());
    io.output = out;
    io.outputCapacity = sizeof(out);
    EXPECT_EQ(G7231Dec_DecodeFrame(dec.handle, &io), AUDIO_OK) << "frame of " << f.size() << " bytes";
    EXPECT_EQ(io.consumed, static_cast<int32_t>(f.size()));
    EXPECT_EQ(io.produced, 2 * kFrameSamples);
    // One byte short: nothing consumed.
    io = AudioDecIo{};
    io.input = exact.data();
    io.inputLength = static_cast<int32_t>(exact.size()) - 1;
    io.output = out;
    io.outputCapacity = sizeof(out);
    EXPECT_EQ(G7231Dec_DecodeFrame(dec.handle, &io), AUDIO_NEED_MORE_INPUT);
    EXPECT_EQ(io.consumed, 0);
    EXPECT_EQ(io.produced, 0);
  }
}

// The output capacity is honoured: below one frame nothing is written or consumed.
TEST(G7231Decoder, HonoursOutputCapacity) {
  Decoder dec;
  const std::vector<uint8_t> speech = Stream("speech63.tco");
  ASSERT_GE(speech.size(), 24u);
  std::vector<int16_t> out(kFrameSamples + 8, 0x5a5a);
  AudioDecIo io{};
  io.input = speech.data();
  io.inputLength = 24;
  io.output = out.data();
  io.outputCapacity = 2 * kFrameSamples - 2;
  EXPECT_EQ(G7231Dec_DecodeFrame(dec.handle, &io), AUDIO_ERR_OUTPUT_SPACE);
  EXPECT_EQ(io.consumed, 0);
  EXPECT_EQ(io.produced, 0);
  for (int16_t v : out) ASSERT_EQ(v, 0x5a5a);
}

TEST(G7231Decoder, CallRules) {
  AudioCodecParam param{};
  param.sampleRate = 5300;
  CodecMemRecord mem{};
  EXPECT_EQ(G7231Dec_GetMemSize(&param, nullptr), AUDIO_ERR_NULL);
  ASSERT_EQ(G7231Dec_GetMemSize(&param, &mem), AUDIO_OK);
  CodecBlock block(mem);
  void* handle = nullptr;
  EXPECT_EQ(G7231Dec_Create(nullptr, &block.record, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(G7231Dec_Create(&param, nullptr, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(G7231Dec_Create(&param, &block.record, nullptr), AUDIO_ERR_NULL);
  CodecMemRecord small = block.record;
  small.size = 671;
  EXPECT_EQ(G7231Dec_Create(&param, &small, &handle), static_cast<int32_t>(0x8000000A));  // below the size
  CodecMemRecord odd = block.record;
  odd.base = static_cast<uint8_t*>(odd.base) + 1;  // refused before anything is written
  EXPECT_EQ(G7231Dec_Create(&param, &odd, &handle), AUDIO_ERR_MEMORY_SIZE);
  CodecMemRecord none = block.record;
  none.base = nullptr;
  EXPECT_EQ(G7231Dec_Create(&param, &none, &handle), AUDIO_ERR_NULL);
  for (uint32_t rate : {0u, 5299u, 8000u, 64000u}) {
    param.sampleRate = rate;
    EXPECT_EQ(G7231Dec_Create(&param, &block.record, &handle), AUDIO_ERR_BITRATE) << rate;
  }
  param.sampleRate = 6300;
  ASSERT_EQ(G7231Dec_Create(&param, &block.record, &handle), AUDIO_OK);
  EXPECT_EQ(handle, block.record.base);
  AudioDecIo io{};
  EXPECT_EQ(G7231Dec_DecodeFrame(nullptr, &io), AUDIO_ERR_HANDLE);
  EXPECT_EQ(G7231Dec_DecodeFrame(handle, nullptr), AUDIO_ERR_NULL);
  io.inputLength = 24;
  EXPECT_EQ(G7231Dec_DecodeFrame(handle, &io), AUDIO_ERR_NULL);
}

namespace {

struct Encoder {
  Encoder(uint32_t bitrate, bool vad) {
    AudioCodecParam param{};
    param.sampleRate = 8000;
    param.channels = 1;
    param.bitrate = bitrate;
    param.flag = vad ? 1 : 0;
    CodecMemRecord mem{};
    EXPECT_EQ(G7231Enc_GetMemSize(&param, &mem), AUDIO_OK);
    EXPECT_EQ(mem.size, 1760u);
    EXPECT_EQ(mem.alignment, 32u);
    block.reset(new CodecBlock(mem));
    EXPECT_EQ(G7231Enc_Create(&param, &block->record, &handle), AUDIO_OK);
  }
  // Encodes whole frames of pcm; each frame's size is checked against its type.
  std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm, std::vector<int>* kinds = nullptr) {
    std::vector<uint8_t> stream;
    for (size_t i = 0; i + kFrameSamples <= pcm.size(); i += kFrameSamples) {
      uint8_t out[G7231_MAX_FRAME_BYTES];
      AudioEncIo io{};
      io.pcm = pcm.data() + i;
      io.output = out;
      EXPECT_EQ(G7231Enc_EncodeFrame(handle, &io), AUDIO_OK);
      EXPECT_EQ(io.outputLength, kBytesByType[out[0] & 3]);
      if (kinds) kinds->push_back(out[0] & 3);
      stream.insert(stream.end(), out, out + io.outputLength);
    }
    return stream;
  }
  std::unique_ptr<CodecBlock> block;
  void* handle = nullptr;
};

}  // namespace


// Best signal-to-noise ratio of decoded against input over lags 0..200.
double AlignedSnr(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int* lagOut) {
  double best = -1e9;
  for (int lag = 0; lag <= 200; ++lag) {
    const size_t n = std::min(input.size(), decoded.size() - lag);
    const double snr = studio_test::Snr(input.data(), decoded.data() + lag, n);
    if (snr > best) {
      best = snr;
      *lagOut = lag;
    }
  }
  return best;
}

// At 6.3 kbit/s without voice activity detection our frames are ffmpeg's
// encoder's frames, byte for byte.
TEST(G7231Encoder, SameFramesAsFfmpegEncoder) {
  for (const char* name : {"speech", "loud"}) {
    const std::vector<int16_t> pcm = ReadPcm16(MediaPath(std::string("g7231/") + name + ".pcm"));
    const std::vector<uint8_t> ref = Stream(std::string(name) + "63.tco");
    ASSERT_GE(pcm.size(), 100u * kFrameSamples);
    Encoder enc(6300, false);
    const std::vector<uint8_t> ours = enc.EncodeAll(pcm);
    // ffmpeg also codes the last partial frame, padded with silence.
    ASSERT_EQ(ours.size(), pcm.size() / kFrameSamples * 24) << name;
    ASSERT_GE(ref.size(), ours.size()) << name;
    for (size_t i = 0; i < ours.size(); i += 24)
      ASSERT_EQ(0, std::memcmp(&ours[i], &ref[i], 24)) << name << ": frame " << i / 24;
  }
}

// Both rates, with and without voice activity detection: ffmpeg decodes our
// streams to the same samples as our decoder, close to the input; with the
// detector on, every pause opens with an SID frame after speech and goes on
// with untransmitted frames.
TEST(G7231Encoder, OwnStreamsDecodeAlikeAndFollowTheInput) {
  const std::vector<int16_t> speech = ReadPcm16(MediaPath("g7231/speech.pcm"));
  ASSERT_GE(speech.size(), 100u * kFrameSamples);
  for (uint32_t rate : {6300u, 5300u}) {
    for (bool vad : {false, true}) {
      SCOPED_TRACE(::testing::Message() << rate << " bit/s, detection " << (vad ? "on" : "off"));
      Encoder enc(rate, vad);
      std::vector<int> kinds;
      const std::vector<uint8_t> stream = enc.EncodeAll(speech, &kinds);
      const int activeType = rate == 6300 ? 0 : 1;
      int sid = 0, untransmitted = 0;
      for (size_t i = 0; i < kinds.size(); ++i) {
        if (!vad) {
          ASSERT_EQ(kinds[i], activeType) << "frame " << i;
          continue;
        }
        ASSERT_NE(kinds[i], 1 - activeType) << "frame " << i;  // the rate never changes
        if (kinds[i] != activeType && i > 0 && kinds[i - 1] == activeType) {
          EXPECT_EQ(kinds[i], 2) << "frame " << i;
        }
        sid += kinds[i] == 2;
        untransmitted += kinds[i] == 3;
      }
      if (vad) {
        EXPECT_GE(sid, 2);  // the two pauses
        EXPECT_GE(untransmitted, 10);
      }
      Decoder dec;
      const std::vector<int16_t> ours = dec.DecodeAll(stream);
      const std::vector<int16_t> ref = FfmpegDecode(stream, "g7231_own");
      ExpectSame(ours, ref, "our stream");
      // The coder delays the sound by 60 samples; measured 12.1 to 13.0 dB.
      int lag = 0;
      EXPECT_GE(AlignedSnr(speech, ref, &lag), 11.0);
      EXPECT_EQ(lag, 60);
    }
  }
}

// Extreme input (full-scale noise, a full-scale square wave, a lone click in
// silence) at both rates: every frame is well formed, nothing overflows
// (the sanitizers watch) and ffmpeg decodes the frames as our decoder does.
TEST(G7231Encoder, ExtremeInput) {
  std::vector<int16_t> pcm;
  uint32_t seed = 12345;
  for (int i = 0; i < 30 * kFrameSamples; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pcm.push_back(static_cast<int16_t>(seed >> 16));
  }
  for (int i = 0; i < 30 * kFrameSamples; ++i) pcm.push_back((i / 23) % 2 ? 32767 : -32768);
  for (int i = 0; i < 30 * kFrameSamples; ++i) pcm.push_back(i == 7 * kFrameSamples + 100 ? 32767 : 0);
  for (uint32_t rate : {6300u, 5300u}) {
    for (bool vad : {false, true}) {
      SCOPED_TRACE(::testing::Message() << rate << " bit/s, detection " << (vad ? "on" : "off"));
      Encoder enc(rate, vad);
      const std::vector<uint8_t> stream = enc.EncodeAll(pcm);
      Decoder dec;
      ExpectSame(dec.DecodeAll(stream), FfmpegDecode(stream, "g7231_extreme"), "extreme input");
    }
  }
}

// The caller's samples are read, never filtered in place.
TEST(G7231Encoder, LeavesTheInputAsGiven) {
  const std::vector<int16_t> speech = ReadPcm16(MediaPath("g7231/speech.pcm"));
  ASSERT_GE(speech.size(), 10u * kFrameSamples);
  Encoder enc(5300, true);
  for (int f = 0; f < 10; ++f) {
    std::vector<int16_t> pcm(speech.begin() + f * kFrameSamples, speech.begin() + (f + 1) * kFrameSamples);
    const std::vector<int16_t> before = pcm;
    uint8_t out[G7231_MAX_FRAME_BYTES];
    AudioEncIo io{};
    io.pcm = pcm.data();
    io.output = out;
    ASSERT_EQ(G7231Enc_EncodeFrame(enc.handle, &io), AUDIO_OK);
    ASSERT_EQ(pcm, before) << "frame " << f;
  }
}

TEST(G7231Encoder, CallRules) {
  uint32_t bytes = 0;
  EXPECT_EQ(G7231Enc_GetFrameBytes(nullptr), AUDIO_ERR_NULL);
  EXPECT_EQ(G7231Enc_GetFrameBytes(&bytes), AUDIO_OK);
  EXPECT_EQ(bytes, 480u);
  AudioCodecParam param{};
  param.sampleRate = 8000;
  param.channels = 1;
  param.bitrate = 6300;
  CodecMemRecord mem{};
  EXPECT_EQ(G7231Enc_GetMemSize(&param, nullptr), AUDIO_ERR_NULL);
  ASSERT_EQ(G7231Enc_GetMemSize(&param, &mem), AUDIO_OK);
  CodecBlock block(mem);
  void* handle = nullptr;
  EXPECT_EQ(G7231Enc_Create(nullptr, &block.record, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(G7231Enc_Create(&param, nullptr, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(G7231Enc_Create(&param, &block.record, nullptr), AUDIO_ERR_NULL);
  struct Case {
    uint32_t rate, channels;
    int32_t result;
  };
  for (const Case& c : {Case{16000, 1, AUDIO_ERR_SAMPLE_RATE}, Case{8000, 2, AUDIO_ERR_CHANNELS},
                        Case{44100, 2, AUDIO_ERR_SAMPLE_RATE}}) {
    AudioCodecParam p = param;
    p.sampleRate = c.rate;
    p.channels = c.channels;
    EXPECT_EQ(G7231Enc_Create(&p, &block.record, &handle), c.result) << c.rate << " Hz, " << c.channels;
  }
  CodecMemRecord small = block.record;
  small.size = 1759;
  EXPECT_EQ(G7231Enc_Create(&param, &small, &handle), static_cast<int32_t>(0x8000000A));  // below the size
  CodecMemRecord odd = block.record;
  odd.base = static_cast<uint8_t*>(odd.base) + 1;  // refused before anything is written
  EXPECT_EQ(G7231Enc_Create(&param, &odd, &handle), AUDIO_ERR_MEMORY_SIZE);
  CodecMemRecord none = block.record;
  none.base = nullptr;
  EXPECT_EQ(G7231Enc_Create(&param, &none, &handle), AUDIO_ERR_NULL);
  // A bit rate other than the two is refused after the block was cleared; no
  // handle is written.
  std::memset(block.record.base, 0xaa, block.record.size);
  param.bitrate = 8000;
  handle = nullptr;
  EXPECT_EQ(G7231Enc_Create(&param, &block.record, &handle), AUDIO_ERR_BITRATE);
  EXPECT_EQ(handle, nullptr);
  const uint8_t* b = static_cast<const uint8_t*>(block.record.base);
  for (uint32_t i = 0; i < block.record.size; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
  param.bitrate = 5300;
  ASSERT_EQ(G7231Enc_Create(&param, &block.record, &handle), AUDIO_OK);
  EXPECT_EQ(handle, block.record.base);
  AudioEncIo io{};
  EXPECT_EQ(G7231Enc_EncodeFrame(nullptr, &io), AUDIO_ERR_HANDLE);
  EXPECT_EQ(G7231Enc_EncodeFrame(handle, nullptr), AUDIO_ERR_NULL);
  EXPECT_EQ(G7231Enc_EncodeFrame(handle, &io), AUDIO_ERR_NULL);
}
