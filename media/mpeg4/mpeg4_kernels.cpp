// The portable kernels of the MPEG-4 decoder and its kernel table.
#include "mpeg4/mpeg4_kernels.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dsp/idct.h"
#include "studio_cpu.h"

namespace {

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int16_t Clip2048(int v) { return static_cast<int16_t>(v < -2048 ? -2048 : v > 2047 ? 2047 : v); }

// ---- half-sample kernels: rows of 8 samples ----

// Put (kAvg false) or average into dst (rounding up) of the half-sample
// case (fx, fy) over rows of 8 samples.
template <bool kAvg>
void HalfRows8(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int rows, int fx, int fy, int rnd) {
  // Horizontal fractions read a ninth column and vertical ones a row below the last. rnd lowers
  // the rounding of the interpolation: 10 and 11 give 11 with rnd 0 and 10 with rnd 1. The average
  // into dst rounds up whatever rnd is.
  for (int j = 0; j < rows; ++j, dst += pitch, src += pitch) {
    const uint8_t* a = src;
    const uint8_t* c = src + pitch;
    for (int i = 0; i < 8; ++i) {
      int v;
      if (!fx && !fy) {
        v = a[i];
      } else if (fx && !fy) {
        v = (a[i] + a[i + 1] + 1 - rnd) >> 1;
      } else if (!fx) {
        v = (a[i] + c[i] + 1 - rnd) >> 1;
      } else {
        v = (a[i] + a[i + 1] + c[i] + c[i + 1] + 2 - rnd) >> 2;
      }
      dst[i] = static_cast<uint8_t>(kAvg ? (dst[i] + v + 1) >> 1 : v);
    }
  }
}

// ---- quarter-sample passes ----

// One line: n + 1 samples at step apart give n half-sample values, the line
// mirrored at both ends; Q1 and Q3 average with the nearer full sample.
template <int N, int kQuarter, bool kAvg>
void QpelLine(uint8_t* out, ptrdiff_t outStep, const uint8_t* src, ptrdiff_t step, int rc) {
  // Room for indices -3 to N + 3, which the 8 taps reach at the first and last output. The mirror
  // repeats the edge sample itself, so nothing outside the N + 1 source samples is read.
  int x[N + 1 + 6];
  int* p = x + 3;
  for (int i = 0; i <= N; ++i) p[i] = src[i * step];
  p[-1] = p[0];
  p[-2] = p[1];
  p[-3] = p[2];
  p[N + 1] = p[N];
  p[N + 2] = p[N - 1];
  p[N + 3] = p[N - 2];
  for (int i = 0; i < N; ++i) {
    // The weights add up to 32, hence the shift by 5: a flat line of 100 gives 3200, and (3200 +
    // 16) >> 5 is 100 again. The negative taps can push sharp edges outside 0..255, so the value
    // is clipped before any further averaging.
    const int sum = 20 * (p[i] + p[i + 1]) - 6 * (p[i - 1] + p[i + 2]) + 3 * (p[i - 2] + p[i + 3]) - (p[i - 3] + p[i + 4]);
    int v = Clip255((sum + 16 - rc) >> 5);
    // The quarter position lies between the half sample and its left (Q1) or right (Q3) neighbour.
    // With half 13 and full 10 the result is 12, or 11 when rc is 1.
    if (kQuarter == 1) v = (v + p[i] + 1 - rc) >> 1;
    if (kQuarter == 3) v = (v + p[i + 1] + 1 - rc) >> 1;
    uint8_t& d = out[i * outStep];
    d = static_cast<uint8_t>(kAvg ? (d + v + 1) >> 1 : v);
  }
}

template <int N, int kQuarter, bool kAvg>
void QpelH(uint8_t* dst, const uint8_t* src, int count, ptrdiff_t pitch, int rc) {
  for (int r = 0; r < count; ++r) QpelLine<N, kQuarter, kAvg>(dst + r * pitch, 1, src + r * pitch, 1, rc);
}

template <int N, int kQuarter, bool kAvg>
void QpelV(uint8_t* dst, const uint8_t* src, int count, ptrdiff_t pitch, int rc) {
  // Here count is a number of columns, and the filter steps by the pitch down each one.
  for (int c = 0; c < count; ++c) QpelLine<N, kQuarter, kAvg>(dst + c, pitch, src + c, pitch, rc);
}

// One table per feature word of the three bits the table looks at, filled
// once each.
struct TierTable {
  // Guards the table beside it. The entries have static storage, so a pointer handed to a decoder
  // stays valid when other tiers are filled later.
  std::once_flag once;
  Mpeg4DspTable table;
};
TierTable g_tiers[8];

}  // namespace

