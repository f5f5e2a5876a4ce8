// The sample-rate converter: parameter bounds, exact output counts and timing
// for every pair of common rates, level and frequency kept, aliasing of a
// sweep compared with sox.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/tests/audio_test_util.h"

using namespace audiotest;

namespace {

struct Converter {
  Converter(uint32_t type, uint32_t block, uint32_t in, uint32_t out) {
    param = ResamplerParam{type, block, in, out, 0, 0};
    CodecMemRecord mem{};
    EXPECT_EQ(Resampler_GetMemSize(&param, &mem), 0);
    memory = std::make_unique<CodecBlock>(mem);
    EXPECT_EQ(Resampler_Create(&param, &memory->record, &handle), 0);
    output.resize(param.outputBytes / 2 + 16, 0x5A5A);
  }
  // Feeds the samples block by block; returns everything produced.
  std::vector<int16_t> Run(const std::vector<int16_t>& in, int* stagedOnly = nullptr) {
    std::vector<int16_t> out;
    for (size_t i = 0; i + param.blockSamples <= in.size(); i += param.blockSamples) {
      ResamplerIo io{in.data() + i, output.data(), -1};
      const int32_t r = Resampler_Process(handle, &io);
      EXPECT_TRUE(r == 0 || r == 1) << r;
      if (r == 1) {
        EXPECT_EQ(io.outputSamples, -1);
        if (stagedOnly) ++*stagedOnly;
        continue;
      }
      EXPECT_LE(static_cast<uint32_t>(io.outputSamples) * 2, param.outputBytes);
      for (size_t k = param.outputBytes / 2; k < output.size(); ++k) EXPECT_EQ(output[k], 0x5A5A);
      out.insert(out.end(), output.begin(), output.begin() + io.outputSamples);
    }
    return out;
  }
  ResamplerParam param;
  std::unique_ptr<CodecBlock> memory;
  void* handle = nullptr;
  std::vector<int16_t> output;
};

std::vector<int16_t> Tone(double freq, uint32_t rate, size_t n, double amplitude = 16000) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * freq * i / rate)));
  return v;
}

// The converter's gain at 0 Hz: gainScale (12471 for the small filter,
// 14008 for the large one) / 8192 times the sum of the wing at whole samples
// (both sides) / 2^16, the wing being 32767 x sinc(0.9 i / 256) under a
// Kaiser window (beta 9) of the wing's length. 1 for linear interpolation.
double DcGain(uint32_t type) {
  if (type == 0) return 1.0;
  const bool large = type >= 3;
  const int n = large ? 8192 : 1536;
  auto i0 = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 200; ++k) {
      term *= (x / 2 / k) * (x / 2 / k);
      sum += term;
    }
    return sum;
  };
  double wingSum = 0;
  for (int i = 0; i < n; i += 256) {
    const double x = 0.9 * i / 256.0;
    const double sinc = i == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    const double r = static_cast<double>(i) / (n - 1);
    const double w = i0(9.0 * std::sqrt(1.0 - r * r)) / i0(9.0);
    wingSum += (i == 0 ? 1 : 2) * std::lround(32767.0 * sinc * w);
  }
  return (large ? 14008 : 12471) * wingSum / (1 << 29);
}

// SNR of out against the tone it should be: output j stands at input time
// j * in / out, at amplitude 16000 x gain.
double ToneSnr(const std::vector<int16_t>& out, double freq, uint32_t in, uint32_t outRate, size_t from,
               double gain) {
  double es = 0, ee = 0;
  for (size_t j = from; j < out.size(); ++j) {
    const double t = static_cast<double>(j) * in / outRate;
    const double ideal = gain * 16000 * std::sin(2 * M_PI * freq * t / in);
    es += ideal * ideal;
    ee += (out[j] - ideal) * (out[j] - ideal);
  }
  return 10 * std::log10(es / (ee + 1e-9));
}

// The gain of out against the tone, by least squares.
double ToneGain(const std::vector<int16_t>& out, double freq, uint32_t in, uint32_t outRate, size_t from) {
  double xy = 0, yy = 0;
  for (size_t j = from; j < out.size(); ++j) {
    const double t = static_cast<double>(j) * in / outRate;
    const double ideal = 16000 * std::sin(2 * M_PI * freq * t / in);
    xy += out[j] * ideal;
    yy += ideal * ideal;
  }
  return xy / yy;
}

