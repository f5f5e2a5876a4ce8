// What only the audio codec tests need: 16-bit PCM files, a caller's memory
// block of the requested alignment, ADTS frame positions, level differences
// and a whole-stream decoding with our AAC decoder. Files, media paths,
// running ffmpeg and the signal-to-noise ratio come from studio_test.h.
#ifndef TANSOQ_AUDIO_TESTS_AUDIO_TEST_UTIL_H
#define TANSOQ_AUDIO_TESTS_AUDIO_TEST_UTIL_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "audio_codecs.h"
#include "studio_test.h"

namespace audiotest {

using studio_test::MediaPath;
using studio_test::ReadBytes;

using studio_test::AdtsFrames;
using studio_test::ReadPcm16;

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

// Level of b relative to a over n samples, in dB.
inline double LevelDiffDb(const int16_t* a, const int16_t* b, size_t n) {
  double ea = 0, eb = 0;
  for (size_t i = 0; i < n; ++i) {
    ea += static_cast<double>(a[i]) * a[i];
    eb += static_cast<double>(b[i]) * b[i];
  }
  return 10.0 * std::log10((eb + 1e-9) / (ea + 1e-9));
}

// Decodes a whole AAC stream with our decoder; returns false on any error.
inline bool DecodeAac(const std::vector<uint8_t>& stream, std::vector<int16_t>* pcm, int* channels,
                      int* sampleRate, std::string* error) {
  AudioCodecParam param{};
  CodecMemRecord mem{};
  AacDec_GetMemSize(&param, &mem);
  CodecBlock block(mem);
  void* handle = nullptr;
  if (AacDec_Create(&param, &block.record, &handle) != AUDIO_OK) return false;
  size_t pos = 0;
  int16_t out[2048];
  while (pos < stream.size()) {
    AudioDecIo io{};
    io.input = stream.data() + pos;
    io.inputLength = static_cast<int32_t>(stream.size() - pos);
    io.output = out;
    io.outputCapacity = sizeof(out);
    const int32_t r = AacDec_DecodeFrame(handle, &io);
    if (r != AUDIO_OK) {
      char text[96];
      std::snprintf(text, sizeof(text), "%s (0x%08x) at byte %zu", AudioCodec_ResultText(r),
                    static_cast<unsigned>(r), pos);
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

}  // namespace audiotest

#endif  // TANSOQ_AUDIO_TESTS_AUDIO_TEST_UTIL_H
