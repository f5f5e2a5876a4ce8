// The encoder's own steps around the decoder's kernels: the forward
// transforms and the quantisation, the intra decisions (predictions by the
// decoder's intra kernels, costs by SAD), and the kernel table of each
// processor tier. Reconstruction (inverse transforms, the loop filter, the
// boundary strengths from coefficients) is the decoder's, so what the
// encoder keeps as reference is what a decoder shows.
#include <cstdlib>
#include <cstring>

#include "avc/avc_tables.h"
#include "avcenc/avcenc_internal.h"
#include "studio_cpu.h"
#include "studio_cpu_tables.h"

namespace media {

namespace {

// Neighbour flags of the decoder's intra kernels.
constexpr uint32_t kLeftFlag = 0x1, kTopFlag = 0x2;

int Sad4x4(const uint8_t* a, const uint8_t* b) {
  int s = 0;
  for (int i = 0; i < 16; ++i) s += std::abs(a[i] - b[i]);
  return s;
}

void Copy4x4(const uint8_t* p, int stride, uint8_t* src) {
  for (int y = 0; y < 4; ++y) std::memcpy(src + 4 * y, p + y * stride, 4);
}

// Residual of a 4x4 block and its forward transform; the prediction's
// samples lie `predStep` bytes apart in a row.
void Residual4x4(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int predStep,
                 int32_t* coef) {
  int32_t r[16];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) r[4 * y + x] = src[y * srcStride + x] - pred[y * predStride + predStep * x];
  AvcEnc_Forward4x4(r, coef);
}

void QuantiseBlock(const AvcEncQuant* q, const int32_t* coef, int16_t* levels, int first) {
  for (int i = first; i < 16; ++i)
    levels[i] = AvcEnc_Quantise(coef[i], kAvcEncMf[q->mod6][AvcEnc_PositionClass(i)], q->f, q->qbits);
}

// The 4x4 Hadamard transform of values stored column by column.
void Hadamard4x4(const int32_t* in, int32_t* out) {
  int32_t t[16];
  for (int x = 0; x < 4; ++x) {  // along y within each column
    const int32_t* c = in + 4 * x;
    const int32_t a = c[0] + c[3], b = c[1] + c[2], d = c[1] - c[2], e = c[0] - c[3];
    t[4 * x + 0] = a + b;
    t[4 * x + 1] = e + d;
    t[4 * x + 2] = a - b;
    t[4 * x + 3] = e - d;
  }
  for (int y = 0; y < 4; ++y) {  // along x within each row
    const int32_t a = t[y] + t[12 + y], b = t[4 + y] + t[8 + y], d = t[4 + y] - t[8 + y], e = t[y] - t[12 + y];
    out[y] = a + b;
    out[4 + y] = e + d;
    out[8 + y] = a - b;
    out[12 + y] = e - d;
  }
}

// The kernel tables: one per tier the fill climbs (as the decoder's).
StudioCpuTables<AvcEncKernelTable> g_tables;

}  // namespace

// --- Intra decisions ---------------------------------------------------------------

void AvcEnc_Intra4x4Predict(const uint8_t* p, int stride, int have, int mode, uint8_t* pred) {
  const uint32_t flags = ((have & 1) ? kTopFlag : 0) | ((have & 2) ? kLeftFlag : 0);
  const uint8_t* left = p - 1;
  const uint8_t* top = p - stride;
  if (mode == 0 && (have & 1))
    AvcIntra_Pred4x4Vertical(pred, left, top, flags, 4, stride, 0);
  else if (mode == 1 && (have & 2))
    AvcIntra_Pred4x4Horizontal(pred, left, top, flags, 4, stride, 0);
  else
    AvcIntra_Pred4x4Dc(pred, left, top, flags, 4, stride, 0);
}

