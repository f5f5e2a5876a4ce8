// Inside the older camera H.264 decoder: the context that lives in the
// caller's block, the reference sets, and the process-wide kernel table.
#ifndef MEDIA_AVCOLD_VTR264_INTERNAL_H
#define MEDIA_AVCOLD_VTR264_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "avc/avc_bits.h"
#include "vtr264dec.h"

// Reference pictures carry a border wider than the farthest clamped vector
// plus the interpolation taps need (a block may start 31.5 samples outside
// the picture; the 6-tap filter reads 3 more), so no read leaves the planes.
constexpr int32_t kVtr264LumaBorder = 48;
constexpr int32_t kVtr264ChromaBorder = 24;

// Macroblock kinds of the macroblock record.
enum : uint16_t { kVtr264KindSkip = 0, kVtr264KindIntra4x4 = 9, kVtr264KindIntra16x16 = 10 };

struct Vtr264Mv {
  int16_t x;
  int16_t y;
};

struct Vtr264MbRecord {
  uint16_t kind;
  uint16_t mask;  // bit 4 * row + column: that luma 4x4 block has coefficients
};

// The reference pictures of one field parity (a progressive stream has one).
struct Vtr264RefSet {
  Vtr264Mv* pmv;       // vectors of the last P picture of this parity
  uint8_t* notInter;   // 0xFF intra or not decoded, 0 inter
  uint8_t* luma[2];    // [0] older, [1] newer, padded, stride W + 2 * border
  uint8_t* cb[2];
  uint8_t* cr[2];
};

typedef void (*Vtr264McFn)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t mvx,
                           int32_t mvy);

// Outcome of a macroblock parse.
enum Vtr264MbOutcome { kVtr264MbError = 0, kVtr264MbCoded, kVtr264MbPSkip, kVtr264MbBSkip };

enum Vtr264PicType { kVtr264I = 0, kVtr264P = 1, kVtr264B = 2 };

struct Vtr264DecContext {
  // Sizes.
  int32_t W, H, Hf, width, height, mbW, mbH, M;
  uint32_t interlace;
  int32_t lumaStride, chromaStride;  // padded reference strides
  // Caller settings.
  int32_t depth;
  int32_t userDataOn;
  // Stream state.
  int32_t syntax;       // 20 or 90
  int32_t headerType;   // picture type of the picture header
  int32_t picType;      // type of the current picture or field (slice header may replace it)
  uint32_t flags;
  int32_t qp, headerQp;
  int32_t loopFilterMode;
  int32_t keyMode, keyState;
  int32_t firstFieldOnly;
  int32_t bCount;
  int32_t picDistance;
  int32_t lastRefOrder, refDistance, distScale;
  int32_t chromaFieldOffset;
  int32_t secondField;
  int32_t chromaMode;
  uint32_t secondFieldOffset, payloadLength;
  int32_t orderNumber;
  int32_t fieldScan;
  int32_t lastChromaMode;  // intra_chroma_pred_mode last read in syntax code 90
  Vtr264McFn lumaMc;       // the luma kernel of the picture's flags
  int16_t lumaDqBuf[24];
  int16_t chromaDqBuf[8];
  const int16_t* lumaDq;    // 8 entries (24 in 8x8 mode)
  const int16_t* chromaDq;  // 8 entries
  int32_t olderTables;      // deblocking with the older tables (mode 1)
  // Current macroblock.
  int32_t mbX, mbY, mbIndex;
  int32_t kind, cbp, dir, i16Mode, fromSkipRun, skipRun;
  int32_t fail;
  // Current output planes (stride W and W / 2).
  uint8_t* outY;
  uint8_t* outU;
  uint8_t* outV;
  Vtr264RefSet* ref;  // the reference set of the current field
  Vtr264RefSet refSet[2];
  // Work areas.
  uint8_t* countRow[2];    // [0] current row, [1] row above; 24-byte margin before each
  Vtr264MbRecord* mbRec;
  uint8_t* intraModes;     // one byte per 4x4 block, stride W / 4
  uint8_t* notInterB[2];
  Vtr264Mv* mvDirect[2];
  Vtr264Mv* mvB[2];
  uint8_t* userBuf;
  uint32_t userSize, userPos;
  uint8_t* crop[3];
  NalBits bits;
  alignas(16) int16_t coef[384];
};

// ---------------------------------------------------------------------------
// Kernel table.

typedef void (*Vtr264IdctFn)(uint8_t* dst, const void* unused, int16_t* coef, const int16_t* scale, int32_t stride);
typedef void (*Vtr264AverageFn)(uint8_t* dst, int32_t dstStride, const uint8_t* a, const uint8_t* b, int32_t stride);
typedef void (*Vtr264DeblockMbFn)(Vtr264DecContext* ctx, const uint8_t* bs, int32_t mbX, int32_t mbY);
typedef void (*Vtr264DeblockPicFn)(Vtr264DecContext* ctx);
typedef void (*Vtr264AverageRowsFn)(const uint8_t* src, uint8_t* dst, int32_t rowLength, int32_t rows);

