// How the H.264 wrapper of the video decoder facade turns the picture the
// decoder wrote into the picture it hands on: the visible size, and the
// packing (and weaving of field pairs) in place.
#ifndef GORVEL_CORE_AVC_WRAPPER_H
#define GORVEL_CORE_AVC_WRAPPER_H

#include <cstdint>

#include "core/video_decoder.h"
#include "core/video_wrapper_support.h"

// What the decoder wrote into a picture buffer of pictureSize bytes: planes at
// the facade's places (Y at 0, U at pictureSize * 2 / 3, V at
// pictureSize * 5 / 6), rows of outWidth samples (chroma outWidth / 2), the
// coded height in rows; a field pair field-separated (each plane's top field
// in its first half, its bottom field in the second).
struct AvcPictureLayout {
  int32_t outWidth;     // coded width less the right crop
  int32_t codedHeight;  // rows written, a multiple of 16
  bool fieldPair;
};

// The visible part: at most the open size, the rows of the top and bottom
// crops left out; top is the first visible row (even: whole chroma rows).
struct AvcVisibleSize {
  int32_t width;
  int32_t height;
  int32_t top = 0;
};
AvcVisibleSize AvcVisible(const AvcPictureLayout& layout, int32_t openWidth, int32_t openHeight, int32_t cropTop,
                          int32_t cropBottom);

// Packs the picture in place into a frame of the visible size in the facade's
// packed layout (Y, then U, then V, no row padding); a field pair is woven
// into a frame through scratch (visible width x height x 3 / 2 bytes). False
// when the buffer does not hold what the layout says.
bool PackAvcPicture(uint8_t* picture, int32_t pictureSize, const AvcPictureLayout& layout, AvcVisibleSize visible,
                    uint8_t* scratch);

// A field pair of an open size from 704 x 480 up is deinterlaced in place
// into a frame of the layout's size, and the layout becomes a frame's. A pair
// of a size the deinterlacer does not take (less than 704 x 480 as written, or
// a width not a multiple of 16) and every other picture are left to the
// packing, which weaves pairs. VDEC_OK, or the
// deinterlacer's failure (the picture is then not to be handed on).
int32_t DeinterlaceAvcFieldPair(uint8_t* picture, int32_t pictureSize, AvcPictureLayout* layout, int32_t openWidth,
                                int32_t openHeight, PictureDeinterlacer* deinterlacer);

#endif  // GORVEL_CORE_AVC_WRAPPER_H
