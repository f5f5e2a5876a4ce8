// The kernel tables of the H.264 decoder: every per-block routine is reached
// through a function pointer, so decoding code holds no processor test and no
// test of the entropy mode or prediction shape at its innermost level.
//
// Two kinds of table:
// - the first kernel table, 66 slots numbered 0 to 65 in memory order, one per
//   processor tier, built once and shared by every decoder (AvcKernelTable);
//   each decoder keeps a pointer to the one chosen when it was created;
// - the per-context slots in every decode context (AvcIntraSet and the others
//   that join the context with the motion syntax and the inter prediction).
//
// Filling the first table (AvcDsp_FillKernelTable, the one place that says
// which kernel fills which slot): every slot gets its plain kernel, then the
// fill climbs the tiers MMX, SSE, SSE2, SSE4.1 and AVX2 and stops at the first
// one the feature word lacks; a tier's kernels overwrite their slots, so a
// later tier wins. The feature word is StudioCpu_Features() (studio_cpu.h):
// the processor's features limited by the one tier mask (STUDIO_CPU_TIER,
// StudioCpu_SetMask), which tests and benchmarks use to pin a tier. Every
// kernel of a slot takes the same arguments and writes the same bytes; the
// kernels are named after their slot and tier (avc/kernels/avc_kernels.h).
//
// Every slot of every tier's table holds a kernel.
//
// This is the one table header of the decoder: the kernel files of the core
// include it for the slot signatures they implement.
#ifndef MEDIA_AVC_AVC_DSP_H
#define MEDIA_AVC_AVC_DSP_H

#include <cstddef>
#include <cstdint>

#include "avc/kernels/avc_kernels.h"

struct AvcDecodeContext;

// --- Slot signatures --------------------------------------------------------

