// Pixel kernels of the H.264 decoder: luma and chroma motion compensation and
// intra prediction, for 8-bit 4:2:0 pictures whose chroma plane interleaves Cb
// and Cr byte by byte.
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
// Kernel table slots: the comment of each entry kernel names the slot of the
// decoder's process-wide kernel table that it fills, by number and slot name.
// The slot's plain kernel is installed first; a tier variant (feature bit in
// brackets) replaces it when the processor offers that tier and the tier mask
// below allows it. All tiers of a slot write identical bytes.
//
//   slot  slot name            plain kernel         other tiers here
//   14    AvcMc_LumaPut16x8    AvcMc_PutLuma16x8    -
//   15    AvcMc_LumaAvg16x8    (the decoder core's: AvcMc_LumaQpel16x8 into a
//                              pitch-16 block, then AvcMc_Average16)
//   16    AvcMc_LumaPut8x16    LumaMcPut8x16        -
//   17    AvcMc_LumaAvg8x16    AvcMc_AvgLuma8x16    -
//   18    AvcMc_LumaPut8x8     LumaMcPut8x8         -
//   19    AvcMc_LumaAvg8x8     LumaMcAvg8x8         -
//   20    AvcMc_ChromaPut8x8   ChromaMcPut8x8       [MMX] ChromaMcPutMmx8x8
//   21    AvcMc_ChromaAvg8x8   ChromaMcAvg8x8       [MMX] ChromaMcAvgMmx8x8
//   22    AvcMc_ChromaPut8x4   ChromaMcPut8x4       [MMX] ChromaMcPutMmx8x4
//   23    AvcMc_ChromaAvg8x4   ChromaMcAvg8x4       [MMX] ChromaMcAvgMmx8x4
//   24    AvcMc_ChromaPut4x8   ChromaMcPut4x8       [MMX] ChromaMcPutMmx4x8
//   25    AvcMc_ChromaAvg4x8   ChromaMcAvg4x8       [MMX] ChromaMcAvgMmx4x8
//   26    AvcMc_ChromaPut4x4   ChromaMcPut4x4       [MMX] ChromaMcPutMmx4x4
//   27    AvcMc_ChromaAvg4x4   ChromaMcAvg4x4       [MMX] ChromaMcAvgMmx4x4
//   28    AvcMc_LumaPut4x4     LumaMcPut4x4         -
//   29    AvcMc_LumaAvg4x4     LumaMcAvg4x4         -
//   30    AvcMc_ChromaPut2x2   ChromaMcPut2x2       none on any processor
//   31    AvcMc_ChromaAvg2x2   ChromaMcAvg2x2       none on any processor
//
// The 26 intra prediction kernels fill a decoder context's intra table, in
// the order of their declarations below (entries 0 to 25).
#ifndef GORVEL_AVC_KERNELS_H
#define GORVEL_AVC_KERNELS_H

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

// Processor feature bits of the kernel tiers, as in the decoder's feature word.
enum {
  AVC_CPU_MMX = 0x1,
  AVC_CPU_SSE = 0x2,
  AVC_CPU_SSE2 = 0x4,
  AVC_CPU_AVX2 = 0x10,
};

// ---------------------------------------------------------------------------
// Tier switch. The table set-up installs a tier's kernels only when the tier's
// feature bit is present in (processor features & AvcKernels_TierMask()).
// The mask starts as every bit, or as the tier named by the environment
// variable GORVEL_AVC_TIER ("plain", "mmx", "sse", "sse2" or "avx2": that tier
// and every lower one) when it is set at the first call. Tests and benchmarks
// force tiers with AvcKernels_SetTierMask (0 = plain kernels only). Any thread
// may call both; the table set-up reads the mask once per fill.
uint32_t AvcKernels_TierMask(void);
void AvcKernels_SetTierMask(uint32_t mask);

// ---------------------------------------------------------------------------
// Luma motion compensation, 16x8 blocks (16 samples wide, 8 rows high).
// Reads rows -2..10 and columns -2..18 around the displaced block at most.

// The 16x8 kernel: writes the prediction of the position that `mv` selects.
void AvcMc_LumaQpel16x8(uint8_t* dst, const uint8_t* src, const AvcMotionVector* mv,
                        int32_t srcStride, int32_t dstStride);
// Slot 14 `AvcMc_LumaPut16x8`: the kernel with its arguments in entry order.
void AvcMc_PutLuma16x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
// Centre half samples j of the 16x8 block whose top-left full sample is `src`.
// Reads rows -2..10, columns -2..18.
void AvcMc_LumaCentre16x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride);
// Averages `rows` rows of 16 prediction bytes (rows 16 bytes apart) into the
// destination: d = (d + p + 1) >> 1. Returns dst. Rows <= 0 do nothing. Used by
// the 16x8 kernel; slot 15 `AvcMc_LumaAvg16x8` (the decoder core's averaging
// entry) is the 16x8 kernel into a pitch-16 block followed by this.
uint8_t* AvcMc_Average16(uint8_t* dst, const uint8_t* pred, int32_t dstStride, int32_t rows);

