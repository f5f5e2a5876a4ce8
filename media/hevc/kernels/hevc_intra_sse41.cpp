// The SSE4.1-tier intra mode kernels for bit depths 8 and 10: planar and
// angular prediction (intra slots 1 to 4 and 6 to 9) on 128-bit registers.
// They read exactly the reference samples the plain members read (the
// vector loads are sized to the block), write the same projected references
// into the main array's scratch positions and give the plain members'
// samples (hevc_intra_modes.cpp).
#include <immintrin.h>

#include <cstring>

#include "hevc/kernels/hevc_kernels_plain.h"
#include "hevc/kernels/hevc_vector.h"

namespace {

// Loads `count` samples (count * sizeof(T) bytes, at most 16) as 16-bit
// lanes; stores 16-bit lanes back as `count` samples (8-bit: unsigned
// saturation, which the callers' values never need).
template <class T>
inline __m128i LoadWide(const T* p, int count) {
  if constexpr (sizeof(T) == 1) {
    if (count == 4) {
      int32_t v;
      memcpy(&v, p, 4);
      return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(v));
    }
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  } else {
    if (count == 4) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}
template <class T>
inline void StoreNarrow(T* p, __m128i v, int count) {
  if constexpr (sizeof(T) == 1) {
    const __m128i b = _mm_packus_epi16(v, v);
    if (count == 4) {
      const int32_t w = _mm_cvtsi128_si32(b);
      memcpy(p, &w, 4);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), b);
    }
  } else {
    if (count == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
  }
}

// Planar: the weighted sum of each sample is below 2^16 (at most 2N times
// the largest sample plus N), so it is formed in unsigned 16-bit lanes.
template <class T, int K>
void HevcDsp_IntraPlanarSse4(void* dstV, void* topV, void* leftV, int32_t stride) {
  constexpr int N = 1 << K;
  constexpr int kStep = N < 8 ? N : 8;
  T* dst = static_cast<T*>(dstV);
  const T* top = static_cast<const T*>(topV);
  const T* left = static_cast<const T*>(leftV);
  const __m128i topRight = _mm_set1_epi16(static_cast<int16_t>(top[N]));
  const int bottomLeft = left[N];
  for (int x0 = 0; x0 < N; x0 += kStep) {
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i xs = _mm_add_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(x0)));
    const __m128i wLeft = _mm_sub_epi16(_mm_set1_epi16(N - 1), xs);
    const __m128i wRight = _mm_add_epi16(xs, _mm_set1_epi16(1));
    const __m128i t = LoadWide(top + x0, kStep);
    const __m128i right = _mm_mullo_epi16(wRight, topRight);
    for (int y = 0; y < N; ++y) {
      __m128i v = _mm_add_epi16(_mm_mullo_epi16(wLeft, _mm_set1_epi16(static_cast<int16_t>(left[y]))),
                                right);
      v = _mm_add_epi16(v, _mm_mullo_epi16(t, _mm_set1_epi16(static_cast<int16_t>(N - 1 - y))));
      v = _mm_add_epi16(v, _mm_set1_epi16(static_cast<int16_t>((y + 1) * bottomLeft + N)));
      StoreNarrow(dst + static_cast<ptrdiff_t>(y) * stride + x0, _mm_srli_epi16(v, K + 1), kStep);
    }
  }
}

// One predicted line of N samples from r[0 .. N] (r[N] only when fact is
// not 0): ((32 - fact) r[i] + fact r[i + 1] + 16) >> 5, or r[i] itself.
template <class T, int N>
inline void AngularLine(T* out, const T* r, int fact) {
  if (fact == 0) {
    memcpy(out, r, N * sizeof(T));
    return;
  }
  if constexpr (sizeof(T) == 1 && N >= 16) {
    // Byte pairs (r[i], r[i + 1]) times (32 - fact, fact) in one multiply-add.
    const __m128i w = _mm_set1_epi16(static_cast<int16_t>((fact << 8) | (32 - fact)));
    const __m128i round = _mm_set1_epi16(16);
    for (int i = 0; i < N; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i + 1));
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w), round), 5);
      const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w), round), 5);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
  } else {
    // 16-bit lanes: at most 32 times the largest sample plus 16, below 2^15.
    constexpr int kStep = N < 8 ? N : 8;
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(32 - fact));
    const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(fact));
    const __m128i round = _mm_set1_epi16(16);
    for (int i = 0; i < N; i += kStep) {
      const __m128i a = LoadWide(r + i, kStep), b = LoadWide(r + i + 1, kStep);
      const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)), round);
      StoreNarrow(out + i, _mm_srli_epi16(v, 5), kStep);
    }
  }
}

