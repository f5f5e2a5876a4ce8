// What Tansoq's tests ask of the reference tools about a written movie:
// ffprobe's facts, ffmpeg's decoding messages, and ffmpeg's decoding of the
// pictures and sound compared with what went in. Files, temporary folders,
// running programs and PSNR come from studio_test.h.
#ifndef TANSOQ_TESTKIT_MEDIA_CHECK_H
#define TANSOQ_TESTKIT_MEDIA_CHECK_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "studio_test.h"

namespace tsqtest {

// What ffmpeg says while it decodes the whole file (empty when all is well),
// at the given log level ("error", "warning").
inline std::string FfmpegDecodeMessages(const std::string& file, const char* level = "error") {
  std::string errors;
  const int status = studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", level, "-i", file, "-f", "null", "-"},
                                             nullptr, &errors);
  if (status != 0 && errors.empty()) errors = "ffmpeg exit status " + std::to_string(status);
  return errors;
}

// ffprobe's facts of one stream ("v:0", "a:0") or of the format ("").
inline std::map<std::string, std::string> ProbeFacts(const std::string& file, const std::string& stream) {
  std::vector<std::string> args = {"ffprobe", "-v", "error", "-of", "default=noprint_wrappers=1"};
  if (stream.empty()) {
    args.insert(args.end(), {"-show_entries", "format=duration,start_time,nb_streams"});
  } else {
    args.insert(args.end(), {"-select_streams", stream, "-show_entries",
                             "stream=codec_name,profile,width,height,r_frame_rate,sample_rate,channels,nb_frames,"
                             "duration,start_time,duration_ts"});
  }
  args.push_back(file);
  std::string text;
  studio_test::RunProgram(args, &text);
  std::map<std::string, std::string> facts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    if (eol == std::string::npos) break;
    pos = eol + 1;
  }
  return facts;
}

// A fact as a number; -1 when it is missing.
inline double ProbeNumber(const std::map<std::string, std::string>& facts, const std::string& key) {
  auto it = facts.find(key);
  return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
}

// Mean luma PSNR of ffmpeg's decoding against the source pictures (planar
// 4:2:0, all frames); *frames receives the count decoded.
inline double FfmpegLumaPsnr(const std::string& file, const std::vector<uint8_t>& ref, uint32_t w, uint32_t h,
                             size_t* frames) {
  std::string dec;
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt",
                           "yuv420p", "-"},
                          &dec);
  const size_t frameBytes = size_t(w) * h * 3 / 2;
  *frames = dec.size() / frameBytes;
  if (*frames == 0 || dec.size() != ref.size()) return 0;
  double total = 0;
  for (size_t f = 0; f < *frames; ++f) {
    total += studio_test::Psnr(reinterpret_cast<const uint8_t*>(dec.data()) + f * frameBytes,
                               ref.data() + f * frameBytes, size_t(w) * h);
  }
  return total / *frames;
}

// ffmpeg's decoding of the first sound stream as 16-bit PCM of `channels`.
inline std::vector<int16_t> FfmpegDecodeSound(const std::string& file, uint32_t channels) {
  std::string raw;
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a:0", "-f", "s16le", "-ac",
                           std::to_string(channels), "-acodec", "pcm_s16le", "-"},
                          &raw);
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

// The lag (in samples, within +-range) at which b matches a best, and the
// signal-to-noise ratio there.
inline void AlignSound(const std::vector<double>& a, const std::vector<double>& b, int range, int* lag,
                       double* snr) {
  double best = -1e300;
  *lag = 0;
  for (int l = -range; l <= range; ++l) {
    double c = 0;
    for (size_t i = 2048; i + 2048 < a.size(); ++i) {
      const long j = long(i) + l;
      if (j >= 0 && size_t(j) < b.size()) c += a[i] * b[size_t(j)];
    }
    if (c > best) {
      best = c;
      *lag = l;
    }
  }
  double sig = 0, noise = 0;
  for (size_t i = 2048; i + 2048 < a.size(); ++i) {
    const long j = long(i) + *lag;
    if (j < 0 || size_t(j) >= b.size()) continue;
    sig += a[i] * a[i];
    noise += (a[i] - b[size_t(j)]) * (a[i] - b[size_t(j)]);
  }
  *snr = noise > 0 ? 10 * std::log10(sig / noise) : 99;
}

// One channel of interleaved PCM.
inline std::vector<double> SoundChannel(const std::vector<int16_t>& pcm, uint32_t channels, uint32_t which) {
  std::vector<double> out(pcm.size() / channels);
  for (size_t i = 0; i < out.size(); ++i) out[i] = pcm[i * channels + which];
  return out;
}

// ffmpeg's decoding against the input: in step (no lag), close to it, and
// complete to the last sample. ffmpeg trims the codec delay that the edit list
// names at the start but decodes the last frame whole, so up to one frame of
// silence may follow.
inline void ExpectSameSound(const std::vector<int16_t>& in, const std::vector<int16_t>& decoded, uint32_t channels) {
  ASSERT_GE(decoded.size(), in.size());
  EXPECT_LT(decoded.size(), in.size() + 1024 * channels);
  for (uint32_t c = 0; c < channels; ++c) {
    const std::vector<double> a = SoundChannel(in, channels, c), b = SoundChannel(decoded, channels, c);
    int lag;
    double snr;
    AlignSound(a, b, 64, &lag, &snr);
    EXPECT_EQ(lag, 0) << "channel " << c;
    EXPECT_GT(snr, 20.0) << "channel " << c;
    // The last 2048 samples, where a lost final frame would show.
    double sig = 0, noise = 0;
    for (size_t i = a.size() - 2048; i < a.size(); ++i) {
      sig += a[i] * a[i];
      noise += (a[i] - b[i]) * (a[i] - b[i]);
    }
    EXPECT_GT(10 * std::log10(sig / noise), 15.0) << "end of channel " << c;
  }
}

}  // namespace tsqtest

#endif  // TANSOQ_TESTKIT_MEDIA_CHECK_H
