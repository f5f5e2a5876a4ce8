// The SSE4.1-tier sample adaptive offset members (slots 11 to 13) for bit
// depths 8 and 10: band offset and edge offset on 128-bit registers, sixteen
// 8-bit or eight 10-bit samples at a time, the offset of each sample looked up
// with a byte shuffle. Columns left over at the right end of a row (and an
// 8-bit block whose offsets do not fit a signed byte, which the syntax never
// gives) take the scalar path. The edge members then give back the excluded
// border samples as the plain members do (HevcDsp_SaoEdgeKeepExcluded).
//
// They read and write exactly the samples the plain members read and write:
// the block, and for edge offset the source's one-sample border that the
// class's neighbours reach.
#include <immintrin.h>

#include <cstddef>

#include "hevc/kernels/hevc_kernels_plain.h"
#include "hevc/kernels/hevc_vector.h"

namespace {

// Byte stride as in the plain members: for 16-bit samples an odd stride is rounded down to even,
// so that both tiers address the same rows.
template <class T>
inline T* RowAt(uint8_t* p, int32_t stride, int y) {
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  return reinterpret_cast<T*>(p + static_cast<ptrdiff_t>(y) * s);
}
template <class T>
inline const T* RowAt(const uint8_t* p, int32_t stride, int y) {
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  return reinterpret_cast<const T*>(p + static_cast<ptrdiff_t>(y) * s);
}

// Returns an int, which the callers narrow to their sample type; the limits are 255 for B = 8 and
// 1023 for B = 10.
template <int B>
inline int ClipSample(int v) {
  return v < 0 ? 0 : (v > (1 << B) - 1 ? (1 << B) - 1 : v);
}

// The two neighbours (dx, dy) of each edge class, and the offset entry by
// sign sum + 2, as the plain members have them.
constexpr int kNeighbour[4][2][2] = {
    {{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}, {{-1, -1}, {1, 1}}, {{1, -1}, {-1, 1}}};
// Sum -2, a sample below both neighbours, takes offset 1, and sum 2, above both, takes offset 4.
// Sum 0, a flat or evenly sloping spot, takes entry 0.
constexpr int kEntry[5] = {1, 2, 0, 3, 4};

// The 8-bit lookups store each offset in one byte, where 500 would turn into -12. Entry 0 is not
// tested because the shuffle tables hold a literal zero in its place.
inline bool FitsByte(const int16_t* off) {
  for (int k = 1; k <= 4; ++k) {
    if (off[k] < -128 || off[k] > 127) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Band offset.

template <class T, int B>
void BandScalar(T* d, const T* s, int x0, int width, const int* table) {
  // Starts at x0, the first column the vector steps left, and does nothing when they reached
  // width.
  for (int x = x0; x < width; ++x) d[x] = static_cast<T>(ClipSample<B>(s[x] + table[s[x] >> (B - 5)]));
}

void HevcDsp_SaoBandOffset8Sse4(uint8_t* dst, const uint8_t* src, int32_t stride,
                                const HevcSaoParams* params, const int32_t*, int32_t width,
                                int32_t height, int32_t cIdx) {
  if (width <= 0 || height <= 0) return;
  const int16_t* off = params->SaoOffsetVal[cIdx];
  const int pos = params->saoBandPosition[cIdx];
  int table[32] = {};
  // Scalar counterpart of the shuffle table below, used for leftover columns. Both must describe
  // the same bands, including the wrap past 31.
  for (int k = 0; k < 4; ++k) table[(pos + k) & 31] = off[k + 1];
  // An end of 0 makes both vector conditions false, so x stays 0 and the scalar loop takes the
  // whole row.
  const int vecEnd = FitsByte(off) ? width : 0;
  // (band - position) & 31 saturating-added to 124: bands 0 .. 3 of the
  // four land on shuffle entries 12 .. 15, every other band sets the top bit
  // (a zero offset).
  const __m128i lut = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(off[1]),
                                    static_cast<char>(off[2]), static_cast<char>(off[3]),
                                    static_cast<char>(off[4]));
  const __m128i vpos = _mm_set1_epi8(static_cast<char>(pos)), m31 = _mm_set1_epi8(31);
  const __m128i bias = _mm_set1_epi8(124), zero = _mm_setzero_si128();
  auto offsets = [&](__m128i c) {
    // There is no byte shift, so 16-bit lanes are shifted and the mask removes the bits that
    // crossed over from the upper byte of each pair.
    const __m128i band = _mm_and_si128(_mm_srli_epi16(c, 3), m31);
    // The mask also makes the difference wrap. With position 30, band 1 gives 1 - 30 = -29, which
    // is 3 after masking; adding 124 gives 127, whose low four bits select entry 15, off[4]. A
    // distance of 4 gives 128, and the set top bit yields zero.
    const __m128i k = _mm_and_si128(_mm_sub_epi8(band, vpos), m31);
    return _mm_shuffle_epi8(lut, _mm_adds_epu8(k, bias));
  };
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * stride;
    int x = 0;
    // The whole 16-byte step must fit before vecEnd, so nothing right of the block is read or
    // written.
    for (; x + 16 <= vecEnd; x += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      const __m128i o = offsets(c);
      // The sum is formed in 16 bits so that the unsigned pack can do the clipping: 250 + 20 = 270
      // packs to 255, and 3 - 10 = -7 packs to 0.
      const __m128i lo = _mm_add_epi16(_mm_cvtepu8_epi16(c), _mm_cvtepi8_epi16(o));
      // The sign extension reads the low eight bytes, so the upper eight offsets are shifted down
      // first.
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_cvtepi8_epi16(_mm_srli_si128(o, 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, hi));
    }
    // Runs at most once per row, since fewer than 16 columns remain. Its load and store touch
    // exactly eight bytes. A width of 30 is split into 16, 8 and 6 scalar columns.
    if (x + 8 <= vecEnd) {
      const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x));
      const __m128i lo = _mm_add_epi16(_mm_cvtepu8_epi16(c), _mm_cvtepi8_epi16(offsets(c)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, lo));
      x += 8;
    }
    BandScalar<uint8_t, 8>(d, s, x, width, table);
  }
}

