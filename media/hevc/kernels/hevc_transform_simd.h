// The body of the vector inverse transforms, shared by the SSE4.1 and AVX2
// files. Everything here lies in an anonymous namespace: each tier's file
// compiles its own copy with its own instruction set, so no routine compiled
// for a higher tier can stand in for a lower one at link time. The including
// file includes <immintrin.h> first and defines the vector traits it uses.
//
// Arithmetic (that of the plain members, hevc_residual.cpp): pass 1 on the
// columns with 32-bit sums, + 64, >> 7, saturated to 16 bits by the pack;
// pass 2 on the rows, + 2^(bdShift - 1), >> bdShift (bdShift = 20 - B),
// saturated by the pack; the residual is added to the prediction with
// signed 16-bit saturation and clipped to 0 .. 2^B - 1. The one-dimensional
// transforms use the even-odd decomposition, whose sums equal the full
// matrix product. The coefficient block is only read.
#ifndef MEDIA_HEVC_KERNELS_HEVC_TRANSFORM_SIMD_H
#define MEDIA_HEVC_KERNELS_HEVC_TRANSFORM_SIMD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/sse2_transpose.h"

namespace {

// Row k of the N-point matrix is row k * 32 / N of the 32-point one; only
// the entries the odd parts use are tabled, as (low, high) 16-bit pairs in
// one 32-bit word: entry [j][p] pairs rows 4p + 1 and 4p + 3 at column j.
constexpr int8_t kTxDct32[32][16] = {
#define R(...) {__VA_ARGS__}
    R(64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64),
    R(90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4),
    R(90, 87, 80, 70, 57, 43, 25, 9, -9, -25, -43, -57, -70, -80, -87, -90),
    R(90, 82, 67, 46, 22, -4, -31, -54, -73, -85, -90, -88, -78, -61, -38, -13),
    R(89, 75, 50, 18, -18, -50, -75, -89, -89, -75, -50, -18, 18, 50, 75, 89),
    R(88, 67, 31, -13, -54, -82, -90, -78, -46, -4, 38, 73, 90, 85, 61, 22),
    R(87, 57, 9, -43, -80, -90, -70, -25, 25, 70, 90, 80, 43, -9, -57, -87),
    R(85, 46, -13, -67, -90, -73, -22, 38, 82, 88, 54, -4, -61, -90, -78, -31),
    R(83, 36, -36, -83, -83, -36, 36, 83, 83, 36, -36, -83, -83, -36, 36, 83),
    R(82, 22, -54, -90, -61, 13, 78, 85, 31, -46, -90, -67, 4, 73, 88, 38),
    R(80, 9, -70, -87, -25, 57, 90, 43, -43, -90, -57, 25, 87, 70, -9, -80),
    R(78, -4, -82, -73, 13, 85, 67, -22, -88, -61, 31, 90, 54, -38, -90, -46),
    R(75, -18, -89, -50, 50, 89, 18, -75, -75, 18, 89, 50, -50, -89, -18, 75),
    R(73, -31, -90, -22, 78, 67, -38, -90, -13, 82, 61, -46, -88, -4, 85, 54),
    R(70, -43, -87, 9, 90, 25, -80, -57, 57, 80, -25, -90, -9, 87, 43, -70),
    R(67, -54, -78, 38, 85, -22, -90, 4, 90, 13, -88, -31, 82, 46, -73, -61),
    R(64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64),
    R(61, -73, -46, 82, 31, -88, -13, 90, -4, -90, 22, 85, -38, -78, 54, 67),
    R(57, -80, -25, 90, -9, -87, 43, 70, -70, -43, 87, 9, -90, 25, 80, -57),
    R(54, -85, -4, 88, -46, -61, 82, 13, -90, 38, 67, -78, -22, 90, -31, -73),
    R(50, -89, 18, 75, -75, -18, 89, -50, -50, 89, -18, -75, 75, 18, -89, 50),
    R(46, -90, 38, 54, -90, 31, 61, -88, 22, 67, -85, 13, 73, -82, 4, 78),
    R(43, -90, 57, 25, -87, 70, 9, -80, 80, -9, -70, 87, -25, -57, 90, -43),
    R(38, -88, 73, -4, -67, 90, -46, -31, 85, -78, 13, 61, -90, 54, 22, -82),
    R(36, -83, 83, -36, -36, 83, -83, 36, 36, -83, 83, -36, -36, 83, -83, 36),
    R(31, -78, 90, -61, 4, 54, -88, 82, -38, -22, 73, -90, 67, -13, -46, 85),
    R(25, -70, 90, -80, 43, 9, -57, 87, -87, 57, -9, -43, 80, -90, 70, -25),
    R(22, -61, 85, -90, 73, -38, -4, 46, -78, 90, -82, 54, -13, -31, 67, -88),
    R(18, -50, 75, -89, 89, -75, 50, -18, -18, 50, -75, 89, -89, 75, -50, 18),
    R(13, -38, 61, -78, 88, -90, 85, -73, 54, -31, 4, 22, -46, 67, -82, 90),
    R(9, -25, 43, -57, 70, -80, 87, -90, 90, -87, 80, -70, 57, -43, 25, -9),
    R(4, -13, 22, -31, 38, -46, 54, -61, 67, -73, 78, -82, 85, -88, 90, -90),
#undef R
};

constexpr int32_t TxPair(int a, int b) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) |
                              static_cast<uint16_t>(a));
}

