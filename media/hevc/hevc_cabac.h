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
int32_t HevcCabac_Decision(HevcCabac* c, int32_t ctx);
int32_t HevcCabac_Bypass(HevcCabac* c);
uint32_t HevcCabac_BypassBits(HevcCabac* c, int32_t n);
int32_t HevcCabac_Terminate(HevcCabac* c);
// The byte at which data that follows a terminating bin of 1 begins (PCM samples).
int64_t HevcCabac_BytePosAfterTerminate(const HevcCabac* c);
// Whether the decoder read past its data (corrupt or truncated input).
inline bool HevcCabac_Overrun(const HevcCabac* c) { return c->pos > c->sizeBits + 64; }

#endif
