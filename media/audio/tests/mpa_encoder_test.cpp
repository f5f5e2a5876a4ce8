// MPEG audio Layer II encoder: its frames decoded by ffmpeg and by libmad
// match the input within a signal-to-noise bound, headers and frame sizes per
// bit rate and sampling frequency, and the call rules.
#include <gtest/gtest.h>
#include <mad.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/tests/audio_test_util.h"

using namespace audiotest;

namespace {

// Builds synthetic PCM, codes it through the MpaEnc calls, decodes the resulting stream and
// measures how far the sound moved. TestSignal feeds Encode, which returns the frames back to back
// along with their lengths. DecodeMad, or ffmpeg through temporary files, turns that stream back
// into samples, and BestSnrDb aligns them with the input before comparing. One Config travels
// through the chain, so the decoder's view of rate, channels and bit rate is held against what the
// encoder was given. The last test skips the decoders and pins the return codes of the interface.
struct Config {
  uint32_t sampleRate, channels, bitrate;
  // Read by the ffmpeg/libmad comparison; tests that compare no SNR pass 0.
  double minSnrDb;
};

// Interleaved tones under a slow envelope between 0.2 and 1.0. The peak is at most 9000 + 5000 +
// 2500 = 16500, so the cast to 16 bits cannot overflow.
std::vector<int16_t> TestSignal(uint32_t rate, uint32_t channels, size_t frames) {
  const size_t n = frames * 1152;
  std::vector<int16_t> pcm(n * channels);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t);
    for (uint32_t ch = 0; ch < channels; ++ch) {
      // The second channel gets other frequencies, so swapped or mixed channels lower the SNR. Its
      // highest tone, 3100 x 1.37 = 4247 Hz, stays below half of the lowest rate used, 16000 Hz.
      const double f = ch == 0 ? 1.0 : 1.37;
      const double v = env * (9000 * std::sin(2 * M_PI * 440 * f * t) + 5000 * std::sin(2 * M_PI * 1250 * f * t) +
                              2500 * std::sin(2 * M_PI * 3100 * f * t));
      pcm[i * channels + ch] = static_cast<int16_t>(std::lround(v));
    }
  }
  return pcm;
}

// frameBytes holds the length of each frame in stream order; adding them up gives the offset of
// the next frame in stream.
struct Encoded {
  std::vector<uint8_t> stream;
  std::vector<int> frameBytes;
};

// Returns the first error from Create or EncodeFrame; frames coded before an error stay in out.
// Samples after the last whole frame of 1152 per channel are not coded.
int32_t Encode(const Config& c, const std::vector<int16_t>& pcm, Encoded* out) {
  AudioCodecParam p{};
  p.sampleRate = c.sampleRate;
  p.channels = c.channels;
  p.bitrate = c.bitrate;
  p.flag = 1;
  CodecMemRecord mem{};
  EXPECT_EQ(MpaEnc_GetMemSize(&p, &mem), AUDIO_OK);
  // The block is the encoder's memory and must outlive the last use of handle.
  CodecBlock block(mem);
  void* handle = nullptr;
  const int32_t created = MpaEnc_Create(&p, &block.record, &handle);
  if (created != AUDIO_OK) return created;
  const size_t step = 1152 * c.channels;
  for (size_t at = 0; at + step <= pcm.size(); at += step) {
    uint8_t frame[MPAENC_MAX_OUTPUT_BYTES];
    AudioEncIo io{};
    io.pcm = pcm.data() + at;
    io.output = frame;
    const int32_t r = MpaEnc_EncodeFrame(handle, &io);
    if (r != AUDIO_OK) return r;
    out->stream.insert(out->stream.end(), frame, frame + io.outputLength);
    out->frameBytes.push_back(io.outputLength);
  }
  return AUDIO_OK;
}

// Rounds, clips and shifts libmad's fixed point (28 fraction bits) to 16 bits. The added 1 << 12
// is half an output step: 0.5 is 1 << 27, and after the shift by 13 gives 16384. Clipping to
// MAD_F_ONE - 1 gives 32767, where MAD_F_ONE itself would give 32768 and wrap.
int16_t MadToPcm(mad_fixed_t v) {
  v += 1L << (MAD_F_FRACBITS - 16);
  if (v >= MAD_F_ONE) v = MAD_F_ONE - 1;
  if (v < -MAD_F_ONE) v = -MAD_F_ONE;
  return static_cast<int16_t>(v >> (MAD_F_FRACBITS + 1 - 16));
}

