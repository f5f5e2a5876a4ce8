// The decoder's kernel table: filled once per process with the media layer's
// H.264 residual kernels and the decoder's own copy kernels, climbing the
// processor tiers from the plain members.
#include <cstring>
#include <mutex>

#include "avc/kernels/avc_kernels.h"
#include "studio_cpu.h"
#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {

void ChromaDeinterleave_C(const uint8_t* src, int32_t srcStride, uint8_t* cb, uint8_t* cr, int32_t dstStride,
                          int32_t pairs, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    uint8_t* u = cb + static_cast<ptrdiff_t>(y) * dstStride;
    uint8_t* v = cr + static_cast<ptrdiff_t>(y) * dstStride;
    for (int32_t x = 0; x < pairs; ++x) {
      u[x] = s[2 * x];
      v[x] = s[2 * x + 1];
    }
  }
}

void PadPlane_C(uint8_t* pic, int32_t stride, int32_t width, int32_t height, int32_t padX, int32_t padY,
                int32_t unit) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pic + static_cast<ptrdiff_t>(y) * stride;
    for (int32_t x = unit; x <= padX; x += unit) {
      std::memcpy(row - x, row, static_cast<size_t>(unit));
      std::memcpy(row + width - unit + x, row + width - unit, static_cast<size_t>(unit));
    }
  }
  const size_t full = static_cast<size_t>(width + 2 * padX);
  const uint8_t* top = pic - padX;
  const uint8_t* bottom = pic - padX + static_cast<ptrdiff_t>(height - 1) * stride;
  for (int32_t y = 1; y <= padY; ++y) {
    std::memcpy(pic - padX - static_cast<ptrdiff_t>(y) * stride, top, full);
    std::memcpy(pic - padX + static_cast<ptrdiff_t>(height - 1 + y) * stride, bottom, full);
  }
}

namespace {

KernelTable g_table;
std::once_flag g_once;

void Fill(KernelTable* t, uint32_t features) {
  t->Idct4x4Add = AvcRes_Add4x4Flat_C;
  t->Idct4x4AddMatrix = AvcRes_Add4x4Matrix_C;
  t->Intra16x16Add = AvcRes_AddIntra16x16Flat_C;
  t->Intra16x16AddMatrix = AvcRes_AddIntra16x16Matrix_C;
  t->ChromaIdctAdd = AvcRes_AddChromaFlat_C;
  t->ChromaIdctAddMatrix = AvcRes_AddChromaMatrix_C;
  t->ChromaDeinterleave = ChromaDeinterleave_C;
  t->PadPlane = PadPlane_C;
  t->DeblockMacroblock = AvcDeblock_FilterMacroblockPixels;
  if (!(features & STUDIO_CPU_SSE)) return;
  t->Idct4x4Add = AvcRes_Add4x4Flat_Sse;
  t->Idct4x4AddMatrix = AvcRes_Add4x4Matrix_Sse;
  if (!(features & STUDIO_CPU_SSE2)) return;
  t->Intra16x16Add = AvcRes_AddIntra16x16Flat_Sse2;
  t->Intra16x16AddMatrix = AvcRes_AddIntra16x16Matrix_Sse2;
  t->ChromaIdctAdd = AvcRes_AddChromaFlat_Sse2;
  t->ChromaIdctAddMatrix = AvcRes_AddChromaMatrix_Sse2;
  t->ChromaDeinterleave = ChromaDeinterleave_Sse2;
  t->DeblockMacroblock = AvcDeblock_FilterMacroblockPixels_Sse2;
  if (!(features & STUDIO_CPU_AVX2)) return;
  t->DeblockMacroblock = AvcDeblock_FilterMacroblockPixels_Avx2;
}

}  // namespace

// Filled once: a decoder on another thread never sees a slot change under it.
const KernelTable* Kernels() {
  std::call_once(g_once, [] { Fill(&g_table, StudioCpu_Features()); });
  return &g_table;
}

}  // namespace tqavc
}  // namespace media
