// Plane resizer: a separable filter with a triangle kernel whose support
// widens when a plane is made smaller, in single precision. Vertical pass
// first into an intermediate plane of srcW x dstH bytes, then horizontal.
// Each output is the sum, in tap order, of weight x sample added to an
// accumulator that starts at 0, truncated to an integer. The SSE2 loops add in
// the same order as the plain ones, so both give the same bytes.
#include <emmintrin.h>
#include <math.h>

#include "imaging/src/mproc_internal.h"

namespace {

int64_t Round128(int64_t x) { return (x + 127) / 128 * 128; }

struct Layout {
  int64_t a, b, c;
};

Layout LayoutFor(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  int64_t m = srcW;
  if (srcH > m) m = srcH;
  if (dstW > m) m = dstW;
  if (dstH > m) m = dstH;
  Layout l;
  l.a = Round128(36 * m);  // nine taps per output sample
  // A reduction to one output keeps up to 2 x L + 3 tap positions.
  l.b = Round128(4 * (2 * m + 4));
  l.c = Round128(static_cast<int64_t>(srcW) * dstH);
  return l;
}

// Byte to float, so the horizontal gather reads one table entry per sample.
struct ByteFloats {
  float v[256];
  ByteFloats() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i);
  }
};
const ByteFloats kFloats;

// Builds the tap table for input length L and output length N into idx and
// wgt (taps-per-output entries per output) and returns taps per output.
int BuildTaps(int32_t L, int32_t N, int32_t* idx, float* wgt, int32_t* kept, int32_t* sIdx,
              float* sW) {
  const float s = static_cast<float>(N) / static_cast<float>(L);
  float W = 2.0f, F = 1.0f;
  if (N < L) {
    W = 2.0f / s;
    F = 1.0f / s;
  }
  const int n = static_cast<int>(ceilf(W)) + 2;
  for (int32_t i = 0; i < N; ++i) {
    const float c = (static_cast<float>(i) + 0.5f) / s - 0.5f;
    const int32_t k0 = static_cast<int32_t>(floorf(c - W / 2.0f));
    float* w = sW + static_cast<int64_t>(i) * n;
    int32_t* p = sIdx + static_cast<int64_t>(i) * n;
    float sum = 0.0f;
    for (int t = 0; t < n; ++t) {
      const float ax = fabsf((c - static_cast<float>(k0 + t)) / F);
      w[t] = ax < 1.0f ? 1.0f - ax : 0.0f;
      sum += w[t];
    }
    for (int t = 0; t < n; ++t) {
      w[t] /= sum;
      int32_t pos = k0 + t;
      p[t] = pos < 0 ? 0 : (pos > L - 1 ? L - 1 : pos);
    }
  }
  int kn = 0;
  for (int t = 0; t < n; ++t) {
    float col = 0.0f;
    for (int32_t i = 0; i < N; ++i) col += sW[static_cast<int64_t>(i) * n + t];
    if (col != 0.0f) kept[kn++] = t;
  }
  for (int32_t i = 0; i < N; ++i) {
    for (int k = 0; k < kn; ++k) {
      idx[static_cast<int64_t>(i) * kn + k] = sIdx[static_cast<int64_t>(i) * n + kept[k]];
      wgt[static_cast<int64_t>(i) * kn + k] = sW[static_cast<int64_t>(i) * n + kept[k]];
    }
  }
  return kn;
}

inline uint8_t Store(float acc) { return static_cast<uint8_t>(static_cast<int32_t>(acc)); }

__attribute__((noinline)) void VerticalPass(const uint8_t* src, int32_t stride, uint8_t* inter,
                                            int32_t srcW, int32_t dstH, const int32_t* idx,
                                            const float* wgt, int kn) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t i = 0; i < dstH; ++i) {
    const int32_t* ix = idx + static_cast<int64_t>(i) * kn;
    const float* w = wgt + static_cast<int64_t>(i) * kn;
    uint8_t* out = inter + static_cast<int64_t>(i) * srcW;
    int32_t x = 0;
    for (; x + 16 <= srcW; x += 16) {
      __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
      for (int t = 0; t < kn; ++t) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<int64_t>(ix[t]) * stride + x));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        const __m128 wt = _mm_set1_ps(w[t]);
        a0 = _mm_add_ps(a0, _mm_mul_ps(wt, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero))));
        a1 = _mm_add_ps(a1, _mm_mul_ps(wt, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero))));
        a2 = _mm_add_ps(a2, _mm_mul_ps(wt, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero))));
        a3 = _mm_add_ps(a3, _mm_mul_ps(wt, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))));
      }
      const __m128i l = _mm_packs_epi32(_mm_cvttps_epi32(a0), _mm_cvttps_epi32(a1));
      const __m128i h = _mm_packs_epi32(_mm_cvttps_epi32(a2), _mm_cvttps_epi32(a3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(l, h));
    }
    for (; x < srcW; ++x) {
      float acc = 0.0f;
      for (int t = 0; t < kn; ++t) acc += w[t] * kFloats.v[src[static_cast<int64_t>(ix[t]) * stride + x]];
      out[x] = Store(acc);
    }
  }
}

