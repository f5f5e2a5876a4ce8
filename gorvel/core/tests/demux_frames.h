// The frames of an MP4 file as the ISO demultiplexer gives them, for tests
// that need the access units a session decodes.
#ifndef GORVEL_CORE_TESTS_DEMUX_FRAMES_H
#define GORVEL_CORE_TESTS_DEMUX_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "container/iso_demux.h"

// Calls visit(sample) for every frame of the file until it returns false.
template <typename Visit>
void ForEachDemuxedFrame(const std::string& path, Visit visit) {
  ISODEMUX_PARAM p{};
  p.path = path.c_str();
  if (ISODEMUX_GetMemSize(&p) != ISODEMUX_OK) return;
  std::vector<uint8_t> block(p.memorySize + 64), buffer(0x200000);
  p.memory = block.data() + (64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64;
  void* h = nullptr;
  if (ISODEMUX_Create(&p, &h) != ISODEMUX_OK) return;
  ISODEMUX_FRAME r{};
  r.buffer = buffer.data();
  r.capacity = static_cast<uint32_t>(buffer.size());
  while (ISODEMUX_GetFrame(&r, h) == ISODEMUX_OK && visit(*r.sample)) {
  }
  ISODEMUX_Destroy(h);
}

#endif  // GORVEL_CORE_TESTS_DEMUX_FRAMES_H
