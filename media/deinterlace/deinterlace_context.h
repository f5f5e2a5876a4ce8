// The deinterlacer's context, at the first 64-byte boundary of the caller's
// block; the previous-field store follows at the next 64-byte boundary.
#ifndef MEDIA_DEINTERLACE_CONTEXT_H
#define MEDIA_DEINTERLACE_CONTEXT_H

#include <cstdint>

#include "deinterlace.h"
#include "deinterlace/deinterlace_kernels.h"

struct DeinterlaceContext {
  int32_t mode;
  int32_t strength;
  int32_t width;
  int32_t height;
  int32_t chromaWidth;
  int32_t firstPicture;  // set by Create, cleared by the first successful Process
  // The previous picture's bottom field: height / 2 lines, packed at the width.
  uint8_t* previous;
  DeinterlaceKernels kernels;
  // Set once a mode-0 picture has stored its bottom field: until then the
  // store holds nothing of this stream and mode 0 filters within the field.
  int32_t previousFilled;
};

#endif  // MEDIA_DEINTERLACE_CONTEXT_H
