// Filling the kernel tables: the first kernel table per processor tier, and
// the intra prediction set of a decode context.
#include "avc_dsp.h"

#include <mutex>

#include "avc_deblock.h"
#include "avc_mc.h"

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
  t->AvcRes_Add4x4Flat = AvcRes_Add4x4Flat;
  t->AvcRes_Add4x4Matrix = AvcRes_Add4x4Matrix;
  t->AvcRes_Add4x4FlatQuad = AvcRes_Add4x4FlatQuad;
  t->AvcRes_Add4x4MatrixQuad = AvcRes_Add4x4MatrixQuad;
  t->AvcRes_Add8x8Flat = AvcRes_Add8x8Flat;
  t->AvcRes_Add8x8Matrix = AvcRes_Add8x8Matrix;
  t->AvcRes_Add4x4Prescaled = AvcRes_Add4x4Prescaled;
  t->AvcRes_AddIntra16x16Flat = AvcRes_AddIntra16x16Flat;
  t->AvcRes_AddIntra16x16Matrix = AvcRes_AddIntra16x16Matrix;
  t->AvcRes_AddChromaFlat = AvcRes_AddChromaFlat;
  t->AvcRes_AddChromaMatrix = AvcRes_AddChromaMatrix;
  t->AvcDeblock_FilterMacroblock = AvcDeblock_FilterMacroblock;
  t->AvcMc_LumaPut16x16 = AvcMc_LumaPut16x16;
  t->AvcMc_LumaAvg16x16 = AvcMc_LumaAvg16x16;
  t->AvcMc_LumaPut16x8 = AvcMc_PutLuma16x8;
  t->AvcMc_LumaAvg16x8 = AvcMc_LumaAvg16x8;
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
  t->AvcWp_LumaUni16x16 = LumaWpUni16x16;
  t->AvcWp_LumaUni16x8 = LumaWpUni16x8;
  t->AvcWp_LumaUni8x16 = LumaWpUni8x16;
  t->AvcWp_LumaUni8x8 = LumaWpUni8x8;
  t->AvcWp_LumaUni4x4 = LumaWpUni4x4;
  t->AvcWp_ChromaUni8x8 = ChromaWpUni8x8;
  t->AvcWp_ChromaUni8x4 = ChromaWpUni8x4;
  t->AvcWp_ChromaUni4x8 = ChromaWpUni4x8;
  t->AvcWp_ChromaUni4x4 = ChromaWpUni4x4;
  t->AvcWp_ChromaUni2x2 = ChromaWpUni2x2;
  t->AvcWp_LumaBi16x16 = LumaWpBi16x16;
  t->AvcWp_LumaBi16x8 = LumaWpBi16x8;
  t->AvcWp_LumaBi8x16 = LumaWpBi8x16;
  t->AvcWp_LumaBi8x8 = LumaWpBi8x8;
  t->AvcWp_LumaBi4x4 = LumaWpBi4x4;
  t->AvcWp_ChromaBi8x8 = ChromaWpBi8x8;
  t->AvcWp_ChromaBi8x4 = ChromaWpBi8x4;
  t->AvcWp_ChromaBi4x8 = ChromaWpBi4x8;
  t->AvcWp_ChromaBi4x4 = ChromaWpBi4x4;
  t->AvcWp_ChromaBi2x2 = ChromaWpBi2x2;
  t->AvcDeblock_CoefStrengthTop = AvcDeblock_CoefStrengthTop;
  t->AvcDeblock_CoefStrengthLeft = AvcDeblock_CoefStrengthLeft;
  t->AvcDeblock_CoefStrengthInner = AvcDeblock_CoefStrengthInner;
  t->AvcDec_PredictMv = MvPredict;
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
  t->AvcMc_LumaPut16x16 = LumaMcPutMmx16x16;
  t->AvcMc_LumaAvg16x16 = LumaMcAvgMmx16x16;
  t->AvcMc_LumaPut16x8 = LumaMcPutMmx16x8;
  t->AvcMc_LumaAvg16x8 = LumaMcAvgMmx16x8;
  t->AvcMc_LumaPut8x16 = LumaMcPutMmx8x16;
  t->AvcMc_LumaAvg8x16 = LumaMcAvgMmx8x16;
  t->AvcMc_LumaPut8x8 = LumaMcPutMmx8x8;
  t->AvcMc_LumaAvg8x8 = LumaMcAvgMmx8x8;
  t->AvcMc_ChromaPut8x8 = ChromaMcPutMmx8x8;
  t->AvcMc_ChromaAvg8x8 = ChromaMcAvgMmx8x8;
  t->AvcMc_ChromaPut8x4 = ChromaMcPutMmx8x4;
  t->AvcMc_ChromaAvg8x4 = ChromaMcAvgMmx8x4;
  t->AvcMc_ChromaPut4x8 = ChromaMcPutMmx4x8;
  t->AvcMc_ChromaAvg4x8 = ChromaMcAvgMmx4x8;
  t->AvcMc_ChromaPut4x4 = ChromaMcPutMmx4x4;
  t->AvcMc_ChromaAvg4x4 = ChromaMcAvgMmx4x4;
  t->AvcMc_LumaPut4x4 = LumaMcPutMmx4x4;
  t->AvcMc_LumaAvg4x4 = LumaMcAvgMmx4x4;
  t->AvcWp_LumaUni4x4 = LumaWpUniMmx4x4;
  t->AvcWp_ChromaUni2x2 = ChromaWpUniMmx2x2;
  t->AvcWp_LumaBi4x4 = LumaWpBiMmx4x4;
  t->AvcWp_ChromaBi2x2 = ChromaWpBiMmx2x2;
}

