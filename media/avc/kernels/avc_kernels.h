// Pixel kernels of the H.264 decoder: luma and chroma motion compensation,
// intra prediction, weighted prediction, motion-vector prediction, residual
// transforms and deblocking, for 8-bit 4:2:0 pictures whose chroma plane
// interleaves Cb and Cr byte by byte.
//
// Common contract of every kernel here:
// - Leaf functions: no state, no heap memory, no locks, no result, no argument
//   checks. Scratch memory lives in the call's own stack frame, so any number
//   of threads may run them at once on destination blocks that do not overlap.
// - Samples are unsigned bytes addressed by a pointer and a signed 32-bit byte
//   stride; no alignment is required of pointers or strides.
// - Motion compensation never clamps a coordinate. The caller keeps the read
//   window named at each kernel inside readable memory (padded reference
//   planes), and the destination block must not overlap any sample read.
//
// Kernel names: a kernel that fills a slot of the decoder's kernel table
// (avc/avc_dsp.h) is named after the slot plus its tier: _C for the plain
// kernel, _Mmx, _Sse, _Sse2 or _Avx2 for a vector one compiled with that
// instruction set. All tiers of a slot take the same arguments and write the
// same bytes; which kernel fills which slot is decided by the table fill alone.
//
// The 26 intra prediction kernels fill a decoder context's intra table, in
// the order of their declarations below (entries 0 to 25).
#ifndef MEDIA_AVC_KERNELS_AVC_KERNELS_H
#define MEDIA_AVC_KERNELS_AVC_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Shared types

// A motion vector: quarter luma samples, or eighth chroma samples for the
// chroma kernels (the same numbers for 4:2:0). Passed by address, only read.
typedef struct AvcMotionVector {
  int16_t x;
  int16_t y;
} AvcMotionVector;

// Signature of every motion-compensation table entry. `src` is the reference
// plane at the block's own co-located position; the entry applies the whole
// vector itself (integer part by arithmetic shift, fraction by mask).
typedef void (*AvcMcEntry)(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                           const AvcMotionVector* mv);

// ---------------------------------------------------------------------------
// Luma motion compensation of W x H blocks (the AvcMcEntry arguments), plain
// kernels: the standard's six-tap quarter-sample interpolation at the position
// that `mv` selects. Put writes the prediction; Avg predicts into a block of
// its own and writes (d + p + 1) >> 1. Reads rows -2..H+2 and columns -2..W+2
// around the displaced block at most, only what the position needs.

void AvcMc_LumaPut16x16_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                          const AvcMotionVector* mv);
void AvcMc_LumaAvg16x16_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                          const AvcMotionVector* mv);
void AvcMc_LumaPut16x8_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                         const AvcMotionVector* mv);
void AvcMc_LumaAvg16x8_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                         const AvcMotionVector* mv);
void AvcMc_LumaPut8x16_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                         const AvcMotionVector* mv);
void AvcMc_LumaAvg8x16_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                         const AvcMotionVector* mv);
void AvcMc_LumaPut8x8_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                        const AvcMotionVector* mv);
void AvcMc_LumaAvg8x8_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                        const AvcMotionVector* mv);
void AvcMc_LumaPut4x4_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                        const AvcMotionVector* mv);
void AvcMc_LumaAvg4x4_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                        const AvcMotionVector* mv);

// ---------------------------------------------------------------------------
// Chroma motion compensation on the interleaved Cb/Cr plane: eighth-sample
// bilinear interpolation. A block of W x H chroma positions is 2W bytes in each
// of H rows; every kernel reads 2W + 2 bytes in each of H + 1 rows from the
// displaced pointer, whatever the fraction. Strides are positive.
// Put writes the prediction; Avg writes (d + p + 1) >> 1.

void AvcMc_ChromaPut8x8_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);
void AvcMc_ChromaAvg8x8_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);
void AvcMc_ChromaPut8x4_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);
void AvcMc_ChromaAvg8x4_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);
void AvcMc_ChromaPut4x8_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);
void AvcMc_ChromaAvg4x8_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);
void AvcMc_ChromaPut4x4_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);
void AvcMc_ChromaAvg4x4_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);
void AvcMc_ChromaPut2x2_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);
void AvcMc_ChromaAvg2x2_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);