// The order is tied to the index arithmetic in Mpeg4QpelPredict: 6 for the 8-wide half, 3 for
// vertical, then 0, 1, 2 for plain, Q1 and Q3.
const Mpeg4QpelPassTable kMpeg4QpelPut = {{
    QpelH<16, 0, false>, QpelH<16, 1, false>, QpelH<16, 3, false>,
    QpelV<16, 0, false>, QpelV<16, 1, false>, QpelV<16, 3, false>,
    QpelH<8, 0, false>, QpelH<8, 1, false>, QpelH<8, 3, false>,
    QpelV<8, 0, false>, QpelV<8, 1, false>, QpelV<8, 3, false>,
}};
const Mpeg4QpelPassTable kMpeg4QpelAvg = {{
    QpelH<16, 0, true>, QpelH<16, 1, true>, QpelH<16, 3, true>,
    QpelV<16, 0, true>, QpelV<16, 1, true>, QpelV<16, 3, true>,
    QpelH<8, 0, true>, QpelH<8, 1, true>, QpelH<8, 3, true>,
    QpelV<8, 0, true>, QpelV<8, 1, true>, QpelV<8, 3, true>,
}};

void Mpeg4IdctPutBlocks(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  media::IdctPutBlocksChenWang(blocks, dst, pitch, count);
}

void Mpeg4IdctAddBlocks(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  media::IdctAddBlocksChenWang(blocks, dst, pitch, count);
}

namespace {

// Coefficient 0 of each of the six blocks := level x its DC scaler; every
// other nonzero level through the method's magnitude; all limited to
// -2048..2047.
template <typename Magnitude>
void DequantIntra(int16_t* blocks, const int* dcScaler, Magnitude magnitude) {
  // The six blocks lie 64 coefficients apart; 0 to 3 take the first DC scaler, 4 and 5 the second.
  for (int k = 0; k < 6; ++k) {
    int16_t* b = blocks + 64 * k;
    b[0] = Clip2048(b[0] * dcScaler[k < 4 ? 0 : 1]);
    for (int i = 1; i < 64; ++i) {
      const int l = b[i];
      // Zero levels have to stay zero: the H.263 formula would turn level 0 at qp 5 into 5.
      if (!l) continue;
      // The method sees only the magnitude and the sign returns afterwards, so positive and
      // negative levels round alike, towards zero.
      const int f = magnitude(std::abs(l), i);
      b[i] = Clip2048(l < 0 ? -f : f);
    }
  }
}

}  // namespace

void Mpeg4DequantIntraH263(int16_t* blocks, int qp, const int* dcScaler, const uint16_t*) {
  // An even quantiser takes 1 off, which makes each magnitude odd before limiting: level 3 gives 4
  // * 7 - 1 = 27 at qp 4 and 5 * 7 = 35 at qp 5.
  const int even = (qp & 1) ? 0 : 1;
  DequantIntra(blocks, dcScaler, [&](int level, int) { return qp * (2 * level + 1) - even; });
}

void Mpeg4DequantIntraMpeg(int16_t* blocks, int qp, const int* dcScaler, const uint16_t* matrix) {
  // Level 3, weight 17 and qp 4 give 204 >> 3 = 25; level -3 gives -25, not the -26 that shifting
  // a negative product would give.
  DequantIntra(blocks, dcScaler, [&](int level, int i) { return (level * matrix[i] * qp) >> 3; });
}

