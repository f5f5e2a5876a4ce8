// Fuzz target of the MPEG audio frame reader.
#include <cstddef>
#include <cstdint>

#include "container/mp3_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::CMediaFile file;
  file.OpenMemory(data, size);
  file.Seek(media::Mp3_GetId3v2Size(file));
  media::Mp3ReadState state{&file, 0, {}, 0};
  static uint8_t buffer[1500];
  media::Mp3Frame* frame = nullptr;
  media::Mp3FrameRequest request{buffer, sizeof buffer, &frame};
  while (!state.endOfFile && media::Mp3_ReadNextFrame(&request, &state) == 0) {
  }
  return 0;
}