// Works in 16-bit lanes throughout, so offsets need no byte range test and bands are matched by
// comparison instead of a shuffle. Widths that are not a multiple of eight end in the scalar loop.
void HevcDsp_SaoBandOffset10Sse4(uint8_t* dst, const uint8_t* src, int32_t stride,
                                 const HevcSaoParams* params, const int32_t*, int32_t width,
                                 int32_t height, int32_t cIdx) {
  if (width <= 0 || height <= 0) return;
  const int16_t* off = params->SaoOffsetVal[cIdx];
  const int pos = params->saoBandPosition[cIdx];
  int table[32] = {};
  for (int k = 0; k < 4; ++k) table[(pos + k) & 31] = off[k + 1];
  const __m128i vpos = _mm_set1_epi16(static_cast<int16_t>(pos)), m31 = _mm_set1_epi16(31);
  const __m128i o1 = _mm_set1_epi16(off[1]), o2 = _mm_set1_epi16(off[2]);
  const __m128i o3 = _mm_set1_epi16(off[3]), o4 = _mm_set1_epi16(off[4]);
  const __m128i maxv = _mm_set1_epi16(1023), zero = _mm_setzero_si128();
  for (int y = 0; y < height; ++y) {
    const uint16_t* s = RowAt<uint16_t>(src, stride, y);
    uint16_t* d = RowAt<uint16_t>(dst, stride, y);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      // A 10-bit sample's band is its value >> 5. Sample 320 is in band 10; with position 9 the
      // distance k is 1, which selects o2 below.
      const __m128i k = _mm_and_si128(_mm_sub_epi16(_mm_srli_epi16(c, 5), vpos), m31);
      // Each comparison gives an all-ones or all-zeros lane. k equals at most one of 0 to 3, so
      // the OR merges at most one offset, and the other bands keep zero.
      __m128i o = _mm_and_si128(_mm_cmpeq_epi16(k, zero), o1);
      o = _mm_or_si128(o, _mm_and_si128(_mm_cmpeq_epi16(k, _mm_set1_epi16(1)), o2));
      o = _mm_or_si128(o, _mm_and_si128(_mm_cmpeq_epi16(k, _mm_set1_epi16(2)), o3));
      o = _mm_or_si128(o, _mm_and_si128(_mm_cmpeq_epi16(k, _mm_set1_epi16(3)), o4));
      // A saturating sum clips like the 32-bit one: the sample is 0 .. 1023.
      const __m128i r = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(c, o), zero), maxv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), r);
    }
    // x is a multiple of eight here, so at most seven columns are left.
    BandScalar<uint16_t, 10>(d, s, x, width, table);
  }
}

