// The body of the vector interpolation kernels (the full-sample copy among
// them) and of the prediction outputs, shared by the SSE4.1 and AVX2 files; everything lies
// in an anonymous namespace, so each tier's file compiles its own copy with
// its own instruction set (see hevc_transform_simd.h). The including file includes <immintrin.h> first
// and sets kMcWide: true lets rows of 16 or more columns take 256-bit steps.
//
// Arithmetic (that of the plain members, hevc_mc.cpp): 8-bit samples are
// multiplied in adjacent pairs with signed byte taps and summed into 16-bit
// lanes (no pair sum or total leaves the 16-bit range); 16-bit samples in
// pairs into 32-bit sums, shifted right by B - 8 and packed (the results lie
// well inside 16 bits). The second pass of the two-direction kernels sums
// 16-bit first-pass values in pairs into 32 bits, shifts right by 6 and
// stores the low 16 bits of the result (the value modulo 2^16, as the plain
// members store it). Steps of 16, 8 and 4 columns; every load is sized to
// the samples the filter needs, so no member reads or writes more than the
// plain member does.
#ifndef MEDIA_HEVC_KERNELS_HEVC_MC_SIMD_H
#define MEDIA_HEVC_KERNELS_HEVC_MC_SIMD_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "hevc/kernels/hevc_kernels.h"

namespace {

constexpr int8_t kMcLumaTaps[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                                      {-1, 4, -10, 58, 17, -5, 1, 0},
                                      {-1, 4, -11, 40, 40, -11, 4, -1},
                                      {0, 1, -5, 17, 58, -10, 4, -1}};
constexpr int8_t kMcChromaTaps[8][4] = {{0, 0, 0, 0},     {-2, 58, 10, -2}, {-4, 54, 16, -2},
                                        {-6, 46, 28, -4}, {-4, 36, 36, -4}, {-4, 28, 46, -6},
                                        {-2, 16, 54, -4}, {-2, 10, 58, -2}};

// Tap pairs (tap 2j, tap 2j + 1) replicated across a register: as two bytes
// in a 16-bit lane for byte samples, as two 16-bit values in a 32-bit lane
// for 16-bit samples and for the second passes.
template <int Taps>
struct McPairs {
  int16_t bytePair[Taps / 2];
  int32_t wordPair[Taps / 2];
  explicit McPairs(const int8_t* t) {
    for (int j = 0; j < Taps / 2; ++j) {
      bytePair[j] = static_cast<int16_t>((static_cast<uint8_t>(t[2 * j + 1]) << 8) |
                                         static_cast<uint8_t>(t[2 * j]));
      wordPair[j] = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(t[2 * j + 1])) << 16) |
                                         static_cast<uint16_t>(t[2 * j]));
    }
  }
};

// Loads `count` (4, 8 or 16) samples as they are in memory.
template <class T>
inline __m128i McLoad(const T* p, int count) {
  const int bytes = count * static_cast<int>(sizeof(T));
  if (bytes == 4) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  }
  if (bytes == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Stores the first `count` (4 or 8) 16-bit lanes.
inline void McStore(int16_t* p, __m128i v, int count) {
  if (count == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

// The low 16 bits of each 32-bit lane, sign-extended, so that the pack keeps
// them as they are.
inline __m128i McLow16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// Up to 8 filtered samples of one row: s points at the first tap's sample
// of output 0, step is the distance between taps in samples (1 across a
// row, the row stride down a column).
template <class T, int B, int Taps>
inline __m128i McFilter(const T* s, ptrdiff_t step, const McPairs<Taps>& p, int count) {
  if constexpr (sizeof(T) == 1) {
    __m128i sum = _mm_setzero_si128();
    for (int j = 0; j < Taps / 2; ++j) {
      const __m128i a = McLoad(s + 2 * j * step, count);
      const __m128i b = McLoad(s + (2 * j + 1) * step, count);
      sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), _mm_set1_epi16(p.bytePair[j])));
    }
    return sum;
  } else {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int j = 0; j < Taps / 2; ++j) {
      const __m128i a = McLoad(s + 2 * j * step, count);
      const __m128i b = McLoad(s + (2 * j + 1) * step, count);
      const __m128i w = _mm_set1_epi32(p.wordPair[j]);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      if (count == 8) hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    return _mm_packs_epi32(_mm_srai_epi32(lo, B - 8), _mm_srai_epi32(hi, B - 8));
  }
}

// The byte shuffles of McFilter8Hor: for pair j, lane k takes samples
// k + 2j and k + 2j + 1 from the register that holds samples 0 .. 7 in bytes
// 0 .. 7 and samples Taps - 1 .. Taps + 6 in bytes 8 .. 15.
template <int Taps>
struct McHorShuffles8 {
  __m128i pair[Taps / 2];
  McHorShuffles8() {
    for (int j = 0; j < Taps / 2; ++j) {
      alignas(16) int8_t b[16];
      for (int k = 0; k < 8; ++k) {
        for (int h = 0; h < 2; ++h) {
          const int i = k + 2 * j + h;
          b[2 * k + h] = static_cast<int8_t>(i < 8 ? i : i + 9 - Taps);
        }
      }
      pair[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    }
  }
};

// Eight horizontally filtered 8-bit samples, the same sums as McFilter
// forms, from two loads of eight samples (at s and s + Taps - 1: together
// exactly the samples the filter needs) whose tap pairs a byte shuffle puts
// in place.
template <int Taps>
inline __m128i McFilter8Hor(const uint8_t* s, const McPairs<Taps>& p, const McHorShuffles8<Taps>& sh) {
  const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + Taps - 1)));
  __m128i sum = _mm_setzero_si128();
  for (int j = 0; j < Taps / 2; ++j) {
    sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_shuffle_epi8(v, sh.pair[j]), _mm_set1_epi16(p.bytePair[j])));
  }
  return sum;
}

