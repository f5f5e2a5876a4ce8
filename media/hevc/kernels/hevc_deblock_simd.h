// The body of the vector deblocking members (slots 118 to 121, the unmasked
// luma and chroma edge filters, horizontal and vertical), shared by the
// SSE4.1 and AVX2 files; everything lies in an anonymous namespace, so each
// tier's file compiles its own copy with its own instruction set (the AVX2
// file's copy is the VEX-encoded 128-bit form of the same code). The
// including file includes <immintrin.h> first.
//
// The eight lines of a span sit in the eight 16-bit lanes of one register
// per sample position p3 .. q3 (a vertical edge's rows transposed into it);
// the per-segment decisions are taken on lanes 0, 3, 4 and 7 as the plain
// members take them on lines 0 and 3 of each segment, and the strong and
// normal filters run on all lanes, each lane keeping the result its
// segment's decisions choose.
//
// A span whose segments are not both filtered (tc 0) goes to the plain
// member, so that the vector path reads only what the plain member reads.
// The chroma members filter the same eight lanes (p1 .. q1) and store p0 and
// q0 of every line, which the chroma filter alone modifies.
// The vector path stores the rows (columns) p1 .. q1 of both segments, and
// p2 and q2 too when a segment takes the strong filter; a sample there that
// its filter leaves alone is stored with the value it had, in lines that no
// other edge of the same direction touches.
#ifndef MEDIA_HEVC_KERNELS_HEVC_DEBLOCK_SIMD_H
#define MEDIA_HEVC_KERNELS_HEVC_DEBLOCK_SIMD_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/sse2_transpose.h"
#include "hevc/kernels/hevc_kernels_plain.h"

namespace {

// The plain members of the bit depth, for the spans the vector path leaves.
template <int B>
const HevcTransformFilterTable& PlainTable() {
  static const HevcTransformFilterTable table = [] {
    HevcTransformFilterTable t{};
    HevcDsp_FillDeblockPlain(&t, B);
    return t;
  }();
  return table;
}

// A value per segment: lanes 0 .. 3 from segment 0, 4 .. 7 from segment 1.
inline __m128i SegValue(int s0, int s1) {
  const int16_t a = static_cast<int16_t>(s0), b = static_cast<int16_t>(s1);
  return _mm_setr_epi16(a, a, a, a, b, b, b, b);
}
inline __m128i Clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }

// Lanes 0 .. 3 take lane 0 of v, lanes 4 .. 7 its lane 4: a segment's
// value (taken on its first line) over its four lines.
inline __m128i SegBroadcast(__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0), 0); }
// Lane 0 (4) of the result combines lanes 0 and 3 (4 and 7) of v: the
// segment's first and last line.
inline __m128i SegEnds(__m128i v) { return _mm_srli_si128(v, 6); }

