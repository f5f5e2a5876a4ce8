// Fuzz target over Tansoq's MPEG-2 decoder: the input as access units for a
// decoder of the size its first sequence header names (bounded), then the
// whole input in one call.
#include <cstdint>
#include <vector>

#include "trmpeg2/tests/trmpeg2_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width = 64, height = 48;
  for (size_t i = 0; i + 7 <= size; ++i) {
    if (data[i] || data[i + 1] || data[i + 2] != 1 || data[i + 3] != 0xB3) continue;
    width = (data[i + 4] << 4) | (data[i + 5] >> 4);
    height = ((data[i + 5] & 15) << 8) | data[i + 6];
    break;
  }
  if (width * height > 352 * 288) return 0;  // larger pictures cost time, not coverage
  const std::vector<uint8_t> stream(data, data + size);
  trmpeg2_test::Decoder d(width, height);
  if (d.created() != TRMPEG2DEC_OK) return 0;
  trmpeg2_test::DecodeAll(d, stream);
  d.Decode(stream.data(), stream.size());
  return 0;
}