// Eight horizontally filtered 16-bit samples, the same values as McFilter
// gives: outputs 0, 2, 4, 6 from the multiply-adds of the samples at s + 2j
// with tap pair j, outputs 1, 3, 5, 7 from those at s + 2j + 1 (no
// interleaving needed), joined after the shift (every result fits 16 bits).
template <int B, int Taps>
inline __m128i McFilter8Hor(const uint16_t* s, const McPairs<Taps>& p) {
  __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
  for (int j = 0; j < Taps / 2; ++j) {
    const __m128i w = _mm_set1_epi32(p.wordPair[j]);
    even = _mm_add_epi32(even, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j)), w));
    odd = _mm_add_epi32(odd, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j + 1)), w));
  }
  return _mm_blend_epi16(_mm_srai_epi32(even, B - 8), _mm_slli_epi32(_mm_srai_epi32(odd, B - 8), 16), 0xAA);
}

// Four filtered samples of each of two rows (s and s2 the first tap's sample
// of output 0 in each) in the eight lanes of one result: row s in lanes
// 0 .. 3. Each load takes the four samples the filter needs from each row.
template <class T, int B, int Taps>
inline __m128i McFilterTwoRows(const T* s, const T* s2, ptrdiff_t step, const McPairs<Taps>& p) {
  auto load = [&](ptrdiff_t at) {
    if constexpr (sizeof(T) == 1) return _mm_unpacklo_epi32(McLoad(s + at, 4), McLoad(s2 + at, 4));
    else return _mm_unpacklo_epi64(McLoad(s + at, 4), McLoad(s2 + at, 4));
  };
  if constexpr (sizeof(T) == 1) {
    __m128i sum = _mm_setzero_si128();
    for (int j = 0; j < Taps / 2; ++j) {
      const __m128i a = load(2 * j * step), b = load((2 * j + 1) * step);
      sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), _mm_set1_epi16(p.bytePair[j])));
    }
    return sum;
  } else {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int j = 0; j < Taps / 2; ++j) {
      const __m128i a = load(2 * j * step), b = load((2 * j + 1) * step);
      const __m128i w = _mm_set1_epi32(p.wordPair[j]);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    return _mm_packs_epi32(_mm_srai_epi32(lo, B - 8), _mm_srai_epi32(hi, B - 8));
  }
}

// Stores lanes 0 .. 3 to row d and lanes 4 .. 7 to row d2.
inline void McStoreTwoRows(int16_t* d, int16_t* d2, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d2), _mm_unpackhi_epi64(v, v));
}

// 16 filtered 8-bit samples in one 256-bit step.
#ifdef __AVX2__
template <int Taps>
inline __m256i McFilter16(const uint8_t* s, ptrdiff_t step, const McPairs<Taps>& p) {
  __m256i sum = _mm256_setzero_si256();
  for (int j = 0; j < Taps / 2; ++j) {
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j * step)));
    const __m256i b =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (2 * j + 1) * step)));
    // Byte pairs (a, b) in each 16-bit lane, as the multiply-add takes them.
    const __m256i ab = _mm256_or_si256(a, _mm256_slli_epi16(b, 8));
    sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(ab, _mm256_set1_epi16(p.bytePair[j])));
  }
  return sum;
}

// The byte shuffles of McFilter16Hor: for pair j, lane k of the low half
// takes bytes k + 2j and k + 2j + 1 of the samples loaded from s, lane k of
// the high half the same samples of output 8 + k from the load at
// s + Taps - 1.
template <int Taps>
struct McHorShuffles {
  __m256i pair[Taps / 2];
  McHorShuffles() {
    const __m256i base = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,  //
                                          9 - Taps, 10 - Taps, 10 - Taps, 11 - Taps, 11 - Taps, 12 - Taps,
                                          12 - Taps, 13 - Taps, 13 - Taps, 14 - Taps, 14 - Taps, 15 - Taps,
                                          15 - Taps, 16 - Taps, 16 - Taps, 17 - Taps);
    for (int j = 0; j < Taps / 2; ++j) pair[j] = _mm256_add_epi8(base, _mm256_set1_epi8(static_cast<char>(2 * j)));
  }
};

// 16 horizontally filtered 8-bit samples in one 256-bit step, the same sums
// as McFilter16 forms: outputs 0 .. 7 from the 16 samples at s, outputs
// 8 .. 15 from the 16 at s + Taps - 1 (the last sample read is the last the
// filter needs), the sample pairs of each tap pair put in place by a byte
// shuffle within each half.
template <int Taps>
inline __m256i McFilter16Hor(const uint8_t* s, const McPairs<Taps>& p, const McHorShuffles<Taps>& sh) {
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + Taps - 1)), 1);
  __m256i sum = _mm256_setzero_si256();
  for (int j = 0; j < Taps / 2; ++j) {
    sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh.pair[j]),
                                                     _mm256_set1_epi16(p.bytePair[j])));
  }
  return sum;
}

