// The MPEG-4 decoder's kernel table: the block reconstruction (inverse DCT),
// the intra inverse quantisation, and the half-sample and quarter-sample
// prediction kernels, reached through one table per processor tier.
//
// Mpeg4Dec_InitDsp fills the table of the current feature word once per
// process (std::call_once) and returns it; a decoder keeps the pointer it got
// at creation, so decoders made later with another tier mask never write what
// running decoders read. Fill order: every slot with its portable member, then
// the MMX member (Copy8x8), the SSE members (the two averaging predictions)
// and the SSE2 members. The SSE2 inverse DCT is the row/column fixed-point
// transform (dsp/idct.h), whose samples may differ from the portable
// Chen-Wang transform's by a unit; every other vector member gives the
// portable member's bytes (the averaging predictions for rounding 0, the
// only rounding the decoder gives them).
#ifndef MEDIA_MPEG4_KERNELS_H
#define MEDIA_MPEG4_KERNELS_H

#include <stddef.h>
#include <stdint.h>

// Block lists: count consecutive blocks of 64 coefficients (raster order),
// block b written to the 8x8 samples at dst[b] with rows pitch[b] apart
// (put: clipped to 0..255; add: added to dst and clipped); the blocks are
// cleared; count 0 writes nothing.
using Mpeg4IdctFn = void (*)(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);
// Intra inverse quantisation of six blocks of quantised levels in place:
// coefficient 0 := level x DC scaler (dcScaler[0] for blocks 0..3,
// dcScaler[1] for 4 and 5), the AC levels by the method with the quantiser
// qp (1..31) and, for the MPEG method, the intra matrix; all limited to
// -2048..2047.
using Mpeg4DequantIntraFn = void (*)(int16_t* blocks, int qp, const int* dcScaler, const uint16_t* matrix);
// 8x8 copy between two planes of the same pitch.
using Mpeg4CopyFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch);
// dst := (dst + src + 1 - rnd) >> 1 over 8x8 samples of the same pitch.
using Mpeg4AverageFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int rnd);
// Half-sample prediction of the block at (x, y) of dstPlane from refPlane
// (both with the pitch) displaced by the vector (dx, dy) in half samples:
// the integer part dx >> 1, dy >> 1, the fractions dx & 1, dy & 1; rnd is
// the rounding control. The kernel reads (n + 1) x (n + 1) reference samples
// at the displaced position. The averaging members average the prediction
// into what the destination holds, rounding up.
using Mpeg4HalfPelFn = void (*)(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy,
                                ptrdiff_t pitch, int rnd);
// One quarter-sample filter pass over count rows (horizontal) or columns
// (vertical) of the same pitch; see Mpeg4QpelPassTable.
using Mpeg4QpelPassFn = void (*)(uint8_t* dst, const uint8_t* src, int count, ptrdiff_t pitch, int rnd);

// The twelve passes in the order horizontal (plain, Q1, Q3), vertical (plain,
// Q1, Q3), first for 16-wide blocks, then for 8-wide ones. A pass filters
// with the 8-tap half-sample filter (-1, 3, -6, 20, 20, -6, 3, -1, the line
// of n + 1 samples mirrored at both ends), Q1 and Q3 passes average the
// result with the nearer full sample, and the passes of the averaging table
// average the value into the destination, rounding up.
struct Mpeg4QpelPassTable {
  Mpeg4QpelPassFn pass[12];
};
enum Mpeg4QpelPass {
  kQpelH16 = 0, kQpelH16Q1, kQpelH16Q3, kQpelV16, kQpelV16Q1, kQpelV16Q3,
  kQpelH8, kQpelH8Q1, kQpelH8Q3, kQpelV8, kQpelV8Q1, kQpelV8Q3,
};

