// The AVX2-tier motion-compensation members for bit depths 8 and 10: the
// full-sample copy and the six filtering kernels of hevc_mc_simd.h with
// 256-bit steps, in every width class but 0 and 2 (horizontal passes 16
// columns a step, 8-bit rows eight wide two rows a step; vertical passes and
// second passes by column strips with a sliding window of row pairs), and
// the four prediction outputs with steps of 16 samples.
#include <immintrin.h>

#include "hevc/kernels/hevc_mc_simd.h"
#include "hevc/kernels/hevc_vector.h"

void HevcDsp_FillMcAvx2(HevcTransformFilterTable* table, int32_t bitDepth) {
  if (bitDepth == 8) {
    McFillFilters<uint8_t, 8, true>(table);
    McFillOutputs<uint8_t, 8, true>(table);
  } else if (bitDepth == 10) {
    McFillFilters<uint16_t, 10, true>(table);
    McFillOutputs<uint16_t, 10, true>(table);
  }
}