// The same for 16 samples of 16 bits in one 256-bit step.
template <int B, int Taps>
inline __m256i McFilter16Hor(const uint16_t* s, const McPairs<Taps>& p) {
  __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
  for (int j = 0; j < Taps / 2; ++j) {
    const __m256i w = _mm256_set1_epi32(p.wordPair[j]);
    even = _mm256_add_epi32(even,
                            _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * j)), w));
    odd = _mm256_add_epi32(odd,
                           _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * j + 1)), w));
  }
  return _mm256_blend_epi16(_mm256_srai_epi32(even, B - 8), _mm256_slli_epi32(_mm256_srai_epi32(odd, B - 8), 16),
                            0xAA);
}

// Stores the low half of v to row d and the high half to row d2 (eight
// 16-bit values each).
inline void McStoreTwoRows8(int16_t* d, int16_t* d2, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d2), _mm256_extracti128_si256(v, 1));
}

// 16 filtered 16-bit samples in one 256-bit step: pair products summed in
// 32-bit lanes, shifted right by B - 8 and packed, as McFilter does. The
// interleaves and the pack work within 128-bit halves, so the pack restores
// the column order.
template <int B, int Taps>
inline __m256i McFilter16(const uint16_t* s, ptrdiff_t step, const McPairs<Taps>& p) {
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
  for (int j = 0; j < Taps / 2; ++j) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * j * step));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + (2 * j + 1) * step));
    const __m256i w = _mm256_set1_epi32(p.wordPair[j]);
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
  }
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, B - 8), _mm256_srai_epi32(hi, B - 8));
}

// Vertical filtering by column strips with a sliding window. Output row y
// takes the tap pairs of source rows (y + 2j, y + 2j + 1); each source row of
// the strip is loaded and widened once and joined with the row below it into
// one pair register, which then serves every output row that uses that pair
// (the same sums as McFilter16 and McFilter form, in a different order of
// 16-bit additions that never leave the range). s is the first tap's row of
// output row 0, st the row stride (samples); rows 0 .. height + Taps - 2 are
// read, as the plain member reads them.

// Runs f(phase) for the phases 0, 1, ... in turn while it returns true;
// whether all of them did.
template <class F, int... P>
inline bool McRunPhases(F& f, std::integer_sequence<int, P...>) {
  return (f(std::integral_constant<int, P>{}) && ...);
}

// The register of a strip of Cols 16-bit lanes.
template <int Cols>
struct McStripRegister {
  using V = __m128i;
};
template <>
struct McStripRegister<16> {
  using V = __m256i;
};

// A strip of Cols (16 or 8) columns of 8-bit samples: the byte pairs of
// rows (k, k + 1) in each 16-bit lane, as the multiply-add takes them.
template <int Taps, int Cols>
inline void McVerStripBytes(int16_t* d, ptrdiff_t dstStride, const uint8_t* s, ptrdiff_t st, int height,
                            const McPairs<Taps>& p) {
  using V = typename McStripRegister<Cols>::V;
  auto row = [&](int r) -> V {
    if constexpr (Cols == 16) {
      return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + r * st)));
    } else {
      return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + r * st)));
    }
  };
  auto join = [](V a, V b) -> V {
    if constexpr (Cols == 16) return _mm256_or_si256(a, _mm256_slli_epi16(b, 8));
    else return _mm_or_si128(a, _mm_slli_epi16(b, 8));
  };
  auto term = [&](V pair, int j) -> V {
    if constexpr (Cols == 16) return _mm256_maddubs_epi16(pair, _mm256_set1_epi16(p.bytePair[j]));
    else return _mm_maddubs_epi16(pair, _mm_set1_epi16(p.bytePair[j]));
  };
  // ring[(phase + k) % (Taps - 1)] holds pair k of the current output row;
  // the phases are unrolled, so the ring stays in registers without moves.
  constexpr int R = Taps - 1;
  V ring[R];
  V z = row(0);
  for (int k = 0; k < R; ++k) {
    const V n = row(k + 1);
    ring[k] = join(z, n);
    z = n;
  }
  int y = 0;
  auto step = [&](auto phase) {
    constexpr int P = decltype(phase)::value;
    V sum = term(ring[P], 0);
    for (int j = 1; j < Taps / 2; ++j) {
      if constexpr (Cols == 16) sum = _mm256_add_epi16(sum, term(ring[(P + 2 * j) % R], j));
      else sum = _mm_add_epi16(sum, term(ring[(P + 2 * j) % R], j));
    }
    if constexpr (Cols == 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + y * dstStride), sum);
    else _mm_storeu_si128(reinterpret_cast<__m128i*>(d + y * dstStride), sum);
    if (++y >= height) return false;
    const V n = row(y + Taps - 1);
    ring[P] = join(z, n);
    z = n;
    return true;
  };
  while (McRunPhases(step, std::make_integer_sequence<int, R>{})) {
  }
}

