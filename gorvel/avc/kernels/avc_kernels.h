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

// ===========================================================================
// Luma motion compensation, MMX tier [AVC_CPU_MMX]: the entries of the slots
// below with the contracts of the plain luma entries above (the 16x16 and
// 16x8 averaging slots, whose plain kernels are the decoder core's, have the
// same contract at their sizes). They compute the
// standard's interpolation in four-lane 16-bit vectors (the centre samples'
// vertical sums in 32-bit lanes), so they write the plain tier's bytes; they
// read no sample outside the plain tier's windows and leave the MMX state
// empty (EMMS) before they return.
//
//   slot  slot name            MMX kernel
//   12    AvcMc_LumaPut16x16   LumaMcPutMmx16x16
//   13    AvcMc_LumaAvg16x16   LumaMcAvgMmx16x16
//   14    AvcMc_LumaPut16x8    LumaMcPutMmx16x8
//   15    AvcMc_LumaAvg16x8    LumaMcAvgMmx16x8
//   16    AvcMc_LumaPut8x16    LumaMcPutMmx8x16
//   17    AvcMc_LumaAvg8x16    LumaMcAvgMmx8x16
//   18    AvcMc_LumaPut8x8     LumaMcPutMmx8x8
//   19    AvcMc_LumaAvg8x8     LumaMcAvgMmx8x8
//   28    AvcMc_LumaPut4x4     LumaMcPutMmx4x4   (no later tier replaces it)
//   29    AvcMc_LumaAvg4x4     LumaMcAvgMmx4x4   (no later tier replaces it)
//
// Read windows around the displaced block of W x H samples: rows -2..H+2 and
// columns -2..W+2 at most, only what the position needs.

void LumaMcPutMmx16x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void LumaMcAvgMmx16x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);
void LumaMcPutMmx16x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                      const AvcMotionVector* mv);
void LumaMcAvgMmx16x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                      const AvcMotionVector* mv);
void LumaMcPutMmx8x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                      const AvcMotionVector* mv);
void LumaMcAvgMmx8x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                      const AvcMotionVector* mv);
void LumaMcPutMmx8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     const AvcMotionVector* mv);
void LumaMcAvgMmx8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     const AvcMotionVector* mv);
void LumaMcPutMmx4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     const AvcMotionVector* mv);
void LumaMcAvgMmx4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     const AvcMotionVector* mv);

// The MMX interpolation routines behind those entries: the whole W x H
// prediction at the position `mv` selects, into `out` at `outStride`. `out`
// must not overlap the source window: a quarter position writes its first
// operand there before it reads the second from the source.
void AvcMc_LumaQpelMmx16x16(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                            int32_t srcStride, int32_t outStride);
void AvcMc_LumaQpelMmx16x8(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                           int32_t srcStride, int32_t outStride);
void AvcMc_LumaQpelMmx8x16(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                           int32_t srcStride, int32_t outStride);
void AvcMc_LumaQpelMmx8x8(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                          int32_t srcStride, int32_t outStride);
void AvcMc_LumaQpelMmx4x4(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                          int32_t srcStride, int32_t outStride);
// Half samples b (HalfH) and centre samples j (Centre) of the block whose
// top-left full sample is `src`; rows 0..H-1 (b) or -2..H+2 (j) and columns
// -2..W+2 are read.
void AvcMc_LumaHalfHMmx16x16(const uint8_t* src, uint8_t* out, int32_t srcStride,
                             int32_t outStride);
void AvcMc_LumaHalfHMmx16x8(const uint8_t* src, uint8_t* out, int32_t srcStride,
                            int32_t outStride);
void AvcMc_LumaCentreMmx16x16(const uint8_t* src, uint8_t* out, int32_t srcStride,
                              int32_t outStride);
void AvcMc_LumaCentreMmx16x8(const uint8_t* src, uint8_t* out, int32_t srcStride,
                             int32_t outStride);
void AvcMc_LumaCentreMmx8x16(const uint8_t* src, uint8_t* out, int32_t srcStride,
                             int32_t outStride);
