// Fills the SVAC kernel table by processor feature word.
#include "svac/svac_kernel_table.h"

#include <mutex>

#include "studio_cpu.h"
#include "svac/svac_kernels.h"

namespace media {

namespace {

// One table per feature word of the three bits the table looks at, each
// filled once, so a table a decoder holds is never rewritten.
struct TierTable {
  std::once_flag once;
  SvacDspTable table;
};
TierTable g_tiers[8];

template <class Fn, size_t N>
void CopySlots(Fn (&to)[N], const Fn (&from)[N]) {
  for (size_t i = 0; i < N; ++i) to[i] = from[i];
}

}  // namespace

uint32_t SvacDsp_CpuFeatures() {
  return StudioCpu_Features() & (STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2);
}

void SvacDsp_Fill(SvacDspTable* t, uint32_t features) {
  *t = SvacDspTable{};
  t->deblockLumaHorizontalEdge = SvacDeblockLumaH;
  t->deblockLumaVerticalEdge = SvacDeblockLumaV;
  t->deblockChromaHorizontalEdge = SvacDeblockChromaH;
  t->deblockChromaVerticalEdge = SvacDeblockChromaV;
  CopySlots(t->intraLuma4x4, kSvacIntraLuma4x4);
  CopySlots(t->intraLuma8x8, kSvacIntraLuma8x8);
  CopySlots(t->lumaMcPut8x8, kSvacLumaMc8x8);
  CopySlots(t->intraChroma8x8, kSvacIntraChroma8x8);
  t->prefetchLuma = SvacPrefetchNone;
  t->chromaResidualAdd8x8 = SvacChromaResidualAdd8x8;
  t->chromaSplit = SvacChromaSplit;
  CopySlots(t->lumaMcPut16x16, kSvacLumaMc16x16);
  t->idctAdd4x4 = SvacIdctAdd4x4;
  t->idctAdd8x8 = SvacIdctAdd8x8;
  t->chromaMcPut8x8 = SvacChromaMc8x8;
  t->idctResidual8x8 = SvacIdctResidual8x8;
  t->chromaMcPut4x4 = SvacChromaMc4x4;
  t->prefetchChroma = SvacPrefetchNone;
  // MMX and SSE alone change nothing.
  if (features & STUDIO_CPU_SSE2) SvacDsp_AddSse2(t);
}

const SvacDspTable* SvacDsp_Init() {
  const uint32_t word = SvacDsp_CpuFeatures();
  TierTable& entry = g_tiers[word & 7];
  std::call_once(entry.once, SvacDsp_Fill, &entry.table, word);
  return &entry.table;
}

}  // namespace media