// MMX tier of the 8x8 to 4x4 chroma kernels, same contracts. They leave the
// MMX state empty (EMMS) before they return.
void AvcMc_ChromaPut8x8_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void AvcMc_ChromaAvg8x8_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void AvcMc_ChromaPut8x4_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void AvcMc_ChromaAvg8x4_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void AvcMc_ChromaPut4x8_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void AvcMc_ChromaAvg4x8_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void AvcMc_ChromaPut4x4_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void AvcMc_ChromaAvg4x4_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);

// ---------------------------------------------------------------------------
// Intra prediction (the 26 entries of a decoder context's intra table, the same
// on every processor). Predictions are written straight into the picture.
//
// flags: 0x1 left, 0x2 top, 0x4 top-right, 0x8 top-left neighbour available.
// left:  the sample left of the block's first row; further left samples lie
//        `leftPitch` apart (16x16: 16 bytes with step 1; chroma: 8 Cb/Cr pairs).
// top:   the sample above the block's first column; top-right samples follow
//        at +4 (4x4) or +8 (8x8). 16x16 and chroma take the top-left sample
//        from top[-1] (chroma: Cb at top[-2], Cr at top[-1]); 4x4 and 8x8 take
//        it from top[-1] when blockRow <= 0, else from left[-leftPitch].
// A kernel reads only what its mode uses; the flags decide DC's sources and
// whether top-right (4x4 modes 3 and 7, all 8x8 modes) and top-left (8x8) are
// read or substituted as the standard says.

typedef void (*AvcIntraBlockPred)(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow);
typedef void (*AvcIntraMbPred)(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                               uint32_t flags, int32_t stride);

// 4x4 luma, entries 0..8 in Intra4x4PredMode order.
void AvcIntra_Pred4x4Vertical(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                              int32_t stride, int32_t leftPitch, int32_t blockRow);
void AvcIntra_Pred4x4Horizontal(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                uint32_t flags, int32_t stride, int32_t leftPitch,
                                int32_t blockRow);
void AvcIntra_Pred4x4Dc(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                        int32_t stride, int32_t leftPitch, int32_t blockRow);
void AvcIntra_Pred4x4DiagDownLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow);
void AvcIntra_Pred4x4DiagDownRight(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                   uint32_t flags, int32_t stride, int32_t leftPitch,
                                   int32_t blockRow);
void AvcIntra_Pred4x4VerticalRight(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                   uint32_t flags, int32_t stride, int32_t leftPitch,
                                   int32_t blockRow);
void AvcIntra_Pred4x4HorizontalDown(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                    uint32_t flags, int32_t stride, int32_t leftPitch,
                                    int32_t blockRow);
void AvcIntra_Pred4x4VerticalLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow);
void AvcIntra_Pred4x4HorizontalUp(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow);

// Chroma, entries 9..12 in intra_chroma_pred_mode order; 16 bytes x 8 rows.
void AvcIntra_PredChromaDc(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                           int32_t stride);
void AvcIntra_PredChromaHorizontal(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                   uint32_t flags, int32_t stride);
void AvcIntra_PredChromaVertical(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                 uint32_t flags, int32_t stride);
void AvcIntra_PredChromaPlane(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                              int32_t stride);

// 16x16 luma, entries 13..16 in the order DC, horizontal, vertical, plane (not
// Intra16x16PredMode order: its modes 0, 1, 2, 3 map to entries 2, 1, 0, 3).
void AvcIntra_Pred16x16Dc(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                          int32_t stride);
void AvcIntra_Pred16x16Horizontal(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride);
void AvcIntra_Pred16x16Vertical(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                uint32_t flags, int32_t stride);
void AvcIntra_Pred16x16Plane(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                             int32_t stride);

// 8x8 luma, entries 17..25 in Intra8x8PredMode order, with the reference
// sample filtering of the standard; blockRow is 0 or 1.
void AvcIntra_Pred8x8Vertical(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                              int32_t stride, int32_t leftPitch, int32_t blockRow);
void AvcIntra_Pred8x8Horizontal(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                uint32_t flags, int32_t stride, int32_t leftPitch,
                                int32_t blockRow);