// Decodes with libmad; every frame must decode, with the stream's parameters.
std::vector<int16_t> DecodeMad(const std::vector<uint8_t>& stream, const Config& c, int* frames) {
  std::vector<uint8_t> padded(stream);
  // libmad reads a little past a frame's end and reports the last frame as incomplete without
  // these guard bytes. The stream keeps pointers into padded, so padded must live until decoding
  // is over.
  padded.resize(stream.size() + MAD_BUFFER_GUARD, 0);
  mad_stream ms;
  mad_frame mf;
  mad_synth synth;
  mad_stream_init(&ms);
  mad_frame_init(&mf);
  mad_synth_init(&synth);
  mad_stream_buffer(&ms, padded.data(), padded.size());
  std::vector<int16_t> pcm;
  *frames = 0;
  // Any error ends the loop, recoverable ones too, so a damaged frame shows up as a short frame
  // count in the caller.
  while (mad_frame_decode(&mf, &ms) == 0) {
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function returns a
    // vector.
    EXPECT_EQ(mf.header.layer, MAD_LAYER_II);
    EXPECT_EQ(mf.header.samplerate, c.sampleRate);
    EXPECT_EQ(mf.header.bitrate, c.bitrate);
    EXPECT_EQ(mf.header.mode, c.channels == 2 ? MAD_MODE_STEREO : MAD_MODE_SINGLE_CHANNEL);
    mad_synth_frame(&synth, &mf);
    for (unsigned i = 0; i < synth.pcm.length; ++i)
      for (unsigned ch = 0; ch < synth.pcm.channels; ++ch) pcm.push_back(MadToPcm(synth.pcm.samples[ch][i]));
    ++*frames;
  }
  // Both are normal ends: the data ran out, or the zero guard bytes hold no sync word.
  EXPECT_TRUE(ms.error == MAD_ERROR_BUFLEN || ms.error == MAD_ERROR_LOSTSYNC) << mad_stream_errorstr(&ms);
  mad_synth_finish(&synth);
  mad_frame_finish(&mf);
  mad_stream_finish(&ms);
  return pcm;
}

// Compares in[i] with out[i + lag], counted in samples per channel. The caller must keep to + lag
// within out.
double SnrDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out, uint32_t channels, size_t lag,
             size_t from, size_t to) {
  double signal = 0, noise = 0;
  for (size_t i = from; i < to; ++i)
    for (uint32_t ch = 0; ch < channels; ++ch) {
      const double a = in[i * channels + ch], b = out[(i + lag) * channels + ch];
      signal += a * a;
      noise += (a - b) * (a - b);
    }
  // The floor keeps an exact match from dividing by zero.
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// Signal-to-noise ratio of the decoding against the input, at the delay that
// fits best (the filter banks' delay, found on a stretch of 2304 samples),
// over the frames after the first two.
double BestSnrDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out, uint32_t channels) {
  const size_t n = in.size() / channels;
  // Stopping one frame early leaves room for the lag: the last index read is n - 1153 + 1151 = n -
  // 2. The search stretch ends at 4608, so the input needs at least 5 frames.
  const size_t from = 2 * 1152, to = n - 1152;
  // Too short a decoding gives a value below every bound, so the test fails instead of reading
  // past the end.
  if (out.size() < n * channels) return -100;
  size_t bestLag = 0;
  double best = -1000;
  for (size_t lag = 0; lag < 1152; ++lag) {
    const double snr = SnrDb(in, out, channels, lag, from, from + 2304);
    if (snr > best) {
      best = snr;
      bestLag = lag;
    }
  }
  return SnrDb(in, out, channels, bestLag, from, to);
}

