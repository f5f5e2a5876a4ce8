// The decoder's kernel tables: the media layer's H.264 kernels and the
// decoder's own border kernel, climbing the processor tiers from the plain
// members; one table per tier, each filled once.
#include <cstring>

#include "avc/avc_dsp.h"
#include "avc/kernels/avc_kernels.h"
#include "studio_cpu.h"
#include "studio_cpu_tables.h"
#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {

// Builds the table of function pointers that holds the decoder's pixel kernels, and supplies the
// plain border kernel that goes into it. A mask of processor features enters through KernelsFor,
// which passes it on with Fill to the shared g_tables. Fill writes the plain members first, then
// overlays one tier after another and stops at the first whose feature bit is absent. A slot that
// no later tier overwrites keeps the last member written, so one finished table mixes members of
// several tiers.
void PadPlane_C(uint8_t* pic, int32_t stride, int32_t width, int32_t height, int32_t padX, int32_t padY,
                int32_t unit) {
  // The sides come first, each row extended from its own edge samples. width and padX count bytes,
  // and the buffer must own padX bytes on both sides of a row and padY rows above and below the
  // picture. The row offset is widened before the multiplication, so it is not limited to 32 bits.
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pic + static_cast<ptrdiff_t>(y) * stride;
    // One-byte samples need only a fill with the first and the last byte of the row.
    if (unit == 1) {
      std::memset(row - padX, row[0], static_cast<size_t>(padX));
      std::memset(row + width, row[width - 1], static_cast<size_t>(padX));
      continue;
    }
    // Wider units repeat as a whole, so interleaved samples keep their order. With unit 2 and padX
    // 32, x runs 2, 4 to 32: the left copies land at row - 2 down to row - 32, the right ones at
    // row + width up to row + width + 30. padX has to be a multiple of unit, or the outermost
    // bytes stay unwritten.
    for (int32_t x = unit; x <= padX; x += unit) {
      std::memcpy(row - x, row, static_cast<size_t>(unit));
      std::memcpy(row + width - unit + x, row + width - unit, static_cast<size_t>(unit));
    }
  }
  // A padded row spans both side borders: width 64 with padX 32 gives 128 bytes.
  const size_t full = static_cast<size_t>(width + 2 * padX);
  const uint8_t* top = pic - padX;
  const uint8_t* bottom = pic - padX + static_cast<ptrdiff_t>(height - 1) * stride;
  // The copied rows already carry their side borders, so the corners fill with the picture's
  // corner samples; running this before the loop above would copy stale bytes there. height must
  // be at least 1 for the bottom source to be a picture row.
  for (int32_t y = 1; y <= padY; ++y) {
    std::memcpy(pic - padX - static_cast<ptrdiff_t>(y) * stride, top, full);
    std::memcpy(pic - padX + static_cast<ptrdiff_t>(height - 1 + y) * stride, bottom, full);
  }
}

