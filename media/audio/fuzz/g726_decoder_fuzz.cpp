// Fuzz target: the G.726 decoder over arbitrary input. The first byte picks
// the rate and the samples per call; the decoder is called until the input is
// used up, with an output buffer of exactly the capacity it is told.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const uint32_t kRates[] = {16000, 24000, 32000, 40000};
  AudioCodecParam param{};
  param.sampleRate = kRates[data[0] & 3];
  param.channels = (data[0] >> 2) * 41u + (data[1] & 7);  // 0 (320) up to 2590 (refused above 2560)
  CodecMemRecord mem{};
  if (G726Dec_GetMemSize(&param, &mem) != 1) std::abort();
  void* block = std::aligned_alloc(mem.alignment, (mem.size + mem.alignment - 1) / mem.alignment * mem.alignment);
  mem.base = block;
  void* handle = nullptr;
  const int32_t created = G726Dec_Create(&param, &mem, &handle);
  if (created != 1) {
    if (param.channels <= 2560) std::abort();
    std::free(block);
    return 0;
  }
  const uint32_t samples = param.channels ? param.channels : 320;
  const uint32_t capacity = 2 * samples;
  std::vector<int16_t> out(samples);
  size_t pos = 2;
  while (pos < size) {
    AudioDecIo io{};
    io.input = data + pos;
    io.inputLength = static_cast<int32_t>(size - pos);
    io.output = out.data();
    io.outputCapacity = capacity;
    io.reset = data[pos] == 0xA5 ? 1 : 0;
    const int32_t r = G726Dec_DecodeFrame(handle, &io);
    if (r == 2) break;
    if (r != 1) std::abort();
    if (io.consumed <= 0 || static_cast<size_t>(io.consumed) > size - pos) std::abort();
    if (static_cast<uint32_t>(io.produced) != capacity) std::abort();
    pos += static_cast<size_t>(io.consumed);
  }
  std::free(block);
  return 0;
}
