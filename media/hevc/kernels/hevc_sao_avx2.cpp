// The AVX2-tier sample adaptive offset members (slots 11 to 13), bit depth 8:
// rows of the two common coding-tree widths, 32 and 64 samples, in steps of
// 32 samples on 256-bit registers. Each offset is looked up with a byte
// shuffle and added with unsigned saturation (its positive part added, its
// negative part subtracted), which is the clip to 0..255. Other widths, and
// offsets that do not fit a signed byte (which the syntax never gives at 8
// bits), go to the plain members. The edge members filter the whole block
// with HevcDsp_SaoEdgeOffsetCore and then give back the excluded border
// samples as the plain members do (HevcDsp_SaoEdgeKeepExcluded).
//
// They read and write exactly the samples the plain members read and write.
#include <immintrin.h>

#include <cstddef>

#include "hevc/kernels/hevc_kernels_plain.h"
#include "hevc/kernels/hevc_vector.h"

namespace {

// The plain 8-bit members, for the widths and offsets the vectors leave.
const HevcTransformFilterTable& Plain8() {
  static const HevcTransformFilterTable table = [] {
    HevcTransformFilterTable t{};
    HevcDsp_FillSaoPlain(&t, 8);
    return t;
  }();
  return table;
}

inline bool VectorWidth(int32_t width) { return width == 32 || width == 64; }

inline bool FitsByte(const int16_t* off) {
  for (int k = 1; k <= 4; ++k) {
    if (off[k] < -128 || off[k] > 127) return false;
  }
  return true;
}

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// clip(c + o) for samples c and signed byte offsets o.
inline __m256i AddOffsets(__m256i c, __m256i o) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i up = _mm256_max_epi8(o, zero);
  const __m256i down = _mm256_sub_epi8(zero, _mm256_min_epi8(o, zero));  // -128 becomes 128, unsigned
  return _mm256_subs_epu8(_mm256_adds_epu8(c, up), down);
}

// A 16-byte shuffle table in both halves.
inline __m256i Table(const __m128i t) { return _mm256_broadcastsi128_si256(t); }

void HevcDsp_SaoBandOffset8Avx2(uint8_t* dst, const uint8_t* src, int32_t stride, const HevcSaoParams* params,
                                const int32_t* boundary, int32_t width, int32_t height, int32_t cIdx) {
  const int16_t* off = params->SaoOffsetVal[cIdx];
  if (!VectorWidth(width) || height <= 0 || !FitsByte(off)) {
    Plain8().saoBandOffset(dst, src, stride, params, boundary, width, height, cIdx);
    return;
  }
  const int pos = params->saoBandPosition[cIdx];
  // (band - position) & 31 saturating-added to 124: the four bands of the
  // offsets land on shuffle entries 12 .. 15, every other band sets the top
  // bit (offset 0).
  const __m256i lut = Table(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(off[1]),
                                          static_cast<char>(off[2]), static_cast<char>(off[3]),
                                          static_cast<char>(off[4])));
  const __m256i vpos = _mm256_set1_epi8(static_cast<char>(pos)), m31 = _mm256_set1_epi8(31);
  const __m256i bias = _mm256_set1_epi8(124);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; x += 32) {
      const __m256i c = Load(s + x);
      const __m256i band = _mm256_and_si256(_mm256_srli_epi16(c, 3), m31);
      const __m256i k = _mm256_and_si256(_mm256_sub_epi8(band, vpos), m31);
      Store(d + x, AddOffsets(c, _mm256_shuffle_epi8(lut, _mm256_adds_epu8(k, bias))));
    }
  }
}

}  // namespace

