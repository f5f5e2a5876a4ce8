// The SVAC decoder's kernel table: every block-level pixel operation of the
// decoder (intra prediction, motion-compensated interpolation, inverse
// transforms with reconstruction, single deblocking edges, the chroma split of
// the output) is reached through one SvacDspTable.
//
// SvacDsp_Init() returns the table of the processor's feature word
// (SvacDsp_CpuFeatures: the common probe limited by the STUDIO_CPU_TIER mask),
// filled once per process and feature word (std::call_once); a decoder keeps
// the pointer it got at creation, so a decoder made later with another tier
// mask never rewrites a table that a running decoder reads. Fill order: every
// slot with its portable kernel, then, when the word has SSE2, the SSE2
// kernels of the slots that have one. On every input a conforming 8-bit
// stream produces, each SSE2 kernel writes the portable kernel's bytes.
//
// The macroblock inter-prediction and deblocking drivers are chosen per slice
// and belong to the decoder context that chose them; they are not in this
// shared table (two decoders on two threads may decode slices of different
// kinds at the same time).
//
// All sample pointers are byte pointers into 8-bit pictures; strides are in
// bytes (the residual stride of IdctResidual8x8 is in 16-bit elements). No
// kernel needs aligned pointers or strides.
#ifndef MEDIA_SVAC_SVAC_KERNEL_TABLE_H
#define MEDIA_SVAC_SVAC_KERNEL_TABLE_H

#include <cstddef>
#include <cstdint>

namespace media {

// Luma interpolation of an N x N block (N = 8 or 16) at quarter-sample
// precision: dst receives the block, src points at the block's integer-sample
// position in the reference, one stride for both. The kernel reads columns -2
// to N+2 and rows -2 to N+2 around src (every position, the copy included,
// may be given that footprint): the reference needs 2 readable samples left
// of and above the block and 3 right of and below it.
using SvacLumaMcFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t stride);

// Chroma interpolation of an N x N block (N = 4 or 8) of interleaved U/V
// pairs at eighth-sample precision: src at the block's integer position,
// dst, one stride for both, mv = {horizontal, vertical} in eighth samples of
// which only the low three bits (the fractions) are used. Writes N rows of 2N
// bytes; reads rows 0 to N and bytes 0 to 2N+1 of each.
using SvacChromaMcFn = void (*)(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, const int16_t* mv);

// Intra prediction of a block written at dst with the stride. Luma: top and
// left are byte arrays with the corner sample at index 0 and the k-th sample
// along the row above (top) or down the column left of the block (left) at
// index k; the 4x4 kinds read indices 0..9, the 8x8 kinds 0..17. Chroma: the
// arrays hold U/V pairs (pair 0 the corner), read up to pair 9 (20 bytes);
// the block is 8 rows of 16 bytes.
using SvacIntraPredFn = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left, ptrdiff_t stride);

// One deblocking edge: q0 is the first sample after the edge (right of a
// vertical edge, below a horizontal one; for chroma the U byte), then the
// stride, the alpha and beta thresholds (already scaled to the bit depth), the
// clipping-table index of the edge (before the strength is added), the
// boundary strengths (0..3) of the first and the second half of the edge and
// the bit depth that scales the clipping value. Reads four samples on each
// side of the edge (eight bytes for a chroma vertical edge) and changes at
// most three on each side.
using SvacDeblockEdgeFn = void (*)(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1,
                                   int bS2, int bitDepth);

// Inverse transform of a coefficient block (64 int32 values, row-major, 8 per
// row; the 4x4 kernel reads the first 16 as 4 per row) added to the
// prediction at dst and clipped; all 64 coefficients are cleared.
using SvacIdctAddFn = void (*)(uint8_t* dst, int32_t* coeffs, ptrdiff_t stride);

// 8x8 inverse transform into a residual block of int16 values at
// residual[row * stride + column] (stride in elements); the 64 coefficients
// are cleared.
using SvacIdctResidualFn = void (*)(int16_t* residual, int32_t* coeffs, ptrdiff_t stride);

