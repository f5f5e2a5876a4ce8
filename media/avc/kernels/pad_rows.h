// The top and bottom border kernels of the padded planes, written once for
// every tier: a tier supplies how one padded row of P bytes is copied.
// Internal to the kernel library; each tier file instantiates it with a row
// copy of its own file, so no code built for one instruction set is shared
// with a file built for another.
#ifndef MEDIA_AVC_KERNELS_PAD_ROWS_H
#define MEDIA_AVC_KERNELS_PAD_ROWS_H

#include <cstddef>
#include <cstdint>

namespace avc_kernels {

template <void (*CopyRow)(uint8_t* dst, const uint8_t* src, int32_t n)>
struct PadRows {
  static void Copy(uint8_t* dst, const uint8_t* src, int32_t P, int32_t stride, int count) {
    for (int i = 0; i < count; ++i, dst += stride) CopyRow(dst, src, P);
  }
  // 20 luma (10 chroma) copies of the row 20 P (10 P) bytes after dst, twice
  // as far for a field.
  static void LumaTop(uint8_t* dst, int32_t P, int32_t stride, int32_t field) {
    Copy(dst, dst + static_cast<ptrdiff_t>(field ? 40 : 20) * P, P, stride, 20);
  }
  static void ChromaTop(uint8_t* dst, int32_t P, int32_t stride, int32_t field) {
    Copy(dst, dst + static_cast<ptrdiff_t>(field ? 20 : 10) * P, P, stride, 10);
  }
  // 20 luma (10 chroma) copies of the row one stride before dst.
  static void LumaBottom(uint8_t* dst, int32_t P, int32_t stride) { Copy(dst, dst - stride, P, stride, 20); }
  static void ChromaBottom(uint8_t* dst, int32_t P, int32_t stride) { Copy(dst, dst - stride, P, stride, 10); }
};

}  // namespace avc_kernels

#endif  // MEDIA_AVC_KERNELS_PAD_ROWS_H
