// A fuzz target that names the tier mask it runs under, once, for the test of
// the driver's --tier option.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "studio_cpu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) {
  static bool named = false;
  if (!named) std::printf("tier mask: %s\n", StudioCpu_TierName(StudioCpu_Mask()));
  named = true;
  return 0;
}