// Filters v[0..7] = p3, p2, p1, p0, q0, q1, q2, q3 (lanes = lines). Returns
// 0 when neither segment is filtered, 2 when one takes the strong filter, 1
// otherwise; v holds the filtered samples. The decisions are taken on lines
// 0 and 3 of each segment (lanes 0, 3, 4 and 7) as the plain members take
// them, in 16-bit lanes: at 10 bits no sum they form exceeds 16368.
template <int B>
int FilterLines(__m128i* v, const int32_t* beta, const int32_t* tc) {
  const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
  const __m128i tcv = SegValue(tc[0] * (1 << (B - 8)), tc[1] * (1 << (B - 8)));
  const __m128i bt = SegValue(beta[0] * (1 << (B - 8)), beta[1] * (1 << (B - 8)));
  // dp and dq of every line, and their sums over each segment's lines 0 and 3.
  const __m128i dP = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(p2, _mm_add_epi16(p1, p1)), p0));
  const __m128i dQ = _mm_abs_epi16(_mm_add_epi16(_mm_sub_epi16(q2, _mm_add_epi16(q1, q1)), q0));
  const __m128i dpq = _mm_add_epi16(dP, dQ);
  const __m128i on = SegBroadcast(_mm_cmpgt_epi16(bt, _mm_add_epi16(dpq, SegEnds(dpq))));
  if (_mm_movemask_epi8(on) == 0) return 0;
  const __m128i strongLine = _mm_and_si128(
      _mm_and_si128(_mm_cmpgt_epi16(_mm_srai_epi16(bt, 3), _mm_add_epi16(_mm_abs_epi16(_mm_sub_epi16(p3, p0)),
                                                                         _mm_abs_epi16(_mm_sub_epi16(q0, q3)))),
                    _mm_cmpgt_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(tcv, 2), tcv),
                                                                 _mm_set1_epi16(1)),
                                                   1),
                                    _mm_abs_epi16(_mm_sub_epi16(p0, q0)))),
      _mm_cmpgt_epi16(_mm_srai_epi16(bt, 2), _mm_add_epi16(dpq, dpq)));
  const __m128i strongM = _mm_and_si128(on, SegBroadcast(_mm_and_si128(strongLine, SegEnds(strongLine))));
  const __m128i side = _mm_srai_epi16(_mm_add_epi16(bt, _mm_srai_epi16(bt, 1)), 3);
  const __m128i dEpM = SegBroadcast(_mm_cmpgt_epi16(side, _mm_add_epi16(dP, SegEnds(dP))));
  const __m128i dEqM = SegBroadcast(_mm_cmpgt_epi16(side, _mm_add_epi16(dQ, SegEnds(dQ))));
  const __m128i zero = _mm_setzero_si128(), maxv = _mm_set1_epi16((1 << B) - 1);
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);

  // Strong filter.
  const __m128i tc2 = _mm_add_epi16(tcv, tcv);
  auto near = [&](__m128i x, __m128i orig) {
    return Clamp(x, _mm_sub_epi16(orig, tc2), _mm_add_epi16(orig, tc2));
  };
  const __m128i p0q0 = _mm_add_epi16(p0, q0);
  const __m128i sP0 = near(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, q1), four),
                                                        _mm_slli_epi16(_mm_add_epi16(p1, p0q0), 1)), 3), p0);
  const __m128i sP1 = near(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(p0q0, two)), 2), p1);
  const __m128i sP2 = near(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(p2, _mm_slli_epi16(p2, 1))),
                                                        _mm_add_epi16(_mm_add_epi16(p1, p0q0), four)), 3), p2);
  const __m128i sQ0 = near(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p1, q2), four),
                                                        _mm_slli_epi16(_mm_add_epi16(q1, p0q0), 1)), 3), q0);
  const __m128i sQ1 = near(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(p0q0, two)), 2), q1);
  const __m128i sQ2 = near(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(q2, _mm_slli_epi16(q2, 1))),
                                                        _mm_add_epi16(_mm_add_epi16(q1, p0q0), four)), 3), q2);

  // Normal filter.
  const __m128i d9 = _mm_sub_epi16(q0, p0), d3 = _mm_sub_epi16(q1, p1);
  __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(d9, 3), d9), _mm_add_epi16(_mm_slli_epi16(d3, 1), d3)),
                    _mm_set1_epi16(8)),
      4);
  const __m128i tc10 = _mm_mullo_epi16(tcv, _mm_set1_epi16(10));
  const __m128i lineOn = _mm_cmpgt_epi16(tc10, _mm_abs_epi16(delta));
  delta = Clamp(delta, _mm_sub_epi16(zero, tcv), tcv);
  const __m128i nP0 = Clamp(_mm_add_epi16(p0, delta), zero, maxv);
  const __m128i nQ0 = Clamp(_mm_sub_epi16(q0, delta), zero, maxv);
  const __m128i half = _mm_srai_epi16(tcv, 1), mhalf = _mm_sub_epi16(zero, half);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i dp = Clamp(
      _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p0), one), 1), p1), delta), 1),
      mhalf, half);
  const __m128i dq = Clamp(
      _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q0), one), 1), q1), delta), 1),
      mhalf, half);
  const __m128i nP1 = Clamp(_mm_add_epi16(p1, dp), zero, maxv);
  const __m128i nQ1 = Clamp(_mm_add_epi16(q1, dq), zero, maxv);

  const __m128i normalM = _mm_and_si128(_mm_andnot_si128(strongM, on), lineOn);
  const __m128i epM = _mm_and_si128(normalM, dEpM);
  const __m128i eqM = _mm_and_si128(normalM, dEqM);
  auto pick = [](__m128i orig, __m128i s, __m128i sm, __m128i n, __m128i nm) {
    return _mm_blendv_epi8(_mm_blendv_epi8(orig, n, nm), s, sm);
  };
  v[1] = _mm_blendv_epi8(p2, sP2, strongM);
  v[2] = pick(p1, sP1, strongM, nP1, epM);
  v[3] = pick(p0, sP0, strongM, nP0, normalM);
  v[4] = pick(q0, sQ0, strongM, nQ0, normalM);
  v[5] = pick(q1, sQ1, strongM, nQ1, eqM);
  v[6] = _mm_blendv_epi8(q2, sQ2, strongM);
  return _mm_movemask_epi8(strongM) != 0 ? 2 : 1;
}

