// Filling the kernel tables: the first kernel table per processor tier, and
// the intra prediction set of a decode context.
#include "avc/avc_dsp.h"

#include "avc/avc_deblock.h"
#include "studio_cpu.h"
#include "studio_cpu_tables.h"

namespace {

// The storage behind AvcDsp_InstallKernelTable, which passes it the processor's feature word
// together with AvcDsp_FillKernelTable as the callback that writes a table. The fill functions
// below take the table as a parameter and do not touch this object, so the same code can fill a
// table held elsewhere.
StudioCpuTables<AvcKernelTable> g_tables;

// The base layer that the later fill functions overwrite in part. The table is value-initialised
// first, so an entry that no line below assigns stays a null pointer instead of keeping an old
// value. A new kernel therefore needs its plain version here, or a processor without the matching
// extension is left with null in that slot.
void FillPlain(AvcKernelTable* t) {
  *t = AvcKernelTable{};
  t->AvcRes_Add4x4Flat = AvcRes_Add4x4Flat_C;
  t->AvcRes_Add4x4Matrix = AvcRes_Add4x4Matrix_C;
  t->AvcRes_Add4x4FlatQuad = AvcRes_Add4x4FlatQuad_C;
  t->AvcRes_Add4x4MatrixQuad = AvcRes_Add4x4MatrixQuad_C;
  t->AvcRes_Add8x8Flat = AvcRes_Add8x8Flat_C;
  t->AvcRes_Add8x8Matrix = AvcRes_Add8x8Matrix_C;
  t->AvcRes_Add4x4Prescaled = AvcRes_Add4x4Prescaled_C;
  t->AvcRes_AddIntra16x16Flat = AvcRes_AddIntra16x16Flat_C;
  t->AvcRes_AddIntra16x16Matrix = AvcRes_AddIntra16x16Matrix_C;
  t->AvcRes_AddChromaFlat = AvcRes_AddChromaFlat_C;
  t->AvcRes_AddChromaMatrix = AvcRes_AddChromaMatrix_C;
  // The plain version of this one carries no _C suffix. The right-hand side names the free
  // function and not the member of the same name, because the member is reachable only through t.
  t->AvcDeblock_FilterMacroblock = AvcDeblock_FilterMacroblock;
  t->AvcMc_LumaPut16x16 = AvcMc_LumaPut16x16_C;
  t->AvcMc_LumaAvg16x16 = AvcMc_LumaAvg16x16_C;
  t->AvcMc_LumaPut16x8 = AvcMc_LumaPut16x8_C;
  t->AvcMc_LumaAvg16x8 = AvcMc_LumaAvg16x8_C;
  t->AvcMc_LumaPut8x16 = AvcMc_LumaPut8x16_C;
  t->AvcMc_LumaAvg8x16 = AvcMc_LumaAvg8x16_C;
  t->AvcMc_LumaPut8x8 = AvcMc_LumaPut8x8_C;
  t->AvcMc_LumaAvg8x8 = AvcMc_LumaAvg8x8_C;
  t->AvcMc_ChromaPut8x8 = AvcMc_ChromaPut8x8_C;
  t->AvcMc_ChromaAvg8x8 = AvcMc_ChromaAvg8x8_C;
  t->AvcMc_ChromaPut8x4 = AvcMc_ChromaPut8x4_C;
  t->AvcMc_ChromaAvg8x4 = AvcMc_ChromaAvg8x4_C;
  t->AvcMc_ChromaPut4x8 = AvcMc_ChromaPut4x8_C;
  t->AvcMc_ChromaAvg4x8 = AvcMc_ChromaAvg4x8_C;
  t->AvcMc_ChromaPut4x4 = AvcMc_ChromaPut4x4_C;
  t->AvcMc_ChromaAvg4x4 = AvcMc_ChromaAvg4x4_C;
  t->AvcMc_LumaPut4x4 = AvcMc_LumaPut4x4_C;
  t->AvcMc_LumaAvg4x4 = AvcMc_LumaAvg4x4_C;
  // The two 2x2 chroma copies have no later override: these plain functions stay in the table on
  // every processor, unlike the weighted 2x2 kernels, which the MMX layer replaces.
  t->AvcMc_ChromaPut2x2 = AvcMc_ChromaPut2x2_C;
  t->AvcMc_ChromaAvg2x2 = AvcMc_ChromaAvg2x2_C;
  t->AvcWp_LumaUni16x16 = AvcWp_LumaUni16x16_C;
  t->AvcWp_LumaUni16x8 = AvcWp_LumaUni16x8_C;
  t->AvcWp_LumaUni8x16 = AvcWp_LumaUni8x16_C;
  t->AvcWp_LumaUni8x8 = AvcWp_LumaUni8x8_C;
  t->AvcWp_LumaUni4x4 = AvcWp_LumaUni4x4_C;
  t->AvcWp_ChromaUni8x8 = AvcWp_ChromaUni8x8_C;
  t->AvcWp_ChromaUni8x4 = AvcWp_ChromaUni8x4_C;
  t->AvcWp_ChromaUni4x8 = AvcWp_ChromaUni4x8_C;
  t->AvcWp_ChromaUni4x4 = AvcWp_ChromaUni4x4_C;
  t->AvcWp_ChromaUni2x2 = AvcWp_ChromaUni2x2_C;
  t->AvcWp_LumaBi16x16 = AvcWp_LumaBi16x16_C;
  t->AvcWp_LumaBi16x8 = AvcWp_LumaBi16x8_C;
  t->AvcWp_LumaBi8x16 = AvcWp_LumaBi8x16_C;
  t->AvcWp_LumaBi8x8 = AvcWp_LumaBi8x8_C;
  t->AvcWp_LumaBi4x4 = AvcWp_LumaBi4x4_C;
  t->AvcWp_ChromaBi8x8 = AvcWp_ChromaBi8x8_C;
  t->AvcWp_ChromaBi8x4 = AvcWp_ChromaBi8x4_C;
  t->AvcWp_ChromaBi4x8 = AvcWp_ChromaBi4x8_C;
  t->AvcWp_ChromaBi4x4 = AvcWp_ChromaBi4x4_C;
  t->AvcWp_ChromaBi2x2 = AvcWp_ChromaBi2x2_C;
  t->AvcDeblock_CoefStrengthTop = AvcDeblock_CoefStrengthTop_C;
  t->AvcDeblock_CoefStrengthLeft = AvcDeblock_CoefStrengthLeft_C;
  t->AvcDeblock_CoefStrengthInner = AvcDeblock_CoefStrengthInner_C;
  // Also left alone by every later layer, so motion vector prediction runs this plain function
  // whatever the feature word says.
  t->AvcDec_PredictMv = AvcDec_PredictMv_C;
  t->AvcDec_SaveIntraBorders = AvcDec_SaveIntraBorders_C;
  t->AvcDsp_DeinterleaveChroma = AvcDsp_DeinterleaveChroma_C;
  t->AvcDsp_PrefetchTarget = AvcDsp_PrefetchTarget_C;
  t->AvcDsp_PrefetchReference = AvcDsp_PrefetchReference_C;
  // The six padding kernels are next replaced in the AVX2 layer. A processor that stops at SSE2
  // still pads with these.
  t->AvcPad_ChromaSides = AvcPad_ChromaSides_C;
  t->AvcPad_LumaSides = AvcPad_LumaSides_C;
  t->AvcPad_ChromaBottom = AvcPad_ChromaBottom_C;
  t->AvcPad_LumaBottom = AvcPad_LumaBottom_C;
  t->AvcPad_ChromaTop = AvcPad_ChromaTop_C;
  t->AvcPad_LumaTop = AvcPad_LumaTop_C;
}

// Expects a table that FillPlain has filled, since it sets only motion compensation and the
// smallest weighted blocks. Residual, deblocking, padding and larger weighted entries keep what
// they had.
void FillMmx(AvcKernelTable* t) {
  t->AvcMc_LumaPut16x16 = AvcMc_LumaPut16x16_Mmx;
  t->AvcMc_LumaAvg16x16 = AvcMc_LumaAvg16x16_Mmx;
  t->AvcMc_LumaPut16x8 = AvcMc_LumaPut16x8_Mmx;
  t->AvcMc_LumaAvg16x8 = AvcMc_LumaAvg16x8_Mmx;
  t->AvcMc_LumaPut8x16 = AvcMc_LumaPut8x16_Mmx;
  t->AvcMc_LumaAvg8x16 = AvcMc_LumaAvg8x16_Mmx;
  t->AvcMc_LumaPut8x8 = AvcMc_LumaPut8x8_Mmx;
  t->AvcMc_LumaAvg8x8 = AvcMc_LumaAvg8x8_Mmx;
  t->AvcMc_ChromaPut8x8 = AvcMc_ChromaPut8x8_Mmx;
  t->AvcMc_ChromaAvg8x8 = AvcMc_ChromaAvg8x8_Mmx;
  t->AvcMc_ChromaPut8x4 = AvcMc_ChromaPut8x4_Mmx;
  t->AvcMc_ChromaAvg8x4 = AvcMc_ChromaAvg8x4_Mmx;
  t->AvcMc_ChromaPut4x8 = AvcMc_ChromaPut4x8_Mmx;
  t->AvcMc_ChromaAvg4x8 = AvcMc_ChromaAvg4x8_Mmx;
  t->AvcMc_ChromaPut4x4 = AvcMc_ChromaPut4x4_Mmx;
  t->AvcMc_ChromaAvg4x4 = AvcMc_ChromaAvg4x4_Mmx;
  // The 4x4 luma copies and the four weighted kernels after them are not replaced by the SSE, SSE2
  // or AVX2 layers. A table for an AVX2 processor still calls these MMX versions for its smallest
  // blocks, while the larger sizes above give way to SSE2.
  t->AvcMc_LumaPut4x4 = AvcMc_LumaPut4x4_Mmx;
  t->AvcMc_LumaAvg4x4 = AvcMc_LumaAvg4x4_Mmx;
  t->AvcWp_LumaUni4x4 = AvcWp_LumaUni4x4_Mmx;
  t->AvcWp_ChromaUni2x2 = AvcWp_ChromaUni2x2_Mmx;
  t->AvcWp_LumaBi4x4 = AvcWp_LumaBi4x4_Mmx;
  t->AvcWp_ChromaBi2x2 = AvcWp_ChromaBi2x2_Mmx;
}

// Adds the 4x4 residual kernels and the two prefetch hints. Motion compensation is untouched, so
// an SSE processor without SSE2 keeps the MMX copies.
void FillSse(AvcKernelTable* t) {
  t->AvcRes_Add4x4Flat = AvcRes_Add4x4Flat_Sse;
  t->AvcRes_Add4x4Matrix = AvcRes_Add4x4Matrix_Sse;
  t->AvcRes_Add4x4FlatQuad = AvcRes_Add4x4FlatQuad_Sse;
  // This entry is final here, as are the single-block 4x4 residual kernels and the prefetch pair.
  // The flat quad above it is replaced again by both SSE2 and AVX2.
  t->AvcRes_Add4x4MatrixQuad = AvcRes_Add4x4MatrixQuad_Sse;
  t->AvcRes_Add4x4Prescaled = AvcRes_Add4x4Prescaled_Sse;
  t->AvcDsp_PrefetchTarget = AvcDsp_PrefetchTarget_Sse;
  t->AvcDsp_PrefetchReference = AvcDsp_PrefetchReference_Sse;
}

// Has to run after FillMmx and FillSse, because it takes over slots that both have set. Run before
// them, its motion compensation entries would fall back to MMX and its flat quad to SSE.
void FillSse2(AvcKernelTable* t) {
  t->AvcRes_Add4x4FlatQuad = AvcRes_Add4x4FlatQuad_Sse2;
  t->AvcRes_Add8x8Flat = AvcRes_Add8x8Flat_Sse2;
  t->AvcRes_Add8x8Matrix = AvcRes_Add8x8Matrix_Sse2;
  // The two intra 16x16 residual kernels have no AVX2 counterpart in FillAvx2, so these remain in
  // use on AVX2 processors too.
  t->AvcRes_AddIntra16x16Flat = AvcRes_AddIntra16x16Flat_Sse2;
  t->AvcRes_AddIntra16x16Matrix = AvcRes_AddIntra16x16Matrix_Sse2;
  t->AvcRes_AddChromaFlat = AvcRes_AddChromaFlat_Sse2;
  t->AvcRes_AddChromaMatrix = AvcRes_AddChromaMatrix_Sse2;
  t->AvcDeblock_FilterMacroblock = AvcDeblock_FilterMacroblock_Sse2;
  t->AvcMc_LumaPut16x16 = AvcMc_LumaPut16x16_Sse2;
  t->AvcMc_LumaAvg16x16 = AvcMc_LumaAvg16x16_Sse2;
  t->AvcMc_LumaPut16x8 = AvcMc_LumaPut16x8_Sse2;
  t->AvcMc_LumaAvg16x8 = AvcMc_LumaAvg16x8_Sse2;
  t->AvcMc_LumaPut8x16 = AvcMc_LumaPut8x16_Sse2;
  t->AvcMc_LumaAvg8x16 = AvcMc_LumaAvg8x16_Sse2;
  t->AvcMc_LumaPut8x8 = AvcMc_LumaPut8x8_Sse2;
  t->AvcMc_LumaAvg8x8 = AvcMc_LumaAvg8x8_Sse2;
  t->AvcMc_ChromaPut8x8 = AvcMc_ChromaPut8x8_Sse2;
  t->AvcMc_ChromaAvg8x8 = AvcMc_ChromaAvg8x8_Sse2;
  t->AvcMc_ChromaPut8x4 = AvcMc_ChromaPut8x4_Sse2;
  t->AvcMc_ChromaAvg8x4 = AvcMc_ChromaAvg8x4_Sse2;
  t->AvcMc_ChromaPut4x8 = AvcMc_ChromaPut4x8_Sse2;
  t->AvcMc_ChromaAvg4x8 = AvcMc_ChromaAvg4x8_Sse2;
  t->AvcMc_ChromaPut4x4 = AvcMc_ChromaPut4x4_Sse2;
  t->AvcMc_ChromaAvg4x4 = AvcMc_ChromaAvg4x4_Sse2;
  // Weighted prediction goes straight from plain code to SSE2 for these sizes. Luma 4x4 and chroma
  // 2x2 are absent here because their MMX versions stay.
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
  // The three coefficient strength kernels and the intra border save below them get their last
  // version here. Of this closing group, only the chroma deinterleave is replaced again for AVX2.
  t->AvcDeblock_CoefStrengthTop = AvcDeblock_CoefStrengthTop_Sse2;
  t->AvcDeblock_CoefStrengthLeft = AvcDeblock_CoefStrengthLeft_Sse2;
  t->AvcDeblock_CoefStrengthInner = AvcDeblock_CoefStrengthInner_Sse2;
  t->AvcDec_SaveIntraBorders = AvcDec_SaveIntraBorders_Sse2;
  t->AvcDsp_DeinterleaveChroma = AvcDsp_DeinterleaveChroma_Sse2;
}

// The last layer, and a partial one: slots it does not name keep their SSE2, SSE, MMX or plain
// kernel, so the finished table mixes tiers. Removing a line here falls back to the previous
// tier's kernel and leaves no hole.
void FillAvx2(AvcKernelTable* t) {
  t->AvcRes_Add4x4FlatQuad = AvcRes_Add4x4FlatQuad_Avx2;
  t->AvcRes_Add8x8Flat = AvcRes_Add8x8Flat_Avx2;
  t->AvcRes_Add8x8Matrix = AvcRes_Add8x8Matrix_Avx2;
  t->AvcRes_AddChromaFlat = AvcRes_AddChromaFlat_Avx2;
  t->AvcRes_AddChromaMatrix = AvcRes_AddChromaMatrix_Avx2;
  t->AvcDeblock_FilterMacroblock = AvcDeblock_FilterMacroblock_Avx2;
  t->AvcMc_LumaPut16x16 = AvcMc_LumaPut16x16_Avx2;
  t->AvcMc_LumaAvg16x16 = AvcMc_LumaAvg16x16_Avx2;
  t->AvcMc_LumaPut16x8 = AvcMc_LumaPut16x8_Avx2;
  t->AvcMc_LumaAvg16x8 = AvcMc_LumaAvg16x8_Avx2;
  t->AvcMc_LumaPut8x16 = AvcMc_LumaPut8x16_Avx2;
  t->AvcMc_LumaAvg8x16 = AvcMc_LumaAvg8x16_Avx2;
  t->AvcMc_LumaPut8x8 = AvcMc_LumaPut8x8_Avx2;
  t->AvcMc_LumaAvg8x8 = AvcMc_LumaAvg8x8_Avx2;
  t->AvcMc_ChromaPut8x8 = AvcMc_ChromaPut8x8_Avx2;
  t->AvcMc_ChromaAvg8x8 = AvcMc_ChromaAvg8x8_Avx2;
  t->AvcMc_ChromaPut8x4 = AvcMc_ChromaPut8x4_Avx2;
  t->AvcMc_ChromaAvg8x4 = AvcMc_ChromaAvg8x4_Avx2;
  t->AvcMc_ChromaPut4x8 = AvcMc_ChromaPut4x8_Avx2;
  t->AvcMc_ChromaAvg4x8 = AvcMc_ChromaAvg4x8_Avx2;
  t->AvcMc_ChromaPut4x4 = AvcMc_ChromaPut4x4_Avx2;
  t->AvcMc_ChromaAvg4x4 = AvcMc_ChromaAvg4x4_Avx2;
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
  t->AvcDsp_DeinterleaveChroma = AvcDsp_DeinterleaveChroma_Avx2;
  t->AvcPad_ChromaBottom = AvcPad_ChromaBottom_Avx2;
  t->AvcPad_LumaBottom = AvcPad_LumaBottom_Avx2;
  t->AvcPad_ChromaTop = AvcPad_ChromaTop_Avx2;
  t->AvcPad_LumaTop = AvcPad_LumaTop_Avx2;
}

}  // namespace