// ---------------------------------------------------------------------------
// Edge offset.

template <class T, int B>
void EdgeScalar(uint8_t* dst, const uint8_t* src, int32_t stride, const int16_t* off, int e, int x0,
                int32_t width, int32_t height) {
  // Walks columns x0 to width - 1 of every row. It reads src alone, so it can run after the vector
  // steps have written their part of dst without seeing filtered neighbours.
  const int ax = kNeighbour[e][0][0], ay = kNeighbour[e][0][1];
  const int bx = kNeighbour[e][1][0], by = kNeighbour[e][1][1];
  for (int y = 0; y < height; ++y) {
    const T* s = RowAt<T>(src, stride, y);
    const T* sa = RowAt<T>(src, stride, y + ay);
    const T* sb = RowAt<T>(src, stride, y + by);
    T* d = RowAt<T>(dst, stride, y);
    for (int x = x0; x < width; ++x) {
      const int v = s[x];
      // Each pair of comparisons is the sign of the sample minus one neighbour. With v = 7 between
      // 9 and 7 the sum is -1 + 0 = -1, which kEntry turns into off[2].
      const int sum = (v > sa[x + ax]) - (v < sa[x + ax]) + (v > sb[x + bx]) - (v < sb[x + bx]);
      d[x] = static_cast<T>(ClipSample<B>(v + off[kEntry[sum + 2]]));
    }
  }
}