void AvcIntra_Pred8x8Dc(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                        int32_t stride, int32_t leftPitch, int32_t blockRow);
void AvcIntra_Pred8x8DiagDownLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow);
void AvcIntra_Pred8x8DiagDownRight(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                   uint32_t flags, int32_t stride, int32_t leftPitch,
                                   int32_t blockRow);
void AvcIntra_Pred8x8VerticalRight(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                   uint32_t flags, int32_t stride, int32_t leftPitch,
                                   int32_t blockRow);
void AvcIntra_Pred8x8HorizontalDown(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                    uint32_t flags, int32_t stride, int32_t leftPitch,
                                    int32_t blockRow);
void AvcIntra_Pred8x8VerticalLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow);
void AvcIntra_Pred8x8HorizontalUp(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow);

// ===========================================================================
// Luma motion compensation, MMX tier: the luma kernels with the contracts of
// the plain ones above. They compute the standard's interpolation in four-lane
// 16-bit vectors (the centre samples' vertical sums in 32-bit lanes), so they
// write the plain tier's bytes; they read no sample outside the plain tier's
// windows and leave the MMX state empty (EMMS) before they return.
//
// Read windows around the displaced block of W x H samples: rows -2..H+2 and
// columns -2..W+2 at most, only what the position needs.

void AvcMc_LumaPut16x16_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void AvcMc_LumaAvg16x16_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void AvcMc_LumaPut16x8_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                      const AvcMotionVector* mv);
void AvcMc_LumaAvg16x8_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                      const AvcMotionVector* mv);
void AvcMc_LumaPut8x16_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                      const AvcMotionVector* mv);
void AvcMc_LumaAvg8x16_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                      const AvcMotionVector* mv);
void AvcMc_LumaPut8x8_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     const AvcMotionVector* mv);
void AvcMc_LumaAvg8x8_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     const AvcMotionVector* mv);
void AvcMc_LumaPut4x4_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     const AvcMotionVector* mv);
void AvcMc_LumaAvg4x4_Mmx(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     const AvcMotionVector* mv);

// The MMX interpolation routines behind those entries: the whole W x H
// prediction at the position `mv` selects, into `out` at `outStride`. `out`
// must not overlap the source window: a quarter position writes its first
// operand there before it reads the second from the source.
void AvcMc_LumaQpel16x16_Mmx(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                            int32_t srcStride, int32_t outStride);
void AvcMc_LumaQpel16x8_Mmx(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                           int32_t srcStride, int32_t outStride);
void AvcMc_LumaQpel8x16_Mmx(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                           int32_t srcStride, int32_t outStride);
void AvcMc_LumaQpel8x8_Mmx(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                          int32_t srcStride, int32_t outStride);
void AvcMc_LumaQpel4x4_Mmx(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                          int32_t srcStride, int32_t outStride);
// Half samples b (HalfH) and centre samples j (Centre) of the block whose
// top-left full sample is `src`; rows 0..H-1 (b) or -2..H+2 (j) and columns
// -2..W+2 are read.
void AvcMc_LumaHalfH16x16_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                             int32_t outStride);
void AvcMc_LumaHalfH16x8_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                            int32_t outStride);
void AvcMc_LumaCentre16x16_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                              int32_t outStride);
void AvcMc_LumaCentre16x8_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                             int32_t outStride);
void AvcMc_LumaCentre8x16_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                             int32_t outStride);
void AvcMc_LumaCentre8x8_Mmx(const uint8_t* src, uint8_t* out, int32_t srcStride,
                            int32_t outStride);

// ===========================================================================
// Weighted sample prediction: the last step of inter prediction in weighted
// slices. The caller predicts each list into a scratch block of pitch 16 and
// hands the weights as plain numbers; the kernels do not tell explicit from
// implicit weighting. Per byte, with a (and b) the source bytes:
//   uni: p = a w;            v = d >= 1 ? ((p + 2^(d-1)) >> d) + o : p + o
//   bi:  p = a w0 + b w1;    the same with d = the shift
// clipped to 0..255 once, at the end (32-bit arithmetic, >> arithmetic). For
// bi-prediction the caller passes the offset (o0 + o1 + 1) >> 1 and the shift
// logWD + 1. Chroma blocks interleave Cb and Cr byte by byte (2W bytes a row);
// their weight and offset arguments point at (Cb, Cr) pairs: even bytes take
// element 0, odd bytes element 1. Sources are read and destinations written
// only within the block; the destination may be a source block itself (with
// stride 16), and must not overlap the sources otherwise.
//
// Values a conforming 8-bit stream gives: log2 denominators 0..7, weights
// -128..127 or the default 2^logWD (up to 128), implicit weights -64..128,
// offsets -128..127, w0 + w1 within -128..128 (127 when logWD is 7). On all of
// them every tier writes the same bytes.
//
// Plain kernels at every size; MMX kernels at the smallest (LumaUni4x4,
// ChromaUni2x2, LumaBi4x4, ChromaBi2x2), which leave the MMX state empty.