template <class T>
inline __m128i LoadRow(const T* p) {
  if constexpr (sizeof(T) == 1) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}
template <class T>
inline void StoreRow(T* p, __m128i v) {
  if constexpr (sizeof(T) == 1) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

template <class T>
inline ptrdiff_t RowStep(int32_t stride) {
  return sizeof(T) == 1 ? static_cast<ptrdiff_t>(stride) : static_cast<ptrdiff_t>(static_cast<uint32_t>(stride) >> 1);
}

template <class T, int B>
void HevcDsp_DeblockLumaHorEdgeVec(uint8_t* q0, int32_t stride, const int32_t* beta, const int32_t* tc) {
  if (tc[0] <= 0 || tc[1] <= 0) {
    PlainTable<B>().deblockLumaHorEdge(q0, stride, beta, tc);
    return;
  }
  T* base = reinterpret_cast<T*>(q0);
  const ptrdiff_t step = RowStep<T>(stride);
  __m128i v[8];
  for (int i = 0; i < 8; ++i) v[i] = LoadRow(base + (i - 4) * step);
  const int filtered = FilterLines<B>(v, beta, tc);
  if (filtered == 0) return;
  const bool strong = filtered == 2;
  for (int i = strong ? 1 : 2; i <= (strong ? 6 : 5); ++i) StoreRow(base + (i - 4) * step, v[i]);
}

template <class T, int B>
void HevcDsp_DeblockLumaVerEdgeVec(uint8_t* q0, int32_t stride, const int32_t* beta, const int32_t* tc) {
  if (tc[0] <= 0 || tc[1] <= 0) {
    PlainTable<B>().deblockLumaVerEdge(q0, stride, beta, tc);
    return;
  }
  T* base = reinterpret_cast<T*>(q0) - 4;
  const ptrdiff_t step = RowStep<T>(stride);
  __m128i v[8];
  for (int k = 0; k < 8; ++k) v[k] = LoadRow(base + k * step);
  Sse2Transpose8x8Epi16(v);
  const int filtered = FilterLines<B>(v, beta, tc);
  if (filtered == 0) return;
  const bool strong = filtered == 2;
  Sse2Transpose8x8Epi16(v);
  // Each line stores p1 .. q1 (lanes 2 .. 5), and p2 and q2 (lanes 1 and 6)
  // when a segment took the strong filter.
  for (int k = 0; k < 8; ++k) {
    T* line = base + k * step;
    if constexpr (sizeof(T) == 1) {
      const __m128i bytes = _mm_packus_epi16(v[k], v[k]);
      const int32_t mid = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 2));
      memcpy(line + 2, &mid, 4);
      if (strong) {
        line[1] = static_cast<T>(_mm_extract_epi8(bytes, 1));
        line[6] = static_cast<T>(_mm_extract_epi8(bytes, 6));
      }
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 2), _mm_srli_si128(v[k], 4));
      if (strong) {
        line[1] = static_cast<T>(_mm_extract_epi16(v[k], 1));
        line[6] = static_cast<T>(_mm_extract_epi16(v[k], 6));
      }
    }
  }
}

