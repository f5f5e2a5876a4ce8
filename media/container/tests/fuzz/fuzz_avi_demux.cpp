// Fuzz target of the AVI reader: headers, chunk list and every chunk's read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/avi_demux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::CMediaFile file;
  file.OpenMemory(data, size);
  media::CAviDemux demux;
  if (demux.Open(file) != 0) return 0;
  std::vector<uint8_t> buffer;
  for (const media::AviChunk& c : demux.Chunks()) {
    if (c.size > size) __builtin_trap();  // a chunk never claims more than the file holds
    buffer.resize(c.size);
    demux.Read(c, buffer.data());
    demux.TimeMs(c);
  }
  demux.VideoDurationMs();
  return 0;
}
