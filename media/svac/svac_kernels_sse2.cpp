// The SSE2 members of the SVAC kernel table. Each one gives the portable
// member's bytes: the interpolation, intra and deblocking members on every
// input, the transforms wherever their 32-bit sums do not overflow (every
// block a conforming stream carries, whose dequantised coefficients lie far
// inside 16 bits).
#include "common/sse2_transpose.h"
#include "svac/svac_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace media {

namespace {

// Shorthand for the intrinsics used throughout. The L forms move eight bytes and the U forms
// sixteen, neither needing an aligned address; LoadL leaves the upper half of the register zero.
inline __m128i Zero() { return _mm_setzero_si128(); }
inline __m128i LoadL(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreL(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// Eight bytes widened to eight 16-bit lanes.
inline __m128i Load8(const uint8_t* p) { return _mm_unpacklo_epi8(LoadL(p), Zero()); }
// A multiplier pair for _mm_madd_epi16: a on the even lane, b on the odd.
inline __m128i PairTaps(int a, int b) {
  // Each tap is cut to 16 bits before joining, so the sign bits of a negative a cannot spill into
  // b's half: (-1, 5) gives 0x0005FFFF.
  return _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(a) | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}

// ---------------------------------------------------------------------------
// Luma interpolation: eight samples of a row in two registers of 32-bit lanes.

struct Row32 {
  // Samples 0..3 of the row are in lo, samples 4..7 in hi.
  __m128i lo, hi;
};

inline Row32 Add(Row32 a, Row32 b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Row32 Sub(Row32 a, Row32 b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
// 5a is formed as 4a + a, since SSE2 has no instruction for the low half of a 32-bit product.
inline Row32 Times5(Row32 a) { return Add({_mm_slli_epi32(a.lo, 2), _mm_slli_epi32(a.hi, 2)}, a); }

// Taps for the samples at offsets -2..3. The half taps sum to 8 and each quarter set to 128, which
// fixes the shifts (3 and 7) that bring a filtered sum back to sample scale. kQ3Taps is kQ1Taps
// mirrored, for the position on the other side of the half sample.
const int kHalfTaps[6] = {0, -1, 5, 5, -1, 0};
const int kQ1Taps[6] = {-1, -2, 96, 42, -7, 0};
const int kQ3Taps[6] = {0, -7, 42, 96, -2, -1};

// The six-tap sum over s[-2 step] .. s[3 step] of eight neighbouring samples,
// in pairs of taps with multiply-add of 16-bit pairs.
inline Row32 Tap6(const uint8_t* s, ptrdiff_t step, const int* t) {
  // The sums come back unrounded and unclipped so a second pass can filter them further. A step of
  // 1 filters along the row, a step of stride down the column.
  Row32 r{Zero(), Zero()};
  for (int k = 0; k < 6; k += 2) {
    if (t[k] == 0 && t[k + 1] == 0) continue;
    // Both samples of a pair are loaded even if one tap is zero. The half filter therefore also
    // reads offsets -2 and 3, and a horizontal pass touches bytes -2..10 of the row.
    const __m128i a = Load8(s + (k - 2) * step), b = Load8(s + (k - 1) * step);
    const __m128i w = PairTaps(t[k], t[k + 1]);
    // Interleaving a and b puts the two samples for one output side by side, so multiply-add
    // yields a * t[k] + b * t[k + 1] for that output directly in a 32-bit lane.
    r.lo = _mm_add_epi32(r.lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
    r.hi = _mm_add_epi32(r.hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
  }
  return r;
}

// Eight samples widened to 32-bit lanes.
inline Row32 Samples32(const uint8_t* s) {
  const __m128i v = Load8(s);
  return {_mm_unpacklo_epi16(v, Zero()), _mm_unpackhi_epi16(v, Zero())};
}

// Stores clip((v + round) >> shift) as eight bytes.
inline void StoreRounded(uint8_t* d, Row32 v, int round, int shift) {
  // The shift count goes through a register because it arrives as an ordinary function argument.
  const __m128i r = _mm_set1_epi32(round), n = _mm_cvtsi32_si128(shift);
  // The shift is arithmetic, so a negative sum stays negative and is clipped to 0 below. The two
  // packs together do the clipping: first to signed 16 bits, then to 0..255.
  const __m128i lo = _mm_sra_epi32(_mm_add_epi32(v.lo, r), n), hi = _mm_sra_epi32(_mm_add_epi32(v.hi, r), n);
  StoreL(d, _mm_packus_epi16(_mm_packs_epi32(lo, hi), Zero()));
}

// Valid for f = 1, 2 or 3 only: 0 would select the three-quarter taps, so callers deal with
// whole-sample positions first.
inline const int* QuarterTaps(int f) { return f == 1 ? kQ1Taps : f == 2 ? kHalfTaps : kQ3Taps; }

// Predicts an 8x8 block at the quarter-sample offset (kDx, kDy). Both are template constants, so
// each instance keeps just one of the paths below. Paths that filter in both directions add up
// unrounded first-pass sums and round once at the end; rounding between the passes would change
// the result. Depending on the path, up to two rows or columns before the block and three after it
// are read.
template <int kDx, int kDy>
void LumaMc8Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t stride) {
  if (kDx == 0 && kDy == 0) {
    for (int y = 0; y < 8; ++y) StoreL(dst + y * stride, LoadL(src + y * stride));
    return;
  }
  // A half position has filter gain 8 and so rounds by 4 and shifts by 3; a quarter position has
  // gain 128 and uses 64 and 7. The test for a zero offset keeps (1, 1), whose sum is also 2, out
  // of the half case. Only the two single-direction paths use these values.
  const int round1 = kDx + kDy == 2 && (kDx == 0 || kDy == 0) ? 4 : 64;
  const int shift1 = round1 == 4 ? 3 : 7;
  if (kDy == 0) {
    for (int y = 0; y < 8; ++y)
      StoreRounded(dst + y * stride, Tap6(src + y * stride, 1, QuarterTaps(kDx)), round1, shift1);
    return;
  }
  if (kDx == 0) {
    for (int y = 0; y < 8; ++y)
      StoreRounded(dst + y * stride, Tap6(src + y * stride, stride, QuarterTaps(kDy)), round1, shift1);
    return;
  }
  if (kDx == 2 && kDy != 2) {
    // Half horizontally, quarter vertically: the half sums of rows -2..10 fit
    // 16 bits, so the vertical filter multiplies 16-bit pairs too.
    __m128i h[13];
    // h[i] holds row i - 2. A half sum lies between -2 * 255 = -510 and 10 * 255 = 2550, so the
    // saturating pack never alters a value.
    for (int i = 0; i < 13; ++i) {
      const Row32 r = Tap6(src + (i - 2) * stride, 1, kHalfTaps);
      h[i] = _mm_packs_epi32(r.lo, r.hi);
    }
    const int* t = QuarterTaps(kDy);
    for (int y = 0; y < 8; ++y) {
      Row32 v{Zero(), Zero()};
      for (int k = 0; k < 6; k += 2) {
        const __m128i w = PairTaps(t[k], t[k + 1]);
        // h[y + k] is the row at offset k - 2 from output row y, matching tap t[k]. The products
        // need 32 bits: 96 * 2550 is already 244800.
        v.lo = _mm_add_epi32(v.lo, _mm_madd_epi16(_mm_unpacklo_epi16(h[y + k], h[y + k + 1]), w));
        v.hi = _mm_add_epi32(v.hi, _mm_madd_epi16(_mm_unpackhi_epi16(h[y + k], h[y + k + 1]), w));
      }
      // The combined gain is 8 * 128 = 1024, hence the shift by 10 with half of that, 512, as
      // rounding.
      StoreRounded(dst + y * stride, v, 512, 10);
    }
    return;
  }
  // The (-1, 5, 5, -1) vertical filter over horizontal sums of rows -1..9:
  // quarter sums for (1, 2) and (3, 2), half sums (the centre J) otherwise.
  const int* t = kDy == 2 && kDx != 2 ? QuarterTaps(kDx) : kHalfTaps;
  // These sums stay in 32-bit lanes because a quarter sum can reach (96 + 42) * 255 = 35190,
  // beyond a signed 16-bit lane. h[i] holds row i - 1.
  Row32 h[11];
  for (int i = 0; i < 11; ++i) h[i] = Tap6(src + (i - 1) * stride, 1, t);
  for (int y = 0; y < 8; ++y) {
    // With h offset by one row, this is 5 * (row y + row y + 1) - (row y - 1 + row y + 2), the
    // half filter applied down the columns.
    const Row32 v = Sub(Times5(Add(h[y + 1], h[y + 2])), Add(h[y], h[y + 3]));
    if (kDy == 2 && kDx == 2) {
      // Two half filters give a gain of 8 * 8 = 64, so the shift is 6.
      StoreRounded(dst + y * stride, v, 32, 6);
    } else if (kDy == 2) {
      // A quarter filter across and a half filter down give 128 * 8 = 1024, as in the path above
      // for the transposed positions.
      StoreRounded(dst + y * stride, v, 512, 10);
    } else {
      // The four diagonal positions average the centre sum with the nearest whole sample: an
      // offset of 3 picks the right or lower neighbour, an offset of 1 the sample itself.
      const Row32 p = Samples32(src + (y + (kDy == 3 ? 1 : 0)) * stride + (kDx == 3 ? 1 : 0));
      // The whole sample is scaled by 64 to match the gain of the unrounded centre sum, so one
      // shift by 7 does both the averaging and the scaling. For a flat area of 100: (6400 + 6400 +
      // 64) >> 7 = 100.
      StoreRounded(dst + y * stride, Add(v, {_mm_slli_epi32(p.lo, 6), _mm_slli_epi32(p.hi, 6)}), 64, 7);
    }
  }
}

// Builds a 16x16 block from its four 8x8 quarters in raster order; q = 3, for instance, starts at
// 8 * stride + 8. One offset serves both pointers because source and destination share the stride.
template <int kDx, int kDy>
void LumaMc16Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t stride) {
  for (int q = 0; q < 4; ++q) {
    const ptrdiff_t off = (q >> 1) * 8 * stride + (q & 1) * 8;
    LumaMc8Sse2<kDx, kDy>(dst + off, src + off, stride);
  }
}

// ---------------------------------------------------------------------------
// Chroma interpolation: 16-bit lanes (the largest sum, 64 x 255 + 32, fits).

template <int N>
void ChromaMcSse2(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, const int16_t* mv) {
  // Only the low three bits of each component are used, as eighths of a sample; src is not moved
  // by the rest of the vector here. The mask also works for negative components: -3 & 7 is 5.
  const int fx = mv[0] & 7, fy = mv[1] & 7;
  // The four weights of a bilinear blend. They sum to 64 for every fx and fy, so flat areas are
  // preserved by the shift of 6 below.
  const __m128i wa = _mm_set1_epi16(static_cast<int16_t>((8 - fx) * (8 - fy)));
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(fx * (8 - fy)));
  const __m128i wc = _mm_set1_epi16(static_cast<int16_t>((8 - fx) * fy));
  const __m128i wd = _mm_set1_epi16(static_cast<int16_t>(fx * fy));
  const __m128i r = _mm_set1_epi16(32);
  for (int y = 0; y < N; ++y) {
    const uint8_t* s0 = src + y * stride;
    // The row below is read even when fy is 0 and its weights are zero, so row N of the source
    // must be readable.
    const uint8_t* s1 = s0 + stride;
    // Eight bytes are four interleaved U/V pairs, so a 4-wide block takes one step and an 8-wide
    // block two.
    for (int h = 0; h < N / 4; ++h) {
      // The right-hand neighbour of the same component is two bytes on, because U and V alternate.
      // This also reads one pair past the right edge of the block, even when fx is 0.
      __m128i v = _mm_add_epi16(_mm_mullo_epi16(Load8(s0 + 8 * h), wa), _mm_mullo_epi16(Load8(s0 + 8 * h + 2), wb));
      v = _mm_add_epi16(v, _mm_mullo_epi16(Load8(s1 + 8 * h), wc));
      v = _mm_add_epi16(v, _mm_mullo_epi16(Load8(s1 + 8 * h + 2), wd));
      v = _mm_srli_epi16(_mm_add_epi16(v, r), 6);
      StoreL(dst + y * stride + 8 * h, _mm_packus_epi16(v, Zero()));
    }
  }
}

// ---------------------------------------------------------------------------
// Intra prediction

// (a + 2b + c + 2) >> 2 in 16-bit lanes.
inline __m128i Smooth16(__m128i a, __m128i b, __m128i c) {
  // The sum is at most 4 * 255 + 2 = 1022, so 16-bit lanes are ample and a logical shift is
  // enough.
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, c), _mm_add_epi16(_mm_add_epi16(b, b), _mm_set1_epi16(2))), 2);
}
// The smoothed samples at indices 1..8 of a byte array (reads 0..9).
inline __m128i Smoothed8(const uint8_t* a) { return Smooth16(Load8(a), Load8(a + 1), Load8(a + 2)); }

// Predicts an 8x8 block from two neighbour arrays in which index 0 is the corner and indices 1 up
// are the samples above or to the left. How far the arrays are read depends on the kind: up to
// index 8 for the plain copies and down-right, 9 for the smoothed DC kinds, 17 for down-left.
template <int kKind>
void IntraLuma8Sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left, ptrdiff_t stride) {
  alignas(16) uint8_t buf[32];
  switch (kKind) {
    case kSvacLumaVertical: {
      const __m128i row = LoadL(top + 1);
      for (int y = 0; y < 8; ++y) StoreL(dst + y * stride, row);
      return;
    }
    case kSvacLumaHorizontal:
      for (int y = 0; y < 8; ++y) StoreL(dst + y * stride, _mm_set1_epi8(static_cast<char>(left[y + 1])));
      return;
    case kSvacLumaDc: {
      const __m128i ft = Smoothed8(top);
      // The smoothed left column is spilled to memory because each row below needs one of its
      // values spread over a whole register.
      _mm_store_si128(reinterpret_cast<__m128i*>(buf), _mm_packus_epi16(Smoothed8(left), Zero()));
      for (int y = 0; y < 8; ++y) {
        // The average of the two smoothed values rounds down: 101 and 100 give 100.
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(ft, _mm_set1_epi16(buf[y])), 1);
        StoreL(dst + y * stride, _mm_packus_epi16(v, Zero()));
      }
      return;
    }
    case kSvacLumaDownLeft: {
      // Lane i holds (F(top, i + 2) + F(left, i + 2)) >> 1; lane 15 is not
      // used (it would need index 18).
      auto smoothed = [](const uint8_t* a, bool high) {
        // The third operand is made by shifting b down one byte instead of loading from a + 3, so
        // the read ends at index 17 of the array.
        const __m128i b = LoadU(a + 2), c = _mm_srli_si128(b, 1), l = LoadU(a + 1);
        auto widen = [high](__m128i v) { return high ? _mm_unpackhi_epi8(v, Zero()) : _mm_unpacklo_epi8(v, Zero()); };
        return Smooth16(widen(l), widen(b), widen(c));
      };
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(smoothed(top, false), smoothed(left, false)), 1);
      const __m128i hi = _mm_srli_epi16(_mm_add_epi16(smoothed(top, true), smoothed(left, true)), 1);
      _mm_store_si128(reinterpret_cast<__m128i*>(buf), _mm_packus_epi16(lo, hi));
      // Pixel (x, y) depends only on x + y, so each row is the same smoothed line read one byte
      // further on. The last row ends at lane 14.
      for (int y = 0; y < 8; ++y) StoreL(dst + y * stride, LoadL(buf + y));
      return;
    }
    case kSvacLumaDownRight: {
      // The joined array left[8] .. left[1], corner, top[1] .. top[8] at
      // j[0..16]; lane i of the smoothed row is position i - 7 of it.
      alignas(16) uint8_t j[32] = {};
      // The left samples go in reversed so the array runs from the bottom left, through the
      // corner, to the top right.
      for (int k = 1; k <= 8; ++k) j[8 - k] = left[k];
      // Starting at k = 0 places the corner from top[0]; left[0] is not read.
      for (int k = 0; k <= 8; ++k) j[8 + k] = top[k];
      // Lane 15 would take the zero padding at j[17] as a neighbour, but the rows below use lanes
      // 0..14 only.
      const __m128i a = LoadU(j), b = LoadU(j + 1), c = LoadU(j + 2);
      const __m128i lo = Smooth16(_mm_unpacklo_epi8(a, Zero()), _mm_unpacklo_epi8(b, Zero()), _mm_unpacklo_epi8(c, Zero()));
      const __m128i hi = Smooth16(_mm_unpackhi_epi8(a, Zero()), _mm_unpackhi_epi8(b, Zero()), _mm_unpackhi_epi8(c, Zero()));
      _mm_store_si128(reinterpret_cast<__m128i*>(buf), _mm_packus_epi16(lo, hi));
      // Pixel (x, y) is lane 7 + x - y. The main diagonal is lane 7, the corner smoothed with
      // left[1] and top[1]; each row down starts one byte earlier.
      for (int y = 0; y < 8; ++y) StoreL(dst + y * stride, LoadL(buf + 7 - y));
      return;
    }
    case kSvacLumaDcLeft:
      _mm_store_si128(reinterpret_cast<__m128i*>(buf), _mm_packus_epi16(Smoothed8(left), Zero()));
      for (int y = 0; y < 8; ++y) StoreL(dst + y * stride, _mm_set1_epi8(static_cast<char>(buf[y])));
      return;
    case kSvacLumaDcTop: {
      const __m128i row = _mm_packus_epi16(Smoothed8(top), Zero());
      for (int y = 0; y < 8; ++y) StoreL(dst + y * stride, row);
      return;
    }
    default:
      // Any kind without a case of its own gets mid-grey, and no neighbour is read.
      for (int y = 0; y < 8; ++y) StoreL(dst + y * stride, _mm_set1_epi8(static_cast<char>(128)));
      return;
  }
}

