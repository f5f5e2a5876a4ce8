// Unaligned 4- and 8-byte loads and stores of 64-bit vectors, shared by the
// source files of the MMX and SSE tiers (only they include it). Internal.
#ifndef MEDIA_AVC_KERNELS_MMX_IO_H
#define MEDIA_AVC_KERNELS_MMX_IO_H

#include <mmintrin.h>

#include <cstring>

namespace avc_kernels {

inline __m64 Load8(const void* p) {
  long long v;
  std::memcpy(&v, p, 8);
  return _mm_cvtsi64_m64(v);
}

// Four bytes into the low half; the high half is zero.
inline __m64 Load4(const void* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si64(v);
}

inline void Store8(void* p, __m64 v) {
  const long long x = _mm_cvtm64_si64(v);
  std::memcpy(p, &x, 8);
}

// The low four bytes.
inline void Store4(void* p, __m64 v) {
  const int x = _mm_cvtsi64_si32(v);
  std::memcpy(p, &x, 4);
}

}  // namespace avc_kernels

#endif  // MEDIA_AVC_KERNELS_MMX_IO_H