TEST(MpaEncoder, DecodedByFfmpegAndLibmad) {
  // Bounds a few dB under what the fixed allocation reaches on this signal.
  const Config configs[] = {{44100, 1, 128000, 33}, {48000, 2, 64000, 17},  {48000, 2, 192000, 25},
                            {32000, 2, 128000, 21}, {44100, 2, 384000, 40}, {24000, 1, 64000, 29},
                            {22050, 2, 96000, 22},  {16000, 1, 32000, 19}};
  studio_test::TempDir dir;
  for (const Config& c : configs) {
    SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz " + std::to_string(c.channels) + " ch " +
                 std::to_string(c.bitrate));
    const std::vector<int16_t> pcm = TestSignal(c.sampleRate, c.channels, 24);
    Encoded enc;
    ASSERT_EQ(Encode(c, pcm, &enc), AUDIO_OK);
    ASSERT_EQ(enc.frameBytes.size(), 24u);
    // Frame sizes: 144 x bit rate / sampling frequency bytes, one more with padding.
    const uint32_t whole = 144 * c.bitrate / c.sampleRate;
    // A remainder means some frames need padding. 48000 Hz at 64000 gives exactly 192 bytes, so
    // there no frame may set the bit.
    const bool padded = (144 * c.bitrate) % c.sampleRate != 0;
    size_t pos = 0;
    for (int bytes : enc.frameBytes) {
      // The position advances by the reported lengths, so one wrong length also makes the next
      // header check miss the sync word.
      const uint8_t* h = enc.stream.data() + pos;
      const bool pad = (h[2] >> 1) & 1;
      EXPECT_EQ(bytes, static_cast<int>(whole + (pad ? 1 : 0)));
      if (!padded) {
        EXPECT_FALSE(pad);
      }
      EXPECT_EQ(h[0], 0xFF);
      // The ID bit is set for 32000 Hz and above (MPEG-1) and clear for the half rates.
      EXPECT_EQ(h[1] & 0xFE, c.sampleRate >= 32000 ? 0xFC : 0xF4);  // sync, ID, layer II
      EXPECT_EQ(h[1] & 1, 1);                                          // no CRC
      EXPECT_EQ(h[3] >> 6, c.channels == 2 ? 0 : 3);
      pos += static_cast<size_t>(bytes);
    }
    int madFrames = 0;
    const std::vector<int16_t> mad = DecodeMad(enc.stream, c, &madFrames);
    EXPECT_EQ(madFrames, 24);
    const double madSnr = BestSnrDb(pcm, mad, c.channels);
    EXPECT_GT(madSnr, c.minSnrDb) << "libmad";

    const std::string in = dir.File("a.mp2"), out = dir.File("a.s16");
    ASSERT_TRUE(studio_test::WriteBytes(in, enc.stream.data(), enc.stream.size()));
    std::string errors;
    ASSERT_EQ(studio_test::RunFfmpeg({"-f", "mp3", "-i", in, "-f", "s16le", out}, &errors), 0) << errors;
    const std::vector<int16_t> ff = ReadPcm16(out);
    EXPECT_EQ(ff.size(), pcm.size());
    const double ffSnr = BestSnrDb(pcm, ff, c.channels);
    EXPECT_GT(ffSnr, c.minSnrDb) << "ffmpeg";
    std::printf("%u Hz %u ch %u bit/s: SNR libmad %.1f dB, ffmpeg %.1f dB\n", c.sampleRate, c.channels, c.bitrate,
                madSnr, ffSnr);
  }
}

// 44100 Hz at 128 kbit/s: 417.959 bytes per frame, so frames of 417 bytes and
// padded ones of 418, the padded share that fraction.
TEST(MpaEncoder, PaddingFollowsTheFraction) {
  const Config c{44100, 1, 128000, 0};
  const std::vector<int16_t> pcm = TestSignal(44100, 1, 100);
  Encoded enc;
  ASSERT_EQ(Encode(c, pcm, &enc), AUDIO_OK);
  int padded = 0;
  for (int b : enc.frameBytes) {
    ASSERT_TRUE(b == 417 || b == 418) << b;
    padded += b == 418;
  }
  // 100 frames x 0.959 is 95.9; the range leaves room for where the padding count starts.
  EXPECT_GE(padded, 94);
  EXPECT_LE(padded, 96);
}

// Full-scale input (a square wave at the limits, then full-scale noise) codes
// into frames that decode, and the square wave keeps its level.
TEST(MpaEncoder, FullScaleInput) {
  const Config c{44100, 2, 192000, 0};
  std::vector<int16_t> pcm(1152 * 2 * 8);
  uint32_t seed = 99;
  for (size_t i = 0; i < pcm.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // i / 2 is the sample index, so both channels carry the same wave, switching every 40 samples.
    // The wave fills the first 4 of 8 frames.
    pcm[i] = i < pcm.size() / 2 ? ((i / 2 / 40) % 2 ? 32767 : -32768) : static_cast<int16_t>(seed >> 16);
  }
  Encoded enc;
  ASSERT_EQ(Encode(c, pcm, &enc), AUDIO_OK);
  int frames = 0;
  const std::vector<int16_t> mad = DecodeMad(enc.stream, c, &frames);
  ASSERT_EQ(frames, 8);
  // Compares the second frame, with the decoding read 481 samples later for the filter banks'
  // delay. That range ends at sample 2785, well before the noise starts at 4608.
  EXPECT_NEAR(LevelDiffDb(pcm.data() + 1152 * 2, mad.data() + 1152 * 2 + 481 * 2, 1152 * 2), 0.0, 1.5);
}

