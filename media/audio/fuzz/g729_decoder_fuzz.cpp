// Fuzz target: the G.729 decoder over arbitrary frames. The input is a run of
// records: a selector byte, then the frame's bytes. The selector's low three
// bits pick a speech frame (10 bytes), a silence description (2 bytes), a lost
// frame, an untransmitted frame, or a length the codec must refuse (taken
// from the selector's high bits). Every frame is copied into a buffer of
// exactly its size so that a read past it is seen; the output buffer is
// exactly one frame.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/src/g729_decoder.h"
#include "audio_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AudioCodecParam param{};
  CodecMemRecord mem{};
  if (G729Dec_GetMemSize(&param, &mem) != 1) std::abort();
  std::vector<uint8_t> block(mem.size);
  mem.base = block.data();
  void* handle = nullptr;
  if (G729Dec_Create(&param, &mem, &handle) != 1 || !handle) std::abort();
  size_t pos = 0;
  while (pos < size) {
    const uint8_t selector = data[pos++];
    int length;
    switch (selector & 7) {
      case 0: case 1: case 2: length = 10; break;
      case 3: case 4: length = 2; break;
      case 5: length = -1; break;  // lost
      case 6: length = 0; break;   // not transmitted
      default: length = selector >> 3; break;  // 0..31, refused unless 0, 2 or 10
    }
    std::vector<int16_t> out(G729DEC_FRAME_SAMPLES);
    if (length < 0 || (length == 0 && (selector & 7) == 6)) {
      if (!media::g729::DecodeFrame(media::g729::StateOf(handle), nullptr, 0, length < 0, out.data())) std::abort();
      continue;
    }
    const size_t take = static_cast<size_t>(length) <= size - pos ? static_cast<size_t>(length) : size - pos;
    std::vector<uint8_t> frame(data + pos, data + pos + take);
    pos += take;
    AudioDecIo io{};
    io.input = frame.empty() ? data : frame.data();
    io.inputLength = static_cast<int32_t>(frame.size());
    io.output = out.data();
    io.outputCapacity = G729DEC_OUTPUT_BYTES;
    const int32_t r = G729Dec_DecodeFrame(handle, &io);
    const bool valid = frame.size() == 10 || frame.size() == 2 || frame.empty();
    if (valid) {
      if (r != 1 || io.consumed != io.inputLength || io.produced != G729DEC_OUTPUT_BYTES) std::abort();
    } else if (r != AUDIO_ERR_SAMPLES || io.consumed != 0 || io.produced != 0) {
      std::abort();
    }
  }
  return 0;
}