// ---------------------------------------------------------------------------
// Luma motion compensation, 8x16 blocks (8 wide, 16 high).
// Reads rows -2..18 and columns -2..10 around the displaced block at most.

void AvcMc_LumaQpel8x16(uint8_t* dst, const uint8_t* src, const AvcMotionVector* mv,
                        int32_t srcStride, int32_t dstStride);
// Slot 16 `AvcMc_LumaPut8x16`: the 8x16 kernel straight into the destination.
void LumaMcPut8x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                   const AvcMotionVector* mv);
// Slot 17 `AvcMc_LumaAvg8x16`: predicts into its own block, then averages that
// into the destination, d = (d + p + 1) >> 1.
void AvcMc_AvgLuma8x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
// Centre half samples j of an 8x16 block; reads rows -2..18, columns -2..10.
void AvcMc_LumaHalfHV8x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride);

// ---------------------------------------------------------------------------
// Luma motion compensation, 8x8 blocks.
// Reads rows -2..10 and columns -2..10 around the displaced block at most.

// Slot 18 `AvcMc_LumaPut8x8`: four 4x4 predictions, one per quadrant.
void LumaMcPut8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv);
// Slot 19 `AvcMc_LumaAvg8x8`: one 8x8 prediction averaged into the destination.
void LumaMcAvg8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv);
// The 8x8 kernel; `out` is a 64-byte block of pitch 8.
void AvcMc_LumaQpel8x8(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                       int32_t srcStride);
// Vertical half samples h of the 8x8 block at `src` into a pitch-8 block;
// reads rows -2..10 of columns 0..7.
void AvcMc_LumaHalfV8x8(const uint8_t* src, uint8_t* out, int32_t srcStride);
// Centre half samples j of the 8x8 block at `src` into a pitch-8 block;
// reads rows -2..10, columns -2..10.
void AvcMc_LumaHalfHV8x8(const uint8_t* src, uint8_t* out, int32_t srcStride);
// first = (first + second + 1) >> 1 over two 8x8 blocks of pitch 8.
void AvcMc_Average8x8(uint8_t* first, const uint8_t* second);

// ---------------------------------------------------------------------------
// Luma motion compensation, 4x4 blocks.
// Reads rows -2..6 and columns -2..6 around the displaced block at most.

// Slot 28 `AvcMc_LumaPut4x4`.
void LumaMcPut4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv);
// Slot 29 `AvcMc_LumaAvg4x4`.
void LumaMcAvg4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv);
// The 4x4 kernel, into an output block of any stride.
void AvcMc_LumaQpel4x4(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                       int32_t srcStride, int32_t outStride);
// Centre half samples j of the 4x4 block at `src`; reads rows -2..6, columns -2..6.
void AvcMc_LumaHalfHV4x4(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t outStride);

// ---------------------------------------------------------------------------
// Chroma motion compensation on the interleaved Cb/Cr plane: eighth-sample
// bilinear interpolation. A block of W x H chroma positions is 2W bytes in each
// of H rows; every kernel reads 2W + 2 bytes in each of H + 1 rows from the
// displaced pointer, whatever the fraction. Strides are positive.
// Put writes the prediction; Avg writes (d + p + 1) >> 1.