// Horizontal pass; groups of four outputs read their weights from tw, the
// weights of each group laid out tap by tap (four per tap). Each row is first
// widened to floats in fr (srcW floats, 16-byte aligned).
__attribute__((noinline)) void HorizontalPass(const uint8_t* inter, int32_t srcW, uint8_t* dst,
                                              int32_t dstStride, int32_t dstW, int32_t dstH,
                                              const int32_t* idx, const float* wgt, const float* tw,
                                              int kn, float* fr) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = 0; y < dstH; ++y) {
    const uint8_t* row = inter + static_cast<int64_t>(y) * srcW;
    uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
    int32_t x = 0;
    for (; x + 16 <= srcW; x += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
      _mm_store_ps(fr + x, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
      _mm_store_ps(fr + x + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
      _mm_store_ps(fr + x + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
      _mm_store_ps(fr + x + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
    for (; x < srcW; ++x) fr[x] = kFloats.v[row[x]];
    const float* f = fr;
    int32_t j = 0;
    for (; j + 4 <= dstW; j += 4) {
      const int32_t* ix = idx + static_cast<int64_t>(j) * kn;
      const float* w = tw + static_cast<int64_t>(j) * kn;
      __m128 acc = _mm_setzero_ps();
      for (int t = 0; t < kn; ++t) {
        const __m128 v = _mm_set_ps(f[ix[3 * kn + t]], f[ix[2 * kn + t]], f[ix[kn + t]], f[ix[t]]);
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(w + 4 * t), v));
      }
      const __m128i r = _mm_cvttps_epi32(acc);
      const __m128i p = _mm_packus_epi16(_mm_packs_epi32(r, r), _mm_setzero_si128());
      const int32_t four = _mm_cvtsi128_si32(p);
      __builtin_memcpy(out + j, &four, 4);
    }
    for (; j < dstW; ++j) {
      const int32_t* ix = idx + static_cast<int64_t>(j) * kn;
      const float* w = wgt + static_cast<int64_t>(j) * kn;
      float acc = 0.0f;
      for (int t = 0; t < kn; ++t) acc += w[t] * f[ix[t]];
      out[j] = Store(acc);
    }
  }
}

}  // namespace

int32_t RSZ_GetMemSize(int32_t* bytes, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  if (!bytes || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return -1;
  const Layout l = LayoutFor(srcW, srcH, dstW, dstH);
  const int64_t total = 4 * l.a + l.b + l.c;
  if (total > INT32_MAX) return -1;
  *bytes = static_cast<int32_t>(total);
  return 0;
}

int32_t RSZ_ResizePlane(uint8_t* workspace, const uint8_t* src, int32_t srcStride, uint8_t* dst,
                        int32_t dstStride, int32_t srcW, int32_t srcH, int32_t dstW,
                        int32_t dstH) {
  if (!workspace || !src || !dst || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 ||
      srcStride < srcW || dstStride < dstW)
    return -1;
  const Layout l = LayoutFor(srcW, srcH, dstW, dstH);
  int32_t* idx = reinterpret_cast<int32_t*>(workspace);
  float* wgt = reinterpret_cast<float*>(workspace + l.a);
  int32_t* kept = reinterpret_cast<int32_t*>(workspace + 2 * l.a);
  int32_t* sIdx = reinterpret_cast<int32_t*>(workspace + 2 * l.a + l.b);
  float* sW = reinterpret_cast<float*>(workspace + 3 * l.a + l.b);
  uint8_t* inter = workspace + 4 * l.a + l.b;

  int kn = BuildTaps(srcH, dstH, idx, wgt, kept, sIdx, sW);
  VerticalPass(src, srcStride, inter, srcW, dstH, idx, wgt, kn);

  kn = BuildTaps(srcW, dstW, idx, wgt, kept, sIdx, sW);
  // The weight scratch is free again: it takes the grouped weights.
  const int32_t groups = dstW / 4;
  for (int32_t g = 0; g < groups; ++g)
    for (int t = 0; t < kn; ++t)
      for (int k = 0; k < 4; ++k)
        sW[(static_cast<int64_t>(g) * kn + t) * 4 + k] = wgt[(static_cast<int64_t>(g) * 4 + k) * kn + t];
  // The index scratch is free too: it takes each row widened to floats.
  HorizontalPass(inter, srcW, dst, dstStride, dstW, dstH, idx, wgt, sW, kn, reinterpret_cast<float*>(sIdx));
  return 0;
}