// A strip of 8 columns of 16-bit values (10-bit samples, or the first-pass
// values of the two-direction kernels): the values of rows (k, k + 1) as the
// two halves of each 32-bit lane, products summed in 32 bits and shifted
// right by Shift; the low 16 bits of each result are stored (the value
// itself where it fits, as it does for samples; the value modulo 2^16 for
// the second pass).
template <int Taps, int Shift>
inline void McVerStripWords(int16_t* d, ptrdiff_t dstStride, const int16_t* s, ptrdiff_t st, int height,
                            const McPairs<Taps>& p) {
  auto row = [&](int r) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + r * st)));
  };
  auto join = [](__m256i a, __m256i b) { return _mm256_or_si256(a, _mm256_slli_epi32(b, 16)); };
  const __m256i low16 = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                         0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  constexpr int R = Taps - 1;
  __m256i ring[R];
  __m256i z = row(0);
  for (int k = 0; k < R; ++k) {
    const __m256i n = row(k + 1);
    ring[k] = join(z, n);
    z = n;
  }
  int y = 0;
  auto step = [&](auto phase) {
    constexpr int P = decltype(phase)::value;
    __m256i sum = _mm256_madd_epi16(ring[P], _mm256_set1_epi32(p.wordPair[0]));
    for (int j = 1; j < Taps / 2; ++j) {
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(ring[(P + 2 * j) % R], _mm256_set1_epi32(p.wordPair[j])));
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(_mm256_srai_epi32(sum, Shift), low16), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + y * dstStride), _mm256_castsi256_si128(packed));
    if (++y >= height) return false;
    const __m256i n = row(y + Taps - 1);
    ring[P] = join(z, n);
    z = n;
    return true;
  };
  while (McRunPhases(step, std::make_integer_sequence<int, R>{})) {
  }
}
#endif

// One filter direction over a block; s0 is the first tap's sample of output
// (0, 0), tapStep the distance between taps, rowStep between rows (samples).
template <class T, int B, int Taps, bool Wide>
void McFilterBlock(int16_t* dst, ptrdiff_t dstStride, const T* s0, ptrdiff_t rowStep,
                   ptrdiff_t tapStep, int height, int width, const int8_t* taps) {
  const McPairs<Taps> p(taps);
  // The shuffle controls are made once (the first call of each kernel).
  static const McHorShuffles8<Taps> shuffles8;
#ifdef __AVX2__
  static const McHorShuffles<Taps> shuffles;
#endif
  int y0 = 0;
  if (width == 4) {
    // Blocks four wide: two rows a step.
    for (; y0 + 2 <= height; y0 += 2) {
      const T* s = s0 + y0 * rowStep;
      McStoreTwoRows(dst + y0 * dstStride, dst + (y0 + 1) * dstStride,
                     McFilterTwoRows<T, B, Taps>(s, s + rowStep, tapStep, p));
    }
  }
#ifdef __AVX2__
  if constexpr (Wide && sizeof(T) == 1) {
    if (width == 8 && tapStep == 1) {
      // Rows eight wide across: two rows a 256-bit step, each half taking
      // one row as McFilter8Hor does.
      for (; y0 + 2 <= height; y0 += 2) {
        const T* s = s0 + y0 * rowStep;
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + Taps - 1)))),
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + rowStep)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + rowStep + Taps - 1))),
            1);
        __m256i sum = _mm256_setzero_si256();
        for (int j = 0; j < Taps / 2; ++j) {
          sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(shuffles8.pair[j])),
                                                           _mm256_set1_epi16(p.bytePair[j])));
        }
        McStoreTwoRows8(dst + y0 * dstStride, dst + (y0 + 1) * dstStride, sum);
      }
    }
  }
#endif
  for (int y = y0; y < height; ++y) {
    const T* s = s0 + y * rowStep;
    int16_t* d = dst + y * dstStride;
    int x = 0;
#ifdef __AVX2__
    if constexpr (Wide && sizeof(T) == 1) {
      if (tapStep == 1) {
        for (; x + 16 <= width; x += 16) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), McFilter16Hor<Taps>(s + x, p, shuffles));
        }
      }
      for (; x + 16 <= width; x += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), McFilter16<Taps>(s + x, tapStep, p));
      }
    } else if constexpr (Wide) {
      if (tapStep == 1) {
        for (; x + 16 <= width; x += 16) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), McFilter16Hor<B, Taps>(s + x, p));
        }
      }
      for (; x + 16 <= width; x += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), McFilter16<B, Taps>(s + x, tapStep, p));
      }
    }
#endif
    if (tapStep == 1) {
      if constexpr (sizeof(T) == 1) {
        for (; x + 8 <= width; x += 8) McStore(d + x, McFilter8Hor<Taps>(s + x, p, shuffles8), 8);
      } else {
        for (; x + 8 <= width; x += 8) McStore(d + x, McFilter8Hor<B, Taps>(s + x, p), 8);
      }
    }
    for (; x + 8 <= width; x += 8) McStore(d + x, McFilter<T, B, Taps>(s + x, tapStep, p, 8), 8);
    if (x < width) McStore(d + x, McFilter<T, B, Taps>(s + x, tapStep, p, 4), 4);
  }
}