void AvcMc_LumaCentreMmx8x8(const uint8_t* src, uint8_t* out, int32_t srcStride,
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
//   slots  slot names                            plain kernels    [MMX]
//   32-36  AvcWp_LumaUni16x16 .. AvcWp_LumaUni4x4   LumaWpUni16x16 .. LumaWpUni4x4
//                                                                  LumaWpUniMmx4x4 (36)
//   37-41  AvcWp_ChromaUni8x8 .. AvcWp_ChromaUni2x2 ChromaWpUni8x8 .. ChromaWpUni2x2
//                                                                  ChromaWpUniMmx2x2 (41)
//   42-46  AvcWp_LumaBi16x16 .. AvcWp_LumaBi4x4     LumaWpBi16x16 .. LumaWpBi4x4
//                                                                  LumaWpBiMmx4x4 (46)
//   47-51  AvcWp_ChromaBi8x8 .. AvcWp_ChromaBi2x2   ChromaWpBi8x8 .. ChromaWpBi2x2
//                                                                  ChromaWpBiMmx2x2 (51)
// Within each group the slots run 16x16, 16x8, 8x16, 8x8, 4x4 (luma) and
// 8x8, 8x4, 4x8, 4x4, 2x2 (chroma). The MMX kernels leave the MMX state empty.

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

void LumaWpUni16x16(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                    int32_t offset, int32_t logWD);
void LumaWpUni16x8(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                   int32_t offset, int32_t logWD);
void LumaWpUni8x16(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                   int32_t offset, int32_t logWD);
void LumaWpUni8x8(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                  int32_t offset, int32_t logWD);
void LumaWpUni4x4(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                  int32_t offset, int32_t logWD);
void ChromaWpUni8x8(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void ChromaWpUni8x4(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void ChromaWpUni4x8(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void ChromaWpUni4x4(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void ChromaWpUni2x2(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                    const int32_t* offset, int32_t logWD);
void LumaWpBi16x16(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void LumaWpBi16x8(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                  int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void LumaWpBi8x16(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                  int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void LumaWpBi8x8(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                 int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void LumaWpBi4x4(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                 int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void ChromaWpBi8x8(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);
void ChromaWpBi8x4(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);
void ChromaWpBi4x8(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);
void ChromaWpBi4x4(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);
void ChromaWpBi2x2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                   const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);

void LumaWpUniMmx4x4(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight,
                     int32_t offset, int32_t logWD);
void ChromaWpUniMmx2x2(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t* weight,
                       const int32_t* offset, int32_t logWD);
void LumaWpBiMmx4x4(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                    int32_t w0, int32_t w1, int32_t offset, int32_t shift);
void ChromaWpBiMmx2x2(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
                      const int32_t* w0, const int32_t* w1, const int32_t* offset, int32_t shift);

// ===========================================================================
// Motion-vector prediction (slot 55 `AvcDec_PredictMv`; plain on every
// processor): the general median rule of the standard for one partition and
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
void MvPredict(const int8_t* refIdx, const AvcMotionVector* mvs, AvcMotionVector* out,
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
//   slot  slot name                    plain                      [SSE] / [SSE2]
//   0     AvcRes_Add4x4Flat            AvcRes_Add4x4Flat          AvcRes_Add4x4FlatSse
//   1     AvcRes_Add4x4Matrix          AvcRes_Add4x4Matrix        AvcRes_Add4x4MatrixSse
//   2     AvcRes_Add4x4FlatQuad        AvcRes_Add4x4FlatQuad      AvcRes_Add4x4FlatQuadSse,
//                                                                 AvcRes_Add4x4FlatQuadSse2
//   3     AvcRes_Add4x4MatrixQuad      AvcRes_Add4x4MatrixQuad    AvcRes_Add4x4MatrixQuadSse
//   4     AvcRes_Add8x8Flat            AvcRes_Add8x8Flat          AvcRes_Add8x8FlatSse2
//   5     AvcRes_Add8x8Matrix          AvcRes_Add8x8Matrix        AvcRes_Add8x8MatrixSse2
//   6     AvcRes_Add4x4Prescaled       AvcRes_Add4x4Prescaled     AvcRes_Add4x4PrescaledSse
//   7     AvcRes_AddIntra16x16Flat     AvcRes_AddIntra16x16Flat   AvcRes_AddIntra16x16FlatSse2
//   8     AvcRes_AddIntra16x16Matrix   AvcRes_AddIntra16x16Matrix AvcRes_AddIntra16x16MatrixSse2
//   9     AvcRes_AddChromaFlat         AvcRes_AddChromaFlat       AvcRes_AddChromaFlatSse2
//   10    AvcRes_AddChromaMatrix       AvcRes_AddChromaMatrix     AvcRes_AddChromaMatrixSse2
// The SSE kernels (64-bit vectors) leave the MMX state empty before they return.

// Flat scaling of 4x4 blocks: row qP holds normAdjust4x4 (qP % 6) << (qP / 6)
// for stored index k & 7 (a c a c / c b c b); 16-byte aligned rows.
extern const int16_t AvcFlatScale4x4[52][8];
// Flat scaling of 8x8 blocks: row qP holds four groups of eight values,
// normAdjust8x8 (qP % 6, v, u) << (qP / 6) for u % 4 == 0, u odd, u % 4 == 2,
// u odd again, entry v within a group.
extern const int16_t AvcFlatScale8x8[52][32];

// One 4x4 block (Flat: scale = the 8 values of an AvcFlatScale4x4 row).
void AvcRes_Add4x4Flat(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add4x4Matrix(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
                         int32_t qp);
// One 8x8 quadrant of 4x4 blocks: coefficient blocks n, n+1, n+4, n+5 (`coeffs`
// points at block n) onto the quadrant's top-left, top-right, bottom-left and
// bottom-right 4x4 areas.
void AvcRes_Add4x4FlatQuad(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add4x4MatrixQuad(uint8_t* dst, int16_t* coeffs, int32_t stride,
                             const int32_t* levelScale, int32_t qp);
// One 8x8 block (Flat: scale = the 32 values of an AvcFlatScale8x8 row).
void AvcRes_Add8x8Flat(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add8x8Matrix(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
                         int32_t qp);
// One 4x4 block of already scaled values. hasAc == 0 promises that values
// 1..15 are zero: only the DC is used, and the block is cleared either way.
void AvcRes_Add4x4Prescaled(uint8_t* dst, int16_t* coeffs, int32_t stride, int32_t hasAc);
// The luma of an Intra_16x16 macroblock: the 16 DC levels (column by column,
// block row i and column j at 4j + i; only read) go through the DC transform
// and scaling, the AC levels of the quadrants whose cbp bit (bits 0..3) is set
// are scaled, and every 4x4 block with AC levels or a non-zero DC is
// transformed and added. The DC slot of every luma block must be zero.
void AvcRes_AddIntra16x16Flat(uint8_t* dst, const int16_t* dc, int16_t* coeffs,
                              const int16_t* scale, int32_t stride, int32_t cbp);
void AvcRes_AddIntra16x16Matrix(uint8_t* dst, const int16_t* dc, int16_t* coeffs, int32_t qp,
                                const int32_t* levelScale, int32_t stride, int32_t cbp);
// The chroma of one macroblock: `coeffs` points at the four Cb and four Cr
// blocks, each block's value 0 holding its chroma DC level; `dst` at the
// macroblock's 8 rows of 16 interleaved Cb/Cr bytes. Matrix: levelScale points
// at the (Cb, Cr) pair of LevelScale4x4 tables, qp at the (Cb, Cr) qPs.
void AvcRes_AddChromaFlat(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb,
                          const int16_t* scaleCr, int32_t stride);
void AvcRes_AddChromaMatrix(uint8_t* dst, int16_t* coeffs, int32_t stride,
                            const int32_t* const* levelScale, const int32_t* qp);

// SSE tier [AVC_CPU_SSE].
void AvcRes_Add4x4FlatSse(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add4x4MatrixSse(uint8_t* dst, int16_t* coeffs, int32_t stride,
                            const int32_t* levelScale, int32_t qp);
void AvcRes_Add4x4FlatQuadSse(uint8_t* dst, int16_t* coeffs, const int16_t* scale,
                              int32_t stride);
void AvcRes_Add4x4MatrixQuadSse(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                const int32_t* levelScale, int32_t qp);
void AvcRes_Add4x4PrescaledSse(uint8_t* dst, int16_t* coeffs, int32_t stride, int32_t hasAc);

// SSE2 tier [AVC_CPU_SSE2].
void AvcRes_Add4x4FlatQuadSse2(uint8_t* dst, int16_t* coeffs, const int16_t* scale,
                               int32_t stride);
void AvcRes_Add8x8FlatSse2(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcRes_Add8x8MatrixSse2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                             const int32_t* levelScale, int32_t qp);
void AvcRes_AddIntra16x16FlatSse2(uint8_t* dst, const int16_t* dc, int16_t* coeffs,
                                  const int16_t* scale, int32_t stride, int32_t cbp);
void AvcRes_AddIntra16x16MatrixSse2(uint8_t* dst, const int16_t* dc, int16_t* coeffs, int32_t qp,
                                    const int32_t* levelScale, int32_t stride, int32_t cbp);
void AvcRes_AddChromaFlatSse2(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb,
                              const int16_t* scaleCr, int32_t stride);
void AvcRes_AddChromaMatrixSse2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                const int32_t* const* levelScale, const int32_t* qp);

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

// ---------------------------------------------------------------------------
// AVX2 tier [AVC_CPU_AVX2] of the residual slots 2, 4, 5, 9 and 10, and the
// SSE2 [AVC_CPU_SSE2] and AVX2 tiers of the weighting slots 32-35, 37-40,
// 42-45 and 47-50. Each takes its slot's arguments and writes the bytes of the
// slot's plain kernel for every input a conforming stream can produce (see the
// residual and weighting sections above for those inputs); installed in tier
// order, AVX2 over SSE2 over SSE over plain. They demand no alignment of any
// pointer or stride, leave no MMX state, and read only what the plain kernels
// read: the residual kernels the coefficients they consume and the samples of
// their block, the weighting kernels the W bytes of each of the H rows of
// their prediction blocks (rows 16 bytes apart). Chroma weighting kernels are
// named by the size of one component's block (ChromaUni8x8: the chroma of a
// 16x16 partition, 16 bytes by 8 rows).
//
//   slot  slot name              AVX2
//   2     AvcRes_Add4x4FlatQuad  AvcResidual_8x8Quad_Avx2
//   4     AvcRes_Add8x8Flat      AvcResidual_8x8_Avx2
//   5     AvcRes_Add8x8Matrix    AvcResidual_8x8Scaled_Avx2
//   9     AvcRes_AddChromaFlat   AvcResidual_Chroma_Avx2
//   10    AvcRes_AddChromaMatrix AvcResidual_ChromaScaled_Avx2
//
//   slot  slot name            SSE2                      AVX2
//   32    AvcWp_LumaUni16x16   AvcWp_LumaUni16x16_Sse2   AvcWp_LumaUni16x16_Avx2
//   33    AvcWp_LumaUni16x8    AvcWp_LumaUni16x8_Sse2    AvcWp_LumaUni16x8_Avx2
//   34    AvcWp_LumaUni8x16    AvcWp_LumaUni8x16_Sse2    AvcWp_LumaUni8x16_Avx2
//   35    AvcWp_LumaUni8x8     AvcWp_LumaUni8x8_Sse2     AvcWp_LumaUni8x8_Avx2
//   37    AvcWp_ChromaUni8x8   AvcWp_ChromaUni8x8_Sse2   AvcWp_ChromaUni8x8_Avx2
//   38    AvcWp_ChromaUni8x4   AvcWp_ChromaUni8x4_Sse2   AvcWp_ChromaUni8x4_Avx2
//   39    AvcWp_ChromaUni4x8   AvcWp_ChromaUni4x8_Sse2   AvcWp_ChromaUni4x8_Avx2
//   40    AvcWp_ChromaUni4x4   AvcWp_ChromaUni4x4_Sse2   AvcWp_ChromaUni4x4_Avx2
//   42    AvcWp_LumaBi16x16    AvcWp_LumaBi16x16_Sse2    AvcWp_LumaBi16x16_Avx2
//   43    AvcWp_LumaBi16x8     AvcWp_LumaBi16x8_Sse2     AvcWp_LumaBi16x8_Avx2
//   44    AvcWp_LumaBi8x16     AvcWp_LumaBi8x16_Sse2     AvcWp_LumaBi8x16_Avx2
//   45    AvcWp_LumaBi8x8      AvcWp_LumaBi8x8_Sse2      AvcWp_LumaBi8x8_Avx2
//   47    AvcWp_ChromaBi8x8    AvcWp_ChromaBi8x8_Sse2    AvcWp_ChromaBi8x8_Avx2
//   48    AvcWp_ChromaBi8x4    AvcWp_ChromaBi8x4_Sse2    AvcWp_ChromaBi8x4_Avx2
//   49    AvcWp_ChromaBi4x8    AvcWp_ChromaBi4x8_Sse2    AvcWp_ChromaBi4x8_Avx2
//   50    AvcWp_ChromaBi4x4    AvcWp_ChromaBi4x4_Sse2    AvcWp_ChromaBi4x4_Avx2
#ifdef __cplusplus
extern "C" {
#endif

void AvcResidual_8x8Quad_Avx2(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcResidual_8x8_Avx2(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
void AvcResidual_8x8Scaled_Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride,
                                const int32_t* levelScale, int32_t qp);
void AvcResidual_Chroma_Avx2(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb,
                             const int16_t* scaleCr, int32_t stride);
void AvcResidual_ChromaScaled_Avx2(uint8_t* dst, int16_t* coeffs, int32_t stride,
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
// Slot 11 `AvcDeblock_FilterMacroblock` is the decoder core's: it chooses the
// thresholds and calls this (or a vector tier with the same arguments and
// bytes).
void AvcDeblock_FilterMacroblockPixels(uint8_t* luma, uint8_t* chroma, int32_t stride, const uint8_t* bs,
                                       const AvcEdgeParamSet* params);
// SSE2 [AVC_CPU_SSE2] and AVX2 [AVC_CPU_AVX2] tiers of the filter above, with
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

// Boundary strengths from coefficient counts (slots 52-54): a segment between
// two 4x4 luma blocks becomes at least 2 when either block's count is not 0;
// no byte is lowered. nz points at the current macroblock's block (0, 0) in
// the decoder's count cache: block (c, r) at nz[8r + c], the left neighbour's
// block of row r at nz[8r - 1], the upper neighbour's of column c at nz[c - 8].
//
//   slot  slot name                     plain                        [SSE2]
//   52    AvcDeblock_CoefStrengthTop    AvcDeblock_CoefStrengthTop   AvcDeblock_CoefStrengthTopSse2
//   53    AvcDeblock_CoefStrengthLeft   AvcDeblock_CoefStrengthLeft  AvcDeblock_CoefStrengthLeftSse2
//   54    AvcDeblock_CoefStrengthInner  AvcDeblock_CoefStrengthInner AvcDeblock_CoefStrengthInnerSse2
//
// Top writes bs[0..3] (the top edge, bs = strengths + 16), Left bs[0..3] (the
// left edge, bs = strengths), Inner bs[0..11] (vertical edges 1-3) and
// bs[16..27] (horizontal edges 1-3) with bs = strengths + 4. The tiers agree
// for counts 0..127, which is all the decoder passes; a count with its top bit
// set counts as coded in the plain tier, while the SSE2 tier compares signed
// bytes (top, inner: the OR of the two counts; left: the current count).
void AvcDeblock_CoefStrengthTop(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthLeft(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthInner(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthTopSse2(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthLeftSse2(uint8_t* bs, const int8_t* nz);
void AvcDeblock_CoefStrengthInnerSse2(uint8_t* bs, const int8_t* nz);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // GORVEL_AVC_KERNELS_H
