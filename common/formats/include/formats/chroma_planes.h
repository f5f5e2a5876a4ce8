// The two chroma orders of a planar 4:2:0 picture: width x height luma bytes,
// then two chroma planes of (width/2) x (height/2), rows packed. Y, U, V puts
// Cb first; Y, V, U (the YV12 order) puts Cr first. Header-only C++.
#ifndef STUDIO_FORMATS_CHROMA_PLANES_H
#define STUDIO_FORMATS_CHROMA_PLANES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace formats {

// Bytes of the picture's luma plane and of each chroma plane.
inline size_t LumaBytes420(size_t width, size_t height) { return width * height; }
inline size_t ChromaBytes420(size_t width, size_t height) { return (width / 2) * (height / 2); }

// Swaps the two chroma planes in place: Y, U, V becomes Y, V, U and back.
inline void SwapChromaPlanes420(uint8_t* picture, size_t width, size_t height) {
  uint8_t* first = picture + LumaBytes420(width, height);
  const size_t chroma = ChromaBytes420(width, height);
  std::swap_ranges(first, first + chroma, first + chroma);
}

// Copies the picture with its chroma planes swapped; out holds the luma and
// both chroma planes.
inline void CopySwappingChroma420(const uint8_t* in, size_t width, size_t height, uint8_t* out) {
  const size_t luma = LumaBytes420(width, height), chroma = ChromaBytes420(width, height);
  std::copy(in, in + luma, out);
  std::copy(in + luma + chroma, in + luma + 2 * chroma, out + luma);
  std::copy(in + luma, in + luma + chroma, out + luma + chroma);
}

}  // namespace formats

#endif  // STUDIO_FORMATS_CHROMA_PLANES_H