// The second pass of the two-direction kernels over the 64-wide temporary:
// d(x, y) = (sum of tap k times t(x, y + k)) >> 6, stored modulo 2^16.
template <int Taps, bool Wide>
void McSecondPass(int16_t* dst, ptrdiff_t dstStride, const int16_t* tmp, int height, int width,
                  const int8_t* taps) {
  const McPairs<Taps> p(taps);
#ifdef __AVX2__
  if constexpr (Wide) {
    // Strips of eight columns, then the last four (if any) below.
    int x = 0;
    for (; x + 8 <= width; x += 8) McVerStripWords<Taps, 6>(dst + x, dstStride, tmp + x, 64, height, p);
    if (x == width) return;
    dst += x;
    tmp += x;
    width -= x;
  }
#endif
  int y0 = 0;
  if (width == 4) {
    // Blocks four wide: two rows a step, rows y and y + 1 of the
    // temporary side by side in each register.
    for (; y0 + 2 <= height; y0 += 2) {
      __m128i r[Taps + 1];
      for (int k = 0; k <= Taps; ++k) r[k] = McLoad(tmp + (y0 + k) * 64, 4);
      __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
      for (int j = 0; j < Taps / 2; ++j) {
        const __m128i a = _mm_unpacklo_epi64(r[2 * j], r[2 * j + 1]);
        const __m128i b = _mm_unpacklo_epi64(r[2 * j + 1], r[2 * j + 2]);
        const __m128i w = _mm_set1_epi32(p.wordPair[j]);
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
      }
      McStoreTwoRows(dst + y0 * dstStride, dst + (y0 + 1) * dstStride,
                     _mm_packs_epi32(McLow16(_mm_srai_epi32(lo, 6)), McLow16(_mm_srai_epi32(hi, 6))));
    }
  }
  for (int y = y0; y < height; ++y) {
    int16_t* d = dst + y * dstStride;
    const int16_t* t = tmp + y * 64;
    int x = 0;
    for (; x < width; x += 8) {
      const int count = width - x >= 8 ? 8 : 4;
      __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
      for (int j = 0; j < Taps / 2; ++j) {
        const __m128i a = McLoad(t + 2 * j * 64 + x, count);
        const __m128i b = McLoad(t + (2 * j + 1) * 64 + x, count);
        const __m128i w = _mm_set1_epi32(p.wordPair[j]);
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
      }
      const __m128i v = _mm_packs_epi32(McLow16(_mm_srai_epi32(lo, 6)), McLow16(_mm_srai_epi32(hi, 6)));
      McStore(d + x, v, count);
    }
  }
}

template <class T>
inline ptrdiff_t McStrideElems(int32_t srcStride) {
  return sizeof(T) == 1 ? srcStride : (srcStride & ~1) / 2;
}

template <class T, int B, int Taps, bool Wide>
void McHor(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height,
           const int8_t* taps, int32_t width) {
  const ptrdiff_t st = McStrideElems<T>(srcStride);
  McFilterBlock<T, B, Taps, Wide>(dst, dstStride, reinterpret_cast<const T*>(src) - (Taps / 2 - 1), st, 1,
                                  height, width, taps);
}
template <class T, int B, int Taps, bool Wide>
void McVer(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height,
           const int8_t* taps, int32_t width) {
  const ptrdiff_t st = McStrideElems<T>(srcStride);
  const T* s = reinterpret_cast<const T*>(src) - (Taps / 2 - 1) * st;
#ifdef __AVX2__
  if constexpr (Wide) {
    // Column strips (16 or 8 columns of bytes, 8 of 16-bit samples), then
    // the last four columns (if any) row by row.
    if (height <= 0) return;
    const McPairs<Taps> p(taps);
    int x = 0;
    if constexpr (sizeof(T) == 1) {
      for (; x + 16 <= width; x += 16) McVerStripBytes<Taps, 16>(dst + x, dstStride, s + x, st, height, p);
      for (; x + 8 <= width; x += 8) McVerStripBytes<Taps, 8>(dst + x, dstStride, s + x, st, height, p);
    } else {
      for (; x + 8 <= width; x += 8) {
        McVerStripWords<Taps, B - 8>(dst + x, dstStride, reinterpret_cast<const int16_t*>(s + x), st, height, p);
      }
    }
    if (x < width) McFilterBlock<T, B, Taps, Wide>(dst + x, dstStride, s + x, st, st, height, width - x, taps);
    return;
  }
#endif
  McFilterBlock<T, B, Taps, Wide>(dst, dstStride, s, st, st, height, width, taps);
}
template <class T, int B, int Taps, bool Wide>
void McHorVer(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height,
              const int8_t* tapsX, const int8_t* tapsY, int32_t width) {
  if (height <= 0 || width <= 0) return;
  alignas(32) int16_t tmp[(64 + Taps - 1) * 64];
  const ptrdiff_t st = McStrideElems<T>(srcStride);
  McFilterBlock<T, B, Taps, Wide>(tmp, 64,
                                  reinterpret_cast<const T*>(src) - (Taps / 2 - 1) * st - (Taps / 2 - 1), st,
                                  1, height + Taps - 1, width, tapsX);
  McSecondPass<Taps, Wide>(dst, dstStride, tmp, height, width, tapsY);
}

// Full-sample copy: s << (14 - B).
template <class T, int B, bool Wide>
void McCopySimd(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height,
                int32_t, int32_t, int32_t width) {
  const ptrdiff_t st = McStrideElems<T>(srcStride);
  for (int y = 0; y < height; ++y) {
    const T* s = reinterpret_cast<const T*>(src) + y * st;
    int16_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    int x = 0;
#ifdef __AVX2__
    if constexpr (Wide) {
      for (; x + 16 <= width; x += 16) {
        __m256i v;
        if constexpr (sizeof(T) == 1) {
          v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
        } else {
          v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_slli_epi16(v, 14 - B));
      }
    }
#endif
    for (; x < width; x += 8) {
      const int count = width - x >= 8 ? 8 : 4;
      __m128i v = McLoad(s + x, count);
      if constexpr (sizeof(T) == 1) v = _mm_cvtepu8_epi16(v);
      McStore(d + x, _mm_slli_epi16(v, 14 - B), count);
    }
  }
}

