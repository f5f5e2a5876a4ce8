// The SSE-tier members of the MPEG-4 decoder's kernel table: the averaging
// half-sample predictions, eight samples a row in 64-bit registers with the
// byte average of SSE for the final step. They give the portable members'
// bytes for every rounding control.
#include "mpeg4/mpeg4_kernels.h"

#if defined(__SSE__) && (defined(__x86_64__) || defined(__MMX__))
#include <xmmintrin.h>

#include <cstring>

#include "dsp/mm64.h"

namespace {

using media::Load8;
using media::Store8;

void PredictAvg8x8Sse(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch,
                      int rnd) {
  uint8_t* d = dstPlane + y * pitch + x;
  const uint8_t* s = refPlane + (y + (dy >> 1)) * pitch + x + (dx >> 1);
  const int fx = dx & 1, fy = dy & 1;
  const __m64 zero = _mm_setzero_si64();
  const __m64 bias = _mm_set1_pi16(static_cast<int16_t>((fx && fy ? 2 : 1) - rnd));
  const int shift = fx && fy ? 2 : 1;
  for (int j = 0; j < 8; ++j, d += pitch, s += pitch) {
    __m64 pred;
    if (!fx && !fy) {
      pred = Load8(s);
      if (rnd) {
        // (a + b) >> 1: the rounded-up average less the odd bit.
        const __m64 q = Load8(d);
        const __m64 odd = _mm_and_si64(_mm_xor_si64(pred, q), _mm_set1_pi8(1));
        Store8(d, _mm_sub_pi8(_mm_avg_pu8(pred, q), odd));
        continue;
      }
    } else {
      const __m64 a = Load8(s);
      __m64 lo = _mm_unpacklo_pi8(a, zero), hi = _mm_unpackhi_pi8(a, zero);
      auto addRow = [&](const uint8_t* p) {
        const __m64 b = Load8(p);
        lo = _mm_add_pi16(lo, _mm_unpacklo_pi8(b, zero));
        hi = _mm_add_pi16(hi, _mm_unpackhi_pi8(b, zero));
      };
      if (fx) addRow(s + 1);
      if (fy) addRow(s + pitch);
      if (fx && fy) addRow(s + pitch + 1);
      lo = _mm_srli_pi16(_mm_add_pi16(lo, bias), shift);
      hi = _mm_srli_pi16(_mm_add_pi16(hi, bias), shift);
      pred = _mm_packs_pu16(lo, hi);
    }
    Store8(d, _mm_avg_pu8(pred, Load8(d)));
  }
  _mm_empty();
}

void PredictAvg16x16Sse(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch,
                        int rnd) {
  for (int q = 0; q < 4; ++q) PredictAvg8x8Sse(dstPlane, refPlane, x + 8 * (q & 1), y + 8 * (q >> 1), dx, dy, pitch, rnd);
}

}  // namespace

const Mpeg4HalfPelFn kMpeg4HalfPelAvg8x8Sse = PredictAvg8x8Sse;
const Mpeg4HalfPelFn kMpeg4HalfPelAvg16x16Sse = PredictAvg16x16Sse;

#else

const Mpeg4HalfPelFn kMpeg4HalfPelAvg8x8Sse = nullptr;
const Mpeg4HalfPelFn kMpeg4HalfPelAvg16x16Sse = nullptr;

#endif
