// The edge emulation table: copies a motion-compensation reference block
// that reaches outside the reference picture into a scratch area, with the
// picture's border samples repeated outward.
#include <cstring>

#include "hevc/kernels/hevc_kernels.h"

namespace {

inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Every output sample is the picture sample at the clamped coordinates; src
// is only ever offset to samples inside the picture. Rows are built once per
// distinct source row: the rows above and below the picture repeat the first
// and last row's copy.
template <class T>
void HevcMc_EmulateEdge(uint8_t* dst, const uint8_t* src, ptrdiff_t dstStride, ptrdiff_t srcStride,
                        int32_t blockWidth, int32_t blockHeight, int32_t x, int32_t y,
                        int32_t picWidth, int32_t picHeight) {
  if (picWidth <= 0 || picHeight <= 0 || blockWidth <= 0 || blockHeight <= 0) return;
  const int64_t bs = static_cast<int64_t>(sizeof(T));
  for (int32_t j = 0; j < blockHeight; ++j) {
    const int64_t cy = Clamp(static_cast<int64_t>(y) + j, 0, picHeight - 1);
    T* out = reinterpret_cast<T*>(dst + static_cast<ptrdiff_t>(j) * dstStride);
    if (j > 0) {
      const int64_t prevY = Clamp(static_cast<int64_t>(y) + j - 1, 0, picHeight - 1);
      if (prevY == cy) {
        memcpy(out, dst + static_cast<ptrdiff_t>(j - 1) * dstStride,
               static_cast<size_t>(blockWidth) * sizeof(T));
        continue;
      }
    }
    // A row: the left border sample repeated, the samples inside the
    // picture, the right border sample repeated.
    const uint8_t* row = src + static_cast<ptrdiff_t>((cy - y) * srcStride);
    const int64_t first = Clamp(-static_cast<int64_t>(x), 0, blockWidth);              // outputs left of the picture
    const int64_t end = Clamp(static_cast<int64_t>(picWidth) - x, first, blockWidth);  // first output right of it
    if (first > 0) {
      T v;
      memcpy(&v, row - static_cast<ptrdiff_t>(x * bs), sizeof(T));  // sample 0 of the row
      for (int64_t i = 0; i < first; ++i) out[i] = v;
    }
    if (end > first) {
      memcpy(out + first, row + static_cast<ptrdiff_t>(first * bs), static_cast<size_t>(end - first) * sizeof(T));
    }
    if (end < blockWidth) {
      T v;
      memcpy(&v, row + static_cast<ptrdiff_t>((picWidth - 1 - static_cast<int64_t>(x)) * bs), sizeof(T));
      for (int64_t i = end; i < blockWidth; ++i) out[i] = v;
    }
  }
}

void Dsp_NoOp() {}

}  // namespace

void HevcDsp_InitEdgeEmulationTable(HevcEdgeEmulationTable* table, int32_t bitDepth) {
  table->emulateEdge = bitDepth > 8 ? HevcMc_EmulateEdge<uint16_t> : HevcMc_EmulateEdge<uint8_t>;
  table->spare = Dsp_NoOp;
}