namespace {

// Later assignments win, so the tiers must stay in ascending order. Each return also hides
// everything above it: a mask with the SSE2 bit but no SSE bit ends with the MMX members. The
// table is complete only once Fill returns, as a slot may be written several times on the way.
void Fill(KernelTable* t, uint32_t features) {
  t->Idct4x4Add = AvcRes_Add4x4Flat_C;
  t->Idct4x4AddMatrix = AvcRes_Add4x4Matrix_C;
  t->Idct4x4QuadAdd = AvcRes_Add4x4FlatQuad_C;
  t->Idct4x4QuadAddMatrix = AvcRes_Add4x4MatrixQuad_C;
  t->Idct8x8Add = AvcRes_Add8x8Flat_C;
  t->Idct8x8AddMatrix = AvcRes_Add8x8Matrix_C;
  t->Intra16x16Add = AvcRes_AddIntra16x16Flat_C;
  t->Intra16x16AddMatrix = AvcRes_AddIntra16x16Matrix_C;
  t->ChromaIdctAdd = AvcRes_AddChromaFlat_C;
  t->ChromaIdctAddMatrix = AvcRes_AddChromaMatrix_C;
  t->ChromaDeinterleave = AvcDsp_DeinterleaveChroma_C;
  // No tier below replaces this slot, so the plain border kernel serves every processor.
  t->PadPlane = PadPlane_C;
  t->PrefetchLuma4Rows = AvcDsp_PrefetchLuma4Rows_C;
  t->PrefetchChroma2Rows = AvcDsp_PrefetchChroma2Rows_C;
  t->SaveMbEdges = AvcDsp_SaveMbEdges_C;
  t->DeblockMacroblock = AvcDeblock_FilterMacroblockPixels;
  t->CoefStrengthTop = AvcDeblock_CoefStrengthTop_C;
  t->CoefStrengthLeft = AvcDeblock_CoefStrengthLeft_C;
  t->CoefStrengthInner = AvcDeblock_CoefStrengthInner_C;
  // The position in these arrays is the block size: 0 is 16x16, 1 is 16x8, 2 is 8x16, 3 is 8x8 and
  // 4 is 4x4. The chroma arrays hold half of each dimension at the same index, so index 1 pairs
  // luma 16x8 with chroma 8x4. Every tier has to keep this order.
  const AvcMcEntry lumaPut[5] = {AvcMc_LumaPut16x16_C, AvcMc_LumaPut16x8_C, AvcMc_LumaPut8x16_C, AvcMc_LumaPut8x8_C,
                                 AvcMc_LumaPut4x4_C};
  const AvcMcEntry lumaAvg[5] = {AvcMc_LumaAvg16x16_C, AvcMc_LumaAvg16x8_C, AvcMc_LumaAvg8x16_C, AvcMc_LumaAvg8x8_C,
                                 AvcMc_LumaAvg4x4_C};
  const AvcMcEntry chromaPut[5] = {AvcMc_ChromaPut8x8_C, AvcMc_ChromaPut8x4_C, AvcMc_ChromaPut4x8_C,
                                   AvcMc_ChromaPut4x4_C, AvcMc_ChromaPut2x2_C};
  const AvcMcEntry chromaAvg[5] = {AvcMc_ChromaAvg8x8_C, AvcMc_ChromaAvg8x4_C, AvcMc_ChromaAvg4x8_C,
                                   AvcMc_ChromaAvg4x4_C, AvcMc_ChromaAvg2x2_C};
  // The length comes from the source array, so a four-entry array of a later tier overwrites
  // indices 0 to 3 and leaves index 4 alone.
  std::memcpy(t->LumaPut, lumaPut, sizeof(lumaPut));
  std::memcpy(t->LumaAvg, lumaAvg, sizeof(lumaAvg));
  std::memcpy(t->ChromaPut, chromaPut, sizeof(chromaPut));
  std::memcpy(t->ChromaAvg, chromaAvg, sizeof(chromaAvg));
  const AvcWpLumaUni wpLumaUni[5] = {AvcWp_LumaUni16x16_C, AvcWp_LumaUni16x8_C, AvcWp_LumaUni8x16_C,
                                     AvcWp_LumaUni8x8_C, AvcWp_LumaUni4x4_C};
  const AvcWpChromaUni wpChromaUni[5] = {AvcWp_ChromaUni8x8_C, AvcWp_ChromaUni8x4_C, AvcWp_ChromaUni4x8_C,
                                         AvcWp_ChromaUni4x4_C, AvcWp_ChromaUni2x2_C};
  const AvcWpLumaBi wpLumaBi[5] = {AvcWp_LumaBi16x16_C, AvcWp_LumaBi16x8_C, AvcWp_LumaBi8x16_C, AvcWp_LumaBi8x8_C,
                                   AvcWp_LumaBi4x4_C};
  const AvcWpChromaBi wpChromaBi[5] = {AvcWp_ChromaBi8x8_C, AvcWp_ChromaBi8x4_C, AvcWp_ChromaBi4x8_C,
                                       AvcWp_ChromaBi4x4_C, AvcWp_ChromaBi2x2_C};
  std::memcpy(t->WpLumaUni, wpLumaUni, sizeof(wpLumaUni));
  std::memcpy(t->WpChromaUni, wpChromaUni, sizeof(wpChromaUni));
  std::memcpy(t->WpLumaBi, wpLumaBi, sizeof(wpLumaBi));
  std::memcpy(t->WpChromaBi, wpChromaBi, sizeof(wpChromaBi));
  if (!(features & STUDIO_CPU_MMX)) return;
  // The MMX tier covers every luma size, chroma 8x8 to 4x4 and the smallest
  // weighting blocks; the tiers above replace the larger sizes only, so
  // 4x4 luma prediction and the smallest weighting keep these members.
  const AvcMcEntry lumaPutMmx[5] = {AvcMc_LumaPut16x16_Mmx, AvcMc_LumaPut16x8_Mmx, AvcMc_LumaPut8x16_Mmx,
                                    AvcMc_LumaPut8x8_Mmx, AvcMc_LumaPut4x4_Mmx};
  const AvcMcEntry lumaAvgMmx[5] = {AvcMc_LumaAvg16x16_Mmx, AvcMc_LumaAvg16x8_Mmx, AvcMc_LumaAvg8x16_Mmx,
                                    AvcMc_LumaAvg8x8_Mmx, AvcMc_LumaAvg4x4_Mmx};
  // Four entries only: chroma 2x2 prediction at index 4 stays with the plain member in every tier.
  const AvcMcEntry chromaPutMmx[4] = {AvcMc_ChromaPut8x8_Mmx, AvcMc_ChromaPut8x4_Mmx, AvcMc_ChromaPut4x8_Mmx,
                                      AvcMc_ChromaPut4x4_Mmx};
  const AvcMcEntry chromaAvgMmx[4] = {AvcMc_ChromaAvg8x8_Mmx, AvcMc_ChromaAvg8x4_Mmx, AvcMc_ChromaAvg4x8_Mmx,
                                      AvcMc_ChromaAvg4x4_Mmx};
  std::memcpy(t->LumaPut, lumaPutMmx, sizeof(lumaPutMmx));
  std::memcpy(t->LumaAvg, lumaAvgMmx, sizeof(lumaAvgMmx));
  std::memcpy(t->ChromaPut, chromaPutMmx, sizeof(chromaPutMmx));
  std::memcpy(t->ChromaAvg, chromaAvgMmx, sizeof(chromaAvgMmx));
  // Only index 4 changes here; the larger weighting sizes remain plain until the SSE2 tier fills
  // indices 0 to 3.
  t->WpLumaUni[4] = AvcWp_LumaUni4x4_Mmx;
  t->WpChromaUni[4] = AvcWp_ChromaUni2x2_Mmx;
  t->WpLumaBi[4] = AvcWp_LumaBi4x4_Mmx;
  t->WpChromaBi[4] = AvcWp_ChromaBi2x2_Mmx;
  if (!(features & STUDIO_CPU_SSE)) return;
  // The single 4x4 members and the matrix quad member are final here, since no later tier assigns
  // them; the flat quad member is replaced again under SSE2.
  t->Idct4x4Add = AvcRes_Add4x4Flat_Sse;
  t->Idct4x4AddMatrix = AvcRes_Add4x4Matrix_Sse;
  t->Idct4x4QuadAdd = AvcRes_Add4x4FlatQuad_Sse;
  t->Idct4x4QuadAddMatrix = AvcRes_Add4x4MatrixQuad_Sse;
  t->PrefetchLuma4Rows = AvcDsp_PrefetchLuma4Rows_Sse;
  t->PrefetchChroma2Rows = AvcDsp_PrefetchChroma2Rows_Sse;
  if (!(features & STUDIO_CPU_SSE2)) return;
  // Two horizontally adjacent blocks a pass.
  t->Idct4x4QuadAdd = AvcRes_Add4x4FlatQuad_Sse2;
  t->SaveMbEdges = AvcDsp_SaveMbEdges_Sse2;
  t->Intra16x16Add = AvcRes_AddIntra16x16Flat_Sse2;
  t->Intra16x16AddMatrix = AvcRes_AddIntra16x16Matrix_Sse2;
  t->ChromaIdctAdd = AvcRes_AddChromaFlat_Sse2;
  t->ChromaIdctAddMatrix = AvcRes_AddChromaMatrix_Sse2;
  t->ChromaDeinterleave = AvcDsp_DeinterleaveChroma_Sse2;
  t->DeblockMacroblock = AvcDeblock_FilterMacroblockPixels_Sse2;
  t->CoefStrengthTop = AvcDeblock_CoefStrengthTop_Sse2;
  t->CoefStrengthLeft = AvcDeblock_CoefStrengthLeft_Sse2;
  t->CoefStrengthInner = AvcDeblock_CoefStrengthInner_Sse2;
  // The 8x8 transforms jump from the plain members straight to SSE2, as neither MMX nor SSE sets
  // them.
  t->Idct8x8Add = AvcRes_Add8x8Flat_Sse2;
  t->Idct8x8AddMatrix = AvcRes_Add8x8Matrix_Sse2;
  // The vector tiers cover luma 16x16 to 8x8 and chroma 8x8 to 4x4.
  const AvcMcEntry lumaPutSse2[4] = {AvcMc_LumaPut16x16_Sse2, AvcMc_LumaPut16x8_Sse2, AvcMc_LumaPut8x16_Sse2,
                                     AvcMc_LumaPut8x8_Sse2};
  const AvcMcEntry lumaAvgSse2[4] = {AvcMc_LumaAvg16x16_Sse2, AvcMc_LumaAvg16x8_Sse2, AvcMc_LumaAvg8x16_Sse2,
                                     AvcMc_LumaAvg8x8_Sse2};
  const AvcMcEntry chromaPutSse2[4] = {AvcMc_ChromaPut8x8_Sse2, AvcMc_ChromaPut8x4_Sse2, AvcMc_ChromaPut4x8_Sse2,
                                       AvcMc_ChromaPut4x4_Sse2};
  const AvcMcEntry chromaAvgSse2[4] = {AvcMc_ChromaAvg8x8_Sse2, AvcMc_ChromaAvg8x4_Sse2, AvcMc_ChromaAvg4x8_Sse2,
                                       AvcMc_ChromaAvg4x4_Sse2};
  std::memcpy(t->LumaPut, lumaPutSse2, sizeof(lumaPutSse2));
  std::memcpy(t->LumaAvg, lumaAvgSse2, sizeof(lumaAvgSse2));
  std::memcpy(t->ChromaPut, chromaPutSse2, sizeof(chromaPutSse2));
  std::memcpy(t->ChromaAvg, chromaAvgSse2, sizeof(chromaAvgSse2));
  const AvcWpLumaUni wpLumaUniSse2[4] = {AvcWp_LumaUni16x16_Sse2, AvcWp_LumaUni16x8_Sse2, AvcWp_LumaUni8x16_Sse2,
                                         AvcWp_LumaUni8x8_Sse2};
  const AvcWpChromaUni wpChromaUniSse2[4] = {AvcWp_ChromaUni8x8_Sse2, AvcWp_ChromaUni8x4_Sse2,
                                             AvcWp_ChromaUni4x8_Sse2, AvcWp_ChromaUni4x4_Sse2};
  const AvcWpLumaBi wpLumaBiSse2[4] = {AvcWp_LumaBi16x16_Sse2, AvcWp_LumaBi16x8_Sse2, AvcWp_LumaBi8x16_Sse2,
                                       AvcWp_LumaBi8x8_Sse2};
  const AvcWpChromaBi wpChromaBiSse2[4] = {AvcWp_ChromaBi8x8_Sse2, AvcWp_ChromaBi8x4_Sse2, AvcWp_ChromaBi4x8_Sse2,
                                           AvcWp_ChromaBi4x4_Sse2};
  // Index 4 still holds the MMX member after these copies, in the AVX2 tier as well.
  std::memcpy(t->WpLumaUni, wpLumaUniSse2, sizeof(wpLumaUniSse2));
  std::memcpy(t->WpChromaUni, wpChromaUniSse2, sizeof(wpChromaUniSse2));
  std::memcpy(t->WpLumaBi, wpLumaBiSse2, sizeof(wpLumaBiSse2));
  std::memcpy(t->WpChromaBi, wpChromaBiSse2, sizeof(wpChromaBiSse2));
  if (!(features & STUDIO_CPU_AVX2)) return;
  // Four single kernels gain an AVX2 member; the others, such as the edge saving and the
  // coefficient strengths, carry on with what the SSE2 tier set.
  t->ChromaDeinterleave = AvcDsp_DeinterleaveChroma_Avx2;
  t->DeblockMacroblock = AvcDeblock_FilterMacroblockPixels_Avx2;
  t->Idct8x8Add = AvcRes_Add8x8Flat_Avx2;
  t->Idct8x8AddMatrix = AvcRes_Add8x8Matrix_Avx2;
  const AvcMcEntry lumaPutAvx2[4] = {AvcMc_LumaPut16x16_Avx2, AvcMc_LumaPut16x8_Avx2, AvcMc_LumaPut8x16_Avx2,
                                     AvcMc_LumaPut8x8_Avx2};
  const AvcMcEntry lumaAvgAvx2[4] = {AvcMc_LumaAvg16x16_Avx2, AvcMc_LumaAvg16x8_Avx2, AvcMc_LumaAvg8x16_Avx2,
                                     AvcMc_LumaAvg8x8_Avx2};
  const AvcMcEntry chromaPutAvx2[4] = {AvcMc_ChromaPut8x8_Avx2, AvcMc_ChromaPut8x4_Avx2, AvcMc_ChromaPut4x8_Avx2,
                                       AvcMc_ChromaPut4x4_Avx2};
  const AvcMcEntry chromaAvgAvx2[4] = {AvcMc_ChromaAvg8x8_Avx2, AvcMc_ChromaAvg8x4_Avx2, AvcMc_ChromaAvg4x8_Avx2,
                                       AvcMc_ChromaAvg4x4_Avx2};
  std::memcpy(t->LumaPut, lumaPutAvx2, sizeof(lumaPutAvx2));
  std::memcpy(t->LumaAvg, lumaAvgAvx2, sizeof(lumaAvgAvx2));
  std::memcpy(t->ChromaPut, chromaPutAvx2, sizeof(chromaPutAvx2));
  std::memcpy(t->ChromaAvg, chromaAvgAvx2, sizeof(chromaAvgAvx2));
  const AvcWpLumaUni wpLumaUniAvx2[4] = {AvcWp_LumaUni16x16_Avx2, AvcWp_LumaUni16x8_Avx2, AvcWp_LumaUni8x16_Avx2,
                                         AvcWp_LumaUni8x8_Avx2};
  const AvcWpChromaUni wpChromaUniAvx2[4] = {AvcWp_ChromaUni8x8_Avx2, AvcWp_ChromaUni8x4_Avx2,
                                             AvcWp_ChromaUni4x8_Avx2, AvcWp_ChromaUni4x4_Avx2};
  const AvcWpLumaBi wpLumaBiAvx2[4] = {AvcWp_LumaBi16x16_Avx2, AvcWp_LumaBi16x8_Avx2, AvcWp_LumaBi8x16_Avx2,
                                       AvcWp_LumaBi8x8_Avx2};
  const AvcWpChromaBi wpChromaBiAvx2[4] = {AvcWp_ChromaBi8x8_Avx2, AvcWp_ChromaBi8x4_Avx2, AvcWp_ChromaBi4x8_Avx2,
                                           AvcWp_ChromaBi4x4_Avx2};
  std::memcpy(t->WpLumaUni, wpLumaUniAvx2, sizeof(wpLumaUniAvx2));
  std::memcpy(t->WpChromaUni, wpChromaUniAvx2, sizeof(wpChromaUniAvx2));
  std::memcpy(t->WpLumaBi, wpLumaBiAvx2, sizeof(wpLumaBiAvx2));
  std::memcpy(t->WpChromaBi, wpChromaBiAvx2, sizeof(wpChromaBiAvx2));
}

// Shared by all callers of KernelsFor. A filled table is kept for its tier, so Fill must depend on
// nothing but the feature mask.
StudioCpuTables<KernelTable> g_tables;

}  // namespace

const KernelTable* KernelsFor(uint32_t features) {
  return g_tables.For(features, Fill);
}

}  // namespace tqavc
}  // namespace media