typedef void (*AvcWpLumaUni)(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                             int32_t offset, int32_t logWD);
typedef void (*AvcWpChromaUni)(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                               const int32_t* weight, const int32_t* offset, int32_t logWD);
typedef void (*AvcWpLumaBi)(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, int32_t w0, int32_t w1, int32_t offset,
                            int32_t shift);
typedef void (*AvcWpChromaBi)(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                              int32_t dstStride, const int32_t* w0, const int32_t* w1,
                              const int32_t* offset, int32_t shift);

void AvcWp_LumaUni16x16_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                    int32_t offset, int32_t logWD);
void AvcWp_LumaUni16x8_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                   int32_t offset, int32_t logWD);
void AvcWp_LumaUni8x16_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                   int32_t offset, int32_t logWD);
void AvcWp_LumaUni8x8_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                  int32_t offset, int32_t logWD);
void AvcWp_LumaUni4x4_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                  int32_t offset, int32_t logWD);
void AvcWp_ChromaUni8x8_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni8x4_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni4x8_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni4x4_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni2x2_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void AvcWp_LumaBi16x16_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void AvcWp_LumaBi16x8_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                  int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void AvcWp_LumaBi8x16_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                  int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void AvcWp_LumaBi8x8_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                 int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void AvcWp_LumaBi4x4_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                 int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void AvcWp_ChromaBi8x8_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi8x4_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi4x8_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi4x4_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi2x2_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);

