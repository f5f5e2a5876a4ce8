// Fuzz target over the packet walk: any bytes as a packet of any frame code
// and decode depth, for a progressive and an interlaced decoder, twice in a
// row so the second call predicts from whatever the first left. The packet
// lies in a buffer of its exact size, so any read beyond it is seen.
#include <cstring>
#include <memory>

#include "vtr264_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  static const uint32_t kCodes[5] = {VTR264_FRAME_I, VTR264_FRAME_P, VTR264_FRAME_PB, VTR264_FRAME_PBB, 0x1002};
  const uint8_t control = data[0];
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> packet(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(packet.get(), data + 1, n);
  const bool interlaced = control & 0x80;
  vtr264_test::Decoder dec(interlaced ? 16 : 48, interlaced ? 352 : 40, interlaced ? 1 : 0);
  if (dec.createResult() != VTR264DEC_OK) __builtin_trap();
  VTR264DEC_SetDecodeDepth(dec.handle(), (control >> 3) & 3);
  VTR264DEC_EnableUserData(dec.handle(), control & 0x40);
  for (int pass = 0; pass < 2; ++pass) {
    dec.Decode(packet.get(), static_cast<int32_t>(n), kCodes[(control + pass) % 5]);
    const uint8_t* user = nullptr;
    VTR264DEC_GetUserData(dec.handle(), &user);
  }
  return 0;
}
