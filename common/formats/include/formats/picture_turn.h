// Quarter turns of a planar 4:2:0 picture, for showing a decoded picture the
// way its file's display rotation asks (GRV_VIDEO_STREAM_INFOR.rotation).
// The picture is width x height luma bytes, then two chroma planes of
// (width/2) x (height/2), rows packed; width and height are even. The planes
// are turned alike, whatever order the chroma planes are in. Header-only C++.
#ifndef STUDIO_FORMATS_PICTURE_TURN_H
#define STUDIO_FORMATS_PICTURE_TURN_H

#include <cstddef>
#include <cstdint>

namespace formats {

// A clockwise turn in degrees taken as 0, 90, 180 or 270; any other value is 0.
inline uint32_t NormalTurn(uint32_t degrees) {
  return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

// True when the turn swaps the shown width and height.
inline bool TurnSwapsSides(uint32_t degrees) { return degrees == 90 || degrees == 270; }

// The size of the picture once turned.
inline void TurnedSize(uint32_t degrees, uint32_t width, uint32_t height, uint32_t* turnedWidth,
                       uint32_t* turnedHeight) {
  const bool swap = TurnSwapsSides(degrees);
  *turnedWidth = swap ? height : width;
  *turnedHeight = swap ? width : height;
}

namespace detail {

// One plane of w x h bytes turned clockwise by degrees into out.
inline void TurnPlane(const uint8_t* in, size_t w, size_t h, uint32_t degrees, uint8_t* out) {
  if (degrees == 90) {  // source row y becomes output column h-1-y; the output is h wide
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* row = in + y * w;
      for (size_t x = 0; x < w; ++x) out[x * h + (h - 1 - y)] = row[x];
    }
  } else if (degrees == 270) {  // source row y becomes output column y, read upward
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* row = in + y * w;
      for (size_t x = 0; x < w; ++x) out[(w - 1 - x) * h + y] = row[x];
    }
  } else if (degrees == 180) {
    const size_t n = w * h;
    for (size_t i = 0; i < n; ++i) out[n - 1 - i] = in[i];
  } else {
    for (size_t i = 0, n = w * h; i < n; ++i) out[i] = in[i];
  }
}

}  // namespace detail

// Writes the 4:2:0 picture in (width x height, both even) turned clockwise by
// degrees (0, 90, 180 or 270; other values copy it unturned) into out, which
// holds width * height * 3 / 2 bytes and must not overlap in. The turned
// picture's size is TurnedSize's.
inline void TurnPicture420(const uint8_t* in, uint32_t width, uint32_t height, uint32_t degrees, uint8_t* out) {
  degrees = NormalTurn(degrees);
  const size_t w = width, h = height, luma = w * h, chroma = (w / 2) * (h / 2);
  detail::TurnPlane(in, w, h, degrees, out);
  detail::TurnPlane(in + luma, w / 2, h / 2, degrees, out + luma);
  detail::TurnPlane(in + luma + chroma, w / 2, h / 2, degrees, out + luma + chroma);
}

}  // namespace formats

#endif  // STUDIO_FORMATS_PICTURE_TURN_H
