// The plain (scalar) members of the H.265 kernel tables, by bit depth, as the
// table fills install them. Private to the kernel library and its tests.
#ifndef MEDIA_HEVC_KERNELS_HEVC_KERNELS_PLAIN_H
#define MEDIA_HEVC_KERNELS_HEVC_KERNELS_PLAIN_H

#include <cstdint>

#include "hevc/kernels/hevc_kernels.h"

// intraPredAngle by mode (0 for modes 0, 1, 10 and 26) and invAngle by mode
// (non-zero only for modes 11 to 25, whose angle is negative).
extern const int8_t kHevcIntraPredAngle[35];
extern const int16_t kHevcIntraInvAngle[35];

// Slots 1 to 9 of the intra table (planar, DC, angular) for bit depth 8, 9 or
// 10; slot 0 (the block routine) for the same depths.
void HevcDsp_FillIntraModesPlain(HevcIntraPredTable* table, int32_t bitDepth);
HevcIntraPredictBlockFn HevcDsp_IntraPredictBlockPlain(int32_t bitDepth);

// Slots 0 to 10 of the transform and filter table for bit depth 8, 9 or 10.
void HevcDsp_FillResidualPlain(HevcTransformFilterTable* table, int32_t bitDepth);

// Slots 11 to 13 (SAO), 14 to 117 (interpolation and prediction output) and
// 118 to 125 (deblocking) for bit depth 9 or 10; the 8-bit members for any
// other value.
void HevcDsp_FillSaoPlain(HevcTransformFilterTable* table, int32_t bitDepth);
void HevcDsp_FillMcPlain(HevcTransformFilterTable* table, int32_t bitDepth);
void HevcDsp_FillDeblockPlain(HevcTransformFilterTable* table, int32_t bitDepth);

// The second step of every edge-offset member: gives back the source value to
// the border samples of the block whose neighbour of class eoClass lies
// across an excluded side (boundary, and with non-null flags the restricted
// kernel's sideFlags, rowFlags and cornerFlags, as the SAO slots take them).
void HevcDsp_SaoEdgeKeepExcluded(uint8_t* dst, const uint8_t* src, int32_t stride,
                                 int32_t bytesPerSample, int32_t eoClass, int32_t width,
                                 int32_t height, const int32_t* boundary, const uint8_t* sideFlags,
                                 const uint8_t* rowFlags, const uint8_t* cornerFlags);

#endif