TEST(Resampler, ParameterChecks) {
  struct Case {
    ResamplerParam p;
    int32_t code;
  };
  const Case cases[] = {{{1, 1024, 44100, 48000, 0, 0}, 0},
                        {{5, 1024, 44100, 48000, 0, 0}, AUDIO_ERR_HANDLE},
                        {{1, 0, 44100, 48000, 0, 0}, AUDIO_ERR_MODE},
                        {{1, RESAMPLER_MAX_BLOCK_SAMPLES + 1, 44100, 48000, 0, 0}, AUDIO_ERR_MODE},
                        {{1, 1024, 0, 48000, 0, 0}, AUDIO_ERR_MEMORY},
                        {{1, 1024, 44100, 0, 0, 0}, AUDIO_ERR_MEMORY},
                        {{1, 1024, 999, 8000, 0, 0}, AUDIO_ERR_SAMPLE_RATE},
                        {{1, 1024, 44100, 4000000, 0, 0}, AUDIO_ERR_SAMPLE_RATE},
                        {{1, 1024, 96000, 1900, 0, 0}, AUDIO_ERR_SAMPLE_RATE},  // ratio above 48
                        {{0, 1024, 0xFFFFFFFF, 48000, 0, 0}, AUDIO_ERR_SAMPLE_RATE}};
  for (const Case& c : cases) {
    ResamplerParam p = c.p;
    CodecMemRecord mem{};
    EXPECT_EQ(Resampler_GetMemSize(&p, &mem), c.code) << p.type << " " << p.blockSamples << " " << p.inRate << " " << p.outRate;
    CodecMemRecord big{};
    big.size = 1 << 20;
    CodecBlock block(big);
    void* h = nullptr;
    EXPECT_EQ(Resampler_Create(&p, &block.record, &h), c.code);
  }
  ResamplerParam p{1, 1024, 44100, 48000, 0, 0};
  CodecMemRecord mem{};
  EXPECT_EQ(Resampler_GetMemSize(nullptr, &mem), AUDIO_ERR_OUTPUT_SPACE);
  ASSERT_EQ(Resampler_GetMemSize(&p, &mem), 0);
  EXPECT_EQ(p.inputBytes, 2048u);
  EXPECT_EQ(p.outputBytes, 2248u);
  EXPECT_EQ(mem.alignment, 128u);
  void* h = nullptr;
  EXPECT_EQ(Resampler_Create(&p, &mem, &h), AUDIO_ERR_CHANNELS);  // no memory
  CodecMemRecord small = mem;
  small.size = mem.size - 1;
  CodecBlock smallBlock(small);
  EXPECT_EQ(Resampler_Create(&p, &smallBlock.record, &h), AUDIO_ERR_MEMORY_SIZE);
  Converter c(1, 1024, 44100, 48000);
  ResamplerIo io{};
  EXPECT_EQ(Resampler_Process(nullptr, &io), AUDIO_ERR_BITRATE);
  EXPECT_EQ(Resampler_Process(c.handle, nullptr), AUDIO_ERR_OUTPUT_SPACE);
  EXPECT_EQ(Resampler_Process(c.handle, &io), AUDIO_ERR_CHANNELS);
  // The first block is only stored.
  const std::vector<int16_t> in(1024, 100);
  io.input = in.data();
  io.output = c.output.data();
  io.outputSamples = -1;
  EXPECT_EQ(Resampler_Process(c.handle, &io), 1);
  EXPECT_EQ(io.outputSamples, -1);
}

// Every pair of common rates: output j is the tone at input time j * in / out
// (level, frequency and timing), and the count keeps pace with the input.
TEST(Resampler, EveryRatePairKeepsToneAndCount) {
  const uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  for (uint32_t in : rates) {
    for (uint32_t out : rates) {
      for (uint32_t block : {1024u, 32u}) {
        Converter c(1, block, in, out);
        const size_t n = block * (block == 32 ? 400 : 16);
        const double f = 0.08 * std::min(in, out);
        const std::vector<int16_t> produced = c.Run(Tone(f, in, n));
        const double expected = static_cast<double>(n) * out / in;
        const double lag = (block + 2.0 * (7 * std::max(1.0, double(in) / out) + 10) + 2) * out / in + 1;
        EXPECT_LE(produced.size(), expected + 1) << in << "->" << out << " block " << block;
        EXPECT_GE(produced.size(), expected - lag) << in << "->" << out << " block " << block;
        const double snr = ToneSnr(produced, f, in, out, 64, DcGain(1));
        EXPECT_GT(snr, 30.0) << in << "->" << out << " block " << block;
      }
    }
  }
}

// The gain of a low tone through a conversion from in to out: the filter's
// gain at 0 Hz; when downsampling by f = out / in, the gain scale becomes
// round(gainScale x f) and the filter is read every floor(f x 256) / 256 of an
// input sample, which sums its taps 256 / floor(f x 256) times as often.
double LowToneGain(uint32_t type, uint32_t in, uint32_t out) {
  const double f = static_cast<double>(out) / in;
  if (type == 0 || f >= 1) return DcGain(type);
  const double scale = type >= 3 ? 14008 : 12471;
  return DcGain(type) * std::floor(scale * f + 0.5) / scale * 256 / std::floor(f * 256);
}