// The smoothed U/V values of pairs 1..8 of a pair array (reads pairs 0..9):
// *lo pairs 1..4, *hi pairs 5..8, in 16-bit lanes U, V, U, V...
inline void SmoothedPairs(const uint8_t* a, __m128i* lo, __m128i* hi) {
  // Neighbours of the same component are two bytes apart, so offsets 0, 2 and 4 give the previous,
  // current and next pair, and U is never mixed with V.
  const __m128i p = LoadU(a), c = LoadU(a + 2), n = LoadU(a + 4);
  *lo = Smooth16(_mm_unpacklo_epi8(p, Zero()), _mm_unpacklo_epi8(c, Zero()), _mm_unpacklo_epi8(n, Zero()));
  *hi = Smooth16(_mm_unpackhi_epi8(p, Zero()), _mm_unpackhi_epi8(c, Zero()), _mm_unpackhi_epi8(n, Zero()));
}

// The pair (u, v) repeated over eight pairs.
inline __m128i PairBytes(int u, int v) { return _mm_set1_epi16(static_cast<int16_t>(u | (v << 8))); }

// The 8x8 chroma block is eight interleaved U/V pairs per row, and pair 0 of each neighbour array
// is the corner. A kind with no case here falls into the default fill, so the plane kind must not
// be taken from this template.
template <int kKind>
void IntraChroma8Sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left, ptrdiff_t stride) {
  alignas(16) uint8_t fl[16];
  __m128i tlo, thi, llo, lhi;
  switch (kKind) {
    case kSvacChromaVertical: {
      const __m128i row = LoadU(top + 2);
      for (int y = 0; y < 8; ++y) StoreU(dst + y * stride, row);
      return;
    }
    case kSvacChromaHorizontal:
      for (int y = 0; y < 8; ++y) StoreU(dst + y * stride, PairBytes(left[2 * y + 2], left[2 * y + 3]));
      return;
    case kSvacChromaDc:
      SmoothedPairs(top, &tlo, &thi);
      SmoothedPairs(left, &llo, &lhi);
      _mm_store_si128(reinterpret_cast<__m128i*>(fl), _mm_packus_epi16(llo, lhi));
      for (int y = 0; y < 8; ++y) {
        // U in the low and V in the high 16 bits of every 32-bit lane matches the U, V, U, V order
        // that SmoothedPairs leaves in tlo and thi.
        const __m128i l = _mm_set1_epi32(fl[2 * y] | (fl[2 * y + 1] << 16));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(tlo, l), 1), hi = _mm_srli_epi16(_mm_add_epi16(thi, l), 1);
        StoreU(dst + y * stride, _mm_packus_epi16(lo, hi));
      }
      return;
    case kSvacChromaDcLeft:
      SmoothedPairs(left, &llo, &lhi);
      _mm_store_si128(reinterpret_cast<__m128i*>(fl), _mm_packus_epi16(llo, lhi));
      for (int y = 0; y < 8; ++y) StoreU(dst + y * stride, PairBytes(fl[2 * y], fl[2 * y + 1]));
      return;
    case kSvacChromaDcTop: {
      SmoothedPairs(top, &tlo, &thi);
      const __m128i row = _mm_packus_epi16(tlo, thi);
      for (int y = 0; y < 8; ++y) StoreU(dst + y * stride, row);
      return;
    }
    default:
      for (int y = 0; y < 8; ++y) StoreU(dst + y * stride, _mm_set1_epi8(static_cast<char>(128)));
      return;
  }
}

