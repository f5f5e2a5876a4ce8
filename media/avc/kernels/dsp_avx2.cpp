// AVX2 tier of the decoder's own border kernels: rows moved with 32-byte
// loads and stores. P (the padded row length, width + 64) is a multiple of 16.
// Also chroma de-interleaving in 32-byte vectors.
#include <immintrin.h>

#include <cstring>

#include "avc/avc_decoder.h"
#include "avc/avc_dsp.h"
#include "avc/kernels/pad_rows.h"

namespace {

// Copies n bytes (a multiple of 16) with 32-byte moves and one 16-byte tail.
void CopyRow(uint8_t* dst, const uint8_t* src, int32_t n) {
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
  }
  if (i < n) std::memcpy(dst + i, src + i, static_cast<size_t>(n - i));
}

using Pad = avc_kernels::PadRows<CopyRow>;

}  // namespace

void AvcPad_LumaSides_Avx2(uint8_t* row, int32_t P, int32_t stride) {
  for (int y = 0; y < 16; ++y, row += stride) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_set1_epi8(static_cast<char>(row[kAvcPadX])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + P - kAvcPadX),
                        _mm256_set1_epi8(static_cast<char>(row[P - kAvcPadX - 1])));
  }
}

void AvcPad_ChromaSides_Avx2(uint8_t* row, int32_t P, int32_t stride) {
  for (int y = 0; y < 8; ++y, row += stride) {
    uint16_t left, right;
    std::memcpy(&left, row + kAvcPadX, 2);
    std::memcpy(&right, row + P - kAvcPadX - 2, 2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_set1_epi16(static_cast<short>(left)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + P - kAvcPadX), _mm256_set1_epi16(static_cast<short>(right)));
  }
}

void AvcPad_LumaTop_Avx2(uint8_t* dst, int32_t P, int32_t stride, int32_t field) {
  Pad::LumaTop(dst, P, stride, field);
}
void AvcPad_ChromaTop_Avx2(uint8_t* dst, int32_t P, int32_t stride, int32_t field) {
  Pad::ChromaTop(dst, P, stride, field);
}
void AvcPad_LumaBottom_Avx2(uint8_t* dst, int32_t P, int32_t stride) { Pad::LumaBottom(dst, P, stride); }
void AvcPad_ChromaBottom_Avx2(uint8_t* dst, int32_t P, int32_t stride) { Pad::ChromaBottom(dst, P, stride); }

void AvcDsp_DeinterleaveChroma_Avx2(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n, int rows,
                                    int srcStride) {
  if (n % 32 != 0) {
    AvcDsp_DeinterleaveChroma_Sse2(src, planeA, planeB, n, rows, srcStride);
    return;
  }
  const __m256i low = _mm256_set1_epi16(0x00FF);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<intptr_t>(y) * srcStride;
    uint8_t* a = planeA + static_cast<intptr_t>(y) * n;
    uint8_t* b = planeB + static_cast<intptr_t>(y) * n;
    for (int k = 0; k < n; k += 32) {
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * k));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * k + 32));
      // The packs work per 128-bit half: quarters come out as v0 low, v1 low,
      // v0 high, v1 high, and the permutation puts them in order.
      const __m256i even = _mm256_packus_epi16(_mm256_and_si256(v0, low), _mm256_and_si256(v1, low));
      const __m256i odd = _mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + k), _mm256_permute4x64_epi64(even, 0xd8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + k), _mm256_permute4x64_epi64(odd, 0xd8));
    }
  }
}