// The chroma filter on lanes of p1, p0, q0, q1: p0 and q0 replaced.
template <int B>
inline void ChromaLines(__m128i p1, __m128i* p0, __m128i* q0, __m128i q1, const int32_t* tc) {
  const __m128i tcv = SegValue(tc[0] * (1 << (B - 8)), tc[1] * (1 << (B - 8)));
  const __m128i zero = _mm_setzero_si128(), maxv = _mm_set1_epi16((1 << B) - 1);
  const __m128i d = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(*q0, *p0), 2), _mm_sub_epi16(p1, q1)),
                    _mm_set1_epi16(4)),
      3);
  const __m128i delta = Clamp(d, _mm_sub_epi16(zero, tcv), tcv);
  *p0 = Clamp(_mm_add_epi16(*p0, delta), zero, maxv);
  *q0 = Clamp(_mm_sub_epi16(*q0, delta), zero, maxv);
}

template <class T, int B>
void HevcDsp_DeblockChromaHorEdgeVec(uint8_t* q0, int32_t stride, const int32_t* tc) {
  if (tc[0] <= 0 || tc[1] <= 0) {
    PlainTable<B>().deblockChromaHorEdge(q0, stride, tc);
    return;
  }
  T* base = reinterpret_cast<T*>(q0);
  const ptrdiff_t step = RowStep<T>(stride);
  __m128i p0 = LoadRow(base - step), q0v = LoadRow(base);
  ChromaLines<B>(LoadRow(base - 2 * step), &p0, &q0v, LoadRow(base + step), tc);
  StoreRow(base - step, p0);
  StoreRow(base, q0v);
}

// The four samples p1 .. q1 of one line of a vertical edge in lanes 0 .. 3.
template <class T>
inline __m128i LoadQuad(const T* p) {
  if constexpr (sizeof(T) == 1) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(v));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}

template <class T, int B>
void HevcDsp_DeblockChromaVerEdgeVec(uint8_t* q0, int32_t stride, const int32_t* tc) {
  if (tc[0] <= 0 || tc[1] <= 0) {
    PlainTable<B>().deblockChromaVerEdge(q0, stride, tc);
    return;
  }
  T* base = reinterpret_cast<T*>(q0) - 2;
  const ptrdiff_t step = RowStep<T>(stride);
  __m128i r[8];
  for (int k = 0; k < 8; ++k) r[k] = LoadQuad(base + k * step);
  // Lines 0 .. 7 of p1, p0, q0 and q1 in the lanes of one register each.
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i a2 = _mm_unpacklo_epi16(r[4], r[5]), a3 = _mm_unpacklo_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
  __m128i p0 = _mm_unpackhi_epi64(b0, b2), q0v = _mm_unpacklo_epi64(b1, b3);
  ChromaLines<B>(_mm_unpacklo_epi64(b0, b2), &p0, &q0v, _mm_unpackhi_epi64(b1, b3), tc);
  // (p0, q0) of each line side by side, stored as one pair.
  const __m128i lo = _mm_unpacklo_epi16(p0, q0v), hi = _mm_unpackhi_epi16(p0, q0v);
  if constexpr (sizeof(T) == 1) {
    const __m128i bytes = _mm_packus_epi16(lo, hi);
    alignas(16) uint16_t pairs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs), bytes);
    for (int k = 0; k < 8; ++k) memcpy(base + k * step + 1, &pairs[k], 2);
  } else {
    alignas(16) uint32_t pairs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 4), hi);
    for (int k = 0; k < 8; ++k) memcpy(base + k * step + 1, &pairs[k], 4);
  }
}

}  // namespace

#endif  // MEDIA_HEVC_KERNELS_HEVC_DEBLOCK_SIMD_H
