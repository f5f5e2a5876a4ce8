// SSE2 tier of the decoder's own kernels: the intra border lines (a
// macroblock's saved edges) and chroma de-interleaving in 16-byte vectors.
#include <emmintrin.h>

#include "avc/avc_decoder.h"
#include "avc/avc_dsp.h"

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void AvcDsp_SaveMbEdges_Sse2(const uint8_t* luma, const uint8_t* chroma, int32_t stride, uint8_t* lumaTop,
                             uint8_t* chromaTop, uint8_t* left) {
  const intptr_t s = stride;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTop), Load(luma + 15 * s));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chromaTop), Load(chroma + 7 * s));
  // The right column gathered by a tree of high unpacks: rows in pairs keep
  // their last bytes (then words, double words, quad words) side by side.
  __m128i b[8];
  for (int k = 0; k < 8; ++k) b[k] = _mm_unpackhi_epi8(Load(luma + 2 * k * s), Load(luma + (2 * k + 1) * s));
  __m128i w[4];
  for (int k = 0; k < 4; ++k) w[k] = _mm_unpackhi_epi16(b[2 * k], b[2 * k + 1]);
  const __m128i d0 = _mm_unpackhi_epi32(w[0], w[1]), d1 = _mm_unpackhi_epi32(w[2], w[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(left), _mm_unpackhi_epi64(d0, d1));
  // The last Cb/Cr pair of each of the 8 chroma rows, a word each.
  __m128i c[4];
  for (int k = 0; k < 4; ++k) c[k] = _mm_unpackhi_epi16(Load(chroma + 2 * k * s), Load(chroma + (2 * k + 1) * s));
  const __m128i e0 = _mm_unpackhi_epi32(c[0], c[1]), e1 = _mm_unpackhi_epi32(c[2], c[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 16), _mm_unpackhi_epi64(e0, e1));
}

void AvcDec_SaveIntraBorders_Sse2(AvcDecodeContext* ctx, const uint8_t* luma, const uint8_t* chroma) {
  const size_t at = 16 * static_cast<size_t>(ctx->mbX);
  AvcDsp_SaveMbEdges_Sse2(luma, chroma, ctx->pic.lumaStride, ctx->lumaLines[0] + at, ctx->chromaLines[0] + at,
                          ctx->leftColumn);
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
