// The JPEG inverse DCT of the media layer and the MJPEG decoder's output
// kernels over it: each one runs the 8x8 inverse DCT on a
// dequantised coefficient block, saturates to 0..255, stores the samples into
// a plane (whole, or averaged down by two across, down or both, which is how
// every sampling layout becomes 4:2:0) and clears the block.
//
// Every kernel: (dst, stride, block).
//   block  64 signed 16-bit coefficients, row-major (8 x vertical frequency +
//          horizontal frequency), 16-byte aligned; the level shift is folded
//          into the DC value (1024 + 8 x F(0,0)). Any values are accepted.
//   dst    the first sample written; no alignment needed.
//   stride bytes between rows of dst.
// Written areas: put[0] 8x8, put[1] 4 across x 8 down, put[2] 8 x 4,
// put[3] 4 x 4. All tiers give the same bytes as the plain C++ tier.
#ifndef MEDIA_DSP_JPEG_IDCT_H
#define MEDIA_DSP_JPEG_IDCT_H

#include <cstdint>

using MjpegPutFn = void (*)(uint8_t* dst, int stride, int16_t* block);

// Index: horizontal halving flag + 2 x vertical halving flag.
// scaled[s - 1] are the outputs at 1 / 2^s of the block's size (s = 1..3):
// the (8 >> s)-point inverse transform of the block's (8 >> s) x (8 >> s)
// lowest frequencies, one sample per 2^s x 2^s area, then halved as put's
// slots are. At 1/8 the output is one sample and cannot be halved: those
// three slots are null.
struct MjpegKernels {
  MjpegPutFn put[4];
  MjpegPutFn scaled[3][4];
};

// Fills every slot with the plain kernels, then with the vector ones that
// features (a StudioCpu_Features() word: STUDIO_CPU_x bits) allow; the only
// vector tier is SSE2.
void MjpegDec_InitKernels(MjpegKernels* k, uint32_t features);

// The sample a block with only its DC coefficient dc gives everywhere, in
// every tier.
uint8_t MjpegDec_DcSample(int16_t dc);
// Fills a w x h area with one value (the store of a DC-only block); w is
// 1, 2, 4 or 8.
void MjpegDec_FillBlock(uint8_t* dst, int stride, int w, int h, uint8_t value);

// Plain C++ kernels.
void MjpegDec_IdctPut8x8(uint8_t* dst, int stride, int16_t* block);
void MjpegDec_IdctPutHalfH(uint8_t* dst, int stride, int16_t* block);
void MjpegDec_IdctPutHalfV(uint8_t* dst, int stride, int16_t* block);
void MjpegDec_IdctPutHalfHV(uint8_t* dst, int stride, int16_t* block);
// The inverse DCT into an 8x8 scratch of saturated samples.
void MjpegDec_Idct8x8(const int16_t* block, uint8_t* out);
// The n-point inverse transform (n = 4, 2 or 1) of the block's n x n lowest
// frequencies into an n x n scratch of saturated samples: the picture at
// 8 / n times less in each direction. n = 1 gives MjpegDec_DcSample.
void MjpegDec_IdctScaled(const int16_t* block, int n, uint8_t* out);

// SSE2 kernels (x86 only).
void MjpegDec_IdctPut8x8Sse2(uint8_t* dst, int stride, int16_t* block);
void MjpegDec_IdctPutHalfHSse2(uint8_t* dst, int stride, int16_t* block);
void MjpegDec_IdctPutHalfVSse2(uint8_t* dst, int stride, int16_t* block);
void MjpegDec_IdctPutHalfHVSse2(uint8_t* dst, int stride, int16_t* block);

#endif  // MEDIA_DSP_JPEG_IDCT_H
