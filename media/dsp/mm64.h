// Eight bytes in and out of a 64-bit vector register, at any alignment: the
// loads and stores of the kernels that work eight samples a row.
#ifndef MEDIA_DSP_MM64_H
#define MEDIA_DSP_MM64_H

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

namespace media {

inline __m64 Load8(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi64_m64(v);
}

inline void Store8(uint8_t* p, __m64 v) {
  const int64_t w = _mm_cvtm64_si64(v);
  std::memcpy(p, &w, sizeof w);
}

}  // namespace media

#endif  // MEDIA_DSP_MM64_H