template <int N>
struct TxOddPairs {
  int32_t v[N / 2][N / 4];
  constexpr TxOddPairs() : v() {
    for (int j = 0; j < N / 2; ++j) {
      for (int p = 0; p < N / 4; ++p) {
        v[j][p] = TxPair(kTxDct32[(4 * p + 1) * (32 / N)][j], kTxDct32[(4 * p + 3) * (32 / N)][j]);
      }
    }
  }
};
template <int N>
constexpr TxOddPairs<N> kTxOdd{};

// Eight (or sixteen) 32-bit sums of one output of a one-dimensional
// transform, lanes in the order the 16-bit interleaves leave them.
template <class V>
struct TxAcc {
  typename V::Reg lo, hi;
};

// The N-point inverse DCT of the inputs x[0], x[S], x[2S], ... (one vector
// of 16-bit values per input, one lane per transformed line) into y[0 .. N).
// Inputs at indices K and above are known to be zero: they are not read,
// and the products they would feed are left out (they add nothing, so the
// sums are the full transform's).
template <class V, int N, int S, int K>
void TxIdct(const typename V::Reg* x, TxAcc<V>* y) {
  using Reg = typename V::Reg;
  if constexpr (N == 4) {
    const Reg zero = V::Zero();
    const Reg x2 = 2 * S < K ? x[2 * S] : zero;
    const Reg p02l = V::UnpackLo(x[0], x2), p02h = V::UnpackHi(x[0], x2);
    const Reg c64 = V::Set32(TxPair(64, 64)), c64n = V::Set32(TxPair(64, -64));
    const TxAcc<V> e0{V::Madd(p02l, c64), V::Madd(p02h, c64)};
    const TxAcc<V> e1{V::Madd(p02l, c64n), V::Madd(p02h, c64n)};
    if constexpr (S < K) {
      const Reg x3 = 3 * S < K ? x[3 * S] : zero;
      const Reg p13l = V::UnpackLo(x[S], x3), p13h = V::UnpackHi(x[S], x3);
      const Reg c83 = V::Set32(TxPair(83, 36)), c36 = V::Set32(TxPair(36, -83));
      const TxAcc<V> o0{V::Madd(p13l, c83), V::Madd(p13h, c83)};
      const TxAcc<V> o1{V::Madd(p13l, c36), V::Madd(p13h, c36)};
      y[0] = {V::Add32(e0.lo, o0.lo), V::Add32(e0.hi, o0.hi)};
      y[1] = {V::Add32(e1.lo, o1.lo), V::Add32(e1.hi, o1.hi)};
      y[2] = {V::Sub32(e1.lo, o1.lo), V::Sub32(e1.hi, o1.hi)};
      y[3] = {V::Sub32(e0.lo, o0.lo), V::Sub32(e0.hi, o0.hi)};
    } else {
      y[0] = y[3] = e0;
      y[1] = y[2] = e1;
    }
  } else {
    TxAcc<V> e[N / 2];
    TxIdct<V, N / 2, 2 * S, K>(x, e);
    // The odd inputs come in pairs (4p + 1, 4p + 3); the pairs whose first
    // input lies below K are a prefix.
    constexpr int kPairs = [] {
      int n = 0;
      for (int p = 0; p < N / 4; ++p) n += (4 * p + 1) * S < K ? 1 : 0;
      return n;
    }();
    if constexpr (kPairs == 0) {
      for (int j = 0; j < N / 2; ++j) y[j] = y[N - 1 - j] = e[j];
    } else {
      Reg pl[kPairs], ph[kPairs];
      for (int p = 0; p < kPairs; ++p) {
        const Reg b = (4 * p + 3) * S < K ? x[(4 * p + 3) * S] : V::Zero();
        pl[p] = V::UnpackLo(x[(4 * p + 1) * S], b);
        ph[p] = V::UnpackHi(x[(4 * p + 1) * S], b);
      }
      for (int j = 0; j < N / 2; ++j) {
        const Reg c0 = V::Set32(kTxOdd<N>.v[j][0]);
        Reg ol = V::Madd(pl[0], c0), oh = V::Madd(ph[0], c0);
        for (int p = 1; p < kPairs; ++p) {
          const Reg c = V::Set32(kTxOdd<N>.v[j][p]);
          ol = V::Add32(ol, V::Madd(pl[p], c));
          oh = V::Add32(oh, V::Madd(ph[p], c));
        }
        y[j] = {V::Add32(e[j].lo, ol), V::Add32(e[j].hi, oh)};
        y[N - 1 - j] = {V::Sub32(e[j].lo, ol), V::Sub32(e[j].hi, oh)};
      }
    }
  }
}