void FillSse(AvcKernelTable* t) {
  t->AvcRes_Add4x4Flat = AvcRes_Add4x4FlatSse;
  t->AvcRes_Add4x4Matrix = AvcRes_Add4x4MatrixSse;
  t->AvcRes_Add4x4FlatQuad = AvcRes_Add4x4FlatQuadSse;
  t->AvcRes_Add4x4MatrixQuad = AvcRes_Add4x4MatrixQuadSse;
  t->AvcRes_Add4x4Prescaled = AvcRes_Add4x4PrescaledSse;
  t->AvcDsp_Prefetch2Rows = AvcDsp_Prefetch2RowsSse;
  t->AvcDsp_Prefetch4Rows = AvcDsp_Prefetch4RowsSse;
}

void FillSse2(AvcKernelTable* t) {
  t->AvcRes_Add4x4FlatQuad = AvcRes_Add4x4FlatQuadSse2;
  t->AvcRes_Add8x8Flat = AvcRes_Add8x8FlatSse2;
  t->AvcRes_Add8x8Matrix = AvcRes_Add8x8MatrixSse2;
  t->AvcRes_AddIntra16x16Flat = AvcRes_AddIntra16x16FlatSse2;
  t->AvcRes_AddIntra16x16Matrix = AvcRes_AddIntra16x16MatrixSse2;
  t->AvcRes_AddChromaFlat = AvcRes_AddChromaFlatSse2;
  t->AvcRes_AddChromaMatrix = AvcRes_AddChromaMatrixSse2;
  t->AvcDeblock_FilterMacroblock = AvcDeblock_FilterMacroblock_Sse2;
  t->AvcMc_LumaPut16x16 = AvcMc_LumaQpel16x16Put_Sse2;
  t->AvcMc_LumaAvg16x16 = AvcMc_LumaQpel16x16Avg_Sse2;
  t->AvcMc_LumaPut16x8 = AvcMc_LumaQpel16x8Put_Sse2;
  t->AvcMc_LumaAvg16x8 = AvcMc_LumaQpel16x8Avg_Sse2;
  t->AvcMc_LumaPut8x16 = AvcMc_LumaQpel8x16Put_Sse2;
  t->AvcMc_LumaAvg8x16 = AvcMc_LumaQpel8x16Avg_Sse2;
  t->AvcMc_LumaPut8x8 = AvcMc_LumaQpel8x8Put_Sse2;
  t->AvcMc_LumaAvg8x8 = AvcMc_LumaQpel8x8Avg_Sse2;
  t->AvcMc_ChromaPut8x8 = AvcMc_Chroma16x16Put_Sse2;
  t->AvcMc_ChromaAvg8x8 = AvcMc_Chroma16x16Avg_Sse2;
  t->AvcMc_ChromaPut8x4 = AvcMc_Chroma16x8Put_Sse2;
  t->AvcMc_ChromaAvg8x4 = AvcMc_Chroma16x8Avg_Sse2;
  t->AvcMc_ChromaPut4x8 = AvcMc_Chroma8x16Put_Sse2;
  t->AvcMc_ChromaAvg4x8 = AvcMc_Chroma8x16Avg_Sse2;
  t->AvcMc_ChromaPut4x4 = AvcMc_Chroma8x8Put_Sse2;
  t->AvcMc_ChromaAvg4x4 = AvcMc_Chroma8x8Avg_Sse2;
  t->AvcWp_LumaUni16x16 = AvcWp_LumaUni16x16_Sse2;
  t->AvcWp_LumaUni16x8 = AvcWp_LumaUni16x8_Sse2;
  t->AvcWp_LumaUni8x16 = AvcWp_LumaUni8x16_Sse2;
  t->AvcWp_LumaUni8x8 = AvcWp_LumaUni8x8_Sse2;
  t->AvcWp_ChromaUni8x8 = AvcWp_ChromaUni8x8_Sse2;
  t->AvcWp_ChromaUni8x4 = AvcWp_ChromaUni8x4_Sse2;
  t->AvcWp_ChromaUni4x8 = AvcWp_ChromaUni4x8_Sse2;
  t->AvcWp_ChromaUni4x4 = AvcWp_ChromaUni4x4_Sse2;
  t->AvcWp_LumaBi16x16 = AvcWp_LumaBi16x16_Sse2;
  t->AvcWp_LumaBi16x8 = AvcWp_LumaBi16x8_Sse2;
  t->AvcWp_LumaBi8x16 = AvcWp_LumaBi8x16_Sse2;
  t->AvcWp_LumaBi8x8 = AvcWp_LumaBi8x8_Sse2;
  t->AvcWp_ChromaBi8x8 = AvcWp_ChromaBi8x8_Sse2;
  t->AvcWp_ChromaBi8x4 = AvcWp_ChromaBi8x4_Sse2;
  t->AvcWp_ChromaBi4x8 = AvcWp_ChromaBi4x8_Sse2;
  t->AvcWp_ChromaBi4x4 = AvcWp_ChromaBi4x4_Sse2;
  t->AvcDeblock_CoefStrengthTop = AvcDeblock_CoefStrengthTopSse2;
  t->AvcDeblock_CoefStrengthLeft = AvcDeblock_CoefStrengthLeftSse2;
  t->AvcDeblock_CoefStrengthInner = AvcDeblock_CoefStrengthInnerSse2;
  t->AvcDec_SaveIntraBorders = AvcDec_SaveIntraBordersSse2;
  t->AvcDsp_DeinterleaveChroma = AvcDsp_DeinterleaveChromaSse2;
}

