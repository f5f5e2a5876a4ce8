// The H.264 sample interpolation written straight from the standard's
// formulas (luma six-tap and quarter samples of Table 8-12; chroma eighth-sample
// bilinear), as the independent reference that kernels are checked against.
// Deliberately plain: one sample at a time, vertical-first centre sums.
#ifndef MEDIA_AVC_KERNELS_TESTS_H264_REFERENCE_H
#define MEDIA_AVC_KERNELS_TESTS_H264_REFERENCE_H

#include <cstdint>
#include <vector>

#include "avc/kernels/avc_kernels.h"

namespace kernel_test {

// The luma prediction sample for integer position (xInt, yInt) and fractions
// (xFrac, yFrac) of plane `p` (pointer to sample (0, 0), row stride).
int RefLumaSample(const uint8_t* p, int32_t stride, int xInt, int yInt, int xFrac, int yFrac);

// The w x h luma prediction (rows packed) of the block whose co-located
// top-left sample is `src`, displaced by the quarter-sample vector mv.
std::vector<uint8_t> RefLumaBlock(const uint8_t* src, int32_t stride, AvcMotionVector mv, int w,
                                  int h);

// The chroma prediction of a block of w x h chroma positions on an interleaved
// Cb/Cr plane (2w bytes a row, rows packed), for the eighth-sample vector mv.
std::vector<uint8_t> RefChromaBlock(const uint8_t* src, int32_t stride, AvcMotionVector mv, int w,
                                    int h);

}  // namespace kernel_test

#endif  // MEDIA_AVC_KERNELS_TESTS_H264_REFERENCE_H