// ---------------------------------------------------------------------------
// Deblocking: eight lines at a time in 16-bit lanes.

struct Lines {
  // One register per distance from the edge, with p on one side and q on the other, 0 nearest.
  // Lane i of all eight belongs to line i, so FilterLines works the same for either edge
  // direction.
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// SSE2 has no absolute value for 16-bit lanes, so the larger of d and -d is taken. Differences of
// bytes cannot overflow here.
inline __m128i AbsDiff(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi16(a, b);
  return _mm_max_epi16(d, _mm_sub_epi16(Zero(), d));
}
// Takes a where the mask is set and b elsewhere; each mask lane must be all ones or all zeros, as
// the compares produce.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Clamp16(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }

// Filters eight lines; tc0 < 0 selects the strong filter.
template <bool kLuma>
void FilterLines(Lines& L, int alpha, int beta, int tc0) {
  const __m128i beta16 = _mm_set1_epi16(static_cast<int16_t>(beta));
  // A line is filtered only if the step across the edge is below alpha and the steps next to it on
  // both sides are below beta. With alpha or beta at 0 no line passes.
  const __m128i gate = _mm_and_si128(_mm_cmplt_epi16(AbsDiff(L.p0, L.q0), _mm_set1_epi16(static_cast<int16_t>(alpha))),
                                     _mm_and_si128(_mm_cmplt_epi16(AbsDiff(L.p1, L.p0), beta16),
                                                   _mm_cmplt_epi16(AbsDiff(L.q1, L.q0), beta16)));
  // ap and aq tell, for each side on its own, whether the samples are smooth as far as p2 or q2.
  const __m128i ap = _mm_cmplt_epi16(AbsDiff(L.p2, L.p0), beta16);
  const __m128i aq = _mm_cmplt_epi16(AbsDiff(L.q2, L.q0), beta16);
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  if (tc0 < 0) {
    // The long filter also needs a small step across the edge: with alpha = 40 it must be below 40
    // / 4 + 2 = 12. The two sides are then decided independently.
    const __m128i small = _mm_cmplt_epi16(AbsDiff(L.p0, L.q0), _mm_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)));
    const __m128i pStrong = _mm_and_si128(gate, _mm_and_si128(ap, small));
    const __m128i qStrong = _mm_and_si128(gate, _mm_and_si128(aq, small));
    // p0' = (p2 + p1 + 3 p0 + 2 q0 + q1 + 4) >> 3 and the mirror.
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(L.p1, L.p0), _mm_add_epi16(L.q0, L.q1));
    const __m128i p0s = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(sum, L.p2), _mm_add_epi16(_mm_add_epi16(L.p0, L.p0), _mm_add_epi16(L.q0, four))), 3);
    const __m128i q0s = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(sum, L.q2), _mm_add_epi16(_mm_add_epi16(L.q0, L.q0), _mm_add_epi16(L.p0, four))), 3);
    // Lines that pass the gate but not the strong test get the short form, (2 p1 + p0 + q1 + 2) >>
    // 2 and its mirror.
    const __m128i p0w = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(L.p1, L.p1), L.p0), _mm_add_epi16(L.q1, two)), 2);
    const __m128i q0w = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(L.q1, L.q1), L.q0), _mm_add_epi16(L.p1, two)), 2);
    // The new p0 and q0 are held back in locals, because the p1, p2, q1 and q2 formulas below need
    // the unfiltered values.
    const __m128i np0 = Select(pStrong, p0s, Select(gate, p0w, L.p0));
    const __m128i nq0 = Select(qStrong, q0s, Select(gate, q0w, L.q0));
    if (kLuma) {
      const __m128i mid = _mm_add_epi16(L.p0, L.q0);
      // All four outer values are computed before any is stored, since each formula reads samples
      // that another one replaces.
      const __m128i p1s = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(L.p2, L.p1), _mm_add_epi16(mid, two)), 2);
      const __m128i q1s = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(L.q2, L.q1), _mm_add_epi16(mid, two)), 2);
      const __m128i p2s = _mm_srli_epi16(
          _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(L.p3, L.p2), L.p1), 1), _mm_add_epi16(mid, four)), 3);
      const __m128i q2s = _mm_srli_epi16(
          _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(L.q3, L.q2), L.q1), 1), _mm_add_epi16(mid, four)), 3);
      L.p1 = Select(pStrong, p1s, L.p1);
      L.p2 = Select(pStrong, p2s, L.p2);
      L.q1 = Select(qStrong, q1s, L.q1);
      L.q2 = Select(qStrong, q2s, L.q2);
    }
    L.p0 = np0;
    L.q0 = nq0;
    return;
  }
  // In the normal filter tc0 limits the change of p1 and q1, while tc limits that of p0 and q0.
  // For luma tc is tc0 plus one for each smooth side; for chroma it is always tc0 + 1, so a tc0 of
  // 0 can still change p0 and q0.
  const __m128i t0 = _mm_set1_epi16(static_cast<int16_t>(tc0));
  // The masks are -1 where set, so subtracting them adds one.
  const __m128i tc = kLuma ? _mm_sub_epi16(_mm_sub_epi16(t0, ap), aq) : _mm_add_epi16(t0, _mm_set1_epi16(1));
  // The change is (4 (q0 - p0) + p1 - q1 + 4) >> 3, limited to -tc..tc. With p1 = p0 = 60, q0 = q1
  // = 70 and tc = 4 it is (40 - 10 + 4) >> 3 = 4, giving p0 = 64 and q0 = 66.
  const __m128i d4 = _mm_slli_epi16(_mm_sub_epi16(L.q0, L.p0), 2);
  const __m128i delta = Clamp16(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(d4, _mm_sub_epi16(L.p1, L.q1)), four), 3),
                                _mm_sub_epi16(Zero(), tc), tc);
  const __m128i max = _mm_set1_epi16(255);
  const __m128i np0 = Clamp16(_mm_add_epi16(L.p0, delta), Zero(), max);
  const __m128i nq0 = Clamp16(_mm_sub_epi16(L.q0, delta), Zero(), max);
  if (kLuma) {
    // p1 moves towards the mean of p3, p2, p0 and q0, by at most tc0. With the p samples at 60, q0
    // = 70 and tc0 = 2, (250 - 240 + 2) >> 2 = 3 is limited to 2, so p1 becomes 62. The sum uses
    // the unfiltered p0 and q0, which is why they are stored last.
    const __m128i mid = _mm_add_epi16(L.p0, L.q0), nt0 = _mm_sub_epi16(Zero(), t0);
    const __m128i dp = Clamp16(
        _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(L.p3, L.p2), mid), _mm_slli_epi16(L.p1, 2)), two), 2),
        nt0, t0);
    const __m128i dq = Clamp16(
        _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(L.q3, L.q2), mid), _mm_slli_epi16(L.q1, 2)), two), 2),
        nt0, t0);
    L.p1 = Select(_mm_and_si128(gate, ap), Clamp16(_mm_add_epi16(L.p1, dp), Zero(), max), L.p1);
    L.q1 = Select(_mm_and_si128(gate, aq), Clamp16(_mm_add_epi16(L.q1, dq), Zero(), max), L.q1);
  }
  L.p0 = Select(gate, np0, L.p0);
  L.q0 = Select(gate, nq0, L.q0);
}