// The slot members: the argument list of the table.
template <class T, int B, bool Wide>
void McLumaHorSimd(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height,
                   int32_t mx, int32_t, int32_t width) {
  McHor<T, B, 8, Wide>(dst, dstStride, src, srcStride, height, kMcLumaTaps[mx & 3], width);
}
template <class T, int B, bool Wide>
void McLumaVerSimd(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height,
                   int32_t, int32_t my, int32_t width) {
  McVer<T, B, 8, Wide>(dst, dstStride, src, srcStride, height, kMcLumaTaps[my & 3], width);
}
template <class T, int B, bool Wide>
void McLumaHorVerSimd(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                      int32_t height, int32_t mx, int32_t my, int32_t width) {
  McHorVer<T, B, 8, Wide>(dst, dstStride, src, srcStride, height, kMcLumaTaps[mx & 3], kMcLumaTaps[my & 3],
                          width);
}
template <class T, int B, bool Wide>
void McChromaHorSimd(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height,
                     int32_t mx, int32_t, int32_t width) {
  McHor<T, B, 4, Wide>(dst, dstStride, src, srcStride, height, kMcChromaTaps[mx & 7], width);
}
template <class T, int B, bool Wide>
void McChromaVerSimd(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height,
                     int32_t, int32_t my, int32_t width) {
  McVer<T, B, 4, Wide>(dst, dstStride, src, srcStride, height, kMcChromaTaps[my & 7], width);
}
template <class T, int B, bool Wide>
void McChromaHorVerSimd(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                        int32_t height, int32_t mx, int32_t my, int32_t width) {
  McHorVer<T, B, 4, Wide>(dst, dstStride, src, srcStride, height, kMcChromaTaps[mx & 7],
                          kMcChromaTaps[my & 7], width);
}

// ---------------------------------------------------------------------------
// The unweighted prediction outputs (slots 94 to 105).

// Loads `count` (2, 4 or 8) intermediates; only those are read.
inline __m128i LoadInter(const int16_t* p, int count) {
  if (count == 2) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  }
  return McLoad(p, count);
}

template <class T>
inline T* DstRow(uint8_t* dst, int32_t stride, int y) {
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  return reinterpret_cast<T*>(dst + static_cast<ptrdiff_t>(y) * s);
}

inline int StepFor(int left) { return left >= 8 ? 8 : (left >= 4 ? 4 : 2); }

#ifdef __AVX2__
// Sixteen 16-bit lanes to bytes clipped to 0 .. 255, stored.
inline void McStore16Bytes(uint8_t* d, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// Sixteen 16-bit lanes clipped to 0 .. 2^B - 1, stored as samples of T.
template <class T, int B>
inline void McStore16Samples(T* d, __m256i v) {
  if constexpr (sizeof(T) == 1) {
    McStore16Bytes(d, v);
  } else {
    v = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16((1 << B) - 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  }
}
#endif

// The unweighted outputs in 16-bit lanes. A stored intermediate s stands for
// v = s, or s + 65536 below -24576; u = s + 24576 taken modulo 2^16 is
// v + 24576 for all of them, an unsigned 16-bit value. With shift = 14 - B
// and c = 24576 >> shift (24576 is a multiple of 2^shift):
//   one direction: (v + 2^(shift - 1)) >> shift
//                  = ((u >> (shift - 1)) + 1) >> 1 - c;
//   two directions: (va + vb + 2^shift) >> (shift + 1), where ua + ub is
//   2h - p for h = (ua + ub + 1) >> 1 (the unsigned average) and p its low
//   bit: = floor((h - p/2 + 2^(shift - 1)) / 2^shift) - c
//        = (((h - p) >> (shift - 1)) + 1) >> 1 - c,
//   since an integer less one half has the floor of that integer less one.
// Each rounding step is an unsigned average with zero, so no lane overflows.
inline __m128i Biased(__m128i v) { return _mm_add_epi16(v, _mm_set1_epi16(24576)); }

// Samples (16-bit lanes, not yet clipped) to 0 .. 2^B - 1, `count` (2, 4 or
// 8) of them stored.
template <class T, int B>
inline void PutSamples16(T* d, __m128i w, int count) {
  if constexpr (sizeof(T) == 1) {
    const __m128i b = _mm_packus_epi16(w, w);
    if (count == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), b);
    } else if (count == 4) {
      const int32_t v = _mm_cvtsi128_si32(b);
      memcpy(d, &v, 4);
    } else {
      const int16_t v = static_cast<int16_t>(_mm_cvtsi128_si32(b));
      memcpy(d, &v, 2);
    }
  } else {
    const __m128i c = _mm_min_epi16(_mm_max_epi16(w, _mm_setzero_si128()), _mm_set1_epi16((1 << B) - 1));
    if (count == 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), c);
    } else if (count == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), c);
    } else {
      const int32_t v = _mm_cvtsi128_si32(c);
      memcpy(d, &v, 4);
    }
  }
}

template <class T, int B, bool Wide>
void McPutUniSimd(uint8_t* dst, int32_t dstStride, const int16_t* src, int32_t srcStride,
                          int32_t width, int32_t height) {
  constexpr int kShift = 14 - B;
  const __m128i c = _mm_set1_epi16(24576 >> kShift);
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < height; ++y) {
    T* d = DstRow<T>(dst, dstStride, y);
    const int16_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    int x = 0;
#ifdef __AVX2__
    if constexpr (Wide) {
      for (; x + 16 <= width; x += 16) {
        const __m256i u = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x)),
                                           _mm256_set1_epi16(24576));
        const __m256i v = _mm256_sub_epi16(_mm256_avg_epu16(_mm256_srli_epi16(u, kShift - 1), _mm256_setzero_si256()),
                                           _mm256_set1_epi16(24576 >> kShift));
        McStore16Samples<T, B>(d + x, v);
      }
    }
