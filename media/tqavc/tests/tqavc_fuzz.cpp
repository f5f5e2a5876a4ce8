// Fuzz target over Tansoq's H.264 decoder: the input as access units for a
// decoder of the size its first sequence set names (bounded), then the whole
// input in one call, the pictures still waiting for output, and the stream
// information of every sequence set.
#include <cstdint>
#include <vector>

#include "tqavc/tests/tqavc_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tqavc_test::Bytes stream(data, data + size);
  int width = 64, height = 48;
  for (const auto& u : tqavc_test::NalUnits(stream)) {
    if ((stream[u.first] & 31) != 7) continue;
    // An exact-size copy of the unit, so that a read past it is seen.
    const size_t n = u.second - u.first;
    std::vector<uint8_t> sps(stream.begin() + static_cast<ptrdiff_t>(u.first),
                             stream.begin() + static_cast<ptrdiff_t>(u.second));
    TrAvcDecSeqInfo seq;
    TrAvcDecStreamInfo info{0, 0, &seq};
    if (TrAvcDec_GetStreamInfo(sps.data(), static_cast<int32_t>(n), &info) == TRAVCDEC_OK && width == 64 &&
        height == 48) {
      width = info.width;
      height = info.height;
    }
  }
  if (width * height > 352 * 288) return 0;  // larger pictures cost time, not coverage
  tqavc_test::Decoder d(width, height, 1);
  if (d.created() != TRAVCDEC_OK) return 0;
  for (const auto& au : tqavc_test::AccessUnits(stream)) d.Decode(au);
  d.Decode(stream);
  // The pictures still waiting for output; the queue holds fewer than 32.
  for (int i = 0; i < 32 && d.Drain() != TRAVCDEC_NOTHING; ++i) {
  }
  return 0;
}
