// Shared by the intra prediction kernels. Internal.
#ifndef MEDIA_AVC_KERNELS_INTRA_PRED_H
#define MEDIA_AVC_KERNELS_INTRA_PRED_H

#include <cstddef>
#include <cstdint>

namespace avc_kernels {

// Availability flags of the neighbours.
enum : uint32_t { kLeft = 0x1, kTop = 0x2, kTopRight = 0x4, kTopLeft = 0x8 };

inline uint8_t* RowAt(uint8_t* dst, int32_t stride, int y) {
  return dst + static_cast<ptrdiff_t>(y) * stride;
}

// The DC value of a block with 2^log2Count samples on each edge: the rounded
// mean of both edges, or of the one available, or 128 without either.
inline uint8_t IntraDc(int sumTop, int sumLeft, uint32_t flags, int log2Count) {
  const int half = 1 << (log2Count - 1);
  if ((flags & (kTop | kLeft)) == (kTop | kLeft)) {
    return static_cast<uint8_t>((sumTop + sumLeft + 2 * half) >> (log2Count + 1));
  }
  if (flags & kLeft) return static_cast<uint8_t>((sumLeft + half) >> log2Count);
  if (flags & kTop) return static_cast<uint8_t>((sumTop + half) >> log2Count);
  return 128;
}

}  // namespace avc_kernels

#endif  // MEDIA_AVC_KERNELS_INTRA_PRED_H