// The filter of half h of an edge, or none: -2 for a half left alone.
inline int HalfMode(int h, int index, int bS1, int bS2, int bitDepth) {
  // bS1 == 3 selects the strong filter for both halves, whatever bS2 holds. The negative results
  // cannot clash with a clipping value, which comes from an unsigned table; a result of 0 still
  // means the half is filtered.
  if (bS1 == 3) return -1;
  const int bS = h ? bS2 : bS1;
  return bS == 0 ? -2 : SvacDeblockHalfTc0(index, bS, bitDepth);
}

// Edges across rows (horizontal edges): line i of half h is byte 8h + i of
// the rows q0 - 4 stride .. q0 + 3 stride.
template <bool kLuma>
void HorizontalEdgeSse2(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2,
                        int bitDepth) {
  for (int h = 0; h < 2; ++h) {
    const int mode = HalfMode(h, index, bS1, bS2, bitDepth);
    if (mode == -2) continue;
    // Eight bytes are eight luma samples or four U/V pairs. The pairs need no splitting, since the
    // filter works down the columns and each byte column holds one component.
    uint8_t* q = q0 + 8 * h;
    Lines L{Load8(q - 4 * stride), Load8(q - 3 * stride), Load8(q - 2 * stride), Load8(q - stride),
            Load8(q),              Load8(q + stride),     Load8(q + 2 * stride), Load8(q + 3 * stride)};
    FilterLines<kLuma>(L, alpha, beta, mode);
    // p3 and q3 are only read, so six of the eight rows are written. For chroma the p2, p1, q1 and
    // q2 rows get back the values just loaded.
    StoreL(q - 3 * stride, _mm_packus_epi16(L.p2, Zero()));
    StoreL(q - 2 * stride, _mm_packus_epi16(L.p1, Zero()));
    StoreL(q - stride, _mm_packus_epi16(L.p0, Zero()));
    StoreL(q, _mm_packus_epi16(L.q0, Zero()));
    StoreL(q + stride, _mm_packus_epi16(L.q1, Zero()));
    StoreL(q + 2 * stride, _mm_packus_epi16(L.q2, Zero()));
  }
}

