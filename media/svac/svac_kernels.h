// The SVAC decoder's kernels: the portable members of every slot of
// SvacDspTable (svac_kernel_table.h, which states each call's contract) and
// the SSE2 members, null where the compiler lacks SSE2.
#ifndef MEDIA_SVAC_SVAC_KERNELS_H
#define MEDIA_SVAC_SVAC_KERNELS_H

#include <cstdint>

#include "svac/svac_kernel_table.h"

namespace media {

// Clipping values of the normal deblocking filter, by index + strength - 1
// limited to 0..55.
extern const uint8_t kSvacDeblockTc0[56];

// The clipping value tc0 of an edge half of strength bS (1 or 2) for the
// edge's index, scaled by 2^(bitDepth - 8).
inline int SvacDeblockHalfTc0(int index, int bS, int bitDepth) {
  const int i = index + bS - 1;
  const int t = kSvacDeblockTc0[i < 0 ? 0 : i > 55 ? 55 : i];
  return bitDepth > 8 ? t << (bitDepth - 8) : t;
}

// The portable members: sub-arrays in the table's index order.
extern const SvacLumaMcFn kSvacLumaMc8x8[16];
extern const SvacLumaMcFn kSvacLumaMc16x16[16];
extern const SvacIntraPredFn kSvacIntraLuma4x4[8];
extern const SvacIntraPredFn kSvacIntraLuma8x8[8];
extern const SvacIntraPredFn kSvacIntraChroma8x8[7];
void SvacChromaMc4x4(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, const int16_t* mv);
void SvacChromaMc8x8(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, const int16_t* mv);
void SvacDeblockLumaH(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2, int bitDepth);
void SvacDeblockLumaV(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2, int bitDepth);
void SvacDeblockChromaH(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2,
                        int bitDepth);
void SvacDeblockChromaV(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2,
                        int bitDepth);
void SvacIdctAdd4x4(uint8_t* dst, int32_t* coeffs, ptrdiff_t stride);
void SvacIdctAdd8x8(uint8_t* dst, int32_t* coeffs, ptrdiff_t stride);
void SvacIdctResidual8x8(int16_t* residual, int32_t* coeffs, ptrdiff_t stride);
void SvacChromaResidualAdd8x8(int16_t* residual, const uint8_t* pred, uint8_t* dst, ptrdiff_t dstStride,
                              ptrdiff_t predStride);
void SvacChromaSplit(const uint8_t* src, uint8_t* u, uint8_t* v, int widthPairs, int height, ptrdiff_t srcStride);
void SvacPrefetchNone(const uint8_t* ref, ptrdiff_t stride);

// Stores the SSE2 members into the slots that have one; does nothing when the
// compiler lacks SSE2. The portable members stay in the intra 4x4 slots, the
// chroma plane slot and the chroma split.
void SvacDsp_AddSse2(SvacDspTable* t);

}  // namespace media

#endif  // MEDIA_SVAC_SVAC_KERNELS_H
