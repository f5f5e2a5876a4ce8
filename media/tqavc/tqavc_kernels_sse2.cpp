// SSE2 members of the decoder's own copy kernels (the same bytes as the plain
// members).
#include <emmintrin.h>

#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {

// Splits rows of interleaved chroma byte pairs into two planes, sixteen pairs at a time with a
// scalar tail; both planes share one stride.
void ChromaDeinterleave_Sse2(const uint8_t* src, int32_t srcStride, uint8_t* cb, uint8_t* cr, int32_t dstStride,
                             int32_t pairs, int32_t rows) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    uint8_t* u = cb + static_cast<ptrdiff_t>(y) * dstStride;
    uint8_t* v = cr + static_cast<ptrdiff_t>(y) * dstStride;
    int32_t x = 0;
    for (; x + 16 <= pairs; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x + 16));
      // The pack saturates signed words, so the high byte must be masked off first: 0x8040 would
      // otherwise become 0 instead of 0x40.
      const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
      const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), even);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x), odd);
    }
    // Takes the last pairs without touching bytes past the row: of 20 pairs, 4 come here.
    for (; x < pairs; ++x) {
      u[x] = s[2 * x];
      v[x] = s[2 * x + 1];
    }
  }
}

}  // namespace tqavc
}  // namespace media
