// The MMX and SSE prediction members of the MPEG-2 decoder's kernel table:
// eight samples per step in 64-bit registers. The MMX members form every
// average at 16 bits; the SSE members (the two averaging slots) take the
// byte average of SSE for the final step. Both give the plain members' bytes.
#include "mpeg2/mpeg2_internal.h"

#if defined(__SSE__) && (defined(__x86_64__) || defined(__MMX__))
#include <xmmintrin.h>

#include <cstring>

#include "dsp/mm64.h"

namespace mpeg2 {

namespace {

using media::Load8;
using media::Store8;

// (a + b + 1) >> 1 of eight bytes at 16 bits.
inline __m64 Average16Bit(__m64 a, __m64 b) {
  const __m64 zero = _mm_setzero_si64(), one = _mm_set1_pi16(1);
  const __m64 lo = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero)), one), 1);
  const __m64 hi = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero)), one), 1);
  return _mm_packs_pu16(lo, hi);
}

// The prediction of eight samples at s.
template <int HX, int HY>
inline __m64 Predict8(const uint8_t* s, ptrdiff_t stride) {
  if (!HX && !HY) return Load8(s);
  if (!HY) return Average16Bit(Load8(s), Load8(s + 1));
  if (!HX) return Average16Bit(Load8(s), Load8(s + stride));
  const __m64 zero = _mm_setzero_si64(), two = _mm_set1_pi16(2);
  const __m64 a = Load8(s), b = Load8(s + 1), c = Load8(s + stride), d = Load8(s + stride + 1);
  __m64 lo = _mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero)),
                          _mm_add_pi16(_mm_unpacklo_pi8(c, zero), _mm_unpacklo_pi8(d, zero)));
  __m64 hi = _mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero)),
                          _mm_add_pi16(_mm_unpackhi_pi8(c, zero), _mm_unpackhi_pi8(d, zero)));
  lo = _mm_srli_pi16(_mm_add_pi16(lo, two), 2);
  hi = _mm_srli_pi16(_mm_add_pi16(hi, two), 2);
  return _mm_packs_pu16(lo, hi);
}

// kAvg: 0 put, 1 average at 16 bits (MMX), 2 average with the SSE byte average.
template <int W, int kAvg, int HX, int HY>
void Rows(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int rows) {
  for (int r = 0; r < rows; ++r, src += stride, dst += stride) {
    for (int i = 0; i < W; i += 8) {
      __m64 p = Predict8<HX, HY>(src + i, stride);
      if (kAvg == 1) p = Average16Bit(Load8(dst + i), p);
      if (kAvg == 2) p = _mm_avg_pu8(Load8(dst + i), p);
      Store8(dst + i, p);
    }
  }
  _mm_empty();
}

template <int W, int kAvg>
void Mc(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int rows, int hx, int hy) {
  switch ((hx ? 1 : 0) | (hy ? 2 : 0)) {
    case 0: Rows<W, kAvg, 0, 0>(src, dst, stride, rows); break;
    case 1: Rows<W, kAvg, 1, 0>(src, dst, stride, rows); break;
    case 2: Rows<W, kAvg, 0, 1>(src, dst, stride, rows); break;
    default: Rows<W, kAvg, 1, 1>(src, dst, stride, rows); break;
  }
}

}  // namespace

const McKernel kMcPut8Mmx = Mc<8, 0>;
const McKernel kMcPut16Mmx = Mc<16, 0>;
const McKernel kMcAvg8Mmx = Mc<8, 1>;
const McKernel kMcAvg16Mmx = Mc<16, 1>;
const McKernel kMcAvg8Sse = Mc<8, 2>;
const McKernel kMcAvg16Sse = Mc<16, 2>;

}  // namespace mpeg2

#else

namespace mpeg2 {

const McKernel kMcPut8Mmx = nullptr;
const McKernel kMcPut16Mmx = nullptr;
const McKernel kMcAvg8Mmx = nullptr;
const McKernel kMcAvg16Mmx = nullptr;
const McKernel kMcAvg8Sse = nullptr;
const McKernel kMcAvg16Sse = nullptr;

}  // namespace mpeg2

#endif