// (v + round) >> shift on both halves, packed with signed saturation.
template <class V>
inline typename V::Reg TxRoundPack(const TxAcc<V>& a, typename V::Reg round, int shift) {
  return V::Packs32(V::Srai32(V::Add32(a.lo, round), shift),
                    V::Srai32(V::Add32(a.hi, round), shift));
}


// One pass over an N x N block of 16-bit values (rows of N, N >= 8): every
// group of V::kLanes columns is transformed, and output i of column x is
// stored at out[x * N + i], that is transposed, so that the next pass again
// works on columns and the second pass leaves the block in row order.
// Rows K and above of the input are zero, and so are the columns from
// group `groups` on: their outputs are zero ((round) >> shift is 0) and are
// stored without a transform.
template <class V, int N, int K>
void TxPass(const int16_t* in, int16_t* out, int32_t round, int shift, int groups) {
  using Reg = typename V::Reg;
  const Reg r = V::Set32(round);
  const int end = groups * V::kLanes;
  for (int g = 0; g < end; g += V::kLanes) {
    Reg x[K];
    for (int k = 0; k < K; ++k) x[k] = V::Load(in + k * N + g);
    TxAcc<V> y[N];
    TxIdct<V, N, 1, K>(x, y);
    for (int i0 = 0; i0 < N; i0 += 8) {
      Reg p[8];
      for (int i = 0; i < 8; ++i) p[i] = TxRoundPack<V>(y[i0 + i], r, shift);
      for (int h = 0; h < V::kLanes / 8; ++h) {
        __m128i t[8];
        for (int i = 0; i < 8; ++i) t[i] = V::Half(p[i], h);
        Sse2Transpose8x8Epi16(t);
        for (int c = 0; c < 8; ++c) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (g + 8 * h + c) * N + i0), t[c]);
        }
      }
    }
  }
  if (end < N) memset(out + end * N, 0, sizeof(int16_t) * static_cast<size_t>(N - end) * N);
}

