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

// The engine does not keep the standard's 9-bit offset. `low` holds the
// offset shifted left by 17 bits with up to 16 not yet consumed code bits
// below it; the lowest set bit of `low` marks where the valid bits end (an
// end marker, never a code bit). Input is refilled two bytes at a time, when
// the marker reaches bit 16. A decision costs a table lookup for the LPS
// sub-range with its renormalisation shift and one for the next state, and no
// branch on the bin: after an MPS the range is at least 128, so its shift is
// 1 below 256 and 0 otherwise; after an LPS it is the sub-range's own shift. Bytes at or past the end of the data read as zero;
// `next` keeps counting past the end, which the overrun check watches.
//
// The tables, built at compile time from kCabacRangeLps and
// kCabacTransIdxLps of common/cabac_tables.h:
// - rangeLps / lpsShift, entry ((range & 0xC0) << 1) + state byte: the LPS
//   sub-range of the byte's pStateIdx and quarter of the range, and the
//   renormalisation shift of a range equal to it;
// - nextState, entry 128 + b for the byte b after an MPS, entry 127 - b for
//   it after an LPS (valMps flips in state 0).
struct HevcCabacTables {
  uint8_t rangeLps[4 * 128];
  uint8_t lpsShift[4 * 128];
  uint8_t nextState[256];
};

constexpr HevcCabacTables HevcCabac_MakeTables() {
  HevcCabacTables t{};
  for (int q = 0; q < 4; ++q) {
    for (int b = 0; b < 128; ++b) {
      const int lps = kCabacRangeLps[b >> 1][q];
      int shift = 0;
      while ((lps << shift) < 256) ++shift;
      t.rangeLps[q * 128 + b] = static_cast<uint8_t>(lps);
      t.lpsShift[q * 128 + b] = static_cast<uint8_t>(shift);
    }
  }
  for (int b = 0; b < 128; ++b) {
    const int s = b >> 1, mps = b & 1;
    t.nextState[128 + b] = static_cast<uint8_t>(((s < 62 ? s + 1 : s) << 1) | mps);
    t.nextState[127 - b] = static_cast<uint8_t>((kCabacTransIdxLps[s] << 1) | (s == 0 ? 1 - mps : mps));
  }
  return t;
}
inline constexpr HevcCabacTables kHevcCabacTables = HevcCabac_MakeTables();

// The arithmetic decoder's registers. A caller that decodes many bins in a
// row may work on a local copy (kept in registers) and store it back.
struct HevcCabacEngine {
  int32_t low;          // offset << 17, look-ahead bits and the end marker
  int32_t range;        // 256..510 after every renormalisation
  int64_t next;         // the next byte to read (may count past `bytes`)
  const uint8_t* data;
  int64_t bytes;        // readable bytes; beyond them zero bytes are read
};

struct HevcCabac {
  HevcCabacEngine e;
  uint8_t state[kHevcContextCount];  // (pStateIdx << 1) | valMps
};

// Sets the contexts for a slice type (0 B, 1 P, 2 I), cabac_init_flag and
// SliceQpY.
void HevcCabac_InitContexts(HevcCabac* c, int32_t sliceType, int32_t cabacInit, int32_t sliceQp);
// Starts the arithmetic decoder at the first of `bytes` bytes of data.
void HevcCabac_InitDecoder(HevcCabac* c, const uint8_t* data, int64_t bytes);

// Two bytes for a refill as (b0 << 9) + (b1 << 1); zero bytes past the end.
inline int32_t HevcCabac_Fetch2(HevcCabacEngine* c) {
  const int64_t at = c->next;
  c->next = at + 2;
  if (at + 2 <= c->bytes) return (c->data[at] << 9) | (c->data[at + 1] << 1);
  return at < c->bytes ? c->data[at] << 9 : 0;
}

