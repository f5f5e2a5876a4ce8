// The SSE2 members of the MPEG-4 decoder's kernel table: the row/column
// inverse DCT (dsp/idct.h), the two intra inverse quantisations, the 8x8
// average, the half-sample predictions and the quarter-sample filter passes.
// All but the inverse DCT give the portable members' bytes.
#include "mpeg4/mpeg4_kernels.h"

#include "dsp/halfpel.h"
#include "dsp/idct.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// The 16x16 half-sample predictions are the layer's shared rows
// (dsp/halfpel.h).
template <int W, bool kAvg>
void Predict(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch, int rnd) {
  const media::HalfPelRowsFn rows = kAvg ? media::kHalfPelAvg16Sse2 : media::kHalfPelPut16Sse2;
  rows(dstPlane + y * pitch + x, pitch, refPlane + (y + (dy >> 1)) * pitch + x + (dx >> 1), pitch, W, dx & 1,
       dy & 1, rnd);
}

// 8x8 half-sample predictions two rows to a register (the 16-wide rows of
// dsp/halfpel.h serve the 16x16 blocks).
inline __m128i RowPair(const uint8_t* p, ptrdiff_t pitch) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pitch)));
}

template <bool kAvg>
inline void FinishPair(uint8_t* d, ptrdiff_t pitch, __m128i v) {
  if (kAvg) v = _mm_avg_epu8(v, RowPair(d, pitch));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + pitch), _mm_unpackhi_epi64(v, v));
}

template <bool kAvg>
void HalfPel8x8Sse2(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch,
                    int rnd) {
  uint8_t* d = dstPlane + y * pitch + x;
  const uint8_t* s = refPlane + (y + (dy >> 1)) * pitch + x + (dx >> 1);
  const int fx = dx & 1, fy = dy & 1;
  // (a + b + 1 - rnd) >> 1: the rounded-up average, less the odd bit when
  // rounding down.
  const __m128i odd = _mm_set1_epi8(static_cast<char>(rnd ? 1 : 0));
  auto average2 = [odd](__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), odd));
  };
  if (!fx && !fy) {
    for (int j = 0; j < 8; j += 2) FinishPair<kAvg>(d + j * pitch, pitch, RowPair(s + j * pitch, pitch));
  } else if (!fy) {
    for (int j = 0; j < 8; j += 2) {
      const uint8_t* r = s + j * pitch;
      FinishPair<kAvg>(d + j * pitch, pitch, average2(RowPair(r, pitch), RowPair(r + 1, pitch)));
    }
  } else if (!fx) {
    __m128i above = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    for (int j = 0; j < 8; j += 2) {
      const __m128i mid = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (j + 1) * pitch));
      const __m128i below = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (j + 2) * pitch));
      FinishPair<kAvg>(d + j * pitch, pitch,
                       average2(_mm_unpacklo_epi64(above, mid), _mm_unpacklo_epi64(mid, below)));
      above = below;
    }
  } else {
    // Horizontal pair sums at 16 bits, each row's kept for the next.
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(2 - rnd));
    auto pairSums = [zero](const uint8_t* p) {
      return _mm_add_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero),
                           _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)), zero));
    };
    __m128i h0 = pairSums(s);
    for (int j = 0; j < 8; j += 2) {
      const __m128i h1 = pairSums(s + (j + 1) * pitch), h2 = pairSums(s + (j + 2) * pitch);
      const __m128i top = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(h0, h1), bias), 2);
      const __m128i bottom = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(h1, h2), bias), 2);
      FinishPair<kAvg>(d + j * pitch, pitch, _mm_packus_epi16(top, bottom));
      h0 = h2;
    }
  }
}

void Average8x8Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int rnd) {
  const __m128i one = _mm_set1_epi8(1);
  for (int j = 0; j < 8; ++j, dst += pitch, src += pitch) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
    __m128i v = _mm_avg_epu8(a, b);
    // Rounding down: the rounded-up average less the odd bit.
    if (rnd) v = _mm_sub_epi8(v, _mm_and_si128(_mm_xor_si128(a, b), one));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
  }
}