// TxPass with K the least of 4, 8, 16 and 32 (at most N) that is at least
// `rows`, the count of input rows up to the last non-zero one.
template <class V, int N>
void TxPassSparse(const int16_t* in, int16_t* out, int32_t round, int shift, int rows, int groups) {
  if (rows <= 4) {
    TxPass<V, N, 4>(in, out, round, shift, groups);
    return;
  }
  if constexpr (N > 8) {
    if (rows <= 8) {
      TxPass<V, N, 8>(in, out, round, shift, groups);
      return;
    }
  }
  if constexpr (N > 16) {
    if (rows <= 16) {
      TxPass<V, N, 16>(in, out, round, shift, groups);
      return;
    }
  }
  TxPass<V, N, N>(in, out, round, shift, groups);
}

// The extent of the non-zero coefficients of an N x N block (N >= 16): the
// count of rows up to the last with a non-zero value, and that of columns.
template <int N>
inline void TxExtent(const int16_t* c, int* rows, int* cols) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc[N / 8];
  for (int i = 0; i < N / 8; ++i) acc[i] = zero;
  int r = 0;
  for (int y = 0; y < N; ++y) {
    __m128i any = zero;
    for (int i = 0; i < N / 8; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + y * N + 8 * i));
      acc[i] = _mm_or_si128(acc[i], v);
      any = _mm_or_si128(any, v);
    }
    if (!_mm_testz_si128(any, any)) r = y + 1;
  }
  // Two mask bits per 16-bit lane, set where the lane is non-zero.
  uint64_t mask = 0;
  for (int i = 0; i < N / 8; ++i) {
    const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(acc[i], zero))) ^ 0xFFFFu;
    mask |= static_cast<uint64_t>(m) << (16 * i);
  }
  *rows = r;
  *cols = mask ? (63 - __builtin_clzll(mask)) / 2 + 1 : 0;
}

// Adds an N x N residual block (rows of N) to the prediction, 8 samples at a
// time, with signed saturation, and clips to 0 .. 2^B - 1.
template <class T, int B, int N>
void TxAddBlock(uint8_t* dst, const int16_t* res, int32_t stride) {
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  for (int y = 0; y < N; ++y) {
    T* row = reinterpret_cast<T*>(dst + y * s);
    for (int x = 0; x < N; x += 8) {
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + y * N + x));
      if constexpr (sizeof(T) == 1) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)),
                                            _mm_setzero_si128());
        const __m128i v = _mm_adds_epi16(p, r);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(v, v));
      } else {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        __m128i v = _mm_adds_epi16(p, r);
        v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16((1 << B) - 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), v);
      }
    }
  }
}

// The residual of a block whose only non-zero coefficient is the DC one,
// dc: every output of the first pass is (64 dc + 64) >> 7 clipped to 16 bits
// (as the pack clips it), every one of the second pass
// (64 e + 2^(bdShift - 1)) >> bdShift of that, a value well inside 16 bits.
template <int B>
inline int32_t TxDcResidual(int32_t dc) {
  constexpr int kBdShift = 20 - B;
  int32_t e = (64 * dc + 64) >> 7;
  e = e < -32768 ? -32768 : (e > 32767 ? 32767 : e);
  return (64 * e + (1 << (kBdShift - 1))) >> kBdShift;
}

// Adds the residual r to every sample of an N x N block, as TxAddBlock adds
// a block of r.
template <class T, int B, int N>
void TxAddConstant(uint8_t* dst, int32_t r, int32_t stride) {
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  const __m128i rv = _mm_set1_epi16(static_cast<int16_t>(r));
  for (int y = 0; y < N; ++y) {
    T* row = reinterpret_cast<T*>(dst + y * s);
    for (int x = 0; x < N; x += 8) {
      if constexpr (sizeof(T) == 1) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)),
                                            _mm_setzero_si128());
        const __m128i v = _mm_adds_epi16(p, rv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(v, v));
      } else {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        __m128i v = _mm_adds_epi16(p, rv);
        v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16((1 << B) - 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), v);
      }
    }
  }
}

