// Fuzz target: the G.723.1 decoder over arbitrary frames. The first byte picks
// the creation rate; the decoder is called until the input is used up (at
// most 64 frames: one-byte untransmitted frames would otherwise let a 1 KB
// input run a thousand frames and slow the search down), each call given
// only the bytes that remain, with an output buffer of exactly one frame.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  AudioCodecParam param{};
  param.sampleRate = (data[0] & 1) ? 5300 : 6300;
  CodecMemRecord mem{};
  if (G7231Dec_GetMemSize(&param, &mem) != 1) std::abort();
  void* block = std::aligned_alloc(mem.alignment, (mem.size + mem.alignment - 1) / mem.alignment * mem.alignment);
  mem.base = block;
  void* handle = nullptr;
  if (G7231Dec_Create(&param, &mem, &handle) != 1) std::abort();
  static const int kBytes[4] = {24, 20, 4, 1};
  std::vector<int16_t> out(G7231_FRAME_SAMPLES);
  constexpr int kMaxFrames = 64;
  size_t pos = 1;
  for (int frames = 0; pos < size && frames < kMaxFrames; ++frames) {
    AudioDecIo io{};
    io.input = data + pos;
    io.inputLength = static_cast<int32_t>(size - pos);
    io.output = out.data();
    io.outputCapacity = 2 * G7231_FRAME_SAMPLES;
    const int32_t r = G7231Dec_DecodeFrame(handle, &io);
    if (r == 2) {
      if (size - pos >= static_cast<size_t>(kBytes[data[pos] & 3])) std::abort();
      break;
    }
    if (r != 1) std::abort();
    if (io.consumed != kBytes[data[pos] & 3] || io.produced != 2 * G7231_FRAME_SAMPLES) std::abort();
    pos += static_cast<size_t>(io.consumed);
  }
  std::free(block);
  return 0;
}
