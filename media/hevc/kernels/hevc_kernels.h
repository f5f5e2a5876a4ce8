// The H.265 decoder's kernel tables: the intra prediction table and the
// transform and filter table that every decoder context carries, the routines
// that fill them for a sequence's bit depth and the processor, and the plain
// kernels behind them.
//
// Samples are bytes for bit depth 8 and unsigned 16-bit words (0 .. 2^B - 1)
// for bit depths 9 and 10; one bit depth serves all three components (4:2:0).
// Every kernel is reached through its table slot; nothing else branches on bit
// depth or processor per block.
#ifndef MEDIA_HEVC_KERNELS_HEVC_KERNELS_H
#define MEDIA_HEVC_KERNELS_HEVC_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "media_result.h"

struct HevcContext;

// The sample type and bit depth one set of plain kernels is made for.
template <typename T, int B>
struct HevcDepth {
  using Sample = T;
  static constexpr int kBits = B;
};

// Calls visit with the HevcDepth of a sequence's bit depth: 16-bit words for
// 9 and 10, bytes otherwise. The plain table fillers pick their kernels so.
template <typename Visit>
void HevcDsp_ForBitDepth(int32_t bitDepth, Visit visit) {
  if (bitDepth == 9) {
    visit(HevcDepth<uint16_t, 9>{});
  } else if (bitDepth == 10) {
    visit(HevcDepth<uint16_t, 10>{});
  } else {
    visit(HevcDepth<uint8_t, 8>{});
  }
}

// The sample adaptive offset parameters of one coding-tree block, per
// component (0 luma, 1 Cb, 2 Cr), as the SAO syntax parser writes them.
// SaoOffsetVal entry 0 is always 0; entries 1 to 4 are the signed offsets
// already scaled by 2^(B - min(B, 10)). SaoTypeIdx: 0 off, 1 band, 2 edge.
// The kernels read only saoBandPosition, saoEoClass and SaoOffsetVal.
struct HevcSaoParams {
  uint16_t saoOffsetAbs[3][4];
  uint8_t saoOffsetSign[3][4];
  uint8_t saoBandPosition[3];
  uint8_t saoEoClass[3];
  int16_t SaoOffsetVal[3][5];
  uint8_t SaoTypeIdx[3];
};

// ---------------------------------------------------------------------------
// Intra prediction table (10 slots)
//
// Slot 0 predicts one transform block of one component in place in the
// current picture: it gathers, substitutes and filters the reference samples
// and calls exactly one mode kernel of slots 1 to 9.
//
// Mode kernels: dst is the block's top-left sample, stride counts samples
// (not bytes). top[x] (x = 0 .. 2N-1) is the row above the block, left[y] the
// column left of it; top[-1] and left[-1] both hold the corner. Each array
// offers N + 1 writable scratch samples below index -1 (the angular kernels
// project negative-angle references there) and 16 readable bytes after
// index 2N - 1.
using HevcIntraPredictBlockFn = void (*)(HevcContext* ctx, int32_t x0, int32_t y0,
                                         int32_t log2Size, int32_t cIdx);
using HevcIntraPlanarFn = void (*)(void* dst, void* top, void* left, int32_t stride);
using HevcIntraDcFn = void (*)(void* dst, void* top, void* left, int32_t stride,
                               int32_t log2Size, int32_t cIdx);
using HevcIntraAngularFn = void (*)(void* dst, void* top, void* left, int32_t stride,
                                    int32_t cIdx, int32_t mode);

struct HevcIntraPredTable {
  HevcIntraPredictBlockFn predictBlock;  // slot 0: (ctx, x0, y0 in luma samples, log2 N, cIdx)
  HevcIntraPlanarFn planar[4];           // slots 1-4: mode 0, N = 4, 8, 16, 32
  HevcIntraDcFn dc;                      // slot 5: mode 1, every N
  HevcIntraAngularFn angular[4];         // slots 6-9: modes 2..34, N = 4, 8, 16, 32
};
static_assert(sizeof(HevcIntraPredTable) == 10 * sizeof(void*), "ten slots");

// Fills all ten slots for the luma bit depth (9 and 10 get their members,
// any other value the 8-bit ones) and the processor feature word (below).
void HevcDsp_InitIntraPredTable(HevcIntraPredTable* table, int32_t bitDepth, uint32_t features);

// ---------------------------------------------------------------------------
// Transform and filter table (126 slots)

// The PCM bit reader of a PCM coding unit: payload size in bits, first
// payload byte, bit position from the most significant bit of that byte.
struct HevcPcmBitReader {
  int32_t sizeBits;
  const uint8_t* data;
  int32_t pos;
};
// media::kOk with the reader set over the payload; kErrArgument (null data)
// or kErrRange (bits 2^31 - 8 or more) with the reader cleared.
int32_t HevcPcmBits_Init(HevcPcmBitReader* reader, const uint8_t* data, int64_t bits);

