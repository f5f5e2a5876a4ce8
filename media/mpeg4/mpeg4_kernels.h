// The MPEG-4 decoder's kernels: the inverse DCT with block reconstruction and
// the motion-compensation kernels, reached through one table that Create
// fills from the processor's features and the tier mask (common/cpu). The
// portable kernels are the reference. The SSE2 tier replaces the inverse DCT
// by the row/column fixed-point transform that other decoders' vector code
// uses (samples may differ from the portable one's by a unit), and the
// half-sample prediction and averaging by members that give the same bytes.
#ifndef MEDIA_MPEG4_KERNELS_H
#define MEDIA_MPEG4_KERNELS_H

#include <stdint.h>

// Inverse DCT of a block of 64 coefficients in raster order, in place; the
// results are rounded to integers and limited to -256..255.
void MpegIdct8x8(int16_t* block);

// Kernels that take a coefficient block clear it.
struct Mpeg4Kernels {
  // Inverse DCT, the result limited to 0..255 and written to dst.
  void (*idctPut)(uint8_t* dst, int stride, int16_t* block);
  // Inverse DCT, the result added to dst and limited to 0..255.
  void (*idctAdd)(uint8_t* dst, int stride, int16_t* block);
  // Half-sample prediction of a w x h block (w 8 or 16) at src with the
  // fractions fx, fy (0 or 1) and the rounding control rnd (0 or 1).
  void (*halfPel)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h, int fx, int fy,
                  int rnd);
  // Quarter-sample luma prediction of a w x h block (w 8 or 16): src points
  // at the integer position, the source block is read as (w + 1) x (h + 1)
  // samples that the caller extended at the block's edges as the filter
  // requires; fx, fy 0..3.
  void (*quarterPel)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h, int fx, int fy,
                     int rnd);
  // dst := (dst + src + 1) >> 1 over w x h samples.
  void (*average)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
};

// The process-wide table; Mpeg4_InitKernels rewrites it from
// StudioCpu_Features() on every call (the same values for a given processor
// and mask) and returns the feature bits it used.
extern Mpeg4Kernels g_mpeg4Kernels;
uint32_t Mpeg4_InitKernels();
// The table of the given feature bits (tests compare tiers).
Mpeg4Kernels Mpeg4_KernelsFor(uint32_t features);
// The portable members.
const Mpeg4Kernels& Mpeg4_PortableKernels();
// Replaces the slots that have SSE2 members (none where the compiler has no
// SSE2).
void Mpeg4_AddSse2Kernels(Mpeg4Kernels* table);

#endif  // MEDIA_MPEG4_KERNELS_H
