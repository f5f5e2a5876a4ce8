// Quarter turns of a planar 4:2:0 picture, for showing a decoded picture the
// way its file's display rotation asks (GRV_VIDEO_STREAM_INFOR.rotation), and
// the eight orientations a camera records in a photo.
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

// True when a camera's recorded orientation (Exif tag 0x0112: 1 to 8) swaps
// the shown width and height (5 to 8); other values are taken as 1.
inline bool OrientationSwapsSides(uint32_t orientation) { return orientation >= 5 && orientation <= 8; }

namespace detail {

// One plane of w x h bytes shown as orientation asks, into out (h x w for 5
// to 8, else w x h). Output sample (X, Y) comes from source sample (x, y).
inline void OrientPlane(const uint8_t* in, size_t w, size_t h, uint32_t orientation, uint8_t* out) {
  const bool swap = OrientationSwapsSides(orientation);
  const size_t W = swap ? h : w, H = swap ? w : h;
  for (size_t Y = 0; Y < H; ++Y) {
    uint8_t* row = out + Y * W;
    for (size_t X = 0; X < W; ++X) {
      size_t x, y;
      switch (orientation) {
        case 2: x = w - 1 - X; y = Y; break;          // mirrored left to right
        case 3: x = w - 1 - X; y = h - 1 - Y; break;  // half turn
        case 4: x = X; y = h - 1 - Y; break;          // mirrored top to bottom
        case 5: x = Y; y = X; break;                  // mirrored along the main diagonal
        case 6: x = Y; y = h - 1 - X; break;          // a quarter turn clockwise
        case 7: x = w - 1 - Y; y = h - 1 - X; break;  // mirrored along the other diagonal
        case 8: x = w - 1 - Y; y = X; break;          // a quarter turn counter-clockwise
        default: x = X; y = Y; break;
      }
      row[X] = in[y * w + x];
    }
  }
}

}  // namespace detail

// Writes the 4:2:0 picture in (width x height, both even) as a camera's
// recorded orientation (1 to 8, other values as 1) asks it to be shown into
// out, which holds width * height * 3 / 2 bytes and must not overlap in. For
// 5 to 8 the result is height x width.
inline void OrientPicture420(const uint8_t* in, uint32_t width, uint32_t height, uint32_t orientation,
                             uint8_t* out) {
  const size_t w = width, h = height, luma = w * h, chroma = (w / 2) * (h / 2);
  detail::OrientPlane(in, w, h, orientation, out);
  detail::OrientPlane(in + luma, w / 2, h / 2, orientation, out + luma);
  detail::OrientPlane(in + luma + chroma, w / 2, h / 2, orientation, out + luma + chroma);
}

}  // namespace formats

#endif  // STUDIO_FORMATS_PICTURE_TURN_H
