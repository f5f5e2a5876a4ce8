// The vector members of the H.265 kernel tables, by processor tier. Each
// routine overwrites the slots that its tier serves and leaves every other
// slot as it finds it; the table fills call them over the plain members,
// lowest tier first. Private to the kernel library and its tests.
//
// Every vector member gives exactly the samples (or intermediate values) of
// the plain member of its slot, for every input. They need no alignment and
// read no sample outside what the plain member reads, except where a
// routine's file says otherwise.
#ifndef MEDIA_HEVC_KERNELS_HEVC_VECTOR_H
#define MEDIA_HEVC_KERNELS_HEVC_VECTOR_H

#include <cstdint>

#include "hevc/kernels/hevc_kernels.h"
#include "studio_cpu.h"

// The SSE4 level of every H.265 table: its members are built for SSE4.1, and
// the level is chosen only where the processor has SSE4.2 as well (with one
// of the two alone, the plain members stay).
inline bool HevcDsp_HasSse4Level(uint32_t features) {
  constexpr uint32_t kBoth = STUDIO_CPU_SSE41 | STUDIO_CPU_SSE42;
  return (features & kBoth) == kBoth;
}

// SSE4.1 tier, bit depth 8 or 10: transform skip (8 bits only), inverse DST
// and DCT (slots 5 to 10).
void HevcDsp_FillResidualSse41(HevcTransformFilterTable* table, int32_t bitDepth);
// AVX2 tier: inverse DST and DCT (slots 6 to 10) at bit depth 8, the 16- and
// 32-point DCTs (slots 9 and 10) at bit depth 10.
void HevcDsp_FillResidualAvx2(HevcTransformFilterTable* table, int32_t bitDepth);

// SSE4.1 tier, bit depth 8 or 10: the copy and filtering interpolation
// kernels (width classes 1 and 3 to 9) and the four prediction outputs. AVX2
// tier, bit depth 8 or 10: the same members with 256-bit steps.
void HevcDsp_FillMcSse41(HevcTransformFilterTable* table, int32_t bitDepth);
void HevcDsp_FillMcAvx2(HevcTransformFilterTable* table, int32_t bitDepth);

// SSE4.1 tier, bit depth 8 or 10: band and edge offset (slots 11 to 13).
void HevcDsp_FillSaoSse41(HevcTransformFilterTable* table, int32_t bitDepth);
// AVX2 tier, bit depth 8: the same slots, rows of width 32 and 64 in 32-sample
// steps (other widths as the plain members).
void HevcDsp_FillSaoAvx2(HevcTransformFilterTable* table);
// The edge filtering shared by the AVX2 edge members: every sample of an
// 8-bit block of width 32 or 64 (offsets -128..127, class eoClass & 3),
// none kept; the members then give back the excluded border samples.
void HevcDsp_SaoEdgeOffsetCore(uint8_t* dst, const uint8_t* src, int32_t stride, const int16_t* off, int eoClass,
                               int32_t width, int32_t height);

// SSE4.1 tier, bit depth 8 or 10: the unmasked luma and chroma edge filters
// (slots 118 to 121).
void HevcDsp_FillDeblockSse41(HevcTransformFilterTable* table, int32_t bitDepth);
// AVX2 tier, bit depth 8: the same four slots in VEX-encoded 128-bit forms.
void HevcDsp_FillDeblockAvx2(HevcTransformFilterTable* table);

// SSE4.1 tier, bit depth 8 or 10: planar and angular kernels (intra slots 1
// to 4 and 6 to 9).
void HevcDsp_FillIntraSse41(HevcIntraPredTable* table, int32_t bitDepth);

#endif