// The N x N inverse DCT (N >= 8) over vectors V: both passes into stack
// scratch, then one sweep over the destination. From N = 16 on, the passes
// leave out the rows and columns past the last non-zero coefficient. A block
// with the DC coefficient alone adds one value to every sample, without the
// passes.
template <class V, class T, int B, int N>
void TxInverseDct(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  constexpr int kBdShift = 20 - B;
  alignas(32) int16_t a[N * N];
  alignas(32) int16_t b[N * N];
  if constexpr (N == 8) {
    // Too small for the extent scan to pay for itself; whether the DC
    // coefficient stands alone is one sweep of ORs.
    __m128i rest = _mm_insert_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs)), 0, 0);
    for (int i = 1; i < 8; ++i) {
      rest = _mm_or_si128(rest, _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * i)));
    }
    if (_mm_testz_si128(rest, rest)) {
      TxAddConstant<T, B, N>(dst, TxDcResidual<B>(coeffs[0]), stride);
      return;
    }
    TxPass<V, N, N>(coeffs, a, 64, 7, N / V::kLanes);
    TxPass<V, N, N>(a, b, 1 << (kBdShift - 1), kBdShift, N / V::kLanes);
    TxAddBlock<T, B, N>(dst, b, stride);
  } else {
    int rows, cols;
    TxExtent<N>(coeffs, &rows, &cols);
    // An all-zero block adds nothing.
    if (!rows) return;
    if (rows == 1 && cols == 1) {
      TxAddConstant<T, B, N>(dst, TxDcResidual<B>(coeffs[0]), stride);
      return;
    }
    // Pass 1 skips the column groups past the last non-zero column; its
    // output rows from there on are zero, so pass 2 has `cols` input rows.
    TxPassSparse<V, N>(coeffs, a, 64, 7, rows, (cols + V::kLanes - 1) / V::kLanes);
    TxPassSparse<V, N>(a, b, 1 << (kBdShift - 1), kBdShift, cols, N / V::kLanes);
    TxAddBlock<T, B, N>(dst, b, stride);
  }
}

