// Fuzz target over whole access units: the input is a byte stream that runs
// through a decoder that decodes every macroblock (sized by its first small
// sequence parameter set). Several targets build it, seeded with tiny
// all-intra streams of each entropy mode and with tiny P and B streams, so
// nearly every mutation lands in macroblock or motion data. Inputs alternate
// between one and two
// threads and between the plain and the processor's kernel tier.
#include <algorithm>

#include "avc/tests/avc_test_util.h"
#include "studio_cpu.h"

using namespace avc_test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const Bytes stream(data, data + size);
  TestDecoder::Options o;
  o.headersOnly = false;
  o.reuseMemory = true;
  bool sized = false;
  for (const Bytes& unit : SplitNalUnits(stream)) {
    if ((unit[0] & 0x1F) != 7) continue;
    Bytes copy = unit;
    AvcStreamDetail detail;
    AvcStreamInfo info{0, 0, &detail};
    if (AVCDEC_GetStreamInfo(copy.data(), static_cast<int32_t>(copy.size()), &info) == AVCDEC_OK &&
        info.width <= 128 && info.height <= 128) {
      o.width = info.width;
      o.height = info.height;
      o.maxRefs = std::max(detail.numRefFrames, 1);
      sized = true;
      break;
    }
  }
  if (!sized) return 0;
  o.threads = 1 + static_cast<int>(size & 1);
  StudioCpu_SetMask((size & 2) ? 0u : uint32_t{STUDIO_CPU_ALL});
  TestDecoder dec(o);
  if (dec.createResult() != AVCDEC_OK) return 0;
  for (const Bytes& au : SplitAccessUnits(stream)) dec.Decode(au);
  dec.Drain();
  return 0;
}
