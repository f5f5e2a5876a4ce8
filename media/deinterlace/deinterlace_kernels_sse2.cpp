// SSE2 kernels of the deinterlacer: 16 samples at a time, the sums in 16-bit
// lanes (which hold every intermediate value exactly), byte averages where the
// plain code rounds a halved sum, and saturating packs for the clip, so every
// byte matches the plain kernels. Loads and stores are unaligned, so planes
// need no particular alignment.
#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <cstring>

#include "deinterlace/deinterlace_kernels.h"

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

inline __m128i Median(__m128i a, __m128i b, __m128i c) {
  return _mm_max_epu8(_mm_min_epu8(a, b), _mm_min_epu8(_mm_max_epu8(a, b), c));
}

// Arithmetic shift of each 16-bit lane of d by the matching lane of m (0..15),
// done as up to four fixed shifts chosen per lane by the bits of m.
inline __m128i ShiftByLane(__m128i d, __m128i m) {
  const __m128i b1 = _mm_set1_epi16(1), b2 = _mm_set1_epi16(2), b4 = _mm_set1_epi16(4), b8 = _mm_set1_epi16(8);
  __m128i mask = _mm_cmpeq_epi16(_mm_and_si128(m, b1), b1);
  d = _mm_or_si128(_mm_and_si128(mask, _mm_srai_epi16(d, 1)), _mm_andnot_si128(mask, d));
  mask = _mm_cmpeq_epi16(_mm_and_si128(m, b2), b2);
  d = _mm_or_si128(_mm_and_si128(mask, _mm_srai_epi16(d, 2)), _mm_andnot_si128(mask, d));
  mask = _mm_cmpeq_epi16(_mm_and_si128(m, b4), b4);
  d = _mm_or_si128(_mm_and_si128(mask, _mm_srai_epi16(d, 4)), _mm_andnot_si128(mask, d));
  mask = _mm_cmpeq_epi16(_mm_and_si128(m, b8), b8);
  return _mm_or_si128(_mm_and_si128(mask, _mm_srai_epi16(d, 8)), _mm_andnot_si128(mask, d));
}

// The 8-bit lanes of v as 16-bit lanes: low half and high half.
inline __m128i Lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i Hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// The odd output line of the intra-field filter, 8 lanes.
inline __m128i IntraHalf(__m128i t0, __m128i t1, __m128i b0, __m128i b1, __m128i b2) {
  const __m128i sum = _mm_add_epi16(
      _mm_slli_epi16(_mm_add_epi16(t0, t1), 3),
      _mm_sub_epi16(_mm_mullo_epi16(b1, _mm_set1_epi16(10)), _mm_mullo_epi16(_mm_add_epi16(b0, b2), _mm_set1_epi16(5))));
  return _mm_srai_epi16(sum, 4);
}

// One half (8 lanes) of the motion-adaptive value v before its clip.
inline __m128i MotionHalf(__m128i motion, __m128i p1, __m128i pAvg, __m128i tAvg, int shift) {
  __m128i m = _mm_srli_epi16(motion, shift);
  m = _mm_min_epi16(m, _mm_set1_epi16(15));
  const __m128i d = _mm_slli_epi16(_mm_sub_epi16(p1, pAvg), 2);
  return _mm_add_epi16(tAvg, ShiftByLane(d, m));
}