void AvcWp_LumaUni4x4_Mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                     int32_t offset, int32_t logWD);
void AvcWp_ChromaUni2x2_Mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                       const int32_t* offset, int32_t logWD);
void AvcWp_LumaBi4x4_Mmx(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                    int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void AvcWp_ChromaBi2x2_Mmx(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                      const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);

// ===========================================================================
// Motion-vector prediction (plain on every processor): the general median rule of the standard for one partition and
// one reference list, on the decoder's neighbourhood grids (one entry per 4x4
// block, 8 entries a row): a reference-index grid of signed bytes and a vector
// grid of AvcMotionVector. `refIdx` and `mvs` point at the partition's
// top-left entry, whose index the caller has set to the partition's own.
// Neighbours: A one entry left, B one row up, C one row up and `width` entries
// right (width in 4x4 blocks: 4, 2 or 1), D one row up and one left.
// flags: 1 A, 2 B, 4 C, 8 D available (higher bits ignored). Without C, D
// takes its place and C's entry is not read; entries of unavailable or intra
// neighbours must hold index -1 and vector (0, 0). Result: the vector of the
// one neighbour whose index matches; A's vector when nothing matches and A is
// the only available neighbour; otherwise the componentwise median. The
// directional 16x8/8x16 cases and P-skip are the caller's.
void AvcDec_PredictMv_C(const int8_t* refIdx, const AvcMotionVector* mvs, AvcMotionVector* out,
               uint32_t flags, int32_t width);

// ===========================================================================
// Residual kernels: scaling of the coefficient levels, the inverse transform,
// addition to the prediction already in the picture with clipping to 0..255,
// and clearing of every coefficient consumed.
//
// Coefficients are signed 16-bit levels stored column by column: horizontal
// frequency u, vertical frequency v at index 4u + v (8u + v in 8x8 blocks).
// The macroblock buffer (16-byte aligned, all zero between macroblocks) holds
// sixteen 4x4 luma blocks in raster order of the blocks (or four 8x8 blocks,
// 64 values each), then four Cb and four Cr 4x4 blocks from value 256 on. The
// kernels leave every value they consume zero.
//
// Scaling: the Flat kernels take rows of the flat scale tables below (no
// scaling lists); the Matrix kernels take LevelScale factors (16 int32 for 4x4
// blocks, 64 for 8x8, in the coefficient storage order: scaling-list weight
// times the standard's normAdjust for qP % 6) and the qP itself (0..51).
//
// Every tier gives the standard's samples, the same bytes as the plain
// kernels, whenever the scaled coefficients and the transform's intermediate
// values lie in -32768..32767, which the standard demands of conforming
// streams. The vector tiers round after the transform, with saturation, so
// that a sum that reaches past 32767 only through the rounding or the
// prediction still gives 255.
//
// The SSE kernels (64-bit vectors) leave the MMX state empty before they return.

// Flat scaling of 4x4 blocks: row qP holds normAdjust4x4 (qP % 6) << (qP / 6)
// for stored index k & 7 (a c a c / c b c b); 16-byte aligned rows.
extern const int16_t AvcFlatScale4x4[52][8];
// Flat scaling of 8x8 blocks: row qP holds four groups of eight values,
// normAdjust8x8 (qP % 6, v, u) << (qP / 6) for u % 4 == 0, u odd, u % 4 == 2,
// u odd again, entry v within a group.
extern const int16_t AvcFlatScale8x8[52][32];

// One 4x4 block (Flat: scale = the 8 values of an AvcFlatScale4x4 row).
void AvcRes_Add4x4Flat_C(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add4x4Matrix_C(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
                         int32_t qp);
// One 8x8 quadrant of 4x4 blocks: coefficient blocks n, n+1, n+4, n+5 (`coeffs`
// points at block n) onto the quadrant's top-left, top-right, bottom-left and
// bottom-right 4x4 areas.
void AvcRes_Add4x4FlatQuad_C(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add4x4MatrixQuad_C(uint8_t* dst, int16_t* coeffs, int32_t stride,
                             const int32_t* levelScale, int32_t qp);
// One 8x8 block (Flat: scale = the 32 values of an AvcFlatScale8x8 row).
void AvcRes_Add8x8Flat_C(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add8x8Matrix_C(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
                         int32_t qp);
// One 4x4 block of already scaled values. hasAc == 0 promises that values
// 1..15 are zero: only the DC is used, and the block is cleared either way.
void AvcRes_Add4x4Prescaled_C(uint8_t* dst, int16_t* coeffs, int32_t stride, int32_t hasAc);
// The luma of an Intra_16x16 macroblock: the 16 DC levels (column by column,
// block row i and column j at 4j + i; only read) go through the DC transform
// and scaling, the AC levels of the quadrants whose cbp bit (bits 0..3) is set
// are scaled, and every 4x4 block with AC levels or a non-zero DC is
// transformed and added. The DC slot of every luma block must be zero.
void AvcRes_AddIntra16x16Flat_C(uint8_t* dst, const int16_t* dc, int16_t* coeffs,
                              const int16_t* scale, int32_t stride, int32_t cbp);
void AvcRes_AddIntra16x16Matrix_C(uint8_t* dst, const int16_t* dc, int16_t* coeffs, int32_t qp,
                                const int32_t* levelScale, int32_t stride, int32_t cbp);
// The chroma of one macroblock: `coeffs` points at the four Cb and four Cr
// blocks, each block's value 0 holding its chroma DC level; `dst` at the
// macroblock's 8 rows of 16 interleaved Cb/Cr bytes. Matrix: levelScale points
// at the (Cb, Cr) pair of LevelScale4x4 tables, qp at the (Cb, Cr) qPs.
void AvcRes_AddChromaFlat_C(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb,
                          const int16_t* scaleCr, int32_t stride);
void AvcRes_AddChromaMatrix_C(uint8_t* dst, int16_t* coeffs, int32_t stride,
                            const int32_t* const* levelScale, const int32_t* qp);

// SSE tier.
void AvcRes_Add4x4Flat_Sse(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add4x4Matrix_Sse(uint8_t* dst, int16_t* coeffs, int32_t stride,
                            const int32_t* levelScale, int32_t qp);
void AvcRes_Add4x4FlatQuad_Sse(uint8_t* dst, int16_t* coeffs, const int16_t* scale,
                              int32_t stride);
void AvcRes_Add4x4MatrixQuad_Sse(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                const int32_t* levelScale, int32_t qp);
void AvcRes_Add4x4Prescaled_Sse(uint8_t* dst, int16_t* coeffs, int32_t stride, int32_t hasAc);

// SSE2 tier.
void AvcRes_Add4x4FlatQuad_Sse2(uint8_t* dst, int16_t* coeffs, const int16_t* scale,
                               int32_t stride);
void AvcRes_Add8x8Flat_Sse2(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add8x8Matrix_Sse2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                             const int32_t* levelScale, int32_t qp);
void AvcRes_AddIntra16x16Flat_Sse2(uint8_t* dst, const int16_t* dc, int16_t* coeffs,
                                  const int16_t* scale, int32_t stride, int32_t cbp);
void AvcRes_AddIntra16x16Matrix_Sse2(uint8_t* dst, const int16_t* dc, int16_t* coeffs, int32_t qp,
                                    const int32_t* levelScale, int32_t stride, int32_t cbp);
void AvcRes_AddChromaFlat_Sse2(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb,
                              const int16_t* scaleCr, int32_t stride);
void AvcRes_AddChromaMatrix_Sse2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                const int32_t* const* levelScale, const int32_t* qp);

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------
// SSE2 and AVX2 tiers of the luma and chroma motion compensation (16x16 down
// to 8x8 luma, 8x8 down to 4x4 chroma). Each writes the bytes of the plain
// kernel of its name for every input and keeps that kernel's contract: the
// luma kernels read only the six-tap footprint of the position (rows -2..H+2
// and columns -2..W+2 around the displaced block at most), the chroma kernels
// 2W + 2 bytes of H + 1 rows from the displaced pointer; only the block is
// written, and an averaging kernel reads no destination byte outside it. They
// demand no alignment of pointers or strides (the decoder's 16-byte-aligned
// rows are simply the fast case) and leave no MMX state.
//
// All take the AvcMcEntry arguments: (ref, dst, refStride, dstStride, mv).
#ifdef __cplusplus
extern "C" {
#endif

void AvcMc_LumaPut16x16_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                 int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaAvg16x16_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                 int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaPut16x8_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaAvg16x8_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaPut8x16_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaAvg8x16_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaPut8x8_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaAvg8x8_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaPut8x8_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaAvg8x8_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaPut8x4_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaAvg8x4_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaPut4x8_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaAvg4x8_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaPut4x4_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                             int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaAvg4x4_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                             int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaPut16x16_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                 int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaAvg16x16_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                 int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaPut16x8_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaAvg16x8_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaPut8x16_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaAvg8x16_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaPut8x8_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaAvg8x8_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaPut8x8_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaAvg8x8_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaPut8x4_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaAvg8x4_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaPut4x8_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaAvg4x8_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaPut4x4_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                             int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_ChromaAvg4x4_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                             int32_t dstStride, const AvcMotionVector* mv);

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------
// AVX2 tier of the residual kernels Add4x4FlatQuad, Add8x8Flat, Add8x8Matrix,
// AddChromaFlat and AddChromaMatrix, and the SSE2 and AVX2 tiers of the
// weighting kernels above 4x4 luma and 2x2 chroma. Each takes the plain
// kernel's arguments and writes its bytes for every input a conforming stream
// can produce (see the residual and weighting sections above for those
// inputs). They demand no alignment of any pointer or stride, leave no MMX
// state, and read only what the plain kernels read: the residual kernels the
// coefficients they consume and the samples of their block, the weighting
// kernels the W bytes of each of the H rows of their prediction blocks (rows
// 16 bytes apart). Chroma weighting kernels are named by the size of one
// component's block (ChromaUni8x8: the chroma of a 16x16 partition, 16 bytes
// by 8 rows).
#ifdef __cplusplus
extern "C" {
#endif

void AvcRes_Add4x4FlatQuad_Avx2(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add8x8Flat_Avx2(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add8x8Matrix_Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                const int32_t* levelScale, int32_t qp);
void AvcRes_AddChromaFlat_Avx2(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb,
                             const int16_t* scaleCr, int32_t stride);
void AvcRes_AddChromaMatrix_Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                   const int32_t* const* levelScale, const int32_t* qp);

void AvcWp_LumaUni16x16_Sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                             int32_t offset, int32_t logWD);
void AvcWp_LumaUni16x8_Sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                            int32_t offset, int32_t logWD);
void AvcWp_LumaUni8x16_Sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                            int32_t offset, int32_t logWD);
void AvcWp_LumaUni8x8_Sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                           int32_t offset, int32_t logWD);
void AvcWp_ChromaUni8x8_Sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             const int32_t* weight, const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni8x4_Sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             const int32_t* weight, const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni4x8_Sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             const int32_t* weight, const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni4x4_Sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             const int32_t* weight, const int32_t* offset, int32_t logWD);
void AvcWp_LumaBi16x16_Sse2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, int32_t w0, int32_t w1, int32_t offset,
                            int32_t shift);