// The level of a low tone: the converter's gain at 0 Hz, for each filter, up
// and down: about -1.45 dB with the small filter, -0.45 dB with the large one.
TEST(Resampler, LowToneLevelIsTheFiltersGain) {
  EXPECT_NEAR(20 * std::log10(DcGain(1)), -1.45, 0.01);
  EXPECT_NEAR(20 * std::log10(DcGain(3)), -0.45, 0.01);
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u}) {
    for (auto pair : {std::make_pair(44100u, 48000u), std::make_pair(48000u, 44100u), std::make_pair(48000u, 8000u),
                      std::make_pair(8000u, 48000u), std::make_pair(16000u, 16000u)}) {
      Converter c(type, 1024, pair.first, pair.second);
      const std::vector<int16_t> produced = c.Run(Tone(50, pair.first, pair.first * 2));
      const double gain = ToneGain(produced, 50, pair.first, pair.second, pair.second / 2);
      EXPECT_NEAR(20 * std::log10(gain), 20 * std::log10(LowToneGain(type, pair.first, pair.second)), 0.05)
          << type << " " << pair.first << "->" << pair.second;
    }
  }
}

// Two minutes of sound: no drift between input and output time.
TEST(Resampler, NoDriftOverTwoMinutes) {
  for (uint32_t type : {0u, 1u}) {
    for (auto pair : {std::make_pair(44100u, 48000u), std::make_pair(48000u, 44100u)}) {
      Converter c(type, 4096, pair.first, pair.second);
      const std::vector<int16_t> produced = c.Run(Tone(100, pair.first, pair.first * 120));
      const size_t lastSecond = produced.size() - pair.second;
      EXPECT_GT(ToneSnr(produced, 100, pair.first, pair.second, lastSecond, DcGain(type)), 40.0)
          << type << " " << pair.first;
    }
  }
}

// Energy of a linear sweep's output while the sweep is above 0.6 of the
// output's Nyquist band edge, relative to the energy while it is below 0.8 of
// it: what remains is aliasing.
double SweepAliasing(const std::vector<int16_t>& out, uint32_t in, uint32_t outRate) {
  const double seconds = 2.0, top = in / 2.0;
  double pass = 0, stop = 0;
  size_t np = 0, ns = 0;
  for (size_t j = 0; j < out.size(); ++j) {
    const double t = static_cast<double>(j) / outRate;
    const double f = 10 + (top - 10) * t / seconds;
    const double e = static_cast<double>(out[j]) * out[j];
    if (f < 0.4 * outRate) pass += e, ++np;
    if (f > 0.6 * outRate && t < seconds - 0.05) stop += e, ++ns;
  }
  return 10 * std::log10((stop / ns + 1e-9) / (pass / np));
}

TEST(Resampler, SweepAliasingAgainstSox) {
  const std::pair<uint32_t, uint32_t> pairs[] = {{48000, 8000}, {48000, 16000}, {44100, 22050}, {44100, 32000}};
  for (const auto& p : pairs) {
    const std::string base = "resample/sweep_" + std::to_string(p.first);
    const std::vector<int16_t> sweep = ReadPcm16(MediaPath(base + ".s16"));
    const std::vector<int16_t> sox = ReadPcm16(MediaPath(base + "_" + std::to_string(p.second) + ".sox.s16"));
    ASSERT_FALSE(sweep.empty());
    for (uint32_t type : {1u, 3u}) {
      Converter c(type, 1024, p.first, p.second);
      std::vector<int16_t> padded = sweep;
      padded.resize(padded.size() + 4096, 0);
      const std::vector<int16_t> ours = c.Run(padded);
      const double a = SweepAliasing(ours, p.first, p.second), s = SweepAliasing(sox, p.first, p.second);
      const std::string what = std::to_string(p.first) + "->" + std::to_string(p.second) + " type " +
                               std::to_string(type);
      RecordProperty("aliasing_db " + what, std::to_string(a) + " (sox " + std::to_string(s) + ")");
      // sox's own conversion shows that the measure sees a clean result.
      EXPECT_LT(s, -80.0) << what;
      EXPECT_LT(a, type == 1 ? -40.0 : -50.0) << what;
      // Ours stays within a fixed distance of sox: the small filter trades
      // stop-band depth for speed, the large one comes close.
      EXPECT_LT(a - s, type == 1 ? 50.0 : 30.0) << what << " sox " << s;
    }
  }
}

}  // namespace
