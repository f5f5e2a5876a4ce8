// Motion compensation: the fractional-sample interpolation kernels (full-
// sample copy, luma 8-tap and chroma 4-tap filters in one or both
// directions) into 14-bit intermediate blocks, and the output kernels that
// turn one or two intermediate blocks into prediction samples (default and
// explicit weighting). Sums are formed in 32-bit integers (64-bit where
// weights multiply), so no value the standard produces wraps; the one
// intermediate that can exceed 16 bits is stored modulo 2^16 and recovered
// by the output kernels (see the header).
#include <cstddef>

#include "hevc/kernels/hevc_kernels_plain.h"

// Provides the scalar interpolation and output kernels and installs them in a function table for
// one bit depth. An interpolation kernel reads picture rows and writes int16_t intermediates; an
// output kernel later undoes the 16-bit wrap, rounds, shifts and clips them into samples. Picture
// strides count bytes, intermediate strides count int16_t elements. The kernels share no mutable
// state, so Wrap and Unwrap must agree on the value range. This table maps a block width to its
// width class: 4 gives 1, 6 gives 2, 64 gives 9, and unlisted widths, 2 among them, give 0.
const uint8_t HevcMcWidthClassTable[65] = {0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5,
                                           0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 7, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};

namespace {

// Row index is the quarter-sample fraction. The taps of a row add up to 64, a gain that the shifts
// in the filters and output kernels rely on.
constexpr int8_t kLumaTaps[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                                    {-1, 4, -10, 58, 17, -5, 1, 0},
                                    {-1, 4, -11, 40, 40, -11, 4, -1},
                                    {0, 1, -5, 17, 58, -10, 4, -1}};
// Row index is the eighth-sample fraction. Row 0 is all zero, unlike luma row 0, so a chroma
// filter run with fraction 0 writes zeros; that case belongs to the copy or to the other
// direction's kernel.
constexpr int8_t kChromaTaps[8][4] = {{0, 0, 0, 0},     {-2, 58, 10, -2}, {-4, 54, 16, -2},
                                      {-6, 46, 28, -4}, {-4, 36, 36, -4}, {-4, 28, 46, -6},
                                      {-2, 16, 54, -4}, {-2, 10, 58, -2}};

// Stored values below this stand for value + 65536 (see the header).
constexpr int kWrapBelow = -24576;

// Covers the values -24576 to 40959, exactly 65536 of them, so the mapping is unambiguous.
// Example: 33150 is stored as -32386, which is below the limit and comes back as 33150.
inline int Unwrap(int16_t v) { return v < kWrapBelow ? v + 65536 : v; }
inline int16_t Wrap(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

template <class T>
inline const T* SrcRow(const uint8_t* src, int32_t stride, int y) {
  // For 16-bit samples the low stride bit is dropped, so rows start a whole number of samples
  // apart. y may be negative, as the filters read rows above the block.
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  return reinterpret_cast<const T*>(src + static_cast<ptrdiff_t>(y) * s);
}
template <class T>
inline T* DstRow(uint8_t* dst, int32_t stride, int y) {
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  return reinterpret_cast<T*>(dst + static_cast<ptrdiff_t>(y) * s);
}

// Takes 64 bits so that weighted results are clipped before they are narrowed; narrowing first
// could turn a large value into one that looks valid.
template <int B>
inline int ClipSample(int64_t v) {
  return static_cast<int>(v < 0 ? 0 : (v > (1 << B) - 1 ? (1 << B) - 1 : v));
}

template <class T, int B>
void HevcDsp_McCopy(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                    int32_t height, int32_t mx, int32_t my, int32_t width) {
  (void)mx;
  (void)my;
  for (int y = 0; y < height; ++y) {
    const T* s = SrcRow<T>(src, srcStride, y);
    int16_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    // Gives the same scale as filtering with a gain of 64 and shifting by B - 8: 255 at 8 bits
    // becomes 16320, and 1023 at 10 bits becomes 16368.
    for (int x = 0; x < width; ++x) d[x] = static_cast<int16_t>(s[x] << (14 - B));
  }
}

// One filter direction: taps N (8 luma, 4 chroma) centred with N/2 - 1
// samples before the position; (dx, dy) is the step between taps.
template <class T, int B, int N>
void Filter1D(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
              int32_t height, int32_t width, const int8_t* taps, bool vertical) {
  constexpr int kBefore = N / 2 - 1;
  for (int y = 0; y < height; ++y) {
    int16_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int k = 0; k < N; ++k) {
        const int o = k - kBefore;
        // Luma touches three samples before the position and four after, chroma one before and two
        // after, so these must be readable around the block.
        sum += taps[k] * (vertical ? SrcRow<T>(src, srcStride, y + o)[x]
                                   : SrcRow<T>(src, srcStride, y)[x + o]);
      }
      // No Wrap is needed after one pass: the largest positive tap sum is 88, so 8-bit samples
      // reach at most 88 * 255 = 22440 and at least -24 * 255 = -6120.
      d[x] = static_cast<int16_t>(sum >> (B - 8));
    }
  }
}

