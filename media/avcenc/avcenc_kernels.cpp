// The encoder's processor probe and kernel table, with the plain kernels:
// intra prediction and decisions, transform, quantisation and reconstruction,
// the chroma residual and the macroblock loop filter.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "avc/avc_tables.h"
#include "avcenc/avcenc_internal.h"
#include "studio_cpu.h"

namespace media {

namespace {

inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

int Sad(const uint8_t* a, const uint8_t* b, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += std::abs(a[i] - b[i]);
  return s;
}

// --- Intra 16x16 ---------------------------------------------------------------

void Plane16(const uint8_t* p, int stride, uint8_t* out) {
  const uint8_t* top = p - stride;
  int h = 0, v = 0;
  for (int i = 0; i < 8; ++i) {
    h += (i + 1) * (top[8 + i] - (i == 7 ? p[-stride - 1] : top[6 - i]));
    v += (i + 1) * (p[(8 + i) * stride - 1] - (i == 7 ? p[-stride - 1] : p[(6 - i) * stride - 1]));
  }
  const int a = 16 * (p[15 * stride - 1] + top[15]);
  const int b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) out[16 * y + x] = Clip((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
}

int Intra16Decide(const uint8_t* p, int stride, int up, int left, int lambda, int tryPlane, uint8_t* src,
                  uint8_t* pred, int32_t* cost) {
  for (int y = 0; y < 16; ++y) std::memcpy(src + 16 * y, p + y * stride, 16);
  int sum = 0;
  if (up)
    for (int x = 0; x < 16; ++x) sum += p[x - stride];
  if (left)
    for (int y = 0; y < 16; ++y) sum += p[y * stride - 1];
  const int dc = up && left ? (sum + 16) >> 5 : (up || left) ? (sum + 8) >> 4 : 128;
  std::memset(pred + 512, dc, 256);
  int mode = 2;
  int best = Sad(src, pred + 512, 256) + 3 * lambda;
  if (up) {
    for (int y = 0; y < 16; ++y) std::memcpy(pred + 16 * y, p - stride, 16);
    const int c = Sad(src, pred, 256) + lambda;
    if (c < best) best = c, mode = 0;
  }
  if (left) {
    for (int y = 0; y < 16; ++y) std::memset(pred + 256 + 16 * y, p[y * stride - 1], 16);
    const int c = Sad(src, pred + 256, 256) + 3 * lambda;
    if (c < best) best = c, mode = 1;
  }
  if (tryPlane && up && left) {
    Plane16(p, stride, pred + 768);
    const int c = Sad(src, pred + 768, 256) + 5 * lambda;
    if (c < best) best = c, mode = 3;
  }
  *cost = best;
  return mode;
}

// --- Intra 4x4 -----------------------------------------------------------------

void Copy4x4(const uint8_t* p, int stride, uint8_t* src) {
  for (int y = 0; y < 4; ++y) std::memcpy(src + 4 * y, p + y * stride, 4);
}

void Fill4x4(uint8_t* pred, int v) { std::memset(pred, v, 16); }
void Vertical4x4(const uint8_t* p, int stride, uint8_t* pred) {
  for (int y = 0; y < 4; ++y) std::memcpy(pred + 4 * y, p - stride, 4);
}
void Horizontal4x4(const uint8_t* p, int stride, uint8_t* pred) {
  for (int y = 0; y < 4; ++y) std::memset(pred + 4 * y, p[y * stride - 1], 4);
}
int SumUp(const uint8_t* p, int stride) { return p[-stride] + p[1 - stride] + p[2 - stride] + p[3 - stride]; }
int SumLeft(const uint8_t* p, int stride) {
  return p[-1] + p[stride - 1] + p[2 * stride - 1] + p[3 * stride - 1];
}

// Builds mode's prediction for the given neighbours (bit 0 upper, bit 1 left).
void Predict4x4(const uint8_t* p, int stride, int have, int mode, uint8_t* pred) {
  if (mode == 0 && (have & 1)) return Vertical4x4(p, stride, pred);
  if (mode == 1 && (have & 2)) return Horizontal4x4(p, stride, pred);
  switch (have) {
    case 1: return Fill4x4(pred, (SumUp(p, stride) + 2) >> 2);
    case 2: return Fill4x4(pred, (SumLeft(p, stride) + 2) >> 2);
    case 3: return Fill4x4(pred, (SumUp(p, stride) + SumLeft(p, stride) + 4) >> 3);
    default: return Fill4x4(pred, 128);
  }
}

template <int kHave>
void Intra4Predict(const uint8_t* p, int stride, int mode, uint8_t* src, uint8_t* pred) {
  Copy4x4(p, stride, src);
  Predict4x4(p, stride, kHave, mode, pred);
}

// Decision over the modes the neighbours allow: the directional mode first,
// then (with both) horizontal, then DC, each replacing only when strictly cheaper.
template <int kHave>
int Intra4Decide(const uint8_t* p, int stride, int lambda, int predMode, uint8_t* src, int32_t* cost) {
  Copy4x4(p, stride, src);
  uint8_t pred[16];
  const int order[3] = {kHave == 2 ? 1 : 0, kHave == 3 ? 1 : 2, 2};
  const int count = kHave == 3 ? 3 : 2;
  int best = -1, bestCost = 0;
  for (int i = 0; i < count; ++i) {
    const int m = order[i];
    Predict4x4(p, stride, kHave, m, pred);
    const int c = Sad(src, pred, 16) + (m != predMode ? 4 * lambda : 0);
    if (best < 0 || c < bestCost) best = m, bestCost = c;
  }
  *cost = bestCost;
  return best;
}

// --- Transform and quantisation --------------------------------------------------

void QuantiseBlock(const AvcEncQuant* q, const int32_t* coef, int16_t* levels, int first) {
  for (int i = first; i < 16; ++i)
    levels[i] = AvcEnc_Quantise(coef[i], kAvcEncMf[q->mod6][AvcEnc_PositionClass(i)], q->f, q->qbits);
}

void Dequantise(const AvcEncQuant* q, const int16_t* levels, int32_t* coef, int first) {
  for (int i = first; i < 16; ++i) coef[i] = levels[i] * kAvcNormAdjust4x4[q->mod6][i] * (1 << q->div6);
}

void Residual4x4(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int32_t* coef) {
  int32_t r[16];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) r[4 * y + x] = src[y * srcStride + x] - pred[y * predStride + x];
  AvcEnc_Forward4x4(r, coef);
}

void AddBlock(const int32_t* coef, const uint8_t* pred, int predStride, uint8_t* out, int stride) {
  int32_t c[16], r[16];
  std::memcpy(c, coef, sizeof(c));
  AvcEnc_Inverse4x4(c, r);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) out[y * stride + x] = Clip(pred[y * predStride + x] + r[4 * y + x]);
}

void Code4x4(const AvcEncQuant* q, const uint8_t* src, const uint8_t* pred, int16_t* levels, uint8_t* plane,
             int stride) {
  int32_t coef[16];
  Residual4x4(src, 4, pred, 4, coef);
  QuantiseBlock(q, coef, levels, 0);
  Dequantise(q, levels, coef, 0);
  AddBlock(coef, pred, 4, plane, stride);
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

void Intra16Residual(const AvcEncQuant* q, const uint8_t* src, const uint8_t* pred, int16_t* dc, int16_t* ac,
                     uint8_t* plane, int stride) {
  int32_t coef[16][16];
  int32_t dcIn[16], dcT[16];
  for (int b = 0; b < 16; ++b) {
    const int bx = b & 3, by = b >> 2;
    Residual4x4(src + 64 * by + 4 * bx, 16, pred + 64 * by + 4 * bx, 16, coef[b]);
    dcIn[4 * bx + by] = coef[b][0];  // the DC matrix, column by column
  }
  Hadamard4x4(dcIn, dcT);
  const int32_t mf0 = kAvcEncMf[q->mod6][0];
  for (int i = 0; i < 16; ++i) dc[i] = AvcEnc_Quantise(dcT[i] >> 1, mf0, 2 * q->f, q->qbits + 1);
  // DC reconstruction (inverse Hadamard and the DC scaling).
  int32_t dcL[16], dcR[16];
  for (int i = 0; i < 16; ++i) dcL[i] = dc[i];
  Hadamard4x4(dcL, dcR);
  const int32_t scale = 16 * kAvcNormAdjust4x4[q->mod6][0];
  for (int i = 0; i < 16; ++i) {
    if (q->div6 >= 6)
      dcR[i] = dcR[i] * scale * (1 << (q->div6 - 6));
    else
      dcR[i] = (dcR[i] * scale + (1 << (5 - q->div6))) >> (6 - q->div6);
  }
  for (int b = 0; b < 16; ++b) {
    const int bx = b & 3, by = b >> 2;
    int16_t* levels = ac + 16 * b;
    levels[0] = 0;
    QuantiseBlock(q, coef[b], levels, 1);
    Dequantise(q, levels, coef[b], 1);
    coef[b][0] = dcR[4 * bx + by];
    AddBlock(coef[b], pred + 64 * by + 4 * bx, 16, plane + 4 * by * stride + 4 * bx, stride);
  }
}

// --- Chroma ------------------------------------------------------------------------

int ChromaResidual(const AvcEncQuant* q, const uint8_t* src, int srcStride, const uint8_t* pred, int16_t* dc,
                   int16_t* ac, uint8_t* plane, int stride, int patternSoFar) {
  int32_t coef[4][16];
  for (int b = 0; b < 4; ++b) {
    const int bx = b & 1, by = b >> 1;
    Residual4x4(src + 4 * by * srcStride + 4 * bx, srcStride, pred + 32 * by + 4 * bx, 8, coef[b]);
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
  const bool keepAc = nonZero + 8 * large >= 2;
  if (!keepAc) std::memset(ac, 0, 64 * sizeof(int16_t));
  else pattern = 2;
  if (!anyDc && !keepAc) {
    for (int y = 0; y < 8; ++y) std::memcpy(plane + y * stride, pred + 8 * y, 8);
    return pattern;
  }
  const int32_t d0 = dc[0], d1 = dc[1], d2 = dc[2], d3 = dc[3];
  const int32_t g[4] = {d0 + d1 + d2 + d3, d0 - d1 + d2 - d3, d0 + d1 - d2 - d3, d0 - d1 - d2 + d3};
  const int32_t v0 = kAvcNormAdjust4x4[q->mod6][0];
  for (int b = 0; b < 4; ++b) {
    const int bx = b & 1, by = b >> 1;
    Dequantise(q, ac + 16 * b, coef[b], 1);
    coef[b][0] = (g[b] * v0 * (1 << q->div6)) >> 1;
    AddBlock(coef[b], pred + 32 * by + 4 * bx, 8, plane + 4 * by * stride + 4 * bx, stride);
  }
  return pattern;
}

// --- Loop filter ---------------------------------------------------------------------

// Filters one line across an edge; p points at q0, step crosses the edge.
inline void LumaLine(uint8_t* q0p, int step, int bs, const AvcEncFilterParams* f) {
  const int p0 = q0p[-step], p1 = q0p[-2 * step], p2 = q0p[-3 * step];
  const int q0 = q0p[0], q1 = q0p[step], q2 = q0p[2 * step];
  if (!(std::abs(p0 - q0) < f->alpha && std::abs(p1 - p0) < f->beta && std::abs(q1 - q0) < f->beta)) return;
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (bs < 4) {
    const int tc0 = f->tc0[bs];
    const int tc = tc0 + (ap < f->beta) + (aq < f->beta);
    int delta = (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3;
    delta = delta < -tc ? -tc : delta > tc ? tc : delta;
    q0p[-step] = Clip(p0 + delta);
    q0p[0] = Clip(q0 - delta);
    if (ap < f->beta) {
      int d = (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1;
      q0p[-2 * step] = static_cast<uint8_t>(p1 + (d < -tc0 ? -tc0 : d > tc0 ? tc0 : d));
    }
    if (aq < f->beta) {
      int d = (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1;
      q0p[step] = static_cast<uint8_t>(q1 + (d < -tc0 ? -tc0 : d > tc0 ? tc0 : d));
    }
    return;
  }
  const bool strong = std::abs(p0 - q0) < ((f->alpha >> 2) + 2);
  const int p3 = q0p[-4 * step], q3 = q0p[3 * step];
  if (ap < f->beta && strong) {
    q0p[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    q0p[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
    q0p[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    q0p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (aq < f->beta && strong) {
    q0p[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    q0p[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
    q0p[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    q0p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

inline void ChromaLine(uint8_t* q0p, int step, int bs, const AvcEncFilterParams* f) {
  const int p0 = q0p[-step], p1 = q0p[-2 * step];
  const int q0 = q0p[0], q1 = q0p[step];
  if (!(std::abs(p0 - q0) < f->chromaAlpha && std::abs(p1 - p0) < f->chromaBeta &&
        std::abs(q1 - q0) < f->chromaBeta))
    return;
  if (bs < 4) {
    const int tc = f->chromaTc0[bs] + 1;
    int delta = (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3;
    delta = delta < -tc ? -tc : delta > tc ? tc : delta;
    q0p[-step] = Clip(p0 + delta);
    q0p[0] = Clip(q0 - delta);
  } else {
    q0p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    q0p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// One edge: `at` is the first q0 sample, `along` steps between lines, `across`
// crosses the edge; each strength byte covers `perSegment` lines.
template <bool kChroma>
void Edge(uint8_t* at, int along, int across, const uint8_t* bs, int perSegment, const AvcEncFilterParams* f) {
  for (int s = 0; s < 4; ++s) {
    if (bs[s] == 0) continue;
    for (int l = 0; l < perSegment; ++l) {
      uint8_t* q0 = at + (s * perSegment + l) * along;
      if (kChroma)
        ChromaLine(q0, across, bs[s], f);
      else
        LumaLine(q0, across, bs[s], f);
    }
  }
}

inline bool AllZero(const uint8_t* g) { return (g[0] | g[1] | g[2] | g[3]) == 0; }

void FilterMacroblock(uint8_t* luma, uint8_t* cb, uint8_t* cr, int stride, const AvcEncStrengths* s,
                      const AvcEncFilterParams* p) {
  if (p->alpha == 0 && p->chromaAlpha == 0) return;
  for (int g = 0; g < 4; ++g)
    if (!AllZero(s->bs[g])) Edge<false>(luma + 4 * g, stride, 1, s->bs[g], 4, p);
  for (int g = 0; g < 4; ++g)
    if (!AllZero(s->bs[4 + g])) Edge<false>(luma + 4 * g * stride, 1, stride, s->bs[4 + g], 4, p);
  const int cs = stride / 2;
  uint8_t* planes[2] = {cb, cr};
  for (uint8_t* c : planes) {
    if (!AllZero(s->bs[0])) Edge<true>(c, cs, 1, s->bs[0], 2, p);
    if (!AllZero(s->bs[2])) Edge<true>(c + 4, cs, 1, s->bs[2], 2, p);
    if (!AllZero(s->bs[4])) Edge<true>(c, 1, cs, s->bs[4], 2, p);
    if (!AllZero(s->bs[6])) Edge<true>(c + 4 * cs, 1, cs, s->bs[6], 2, p);
  }
}

AvcEncKernelTable g_table;
std::once_flag g_tableOnce;

void FillTable() {
  AvcEncKernelTable& t = g_table;
  t.intra16Decide = Intra16Decide;
  t.intra16Plane = Plane16;
  t.intra4Decide[0] = Intra4Decide<1>;
  t.intra4Decide[1] = Intra4Decide<2>;
  t.intra4Decide[2] = Intra4Decide<3>;
  t.intra4Predict[0] = Intra4Predict<0>;
  t.intra4Predict[1] = Intra4Predict<1>;
  t.intra4Predict[2] = Intra4Predict<2>;
  t.intra4Predict[3] = Intra4Predict<3>;
  t.code4x4 = Code4x4;
  t.intra16Residual = Intra16Residual;
  t.chromaResidual = ChromaResidual;
  t.filterMacroblock = FilterMacroblock;
  AvcEnc_FillMotionKernels(&t, AvcEnc_ProbeCpu());
}

}  // namespace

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

void AvcEnc_Inverse4x4(int32_t* coef, int32_t* out) {
  int32_t t[16];
  for (int y = 0; y < 4; ++y) {  // rows: d(x, y) = coef[4x + y]
    const int32_t d0 = coef[y], d1 = coef[4 + y], d2 = coef[8 + y], d3 = coef[12 + y];
    const int32_t e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
    t[4 * y + 0] = e + h;
    t[4 * y + 1] = f + g;
    t[4 * y + 2] = f - g;
    t[4 * y + 3] = e - h;
  }
  for (int x = 0; x < 4; ++x) {
    const int32_t d0 = t[x], d1 = t[4 + x], d2 = t[8 + x], d3 = t[12 + x];
    const int32_t e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
    out[x] = (e + h + 32) >> 6;
    out[4 + x] = (f + g + 32) >> 6;
    out[8 + x] = (f - g + 32) >> 6;
    out[12 + x] = (e - h + 32) >> 6;
  }
}

uint32_t AvcEnc_ProbeCpu(void) {
  // The layer's one probe, with its tier mask; it reads the extended CPUID
  // leaves only where the processor reports them. It has no 3DNow! bit.
  return StudioCpu_Features() & (STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2);
}

int AvcEnc_InstallKernels(void) {
  if (!(AvcEnc_ProbeCpu() & STUDIO_CPU_SSE2)) return 0;
  std::call_once(g_tableOnce, FillTable);
  return 1;
}

const AvcEncKernelTable* AvcEnc_Kernels(void) { return &g_table; }

}  // namespace media