#endif
    while (x < width) {
      const int count = StepFor(width - x);
      const __m128i u = Biased(LoadInter(s + x, count));
      PutSamples16<T, B>(d + x, _mm_sub_epi16(_mm_avg_epu16(_mm_srli_epi16(u, kShift - 1), zero), c), count);
      x += count;
    }
  }
}

template <class T, int B, bool Wide>
void McPutBiSimd(uint8_t* dst, int32_t dstStride, const int16_t* src0, const int16_t* src1,
                         int32_t srcStride, int32_t width, int32_t height) {
  constexpr int kShift = 14 - B;
  const __m128i c = _mm_set1_epi16(24576 >> kShift);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  for (int y = 0; y < height; ++y) {
    T* d = DstRow<T>(dst, dstStride, y);
    const int16_t* a = src0 + static_cast<ptrdiff_t>(y) * srcStride;
    const int16_t* b = src1 + static_cast<ptrdiff_t>(y) * srcStride;
    int x = 0;
#ifdef __AVX2__
    if constexpr (Wide) {
      const __m256i bias = _mm256_set1_epi16(24576);
      for (; x + 16 <= width; x += 16) {
        const __m256i ua = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)), bias);
        const __m256i ub = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)), bias);
        const __m256i h = _mm256_sub_epi16(_mm256_avg_epu16(ua, ub),
                                           _mm256_and_si256(_mm256_xor_si256(ua, ub), _mm256_set1_epi16(1)));
        const __m256i v = _mm256_sub_epi16(_mm256_avg_epu16(_mm256_srli_epi16(h, kShift - 1), _mm256_setzero_si256()),
                                           _mm256_set1_epi16(24576 >> kShift));
        McStore16Samples<T, B>(d + x, v);
      }
    }
#endif
    while (x < width) {
      const int count = StepFor(width - x);
      const __m128i ua = Biased(LoadInter(a + x, count));
      const __m128i ub = Biased(LoadInter(b + x, count));
      const __m128i h = _mm_sub_epi16(_mm_avg_epu16(ua, ub), _mm_and_si128(_mm_xor_si128(ua, ub), one));
      PutSamples16<T, B>(d + x, _mm_sub_epi16(_mm_avg_epu16(_mm_srli_epi16(h, kShift - 1), zero), c), count);
      x += count;
    }
  }
}

// The weighted outputs in 32-bit lanes: a stored intermediate below -24576
// stands for that value + 65536, as the plain members read it, and the sums
// are formed without wrapping.

// The stored intermediates of lanes 0 .. 3 and 4 .. 7 as the values they
// stand for (32-bit).
inline void Unwrap(__m128i v, __m128i* lo, __m128i* hi) {
  const __m128i wrapped = _mm_and_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(-24576)), _mm_set1_epi16(1));
  *lo = _mm_add_epi32(_mm_cvtepi16_epi32(v), _mm_slli_epi32(_mm_cvtepi16_epi32(wrapped), 16));
  *hi = _mm_add_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)),
                      _mm_slli_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(wrapped, 8)), 16));
}

#ifdef __AVX2__
// The same for sixteen intermediates: lanes 0 .. 7 in lo, 8 .. 15 in hi.
inline void Unwrap16(const int16_t* p, __m256i* lo, __m256i* hi) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i wrapped = _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_set1_epi16(-24576), v), _mm256_set1_epi16(1));
  *lo = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)),
                         _mm256_slli_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(wrapped)), 16));
  *hi = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)),
                         _mm256_slli_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(wrapped, 1)), 16));
}

// Packs sixteen 32-bit results (lanes 0 .. 7 in lo) to 16 bits with
// saturation, in column order (the pack works within 128-bit halves).
inline __m256i McPack16(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}
#endif

// ((u * weight + 2^(log2Wd - 1)) >> log2Wd) + offset * 2^(B - 8): the product
// of a value below 2^16 and a 16-bit weight fits 32 bits. The result is
// clamped to the 16-bit range before the pack only where it already lies
// outside the sample range.
template <class T, int B, bool Wide>
void McPutWeightedUniSimd(int32_t log2Denom, int32_t weight, int32_t offset, uint8_t* dst, int32_t dstStride,
                          const int16_t* src, int32_t srcStride, int32_t width, int32_t height) {
  const int log2Wd = (log2Denom & 0xff) + 14 - B;
  const int32_t wv = static_cast<int16_t>(weight);
  const int32_t ov = static_cast<int16_t>(offset) * (1 << (B - 8));
  const __m128i w = _mm_set1_epi32(wv);
  const __m128i o = _mm_set1_epi32(ov);
  const __m128i round = _mm_set1_epi32(1 << (log2Wd - 1));
  const __m128i shift = _mm_cvtsi32_si128(log2Wd);
  for (int y = 0; y < height; ++y) {
    T* d = DstRow<T>(dst, dstStride, y);
    const int16_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    int x = 0;
#ifdef __AVX2__
    if constexpr (Wide) {
      const __m256i w8 = _mm256_set1_epi32(wv), o8 = _mm256_set1_epi32(ov);
      const __m256i round8 = _mm256_set1_epi32(1 << (log2Wd - 1));
      auto weigh = [&](__m256i v) {
        return _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, w8), round8), shift), o8);
      };
      for (; x + 16 <= width; x += 16) {
        __m256i lo, hi;
        Unwrap16(s + x, &lo, &hi);
        McStore16Samples<T, B>(d + x, McPack16(weigh(lo), weigh(hi)));
      }
    }
