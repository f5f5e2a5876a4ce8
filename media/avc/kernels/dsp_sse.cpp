// SSE tier of the decoder's own kernels: cache hints.
#include <xmmintrin.h>

#include <cstdint>

#include "avc/avc_dsp.h"

namespace {

inline void Hint(const uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }

// `rows` rows of `width` bytes from p: one hint per cache line a row touches.
template <int kRows>
inline void HintArea(const uint8_t* p, int32_t stride, int width) {
  const int lines = static_cast<int>(((reinterpret_cast<uintptr_t>(p) & 63) + width + 63) >> 6);
  for (int line = 0; line < lines; ++line) {
    const uint8_t* q = p + 64 * line;
    // Unrolled: a hint and a pointer step per row, no loop count.
#pragma GCC unroll 32
    for (int r = 0; r < kRows; ++r) Hint(q + static_cast<intptr_t>(r) * stride);
  }
}

}  // namespace

void AvcDsp_PrefetchLuma4Rows_Sse(const uint8_t* p, int32_t stride) {
  for (int r = 0; r < 4; ++r) Hint(p + static_cast<intptr_t>(r) * stride);
}

void AvcDsp_PrefetchChroma2Rows_Sse(const uint8_t* p, int32_t stride) {
  Hint(p);
  Hint(p + stride);
}

void AvcDsp_PrefetchTarget_Sse(const uint8_t* luma, const uint8_t* chroma, int32_t stride) {
  AvcDsp_PrefetchLuma4Rows_Sse(luma, stride);
  AvcDsp_PrefetchChroma2Rows_Sse(chroma, stride);
}

void AvcDsp_PrefetchReference_Sse(const uint8_t* luma, const uint8_t* chroma, int32_t stride) {
  HintArea<21>(luma, stride, 21);
  HintArea<9>(chroma, stride, 18);
}