// Edge offset of a whole block whose width is 32 or 64 and whose offsets fit
// a signed byte: every sample filtered, none kept (the members repair the
// excluded border samples afterwards).
void HevcDsp_SaoEdgeOffsetCore(uint8_t* dst, const uint8_t* src, int32_t stride, const int16_t* off, int eoClass,
                               int32_t width, int32_t height) {
  static constexpr int kNeighbour[4][2][2] = {
      {{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}, {{-1, -1}, {1, 1}}, {{1, -1}, {-1, 1}}};
  const int e = eoClass & 3;
  const int ax = kNeighbour[e][0][0], ay = kNeighbour[e][0][1];
  const int bx = kNeighbour[e][1][0], by = kNeighbour[e][1][1];
  // Offsets by sign sum + 2 (entries 1, 2, 0, 3, 4 of SaoOffsetVal).
  const __m256i lut = Table(_mm_setr_epi8(static_cast<char>(off[1]), static_cast<char>(off[2]), 0,
                                          static_cast<char>(off[3]), static_cast<char>(off[4]), 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0));
  const __m256i flip = _mm256_set1_epi8(-128), two = _mm256_set1_epi8(2);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* pa = src + static_cast<ptrdiff_t>(y + ay) * stride + ax;
    const uint8_t* pb = src + static_cast<ptrdiff_t>(y + by) * stride + bx;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; x += 32) {
      // Unsigned byte order by signed compares of the sign-flipped bytes.
      const __m256i c = Load(s + x);
      const __m256i cs = _mm256_xor_si256(c, flip);
      const __m256i as = _mm256_xor_si256(Load(pa + x), flip), bs = _mm256_xor_si256(Load(pb + x), flip);
      const __m256i sa = _mm256_sub_epi8(_mm256_cmpgt_epi8(as, cs), _mm256_cmpgt_epi8(cs, as));
      const __m256i sb = _mm256_sub_epi8(_mm256_cmpgt_epi8(bs, cs), _mm256_cmpgt_epi8(cs, bs));
      const __m256i idx = _mm256_add_epi8(_mm256_add_epi8(sa, sb), two);
      Store(d + x, AddOffsets(c, _mm256_shuffle_epi8(lut, idx)));
    }
  }
}

namespace {

void HevcDsp_SaoEdgeOffset8Avx2(uint8_t* dst, const uint8_t* src, int32_t stride, const HevcSaoParams* params,
                                const int32_t* boundary, int32_t width, int32_t height, int32_t cIdx) {
  const int16_t* off = params->SaoOffsetVal[cIdx];
  if (!VectorWidth(width) || height <= 0 || !FitsByte(off)) {
    Plain8().saoEdgeOffset(dst, src, stride, params, boundary, width, height, cIdx);
    return;
  }
  HevcDsp_SaoEdgeOffsetCore(dst, src, stride, off, params->saoEoClass[cIdx], width, height);
  HevcDsp_SaoEdgeKeepExcluded(dst, src, stride, 1, params->saoEoClass[cIdx], width, height, boundary, nullptr,
                              nullptr, nullptr);
}

void HevcDsp_SaoEdgeOffsetRestricted8Avx2(uint8_t* dst, const uint8_t* src, int32_t stride,
                                          const HevcSaoParams* params, const int32_t* boundary, int32_t width,
                                          int32_t height, int32_t cIdx, const uint8_t* sideFlags,
                                          const uint8_t* rowFlags, const uint8_t* cornerFlags) {
  const int16_t* off = params->SaoOffsetVal[cIdx];
  if (!VectorWidth(width) || height <= 0 || !FitsByte(off)) {
    Plain8().saoEdgeOffsetRestricted(dst, src, stride, params, boundary, width, height, cIdx, sideFlags, rowFlags,
                                     cornerFlags);
    return;
  }
  HevcDsp_SaoEdgeOffsetCore(dst, src, stride, off, params->saoEoClass[cIdx], width, height);
  HevcDsp_SaoEdgeKeepExcluded(dst, src, stride, 1, params->saoEoClass[cIdx], width, height, boundary, sideFlags,
                              rowFlags, cornerFlags);
}

}  // namespace

void HevcDsp_FillSaoAvx2(HevcTransformFilterTable* table) {
  table->saoBandOffset = HevcDsp_SaoBandOffset8Avx2;
  table->saoEdgeOffset = HevcDsp_SaoEdgeOffset8Avx2;
  table->saoEdgeOffsetRestricted = HevcDsp_SaoEdgeOffsetRestricted8Avx2;
}