void Mpeg4McCopy8x8(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch) {
  for (int j = 0; j < 8; ++j) std::memcpy(dst + j * pitch, src + j * pitch, 8);
}

void Mpeg4McAverage8x8(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int rnd) {
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      uint8_t& d = dst[j * pitch + i];
      // At full-sample positions rnd acts on the average with dst itself: 10 and 11 give 11 with
      // rnd 0 and 10 with rnd 1.
      d = static_cast<uint8_t>((d + src[j * pitch + i] + 1 - rnd) >> 1);
    }
  }
}

void Mpeg4McPredict8x8(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch,
                       int rnd) {
  uint8_t* d = dstPlane + y * pitch + x;
  // The shift floors and the mask keeps the remainder, so negative vectors work too: dx = -3 gives
  // -2 full samples plus one half, which is -1.5.
  const uint8_t* s = refPlane + (y + (dy >> 1)) * pitch + x + (dx >> 1);
  if (!(dx & 1) && !(dy & 1)) {
    Mpeg4McCopy8x8(d, s, pitch);
  } else {
    HalfRows8<false>(d, s, pitch, 8, dx & 1, dy & 1, rnd);
  }
}

void Mpeg4McPredictAvg8x8(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy,
                          ptrdiff_t pitch, int rnd) {
  uint8_t* d = dstPlane + y * pitch + x;
  const uint8_t* s = refPlane + (y + (dy >> 1)) * pitch + x + (dx >> 1);
  if (!(dx & 1) && !(dy & 1)) {
    Mpeg4McAverage8x8(d, s, pitch, rnd);
  } else {
    HalfRows8<true>(d, s, pitch, 8, dx & 1, dy & 1, rnd);
  }
}

// A 16x16 prediction is the four quadrant predictions; every member of the
// 8x8 slots gives the portable bytes, so the portable ones serve here.
void Mpeg4McPredict16x16(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy, ptrdiff_t pitch,
                         int rnd) {
  // Bit 0 of q picks the right half and bit 1 the lower half; the four quadrants share one vector.
  for (int q = 0; q < 4; ++q) Mpeg4McPredict8x8(dstPlane, refPlane, x + 8 * (q & 1), y + 8 * (q >> 1), dx, dy, pitch, rnd);
}

void Mpeg4McPredictAvg16x16(uint8_t* dstPlane, const uint8_t* refPlane, int x, int y, int dx, int dy,
                            ptrdiff_t pitch, int rnd) {
  for (int q = 0; q < 4; ++q) {
    Mpeg4McPredictAvg8x8(dstPlane, refPlane, x + 8 * (q & 1), y + 8 * (q >> 1), dx, dy, pitch, rnd);
  }
}

void Mpeg4McPredictAt8x4(uint8_t* dst, const uint8_t* src, int fx, int fy, ptrdiff_t pitch, int rnd, bool average) {
  if (average) {
    HalfRows8<true>(dst, src, pitch, 4, fx, fy, rnd);
  } else {
    HalfRows8<false>(dst, src, pitch, 4, fx, fy, rnd);
  }
}