// Picture strides are in bytes, also for 16-bit samples. Coefficient blocks
// are N x N signed 16-bit values, rows of N, cleared by the caller before it
// writes the coded values; a kernel may use the block as scratch, so its
// content after the call is undefined.
using HevcReadPcmFn = void (*)(uint8_t* dst, int32_t stride, int32_t size,
                               HevcPcmBitReader* reader, int32_t pcmBitDepth);
using HevcResidualFn = void (*)(uint8_t* dst, int16_t* coeffs, int32_t stride);
using HevcSaoFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t stride,
                           const HevcSaoParams* params, const int32_t* boundary, int32_t width,
                           int32_t height, int32_t cIdx);
using HevcSaoRestrictedFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t stride,
                                     const HevcSaoParams* params, const int32_t* boundary,
                                     int32_t width, int32_t height, int32_t cIdx,
                                     const uint8_t* sideFlags, const uint8_t* rowFlags,
                                     const uint8_t* cornerFlags);
using HevcInterpFn = void (*)(int16_t* dst, int32_t dstStride, const uint8_t* src,
                              int32_t srcStride, int32_t height, int32_t mx, int32_t my,
                              int32_t width);
using HevcPutUniFn = void (*)(uint8_t* dst, int32_t dstStride, const int16_t* src,
                              int32_t srcStride, int32_t width, int32_t height);
using HevcPutBiFn = void (*)(uint8_t* dst, int32_t dstStride, const int16_t* src0,
                             const int16_t* src1, int32_t srcStride, int32_t width,
                             int32_t height);
using HevcPutWeightedUniFn = void (*)(int32_t log2Denom, int32_t weight, int32_t offset,
                                      uint8_t* dst, int32_t dstStride, const int16_t* src,
                                      int32_t srcStride, int32_t width, int32_t height);
using HevcPutWeightedBiFn = void (*)(int32_t log2Denom, int32_t weight0, int32_t weight1,
                                     int32_t offset0, int32_t offset1, uint8_t* dst,
                                     int32_t dstStride, const int16_t* src0, const int16_t* src1,
                                     int32_t srcStride, int32_t width, int32_t height);
using HevcDeblockLumaFn = void (*)(uint8_t* q0, int32_t stride, const int32_t* beta,
                                   const int32_t* tc);
using HevcDeblockChromaFn = void (*)(uint8_t* q0, int32_t stride, const int32_t* tc);
using HevcDeblockLumaMaskedFn = void (*)(uint8_t* q0, int32_t stride, const int32_t* beta,
                                         const int32_t* tc, const uint8_t* keepP,
                                         const uint8_t* keepQ);
using HevcDeblockChromaMaskedFn = void (*)(uint8_t* q0, int32_t stride, const int32_t* tc,
                                           const uint8_t* keepP, const uint8_t* keepQ);

// Slot numbers of the residual group (slots 1 to 10).
enum HevcTransformSlot : int32_t {
  kHevcSlotReadPcm = 0,
  kHevcSlotAddResidual4x4 = 1,  // + log2 N - 2 for 8, 16, 32 (cu_transquant_bypass)
  kHevcSlotTransformSkip4x4 = 5,
  kHevcSlotInverseDst4x4 = 6,   // intra luma 4x4
  kHevcSlotInverseDct4x4 = 7,   // + log2 N - 2 for 8, 16, 32
};

