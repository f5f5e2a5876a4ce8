// The SSE4.1-tier motion-compensation members for bit depths 8 and 10: the
// full-sample copy and the six filtering kernels (hevc_mc_simd.h) in every
// width class but 0 and 2 (widths 2 and 6 keep the plain members), and the
// four prediction outputs. They give the plain members' values for every
// input (hevc_mc.cpp): the outputs read a stored intermediate below -24576
// as that value + 65536, as the plain members do, and form their sums in
// 32-bit lanes without wrapping.
#include <immintrin.h>

#include "hevc/kernels/hevc_mc_simd.h"
#include "hevc/kernels/hevc_vector.h"

namespace {

// Full-sample copy: s << (14 - B).
template <class T, int B>
void HevcDsp_McCopySse4(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                        int32_t height, int32_t, int32_t, int32_t width) {
  const ptrdiff_t st = McStrideElems<T>(srcStride);
  for (int y = 0; y < height; ++y) {
    const T* s = reinterpret_cast<const T*>(src) + y * st;
    int16_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int x = 0; x < width; x += 8) {
      const int count = width - x >= 8 ? 8 : 4;
      __m128i v = McLoad(s + x, count);
      if constexpr (sizeof(T) == 1) v = _mm_cvtepu8_epi16(v);
      McStore(d + x, _mm_slli_epi16(v, 14 - B), count);
    }
  }
}

// The stored intermediates of lanes 0 .. 3 and 4 .. 7 as the values they
// stand for (32-bit).
inline void Unwrap(__m128i v, __m128i* lo, __m128i* hi) {
  const __m128i wrapped = _mm_and_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(-24576)), _mm_set1_epi16(1));
  *lo = _mm_add_epi32(_mm_cvtepi16_epi32(v), _mm_slli_epi32(_mm_cvtepi16_epi32(wrapped), 16));
  *hi = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)),
                      _mm_slli_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(wrapped, 8)), 16));
}

// Packs 32-bit results (already within -32768 .. 32767 after the shifts) to
// samples clipped to 0 .. 2^B - 1 and stores `count` (2, 4 or 8) of them.
template <class T, int B>
inline void PutSamples(T* d, __m128i lo, __m128i hi, int count) {
  PutSamples16<T, B>(d, _mm_packs_epi32(lo, hi), count);
}

// ((u * weight + 2^(log2Wd - 1)) >> log2Wd) + offset * 2^(B - 8): the product
// of a value below 2^16 and a 16-bit weight fits 32 bits. The result is
// clamped to the 16-bit range before the pack only where it already lies
// outside the sample range.
template <class T, int B>
void HevcDsp_McPutWeightedUniSse4(int32_t log2Denom, int32_t weight, int32_t offset, uint8_t* dst,
                                  int32_t dstStride, const int16_t* src, int32_t srcStride, int32_t width,
                                  int32_t height) {
  const int log2Wd = (log2Denom & 0xff) + 14 - B;
  const __m128i w = _mm_set1_epi32(static_cast<int16_t>(weight));
  const __m128i o = _mm_set1_epi32(static_cast<int16_t>(offset) * (1 << (B - 8)));
  const __m128i round = _mm_set1_epi32(1 << (log2Wd - 1));
  const __m128i shift = _mm_cvtsi32_si128(log2Wd);
  for (int y = 0; y < height; ++y) {
    T* d = DstRow<T>(dst, dstStride, y);
    const int16_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    for (int x = 0; x < width;) {
      const int count = StepFor(width - x);
      __m128i lo, hi;
      Unwrap(LoadInter(s + x, count), &lo, &hi);
      lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(lo, w), round), shift), o);
      hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(hi, w), round), shift), o);
      PutSamples<T, B>(d + x, lo, hi, count);
      x += count;
    }
  }
}

