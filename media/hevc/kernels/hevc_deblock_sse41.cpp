// The SSE4.1-tier deblocking members (slots 118 to 121) for bit depths 8 and
// 10: the shared vector body (hevc_deblock_simd.h) compiled for SSE4.1.
#include <immintrin.h>

#include "hevc/kernels/hevc_deblock_simd.h"
#include "hevc/kernels/hevc_vector.h"

void HevcDsp_FillDeblockSse41(HevcTransformFilterTable* table, int32_t bitDepth) {
  if (bitDepth == 8) {
    table->deblockLumaHorEdge = HevcDsp_DeblockLumaHorEdgeVec<uint8_t, 8>;
    table->deblockLumaVerEdge = HevcDsp_DeblockLumaVerEdgeVec<uint8_t, 8>;
    table->deblockChromaHorEdge = HevcDsp_DeblockChromaHorEdgeVec<uint8_t, 8>;
    table->deblockChromaVerEdge = HevcDsp_DeblockChromaVerEdgeVec<uint8_t, 8>;
  } else if (bitDepth == 10) {
    table->deblockLumaHorEdge = HevcDsp_DeblockLumaHorEdgeVec<uint16_t, 10>;
    table->deblockLumaVerEdge = HevcDsp_DeblockLumaVerEdgeVec<uint16_t, 10>;
    table->deblockChromaHorEdge = HevcDsp_DeblockChromaHorEdgeVec<uint16_t, 10>;
    table->deblockChromaVerEdge = HevcDsp_DeblockChromaVerEdgeVec<uint16_t, 10>;
  }
}
