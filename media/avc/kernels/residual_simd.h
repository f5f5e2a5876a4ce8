// Building blocks of the SSE2 and AVX2 residual kernels: the standard's 4- and
// 8-point inverse transforms lane by lane in 16-bit lanes, and transposes of
// 4x4 blocks. Each is written once for 128-bit vectors and, in files built
// with AVX2, for 256-bit vectors, on which every step works within each
// 128-bit half (two independent 128-bit problems side by side).
//
// Only the vector tier files include this header. Everything has internal
// linkage, so no code built for one instruction set can be shared with a file
// built for another. Internal to the kernel library.
#ifndef MEDIA_AVC_KERNELS_RESIDUAL_SIMD_H
#define MEDIA_AVC_KERNELS_RESIDUAL_SIMD_H

#include <immintrin.h>

#include "common/sse2_transpose.h"

namespace avc_kernels {
namespace {
namespace lanes {

inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
template <int N>
inline __m128i Sra(__m128i a) {
  return _mm_srai_epi16(a, N);
}
inline __m128i Lo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
inline __m128i Hi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
inline __m128i Lo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
inline __m128i Hi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
inline __m128i Lo64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
inline __m128i Hi64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }

#ifdef __AVX2__
inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
template <int N>
inline __m256i Sra(__m256i a) {
  return _mm256_srai_epi16(a, N);
}
inline __m256i Lo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
inline __m256i Hi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
inline __m256i Lo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
inline __m256i Hi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
inline __m256i Lo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
inline __m256i Hi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
#endif

}  // namespace lanes

// The 4-point inverse transform across four vectors, lane by lane.
template <class V>
inline void Inverse4(V& x0, V& x1, V& x2, V& x3) {
  using namespace lanes;
  const V e0 = Add(x0, x2), e1 = Sub(x0, x2);
  const V e2 = Sub(Sra<1>(x1), x3), e3 = Add(x1, Sra<1>(x3));
  x0 = Add(e0, e3);
  x1 = Add(e1, e2);
  x2 = Sub(e1, e2);
  x3 = Sub(e0, e3);
}

// The 8-point inverse transform across eight vectors, lane by lane.
template <class V>
inline void Inverse8(V d[8]) {
  using namespace lanes;
  const V e0 = Add(d[0], d[4]);
  const V e1 = Sub(Sub(Sub(d[5], d[3]), d[7]), Sra<1>(d[7]));
  const V e2 = Sub(d[0], d[4]);
  const V e3 = Sub(Sub(Add(d[1], d[7]), d[3]), Sra<1>(d[3]));
  const V e4 = Sub(Sra<1>(d[2]), d[6]);
  const V e5 = Add(Add(Sub(d[7], d[1]), d[5]), Sra<1>(d[5]));
  const V e6 = Add(d[2], Sra<1>(d[6]));
  const V e7 = Add(Add(Add(d[3], d[5]), d[1]), Sra<1>(d[1]));
  const V f0 = Add(e0, e6), f1 = Add(e1, Sra<2>(e7));
  const V f2 = Add(e2, e4), f3 = Add(e3, Sra<2>(e5));
  const V f4 = Sub(e2, e4), f5 = Sub(Sra<2>(e3), e5);
  const V f6 = Sub(e0, e6), f7 = Sub(e7, Sra<2>(e1));
  d[0] = Add(f0, f7);
  d[1] = Add(f2, f5);
  d[2] = Add(f4, f3);
  d[3] = Add(f6, f1);
  d[4] = Sub(f6, f1);
  d[5] = Sub(f4, f3);
  d[6] = Sub(f2, f5);
  d[7] = Sub(f0, f7);
}

// Transposes the 4x4 blocks of 16-bit values that occupy each group of four
// lanes (rows r0..r3 in, columns out).
template <class V>
inline void TransposeBlocks(V& r0, V& r1, V& r2, V& r3) {
  using namespace lanes;
  const V a = Lo16(r0, r1), b = Hi16(r0, r1);
  const V c = Lo16(r2, r3), d = Hi16(r2, r3);
  const V e = Lo32(a, c), f = Hi32(a, c);
  const V g = Lo32(b, d), h = Hi32(b, d);
  r0 = Lo64(e, g);
  r1 = Hi64(e, g);
  r2 = Lo64(f, h);
  r3 = Hi64(f, h);
}

// Transposes the 4x4 matrix of 32-bit elements (pairs of 16-bit lanes) in each
// 128-bit half.
template <class V>
inline void Transpose32(V& r0, V& r1, V& r2, V& r3) {
  using namespace lanes;
  const V a = Lo32(r0, r1), b = Hi32(r0, r1);
  const V c = Lo32(r2, r3), d = Hi32(r2, r3);
  r0 = Lo64(a, c);
  r1 = Hi64(a, c);
  r2 = Lo64(b, d);
  r3 = Hi64(b, d);
}


}  // namespace
}  // namespace avc_kernels

#endif  // MEDIA_AVC_KERNELS_RESIDUAL_SIMD_H
