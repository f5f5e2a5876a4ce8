// Fuzz target over the slice layer: an input that reads as an x264 stream is
// turned into camera packets and decoded whole (mutations then reach slice
// headers, macroblocks and residual of syntax code 90); any other input is
// the payload of an I picture and of a P and a B picture after it, in the
// syntax and with the picture flags its first byte chooses.
#include <cstring>
#include <string>

#include "vtr264_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const vtr264_test::Bytes input(data, data + size);
  std::string error;
  const std::vector<vtr264_test::Packet> packets = vtr264_test::ConvertX264(input, &error);
  if (!packets.empty()) {
    vtr264_test::Decoder dec(48, 32);
    for (const vtr264_test::Packet& p : packets) dec.Decode(p);
    return 0;
  }
  const uint8_t control = data[0];
  const bool syntax90 = control & 1;
  vtr264_test::Picture pic;
  pic.flags = (syntax90 ? 0x10u : 0u) | ((control >> 1) & 0x0F) | (control & 0x40);
  pic.qp = static_cast<int8_t>(syntax90 ? 26 : (control >> 2) % 40);
  pic.loopFilterMode = static_cast<int8_t>((control >> 5) % 8);
  pic.payload.assign(data + 1, data + size);
  vtr264_test::Decoder dec(48, 32);
  VTR264DEC_EnableUserData(dec.handle(), 1);
  for (uint16_t type : {VTR264_PIC_I, VTR264_PIC_P, VTR264_PIC_B}) {
    pic.type = type;
    vtr264_test::Packet p = vtr264_test::MakePacket({pic});
    if (type == VTR264_PIC_B) {  // a B picture rides behind a P picture
      vtr264_test::Picture ref = pic;
      ref.type = VTR264_PIC_P;
      p = vtr264_test::MakePacket({ref, pic});
    }
    dec.Decode(p);
  }
  return 0;
}
