// AVX2 tier of the decoder core's border kernels: rows moved with 32-byte
// loads and stores. P (the padded row length, width + 64) is a multiple of 16.
#include <immintrin.h>

#include <cstring>

#include "avc_decoder.h"
#include "avc_dsp.h"

namespace {

// Copies n bytes (a multiple of 16) with 32-byte moves and one 16-byte tail.
inline void CopyRow(uint8_t* dst, const uint8_t* src, int32_t n) {
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
  }
  if (i < n) std::memcpy(dst + i, src + i, static_cast<size_t>(n - i));
}

void CopyRows(uint8_t* dst, const uint8_t* src, int32_t P, int32_t stride, int count) {
  for (int i = 0; i < count; ++i, dst += stride) CopyRow(dst, src, P);
}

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
  CopyRows(dst, dst + static_cast<ptrdiff_t>(field ? 40 : 20) * P, P, stride, 20);
}

void AvcPad_ChromaTop_Avx2(uint8_t* dst, int32_t P, int32_t stride, int32_t field) {
  CopyRows(dst, dst + static_cast<ptrdiff_t>(field ? 20 : 10) * P, P, stride, 10);
}

void AvcPad_LumaBottom_Avx2(uint8_t* dst, int32_t P, int32_t stride) { CopyRows(dst, dst - stride, P, stride, 20); }

void AvcPad_ChromaBottom_Avx2(uint8_t* dst, int32_t P, int32_t stride) { CopyRows(dst, dst - stride, P, stride, 10); }
