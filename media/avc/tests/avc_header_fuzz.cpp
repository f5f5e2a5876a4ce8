// Fuzz target over the parameter-set and slice-header parsers: every
// parameter set of the input goes through the parsers and the stream
// information query, then the whole input runs through a decoder (headers
// only) sized by its first sequence parameter set, so slice headers,
// reference lists, marking and frame_num gaps see it too.
#include <algorithm>
#include <memory>

#include "avc/tests/avc_test_util.h"

using namespace avc_test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const Bytes stream(data, data + size);

  auto sps = std::make_unique<AvcSps>();
  auto pps = std::make_unique<AvcPps>();
  bool haveSps = false;
  TestDecoder::Options o;
  o.reuseMemory = true;
  bool sized = false;
  for (const Bytes& unit : SplitNalUnits(stream)) {
    const int type = unit[0] & 0x1F;
    if (type != 7 && type != 8) continue;
    NalPayload payload(unit.begin(), unit.end());
    NalBits& b = payload.bits;
    if (type == 8) {
      if (haveSps) AvcPps_Parse(&b, sps.get(), pps.get());
      continue;
    }
    haveSps = AvcSps_Parse(&b, sps.get()) == kAvcSpsOk;
    Bytes copy = unit;
    AvcStreamDetail detail;
    AvcStreamInfo info{0, 0, &detail};
    const int32_t r = AVCDEC_GetStreamInfo(copy.data(), static_cast<int32_t>(copy.size()), &info);
    // The first usable size sets up the decoder, when it is small.
    if (!sized && r == AVCDEC_OK && info.width <= 256 && info.height <= 256) {
      o.width = info.width;
      o.height = info.height;
      o.maxRefs = std::max(detail.numRefFrames, 1);
      sized = true;
    }
  }

  o.threads = 1 + static_cast<int>(size & 1);
  TestDecoder dec(o);
  if (dec.createResult() != AVCDEC_OK) return 0;
  for (const Bytes& au : SplitAccessUnits(stream)) dec.Decode(au);
  dec.Drain();
  return 0;
}