// Adds two 8x8 residual blocks (U then V, 64 int16 values each, 8 per row)
// to 8 rows of 8 interleaved U/V pairs of pred and writes the clipped sums to
// dst (which may be pred); the 128 residual values are cleared.
using SvacChromaResidualAddFn = void (*)(int16_t* residual, const uint8_t* pred, uint8_t* dst,
                                         ptrdiff_t dstStride, ptrdiff_t predStride);

// Splits height rows of widthPairs interleaved pairs: the even bytes to u,
// the odd bytes to v, both packed (widthPairs bytes per row).
using SvacChromaSplitFn = void (*)(const uint8_t* src, uint8_t* u, uint8_t* v, int widthPairs, int height,
                                   ptrdiff_t srcStride);

// A hook called with a reference address and the stride before a prediction;
// it does nothing.
using SvacPrefetchFn = void (*)(const uint8_t* ref, ptrdiff_t stride);

// Prediction kinds of the intra sub-arrays (their index).
enum SvacIntraLumaKind {
  kSvacLumaVertical = 0,
  kSvacLumaHorizontal = 1,
  kSvacLumaDc = 2,
  kSvacLumaDownLeft = 3,
  kSvacLumaDownRight = 4,
  kSvacLumaDcLeft = 5,
  kSvacLumaDcTop = 6,
  kSvacLumaDc128 = 7,
};
enum SvacIntraChromaKind {
  kSvacChromaDc = 0,
  kSvacChromaHorizontal = 1,
  kSvacChromaVertical = 2,
  kSvacChromaPlane = 3,
  kSvacChromaDcLeft = 4,
  kSvacChromaDcTop = 5,
  kSvacChromaDc128 = 6,
};

struct SvacDspTable {
  SvacDeblockEdgeFn deblockLumaHorizontalEdge;    // 16 samples wide
  SvacDeblockEdgeFn deblockLumaVerticalEdge;      // 16 rows tall
  SvacDeblockEdgeFn deblockChromaHorizontalEdge;  // 8 pairs wide
  SvacDeblockEdgeFn deblockChromaVerticalEdge;    // 8 rows tall
  SvacIntraPredFn intraLuma4x4[8];                // by SvacIntraLumaKind
  SvacIntraPredFn intraLuma8x8[8];                // by SvacIntraLumaKind
  SvacLumaMcFn lumaMcPut8x8[16];                  // by 4 x dy + dx (quarter fractions)
  SvacIntraPredFn intraChroma8x8[7];              // by SvacIntraChromaKind
  SvacPrefetchFn prefetchLuma;
  SvacChromaResidualAddFn chromaResidualAdd8x8;
  SvacChromaSplitFn chromaSplit;
  SvacLumaMcFn lumaMcPut16x16[16];  // by 4 x dy + dx
  SvacIdctAddFn idctAdd4x4;
  SvacIdctAddFn idctAdd8x8;
  SvacChromaMcFn chromaMcPut8x8;
  SvacIdctResidualFn idctResidual8x8;
  SvacChromaMcFn chromaMcPut4x4;
  SvacPrefetchFn prefetchChroma;
};

// The processor's MMX (1), SSE (2) and SSE2 (4) bits from the common probe
// (StudioCpu_Features, so limited by the tier mask); only SSE2 changes the
// table.
uint32_t SvacDsp_CpuFeatures();

// Fills *t for a feature word: portable kernels, then the SSE2 ones when the
// word has STUDIO_CPU_SSE2.
void SvacDsp_Fill(SvacDspTable* t, uint32_t features);

// The table of SvacDsp_CpuFeatures(), filled once per process and feature
// word; never null. Any thread may call it.
const SvacDspTable* SvacDsp_Init();

}  // namespace media

#endif  // MEDIA_SVAC_SVAC_KERNEL_TABLE_H