struct Mpeg4DspTable {
  Mpeg4IdctFn idctPut;
  Mpeg4IdctFn idctAdd;
  Mpeg4DequantIntraFn dequantIntraH263;
  Mpeg4DequantIntraFn dequantIntraMpeg;
  Mpeg4CopyFn copy8x8;
  Mpeg4AverageFn average8x8;
  Mpeg4HalfPelFn halfPelAvg8x8;
  Mpeg4HalfPelFn halfPelPut8x8;
  Mpeg4HalfPelFn halfPelPut16x16;
  Mpeg4HalfPelFn halfPelAvg16x16;
  const Mpeg4QpelPassTable* qpelPutPasses;
  const Mpeg4QpelPassTable* qpelAvgPasses;
};

// The processor's MMX (bit 0), SSE (bit 1) and SSE2 (bit 2) features from the
// common probe, limited by the tier mask (StudioCpu_Features).
uint32_t Mpeg4Dec_CpuFeatures();
// Fills *t for the feature bits: portable members, then the vector members
// the bits allow.
void Mpeg4Dec_FillDsp(Mpeg4DspTable* t, uint32_t features);
// The table of Mpeg4Dec_CpuFeatures(), filled once per process and feature
// word; *features receives the bits it was filled for (when not null).
const Mpeg4DspTable* Mpeg4Dec_InitDsp(uint32_t* features);

// The portable members (tests compare the vector members with them).
void Mpeg4IdctPutBlocks(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);
void Mpeg4IdctAddBlocks(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);
void Mpeg4DequantIntraH263(int16_t* blocks, int qp, const int* dcScaler, const uint16_t* matrix);
void Mpeg4DequantIntraMpeg(int16_t* blocks, int qp, const int* dcScaler, const uint16_t* matrix);
void Mpeg4McCopy8x8(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch);
void Mpeg4McAverage8x8(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int rnd);
void Mpeg4McPredict8x8(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch,
                       int rnd);
void Mpeg4McPredict16x16(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch,
                         int rnd);
void Mpeg4McPredictAvg8x8(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch,
                          int rnd);
void Mpeg4McPredictAvg16x16(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy,
                            ptrdiff_t pitch, int rnd);
extern const Mpeg4QpelPassTable kMpeg4QpelPut;
extern const Mpeg4QpelPassTable kMpeg4QpelAvg;

// Half-sample prediction of an 8x4 block (the chroma of one field): src
// already displaced by the integer part of the vector, the fractions fx, fy;
// put or average (rounding up) into dst; both with the pitch.
void Mpeg4McPredictAt8x4(uint8_t* dst, const uint8_t* src, int fx, int fy, ptrdiff_t pitch, int rnd, bool average);

// Quarter-sample prediction of a 16x16 or 8x8 luma block at (x, y) from
// refPlane with the vector (dx, dy) in quarter samples, through the table's
// pass tables and its Copy8x8 / Average8x8 slots: put or average into
// dstPlane. scratch receives up to 17 rows of 16 samples (9 of 8) at the
// pitch; all three areas share the pitch.
void Mpeg4QpelPredict(const Mpeg4DspTable* t, int size, bool average, uint8_t* dstPlane, const uint8_t* refPlane,
                      uint8_t* scratch, int x, int y, int dx, int dy, ptrdiff_t pitch, int rnd);

// The vector members (for the fill and the tests); null where the compiler
// lacks the instructions.
extern const Mpeg4CopyFn kMpeg4Copy8x8Mmx;
extern const Mpeg4HalfPelFn kMpeg4HalfPelAvg8x8Sse;
extern const Mpeg4HalfPelFn kMpeg4HalfPelAvg16x16Sse;
// The SSE2 quarter-sample passes (the portable passes' bytes); null without
// SSE2.
extern const Mpeg4QpelPassTable* const kMpeg4QpelPutSse2;
extern const Mpeg4QpelPassTable* const kMpeg4QpelAvgSse2;
void Mpeg4_AddSse2Kernels(Mpeg4DspTable* t);

#endif  // MEDIA_MPEG4_KERNELS_H