// Two directions: the horizontal pass over height + N - 1 rows from N/2 - 1
// rows above into a 64-wide temporary, then the vertical pass (>> 6).
template <class T, int B, int N>
void Filter2D(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
              int32_t height, int32_t width, const int8_t* tapsX, const int8_t* tapsY) {
  constexpr int kBefore = N / 2 - 1;
  // Sized for blocks of at most 64 by 64; nothing here checks width or height against that limit.
  int16_t tmp[(64 + N - 1) * 64];
  const int rows = height + N - 1;
  for (int r = 0; r < rows; ++r) {
    // Temporary row r holds source row r - kBefore, so the vertical pass can start at row y
    // without a negative offset.
    const T* s = SrcRow<T>(src, srcStride, r - kBefore);
    int16_t* t = tmp + r * 64;
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int k = 0; k < N; ++k) sum += tapsX[k] * s[x + k - kBefore];
      t[x] = static_cast<int16_t>(sum >> (B - 8));
    }
  }
  for (int y = 0; y < height; ++y) {
    int16_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int k = 0; k < N; ++k) sum += tapsY[k] * tmp[(y + k) * 64 + x];
      // The shift removes the second gain of 64, without rounding, which is left to the output
      // kernels. With both fractions at one half, 8-bit input can reach (88 * 22440 + 24 * 6120)
      // >> 6 = 33150, too large for int16_t, hence Wrap.
      d[x] = Wrap(sum >> 6);
    }
  }
}

template <class T, int B>
void HevcDsp_McLumaHor(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                       int32_t height, int32_t mx, int32_t my, int32_t width) {
  (void)my;
  Filter1D<T, B, 8>(dst, dstStride, src, srcStride, height, width, kLumaTaps[mx & 3], false);
}
template <class T, int B>
void HevcDsp_McLumaVer(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                       int32_t height, int32_t mx, int32_t my, int32_t width) {
  (void)mx;
  Filter1D<T, B, 8>(dst, dstStride, src, srcStride, height, width, kLumaTaps[my & 3], true);
}
template <class T, int B>
void HevcDsp_McLumaHorVer(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                          int32_t height, int32_t mx, int32_t my, int32_t width) {
  Filter2D<T, B, 8>(dst, dstStride, src, srcStride, height, width, kLumaTaps[mx & 3],
                    kLumaTaps[my & 3]);
}
template <class T, int B>
void HevcDsp_McChromaHor(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                         int32_t height, int32_t mx, int32_t my, int32_t width) {
  (void)my;
  Filter1D<T, B, 4>(dst, dstStride, src, srcStride, height, width, kChromaTaps[mx & 7], false);
}
template <class T, int B>
void HevcDsp_McChromaVer(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                         int32_t height, int32_t mx, int32_t my, int32_t width) {
  (void)mx;
  Filter1D<T, B, 4>(dst, dstStride, src, srcStride, height, width, kChromaTaps[my & 7], true);
}
template <class T, int B>
void HevcDsp_McChromaHorVer(int16_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                            int32_t height, int32_t mx, int32_t my, int32_t width) {
  Filter2D<T, B, 4>(dst, dstStride, src, srcStride, height, width, kChromaTaps[mx & 7],
                    kChromaTaps[my & 7]);
}

// The output kernels take width before height, whereas the interpolation kernels take height first
// and width last.
template <class T, int B>
void HevcDsp_McPutUni(uint8_t* dst, int32_t dstStride, const int16_t* src, int32_t srcStride,
                      int32_t width, int32_t height) {
  constexpr int kShift = 14 - B;
  for (int y = 0; y < height; ++y) {
    T* d = DstRow<T>(dst, dstStride, y);
    const int16_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    for (int x = 0; x < width; ++x) {
      // Adds half the divisor before shifting. At 8 bits 16320 gives (16320 + 32) >> 6 = 255,
      // while an overshoot of 33150 gives 518 and is clipped to 255.
      d[x] = static_cast<T>(ClipSample<B>((Unwrap(s[x]) + (1 << (kShift - 1))) >> kShift));
    }
  }
}

template <class T, int B>
void HevcDsp_McPutBi(uint8_t* dst, int32_t dstStride, const int16_t* src0, const int16_t* src1,
                     int32_t srcStride, int32_t width, int32_t height) {
  constexpr int kShift = 14 - B;
  for (int y = 0; y < height; ++y) {
    T* d = DstRow<T>(dst, dstStride, y);
    const int16_t* a = src0 + static_cast<ptrdiff_t>(y) * srcStride;
    const int16_t* b = src1 + static_cast<ptrdiff_t>(y) * srcStride;
    for (int x = 0; x < width; ++x) {
      // The extra shift bit averages the two predictions, so the rounding term is 1 << kShift. At
      // 8 bits, two values of 16320 give (32640 + 64) >> 7 = 255.
      const int v = (Unwrap(a[x]) + Unwrap(b[x]) + (1 << kShift)) >> (kShift + 1);
      d[x] = static_cast<T>(ClipSample<B>(v));
    }
  }
}