// |F| = QP x (2|L| + 1), less 1 for an even QP, formed at 32 bits and
// limited to 2047 (positive) or 2048 (negative); 0 stays 0. The DC is the
// level times the block's scaler, formed like the portable member's.
void DequantIntraH263Sse2(int16_t* blocks, int qp, const int* dcScaler, const uint16_t*) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i twice = _mm_set1_epi16(static_cast<int16_t>(2 * qp));
  const __m128i bias = _mm_set1_epi32(qp - ((qp & 1) ? 0 : 1));
  const __m128i limit = _mm_set1_epi16(2047);
  for (int k = 0; k < 6; ++k) {
    int16_t* b = blocks + 64 * k;
    const int dc = b[0] * dcScaler[k < 4 ? 0 : 1];
    for (int i = 0; i < 64; i += 8) {
      __m128i* p = reinterpret_cast<__m128i*>(b + i);
      const __m128i l = _mm_loadu_si128(p);
      const __m128i sign = _mm_srai_epi16(l, 15);
      const __m128i mag = _mm_sub_epi16(_mm_xor_si128(l, sign), sign);  // unsigned 16-bit
      const __m128i lo = _mm_mullo_epi16(mag, twice), hi = _mm_mulhi_epu16(mag, twice);
      const __m128i lim = _mm_sub_epi16(limit, sign);  // 2048 for negative levels
      __m128i r[2];
      for (int h = 0; h < 2; ++h) {
        __m128i f = _mm_add_epi32(h ? _mm_unpackhi_epi16(lo, hi) : _mm_unpacklo_epi16(lo, hi), bias);
        const __m128i m = h ? _mm_unpackhi_epi16(lim, zero) : _mm_unpacklo_epi16(lim, zero);
        const __m128i over = _mm_cmpgt_epi32(f, m);
        r[h] = _mm_or_si128(_mm_and_si128(over, m), _mm_andnot_si128(over, f));
      }
      __m128i v = _mm_packs_epi32(r[0], r[1]);
      v = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
      v = _mm_andnot_si128(_mm_cmpeq_epi16(l, zero), v);
      _mm_storeu_si128(p, v);
    }
    b[0] = static_cast<int16_t>(dc < -2048 ? -2048 : dc > 2047 ? 2047 : dc);
  }
}

// |F| = (|L| x W[i] x QP) >> 3 with the weight and the quantiser multiplied
// first (at most 255 x 31, 16 bits), the product formed at 32 bits and
// limited to 2047 (positive) or 2048 (negative); 0 stays 0. The DC is the
// level times the block's scaler, formed like the portable member's.
void DequantIntraMpegSse2(int16_t* blocks, int qp, const int* dcScaler, const uint16_t* matrix) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(2047);
  const __m128i q = _mm_set1_epi16(static_cast<int16_t>(qp));
  __m128i weight[8];
  for (int i = 0; i < 8; ++i) {
    weight[i] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(matrix + 8 * i)), q);
  }
  for (int k = 0; k < 6; ++k) {
    int16_t* b = blocks + 64 * k;
    const int dc = b[0] * dcScaler[k < 4 ? 0 : 1];
    for (int i = 0; i < 8; ++i) {
      __m128i* p = reinterpret_cast<__m128i*>(b + 8 * i);
      const __m128i l = _mm_loadu_si128(p);
      const __m128i sign = _mm_srai_epi16(l, 15);
      const __m128i mag = _mm_sub_epi16(_mm_xor_si128(l, sign), sign);  // unsigned 16-bit
      const __m128i lo = _mm_mullo_epi16(mag, weight[i]), hi = _mm_mulhi_epu16(mag, weight[i]);
      const __m128i lim = _mm_sub_epi16(limit, sign);  // 2048 for negative levels
      __m128i r[2];
      for (int h = 0; h < 2; ++h) {
        const __m128i f = _mm_srli_epi32(h ? _mm_unpackhi_epi16(lo, hi) : _mm_unpacklo_epi16(lo, hi), 3);
        const __m128i m = h ? _mm_unpackhi_epi16(lim, zero) : _mm_unpacklo_epi16(lim, zero);
        const __m128i over = _mm_cmpgt_epi32(f, m);
        r[h] = _mm_or_si128(_mm_and_si128(over, m), _mm_andnot_si128(over, f));
      }
      __m128i v = _mm_packs_epi32(r[0], r[1]);
      v = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
      _mm_storeu_si128(p, v);
    }
    b[0] = static_cast<int16_t>(dc < -2048 ? -2048 : dc > 2047 ? 2047 : dc);
  }
}

