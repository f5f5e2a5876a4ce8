// SSE tier of the decoder's own kernels: cache hints.
#include <xmmintrin.h>

#include "avc/avc_dsp.h"

void AvcDsp_Prefetch2Rows_Sse(const uint8_t* address, int32_t stride) {
  _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(address + stride), _MM_HINT_T0);
}

void AvcDsp_Prefetch4Rows_Sse(const uint8_t* address, int32_t stride) {
  for (int i = 0; i < 4; ++i) _mm_prefetch(reinterpret_cast<const char*>(address + i * stride), _MM_HINT_T0);
}