template <bool kStrength2>
void MotionAdaptive(int w, ptrdiff_t fieldPitch, ptrdiff_t prevPitch, ptrdiff_t dstStep, int rows, int strength,
                    const uint8_t* prev, const uint8_t* bottom, const uint8_t* top, uint8_t* dst) {
  const int shift = kStrength2 ? 0 : strength - 2;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* t1 = top + r * fieldPitch;
    const uint8_t* c0 = bottom + r * fieldPitch;
    const uint8_t* p0 = prev + r * prevPitch;
    uint8_t* out = dst + r * dstStep;
    for (int x = 0; x < w; x += 16) {
      const __m128i vt1 = Load(t1 + x), vt2 = Load(t1 + fieldPitch + x);
      const __m128i vc0 = Load(c0 + x), vc1 = Load(c0 + fieldPitch + x), vc2 = Load(c0 + 2 * fieldPitch + x);
      const __m128i vp0 = Load(p0 + x), vp1 = Load(p0 + prevPitch + x), vp2 = Load(p0 + 2 * prevPitch + x);
      // Rounded byte averages are exactly the plain code's (a + b + 1) >> 1.
      const __m128i motion = _mm_avg_epu8(_mm_avg_epu8(AbsDiff(vc0, vp0), AbsDiff(vc2, vp2)), AbsDiff(vc1, vp1));
      const __m128i pAvg = _mm_avg_epu8(vp0, vp2);
      const __m128i tAvg = _mm_avg_epu8(vt1, vt2);
      const __m128i lo = MotionHalf(Lo(motion), Lo(vp1), Lo(pAvg), Lo(tAvg), shift);
      const __m128i hi = MotionHalf(Hi(motion), Hi(vp1), Hi(pAvg), Hi(tAvg), shift);
      const __m128i v = _mm_packus_epi16(lo, hi);
      Store(out + x, Median(v, vc1, Median(vp1, vt1, vt2)));
    }
  }
}

}  // namespace

void Deinterlace_IntraFieldFilterSse2(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int w, int h,
                                      ptrdiff_t fieldPitch, ptrdiff_t dstStride) {
  const int n = h / 2 - 2;
  std::memcpy(dst, top, static_cast<size_t>(w));
  std::memcpy(dst + dstStride, bottom, static_cast<size_t>(w));
  for (int k = 1; k <= n; ++k) {
    const uint8_t* t0 = top + k * fieldPitch;
    const uint8_t* t1 = t0 + fieldPitch;
    const uint8_t* b0 = bottom + (k - 1) * fieldPitch;
    const uint8_t* b1 = b0 + fieldPitch;
    const uint8_t* b2 = b1 + fieldPitch;
    uint8_t* even = dst + 2 * k * dstStride;
    uint8_t* odd = even + dstStride;
    for (int x = 0; x < w; x += 16) {
      const __m128i vt0 = Load(t0 + x), vt1 = Load(t1 + x);
      const __m128i vb0 = Load(b0 + x), vb1 = Load(b1 + x), vb2 = Load(b2 + x);
      Store(even + x, vt0);
      const __m128i lo = IntraHalf(Lo(vt0), Lo(vt1), Lo(vb0), Lo(vb1), Lo(vb2));
      const __m128i hi = IntraHalf(Hi(vt0), Hi(vt1), Hi(vb0), Hi(vb1), Hi(vb2));
      Store(odd + x, _mm_packus_epi16(lo, hi));
    }
  }
  std::memcpy(dst + (2 * n + 2) * dstStride, top + (n + 1) * fieldPitch, static_cast<size_t>(w));
  std::memcpy(dst + (2 * n + 3) * dstStride, bottom + (n + 1) * fieldPitch, static_cast<size_t>(w));
}

void Deinterlace_MotionAdaptiveSse2(int w, ptrdiff_t fieldPitch, ptrdiff_t prevPitch, ptrdiff_t dstStep, int rows,
                                    int strength, const uint8_t* prev, const uint8_t* bottom, const uint8_t* top,
                                    uint8_t* dst) {
  MotionAdaptive<false>(w, fieldPitch, prevPitch, dstStep, rows, strength, prev, bottom, top, dst);
}

void Deinterlace_MotionAdaptiveS2Sse2(int w, ptrdiff_t fieldPitch, ptrdiff_t prevPitch, ptrdiff_t dstStep,
                                      int rows, int strength, const uint8_t* prev, const uint8_t* bottom,
                                      const uint8_t* top, uint8_t* dst) {
  MotionAdaptive<true>(w, fieldPitch, prevPitch, dstStep, rows, strength, prev, bottom, top, dst);
}

#endif