// Expects e already reduced to 0..3, since it indexes kNeighbour directly. Offsets too large for a
// byte send the whole block to the scalar loop; otherwise that loop gets just the right-hand
// columns.
void EdgeRows8(uint8_t* dst, const uint8_t* src, int32_t stride, const int16_t* off, int e,
               int32_t width, int32_t height) {
  if (!FitsByte(off)) {
    EdgeScalar<uint8_t, 8>(dst, src, stride, off, e, 0, width, height);
    return;
  }
  const int ax = kNeighbour[e][0][0], ay = kNeighbour[e][0][1];
  const int bx = kNeighbour[e][1][0], by = kNeighbour[e][1][1];
  // Offsets by sign sum + 2.
  const __m128i lut = _mm_setr_epi8(static_cast<char>(off[1]), static_cast<char>(off[2]), 0,
                                    static_cast<char>(off[3]), static_cast<char>(off[4]), 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0);
  // Byte compares are signed, so 200 would count as -56 and fall below 100. Flipping the top bit
  // maps them to 72 and -28, which restores the unsigned order.
  const __m128i flip = _mm_set1_epi8(-128), two = _mm_set1_epi8(2), zero = _mm_setzero_si128();
  // The offsets of samples c with neighbours a and b: sign(c - a) +
  // sign(c - b) + 2 as a shuffle index (compared as signed bytes after
  // flipping the top bit).
  auto offsets = [&](__m128i c, __m128i a, __m128i b) {
    const __m128i cs = _mm_xor_si128(c, flip), as = _mm_xor_si128(a, flip), bs = _mm_xor_si128(b, flip);
    // A true compare is -1, so (a > c) minus (c > a) is 1 where the sample is above its neighbour,
    // -1 where it is below and 0 where they are equal.
    const __m128i sa = _mm_sub_epi8(_mm_cmpgt_epi8(as, cs), _mm_cmpgt_epi8(cs, as));
    const __m128i sb = _mm_sub_epi8(_mm_cmpgt_epi8(bs, cs), _mm_cmpgt_epi8(cs, bs));
    // The index stays in 0..4, so its top bit is clear and the shuffle picks one of the first five
    // table bytes.
    return _mm_shuffle_epi8(lut, _mm_add_epi8(_mm_add_epi8(sa, sb), two));
  };
  // Declared outside the row loop because the scalar call after it needs the column where the
  // vector steps stopped. That column depends on width alone and is the same for every row.
  int x = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * stride;
    // The column shift is built into the pointer, so pa + x is the neighbour of s + x. With a
    // shift of 1 the last load ends one sample right of the block, the border the scalar code
    // reads too.
    const uint8_t* pa = src + static_cast<ptrdiff_t>(y + ay) * stride + ax;
    const uint8_t* pb = src + static_cast<ptrdiff_t>(y + by) * stride + bx;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * stride;
    x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      const __m128i o = offsets(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + x)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + x)));
      // Widened for the same reason as in the band member: the pack back to bytes clips to 0..255.
      const __m128i lo = _mm_add_epi16(_mm_cvtepu8_epi16(c), _mm_cvtepi8_epi16(o));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_cvtepi8_epi16(_mm_srli_si128(o, 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, hi));
    }
    // The one possible eight-column step; the low halves are loaded and stored, and the duplicated
    // upper half of the pack is discarded.
    if (x + 8 <= width) {
      const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x));
      const __m128i o = offsets(c, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa + x)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + x)));
      const __m128i lo = _mm_add_epi16(_mm_cvtepu8_epi16(c), _mm_cvtepi8_epi16(o));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, lo));
      x += 8;
    }
  }
  // The remaining columns are filtered for the whole height in one call, not row by row.
  if (x < width) EdgeScalar<uint8_t, 8>(dst, src, stride, off, e, x, width, height);
}

// Takes 16-bit offsets from the table directly, so it has no byte range test. As in the 8-bit
// version, e must be 0..3 and neighbours come from src.
void EdgeRows10(uint8_t* dst, const uint8_t* src, int32_t stride, const int16_t* off, int e,
                int32_t width, int32_t height) {
  const int ax = kNeighbour[e][0][0], ay = kNeighbour[e][0][1];
  const int bx = kNeighbour[e][1][0], by = kNeighbour[e][1][1];
  // 16-bit offsets by sign sum + 2; the shuffle takes bytes 2i and 2i + 1.
  const __m128i lut = _mm_setr_epi16(off[1], off[2], 0, off[3], off[4], 0, 0, 0);
  // These turn a lane index into its two byte positions. Index 3 times 0x0202 is 0x0606, and
  // adding 0x0100 gives 0x0706: bytes 6 and 7, the word holding off[3].
  const __m128i two = _mm_set1_epi16(2), spread = _mm_set1_epi16(0x0202), up = _mm_set1_epi16(0x0100);
  const __m128i maxv = _mm_set1_epi16(1023), zero = _mm_setzero_si128();
  int x = 0;
  for (int y = 0; y < height; ++y) {
    const uint16_t* s = RowAt<uint16_t>(src, stride, y);
    const uint16_t* pa = RowAt<uint16_t>(src, stride, y + ay) + ax;
    const uint16_t* pb = RowAt<uint16_t>(src, stride, y + by) + bx;
    uint16_t* d = RowAt<uint16_t>(dst, stride, y);
    x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + x));
      // Samples of 10 bits are far below 32768, so the signed compare orders them correctly
      // without the bit flip the 8-bit code needs.
      const __m128i sa = _mm_sub_epi16(_mm_cmpgt_epi16(a, c), _mm_cmpgt_epi16(c, a));
      const __m128i sb = _mm_sub_epi16(_mm_cmpgt_epi16(b, c), _mm_cmpgt_epi16(c, b));
      const __m128i idx = _mm_add_epi16(_mm_add_epi16(sa, sb), two);
      const __m128i o = _mm_shuffle_epi8(lut, _mm_add_epi16(_mm_mullo_epi16(idx, spread), up));
      // The addition saturates at the 16-bit limits instead of wrapping, so even a large offset
      // still ends up at 0 or 1023 after the two clamps.
      const __m128i r = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(c, o), zero), maxv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), r);
    }
  }
  // Fewer than eight columns remain, handled for all rows at once.
  if (x < width) EdgeScalar<uint16_t, 10>(dst, src, stride, off, e, x, width, height);
}

