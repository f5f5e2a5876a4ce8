// Reads the first text sample of arbitrary movie bytes: every box size and
// sample table entry comes from the input.
#include <cstdint>
#include <cstdio>
#include <string>

#include "mp4_text_sample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (f == nullptr) return 0;
  std::string text;
  ReadFirstTextSample(f, &text);
  fclose(f);
  return 0;
}