// Silence decodes to silence.
TEST(MpaEncoder, SilenceStaysSilent) {
  const Config c{48000, 2, 128000, 0};
  const std::vector<int16_t> pcm(1152 * 2 * 6, 0);
  Encoded enc;
  ASSERT_EQ(Encode(c, pcm, &enc), AUDIO_OK);
  int frames = 0;
  const std::vector<int16_t> mad = DecodeMad(enc.stream, c, &frames);
  ASSERT_EQ(frames, 6);
  // One unit is allowed for rounding.
  for (int16_t v : mad) ASSERT_LE(std::abs(v), 1);
}

TEST(MpaEncoder, CallRules) {
  struct Case {
    uint32_t sampleRate, channels, bitrate;
    int32_t result;
  };
  // The permitted bit rates depend on the sampling frequency: 144000 passes at 24000 Hz but not at
  // 48000, and 192000 the other way round. 8999 passes at 16000 Hz, so the rate need not be an
  // exact table value.
  const Case cases[] = {
      {24000, 1, 144000, AUDIO_OK},          {24000, 1, 192000, AUDIO_ERR_BITRATE},
      {48000, 2, 384000, AUDIO_OK},          {48000, 2, 144000, AUDIO_ERR_BITRATE},
      {44100, 1, 500, AUDIO_ERR_BITRATE},    {44100, 1, 0, AUDIO_ERR_BITRATE},
      {16000, 1, 8999, AUDIO_OK},            {11025, 1, 64000, AUDIO_ERR_SAMPLE_RATE},
      {44100, 3, 128000, AUDIO_ERR_CHANNELS}, {44100, 0, 128000, AUDIO_ERR_CHANNELS},
  };
  for (const Case& c : cases) {
    AudioCodecParam p{};
    p.sampleRate = c.sampleRate;
    p.channels = c.channels;
    p.bitrate = c.bitrate;
    CodecMemRecord mem{};
    // The size query succeeds even for parameters that Create then refuses.
    ASSERT_EQ(MpaEnc_GetMemSize(&p, &mem), AUDIO_OK);
    EXPECT_EQ(mem.size, 27984u);
    EXPECT_EQ(mem.alignment, 128u);
    CodecBlock block(mem);
    // A non-null start value shows that a failed Create clears the handle.
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(MpaEnc_Create(&p, &block.record, &handle), c.result) << c.sampleRate << " " << c.bitrate;
    if (c.result != AUDIO_OK) {
      EXPECT_EQ(handle, nullptr);
    }
  }
  AudioCodecParam p{};
  p.sampleRate = 48000;
  p.channels = 1;
  p.bitrate = 64000;
  CodecMemRecord mem{};
  EXPECT_EQ(MpaEnc_GetMemSize(nullptr, &mem), AUDIO_ERR_NULL);
  ASSERT_EQ(MpaEnc_GetMemSize(&p, &mem), AUDIO_OK);
  CodecBlock block(mem);
  void* handle = nullptr;
  CodecMemRecord none = block.record;
  none.base = nullptr;
  EXPECT_EQ(MpaEnc_Create(&p, &none, &handle), AUDIO_ERR_MEMORY);
  CodecMemRecord small = block.record;
  small.size = 27983;
  EXPECT_EQ(MpaEnc_Create(&p, &small, &handle), AUDIO_ERR_MEMORY_SIZE);
  EXPECT_EQ(MpaEnc_Create(&p, &block.record, nullptr), AUDIO_ERR_NULL);
  ASSERT_EQ(MpaEnc_Create(&p, &block.record, &handle), AUDIO_OK);
  std::vector<int16_t> pcm(1152);
  uint8_t out[MPAENC_MAX_OUTPUT_BYTES];
  AudioEncIo io{};
  io.pcm = pcm.data();
  io.output = out;
  EXPECT_EQ(MpaEnc_EncodeFrame(nullptr, &io), AUDIO_ERR_NULL);
  EXPECT_EQ(MpaEnc_EncodeFrame(handle, nullptr), AUDIO_ERR_HANDLE);
  io.pcm = nullptr;
  EXPECT_EQ(MpaEnc_EncodeFrame(handle, &io), AUDIO_ERR_MEMORY);
  io.pcm = pcm.data();
  // The same handle still encodes after the refused call.
  EXPECT_EQ(MpaEnc_EncodeFrame(handle, &io), AUDIO_OK);
  EXPECT_EQ(io.outputLength, 192);
  uint32_t bytes = 0;
  EXPECT_EQ(MpaEnc_GetFrameBytes(&bytes), AUDIO_OK);
  // 1152 samples of 2 bytes. The call takes no handle or parameters, so the figure does not follow
  // the channel count.
  EXPECT_EQ(bytes, 2304u);
}

}  // namespace
