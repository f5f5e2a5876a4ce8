// The decoder core's plain luma motion-compensation kernels (slots 12, 13 and
// 15 of the first kernel table). Contract as every motion-compensation entry:
// the source points at the block's own position in a padded reference plane,
// the kernel applies the quarter-sample vector itself (integer part by
// arithmetic shift, fraction by mask) and reads at most two samples before and
// three after the displaced block in each filtered direction; it tests no
// bounds. Exactly the W x H destination bytes are written.
#ifndef GORVEL_AVC_AVC_MC_H
#define GORVEL_AVC_AVC_MC_H

#include <cstdint>

#include "avc_kernels.h"

// The 16x16 prediction of the position that mv selects, into dst.
void AvcMc_LumaQpel16x16(uint8_t* dst, const uint8_t* src, const AvcMotionVector* mv, int32_t srcStride,
                         int32_t dstStride);
// Centre half samples j of the 16x16 block whose top-left full sample is src.
void AvcMc_LumaCentre16x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride);
// Slot 12: the 16x16 routine with its arguments in entry order.
void AvcMc_LumaPut16x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                        const AvcMotionVector* mv);
// Slot 13: the 16x16 prediction into a pitch-16 block, averaged into dst:
// d = (d + p + 1) >> 1.
void AvcMc_LumaAvg16x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                        const AvcMotionVector* mv);
// Slot 15: the same with the kernel library's 16x8 routine.
void AvcMc_LumaAvg16x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv);

#endif  // GORVEL_AVC_AVC_MC_H