void ChromaMcPut8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 20 `AvcMc_ChromaPut8x8`
void ChromaMcAvg8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 21 `AvcMc_ChromaAvg8x8`
void ChromaMcPut8x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 22 `AvcMc_ChromaPut8x4`
void ChromaMcAvg8x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 23 `AvcMc_ChromaAvg8x4`
void ChromaMcPut4x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 24 `AvcMc_ChromaPut4x8`
void ChromaMcAvg4x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 25 `AvcMc_ChromaAvg4x8`
void ChromaMcPut4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 26 `AvcMc_ChromaPut4x4`
void ChromaMcAvg4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 27 `AvcMc_ChromaAvg4x4`
void ChromaMcPut2x2(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 30 `AvcMc_ChromaPut2x2`, every tier
void ChromaMcAvg2x2(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv);  // slot 31 `AvcMc_ChromaAvg2x2`, every tier

// MMX tier [AVC_CPU_MMX] of slots 20 to 27, same contracts. They leave the MMX
// state empty (EMMS) before they return.
void ChromaMcPutMmx8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);  // slot 20
void ChromaMcAvgMmx8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);  // slot 21
void ChromaMcPutMmx8x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);  // slot 22
void ChromaMcAvgMmx8x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);  // slot 23
void ChromaMcPutMmx4x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);  // slot 24
void ChromaMcAvgMmx4x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);  // slot 25
void ChromaMcPutMmx4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);  // slot 26
void ChromaMcAvgMmx4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);  // slot 27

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

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------
// SSE2 [AVC_CPU_SSE2] and AVX2 [AVC_CPU_AVX2] tiers of the motion-compensation
// slots 12 to 27. Each writes the bytes of its slot's plain kernel for every
// input and keeps that kernel's contract: the luma kernels read only the
// six-tap footprint of the position (rows -2..H+2 and columns -2..W+2 around
// the displaced block at most), the chroma kernels 2W + 2 bytes of H + 1 rows
// from the displaced pointer; only the block is written, and an averaging
// kernel reads no destination byte outside it. They demand no alignment of
// pointers or strides (the decoder's 16-byte-aligned rows are simply the fast
// case) and leave no MMX state. A tier's kernels run only on a processor that
// offers the tier; installed in tier order, AVX2 over SSE2 over MMX over plain.
// The plain kernels of slots 12, 13 and 15 are the decoder core's.
//
//   slot  slot name            SSE2                         AVX2
//   12    AvcMc_LumaPut16x16   AvcMc_LumaQpel16x16Put_Sse2  AvcMc_LumaQpel16x16Put_Avx2
//   13    AvcMc_LumaAvg16x16   AvcMc_LumaQpel16x16Avg_Sse2  AvcMc_LumaQpel16x16Avg_Avx2
//   14    AvcMc_LumaPut16x8    AvcMc_LumaQpel16x8Put_Sse2   AvcMc_LumaQpel16x8Put_Avx2
//   15    AvcMc_LumaAvg16x8    AvcMc_LumaQpel16x8Avg_Sse2   AvcMc_LumaQpel16x8Avg_Avx2
//   16    AvcMc_LumaPut8x16    AvcMc_LumaQpel8x16Put_Sse2   AvcMc_LumaQpel8x16Put_Avx2
//   17    AvcMc_LumaAvg8x16    AvcMc_LumaQpel8x16Avg_Sse2   AvcMc_LumaQpel8x16Avg_Avx2
//   18    AvcMc_LumaPut8x8     AvcMc_LumaQpel8x8Put_Sse2    AvcMc_LumaQpel8x8Put_Avx2
//   19    AvcMc_LumaAvg8x8     AvcMc_LumaQpel8x8Avg_Sse2    AvcMc_LumaQpel8x8Avg_Avx2
//   20    AvcMc_ChromaPut8x8   AvcMc_Chroma16x16Put_Sse2    AvcMc_Chroma16x16Put_Avx2
//   21    AvcMc_ChromaAvg8x8   AvcMc_Chroma16x16Avg_Sse2    AvcMc_Chroma16x16Avg_Avx2
//   22    AvcMc_ChromaPut8x4   AvcMc_Chroma16x8Put_Sse2     AvcMc_Chroma16x8Put_Avx2
//   23    AvcMc_ChromaAvg8x4   AvcMc_Chroma16x8Avg_Sse2     AvcMc_Chroma16x8Avg_Avx2
//   24    AvcMc_ChromaPut4x8   AvcMc_Chroma8x16Put_Sse2     AvcMc_Chroma8x16Put_Avx2
//   25    AvcMc_ChromaAvg4x8   AvcMc_Chroma8x16Avg_Sse2     AvcMc_Chroma8x16Avg_Avx2
//   26    AvcMc_ChromaPut4x4   AvcMc_Chroma8x8Put_Sse2      AvcMc_Chroma8x8Put_Avx2
//   27    AvcMc_ChromaAvg4x4   AvcMc_Chroma8x8Avg_Sse2      AvcMc_Chroma8x8Avg_Avx2
//
// A chroma kernel is named by the luma partition whose chroma it predicts
// (16x16: 8x8 Cb/Cr positions, 16 bytes by 8 rows). All take the AvcMcEntry
// arguments: (ref, dst, refStride, dstStride, mv).
#ifdef __cplusplus
extern "C" {
#endif

void AvcMc_LumaQpel16x16Put_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                 int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel16x16Avg_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                 int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel16x8Put_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel16x8Avg_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel8x16Put_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel8x16Avg_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel8x8Put_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel8x8Avg_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma16x16Put_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma16x16Avg_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma16x8Put_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma16x8Avg_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma8x16Put_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma8x16Avg_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma8x8Put_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                             int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma8x8Avg_Sse2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                             int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel16x16Put_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                 int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel16x16Avg_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                 int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel16x8Put_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel16x8Avg_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel8x16Put_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel8x16Avg_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                                int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel8x8Put_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_LumaQpel8x8Avg_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma16x16Put_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma16x16Avg_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                               int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma16x8Put_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma16x8Avg_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma8x16Put_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma8x16Avg_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                              int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma8x8Put_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                             int32_t dstStride, const AvcMotionVector* mv);
void AvcMc_Chroma8x8Avg_Avx2(const uint8_t* ref, uint8_t* dst, int32_t refStride,
                             int32_t dstStride, const AvcMotionVector* mv);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // GORVEL_AVC_KERNELS_H