void AvcWp_LumaBi16x8_Sse2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                           int32_t dstStride, int32_t w0, int32_t w1, int32_t offset,
                           int32_t shift);
void AvcWp_LumaBi8x16_Sse2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                           int32_t dstStride, int32_t w0, int32_t w1, int32_t offset,
                           int32_t shift);
void AvcWp_LumaBi8x8_Sse2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                          int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void AvcWp_ChromaBi8x8_Sse2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, const int32_t* w0, const int32_t* w1,
                            const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi8x4_Sse2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, const int32_t* w0, const int32_t* w1,
                            const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi4x8_Sse2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, const int32_t* w0, const int32_t* w1,
                            const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi4x4_Sse2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, const int32_t* w0, const int32_t* w1,
                            const int32_t* offset, int32_t shift);
void AvcWp_LumaUni16x16_Avx2(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                             int32_t offset, int32_t logWD);
void AvcWp_LumaUni16x8_Avx2(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                            int32_t offset, int32_t logWD);
void AvcWp_LumaUni8x16_Avx2(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                            int32_t offset, int32_t logWD);
void AvcWp_LumaUni8x8_Avx2(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                           int32_t offset, int32_t logWD);
void AvcWp_ChromaUni8x8_Avx2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             const int32_t* weight, const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni8x4_Avx2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             const int32_t* weight, const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni4x8_Avx2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             const int32_t* weight, const int32_t* offset, int32_t logWD);
void AvcWp_ChromaUni4x4_Avx2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             const int32_t* weight, const int32_t* offset, int32_t logWD);
void AvcWp_LumaBi16x16_Avx2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, int32_t w0, int32_t w1, int32_t offset,
                            int32_t shift);