// Refills when the end marker has reached bit 16: the new bits go right
// above the marker's place, which the marker of the new bits replaces.
__attribute__((always_inline)) inline void HevcCabac_Refill(HevcCabacEngine* c) {
  if (!(c->low & 0xFFFF)) {
    const int32_t j = __builtin_ctz(static_cast<uint32_t>(c->low)) - 16;
    c->low += (HevcCabac_Fetch2(c) - 0xFFFF) * (1 << j);
  }
}

// One context-coded bin on the context byte *s (a caller may keep it in a
// register over a run of bins). Always inlined: a call would take the engine
// out of registers.
__attribute__((always_inline)) inline int32_t HevcCabac_DecisionOn(HevcCabacEngine* c, uint32_t* s) {
  const uint32_t state = *s;
  const uint32_t at = ((static_cast<uint32_t>(c->range) & 0xC0u) << 1) + state;
  const int32_t lps = kHevcCabacTables.rangeLps[at];
  const int32_t lpsShift = kHevcCabacTables.lpsShift[at];
  int32_t range = c->range - lps;
  // -1 for the LPS: offset >= range. The marker keeps low off the multiple
  // of 1 << 17, so the strict comparison is the standard's one.
  const int32_t mask = ((range << 17) - c->low) >> 31;
  c->low -= (range << 17) & mask;
  const int32_t mpsShift = (range >> 8) ^ 1;
  range += (lps - range) & mask;
  const int32_t shift = mpsShift + ((lpsShift - mpsShift) & mask);
  const uint32_t t = state ^ static_cast<uint32_t>(mask);  // after an LPS, ~state: 128 + t is 127 - state
  *s = kHevcCabacTables.nextState[(128u + t) & 255u];
  c->range = range << shift;
  c->low <<= shift;
  HevcCabac_Refill(c);
  return static_cast<int32_t>(t & 1);
}

// One context-coded bin on the context byte *st.
__attribute__((always_inline)) inline int32_t HevcCabac_DecisionAt(HevcCabacEngine* c, uint8_t* st) {
  uint32_t s = *st;
  const int32_t bin = HevcCabac_DecisionOn(c, &s);
  *st = static_cast<uint8_t>(s);
  return bin;
}

// One context-coded bin on context ctx.
__attribute__((always_inline)) inline int32_t HevcCabac_Decision(HevcCabac* c, int32_t ctx) {
  return HevcCabac_DecisionAt(&c->e, &c->state[ctx]);
}

__attribute__((always_inline)) inline int32_t HevcCabac_BypassE(HevcCabacEngine* c) {
  c->low <<= 1;
  HevcCabac_Refill(c);
  const int32_t scaled = c->range << 17;
  const int32_t d = c->low - scaled;
  const int32_t mask = ~(d >> 31);  // -1: bin 1
  c->low -= scaled & mask;
  return mask & 1;
}

// Bypass bins in a batch. Decoding k bypass bins is long division: the
// offset, extended by the next k code bits, divided by the range gives the
// k bins as the quotient's binary digits and the new offset as the
// remainder. The quotient is floor((low >> (17 - k)) / range) (the marker and
// lower bits only add a fraction), found by a multiplication with
// ceil(2^39 / range): the dividend is below range << 16, so the product's
// error stays below 2^-14, short of the 1 / range a fraction of the true
// quotient needs to round up.
struct HevcBypassReciprocals {
  uint32_t v[512];  // by range, 256..510
};
constexpr HevcBypassReciprocals HevcCabac_MakeReciprocals() {
  HevcBypassReciprocals t{};
  for (uint64_t r = 256; r < 512; ++r) t.v[r] = static_cast<uint32_t>(((uint64_t{1} << 39) + r - 1) / r);
  return t;
}
inline constexpr HevcBypassReciprocals kHevcBypassReciprocals = HevcCabac_MakeReciprocals();

