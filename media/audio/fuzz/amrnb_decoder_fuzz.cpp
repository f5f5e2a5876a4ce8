// Fuzz target: the narrow-band speech (AMR) decoder over arbitrary input,
// read as a run of storage-format frames. Every call either takes one whole
// frame and yields 160 samples with their three low bits clear, or refuses a
// frame cut short at the end of the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AudioCodecParam param{};
  CodecMemRecord mem{};
  if (AmrDec_GetMemSize(&param, &mem) != AUDIO_OK) std::abort();
  std::vector<uint8_t> block(mem.size);
  mem.base = block.data();
  void* handle = nullptr;
  if (AmrDec_Create(&param, &mem, &handle) != AUDIO_OK) std::abort();
  int16_t out[AMRDEC_FRAME_SAMPLES];
  size_t pos = 0;
  while (pos < size) {
    AudioDecIo io{};
    io.input = data + pos;
    io.inputLength = static_cast<int32_t>(size - pos);
    io.output = out;
    io.outputCapacity = sizeof(out);
    const int32_t r = AmrDec_DecodeFrame(handle, &io);
    if (r == AUDIO_ERR_OUTPUT_SPACE) {
      if (io.consumed != 0 || io.produced != 0) std::abort();
      break;
    }
    if (r != AUDIO_OK) std::abort();
    if (io.consumed <= 0 || static_cast<size_t>(io.consumed) > size - pos) std::abort();
    if (io.produced != static_cast<int32_t>(sizeof(out))) std::abort();
    for (int16_t s : out) {
      if (s & 7) std::abort();
    }
    pos += static_cast<size_t>(io.consumed);
  }
  return 0;
}