void AvcWp_LumaBi16x8_Avx2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                           int32_t dstStride, int32_t w0, int32_t w1, int32_t offset,
                           int32_t shift);
void AvcWp_LumaBi8x16_Avx2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                           int32_t dstStride, int32_t w0, int32_t w1, int32_t offset,
                           int32_t shift);
void AvcWp_LumaBi8x8_Avx2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                          int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void AvcWp_ChromaBi8x8_Avx2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, const int32_t* w0, const int32_t* w1,
                            const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi8x4_Avx2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, const int32_t* w0, const int32_t* w1,
                            const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi4x8_Avx2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, const int32_t* w0, const int32_t* w1,
                            const int32_t* offset, int32_t shift);
void AvcWp_ChromaBi4x4_Avx2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,
                            int32_t dstStride, const int32_t* w0, const int32_t* w1,
                            const int32_t* offset, int32_t shift);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ===========================================================================
// Deblocking (the in-loop filter of the standard, 8-bit 4:2:0, Cb and Cr
// interleaved byte by byte in one chroma plane with the luma stride).
//
// Edge thresholds: a set of nine (alpha, beta, tC0 row) triples, in the order
// luma left edge, luma top edge, luma inner edges, then the same three for Cb
// and for Cr. A tC0 row is four bytes {0, tC0 for bS 1, bS 2, bS 3}.
//
// Strengths: 32 bytes, eight words of four. Word k (k = 0..3) is the vertical
// edge at luma x = 4k, word 4 + k the horizontal edge at luma y = 4k; byte j
// of a word is the bS (0..4) of the segment of luma rows (columns) 4j..4j+3.
// A word is either four 4s (only words 0 and 4: the strong filter) or holds
// values 0..3. Chroma edges 0 and 4 use words 0 and 2 (vertical), 4 and 6
// (horizontal); chroma pair k along an edge takes byte k >> 1.
typedef struct AvcEdgeParamSet {
  int32_t alpha[9];
  int32_t beta[9];
  const uint8_t* tc0[9];
} AvcEdgeParamSet;