int AvcEnc_Intra4x4Decide(const uint8_t* p, int stride, int have, int lambda, int predMode, int32_t* cost) {
  uint8_t src[16], pred[16];
  Copy4x4(p, stride, src);
  // The directional mode first, then (with both) horizontal, then DC, each
  // replacing only when strictly cheaper.
  const int order[3] = {have == 2 ? 1 : 0, have == 3 ? 1 : 2, 2};
  const int count = have == 3 ? 3 : 2;
  int best = -1, bestCost = 0;
  for (int i = 0; i < count; ++i) {
    const int m = order[i];
    AvcEnc_Intra4x4Predict(p, stride, have, m, pred);
    const int c = Sad4x4(src, pred) + (m != predMode ? 4 * lambda : 0);
    if (best < 0 || c < bestCost) best = m, bestCost = c;
  }
  *cost = bestCost;
  return best;
}

int AvcEnc_Intra16Decide(const AvcEncKernelTable* k, const uint8_t* p, int stride, int up, int left, int lambda,
                         int tryPlane, uint8_t* src, uint8_t* pred, int32_t* cost) {
  for (int y = 0; y < 16; ++y) std::memcpy(src + 16 * y, p + y * stride, 16);
  uint8_t leftColumn[16] = {};
  if (left)
    for (int y = 0; y < 16; ++y) leftColumn[y] = p[y * stride - 1];
  const uint8_t* top = p - stride;
  const uint32_t flags = (up ? kTopFlag : 0) | (left ? kLeftFlag : 0);
  // Predictions in Intra16x16PredMode order: vertical, horizontal, DC, plane.
  AvcIntra_Pred16x16Dc(pred + 512, leftColumn, top, flags, 16);
  int mode = 2;
  int best = static_cast<int>(k->sad16(src, pred + 512, 16)) + 3 * lambda;
  if (up) {
    AvcIntra_Pred16x16Vertical(pred, leftColumn, top, flags, 16);
    const int c = static_cast<int>(k->sad16(src, pred, 16)) + lambda;
    if (c < best) best = c, mode = 0;
  }
  if (left) {
    AvcIntra_Pred16x16Horizontal(pred + 256, leftColumn, top, flags, 16);
    const int c = static_cast<int>(k->sad16(src, pred + 256, 16)) + 3 * lambda;
    if (c < best) best = c, mode = 1;
  }
  if (tryPlane && up && left) {
    AvcIntra_Pred16x16Plane(pred + 768, leftColumn, top, flags, 16);
    const int c = static_cast<int>(k->sad16(src, pred + 768, 16)) + 5 * lambda;
    if (c < best) best = c, mode = 3;
  }
  *cost = best;
  return mode;
}

// --- Transform and quantisation --------------------------------------------------

void AvcEnc_Quantise4x4(const AvcEncQuant* q, const uint8_t* src, int srcStride, const uint8_t* pred,
                        int predStride, int16_t* levels) {
  int32_t coef[16];
  Residual4x4(src, srcStride, pred, predStride, 1, coef);
  QuantiseBlock(q, coef, levels, 0);
}

void AvcEnc_QuantiseIntra16(const AvcEncQuant* q, const uint8_t* src, const uint8_t* pred, int16_t* dc,
                            int16_t* ac) {
  int32_t coef[16][16];
  int32_t dcIn[16], dcT[16];
  for (int b = 0; b < 16; ++b) {
    const int bx = b & 3, by = b >> 2;
    Residual4x4(src + 64 * by + 4 * bx, 16, pred + 64 * by + 4 * bx, 16, 1, coef[b]);
    dcIn[4 * bx + by] = coef[b][0];  // the DC matrix, column by column
  }
  Hadamard4x4(dcIn, dcT);
  const int32_t mf0 = kAvcEncMf[q->mod6][0];
  for (int i = 0; i < 16; ++i) dc[i] = AvcEnc_Quantise(dcT[i] >> 1, mf0, 2 * q->f, q->qbits + 1);
  for (int b = 0; b < 16; ++b) {
    int16_t* levels = ac + 16 * b;
    levels[0] = 0;
    QuantiseBlock(q, coef[b], levels, 1);
  }
}

