// Test helpers: files, shell commands, ffprobe's facts of a file, and
// ffmpeg's decoding of pictures and sound compared with what went in.
#ifndef TANSOQ_TESTKIT_MEDIA_CHECK_H
#define TANSOQ_TESTKIT_MEDIA_CHECK_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command and returns what it wrote to stdout and stderr.
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::vector<uint8_t> RunBinary(const std::string& command) {
  std::vector<uint8_t> out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

// ffprobe's facts of one stream ("v:0", "a:0") or of the format ("").
inline std::map<std::string, std::string> Probe(const std::string& file, const std::string& stream) {
  std::string cmd = "ffprobe -v error -of default=noprint_wrappers=1 ";
  cmd += stream.empty() ? "-show_entries format=duration,start_time,nb_streams "
                        : "-select_streams " + stream +
                              " -show_entries stream=codec_name,width,height,r_frame_rate,"
                              "sample_rate,channels,nb_frames,duration,start_time,duration_ts ";
  std::string text = Shell(cmd + "'" + file + "'");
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

inline double Num(const std::map<std::string, std::string>& facts, const std::string& key) {
  auto it = facts.find(key);
  return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tansoq-test-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~TempDir() { Shell("rm -rf '" + path_ + "'"); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Mean luma PSNR of ffmpeg's decoding against the source pictures (planar
// 4:2:0, all frames).
inline double LumaPsnr(const std::string& file, const std::vector<uint8_t>& ref, uint32_t w, uint32_t h,
                       size_t* frames) {
  const std::vector<uint8_t> dec =
      RunBinary("ffmpeg -nostdin -v error -i '" + file + "' -f rawvideo -pix_fmt yuv420p -");
  const size_t frameBytes = size_t(w) * h * 3 / 2;
  *frames = dec.size() / frameBytes;
  if (*frames == 0 || dec.size() != ref.size()) return 0;
  double total = 0;
  for (size_t f = 0; f < *frames; ++f) {
    double se = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      const double d = double(dec[f * frameBytes + i]) - ref[f * frameBytes + i];
      se += d * d;
    }
    const double mse = se / (double(w) * h);
    total += mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  }
  return total / *frames;
}

inline std::vector<int16_t> DecodeSound(const std::string& file, uint32_t channels) {
  std::vector<uint8_t> raw = RunBinary("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -f s16le -ac " +
                                       std::to_string(channels) + " -acodec pcm_s16le -");
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

// The lag (in samples, within +-range) at which b matches a best, and the
// signal-to-noise ratio there.
inline void Align(const std::vector<double>& a, const std::vector<double>& b, int range, int* lag, double* snr) {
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

inline std::vector<double> Channel(const std::vector<int16_t>& pcm, uint32_t channels, uint32_t which) {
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
    const std::vector<double> a = Channel(in, channels, c), b = Channel(decoded, channels, c);
    int lag;
    double snr;
    Align(a, b, 64, &lag, &snr);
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

#endif  // TANSOQ_TESTKIT_MEDIA_CHECK_H
