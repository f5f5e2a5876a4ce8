// Chroma motion compensation, SSE2 tier: eighth-sample bilinear interpolation
// on the interleaved Cb/Cr plane for the chroma blocks of 16x16, 16x8, 8x16 and
// 8x8 partitions, put and average.
//
// The four weights factor into a horizontal and a vertical blend:
//   ((8 - dy) ((8 - dx) A + dx B) + dy ((8 - dx) C + dx D) + 32) >> 6,
// which expands to the standard's weighted sum exactly. A row's horizontal
// blend (at most 8 * 255) is formed once and serves the output rows above and
// below it; the vertical blend stays under 64 * 255 + 32, so 16-bit lanes are
// exact. Source rows are read once, bytes 0..W+1 of rows 0..H, whatever the
// fractions. No alignment is required and no MMX register is used.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/chroma_mc.h"
#include "avc/kernels/simd_io.h"

namespace {

using namespace avc_kernels;

inline __m128i Low16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i High16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

struct Blend {
  __m128i left, right, upper, lower;
  explicit Blend(const AvcMotionVector* mv)
      : left(_mm_set1_epi16(static_cast<int16_t>(8 - (mv->x & 7)))),
        right(_mm_set1_epi16(static_cast<int16_t>(mv->x & 7))),
        upper(_mm_set1_epi16(static_cast<int16_t>(8 - (mv->y & 7)))),
        lower(_mm_set1_epi16(static_cast<int16_t>(mv->y & 7))) {}
  // (8 - dx) a + dx b
  __m128i Horizontal(__m128i a, __m128i b) const {
    return _mm_add_epi16(_mm_mullo_epi16(a, left), _mm_mullo_epi16(b, right));
  }
  // ((8 - dy) h0 + dy h1 + 32) >> 6
  __m128i Vertical(__m128i h0, __m128i h1) const {
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(h0, upper), _mm_mullo_epi16(h1, lower));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
  }
};

// W bytes (16 or 8) of each of H rows.
template <int W, int H, bool kAverage>
void Interpolate(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                 const AvcMotionVector* mv) {
  const Blend blend(mv);
  const uint8_t* s =
      src + static_cast<ptrdiff_t>(mv->y >> 3) * srcStride + 2 * (mv->x >> 3);
  // Horizontal blends of one source row, in one or two halves of 8 lanes.
  struct Row {
    __m128i lo, hi;
  };
  auto horizontal = [&](const uint8_t* r) {
    Row h;
    if (W == 16) {
      const __m128i a = Load16(r), b = Load16(r + 2);
      h.lo = blend.Horizontal(Low16(a), Low16(b));
      h.hi = blend.Horizontal(High16(a), High16(b));
    } else {
      h.lo = blend.Horizontal(Low16(Load8(r)), Low16(Load8(r + 2)));
      h.hi = h.lo;
    }
    return h;
  };
  Row above = horizontal(s);
  for (int y = 0; y < H; ++y) {
    const Row below = horizontal(s + static_cast<ptrdiff_t>(y + 1) * srcStride);
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    const __m128i lo = blend.Vertical(above.lo, below.lo);
    if (W == 16) {
      __m128i v = _mm_packus_epi16(lo, blend.Vertical(above.hi, below.hi));
      if (kAverage) v = _mm_avg_epu8(v, Load16(d));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    } else {
      __m128i v = _mm_packus_epi16(lo, lo);
      if (kAverage) v = _mm_avg_epu8(v, Load8(d));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    }
    above = below;
  }
}

// W x H chroma positions are 2W bytes a row.
template <int W, int H, bool kAverage>
void Chroma(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, const AvcMotionVector* mv) {
  Interpolate<2 * W, H, kAverage>(src, dst, srcStride, dstStride, mv);
}

}  // namespace

AVC_CHROMA_MC_ENTRIES(8, 8, Sse2, Chroma)
AVC_CHROMA_MC_ENTRIES(8, 4, Sse2, Chroma)
AVC_CHROMA_MC_ENTRIES(4, 8, Sse2, Chroma)
AVC_CHROMA_MC_ENTRIES(4, 4, Sse2, Chroma)
