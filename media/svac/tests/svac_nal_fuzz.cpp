// Fuzz target over the SVAC access-unit walk and the stream information
// call. An input whose first byte is odd is read as units: a header byte
// (type, encryption and authentication flags), a length byte and that many
// payload bytes each, behind valid parameter sets, so that slices,
// surveillance, security and authenticated units are all reached; any other
// input is a raw access unit. Each goes to a plain and a two-layer decoder.
#include <cstdint>
#include <vector>

#include "svac/tests/svac_stream_writer.h"
#include "svac/tests/svac_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  SVACDEC_SEQ_INFO seq{};
  SVACDEC_STREAM_INFO info{0, 0, &seq};
  SVACDEC_GetStreamInfo(data, static_cast<int32_t>(size), &info);
  for (int scalable : {0, 1}) {
    std::vector<uint8_t> au;
    if (size > 0 && (data[0] & 1)) {
      svac_test::Sps sps;
      sps.widthMbs = 4 >> scalable;
      sps.heightMbs = 2 >> scalable;
      sps.scalable = scalable;
      sps.frameOnly = (data[0] >> 1) & 1;
      sps.roi = (data[0] >> 2) & 1;
      svac_test::Pps pps;
      pps.entropy = (data[0] >> 3) & 1;
      if (sps.roi) pps.rois = {{0, 1}};
      au = svac_test::Nal(7, svac_test::SpsPayload(sps));
      svac_test::Append(&au, svac_test::Nal(8, svac_test::PpsPayload(pps, sps)));
      size_t i = 1;
      while (i + 2 <= size) {
        const uint8_t header = data[i];
        const size_t n = data[i + 1];
        i += 2;
        const size_t take = n < size - i ? n : size - i;
        au.insert(au.end(), {0, 0, 1, header});
        au.insert(au.end(), data + i, data + i + take);
        i += take;
      }
    } else {
      au.assign(data, data + size);
    }
    svac_test::Decoder dec;
    if (dec.Create(64, 32, scalable) != SVACDEC_OK) return 0;
    // Twice: parameter sets and references carry over from call to call.
    dec.Decode(au);
    dec.Decode(au);
  }
  return 0;
}
