// SSE2 tier of the decoder's own kernels: the intra border lines and chroma
// de-interleaving in 16-byte vectors.
#include <emmintrin.h>

#include "avc/avc_decoder.h"
#include "avc/avc_dsp.h"

void AvcDec_SaveIntraBorders_Sse2(AvcDecodeContext* ctx, const uint8_t* luma, const uint8_t* chroma) {
  const int32_t stride = ctx->pic.lumaStride;
  const size_t at = 16 * static_cast<size_t>(ctx->mbX);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->lumaLines[0] + at),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 15 * stride)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->chromaLines[0] + at),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + 7 * stride)));
  uint8_t* left = ctx->leftColumn;
  for (int y = 0; y < 16; ++y) left[y] = luma[y * stride + 15];
  uint16_t pairs[8];
  for (int y = 0; y < 8; ++y) {
    // The last Cb/Cr pair of the row, two bytes at a time.
    pairs[y] = static_cast<uint16_t>(_mm_extract_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + y * stride)), 7));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs)));
}

void AvcDsp_DeinterleaveChroma_Sse2(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n, int rows,
                                   int srcStride) {
  if (n % 16 != 0) {
    AvcDsp_DeinterleaveChroma_C(src, planeA, planeB, n, rows, srcStride);
    return;
  }
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<intptr_t>(y) * srcStride;
    uint8_t* a = planeA + static_cast<intptr_t>(y) * n;
    uint8_t* b = planeB + static_cast<intptr_t>(y) * n;
    for (int k = 0; k < n; k += 16) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * k));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * k + 16));
      const __m128i even = _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
      const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + k), even);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b + k), odd);
    }
  }
}