// ---- quarter-sample passes ----

// Eight filtered samples from the taps x[0..7] = p[i - 3] .. p[i + 4] (16-bit
// lanes, 0..255): the eight-tap half-sample value limited to 0..255, for Q1
// and Q3 averaged with the nearer full sample. Every sum fits 16 bits
// (-3570..11730).
template <int kQuarter>
inline __m128i QpelTaps(const __m128i* x, __m128i bias, __m128i round) {
  const __m128i sum = _mm_sub_epi16(
      _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(x[3], x[4]), _mm_set1_epi16(20)),
                    _mm_mullo_epi16(_mm_add_epi16(x[1], x[6]), _mm_set1_epi16(3))),
      _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(x[2], x[5]), _mm_set1_epi16(6)), _mm_add_epi16(x[0], x[7])));
  __m128i v = _mm_srai_epi16(_mm_add_epi16(sum, bias), 5);
  v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
  if (kQuarter == 1) v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, x[3]), round), 1);
  if (kQuarter == 3) v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, x[4]), round), 1);
  return v;
}

// Stores eight 16-bit samples as bytes, or averages them into what is there
// (rounding up).
template <bool kAvg>
inline void Store8(uint8_t* d, __m128i v) {
  __m128i b = _mm_packus_epi16(v, v);
  if (kAvg) b = _mm_avg_epu8(b, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), b);
}

// Lanes kOff..kOff + 7 of the 16-bit sequence v[0], v[1], v[2] (kOff 0..15).
template <int kOff>
inline __m128i Lanes8(const __m128i* v) {
  if constexpr (kOff >= 8) {
    return Lanes8<kOff - 8>(v + 1);
  } else if constexpr (kOff == 0) {
    return v[0];
  } else {
    return _mm_or_si128(_mm_srli_si128(v[0], 2 * kOff), _mm_slli_si128(v[1], 16 - 2 * kOff));
  }
}

// Eight outputs from the line vectors: v[0] holds p[-8..-1] of their first
// output's group, v[1] p[0..7], v[2] p[8..15].
template <int kQuarter, bool kAvg>
inline void QpelGroup(uint8_t* d, const __m128i* v, __m128i bias, __m128i round) {
  const __m128i x[8] = {Lanes8<5>(v), Lanes8<6>(v), Lanes8<7>(v), Lanes8<8>(v),
                        Lanes8<9>(v), Lanes8<10>(v), Lanes8<11>(v), Lanes8<12>(v)};
  Store8<kAvg>(d, QpelTaps<kQuarter>(x, bias, round));
}

// Horizontal pass: count rows of N + 1 samples, each read once into 16-bit
// vectors of the line (mirrored at both ends by shuffles), then filtered
// eight outputs a step from shifted windows of those vectors.
template <int N, int kQuarter, bool kAvg>
void QpelHSse2(uint8_t* dst, const uint8_t* src, int count, ptrdiff_t pitch, int rc) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(16 - rc));
  const __m128i round = _mm_set1_epi16(static_cast<int16_t>(1 - rc));
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < count; ++r, dst += pitch, src += pitch) {
    // v[j] holds p[8j - 8 .. 8j - 1].
    __m128i v[N / 8 + 2];
    if (N == 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      v[1] = _mm_unpacklo_epi8(b, zero);
      v[N / 8] = _mm_unpackhi_epi8(b, zero);
    } else {
      v[1] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), zero);
    }
    // p[-3..-1] = p[2], p[1], p[0] in the top three lanes.
    v[0] = _mm_slli_si128(_mm_shufflelo_epi16(v[1], _MM_SHUFFLE(0, 0, 1, 2)), 10);
    // p[N..N + 3] = p[N], p[N], p[N - 1], p[N - 2] in the low four lanes.
    __m128i t = _mm_shufflelo_epi16(_mm_srli_si128(v[N / 8], 8), _MM_SHUFFLE(2, 3, 0, 0));
    t = _mm_insert_epi16(t, src[N], 0);
    v[N / 8 + 1] = _mm_insert_epi16(t, src[N], 1);
    QpelGroup<kQuarter, kAvg>(dst, v, bias, round);
    if (N == 16) QpelGroup<kQuarter, kAvg>(dst + 8, v + 1, bias, round);
  }
}