void FillAvx2(AvcKernelTable* t) {
  t->AvcRes_Add4x4FlatQuad = AvcResidual_8x8Quad_Avx2;
  t->AvcRes_Add8x8Flat = AvcResidual_8x8_Avx2;
  t->AvcRes_Add8x8Matrix = AvcResidual_8x8Scaled_Avx2;
  t->AvcRes_AddChromaFlat = AvcResidual_Chroma_Avx2;
  t->AvcRes_AddChromaMatrix = AvcResidual_ChromaScaled_Avx2;
  t->AvcDeblock_FilterMacroblock = AvcDeblock_FilterMacroblock_Avx2;
  t->AvcMc_LumaPut16x16 = AvcMc_LumaQpel16x16Put_Avx2;
  t->AvcMc_LumaAvg16x16 = AvcMc_LumaQpel16x16Avg_Avx2;
  t->AvcMc_LumaPut16x8 = AvcMc_LumaQpel16x8Put_Avx2;
  t->AvcMc_LumaAvg16x8 = AvcMc_LumaQpel16x8Avg_Avx2;
  t->AvcMc_LumaPut8x16 = AvcMc_LumaQpel8x16Put_Avx2;
  t->AvcMc_LumaAvg8x16 = AvcMc_LumaQpel8x16Avg_Avx2;
  t->AvcMc_LumaPut8x8 = AvcMc_LumaQpel8x8Put_Avx2;
  t->AvcMc_LumaAvg8x8 = AvcMc_LumaQpel8x8Avg_Avx2;
  t->AvcMc_ChromaPut8x8 = AvcMc_Chroma16x16Put_Avx2;
  t->AvcMc_ChromaAvg8x8 = AvcMc_Chroma16x16Avg_Avx2;
  t->AvcMc_ChromaPut8x4 = AvcMc_Chroma16x8Put_Avx2;
  t->AvcMc_ChromaAvg8x4 = AvcMc_Chroma16x8Avg_Avx2;
  t->AvcMc_ChromaPut4x8 = AvcMc_Chroma8x16Put_Avx2;
  t->AvcMc_ChromaAvg4x8 = AvcMc_Chroma8x16Avg_Avx2;
  t->AvcMc_ChromaPut4x4 = AvcMc_Chroma8x8Put_Avx2;
  t->AvcMc_ChromaAvg4x4 = AvcMc_Chroma8x8Avg_Avx2;
  t->AvcWp_LumaUni16x16 = AvcWp_LumaUni16x16_Avx2;
  t->AvcWp_LumaUni16x8 = AvcWp_LumaUni16x8_Avx2;
  t->AvcWp_LumaUni8x16 = AvcWp_LumaUni8x16_Avx2;
  t->AvcWp_LumaUni8x8 = AvcWp_LumaUni8x8_Avx2;
  t->AvcWp_ChromaUni8x8 = AvcWp_ChromaUni8x8_Avx2;
  t->AvcWp_ChromaUni8x4 = AvcWp_ChromaUni8x4_Avx2;
  t->AvcWp_ChromaUni4x8 = AvcWp_ChromaUni4x8_Avx2;
  t->AvcWp_ChromaUni4x4 = AvcWp_ChromaUni4x4_Avx2;
  t->AvcWp_LumaBi16x16 = AvcWp_LumaBi16x16_Avx2;
  t->AvcWp_LumaBi16x8 = AvcWp_LumaBi16x8_Avx2;
  t->AvcWp_LumaBi8x16 = AvcWp_LumaBi8x16_Avx2;
  t->AvcWp_LumaBi8x8 = AvcWp_LumaBi8x8_Avx2;
  t->AvcWp_ChromaBi8x8 = AvcWp_ChromaBi8x8_Avx2;
  t->AvcWp_ChromaBi8x4 = AvcWp_ChromaBi8x4_Avx2;
  t->AvcWp_ChromaBi4x8 = AvcWp_ChromaBi4x8_Avx2;
  t->AvcWp_ChromaBi4x4 = AvcWp_ChromaBi4x4_Avx2;
  t->AvcPad_ChromaSides = AvcPad_ChromaSides_Avx2;
  t->AvcPad_LumaSides = AvcPad_LumaSides_Avx2;
  t->AvcPad_ChromaBottom = AvcPad_ChromaBottom_Avx2;
  t->AvcPad_LumaBottom = AvcPad_LumaBottom_Avx2;
  t->AvcPad_ChromaTop = AvcPad_ChromaTop_Avx2;
  t->AvcPad_LumaTop = AvcPad_LumaTop_Avx2;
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
