// The MPEG-4 decoder's context and its internal entry points (shared by the
// decoder's sources and its tests).
#ifndef MEDIA_MPEG4_CONTEXT_H
#define MEDIA_MPEG4_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "media_result.h"

// Bit reader over one access unit; reads past the end give zero bits.
struct Mpeg4BitReader {
  const uint8_t* data;
  size_t size;  // bytes
  size_t pos;   // bits
};

// The next n bits near the end of the unit, bytes past it read as 0.
uint32_t Mpeg4_PeekBitsAtEnd(const Mpeg4BitReader* br, int n);

// The next n (0..25) bits without moving; 0 bits read as 0. Inline: the
// texture and header loops call it for every code; away from the end of the
// unit one 64-bit load holds them.
inline uint32_t Mpeg4_PeekBits(const Mpeg4BitReader* br, int n) {
  const size_t byte = br->pos >> 3;
  if (n <= 0 || byte + 8 > br->size) return Mpeg4_PeekBitsAtEnd(br, n);
  uint64_t w;
  std::memcpy(&w, br->data + byte, 8);  // one load
  w = __builtin_bswap64(w);             // the bytes are big-endian
  w <<= (br->pos & 7);
  return static_cast<uint32_t>(w >> (64 - n));
}
inline uint32_t Mpeg4_ReadBits(Mpeg4BitReader* br, int n) {  // n 0..25; 0 bits read as 0
  const uint32_t v = Mpeg4_PeekBits(br, n);
  if (n > 0) br->pos += static_cast<size_t>(n);
  return v;
}
inline void Mpeg4_SkipBits(Mpeg4BitReader* br, int n) {
  if (n > 0) br->pos += static_cast<size_t>(n);
}

// A frame store: three planes with borders around the picture.
struct Mpeg4FrameStore {
  uint8_t* plane[3];  // origins of Y, Cb, Cr
  int pitch[3];
  int64_t time;       // VOP time of the picture it holds
  int32_t type;       // coding type of that picture
  int32_t valid;      // holds a decoded picture
};

// Per macroblock of a picture.
struct Mpeg4MbInfo {
  uint8_t type;     // kMbInter.. kMbIntraQ, or kMbSkipped
  uint8_t quant;
  uint8_t cbp;      // six bits, block 0 at bit 5
  uint8_t field;    // field prediction (P) or field direct (B)
  uint8_t sel[2];   // field prediction: the reference field of the top and bottom field
  int16_t fieldMv[2][2];  // field prediction: the top and bottom field vectors
  int32_t packet;   // first macroblock of the video packet holding it
};

enum : uint8_t { kMbInter = 0, kMbInterQ = 1, kMbInter4V = 2, kMbIntra = 3, kMbIntraQ = 4, kMbSkipped = 5 };

struct Mpeg4AcDc {
  int16_t dc;       // reconstructed DC (level x scaler, clipped)
  int16_t row[7];   // quantised levels at raster 1..7
  int16_t col[7];   // quantised levels at raster 8, 16, ..., 56
  int16_t dir;      // 0 none, 1 from above, 2 from the left
};

struct Mpeg4DspTable;

struct Mpeg4DecContext {
  // The kernel table of the processor tier at creation (shared, read only).
  const Mpeg4DspTable* dsp;
  // Layer settings.
  int32_t haveVol;
  int32_t timeResolution;
  int32_t timeBits;
  int32_t quantPrecision;
  int32_t interlaced;
  int32_t quarterSample;
  int32_t mpegQuant;
  int32_t lowDelay;       // the layer declares no B-VOPs
  uint16_t intraMatrix[64];
  uint16_t interMatrix[64];
  // VOP settings.
  int32_t vopType;        // 0 I, 1 P, 2 B
  int32_t vopQuant;
  int32_t rounding;
  int32_t fcodeForward, fcodeBackward;
  int32_t intraDcThreshold;
  int32_t alternateScan;
  int32_t topFieldFirst;
  // Time stamps.
  int64_t timeBase, prevTimeBase, vopTime, lastRefTime;
  int32_t trd, trb;
  int32_t frameTicks;      // time between pictures, from the first B-VOP (field direct mode)
  int32_t trdField, trbField;  // TRD and TRB in field periods, before the per-field adjustment
  // Sizes.
  int32_t width, height, mbw, mbh, mbCount;
  // Stores: the picture being decoded, the newest and the older reference.
  Mpeg4FrameStore store[4];
  int32_t cur, fwd, bwd;   // indices into store; fwd = older reference, bwd = newest
  int32_t held;            // index of the reference picture kept back for display order, or -1
  int32_t pending;         // a picture decoded after the one a call gave (packed units), or -1
  // Per-picture tables.
  Mpeg4MbInfo* mb;         // current picture
  Mpeg4MbInfo* refMb;      // the newest reference picture (for B-VOP skipping and direct mode)
  int16_t (*mv)[2];        // 4 vectors per macroblock, current picture
  int16_t (*refMv)[2];     // the same for the newest reference
  Mpeg4AcDc* acdc;         // 6 entries per macroblock
  int16_t* coeff;          // 6 x 64 coefficients
  uint8_t* scratch;        // quarter-sample work area: 17 rows at the luma pitch
  // Private picture data.
  int32_t userEnable;
  int32_t userLength;      // announced block length, 0 until known
  int32_t userCount;       // bytes gathered
  int32_t userBits;        // bits in the partial byte
  uint8_t userPartial;
  uint8_t* userData;       // M / 4 + 8 bytes
  int32_t userCapacity;
  Mpeg4BitReader br;
};

// Entry points used by the tests.
media::Result Mpeg4_ParseVol(Mpeg4DecContext* ctx, Mpeg4BitReader* br, int checkSize);
void Mpeg4_DecodeIntraCoeffs(Mpeg4BitReader* br, int16_t* block, int scan, int first);
int32_t Mpeg4_RescaleAcPrediction(int level, int qpNeighbour, int qp);

#endif  // MEDIA_MPEG4_CONTEXT_H