// Residual kernels (slots 0-10): see the kernel library's residual section.
typedef void (*AvcResFlatFn)(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
typedef void (*AvcResMatrixFn)(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
                               int32_t qp);
typedef void (*AvcResPrescaledFn)(uint8_t* dst, int16_t* coeffs, int32_t stride, int32_t hasAc);
typedef void (*AvcResIntra16x16FlatFn)(uint8_t* dst, const int16_t* dc, int16_t* coeffs, const int16_t* scale,
                                       int32_t stride, int32_t cbp);
typedef void (*AvcResIntra16x16MatrixFn)(uint8_t* dst, const int16_t* dc, int16_t* coeffs, int32_t qp,
                                         const int32_t* levelScale, int32_t stride, int32_t cbp);
typedef void (*AvcResChromaFlatFn)(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb, const int16_t* scaleCr,
                                   int32_t stride);
typedef void (*AvcResChromaMatrixFn)(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* const* levelScale,
                                     const int32_t* qp);

// Deblocking of one reconstructed macroblock in place (slot 11): the context
// gives the thresholds (avc_deblock.h), the strengths are the kernel
// library's 32-byte layout.
typedef void (*AvcDeblockMbFn)(AvcDecodeContext* ctx, uint8_t* luma, uint8_t* chroma, const uint8_t* strengths);

// Weighted prediction (slots 32-51) takes the kernel library's AvcWp* types.
// Boundary strengths from coefficient counts (slots 52-54).
typedef void (*AvcCoefStrengthFn)(uint8_t* strengths, const int8_t* nnz);
// Motion vector prediction (slot 55).
typedef void (*AvcPredictMvFn)(const int8_t* refIdx, const AvcMotionVector* mvs, AvcMotionVector* out,
                               uint32_t flags, int32_t width);

// Saves the unfiltered bottom row and right column of the macroblock whose
// top-left luma sample and chroma byte are given (slot 56). The picture
// stride and the macroblock column come from the context.
typedef void (*AvcSaveBordersFn)(AvcDecodeContext* ctx, const uint8_t* luma, const uint8_t* chroma);

// Copies rows of interleaved chroma into two packed planes: byte 2k of each
// source row goes to planeA[k], byte 2k + 1 to planeB[k], k < n (slot 57).
typedef void (*AvcDeinterleaveFn)(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n, int rows,
                                  int srcStride);

// Cache hints over rows `stride` apart (slots 58, 59). They change no result;
// the plain variant does nothing. Slot 58: the 4 luma rows and 2 chroma rows
// at the given addresses (the target rows of the macroblocks to come). Slot
// 59: what a 16x16 prediction reads of a reference, 21 luma rows of 21 bytes
// and 9 chroma rows of 18 bytes. One call each, so that a macroblock pays one
// indirect call per hint, not one per few rows.
typedef void (*AvcPrefetchFn)(const uint8_t* luma, const uint8_t* chroma, int32_t stride);

// Border kernels of the padded planes (slots 60-65), P being the padded row
// length (width + 64). Sides: 16 luma rows (8 chroma rows) from the row start
// at column 0, `stride` apart: the 32 bytes on each side repeat the edge
// sample (the edge Cb/Cr pair for chroma). Top: 20 luma (10 chroma) copies of
// the row 20 P (10 P) bytes after the destination, doubled for a field, into
// the destination and the rows that follow it at `stride`. Bottom: 20 (10)
// copies of the row one stride before the destination, into it and the rows
// after it. Every copy is P bytes long.
typedef void (*AvcPadSidesFn)(uint8_t* row, int32_t P, int32_t stride);
typedef void (*AvcPadTopFn)(uint8_t* dst, int32_t P, int32_t stride, int32_t field);
typedef void (*AvcPadBottomFn)(uint8_t* dst, int32_t P, int32_t stride);

// --- The first kernel table -------------------------------------------------

// Slot n is the n-th field; a field is named after the slot.
struct AvcKernelTable {
  AvcResFlatFn AvcRes_Add4x4Flat;                       // 0
  AvcResMatrixFn AvcRes_Add4x4Matrix;                   // 1
  AvcResFlatFn AvcRes_Add4x4FlatQuad;                   // 2
  AvcResMatrixFn AvcRes_Add4x4MatrixQuad;               // 3
  AvcResFlatFn AvcRes_Add8x8Flat;                       // 4
  AvcResMatrixFn AvcRes_Add8x8Matrix;                   // 5
  AvcResPrescaledFn AvcRes_Add4x4Prescaled;             // 6
  AvcResIntra16x16FlatFn AvcRes_AddIntra16x16Flat;      // 7
  AvcResIntra16x16MatrixFn AvcRes_AddIntra16x16Matrix;  // 8
  AvcResChromaFlatFn AvcRes_AddChromaFlat;              // 9
  AvcResChromaMatrixFn AvcRes_AddChromaMatrix;          // 10
  AvcDeblockMbFn AvcDeblock_FilterMacroblock;           // 11
  AvcMcEntry AvcMc_LumaPut16x16;                        // 12
  AvcMcEntry AvcMc_LumaAvg16x16;                        // 13
  AvcMcEntry AvcMc_LumaPut16x8;                         // 14
  AvcMcEntry AvcMc_LumaAvg16x8;                         // 15
  AvcMcEntry AvcMc_LumaPut8x16;                         // 16
  AvcMcEntry AvcMc_LumaAvg8x16;                         // 17
  AvcMcEntry AvcMc_LumaPut8x8;                          // 18
  AvcMcEntry AvcMc_LumaAvg8x8;                          // 19
  AvcMcEntry AvcMc_ChromaPut8x8;                        // 20
  AvcMcEntry AvcMc_ChromaAvg8x8;                        // 21
  AvcMcEntry AvcMc_ChromaPut8x4;                        // 22
  AvcMcEntry AvcMc_ChromaAvg8x4;                        // 23
  AvcMcEntry AvcMc_ChromaPut4x8;                        // 24
  AvcMcEntry AvcMc_ChromaAvg4x8;                        // 25
  AvcMcEntry AvcMc_ChromaPut4x4;                        // 26
  AvcMcEntry AvcMc_ChromaAvg4x4;                        // 27
  AvcMcEntry AvcMc_LumaPut4x4;                          // 28
  AvcMcEntry AvcMc_LumaAvg4x4;                          // 29
  AvcMcEntry AvcMc_ChromaPut2x2;                        // 30
  AvcMcEntry AvcMc_ChromaAvg2x2;                        // 31
  AvcWpLumaUni AvcWp_LumaUni16x16;                      // 32
  AvcWpLumaUni AvcWp_LumaUni16x8;                       // 33
  AvcWpLumaUni AvcWp_LumaUni8x16;                       // 34
  AvcWpLumaUni AvcWp_LumaUni8x8;                        // 35
  AvcWpLumaUni AvcWp_LumaUni4x4;                        // 36
  AvcWpChromaUni AvcWp_ChromaUni8x8;                    // 37
  AvcWpChromaUni AvcWp_ChromaUni8x4;                    // 38
  AvcWpChromaUni AvcWp_ChromaUni4x8;                    // 39
  AvcWpChromaUni AvcWp_ChromaUni4x4;                    // 40
  AvcWpChromaUni AvcWp_ChromaUni2x2;                    // 41
  AvcWpLumaBi AvcWp_LumaBi16x16;                        // 42
  AvcWpLumaBi AvcWp_LumaBi16x8;                         // 43
  AvcWpLumaBi AvcWp_LumaBi8x16;                         // 44
  AvcWpLumaBi AvcWp_LumaBi8x8;                          // 45
  AvcWpLumaBi AvcWp_LumaBi4x4;                          // 46
  AvcWpChromaBi AvcWp_ChromaBi8x8;                      // 47
  AvcWpChromaBi AvcWp_ChromaBi8x4;                      // 48
  AvcWpChromaBi AvcWp_ChromaBi4x8;                      // 49
  AvcWpChromaBi AvcWp_ChromaBi4x4;                      // 50
  AvcWpChromaBi AvcWp_ChromaBi2x2;                      // 51
  AvcCoefStrengthFn AvcDeblock_CoefStrengthTop;         // 52
  AvcCoefStrengthFn AvcDeblock_CoefStrengthLeft;        // 53
  AvcCoefStrengthFn AvcDeblock_CoefStrengthInner;       // 54
  AvcPredictMvFn AvcDec_PredictMv;                      // 55
  AvcSaveBordersFn AvcDec_SaveIntraBorders;             // 56
  AvcDeinterleaveFn AvcDsp_DeinterleaveChroma;          // 57
  AvcPrefetchFn AvcDsp_PrefetchTarget;                  // 58
  AvcPrefetchFn AvcDsp_PrefetchReference;               // 59
  AvcPadSidesFn AvcPad_ChromaSides;                     // 60
  AvcPadSidesFn AvcPad_LumaSides;                       // 61
  AvcPadBottomFn AvcPad_ChromaBottom;                   // 62
  AvcPadBottomFn AvcPad_LumaBottom;                     // 63
  AvcPadTopFn AvcPad_ChromaTop;                         // 64
  AvcPadTopFn AvcPad_LumaTop;                           // 65
};
static_assert(sizeof(AvcKernelTable) == 66 * sizeof(void*), "66 slots");
static_assert(offsetof(AvcKernelTable, AvcWp_LumaUni16x16) == 32 * sizeof(void*), "slot 32");
static_assert(offsetof(AvcKernelTable, AvcDec_PredictMv) == 55 * sizeof(void*), "slot 55");
static_assert(offsetof(AvcKernelTable, AvcPad_LumaTop) == 65 * sizeof(void*), "slot 65");

// The slot with number n, for tests and tools.
inline void* AvcDsp_Slot(const AvcKernelTable* t, int n) {
  void* const* slots = reinterpret_cast<void* const*>(t);
  return slots[n];
}

// --- Per-context intra prediction set ---------------------------------------

// The 26 intra prediction kernels of a decode context, in the kernel
// library's entry order.
struct AvcIntraSet {
  AvcIntraBlockPred pred4x4[9];      // Intra4x4PredMode order
  AvcIntraMbPred predChroma[4];      // intra_chroma_pred_mode order: DC, horizontal, vertical, plane
  AvcIntraMbPred pred16x16[4];       // DC, horizontal, vertical, plane
  AvcIntraBlockPred pred8x8[9];      // Intra8x8PredMode order
};

// --- Installation ---------------------------------------------------------------

// The first kernel table for StudioCpu_Features(), built on first use (any
// thread). *features (may be null) receives the feature word it stands for.
const AvcKernelTable* AvcDsp_InstallKernelTable(uint32_t* features);

// Fills a table for the given feature word: plain kernels, then the tiers the
// word has, climbing until the first it lacks.
void AvcDsp_FillKernelTable(AvcKernelTable* t, uint32_t features);

// Writes the 26 intra prediction kernels into a set.
void AvcDsp_InstallKernelSetC(AvcIntraSet* set);

// The decoder's own kernels (avc/kernels/dsp*.cpp), plain and by tier.
void AvcDec_SaveIntraBorders_C(AvcDecodeContext* ctx, const uint8_t* luma, const uint8_t* chroma);
void AvcDec_SaveIntraBorders_Sse2(AvcDecodeContext* ctx, const uint8_t* luma, const uint8_t* chroma);
// The same copy with its buffers named: a finished macroblock's bottom luma
// row (16 bytes) into lumaTop, its bottom chroma row (8 Cb/Cr pairs) into
// chromaTop, its right luma column into left[0..15] and its right Cb/Cr
// pair column into left[16..31]; luma and chroma are the macroblock's
// top-left samples, rows `stride` bytes apart. No alignment is demanded.
void AvcDsp_SaveMbEdges_C(const uint8_t* luma, const uint8_t* chroma, int32_t stride, uint8_t* lumaTop,
                          uint8_t* chromaTop, uint8_t* left);
void AvcDsp_SaveMbEdges_Sse2(const uint8_t* luma, const uint8_t* chroma, int32_t stride, uint8_t* lumaTop,
                             uint8_t* chromaTop, uint8_t* left);
void AvcDsp_DeinterleaveChroma_C(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n, int rows,
                                 int srcStride);
void AvcDsp_DeinterleaveChroma_Sse2(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n, int rows,
                                    int srcStride);
void AvcDsp_DeinterleaveChroma_Avx2(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n, int rows,
                                    int srcStride);
void AvcDsp_PrefetchTarget_C(const uint8_t* luma, const uint8_t* chroma, int32_t stride);
void AvcDsp_PrefetchReference_C(const uint8_t* luma, const uint8_t* chroma, int32_t stride);
void AvcDsp_PrefetchTarget_Sse(const uint8_t* luma, const uint8_t* chroma, int32_t stride);
void AvcDsp_PrefetchReference_Sse(const uint8_t* luma, const uint8_t* chroma, int32_t stride);
// Cache hints for the first byte of 4 rows (luma) or 2 rows (chroma) from p,
// `stride` bytes apart; the plain members do nothing. A hint never faults
// and changes no result.
void AvcDsp_PrefetchLuma4Rows_C(const uint8_t* p, int32_t stride);
void AvcDsp_PrefetchChroma2Rows_C(const uint8_t* p, int32_t stride);
void AvcDsp_PrefetchLuma4Rows_Sse(const uint8_t* p, int32_t stride);
void AvcDsp_PrefetchChroma2Rows_Sse(const uint8_t* p, int32_t stride);
void AvcPad_LumaSides_C(uint8_t* row, int32_t P, int32_t stride);
void AvcPad_ChromaSides_C(uint8_t* row, int32_t P, int32_t stride);
void AvcPad_LumaTop_C(uint8_t* dst, int32_t P, int32_t stride, int32_t field);
void AvcPad_ChromaTop_C(uint8_t* dst, int32_t P, int32_t stride, int32_t field);
void AvcPad_LumaBottom_C(uint8_t* dst, int32_t P, int32_t stride);
void AvcPad_ChromaBottom_C(uint8_t* dst, int32_t P, int32_t stride);
void AvcPad_LumaSides_Avx2(uint8_t* row, int32_t P, int32_t stride);
void AvcPad_ChromaSides_Avx2(uint8_t* row, int32_t P, int32_t stride);
void AvcPad_LumaTop_Avx2(uint8_t* dst, int32_t P, int32_t stride, int32_t field);
void AvcPad_ChromaTop_Avx2(uint8_t* dst, int32_t P, int32_t stride, int32_t field);
void AvcPad_LumaBottom_Avx2(uint8_t* dst, int32_t P, int32_t stride);
void AvcPad_ChromaBottom_Avx2(uint8_t* dst, int32_t P, int32_t stride);

#endif  // MEDIA_AVC_AVC_DSP_H
