// Fuzz target over the MPEG-4 decoder: stream information, then a decoder
// sized from it (or a small fixed size) decoding the input split into access
// units at its VOP start codes, private data on, and the end-of-stream flush.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpeg4/tests/mpeg4_test_util.h"
#include "mpeg4_dec.h"

namespace {

// Larger pictures are skipped: they cost memory and time, not coverage.
constexpr int64_t kMaxPixels = int64_t(1) << 18;

void DecodeAll(int width, int height, const std::vector<uint8_t>& stream) {
  mpeg4_test::Decoder dec;
  if (dec.Create(width, height) != MPEG4DEC_OK) return;
  MPEG4DEC_EnableUserData(dec.handle, 1);
  for (const auto& unit : mpeg4_test::SplitUnits(stream)) {
    MPEG4DEC_IO io;
    dec.Decode(unit, &io);
    const uint8_t* user = nullptr;
    const int32_t n = MPEG4DEC_GetUserData(dec.handle, &user);
    if (n > 0 && user) {
      volatile uint8_t sink = user[n - 1];
      (void)sink;
    }
  }
  MPEG4DEC_IO io;
  dec.Flush(&io);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> stream(data, data + size);
  MPEG4DEC_STREAM_INFO info{0, 0, nullptr};
  if (size >= 4 && MPEG4DEC_GetStreamInfo(data, static_cast<int32_t>(size), &info) == MPEG4DEC_OK &&
      int64_t(info.width) * info.height <= kMaxPixels) {
    DecodeAll(info.width, info.height, stream);
  }
  DecodeAll(48, 32, stream);
  return 0;
}