// The count of code bits below the offset (1 to 16 between bins): the most
// bypass bins one peek may take.
__attribute__((always_inline)) inline int32_t HevcCabac_Lookahead(const HevcCabacEngine* c) {
  return 16 - __builtin_ctz(static_cast<uint32_t>(c->low));
}

// The next k bypass bins (1 <= k <= HevcCabac_Lookahead), the first the
// most significant bit, without taking them.
__attribute__((always_inline)) inline uint32_t HevcCabac_PeekBypass(const HevcCabacEngine* c, int32_t k) {
  const uint32_t x = static_cast<uint32_t>(c->low) >> (17 - k);
  return static_cast<uint32_t>((uint64_t{x} * kHevcBypassReciprocals.v[c->range]) >> 39);
}

// Takes the first j of k peeked bins whose value was q (0 <= j <= k): the
// remainder of the division by the range, in 32-bit arithmetic that wraps
// (the remainder itself is below range << 17).
__attribute__((always_inline)) inline void HevcCabac_SkipBypass(HevcCabacEngine* c, int32_t j, int32_t k,
                                                                uint32_t q) {
  const uint32_t qj = q >> (k - j);
  c->low = static_cast<int32_t>((static_cast<uint32_t>(c->low) << j) - qj * (static_cast<uint32_t>(c->range) << 17));
  HevcCabac_Refill(c);
}

// n bypass bins (0 to 32), the first the most significant bit: one or two
// bin by bin (shorter than a division), more as many at a time as the
// look-ahead holds.
inline uint32_t HevcCabac_BypassBitsE(HevcCabacEngine* c, int32_t n) {
  uint32_t v = 0;
  if (n <= 2) {
    for (int32_t i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(HevcCabac_BypassE(c));
    return v;
  }
  while (n > 0) {
    const int32_t avail = HevcCabac_Lookahead(c);
    const int32_t k = n < avail ? n : avail;
    const uint32_t q = HevcCabac_PeekBypass(c, k);
    HevcCabac_SkipBypass(c, k, k, q);
    v = (v << k) | q;  // k is at most 16
    n -= k;
  }
  return v;
}
inline int32_t HevcCabac_Bypass(HevcCabac* c) { return HevcCabac_BypassE(&c->e); }
inline uint32_t HevcCabac_BypassBits(HevcCabac* c, int32_t n) { return HevcCabac_BypassBitsE(&c->e, n); }

// The count of bypass bins of 1 before the first 0, at most max (the bin
// after the last of max 1s is not read).
inline int32_t HevcCabac_BypassOnes(HevcCabacEngine* c, int32_t max) {
  int32_t k = 0;
  while (k < max) {
    const int32_t avail = HevcCabac_Lookahead(c);
    const uint32_t q = HevcCabac_PeekBypass(c, avail);
    // The leading 1s of the avail bins (all of them when none is 0).
    const int32_t ones = __builtin_clz(~(q << (32 - avail)));
    const int32_t left = max - k;
    if (ones >= left) {
      HevcCabac_SkipBypass(c, left, avail, q);
      return max;
    }
    if (ones < avail) {
      HevcCabac_SkipBypass(c, ones + 1, avail, q);  // with the 0 that ends them
      return k + ones;
    }
    HevcCabac_SkipBypass(c, avail, avail, q);
    k += avail;
  }
  return k;
}

int32_t HevcCabac_Terminate(HevcCabac* c);
// The byte at which data that follows a terminating bin of 1 begins (PCM samples).
int64_t HevcCabac_BytePosAfterTerminate(const HevcCabac* c);
// The count of code bits the decoder has taken into its offset.
inline int64_t HevcCabac_BitsRead(const HevcCabac* c) {
  return c->e.next * 8 - (16 - __builtin_ctz(static_cast<uint32_t>(c->e.low)));
}
// Whether the decoder read past its data (corrupt or truncated input).
inline bool HevcCabac_Overrun(const HevcCabac* c) { return HevcCabac_BitsRead(c) > c->e.bytes * 8 + 64; }

#endif