struct Vtr264DspTable {
  Vtr264DeblockMbFn deblockMacroblock;     // 0
  Vtr264McFn lumaMcHalfSample;             // 1
  Vtr264IdctFn idctAdd8x8;                 // 2
  Vtr264AverageFn average16x16;            // 3
  Vtr264AverageFn average8x8;              // 4
  Vtr264IdctFn idctAdd4x4Quad;             // 5
  Vtr264DeblockPicFn deblockPictureOld;    // 6
  Vtr264IdctFn idctAdd4x4;                 // 7
  Vtr264AverageRowsFn averageRowsPlane;    // 8
  void* unused9;                           // 9
  Vtr264McFn lumaMcBicubic;                // 10
  Vtr264McFn chromaMc8x8;                  // 11
  Vtr264McFn lumaMcQpel;                   // 12
  Vtr264IdctFn chromaResidualAdd8x8;       // 13
};

extern Vtr264DspTable g_vtr264Dsp;

uint32_t Vtr264Dec_CpuFeatures();
void Vtr264Dec_InitDsp();

// Portable kernels.
void Vtr264_IdctAdd4x4_C(uint8_t* dst, const void*, int16_t* coef, const int16_t* scale, int32_t stride);
void Vtr264_IdctAdd4x4Quad_C(uint8_t* dst, const void*, int16_t* coef, const int16_t* scale, int32_t stride);
void Vtr264_ChromaResidualAdd8x8_C(uint8_t* dst, const void*, int16_t* coef, const int16_t* scale, int32_t stride);
void Vtr264_IdctAdd8x8_C(uint8_t* dst, const void*, int16_t* coef, const int16_t* scale, int32_t stride);
void Vtr264_LumaMcQpel16x16_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t mvx,
                              int32_t mvy);
void Vtr264_LumaMcHalfSample16x16_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                    int32_t mvx, int32_t mvy);
void Vtr264_LumaMcBicubic16x16_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                 int32_t mvx, int32_t mvy);
void Vtr264_ChromaMc8x8_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t mvx,
                          int32_t mvy);
void Vtr264_Average16x16_C(uint8_t* dst, int32_t dstStride, const uint8_t* a, const uint8_t* b, int32_t stride);
void Vtr264_Average8x8_C(uint8_t* dst, int32_t dstStride, const uint8_t* a, const uint8_t* b, int32_t stride);
void Vtr264_AverageRowsPlane_C(const uint8_t* src, uint8_t* dst, int32_t rowLength, int32_t rows);
void Vtr264_DeblockMacroblock_C(Vtr264DecContext* ctx, const uint8_t* bs, int32_t mbX, int32_t mbY);
void Vtr264_DeblockPictureOld_C(Vtr264DecContext* ctx);

// Edge filters (standard family: alpha, beta, tc0 row of five; older family:
// the table index). `p` points at q0 of the first line; `step` moves across
// the edge, `pitch` along it.
void Vtr264_FilterLumaStd(uint8_t* q0, int32_t step, int32_t pitch, const uint8_t* bs4, int32_t alpha, int32_t beta,
                          const uint8_t* tc0);
void Vtr264_FilterChromaStd(uint8_t* q0, int32_t step, int32_t pitch, const uint8_t* bs4, int32_t alpha,
                            int32_t beta, const uint8_t* tc0);
void Vtr264_FilterLumaOld(uint8_t* q0, int32_t step, int32_t pitch, const uint8_t* bs4, int32_t index);
void Vtr264_FilterChromaOld(uint8_t* q0, int32_t step, int32_t pitch, const uint8_t* bs4, int32_t index);

// Tables (standard and older deblocking; index clamped by the lookups).
struct Vtr264EdgeParams {
  int32_t alpha, beta;
  const uint8_t* tc0;
};
Vtr264EdgeParams Vtr264_StdEdgeParams(int32_t index);
int32_t Vtr264_StdChromaQp(int32_t qp);
int32_t Vtr264_OldChromaIndex(int32_t index);

// ---------------------------------------------------------------------------
// The spine.

int32_t Vtr264_ParsePictureHeader(Vtr264DecContext* ctx, const uint8_t* header);
int32_t Vtr264_ParseSliceHeader(Vtr264DecContext* ctx);
int32_t Vtr264_SetupQuantiser(Vtr264DecContext* ctx);
Vtr264MbOutcome Vtr264_ParseMacroblock(Vtr264DecContext* ctx);
void Vtr264_ReconstructCoded(Vtr264DecContext* ctx);
void Vtr264_ReconstructPSkip(Vtr264DecContext* ctx);
void Vtr264_ReconstructBSkip(Vtr264DecContext* ctx);
void Vtr264_ComputeBoundaryStrength(const Vtr264DecContext* ctx, int32_t mbX, int32_t mbY, uint8_t* bs);
void Vtr264_DeblockPictureStandard(Vtr264DecContext* ctx);
int32_t Vtr264Dec_DecodePicture(Vtr264DecContext* ctx, const uint8_t* header, int32_t available, uint8_t* const* slot);

// The 8x8-mode intra map is one byte per 8x8 block with stride W / 8.
inline uint8_t* Vtr264_ModeAt(Vtr264DecContext* ctx, int32_t bx, int32_t by) {
  return ctx->intraModes + by * (ctx->W / 4) + bx;
}

#endif  // MEDIA_AVCOLD_VTR264_INTERNAL_H