// The 4 x 4 DST or DCT: the block is two registers of two rows each. Each
// output is two pair products; the intermediate is transposed by 16-bit
// interleaves between the passes and after them.
template <class T, int B, bool kDst>
void TxInverse4x4(uint8_t* dst, int16_t* coeffs, int32_t stride) {
  constexpr int kBdShift = 20 - B;
  // M[k][j]: frequency k, position j.
  static constexpr int kM[2][4][4] = {
      {{64, 64, 64, 64}, {83, 36, -36, -83}, {64, -64, -64, 64}, {36, -83, 83, -36}},
      {{29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}}};
  constexpr auto& M = kM[kDst ? 1 : 0];
  const __m128i c02[4] = {_mm_set1_epi32(TxPair(M[0][0], M[2][0])), _mm_set1_epi32(TxPair(M[0][1], M[2][1])),
                          _mm_set1_epi32(TxPair(M[0][2], M[2][2])), _mm_set1_epi32(TxPair(M[0][3], M[2][3]))};
  const __m128i c13[4] = {_mm_set1_epi32(TxPair(M[1][0], M[3][0])), _mm_set1_epi32(TxPair(M[1][1], M[3][1])),
                          _mm_set1_epi32(TxPair(M[1][2], M[3][2])), _mm_set1_epi32(TxPair(M[1][3], M[3][3]))};
  // a holds inputs 0 and 1 (four lanes each), b inputs 2 and 3; returns the
  // outputs packed as [0 | 1] and [2 | 3].
  auto pass = [&](__m128i a, __m128i b, int round, int shift, __m128i* o01, __m128i* o23) {
    const __m128i p02 = _mm_unpacklo_epi16(a, b), p13 = _mm_unpackhi_epi16(a, b);
    const __m128i r = _mm_set1_epi32(round);
    __m128i y[4];
    for (int j = 0; j < 4; ++j) {
      const __m128i s = _mm_add_epi32(_mm_madd_epi16(p02, c02[j]), _mm_madd_epi16(p13, c13[j]));
      y[j] = _mm_srai_epi32(_mm_add_epi32(s, r), shift);
    }
    *o01 = _mm_packs_epi32(y[0], y[1]);
    *o23 = _mm_packs_epi32(y[2], y[3]);
  };
  // [row 0 | row 1], [row 2 | row 3] -> [column 0 | column 1], [column 2 | column 3].
  auto transpose = [](__m128i* a, __m128i* b) {
    const __m128i t0 = _mm_unpacklo_epi16(*a, *b), t1 = _mm_unpackhi_epi16(*a, *b);
    *a = _mm_unpacklo_epi16(t0, t1);
    *b = _mm_unpackhi_epi16(t0, t1);
  };
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8));
  // Pass 1: lanes are columns; outputs are rows.
  pass(a, b, 64, 7, &a, &b);
  transpose(&a, &b);
  // Pass 2: lanes are rows; outputs are columns.
  pass(a, b, 1 << (kBdShift - 1), kBdShift, &a, &b);
  transpose(&a, &b);
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  uint8_t* r0 = dst;
  uint8_t* r1 = dst + s;
  uint8_t* r2 = dst + 2 * s;
  uint8_t* r3 = dst + 3 * s;
  if constexpr (sizeof(T) == 1) {
    auto load2 = [](const uint8_t* p, const uint8_t* q) {
      int32_t u, v;
      memcpy(&u, p, 4);
      memcpy(&v, q, 4);
      return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(u), _mm_cvtsi32_si128(v)),
                               _mm_setzero_si128());
    };
    const __m128i v01 = _mm_adds_epi16(load2(r0, r1), a);
    const __m128i v23 = _mm_adds_epi16(load2(r2, r3), b);
    const __m128i out = _mm_packus_epi16(v01, v23);
    const int32_t w0 = _mm_cvtsi128_si32(out), w1 = _mm_cvtsi128_si32(_mm_srli_si128(out, 4));
    const int32_t w2 = _mm_cvtsi128_si32(_mm_srli_si128(out, 8)),
                  w3 = _mm_cvtsi128_si32(_mm_srli_si128(out, 12));
    memcpy(r0, &w0, 4);
    memcpy(r1, &w1, 4);
    memcpy(r2, &w2, 4);
    memcpy(r3, &w3, 4);
  } else {
    const __m128i zero = _mm_setzero_si128(), maxv = _mm_set1_epi16((1 << B) - 1);
    auto load2 = [](const uint8_t* p, const uint8_t* q) {
      return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
    };
    const __m128i v01 = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(load2(r0, r1), a), zero), maxv);
    const __m128i v23 = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(load2(r2, r3), b), zero), maxv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r0), v01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r1), _mm_unpackhi_epi64(v01, v01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r2), v23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r3), _mm_unpackhi_epi64(v23, v23));
  }
}

// The 128-bit vector traits: eight 16-bit lanes.
struct TxV128 {
  using Reg = __m128i;
  static constexpr int kLanes = 8;
  static Reg Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Reg UnpackLo(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
  static Reg UnpackHi(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }
  static Reg Madd(Reg a, Reg b) { return _mm_madd_epi16(a, b); }
  static Reg Add32(Reg a, Reg b) { return _mm_add_epi32(a, b); }
  static Reg Sub32(Reg a, Reg b) { return _mm_sub_epi32(a, b); }
  static Reg Set32(int32_t v) { return _mm_set1_epi32(v); }
  static Reg Zero() { return _mm_setzero_si128(); }
  static Reg Srai32(Reg a, int s) { return _mm_srai_epi32(a, s); }
  static Reg Packs32(Reg a, Reg b) { return _mm_packs_epi32(a, b); }
  static __m128i Half(Reg a, int) { return a; }
};

}  // namespace

#endif