template <class T, int B>
void HevcDsp_McPutWeightedUni(int32_t log2Denom, int32_t weight, int32_t offset, uint8_t* dst,
                              int32_t dstStride, const int16_t* src, int32_t srcStride,
                              int32_t width, int32_t height) {
  // Only the low byte of log2Denom counts, and weights and offsets are read as signed 16-bit
  // values, so higher argument bits have no effect.
  const int log2Wd = (log2Denom & 0xff) + 14 - B;
  const int64_t w = static_cast<int16_t>(weight);
  // Offsets are in 8-bit units and scaled to the bit depth: 5 becomes 20 at 10 bits. Multiplying
  // keeps negative offsets well defined.
  const int64_t o = static_cast<int64_t>(static_cast<int16_t>(offset)) * (1 << (B - 8));
  const int64_t round = int64_t{1} << (log2Wd - 1);
  for (int y = 0; y < height; ++y) {
    T* d = DstRow<T>(dst, dstStride, y);
    const int16_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    for (int x = 0; x < width; ++x) {
      // The offset is added after the shift, so it is not divided by the weight denominator.
      // Weight 64 with log2Denom 6 matches the unweighted output: (16320 * 64 + 2048) >> 12 = 255
      // at 8 bits.
      d[x] = static_cast<T>(ClipSample<B>(((Unwrap(s[x]) * w + round) >> log2Wd) + o));
    }
  }
}

template <class T, int B>
void HevcDsp_McPutWeightedBi(int32_t log2Denom, int32_t weight0, int32_t weight1, int32_t offset0,
                             int32_t offset1, uint8_t* dst, int32_t dstStride, const int16_t* src0,
                             const int16_t* src1, int32_t srcStride, int32_t width,
                             int32_t height) {
  const int log2Wd = (log2Denom & 0xff) + 14 - B;
  const int64_t w0 = static_cast<int16_t>(weight0);
  const int64_t w1 = static_cast<int16_t>(weight1);
  const int64_t o0 = static_cast<int64_t>(static_cast<int16_t>(offset0)) * (1 << (B - 8));
  const int64_t o1 = static_cast<int64_t>(static_cast<int16_t>(offset1)) * (1 << (B - 8));
  // Folds both offsets and the rounding into one term: after the final shift by log2Wd + 1 it
  // contributes (o0 + o1 + 1) / 2. The sum can be negative, hence a multiplication instead of a
  // left shift.
  const int64_t bias = (o0 + o1 + 1) * (int64_t{1} << log2Wd);
  for (int y = 0; y < height; ++y) {
    T* d = DstRow<T>(dst, dstStride, y);
    const int16_t* a = src0 + static_cast<ptrdiff_t>(y) * srcStride;
    const int16_t* b = src1 + static_cast<ptrdiff_t>(y) * srcStride;
    for (int x = 0; x < width; ++x) {
      const int64_t v = (Unwrap(a[x]) * w0 + Unwrap(b[x]) * w1 + bias) >> (log2Wd + 1);
      d[x] = static_cast<T>(ClipSample<B>(v));
    }
  }
}

template <class T, int B>
void Fill(HevcTransformFilterTable* t) {
  // Every width class of a variant, and every width position of an output
  // group, holds the same plain member: the kernels loop over the true width.
  for (int c = 0; c < 10; ++c) {
    // The second index is 0 for copy, 1 for horizontal, 2 for vertical and 3 for both; luma and
    // chroma share the copy because it uses no taps.
    t->lumaInterp[c][0] = HevcDsp_McCopy<T, B>;
    t->lumaInterp[c][1] = HevcDsp_McLumaHor<T, B>;
    t->lumaInterp[c][2] = HevcDsp_McLumaVer<T, B>;
    t->lumaInterp[c][3] = HevcDsp_McLumaHorVer<T, B>;
    t->chromaInterp[c][0] = HevcDsp_McCopy<T, B>;
    t->chromaInterp[c][1] = HevcDsp_McChromaHor<T, B>;
    t->chromaInterp[c][2] = HevcDsp_McChromaVer<T, B>;
    t->chromaInterp[c][3] = HevcDsp_McChromaHorVer<T, B>;
  }
  for (int p = 0; p < 6; ++p) {
    t->putUni[p] = HevcDsp_McPutUni<T, B>;
    t->putBi[p] = HevcDsp_McPutBi<T, B>;
    t->putWeightedUni[p] = HevcDsp_McPutWeightedUni<T, B>;
    t->putWeightedBi[p] = HevcDsp_McPutWeightedBi<T, B>;
  }
}

}  // namespace

// The lambda's argument matters only for its type, which supplies the sample type and bit count as
// template arguments. HevcDsp_FillMcAvx2 leaves width classes 0 and 2 untouched and overwrites the
// others, so when both fill one table this one must run first.
void HevcDsp_FillMcPlain(HevcTransformFilterTable* table, int32_t bitDepth) {
  HevcDsp_ForBitDepth(bitDepth, [table](auto depth) {
    Fill<typename decltype(depth)::Sample, decltype(depth)::kBits>(table);
  });
}
