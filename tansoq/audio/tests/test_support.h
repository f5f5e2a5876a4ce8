// Helpers of the audio codec tests: files, signal comparison, running ffmpeg.
#ifndef TANSOQ_AUDIO_TEST_SUPPORT_H
#define TANSOQ_AUDIO_TEST_SUPPORT_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "audio_codecs.h"

namespace audiotest {

inline std::string MediaPath(const std::string& name) { return std::string(STUDIO_MEDIA_DIR) + "/" + name; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<int16_t> ReadPcm(const std::string& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

inline void WriteBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A block of memory with the requested alignment that a codec asks for.
struct CodecBlock {
  explicit CodecBlock(const CodecMemRecord& mem) {
    const size_t align = mem.alignment < 16 ? 16 : mem.alignment;
    storage.resize(mem.size + align);
    uintptr_t p = reinterpret_cast<uintptr_t>(storage.data());
    p = (p + align - 1) / align * align;
    record = mem;
    record.base = reinterpret_cast<void*>(p);
  }
  std::vector<uint8_t> storage;
  CodecMemRecord record;
};

// ADTS frames of a stream: offset and length of each.
inline std::vector<std::pair<size_t, size_t>> AdtsFrames(const std::vector<uint8_t>& s) {
  std::vector<std::pair<size_t, size_t>> frames;
  for (size_t i = 0; i + 7 <= s.size();) {
    const size_t len = ((s[i + 3] & 3u) << 11) | (s[i + 4] << 3) | (s[i + 5] >> 5);
    if (len < 7 || i + len > s.size()) break;
    frames.push_back({i, len});
    i += len;
  }
  return frames;
}

struct Comparison {
  double snrDb;
  double rmsDiff;
  int maxDiff;
  double levelDiffDb;  // level of b relative to a
};

inline Comparison Compare(const int16_t* a, const int16_t* b, size_t n) {
  double ea = 0, eb = 0, ed = 0;
  int maxDiff = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    ea += static_cast<double>(a[i]) * a[i];
    eb += static_cast<double>(b[i]) * b[i];
    ed += d * d;
    maxDiff = std::max(maxDiff, static_cast<int>(std::fabs(d)));
  }
  Comparison c;
  c.snrDb = ed == 0 ? 200.0 : 10.0 * std::log10(ea / ed);
  c.rmsDiff = n ? std::sqrt(ed / n) : 0;
  c.maxDiff = maxDiff;
  c.levelDiffDb = 10.0 * std::log10((eb + 1e-9) / (ea + 1e-9));
  return c;
}

// Decodes a whole AAC stream with our decoder; returns false on any error.
inline bool DecodeAac(const std::vector<uint8_t>& stream, std::vector<int16_t>* pcm, int* channels,
                      int* sampleRate, std::string* error) {
  AudioCodecParam param{};
  CodecMemRecord mem{};
  AacDec_GetMemSize(&param, &mem);
  CodecBlock block(mem);
  void* handle = nullptr;
  if (AacDec_Create(&param, &block.record, &handle) != 1) return false;
  size_t pos = 0;
  int16_t out[2048];
  while (pos < stream.size()) {
    AudioDecIo io{};
    io.input = stream.data() + pos;
    io.inputLength = static_cast<int32_t>(stream.size() - pos);
    io.output = out;
    io.outputCapacity = sizeof(out);
    const int32_t r = AacDec_DecodeFrame(handle, &io);
    if (r != 1) {
      char text[64];
      std::snprintf(text, sizeof(text), "code 0x%08x at byte %zu", static_cast<unsigned>(r), pos);
      *error = text;
      return false;
    }
    pcm->insert(pcm->end(), out, out + io.produced / 2);
    *channels = io.channels;
    *sampleRate = io.sampleRate;
    pos += static_cast<size_t>(io.consumed);
  }
  return true;
}

inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/audio_test_" + std::to_string(::getpid()) + "_" + name;
}

// Runs a command line made only of fixed text and test-made temporary paths;
// returns its exit status and what it printed on stderr.
inline int Run(const std::string& command, std::string* errors) {
  const std::string errFile = TempPath("stderr.txt");
  const int status = std::system((command + " 2>" + errFile).c_str());
  const std::vector<uint8_t> e = ReadBytes(errFile);
  errors->assign(e.begin(), e.end());
  std::remove(errFile.c_str());
  return status;
}

}  // namespace audiotest

#endif