// Filters one macroblock in place: all vertical luma edges left to right, all
// horizontal luma edges top to bottom, then the chroma edges the same way.
// luma is its top-left sample (16 x 16), chroma its top-left Cb byte (16 bytes
// x 8 rows); the left and upper neighbours, already filtered, are read from
// 4 columns / rows before and written from 3 before (chroma: read 4 bytes /
// 2 rows, written 2 bytes / 1 row). An edge whose word is 0 reads nothing.
// The decoder's macroblock filter (avc/avc_deblock.h) chooses the thresholds
// and calls this (or a vector tier with the same arguments and bytes).
void AvcDeblock_FilterMacroblockPixels(uint8_t* luma, uint8_t* chroma, int32_t stride, const uint8_t* bs,
                                       const AvcEdgeParamSet* params);
// SSE2 and AVX2 tiers of the filter above, with
// its arguments and bytes. Beside an edge whose word is not 0 they read (and
// rewrite unchanged where nothing is filtered) whole spans: columns x-4..x+3
// of all 16 rows of a vertical luma edge, rows y-3..y+2 (y-4..y+3 when
// strong) of a horizontal one, chroma bytes x-4..x+3 of all 8 rows and rows
// y-2..y+1 of all 16 bytes. No alignment is demanded; no MMX state is left.
void AvcDeblock_FilterMacroblockPixels_Sse2(uint8_t* luma, uint8_t* chroma, int32_t stride, const uint8_t* bs,
                                            const AvcEdgeParamSet* params);
void AvcDeblock_FilterMacroblockPixels_Avx2(uint8_t* luma, uint8_t* chroma, int32_t stride, const uint8_t* bs,
                                            const AvcEdgeParamSet* params);
// The normal filter (bS 1..3; 0 skips a segment) across one horizontal luma
// edge of 16 samples: q0 is the first sample below the edge, bs4 the edge's
// four strength bytes.
void AvcDeblock_LumaEdgeH(uint8_t* q0, const uint8_t* bs4, int32_t alpha, int32_t beta, const uint8_t* tc0row,
                          int32_t stride);
// The normal filter across one horizontal chroma edge of 16 bytes (8 Cb/Cr
// pairs; byte k covers pairs 2k and 2k + 1) and across one vertical chroma
// edge of 8 rows (q0 the Cb byte right of the edge in row 0; byte k covers
// rows 2k and 2k + 1), each component with its own thresholds.
void AvcDeblock_ChromaEdgeH(uint8_t* q0, const uint8_t* bs4, int32_t alphaCb, int32_t betaCb,
                            const uint8_t* tc0rowCb, int32_t alphaCr, int32_t betaCr, const uint8_t* tc0rowCr,
                            int32_t stride);
void AvcDeblock_ChromaEdgeV(uint8_t* q0, const uint8_t* bs4, int32_t alphaCb, int32_t betaCb,
                            const uint8_t* tc0rowCb, int32_t alphaCr, int32_t betaCr, const uint8_t* tc0rowCr,
                            int32_t stride);

// Boundary strengths from coefficient counts (plain and SSE2): a segment between
// two 4x4 luma blocks becomes at least 2 when either block's count is not 0;
// no byte is lowered. nz points at the current macroblock's block (0, 0) in
// the decoder's count cache: block (c, r) at nz[8r + c], the left neighbour's
// block of row r at nz[8r - 1], the upper neighbour's of column c at nz[c - 8].
//
// Top writes bs[0..3] (the top edge, bs = strengths + 16), Left bs[0..3] (the
// left edge, bs = strengths), Inner bs[0..11] (vertical edges 1-3) and
// bs[16..27] (horizontal edges 1-3) with bs = strengths + 4. The tiers agree
// for counts 0..127, which is all the decoder passes; a count with its top bit
// set counts as coded in the plain tier, while the SSE2 tier compares signed
// bytes (top, inner: the OR of the two counts; left: the current count).
void AvcDeblock_CoefStrengthTop_C(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthLeft_C(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthInner_C(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthTop_Sse2(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthLeft_Sse2(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthInner_Sse2(uint8_t* bs, const int8_t* nz);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MEDIA_AVC_KERNELS_AVC_KERNELS_H
