// Fuzz target of one probe reader (PROBE_READER names it), or of the whole
// dispatcher when PROBE_READER is not set.
#include <cstddef>
#include <cstdint>

#include "container/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t* work = new uint8_t[gorvel::kProbeWorkSize];
  gorvel::CMediaFile file;
  file.OpenMemory(data, size);
  gorvel::ProbeMediaInfo info{};
#ifdef PROBE_READER
  gorvel::ProbeSystemInfo sys{};
  gorvel::PROBE_READER(file, &sys, work, gorvel::kProbeWorkSize, &info);
#else
  gorvel::ProbeMediaStream(file, &info, work, gorvel::kProbeWorkSize);
#endif
  return 0;
}
