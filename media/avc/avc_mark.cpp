// Private picture data carried without syntax of its own in intra slices: the
// parity of the chroma AC levels and the choice among four intra 4x4
// prediction modes. Each run of 15 bits x1..x15 gives the 4-bit syndrome of
// the (15, 11) Hamming code: the exclusive or of every index j whose bit is 1.
#include "avc/avc_decoder.h"

namespace {

// Appends a byte; a full buffer keeps its last byte overwritten while the
// count goes on.
void Append(uint8_t* data, uint32_t size, uint32_t* count, uint8_t value) {
  if (size == 0) return;
  data[*count < size - 1 ? *count : size - 1] = value;
  ++*count;
}

// The syndrome of bits[1..15] (bit j of `bits`).
uint8_t Syndrome(uint32_t bits) {
  uint8_t s = 0;
  for (int j = 1; j < 16; ++j) s ^= static_cast<uint8_t>(-static_cast<int>((bits >> j) & 1) & j);
  return s;
}

// The bit pair of an intra 4x4 mode: vertical (1, 0), horizontal (0, 1), DC
// (0, 0), diagonal down-right (1, 1). The other five modes carry no data; they
// give the fixed pair (0, 0), so the collected bytes depend on nothing but the
// modes.
constexpr uint8_t kModeBits[9][2] = {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};


}  // namespace

void AvcMark_CollectCoeffParity(AvcDecodeContext* ctx, const int16_t* chroma) {
  uint8_t nibble[8];
  for (int blk = 0; blk < 8; ++blk) {
    uint32_t bits = 0;
    for (int i = 1; i < 16; ++i) bits |= static_cast<uint32_t>(chroma[16 * blk + i] & 1) << i;
    nibble[blk] = Syndrome(bits);
  }
  for (int k = 0; k < 4; ++k) {
    Append(ctx->privateData2, ctx->privateSize2, &ctx->privateCount2,
           static_cast<uint8_t>(nibble[2 * k] | nibble[2 * k + 1] << 4));
  }
}

void AvcMark_CollectModeParity(AvcDecodeContext* ctx, const int8_t* modes) {
  if (ctx->mbX == 0 || ctx->mbY == 0) return;
  uint32_t low = 0, high = 0;  // b[0..15] and b[16..31]
  for (int k = 0; k < 16; ++k) {
    const int mode = modes[kAvcPredModeOrder[k]];
    const uint8_t* pair = kModeBits[mode >= 0 && mode < 9 ? mode : 2];
    uint32_t& word = k < 8 ? low : high;
    const int at = 2 * (k & 7);
    word |= static_cast<uint32_t>(pair[0]) << at | static_cast<uint32_t>(pair[1]) << (at + 1);
  }
  Append(ctx->privateData1, ctx->privateSize1, &ctx->privateCount1,
         static_cast<uint8_t>(Syndrome(low) | Syndrome(high) << 4));
}