#endif
    while (x < width) {
      const int count = StepFor(width - x);
      __m128i lo, hi;
      Unwrap(LoadInter(s + x, count), &lo, &hi);
      lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(lo, w), round), shift), o);
      hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(hi, w), round), shift), o);
      PutSamples16<T, B>(d + x, _mm_packs_epi32(lo, hi), count);
      x += count;
    }
  }
}

// (a * w0 + b * w1 + ((o0 + o1 + 1) << log2Wd)) >> (log2Wd + 1), offsets
// scaled by 2^(B - 8). Each product fits 32 bits but their sum may not, so
// the sum is halved term by term (the dropped low bits added back, halved)
// before the remaining shift by log2Wd: floor(floor(x / 2) / 2^k) is
// floor(x / 2^(k + 1)).
template <class T, int B, bool Wide>
void McPutWeightedBiSimd(int32_t log2Denom, int32_t weight0, int32_t weight1, int32_t offset0, int32_t offset1,
                         uint8_t* dst, int32_t dstStride, const int16_t* src0, const int16_t* src1,
                         int32_t srcStride, int32_t width, int32_t height) {
  const int log2Wd = (log2Denom & 0xff) + 14 - B;
  const int64_t o0 = static_cast<int64_t>(static_cast<int16_t>(offset0)) * (1 << (B - 8));
  const int64_t o1 = static_cast<int64_t>(static_cast<int16_t>(offset1)) * (1 << (B - 8));
  const int64_t bias = (o0 + o1 + 1) * (int64_t{1} << log2Wd);
  const int32_t w0v = static_cast<int16_t>(weight0), w1v = static_cast<int16_t>(weight1);
  const int32_t halfBiasV = static_cast<int32_t>(bias >> 1), biasBitV = static_cast<int32_t>(bias & 1);
  const __m128i w0 = _mm_set1_epi32(w0v);
  const __m128i w1 = _mm_set1_epi32(w1v);
  const __m128i halfBias = _mm_set1_epi32(halfBiasV);
  const __m128i biasBit = _mm_set1_epi32(biasBitV);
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
    int x = 0;
#ifdef __AVX2__
    if constexpr (Wide) {
      const __m256i w08 = _mm256_set1_epi32(w0v), w18 = _mm256_set1_epi32(w1v);
      const __m256i halfBias8 = _mm256_set1_epi32(halfBiasV), biasBit8 = _mm256_set1_epi32(biasBitV);
      const __m256i one8 = _mm256_set1_epi32(1);
      auto combine8 = [&](__m256i u, __m256i v) {
        const __m256i p0 = _mm256_mullo_epi32(u, w08), p1 = _mm256_mullo_epi32(v, w18);
        const __m256i low =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(p0, one8), _mm256_and_si256(p1, one8)), biasBit8);
        __m256i half = _mm256_add_epi32(_mm256_srai_epi32(p0, 1), _mm256_srai_epi32(p1, 1));
        half = _mm256_add_epi32(_mm256_add_epi32(half, halfBias8), _mm256_srai_epi32(low, 1));
        return _mm256_sra_epi32(half, shift);
      };
      for (; x + 16 <= width; x += 16) {
        __m256i alo, ahi, blo, bhi;
        Unwrap16(a + x, &alo, &ahi);
        Unwrap16(b + x, &blo, &bhi);
        McStore16Samples<T, B>(d + x, McPack16(combine8(alo, blo), combine8(ahi, bhi)));
      }
    }
#endif
    while (x < width) {
      const int count = StepFor(width - x);
      __m128i alo, ahi, blo, bhi;
      Unwrap(LoadInter(a + x, count), &alo, &ahi);
      Unwrap(LoadInter(b + x, count), &blo, &bhi);
      PutSamples16<T, B>(d + x, _mm_packs_epi32(combine(alo, blo), combine(ahi, bhi)), count);
      x += count;
    }
  }
}

// Installs the copy and the filtering members into the width classes that
// vector members serve (every class but 0 and 2: widths 2 and 6 stay plain).
template <class T, int B, bool Wide>
void McFillFilters(HevcTransformFilterTable* t) {
  for (int c = 1; c < 10; ++c) {
    if (c == 2) continue;
    t->lumaInterp[c][0] = McCopySimd<T, B, Wide>;
    t->chromaInterp[c][0] = McCopySimd<T, B, Wide>;
    t->lumaInterp[c][1] = McLumaHorSimd<T, B, Wide>;
    t->lumaInterp[c][2] = McLumaVerSimd<T, B, Wide>;
    t->lumaInterp[c][3] = McLumaHorVerSimd<T, B, Wide>;
    t->chromaInterp[c][1] = McChromaHorSimd<T, B, Wide>;
    t->chromaInterp[c][2] = McChromaVerSimd<T, B, Wide>;
    t->chromaInterp[c][3] = McChromaHorVerSimd<T, B, Wide>;
  }
}

// Installs the four outputs (every width class).
template <class T, int B, bool Wide>
void McFillOutputs(HevcTransformFilterTable* t) {
  for (int p = 0; p < 6; ++p) {
    t->putUni[p] = McPutUniSimd<T, B, Wide>;
    t->putBi[p] = McPutBiSimd<T, B, Wide>;
    t->putWeightedUni[p] = McPutWeightedUniSimd<T, B, Wide>;
    t->putWeightedBi[p] = McPutWeightedBiSimd<T, B, Wide>;
  }
}

}  // namespace

#endif
