#include "avc/avc_bits.h"

#include <cstdint>

#include "avc/avc_tables.h"
#include "media_start_code.h"

int32_t NalBits_ReadME(NalBits* b, int column) {
  const uint32_t code = NalBits_ReadUE(b);
  if (code > 47) return -1;
  return kAvcCodedBlockPatternMap[code][column];
}

namespace {

// Removes every 0x03 that follows two zero bytes, in place; before each
// removal asks keep(kept), kept being the bytes kept so far, and stops when it
// answers false. The new length, or SIZE_MAX when keep stopped it.
template <class Keep>
size_t RemoveEmulation(uint8_t* data, size_t length, Keep keep) {
  // Find the first emulation-prevention byte; most units have none, and those
  // need no copying at all.
  size_t zeros = 0;
  size_t i = 0;
  for (; i < length; ++i) {
    if (zeros >= 2 && data[i] == 0x03) break;
    zeros = data[i] == 0 ? zeros + 1 : 0;
  }
  if (i >= length) return length;
  size_t out = i;
  if (!keep(out)) return SIZE_MAX;
  zeros = 0;
  ++i;  // drop the 0x03
  for (; i < length; ++i) {
    const uint8_t v = data[i];
    if (zeros >= 2 && v == 0x03) {
      if (!keep(out)) return SIZE_MAX;
      zeros = 0;
      continue;
    }
    zeros = v == 0 ? zeros + 1 : 0;
    data[out++] = v;
  }
  return out;
}

}  // namespace

size_t NalBits_RemoveEmulationBytes(uint8_t* data, size_t length) {
  return RemoveEmulation(data, length, [](size_t) { return true; });
}

int32_t NalBits_RemoveEmulationBytesAt(uint8_t* data, size_t length, int32_t* positions, int32_t maxPositions) {
  int32_t removed = 0;
  const size_t kept = RemoveEmulation(data, length, [&](size_t out) {
    if (removed >= maxPositions) return false;
    positions[removed++] = static_cast<int32_t>(out) - 1;
    return true;
  });
  return kept == SIZE_MAX ? media::kErrRange : removed;
}

int32_t NalBits_PayloadEndBits(const uint8_t* data, size_t length) {
  size_t n = length;
  while (n > 0 && data[n - 1] == 0) --n;
  if (n == 0) return 0;
  if (n > 0x0FFFFFFF) n = 0x0FFFFFFF;  // keeps the bit count within int32
  const int stop = __builtin_ctz(data[n - 1]);  // bits below the stop bit
  return static_cast<int32_t>(8 * n - static_cast<size_t>(stop) - 1);
}

bool AvcNal_Next(uint8_t* data, size_t length, size_t* offset, AvcNalUnit* unit) {
  // A start code with at least the header byte after it.
  const size_t code = MediaStartCode_Find(data, length, *offset);
  if (code + 3 >= length) {
    *offset = length;
    return false;
  }
  const size_t begin = code + 3;
  // The unit ends at the next 00 00 01; a zero right before it belongs to the
  // next start code (its four-byte form).
  size_t end = MediaStartCode_Find(data, length, begin + 1);
  if (end < length && end > begin + 1 && data[end - 1] == 0) --end;
  unit->nal = data + begin;
  unit->length = end - begin;
  unit->type = data[begin] & 0x1F;
  unit->refIdc = (data[begin] >> 5) & 3;
  *offset = end;
  return true;
}