// Vertical pass: count columns of N + 1 samples, eight columns a step (rows
// as 16-bit vectors, the mirrored rows repeated); columns beyond the last
// multiple of eight go through the portable pass.
template <int N, int kQuarter, bool kAvg>
void QpelVSse2(uint8_t* dst, const uint8_t* src, int count, ptrdiff_t pitch, int rc) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(16 - rc));
  const __m128i round = _mm_set1_epi16(static_cast<int16_t>(1 - rc));
  const __m128i zero = _mm_setzero_si128();
  int c = 0;
  for (; c + 8 <= count; c += 8) {
    __m128i rows[N + 7];
    for (int j = -3; j <= N + 3; ++j) {
      const int at = j < 0 ? -1 - j : j > N ? 2 * N + 1 - j : j;
      rows[j + 3] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + at * pitch + c)), zero);
    }
    for (int i = 0; i < N; ++i) Store8<kAvg>(dst + i * pitch + c, QpelTaps<kQuarter>(rows + i, bias, round));
  }
  if (c < count) {
    const Mpeg4QpelPassTable& plain = kAvg ? kMpeg4QpelAvg : kMpeg4QpelPut;
    const int k = (N == 16 ? kQpelV16 : kQpelV8) + (kQuarter == 0 ? 0 : kQuarter == 1 ? 1 : 2);
    plain.pass[k](dst + c, src + c, count - c, pitch, rc);
  }
}

template <bool kAvg>
constexpr Mpeg4QpelPassTable QpelPassesSse2() {
  return {{
      QpelHSse2<16, 0, kAvg>, QpelHSse2<16, 1, kAvg>, QpelHSse2<16, 3, kAvg>,
      QpelVSse2<16, 0, kAvg>, QpelVSse2<16, 1, kAvg>, QpelVSse2<16, 3, kAvg>,
      QpelHSse2<8, 0, kAvg>, QpelHSse2<8, 1, kAvg>, QpelHSse2<8, 3, kAvg>,
      QpelVSse2<8, 0, kAvg>, QpelVSse2<8, 1, kAvg>, QpelVSse2<8, 3, kAvg>,
  }};
}

const Mpeg4QpelPassTable kQpelPutSse2 = QpelPassesSse2<false>();
const Mpeg4QpelPassTable kQpelAvgSse2 = QpelPassesSse2<true>();

}  // namespace

const Mpeg4QpelPassTable* const kMpeg4QpelPutSse2 = &kQpelPutSse2;
const Mpeg4QpelPassTable* const kMpeg4QpelAvgSse2 = &kQpelAvgSse2;

void Mpeg4_AddSse2Kernels(Mpeg4DspTable* t) {
  if (media::kIdctPutBlocksRowColumnSse2) {
    t->idctPut = media::kIdctPutBlocksRowColumnSse2;
    t->idctAdd = media::kIdctAddBlocksRowColumnSse2;
  }
  t->dequantIntraH263 = DequantIntraH263Sse2;
  t->dequantIntraMpeg = DequantIntraMpegSse2;
  t->halfPelPut8x8 = HalfPel8x8Sse2<false>;
  t->halfPelPut16x16 = Predict<16, false>;
  t->average8x8 = Average8x8Sse2;
  t->halfPelAvg8x8 = HalfPel8x8Sse2<true>;
  t->halfPelAvg16x16 = Predict<16, true>;
  t->qpelPutPasses = kMpeg4QpelPutSse2;
  t->qpelAvgPasses = kMpeg4QpelAvgSse2;
}

#else

const Mpeg4QpelPassTable* const kMpeg4QpelPutSse2 = nullptr;
const Mpeg4QpelPassTable* const kMpeg4QpelAvgSse2 = nullptr;

void Mpeg4_AddSse2Kernels(Mpeg4DspTable*) {}

#endif
