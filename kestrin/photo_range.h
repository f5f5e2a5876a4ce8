// Photos into the movie's colour range. A JPEG photo (JFIF, Exif, or an
// Adobe segment saying YCbCr) stores its samples in full range: luma and
// chroma 0-255. The engine's pictures, its renderers and the H.264 movie it
// writes (no full-range flag) are in video range: luma 16-235, chroma 16-240
// around 128. Every decoded photo is brought over once, where it enters the
// engine, or its blacks are crushed and its whites clipped.
#ifndef KESTRIN_PHOTO_RANGE_H
#define KESTRIN_PHOTO_RANGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Maps a planar 4:2:0 picture of width x height in place: width x height luma
// samples, then two chroma planes of (width / 2) x (height / 2) samples each,
// in either order. Y' = 16 + Y x 219 / 255 and C' = 128 + (C - 128) x 224 / 255,
// rounded to nearest.
void KstPhotoToVideoRange(uint8_t* picture, size_t width, size_t height);

// A black planar 4:2:0 picture of width x height in video range (luma 16,
// chroma 128) in *black, which is kept while the size stays: its bytes
// (width x height x 3 / 2 of them), or null for an empty size or when memory
// is short.
const uint8_t* KstBlackPicture(size_t width, size_t height, std::vector<uint8_t>* black);

#endif  // KESTRIN_PHOTO_RANGE_H
