// Fuzz target: the AAC decoder over arbitrary input, called until the input is
// used up or a call fails, with an output buffer of exactly the capacity it
// is told (so any write past it is caught).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AudioCodecParam param{};
  CodecMemRecord mem{};
  if (AacDec_GetMemSize(&param, &mem) != 1) std::abort();
  void* block = std::aligned_alloc(mem.alignment, (mem.size + mem.alignment - 1) / mem.alignment * mem.alignment);
  mem.base = block;
  void* handle = nullptr;
  if (AacDec_Create(&param, &mem, &handle) != 1) std::abort();
  const uint32_t capacity = size && (data[0] & 1) ? 2048 : 4096;  // mono-sized buffers too
  std::vector<int16_t> out(capacity / 2);
  size_t pos = 0;
  int failures = 0;
  while (pos < size && failures < 8) {
    AudioDecIo io{};
    io.input = data + pos;
    io.inputLength = static_cast<int32_t>(size - pos);
    io.output = out.data();
    io.outputCapacity = capacity;
    const int32_t r = AacDec_DecodeFrame(handle, &io);
    if (r == 1) {
      if (io.consumed <= 0 || static_cast<size_t>(io.consumed) > size - pos) std::abort();
      if (static_cast<uint32_t>(io.produced) > capacity) std::abort();
      pos += static_cast<size_t>(io.consumed);
    } else {
      if (io.produced != 0) std::abort();
      ++failures;
      ++pos;  // skip a byte and try again
    }
  }
  std::free(block);
  return 0;
}
