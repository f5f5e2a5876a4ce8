// The thumbnail scaler: reduces one planar 4:2:0 picture (luma plane, then two
// quarter-size chroma planes, rows back to back) to a smaller size and fits it
// into the destination with black bars (luma 0, chroma 128) where the aspect
// ratios differ: above and below when the source is relatively wider, left
// and right when it is relatively taller. Each output sample is the rounded
// mean of two source samples half a step apart on one row, stepped in 10-bit
// fixed point. No state and no allocation: any thread may call it.
#ifndef STUDIO_PICTURESCALER_H
#define STUDIO_PICTURESCALER_H

#include <cstdint>

struct ScaleDownParam {
  const uint8_t* pSrc;  // width x height luma bytes, then two (width/2) x (height/2) chroma planes
  int32_t nSrcWidth;
  int32_t nSrcHeight;
  uint8_t* pDst;  // at least width x height x 3 / 2 bytes, same layout and plane order
  int32_t nDstWidth;
  int32_t nDstHeight;
};

// Results of ScaleDownPicture.
constexpr int32_t kScaleDownOk = 1;
constexpr int32_t kScaleDownBadParam = static_cast<int32_t>(0x80000000u);
constexpr int32_t kScaleDownNoParam = static_cast<int32_t>(0x80000001u);

// Writes the reduced picture into param->pDst and returns kScaleDownOk.
// kScaleDownNoParam for a null param; kScaleDownBadParam (nothing written) for a
// null source or destination, a size that is not positive, an odd source
// size, a destination size that is not a multiple of 4, or a destination
// larger than the source in either direction.
int32_t ScaleDownPicture(ScaleDownParam* param);

#endif  // STUDIO_PICTURESCALER_H
