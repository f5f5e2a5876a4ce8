// The CABAC engine of the H.265 decoder: the arithmetic decoding engine over a
// byte range, the context store with its initialisation by slice QP, and the
// context offsets of every syntax element the coding tree reads.
#ifndef MEDIA_HEVC_HEVC_CABAC_H
#define MEDIA_HEVC_HEVC_CABAC_H

#include <cstdint>

#include "common/cabac_tables.h"

// Context offsets in the store.
enum HevcCtx : int32_t {
  kCtxSaoMerge = 0,
  kCtxSaoType = 1,
  kCtxSplitCu = 2,         // 3
  kCtxTransquantBypass = 5,
  kCtxSkip = 6,            // 3
  kCtxPredMode = 9,
  kCtxPartMode = 10,       // 4
  kCtxPrevIntraLuma = 14,
  kCtxIntraChroma = 15,
  kCtxRqtRootCbf = 16,
  kCtxMergeFlag = 17,
  kCtxMergeIdx = 18,
  kCtxInterPredIdc = 19,   // 5
  kCtxRefIdx = 24,         // 2
  kCtxMvpFlag = 26,
  kCtxSplitTransform = 27, // 3
  kCtxCbfLuma = 30,        // 2
  kCtxCbfChroma = 32,      // 4
  kCtxMvdGreater0 = 36,
  kCtxMvdGreater1 = 37,
  kCtxCuQpDelta = 38,      // 2
  kCtxTransformSkip = 46,  // luma, chroma
  kCtxLastX = 48,          // 18
  kCtxLastY = 66,          // 18
  kCtxCodedSubBlock = 84,  // 4
  kCtxSig = 88,            // 42
  kCtxGreater1 = 130,      // 24
  kCtxGreater2 = 154,      // 6
  kHevcContextCount = 160,
};

// The engine's tables (clause 9.3.4.3), those of H.264's engine:
// kCabacRangeLps and kCabacTransIdxLps of common/cabac_tables.h.

struct HevcCabac {
  const uint8_t* data;
  int64_t sizeBits;  // readable bits; beyond them zero bits are read
  int64_t pos;       // the next bit to read
  uint32_t range;
  uint32_t offset;
  uint8_t state[kHevcContextCount];  // (pStateIdx << 1) | valMps
};

// Sets the contexts for a slice type (0 B, 1 P, 2 I), cabac_init_flag and
// SliceQpY.
void HevcCabac_InitContexts(HevcCabac* c, int32_t sliceType, int32_t cabacInit, int32_t sliceQp);
// Starts the arithmetic decoder at byte `start` of data, over `bytes` bytes.
void HevcCabac_InitDecoder(HevcCabac* c, const uint8_t* data, int64_t bytes);

// The next n (1 to 8) bits of the code as one number, most significant bit
// first; bits past the readable ones are zero. Two byte loads where the bits
// lie wholly inside the data, bit by bit only at its end.
inline uint32_t HevcCabac_ReadBits(HevcCabac* c, int32_t n) {
  const int64_t p = c->pos;
  c->pos = p + n;
  if (p + n <= c->sizeBits) {
    const uint8_t* b = c->data + (p >> 3);
    const int32_t used = static_cast<int32_t>(p & 7);
    uint32_t w = static_cast<uint32_t>(b[0]) << 8;
    if (used + n > 8) w |= b[1];
    return (w >> (16 - used - n)) & ((1u << n) - 1);
  }
  uint32_t v = 0;
  for (int64_t q = p; q < p + n; ++q) {
    v = (v << 1) | (q < c->sizeBits ? (c->data[q >> 3] >> (7 - (q & 7))) & 1u : 0u);
  }
  return v;
}

// One context-coded bin. The range leaves the subdivision at 6 or more, so
// the renormalisation is one shift by the count of its leading zeros below
// bit 8 and one read of that many bits.
inline int32_t HevcCabac_Decision(HevcCabac* c, int32_t ctx) {
  uint8_t& st = c->state[ctx];
  const int32_t s = st >> 1;
  int32_t mps = st & 1;
  const uint32_t lps = kCabacRangeLps[s][(c->range >> 6) & 3];
  uint32_t range = c->range - lps;
  int32_t bin;
  if (c->offset >= range) {
    bin = !mps;
    c->offset -= range;
    range = lps;
    if (s == 0) mps = 1 - mps;
    st = static_cast<uint8_t>((kCabacTransIdxLps[s] << 1) | mps);
  } else {
    bin = mps;
    st = static_cast<uint8_t>(((s < 62 ? s + 1 : s) << 1) | mps);
  }
  if (range < 256) {
    const int32_t n = __builtin_clz(range) - 23;
    range <<= n;
    c->offset = (c->offset << n) | HevcCabac_ReadBits(c, n);
  }
  c->range = range;
  return bin;
}

inline int32_t HevcCabac_Bypass(HevcCabac* c) {
  c->offset = (c->offset << 1) | HevcCabac_ReadBits(c, 1);
  if (c->offset >= c->range) {
    c->offset -= c->range;
    return 1;
  }
  return 0;
}
uint32_t HevcCabac_BypassBits(HevcCabac* c, int32_t n);
int32_t HevcCabac_Terminate(HevcCabac* c);
// The byte at which data that follows a terminating bin of 1 begins (PCM samples).
int64_t HevcCabac_BytePosAfterTerminate(const HevcCabac* c);
// Whether the decoder read past its data (corrupt or truncated input).
inline bool HevcCabac_Overrun(const HevcCabac* c) { return c->pos > c->sizeBits + 64; }

#endif