// Transposes eight rows of eight bytes (low halves of r): column c ends in
// the low half of r[c].
void Transpose8x8Bytes(__m128i r[8]) {
  // Interleaving bytes, then 16-bit, then 32-bit units gathers two whole columns in each of
  // v0..v3. The even entries of r therefore keep the next column in their upper half, which
  // callers must ignore.
  const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i v0 = _mm_unpacklo_epi32(u0, u2), v1 = _mm_unpackhi_epi32(u0, u2);
  const __m128i v2 = _mm_unpacklo_epi32(u1, u3), v3 = _mm_unpackhi_epi32(u1, u3);
  r[0] = v0;
  r[1] = _mm_srli_si128(v0, 8);
  r[2] = v1;
  r[3] = _mm_srli_si128(v1, 8);
  r[4] = v2;
  r[5] = _mm_srli_si128(v2, 8);
  r[6] = v3;
  r[7] = _mm_srli_si128(v3, 8);
}


void DeblockLumaVSse2(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2,
                      int bitDepth) {
  for (int h = 0; h < 2; ++h) {
    const int mode = HalfMode(h, index, bS1, bS2, bitDepth);
    if (mode == -2) continue;
    // Starts four columns left of the edge so that a loaded row is p3 .. q3; each half covers
    // eight rows.
    uint8_t* base = q0 + 8 * h * stride - 4;
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = LoadL(base + i * stride);
    // After the transpose each register holds one column, the same arrangement a horizontal edge
    // gets straight from its rows.
    Transpose8x8Bytes(r);
    Lines L{_mm_unpacklo_epi8(r[0], Zero()), _mm_unpacklo_epi8(r[1], Zero()), _mm_unpacklo_epi8(r[2], Zero()),
            _mm_unpacklo_epi8(r[3], Zero()), _mm_unpacklo_epi8(r[4], Zero()), _mm_unpacklo_epi8(r[5], Zero()),
            _mm_unpacklo_epi8(r[6], Zero()), _mm_unpacklo_epi8(r[7], Zero())};
    FilterLines<true>(L, alpha, beta, mode);
    const __m128i cols[8] = {L.p3, L.p2, L.p1, L.p0, L.q0, L.q1, L.q2, L.q3};
    for (int i = 0; i < 8; ++i) r[i] = _mm_packus_epi16(cols[i], Zero());
    // The transpose is its own inverse, so the same routine turns the filtered columns back into
    // rows. All eight bytes are stored, with p3 and q3 unchanged.
    Transpose8x8Bytes(r);
    for (int i = 0; i < 8; ++i) StoreL(base + i * stride, r[i]);
  }
}