// SAO (slots 11-13): dst is the block in the picture, src the same block in
// the source copy of the deblocked samples (same stride), whose one-sample
// border the edge kernels read. boundary = {left, top, right, bottom}: the
// block touches the picture edge there. The restricted kernel also takes
// sideFlags {left, right}, rowFlags {above, below} and cornerFlags
// {above-left, above-right, below-right, below-left}: the neighbouring block
// there may not be used. A sample whose edge-offset neighbour lies across an
// excluded side keeps its source value.
//
// Motion compensation: the interpolation slots write intermediate blocks of
// 14-bit precision (rows dstStride elements apart). A two-direction luma
// result can exceed 32767 (up to 33247); every intermediate is the
// standard's value modulo 2^16, and since all values lie within
// -16880 .. 33247, the output slots read stored values below -24576 as
// value + 65536. Output slots take their stride in bytes, the intermediate
// stride in elements; weighted outputs take offsets at 8-bit scale.
//
// Deblocking (slots 118-125): the pointer addresses q0 of the span's first
// line; a span is two segments of four lines, beta/tc/keep flags one entry
// per segment (beta and tc unscaled table values; a non-zero keep byte
// forbids every store on that side of that segment). A kernel stores only the
// samples that the standard's filter modifies; a segment with tc 0 is
// neither read nor written.
struct HevcTransformFilterTable {
  HevcReadPcmFn readPcm;        // slot 0: (dst, stride, n, reader, PCM bit depth)
  // Slots 1-10, each (dst, coeffs, stride): addResidual4x4 .. addResidual32x32,
  // transformSkip4x4, inverseDst4x4, inverseDct4x4 .. inverseDct32x32. Index
  // with slot - 1 (HevcDsp_ResidualSlot).
  HevcResidualFn residual[10];
  HevcSaoFn saoBandOffset;                      // slot 11
  HevcSaoFn saoEdgeOffset;                      // slot 12
  HevcSaoRestrictedFn saoEdgeOffsetRestricted;  // slot 13
  HevcInterpFn lumaInterp[10][4];    // slots 14-53: [width class][(mx != 0) + 2 (my != 0)]
  HevcInterpFn chromaInterp[10][4];  // slots 54-93
  HevcPutUniFn putUni[6];                  // slots 94-99
  HevcPutBiFn putBi[6];                    // slots 100-105
  HevcPutWeightedUniFn putWeightedUni[6];  // slots 106-111
  HevcPutWeightedBiFn putWeightedBi[6];    // slots 112-117
  HevcDeblockLumaFn deblockLumaHorEdge;                // slot 118
  HevcDeblockLumaFn deblockLumaVerEdge;                // slot 119
  HevcDeblockChromaFn deblockChromaHorEdge;            // slot 120
  HevcDeblockChromaFn deblockChromaVerEdge;            // slot 121
  HevcDeblockLumaMaskedFn deblockLumaHorEdgeMasked;    // slot 122
  HevcDeblockLumaMaskedFn deblockLumaVerEdgeMasked;    // slot 123
  HevcDeblockChromaMaskedFn deblockChromaHorEdgeMasked;  // slot 124
  HevcDeblockChromaMaskedFn deblockChromaVerEdgeMasked;  // slot 125
};
static_assert(sizeof(HevcTransformFilterTable) == 126 * sizeof(void*), "126 slots");
static_assert(offsetof(HevcTransformFilterTable, putUni) == 94 * sizeof(void*), "slot 94");

inline HevcResidualFn HevcDsp_ResidualSlot(const HevcTransformFilterTable& t, int32_t slot) {
  return t.residual[slot - 1];
}

// Writes all 126 slots for the luma bit depth and the processor feature word.
void HevcDsp_InitTransformFilterTable(HevcTransformFilterTable* table, int32_t bitDepth,
                                      uint32_t features);

// The interpolation width class by block width (2 -> 0, 4 -> 1, 6 -> 2,
// 8 -> 3, 12 -> 4, 16 -> 5, 24 -> 6, 32 -> 7, 48 -> 8, 64 -> 9, else 0).
extern const uint8_t HevcMcWidthClassTable[65];

// ---------------------------------------------------------------------------
// Edge emulation table (2 slots)
//
// Slot 0 copies a blockWidth x blockHeight block whose top-left sample would
// be the reference picture's sample (x, y) (either may lie outside) into dst:
// output (i, j) = picture sample (clip(x + i, 0, picWidth - 1),
// clip(y + j, 0, picHeight - 1)). src is where sample (x, y) would be; it is
// only used to reach samples inside the picture. Strides are in bytes.
// Nothing is written when picWidth or picHeight is 0. Slot 1 is an empty
// routine that nothing calls.
using HevcEmulateEdgeFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t dstStride,
                                   ptrdiff_t srcStride, int32_t blockWidth, int32_t blockHeight,
                                   int32_t x, int32_t y, int32_t picWidth, int32_t picHeight);
using HevcSpareFn = void (*)();

struct HevcEdgeEmulationTable {
  HevcEmulateEdgeFn emulateEdge;  // slot 0
  HevcSpareFn spare;              // slot 1
};
static_assert(sizeof(HevcEdgeEmulationTable) == 2 * sizeof(void*), "two slots");

// Slot 0 gets the 16-bit member when bitDepth > 8, else the 8-bit one.
void HevcDsp_InitEdgeEmulationTable(HevcEdgeEmulationTable* table, int32_t bitDepth);

// The processor feature word of both fills is the shared probe's
// (StudioCpu_Features, studio_cpu.h, as HevcContext::features holds it): its
// SSE4.1 bit enables the SSE4 level (8 and 10 bits), its AVX2 bit the AVX2
// level (transform table only: 8 bits, and motion compensation and the 16-
// and 32-point inverse DCTs at 10 bits).

#endif
