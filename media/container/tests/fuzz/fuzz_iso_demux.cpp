// Fuzz target of the ISO demultiplexer: create over the input as a file image,
// read its frames into a buffer smaller than some of them, seek by sample and
// by time on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "container/iso_demux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!data) return 0;
  ISODEMUX_PARAM p{};
  if (ISODEMUX_GetMemSizeOfImage(data, size, &p) != ISODEMUX_OK) return 0;
  void* block = std::aligned_alloc(64, (p.memorySize + 63) / 64 * 64);
  if (!block) return 0;
  p.memory = block;
  ISODEMUX_HANDLE handle = nullptr;
  if (ISODEMUX_CreateOnImage(&p, data, size, &handle) == ISODEMUX_OK) {
    std::vector<uint8_t> buffer(24 * 1024);
    ISODEMUX_FRAME request{};
    request.buffer = buffer.data();
    request.capacity = static_cast<uint32_t>(buffer.size());
    for (int i = 0; i < 300; ++i) {
      // A seek now and then, chosen by the input's own bytes.
      const uint8_t b = data[(i * 131u) % size];
      request.seekMode = i == 40 ? ISODEMUX_SEEK_INDEX : i == 80 ? ISODEMUX_SEEK_TIME : ISODEMUX_SEEK_NONE;
      request.seekIndex = b % 16;
      request.seekTime = b * 10u;
      const int32_t r = ISODEMUX_GetFrame(&request, handle);
      if (r == ISODEMUX_END || (r != ISODEMUX_OK && r != ISODEMUX_ERR_BUFFER && i > 80)) break;
      if (r == ISODEMUX_OK && request.sample->length > request.capacity) std::abort();
    }
    ISODEMUX_Destroy(handle);
  }
  std::free(block);
  return 0;
}