void DeblockChromaVSse2(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2,
                        int bitDepth) {
  // Both modes are worked out first because one 8x8 transpose covers both halves, four rows each;
  // if neither half is filtered, nothing is loaded or stored.
  const int mode0 = HalfMode(0, index, bS1, bS2, bitDepth), mode1 = HalfMode(1, index, bS1, bS2, bitDepth);
  if (mode0 == -2 && mode1 == -2) return;
  // Each row is eight U/V pairs p3 .. q3; after the transpose r[k] holds pair
  // k of the eight rows, rows 0-3 (the first half) in its low eight bytes.
  uint8_t* base = q0 - 8;
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = LoadU(base + i * stride);
  Sse2Transpose8x8Epi16(r);
  for (int h = 0; h < 2; ++h) {
    const int mode = h ? mode1 : mode0;
    if (mode == -2) continue;
    auto widen = [h](__m128i v) { return h ? _mm_unpackhi_epi8(v, Zero()) : _mm_unpacklo_epi8(v, Zero()); };
    Lines L{widen(r[0]), widen(r[1]), widen(r[2]), widen(r[3]), widen(r[4]), widen(r[5]), widen(r[6]), widen(r[7])};
    FilterLines<false>(L, alpha, beta, mode);
    // Only p0 and q0 change.
    const __m128i keep = h ? _mm_unpacklo_epi64(_mm_set1_epi8(-1), Zero()) : _mm_unpackhi_epi64(Zero(), _mm_set1_epi8(-1));
    const __m128i p0 = _mm_packus_epi16(L.p0, L.p0), nq0 = _mm_packus_epi16(L.q0, L.q0);
    r[3] = Select(keep, r[3], p0);
    r[4] = Select(keep, r[4], nq0);
  }
  // Turns the pairs back into rows. The stores cover all eight rows, and a half that was skipped
  // gets its own samples back.
  Sse2Transpose8x8Epi16(r);
  for (int i = 0; i < 8; ++i) StoreU(base + i * stride, r[i]);
}

void DeblockLumaHSse2(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2,
                      int bitDepth) {
  HorizontalEdgeSse2<true>(q0, stride, alpha, beta, index, bS1, bS2, bitDepth);
}
void DeblockChromaHSse2(uint8_t* q0, ptrdiff_t stride, int alpha, int beta, int index, int bS1, int bS2,
                        int bitDepth) {
  HorizontalEdgeSse2<false>(q0, stride, alpha, beta, index, bS1, bS2, bitDepth);
}

// ---------------------------------------------------------------------------
// Inverse transforms: 32-bit lanes.