int AvcEnc_QuantiseChroma(const AvcEncQuant* q, const uint8_t* src, int srcStride, const uint8_t* pred,
                          int16_t* dc, int16_t* ac, int patternSoFar) {
  int32_t coef[4][16];
  for (int b = 0; b < 4; ++b) {
    const int bx = b & 1, by = b >> 1;
    Residual4x4(src + 4 * by * srcStride + 4 * bx, srcStride, pred + 4 * by * 16 + 8 * bx, 16, 2, coef[b]);
  }
  const int32_t c0 = coef[0][0], c1 = coef[1][0], c2 = coef[2][0], c3 = coef[3][0];
  const int32_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
  const int32_t mf0 = kAvcEncMf[q->mod6][0];
  int pattern = patternSoFar;
  bool anyDc = false;
  for (int i = 0; i < 4; ++i) {
    dc[i] = AvcEnc_Quantise(f[i], mf0, 2 * q->f, q->qbits + 1);
    if (dc[i]) anyDc = true;
  }
  if (anyDc && pattern < 1) pattern = 1;
  int nonZero = 0, large = 0;
  for (int b = 0; b < 4; ++b) {
    int16_t* levels = ac + 16 * b;
    levels[0] = 0;
    QuantiseBlock(q, coef[b], levels, 1);
    for (int i = 1; i < 16; ++i) {
      if (levels[i]) ++nonZero;
      if (levels[i] && std::abs(levels[i]) != 1) ++large;
    }
  }
  // A lone few +-1 AC levels cost more than they give: dropped.
  if (nonZero + 8 * large < 2)
    std::memset(ac, 0, 64 * sizeof(int16_t));
  else
    pattern = 2;
  return pattern;
}

const int32_t kAvcEncMf[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                 {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};

int AvcEnc_PositionClass(int index) {
  const int x = index >> 2, y = index & 3;
  if ((x & 1) == 0 && (y & 1) == 0) return 0;
  if ((x & 1) == 1 && (y & 1) == 1) return 1;
  return 2;
}

int16_t AvcEnc_Quantise(int32_t c, int32_t mf, int32_t f, int32_t shift) {
  const int64_t a = c < 0 ? -static_cast<int64_t>(c) : c;
  const int32_t l = static_cast<int32_t>((a * mf + f) >> shift);
  return static_cast<int16_t>(c < 0 ? -l : l);
}

void AvcEnc_Forward4x4(const int32_t* r, int32_t* coef) {
  int32_t t[16];
  for (int y = 0; y < 4; ++y) {  // rows: horizontal frequencies
    const int32_t* s = r + 4 * y;
    const int32_t a = s[0] + s[3], b = s[1] + s[2], d = s[1] - s[2], e = s[0] - s[3];
    t[4 * y + 0] = a + b;
    t[4 * y + 1] = 2 * e + d;
    t[4 * y + 2] = a - b;
    t[4 * y + 3] = e - 2 * d;
  }
  for (int x = 0; x < 4; ++x) {  // columns: vertical frequencies
    const int32_t a = t[x] + t[12 + x], b = t[4 + x] + t[8 + x], d = t[4 + x] - t[8 + x], e = t[x] - t[12 + x];
    coef[4 * x + 0] = a + b;
    coef[4 * x + 1] = 2 * e + d;
    coef[4 * x + 2] = a - b;
    coef[4 * x + 3] = e - 2 * d;
  }
}

// --- Kernel tables -------------------------------------------------------------------

void AvcEnc_FillKernels(AvcEncKernelTable* t, uint32_t features) {
  AvcEnc_FillMotionKernels(t, features);
  AvcDsp_FillKernelTable(&t->decoder, features);
  // The decoder's pixel loop filter, climbing as its table does.
  t->deblockPixels = AvcDeblock_FilterMacroblockPixels;
  const int level = StudioCpu_TierLevel(features);
  if (level >= 3) t->deblockPixels = AvcDeblock_FilterMacroblockPixels_Sse2;
  if (level >= 5) t->deblockPixels = AvcDeblock_FilterMacroblockPixels_Avx2;
}

uint32_t AvcEnc_ProbeCpu(void) {
  const uint32_t word = StudioCpu_Features() & (STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2);
  return word | ((StudioCpu_Probed() & STUDIO_CPU_3DNOW) ? kAvcEncCpu3dnow : 0);
}

const AvcEncKernelTable* AvcEnc_KernelsFor(uint32_t features) {
  return g_tables.For(features, AvcEnc_FillKernels);
}

}  // namespace media
