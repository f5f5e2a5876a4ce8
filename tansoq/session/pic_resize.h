// The picture resampler: one 8-bit plane to another size with a separable
// triangle filter (vertical pass into an intermediate plane, then horizontal).
// Reductions stretch the triangle by the reduction factor; enlargements use
// the plain triangle of width 1 (linear interpolation). Edge samples repeat.
//
// Everything works inside one caller-provided work block; nothing is
// allocated. Results are exactly reproducible: every sum adds weight x sample
// in tap order in single precision and is truncated to 8 bits.
#ifndef TANSOQ_SESSION_PIC_RESIZE_H
#define TANSOQ_SESSION_PIC_RESIZE_H

#include <cstdint>

// Bytes of work block that a resize from srcW x srcH to dstW x dstH needs,
// into *size. 0, or -1 for a size that is not positive or a null size.
int PicResize_GetWorkSize(int srcW, int srcH, int dstW, int dstH, uint32_t* size);

// Resizes one plane. src has srcH rows of srcW samples at srcStride; dst
// receives dstH rows of dstW samples at dstStride. work holds at least the
// bytes of PicResize_GetWorkSize for the same sizes. 0, or -1 for a null
// pointer, a size that is not positive or a stride below its width.
int PicResize_Resize(const uint8_t* src, int srcStride, int srcW, int srcH, uint8_t* dst,
                     int dstStride, int dstW, int dstH, void* work);

#endif  // TANSOQ_SESSION_PIC_RESIZE_H