// (a * w0 + b * w1 + ((o0 + o1 + 1) << log2Wd)) >> (log2Wd + 1), offsets
// scaled by 2^(B - 8). Each product fits 32 bits but their sum may not, so
// the sum is halved term by term (the dropped low bits added back, halved)
// before the remaining shift by log2Wd: floor(floor(x / 2) / 2^k) is
// floor(x / 2^(k + 1)).
template <class T, int B>
void HevcDsp_McPutWeightedBiSse4(int32_t log2Denom, int32_t weight0, int32_t weight1, int32_t offset0,
                                 int32_t offset1, uint8_t* dst, int32_t dstStride, const int16_t* src0,
                                 const int16_t* src1, int32_t srcStride, int32_t width, int32_t height) {
  const int log2Wd = (log2Denom & 0xff) + 14 - B;
  const int64_t o0 = static_cast<int64_t>(static_cast<int16_t>(offset0)) * (1 << (B - 8));
  const int64_t o1 = static_cast<int64_t>(static_cast<int16_t>(offset1)) * (1 << (B - 8));
  const int64_t bias = (o0 + o1 + 1) * (int64_t{1} << log2Wd);
  const __m128i w0 = _mm_set1_epi32(static_cast<int16_t>(weight0));
  const __m128i w1 = _mm_set1_epi32(static_cast<int16_t>(weight1));
  const __m128i halfBias = _mm_set1_epi32(static_cast<int32_t>(bias >> 1));
  const __m128i biasBit = _mm_set1_epi32(static_cast<int32_t>(bias & 1));
  const __m128i one = _mm_set1_epi32(1);
  const __m128i shift = _mm_cvtsi32_si128(log2Wd);
  auto combine = [&](__m128i a, __m128i b) {
    const __m128i p0 = _mm_mullo_epi32(a, w0), p1 = _mm_mullo_epi32(b, w1);
    const __m128i low = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(p0, one), _mm_and_si128(p1, one)), biasBit);
    __m128i half = _mm_add_epi32(_mm_srai_epi32(p0, 1), _mm_srai_epi32(p1, 1));
    half = _mm_add_epi32(_mm_add_epi32(half, halfBias), _mm_srai_epi32(low, 1));
    return _mm_sra_epi32(half, shift);
  };
  for (int y = 0; y < height; ++y) {
    T* d = DstRow<T>(dst, dstStride, y);
    const int16_t* a = src0 + static_cast<ptrdiff_t>(y) * srcStride;
    const int16_t* b = src1 + static_cast<ptrdiff_t>(y) * srcStride;
    for (int x = 0; x < width;) {
      const int count = StepFor(width - x);
      __m128i alo, ahi, blo, bhi;
      Unwrap(LoadInter(a + x, count), &alo, &ahi);
      Unwrap(LoadInter(b + x, count), &blo, &bhi);
      PutSamples<T, B>(d + x, combine(alo, blo), combine(ahi, bhi), count);
      x += count;
    }
  }
}

template <class T, int B>
void Fill(HevcTransformFilterTable* t) {
  for (int c = 1; c < 10; ++c) {
    if (c == 2) continue;
    t->lumaInterp[c][0] = HevcDsp_McCopySse4<T, B>;
    t->chromaInterp[c][0] = HevcDsp_McCopySse4<T, B>;
  }
  McFillFilters<T, B, false>(t);
  McFillOutputs<T, B, false>(t);
  for (int p = 0; p < 6; ++p) {
    t->putWeightedUni[p] = HevcDsp_McPutWeightedUniSse4<T, B>;
    t->putWeightedBi[p] = HevcDsp_McPutWeightedBiSse4<T, B>;
  }
}

}  // namespace

void HevcDsp_FillMcSse41(HevcTransformFilterTable* table, int32_t bitDepth) {
  if (bitDepth == 8) {
    Fill<uint8_t, 8>(table);
  } else if (bitDepth == 10) {
    Fill<uint16_t, 10>(table);
  }
}