// The low 32 bits of a x b per lane.
inline __m128i MulLo32(__m128i a, __m128i b) {
  // The SSE2 multiply handles lanes 0 and 2 only, so lanes 1 and 3 are shifted down for a second
  // one. It is unsigned, but the low 32 bits of a product are the same for signed operands, so
  // negative coefficients work.
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  // Collects the low word of each 64-bit product and interleaves even and odd lanes back into
  // their original order.
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline void Transpose4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// m[2 r + h]: row r, columns 4h .. 4h + 3.
void Transpose8x8(__m128i m[16]) {
  // Each 4x4 quarter is transposed in place, then the loop exchanges the top-right and bottom-left
  // quarters.
  Transpose4x4(m[0], m[2], m[4], m[6]);
  Transpose4x4(m[1], m[3], m[5], m[7]);
  Transpose4x4(m[8], m[10], m[12], m[14]);
  Transpose4x4(m[9], m[11], m[13], m[15]);
  for (int i = 0; i < 4; ++i) {
    const __m128i t = m[2 * i + 1];
    m[2 * i + 1] = m[8 + 2 * i];
    m[8 + 2 * i] = t;
  }
}

// Row k is the pattern that coefficient k contributes across the eight output positions; kT4 below
// is laid out the same way for four.
const int kT8[8][8] = {
    {8, 8, 8, 8, 8, 8, 8, 8},         {12, 10, 6, 3, -3, -6, -10, -12}, {10, 4, -4, -10, -10, -4, 4, 10},
    {10, -3, -12, -6, 6, 12, 3, -10}, {8, -8, -8, 8, 8, -8, -8, 8},     {6, -12, 3, 10, -10, -3, 12, -6},
    {4, -10, 10, -4, -4, 10, -10, 4}, {3, -6, 10, -12, 12, -10, 6, -3},
};
const int kT4[4][4] = {{4, 4, 4, 4}, {5, 2, -2, -5}, {4, -4, -4, 4}, {2, -5, 5, -2}};

// out row m = sum over k of T[k][m] x in row k, for the rows of an 8x8 block
// (m[2 r + h] as above).
void Transform8Columns(const __m128i in[16], __m128i out[16]) {
  // Every output row reads all eight input rows, so in and out must be different arrays.
  for (int m = 0; m < 8; ++m)
    for (int h = 0; h < 2; ++h) {
      __m128i s = Zero();
      for (int k = 0; k < 8; ++k) s = _mm_add_epi32(s, MulLo32(in[2 * k + h], _mm_set1_epi32(kT8[k][m])));
      out[2 * m + h] = s;
    }
}

// Limits each lane to lo..hi.
inline __m128i Clamp32(__m128i v, int lo, int hi) {
  // SSE2 has no 32-bit minimum or maximum, so the limits are applied with compares and selects.
  const __m128i l = _mm_set1_epi32(lo), u = _mm_set1_epi32(hi);
  v = Select(_mm_cmplt_epi32(v, l), l, v);
  return Select(_mm_cmpgt_epi32(v, u), u, v);
}

// The 8x8 transform's rounded values (v + 128) >> 8, row y in out[y] as eight
// 16-bit lanes; clears the coefficients.
void Idct8x8Rows(int32_t* coeffs, __m128i out[8]) {
  __m128i a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = LoadU(coeffs + 4 * i);
  // Transposing first makes the column transform act on the rows of the block. The transpose after
  // the shift restores the layout for the real column pass. The order matters because the shift by
  // 3 between the passes drops low bits.
  Transpose8x8(a);
  Transform8Columns(a, b);
  for (int i = 0; i < 16; ++i) b[i] = _mm_srai_epi32(b[i], 3);
  Transpose8x8(b);
  Transform8Columns(b, a);
  const __m128i r = _mm_set1_epi32(128);
  for (int y = 0; y < 8; ++y) {
    // The limit keeps the rounded value within -256..256, which is still enough to drive any
    // sample to 0 or 255, and the pack to 16 bits loses nothing. For scale, a lone first
    // coefficient of 256 stays 256 through both passes and gives (256 + 128) >> 8 = 1 in every
    // position.
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(Clamp32(_mm_srai_epi32(a[2 * y], 3), -65535, 65535), r), 8);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(Clamp32(_mm_srai_epi32(a[2 * y + 1], 3), -65535, 65535), r), 8);
    out[y] = _mm_packs_epi32(lo, hi);
  }
  // The coefficients are zeroed once they have been used, so the buffer goes back to the caller
  // empty.
  for (int i = 0; i < 16; ++i) StoreU(coeffs + 4 * i, Zero());
}

void IdctAdd8x8Sse2(uint8_t* dst, int32_t* coeffs, ptrdiff_t stride) {
  __m128i v[8];
  Idct8x8Rows(coeffs, v);
  // The sum of prediction and residual may leave the byte range; the unsigned pack clips it to
  // 0..255.
  for (int y = 0; y < 8; ++y)
    StoreL(dst + y * stride, _mm_packus_epi16(_mm_adds_epi16(Load8(dst + y * stride), v[y]), Zero()));
}

void IdctResidual8x8Sse2(int16_t* residual, int32_t* coeffs, ptrdiff_t stride) {
  __m128i v[8];
  Idct8x8Rows(coeffs, v);
  // The values are kept signed and unclipped for a later addition to a prediction. The stride
  // counts 16-bit elements, not bytes.
  for (int y = 0; y < 8; ++y) StoreU(residual + y * stride, v[y]);
}