// dst(i, j) = lines[j][i]: the lines of a horizontal mode are columns.
template <class T, int N>
inline void StoreTransposed(T* dst, int32_t stride, const T (*lines)[N]) {
  if constexpr (N == 4) {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) dst[static_cast<ptrdiff_t>(i) * stride + j] = lines[j][i];
    }
  } else if constexpr (sizeof(T) == 1) {
    for (int j0 = 0; j0 < N; j0 += 8) {
      for (int i0 = 0; i0 < N; i0 += 8) {
        __m128i a[8];
        for (int k = 0; k < 8; ++k) {
          a[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&lines[j0 + k][i0]));
        }
        const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]), b1 = _mm_unpacklo_epi8(a[2], a[3]);
        const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]), b3 = _mm_unpacklo_epi8(a[6], a[7]);
        const __m128i c0 = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
        const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
        const __m128i d[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2),
                              _mm_unpacklo_epi32(c1, c3), _mm_unpackhi_epi32(c1, c3)};
        for (int k = 0; k < 4; ++k) {
          T* row = dst + static_cast<ptrdiff_t>(i0 + 2 * k) * stride + j0;
          _mm_storel_epi64(reinterpret_cast<__m128i*>(row), d[k]);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_unpackhi_epi64(d[k], d[k]));
        }
      }
    }
  } else {
    for (int j0 = 0; j0 < N; j0 += 8) {
      for (int i0 = 0; i0 < N; i0 += 8) {
        __m128i a[8];
        for (int k = 0; k < 8; ++k) {
          a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&lines[j0 + k][i0]));
        }
        const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
        const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
        const __m128i b4 = _mm_unpacklo_epi16(a[4], a[5]), b5 = _mm_unpackhi_epi16(a[4], a[5]);
        const __m128i b6 = _mm_unpacklo_epi16(a[6], a[7]), b7 = _mm_unpackhi_epi16(a[6], a[7]);
        const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
        const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
        const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
        const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
        const __m128i d[8] = {_mm_unpacklo_epi64(c0, c4), _mm_unpackhi_epi64(c0, c4),
                              _mm_unpacklo_epi64(c1, c5), _mm_unpackhi_epi64(c1, c5),
                              _mm_unpacklo_epi64(c2, c6), _mm_unpackhi_epi64(c2, c6),
                              _mm_unpacklo_epi64(c3, c7), _mm_unpackhi_epi64(c3, c7)};
        for (int k = 0; k < 8; ++k) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(i0 + k) * stride + j0),
                           d[k]);
        }
      }
    }
  }
}

template <class T>
inline T Clip(int v, int maxVal) {
  return static_cast<T>(v < 0 ? 0 : (v > maxVal ? maxVal : v));
}

// Angular (modes 2 .. 34): the reference projection and the boundary
// filters as the plain member; the lines by vector.
template <class T, int MaxVal, int N>
void HevcDsp_IntraAngularSse4(void* dstV, void* topV, void* leftV, int32_t stride, int32_t cIdx,
                              int32_t mode) {
  T* dst = static_cast<T*>(dstV);
  T* top = static_cast<T*>(topV);
  T* left = static_cast<T*>(leftV);
  const int angle = kHevcIntraPredAngle[mode];
  const bool vertical = mode >= 18;
  T* main = vertical ? top : left;
  const T* side = vertical ? left : top;
  T* ref = main - 1;
  const int last = (N * angle) >> 5;
  if (angle < 0 && last < -1) {
    const int invAngle = kHevcIntraInvAngle[mode];
    for (int i = last; i <= -1; ++i) ref[i] = side[((i * invAngle + 128) >> 8) - 1];
  }
  if (vertical) {
    for (int j = 0; j < N; ++j) {
      const int pos = (j + 1) * angle;
      AngularLine<T, N>(dst + static_cast<ptrdiff_t>(j) * stride, ref + (pos >> 5) + 1, pos & 31);
    }
  } else {
    alignas(16) T lines[N][N];
    for (int j = 0; j < N; ++j) {
      const int pos = (j + 1) * angle;
      AngularLine<T, N>(lines[j], ref + (pos >> 5) + 1, pos & 31);
    }
    StoreTransposed<T, N>(dst, stride, lines);
  }
  if (cIdx == 0 && N < 32) {
    const int corner = top[-1];
    if (mode == 26) {
      for (int y = 0; y < N; ++y) {
        dst[static_cast<ptrdiff_t>(y) * stride] = Clip<T>(top[0] + ((left[y] - corner) >> 1), MaxVal);
      }
    } else if (mode == 10) {
      for (int x = 0; x < N; ++x) dst[x] = Clip<T>(left[0] + ((top[x] - corner) >> 1), MaxVal);
    }
  }
}

template <class T, int MaxVal>
void Fill(HevcIntraPredTable* t) {
  t->planar[0] = HevcDsp_IntraPlanarSse4<T, 2>;
  t->planar[1] = HevcDsp_IntraPlanarSse4<T, 3>;
  t->planar[2] = HevcDsp_IntraPlanarSse4<T, 4>;
  t->planar[3] = HevcDsp_IntraPlanarSse4<T, 5>;
  t->angular[0] = HevcDsp_IntraAngularSse4<T, MaxVal, 4>;
  t->angular[1] = HevcDsp_IntraAngularSse4<T, MaxVal, 8>;
  t->angular[2] = HevcDsp_IntraAngularSse4<T, MaxVal, 16>;
  t->angular[3] = HevcDsp_IntraAngularSse4<T, MaxVal, 32>;
}

}  // namespace

void HevcDsp_FillIntraSse41(HevcIntraPredTable* table, int32_t bitDepth) {
  if (bitDepth == 8) {
    Fill<uint8_t, 255>(table);
  } else if (bitDepth == 10) {
    Fill<uint16_t, 1023>(table);
  }
}
