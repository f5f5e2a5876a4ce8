// A fuzz target that crashes (a write through a null pointer) on any input
// whose first byte is 'B', for the test of the driver's crash saving.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 'B') {
    volatile int* volatile target = nullptr;
    *target = 1;
  }
  return 0;
}
