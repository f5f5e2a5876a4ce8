// Fuzz target of the MP4 source: open and key-frame list.
#include <cstddef>
#include <cstdint>

#include "container/iso_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::CISOSource source;
  media::SourceStreamInfo stream;
  if (source.Init() != 0 || source.OpenMemory(data, size, &stream) != 0) return 0;
  media::KeyFrameEntry first;
  int count = 0;
  source.GetKeyFrameList(&first, &count);
  return 0;
}
