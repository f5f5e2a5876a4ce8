// The AVX2-tier deblocking members (slots 118 to 121), bit depth 8: the
// shared vector body (hevc_deblock_simd.h) compiled for AVX2, which gives its
// 128-bit operations their VEX-encoded forms (three operands, no register
// copies, no transition penalty beside the tier's 256-bit kernels).
#include <immintrin.h>

#include "hevc/kernels/hevc_deblock_simd.h"
#include "hevc/kernels/hevc_vector.h"

void HevcDsp_FillDeblockAvx2(HevcTransformFilterTable* table) {
  table->deblockLumaHorEdge = HevcDsp_DeblockLumaHorEdgeVec<uint8_t, 8>;
  table->deblockLumaVerEdge = HevcDsp_DeblockLumaVerEdgeVec<uint8_t, 8>;
  table->deblockChromaHorEdge = HevcDsp_DeblockChromaHorEdgeVec<uint8_t, 8>;
  table->deblockChromaVerEdge = HevcDsp_DeblockChromaVerEdgeVec<uint8_t, 8>;
}
