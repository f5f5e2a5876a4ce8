// Sample reconstruction of the H.265 decoder's intra pictures: intra sample
// prediction from reference samples and the inverse transforms that add a
// residual block to the prediction. Scalar code, for 8-bit (uint8_t) and
// 9/10-bit (uint16_t) samples.
#ifndef MEDIA_HEVC_HEVC_RECON_H
#define MEDIA_HEVC_HEVC_RECON_H

#include <cstdint>

// Reference samples of one block of size n: left[-1] is the corner and
// left[0 .. 2n-1] the column from top to bottom; top[-1] is the corner too and
// top[0 .. 2n-1] the row from left to right.
template <typename Pixel>
void HevcRecon_IntraPredict(Pixel* dst, int32_t stride, int32_t log2Size, int32_t cIdx, int32_t mode,
                            const int32_t* top, const int32_t* left, int32_t bitDepth, int32_t filterEdges);

// Filters the references before prediction where the mode and size ask for it
// (luma only; strong smoothing for 32x32 when enabled).
void HevcRecon_FilterReferences(int32_t* top, int32_t* left, int32_t log2Size, int32_t mode, int32_t strong,
                                int32_t bitDepth);

// Residual to samples: residual kinds.
enum HevcResidualKind { kHevcResDct, kHevcResDst, kHevcResSkip, kHevcResBypass };
// Adds the residual of coefficient block coeff (size x size, row-major) to dst.
template <typename Pixel>
void HevcRecon_AddResidual(Pixel* dst, int32_t stride, int16_t* coeff, int32_t log2Size, int32_t kind,
                           int32_t bitDepth);

#endif