void IdctAdd4x4Sse2(uint8_t* dst, int32_t* coeffs, ptrdiff_t stride) {
  __m128i r[4];
  for (int i = 0; i < 4; ++i) r[i] = LoadU(coeffs + 4 * i);
  for (int pass = 0; pass < 2; ++pass) {
    // Transposing before each pass transforms the rows first and the columns second. Unlike the
    // 8x8 transform there is no shift between the passes; all scaling waits for the shift by 10.
    Transpose4x4(r[0], r[1], r[2], r[3]);
    __m128i o[4];
    for (int m = 0; m < 4; ++m) {
      __m128i s = Zero();
      for (int k = 0; k < 4; ++k) s = _mm_add_epi32(s, MulLo32(r[k], _mm_set1_epi32(kT4[k][m])));
      o[m] = s;
    }
    for (int i = 0; i < 4; ++i) r[i] = o[i];
  }
  // Each pass transforms the rows of its transposed input, so after the
  // second r holds the rows of the result.
  const __m128i round = _mm_set1_epi32(512);
  for (int y = 0; y < 4; ++y) {
    // The limit of 2^18 - 1 keeps the result within -256..256. A lone first coefficient of 64
    // becomes 64 * 4 * 4 = 1024, and (1024 + 512) >> 10 = 1 in every position.
    const __m128i v = _mm_srai_epi32(_mm_add_epi32(Clamp32(r[y], -262143, 262143), round), 10);
    uint8_t* d = dst + y * stride;
    uint32_t px;
    // Exactly four bytes are read and written back, so the pixels to the right of the block are
    // not touched; memcpy also allows any alignment.
    std::memcpy(&px, d, 4);
    const __m128i s = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(px)), Zero());
    px = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_adds_epi16(s, _mm_packs_epi32(v, v)), Zero())));
    std::memcpy(d, &px, 4);
  }
  for (int i = 0; i < 16; ++i) StoreU(coeffs + 4 * i, Zero());
}

void ChromaResidualAdd8x8Sse2(int16_t* residual, const uint8_t* pred, uint8_t* dst, ptrdiff_t dstStride,
                              ptrdiff_t predStride) {
  for (int y = 0; y < 8; ++y) {
    // The residual holds the 64 U values first and the 64 V values after them, eight to a row.
    // IdctResidual8x8Sse2 with a stride of 8 writes one such plane.
    const __m128i u = LoadU(residual + 8 * y), v = LoadU(residual + 64 + 8 * y);
    const __m128i p = LoadU(pred + y * predStride);
    // Interleaving u and v puts the planar residual in the U/V order of the prediction. The
    // addition saturates and the pack then clips to bytes.
    const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, Zero()), _mm_unpacklo_epi16(u, v));
    const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, Zero()), _mm_unpackhi_epi16(u, v));
    StoreU(dst + y * dstStride, _mm_packus_epi16(lo, hi));
  }
  // Clears all 128 values, both planes, after the last row has been added.
  for (int i = 0; i < 16; ++i) StoreU(residual + 8 * i, Zero());
}

}  // namespace

// Overwrites only the slots that have a member here and leaves the others as they are, so the
// portable members must already be in the table when this is called.
void SvacDsp_AddSse2(SvacDspTable* t) {
  t->deblockLumaHorizontalEdge = DeblockLumaHSse2;
  t->deblockLumaVerticalEdge = DeblockLumaVSse2;
  t->deblockChromaHorizontalEdge = DeblockChromaHSse2;
  t->deblockChromaVerticalEdge = DeblockChromaVSse2;
  // The position in this array is the template's kind number, so the order has to follow the kind
  // constants.
  const SvacIntraPredFn luma8[8] = {IntraLuma8Sse2<0>, IntraLuma8Sse2<1>, IntraLuma8Sse2<2>, IntraLuma8Sse2<3>,
                                    IntraLuma8Sse2<4>, IntraLuma8Sse2<5>, IntraLuma8Sse2<6>, IntraLuma8Sse2<7>};
  for (int i = 0; i < 8; ++i) t->intraLuma8x8[i] = luma8[i];
// One row of four horizontal offsets for a fixed vertical one, so the table index is 4 * dy + dx:
// entry 6 is dx = 2, dy = 1.
#define SVAC_LUMA_ROW(F, dy) F<0, dy>, F<1, dy>, F<2, dy>, F<3, dy>
  const SvacLumaMcFn mc8[16] = {SVAC_LUMA_ROW(LumaMc8Sse2, 0), SVAC_LUMA_ROW(LumaMc8Sse2, 1),
                                SVAC_LUMA_ROW(LumaMc8Sse2, 2), SVAC_LUMA_ROW(LumaMc8Sse2, 3)};
  const SvacLumaMcFn mc16[16] = {SVAC_LUMA_ROW(LumaMc16Sse2, 0), SVAC_LUMA_ROW(LumaMc16Sse2, 1),
                                 SVAC_LUMA_ROW(LumaMc16Sse2, 2), SVAC_LUMA_ROW(LumaMc16Sse2, 3)};
#undef SVAC_LUMA_ROW
  for (int i = 0; i < 16; ++i) {
    t->lumaMcPut8x8[i] = mc8[i];
    t->lumaMcPut16x16[i] = mc16[i];
  }
  // The plane kind (3) stays portable.
  t->intraChroma8x8[kSvacChromaDc] = IntraChroma8Sse2<kSvacChromaDc>;
  t->intraChroma8x8[kSvacChromaHorizontal] = IntraChroma8Sse2<kSvacChromaHorizontal>;
  t->intraChroma8x8[kSvacChromaVertical] = IntraChroma8Sse2<kSvacChromaVertical>;
  t->intraChroma8x8[kSvacChromaDcLeft] = IntraChroma8Sse2<kSvacChromaDcLeft>;
  t->intraChroma8x8[kSvacChromaDcTop] = IntraChroma8Sse2<kSvacChromaDcTop>;
  t->intraChroma8x8[kSvacChromaDc128] = IntraChroma8Sse2<kSvacChromaDc128>;
  t->chromaResidualAdd8x8 = ChromaResidualAdd8x8Sse2;
  t->idctAdd4x4 = IdctAdd4x4Sse2;
  t->idctAdd8x8 = IdctAdd8x8Sse2;
  t->chromaMcPut8x8 = ChromaMcSse2<8>;
  t->idctResidual8x8 = IdctResidual8x8Sse2;
  t->chromaMcPut4x4 = ChromaMcSse2<4>;
}

}  // namespace media

#else

namespace media {
// Leaves the table as it is, so the caller can make the same call on every platform.
void SvacDsp_AddSse2(SvacDspTable*) {}
}  // namespace media

#endif
