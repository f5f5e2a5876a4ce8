// Filling the kernel tables: the first kernel table per processor tier, and
// the intra prediction set of a decode context.
#include "avc_dsp.h"

#include <mutex>

namespace {

// One table per feature word (bits 0-2 and 4), built once on first use.
struct TierTable {
  std::once_flag once;
  AvcKernelTable table;
};

TierTable g_tables[16];

int TableIndex(uint32_t features) { return static_cast<int>((features & 7) | ((features & AVC_CPU_AVX2) >> 1)); }

void FillPlain(AvcKernelTable* t) {
  *t = AvcKernelTable{};
  t->AvcMc_LumaPut16x8 = AvcMc_PutLuma16x8;
  t->AvcMc_LumaPut8x16 = LumaMcPut8x16;
  t->AvcMc_LumaAvg8x16 = AvcMc_AvgLuma8x16;
  t->AvcMc_LumaPut8x8 = LumaMcPut8x8;
  t->AvcMc_LumaAvg8x8 = LumaMcAvg8x8;
  t->AvcMc_ChromaPut8x8 = ChromaMcPut8x8;
  t->AvcMc_ChromaAvg8x8 = ChromaMcAvg8x8;
  t->AvcMc_ChromaPut8x4 = ChromaMcPut8x4;
  t->AvcMc_ChromaAvg8x4 = ChromaMcAvg8x4;
  t->AvcMc_ChromaPut4x8 = ChromaMcPut4x8;
  t->AvcMc_ChromaAvg4x8 = ChromaMcAvg4x8;
  t->AvcMc_ChromaPut4x4 = ChromaMcPut4x4;
  t->AvcMc_ChromaAvg4x4 = ChromaMcAvg4x4;
  t->AvcMc_LumaPut4x4 = LumaMcPut4x4;
  t->AvcMc_LumaAvg4x4 = LumaMcAvg4x4;
  t->AvcMc_ChromaPut2x2 = ChromaMcPut2x2;
  t->AvcMc_ChromaAvg2x2 = ChromaMcAvg2x2;
  t->AvcDec_SaveIntraBorders = AvcDec_SaveIntraBorders;
  t->AvcDsp_DeinterleaveChroma = AvcDsp_DeinterleaveChroma;
  t->AvcDsp_Prefetch2Rows = AvcDsp_Prefetch2Rows;
  t->AvcDsp_Prefetch4Rows = AvcDsp_Prefetch4Rows;
  t->AvcPad_ChromaSides = AvcPad_ChromaSides;
  t->AvcPad_LumaSides = AvcPad_LumaSides;
  t->AvcPad_ChromaBottom = AvcPad_ChromaBottom;
  t->AvcPad_LumaBottom = AvcPad_LumaBottom;
  t->AvcPad_ChromaTop = AvcPad_ChromaTop;
  t->AvcPad_LumaTop = AvcPad_LumaTop;
}

void FillMmx(AvcKernelTable* t) {
  t->AvcMc_ChromaPut8x8 = ChromaMcPutMmx8x8;
  t->AvcMc_ChromaAvg8x8 = ChromaMcAvgMmx8x8;
  t->AvcMc_ChromaPut8x4 = ChromaMcPutMmx8x4;
  t->AvcMc_ChromaAvg8x4 = ChromaMcAvgMmx8x4;
  t->AvcMc_ChromaPut4x8 = ChromaMcPutMmx4x8;
  t->AvcMc_ChromaAvg4x8 = ChromaMcAvgMmx4x8;
  t->AvcMc_ChromaPut4x4 = ChromaMcPutMmx4x4;
  t->AvcMc_ChromaAvg4x4 = ChromaMcAvgMmx4x4;
}

void FillSse(AvcKernelTable* t) {
  t->AvcDsp_Prefetch2Rows = AvcDsp_Prefetch2RowsSse;
  t->AvcDsp_Prefetch4Rows = AvcDsp_Prefetch4RowsSse;
}

void FillSse2(AvcKernelTable* t) {
  t->AvcDec_SaveIntraBorders = AvcDec_SaveIntraBordersSse2;
  t->AvcDsp_DeinterleaveChroma = AvcDsp_DeinterleaveChromaSse2;
}

void FillAvx2(AvcKernelTable* t) {
  t->AvcPad_ChromaSides = AvcPad_ChromaSidesAvx2;
  t->AvcPad_LumaSides = AvcPad_LumaSidesAvx2;
  t->AvcPad_ChromaBottom = AvcPad_ChromaBottomAvx2;
  t->AvcPad_LumaBottom = AvcPad_LumaBottomAvx2;
  t->AvcPad_ChromaTop = AvcPad_ChromaTopAvx2;
  t->AvcPad_LumaTop = AvcPad_LumaTopAvx2;
}

}  // namespace

void AvcDsp_FillKernelTable(AvcKernelTable* t, uint32_t features) {
  FillPlain(t);
  if (features & AVC_CPU_MMX) FillMmx(t);
  if (features & AVC_CPU_SSE) FillSse(t);
  if (features & AVC_CPU_SSE2) FillSse2(t);
  if (features & AVC_CPU_AVX2) FillAvx2(t);
}

const AvcKernelTable* AvcDsp_InstallKernelTable(uint32_t* features) {
  static const uint32_t processor = static_cast<uint32_t>(AvcDsp_ProbeCpuFeatures());
  const uint32_t word = processor & AvcKernels_TierMask();
  if (features) *features = word;
  TierTable& entry = g_tables[TableIndex(word)];
  std::call_once(entry.once, AvcDsp_FillKernelTable, &entry.table, word);
  return &entry.table;
}

void AvcDsp_InstallKernelSetC(AvcIntraSet* set) {
  *set = AvcIntraSet{{AvcIntra_Pred4x4Vertical, AvcIntra_Pred4x4Horizontal, AvcIntra_Pred4x4Dc,
                      AvcIntra_Pred4x4DiagDownLeft, AvcIntra_Pred4x4DiagDownRight, AvcIntra_Pred4x4VerticalRight,
                      AvcIntra_Pred4x4HorizontalDown, AvcIntra_Pred4x4VerticalLeft, AvcIntra_Pred4x4HorizontalUp},
                     {AvcIntra_PredChromaDc, AvcIntra_PredChromaHorizontal, AvcIntra_PredChromaVertical,
                      AvcIntra_PredChromaPlane},
                     {AvcIntra_Pred16x16Dc, AvcIntra_Pred16x16Horizontal, AvcIntra_Pred16x16Vertical,
                      AvcIntra_Pred16x16Plane},
                     {AvcIntra_Pred8x8Vertical, AvcIntra_Pred8x8Horizontal, AvcIntra_Pred8x8Dc,
                      AvcIntra_Pred8x8DiagDownLeft, AvcIntra_Pred8x8DiagDownRight, AvcIntra_Pred8x8VerticalRight,
                      AvcIntra_Pred8x8HorizontalDown, AvcIntra_Pred8x8VerticalLeft, AvcIntra_Pred8x8HorizontalUp}};
}
