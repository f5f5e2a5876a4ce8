// The SSE4.1-tier motion-compensation members for bit depths 8 and 10: the
// full-sample copy and the six filtering kernels (hevc_mc_simd.h) in every
// width class but 0 and 2 (widths 2 and 6 keep the plain members), and the
// four prediction outputs, all with 128-bit steps.
#include <immintrin.h>

#include "hevc/kernels/hevc_mc_simd.h"
#include "hevc/kernels/hevc_vector.h"

void HevcDsp_FillMcSse41(HevcTransformFilterTable* table, int32_t bitDepth) {
  if (bitDepth == 8) {
    McFillFilters<uint8_t, 8, false>(table);
    McFillOutputs<uint8_t, 8, false>(table);
  } else if (bitDepth == 10) {
    McFillFilters<uint16_t, 10, false>(table);
    McFillOutputs<uint16_t, 10, false>(table);
  }
}
