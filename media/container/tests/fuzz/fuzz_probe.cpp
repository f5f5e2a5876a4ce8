// Fuzz target of one probe reader (PROBE_READER names it), or of the whole
// dispatcher when PROBE_READER is not set.
#include <cstddef>
#include <cstdint>

#include "container/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t* work = new uint8_t[media::kProbeWorkSize];
  media::CMediaFile file;
  file.OpenMemory(data, size);
  media::ProbeMediaInfo info{};
#ifdef PROBE_READER
  media::ProbeSystemInfo sys{};
  media::PROBE_READER(file, &sys, work, media::kProbeWorkSize, &info);
#else
  media::ProbeMediaStream(file, &info, work, media::kProbeWorkSize);
#endif
  return 0;
}