template <int B>
void EdgeRows(uint8_t* dst, const uint8_t* src, int32_t stride, const HevcSaoParams* params,
              int32_t width, int32_t height, int32_t cIdx) {
  // Reducing the class here keeps the neighbour lookups in both row functions within their four
  // entries.
  const int e = params->saoEoClass[cIdx] & 3;
  if (B == 8) {
    EdgeRows8(dst, src, stride, params->SaoOffsetVal[cIdx], e, width, height);
  } else {
    EdgeRows10(dst, src, stride, params->SaoOffsetVal[cIdx], e, width, height);
  }
}

// Filters the block, then restores the excluded border samples; the order matters because the
// filter writes every sample. An empty block returns before either step.
template <int B>
void HevcDsp_SaoEdgeOffsetSse4(uint8_t* dst, const uint8_t* src, int32_t stride,
                               const HevcSaoParams* params, const int32_t* boundary, int32_t width,
                               int32_t height, int32_t cIdx) {
  if (width <= 0 || height <= 0) return;
  EdgeRows<B>(dst, src, stride, params, width, height, cIdx);
  // The repair needs the sample size in bytes to choose its type: 1 for B = 8 and 2 for B = 10.
  // Null flags leave boundary as the sole source of exclusions.
  HevcDsp_SaoEdgeKeepExcluded(dst, src, stride, B > 8 ? 2 : 1, params->saoEoClass[cIdx], width,
                              height, boundary, nullptr, nullptr, nullptr);
}

template <int B>
void HevcDsp_SaoEdgeOffsetRestrictedSse4(uint8_t* dst, const uint8_t* src, int32_t stride,
                                         const HevcSaoParams* params, const int32_t* boundary,
                                         int32_t width, int32_t height, int32_t cIdx,
                                         const uint8_t* sideFlags, const uint8_t* rowFlags,
                                         const uint8_t* cornerFlags) {
  // Same filter pass as the unrestricted member; the difference lies in the flags handed to the
  // repair step.
  if (width <= 0 || height <= 0) return;
  EdgeRows<B>(dst, src, stride, params, width, height, cIdx);
  HevcDsp_SaoEdgeKeepExcluded(dst, src, stride, B > 8 ? 2 : 1, params->saoEoClass[cIdx], width,
                              height, boundary, sideFlags, rowFlags, cornerFlags);
}

}  // namespace

// Overwrites the three offset slots for 8 or 10 bits. At another depth the table is left as it
// came in, so whatever members it already held stay in use.
void HevcDsp_FillSaoSse41(HevcTransformFilterTable* table, int32_t bitDepth) {
  if (bitDepth == 8) {
    table->saoBandOffset = HevcDsp_SaoBandOffset8Sse4;
    table->saoEdgeOffset = HevcDsp_SaoEdgeOffsetSse4<8>;
    table->saoEdgeOffsetRestricted = HevcDsp_SaoEdgeOffsetRestrictedSse4<8>;
  } else if (bitDepth == 10) {
    table->saoBandOffset = HevcDsp_SaoBandOffset10Sse4;
    table->saoEdgeOffset = HevcDsp_SaoEdgeOffsetSse4<10>;
    table->saoEdgeOffsetRestricted = HevcDsp_SaoEdgeOffsetRestrictedSse4<10>;
  }
}
