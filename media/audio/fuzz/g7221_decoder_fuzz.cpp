// Fuzz target: the G.722.1 decoder over arbitrary frames. The first byte picks
// the bit rate (16000, 24000 or 32000) and one or two frames per call; the
// rest is cut into calls. Every call's input is copied into a buffer of
// exactly its size so that a read past it is seen; the output buffer is
// exactly one call's samples.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kRates[3] = {16000, 24000, 32000};
  const uint32_t bitrate = kRates[(data[0] & 0x7f) % 3];
  const bool oneFrame = (data[0] & 0x80) != 0;
  AudioCodecParam param{};
  param.sampleRate = bitrate;
  param.bitrate = oneFrame ? 1 : 0;
  CodecMemRecord mem{};
  if (G7221Dec_GetMemSize(&param, &mem) != AUDIO_OK) std::abort();
  std::vector<uint8_t> block(mem.size + mem.alignment);
  mem.base = block.data() + (mem.alignment - reinterpret_cast<uintptr_t>(block.data()) % mem.alignment) % mem.alignment;
  void* handle = nullptr;
  if (G7221Dec_Create(&param, &mem, &handle) != AUDIO_OK || !handle) std::abort();
  const size_t callBytes = (oneFrame ? 1 : 2) * bitrate / 400;
  const size_t samples = (oneFrame ? 1 : 2) * G7221_FRAME_SAMPLES;
  size_t pos = 1;
  while (pos < size) {
    const size_t take = size - pos < callBytes ? size - pos : callBytes;
    std::vector<uint8_t> input(data + pos, data + pos + take);
    pos += take;
    std::vector<int16_t> out(samples);
    AudioDecIo io{};
    io.input = input.data();
    io.inputLength = static_cast<int32_t>(input.size());
    io.output = out.data();
    io.outputCapacity = static_cast<uint32_t>(samples * 2);
    const int32_t r = G7221Dec_DecodeFrame(handle, &io);
    if (take < callBytes) {
      if (r != AUDIO_NEED_MORE_INPUT || io.consumed != 0) std::abort();
      break;
    }
    if (r != AUDIO_OK || io.consumed != static_cast<int32_t>(callBytes) ||
        io.produced != static_cast<int32_t>(samples * 2))
      std::abort();
    for (int16_t v : out)
      if (v & 3) std::abort();
  }
  return 0;
}