void Mpeg4QpelPredict(const Mpeg4DspTable* t, int size, bool average, uint8_t* dstPlane, const uint8_t* refPlane,
                      uint8_t* scratch, int x, int y, int dx, int dy, ptrdiff_t pitch, int rnd) {
  uint8_t* d = dstPlane + y * pitch + x;
  // Floor of the quarter-sample position, whatever the sign.
  const uint8_t* s = refPlane + ((4 * y + dy) >> 2) * pitch + ((4 * x + dx) >> 2);
  // The fractions match the floored position: x = 16 with dx = -3 starts at 61 >> 2 = 15 with
  // fraction 1, that is 15.25.
  const int fx = dx & 3, fy = dy & 3;
  if (!fx && !fy && !average) {
    // A plain copy: whole rows at once.
    if (size == 16) {
      for (int j = 0; j < 16; ++j) std::memcpy(d + j * pitch, s + j * pitch, 16);
    } else {
      for (int j = 0; j < 8; ++j) std::memcpy(d + j * pitch, s + j * pitch, 8);
    }
    return;
  }
  if (!fx && !fy) {
    // The slots work on 8x8 blocks, so a 16x16 block takes four calls, the last at 8 rows down and
    // 8 samples right.
    for (int q = 0; q < (size == 16 ? 4 : 1); ++q) {
      const ptrdiff_t at = 8 * (q >> 1) * pitch + 8 * (q & 1);
      if (average) {
        t->average8x8(d + at, s + at, pitch, rnd);
      } else {
        t->copy8x8(d + at, s + at, pitch);
      }
    }
    return;
  }
  const int base = size == 16 ? 0 : 6;
  // Only the pass that writes the destination may average; a first pass into scratch has to
  // overwrite what is there.
  const Mpeg4QpelPassTable* last = average ? t->qpelAvgPasses : t->qpelPutPasses;
  // Entry 0 is never used, as each lookup below follows a test that its fraction is not zero. An
  // 8-wide block with fy = 3 alone uses pass 6 + 3 + 2 = 11.
  static const int kH[4] = {-1, 1, 0, 2};  // H-Q1, H, H-Q3 by the fraction
  if (!fy) {
    last->pass[base + kH[fx]](d, s, size, pitch, rnd);
  } else if (!fx) {
    last->pass[base + 3 + kH[fy]](d, s, size, pitch, rnd);
  } else {
    // One row more than the block, because the vertical filter needs size + 1 samples per column.
    t->qpelPutPasses->pass[base + kH[fx]](scratch, s, size + 1, pitch, rnd);
    last->pass[base + 3 + kH[fy]](d, scratch, size, pitch, rnd);
  }
}

uint32_t Mpeg4Dec_CpuFeatures() {
  // The mask also keeps the word within the eight entries of g_tiers.
  return StudioCpu_Features() & (STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2);
}

void Mpeg4Dec_FillDsp(Mpeg4DspTable* t, uint32_t features) {
  // Portable members fill every slot first, so a tier that is absent or not built leaves a working
  // entry. Later tiers overwrite earlier ones, which makes the order matter.
  t->idctPut = Mpeg4IdctPutBlocks;
  t->idctAdd = Mpeg4IdctAddBlocks;
  t->dequantIntraH263 = Mpeg4DequantIntraH263;
  t->dequantIntraMpeg = Mpeg4DequantIntraMpeg;
  t->copy8x8 = Mpeg4McCopy8x8;
  t->average8x8 = Mpeg4McAverage8x8;
  t->halfPelAvg8x8 = Mpeg4McPredictAvg8x8;
  t->halfPelPut8x8 = Mpeg4McPredict8x8;
  t->halfPelPut16x16 = Mpeg4McPredict16x16;
  t->halfPelAvg16x16 = Mpeg4McPredictAvg16x16;
  t->qpelPutPasses = &kMpeg4QpelPut;
  t->qpelAvgPasses = &kMpeg4QpelAvg;
  if ((features & STUDIO_CPU_MMX) && kMpeg4Copy8x8Mmx) t->copy8x8 = kMpeg4Copy8x8Mmx;
  // One test covers both pointers, since the SSE source defines them together, either both set or
  // both null.
  if ((features & STUDIO_CPU_SSE) && kMpeg4HalfPelAvg8x8Sse) {
    t->halfPelAvg8x8 = kMpeg4HalfPelAvg8x8Sse;
    t->halfPelAvg16x16 = kMpeg4HalfPelAvg16x16Sse;
  }
  if (features & STUDIO_CPU_SSE2) Mpeg4_AddSse2Kernels(t);
}

const Mpeg4DspTable* Mpeg4Dec_InitDsp(uint32_t* features) {
  const uint32_t word = Mpeg4Dec_CpuFeatures();
  TierTable& entry = g_tiers[word];
  // Threads that arrive during the first fill wait for it, and later calls leave the table
  // untouched. A changed tier mask gives another word and so another entry.
  std::call_once(entry.once, Mpeg4Dec_FillDsp, &entry.table, word);
  if (features) *features = word;
  return &entry.table;
}
