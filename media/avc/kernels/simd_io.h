// Unaligned 8- and 16-byte loads and stores of 128-bit vectors and the row
// address of a plane, shared by the source files of the SSE2 and AVX2 tiers
// (only they include it). Everything has internal linkage, so no code built
// for one instruction set is shared with a file built for another. Internal
// to the kernel library.
#ifndef MEDIA_AVC_KERNELS_SIMD_IO_H
#define MEDIA_AVC_KERNELS_SIMD_IO_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace avc_kernels {
namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Eight bytes into the low half; the high half is zero.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// The low eight bytes.
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

inline const uint8_t* RowAt(const uint8_t* p, int32_t stride, int y) {
  return p + static_cast<ptrdiff_t>(y) * stride;
}
inline uint8_t* RowAt(uint8_t* p, int32_t stride, int y) { return p + static_cast<ptrdiff_t>(y) * stride; }

}  // namespace
}  // namespace avc_kernels

#endif  // MEDIA_AVC_KERNELS_SIMD_IO_H