// Fills t completely, then upgrades it layer by layer and returns at the first missing feature.
// Each layer thus relies on all the earlier ones having run. The flat quad shows the effect: with
// every bit set it is written four times, plain, SSE, SSE2 and AVX2, and the last write wins. With
// only MMX and SSE set, it ends as the SSE version.
void AvcDsp_FillKernelTable(AvcKernelTable* t, uint32_t features) {
  FillPlain(t);
  if (!(features & STUDIO_CPU_MMX)) return;
  FillMmx(t);
  if (!(features & STUDIO_CPU_SSE)) return;
  FillSse(t);
  if (!(features & STUDIO_CPU_SSE2)) return;
  FillSse2(t);
  // The test still matters as a gate: a word with the AVX2 bit but not the SSE4.1 bit ends with
  // the SSE2 table. With SSE4.1 and no AVX2 the result is the same SSE2 table.
  if (!(features & STUDIO_CPU_SSE41)) return;  // no kernels of its own
  if (!(features & STUDIO_CPU_AVX2)) return;
  FillAvx2(t);
}

// Looks up the kernel table for the running processor. The features argument is optional and may
// be null; otherwise it receives the full feature word, not the tier chosen from it. The table
// comes back const because the entries are meant to be set by the fill function alone.
const AvcKernelTable* AvcDsp_InstallKernelTable(uint32_t* features) {
  const uint32_t word = StudioCpu_Features();
  if (features) *features = word;
  return g_tables.For(word, AvcDsp_FillKernelTable);
}

// Replaces the whole set with plain functions, with no look at the processor's features. The
// functions are matched by position, so their order is the contract: in the 4x4 and 8x8 groups it
// follows the standard's mode numbers (0 vertical, 1 horizontal, 2 DC, 3 diagonal down-left, up to
// 8 horizontal-up), and in the chroma group 0 is DC and 3 is plane. Reordering a list, or the
// members of AvcIntraSet, would select another predictor without a compile error where the
// signatures agree.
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
