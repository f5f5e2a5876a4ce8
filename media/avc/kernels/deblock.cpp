// The in-loop deblocking filter of one macroblock, plain tier: the normal
// (bS 1 to 3) and strong (bS 4) filters of luma and of the interleaved
// chroma plane, in the standard's order of edges.
#include <cstddef>
#include <cstdlib>

#include "avc/kernels/avc_kernels.h"

namespace {

inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
inline uint8_t Clip1(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The filter condition of every line.
inline bool Filtered(int p0, int p1, int q0, int q1, int alpha, int beta) {
  return std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
}

inline int Delta(int p0, int p1, int q0, int q1, int tc) {
  return Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
}

// One luma line across an edge: q points at q0, the samples lie `step`
// apart (1 across a vertical edge, the stride across a horizontal one).
inline void LumaNormal(uint8_t* q, ptrdiff_t step, int alpha, int beta, int tc0) {
  const int p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step];
  const int q0 = q[0], q1 = q[step], q2 = q[2 * step];
  if (!Filtered(p0, p1, q0, q1, alpha, beta)) return;
  const bool ap = std::abs(p2 - p0) < beta;
  const bool aq = std::abs(q2 - q0) < beta;
  const int delta = Delta(p0, p1, q0, q1, tc0 + ap + aq);
  q[-step] = Clip1(p0 + delta);
  q[0] = Clip1(q0 - delta);
  const int avg = (p0 + q0 + 1) >> 1;
  if (ap) q[-2 * step] = static_cast<uint8_t>(p1 + Clip3(-tc0, tc0, (p2 + avg - 2 * p1) >> 1));
  if (aq) q[step] = static_cast<uint8_t>(q1 + Clip3(-tc0, tc0, (q2 + avg - 2 * q1) >> 1));
}

inline void LumaStrong(uint8_t* q, ptrdiff_t step, int alpha, int beta) {
  const int p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step], p3 = q[-4 * step];
  const int q0 = q[0], q1 = q[step], q2 = q[2 * step], q3 = q[3 * step];
  if (!Filtered(p0, p1, q0, q1, alpha, beta)) return;
  const bool small = std::abs(p0 - q0) < (alpha >> 2) + 2;
  if (small && std::abs(p2 - p0) < beta) {
    q[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    q[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
    q[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (small && std::abs(q2 - q0) < beta) {
    q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    q[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
    q[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// One chroma sample across an edge; in the interleaved plane `step` is 2
// across a vertical edge and the stride across a horizontal one.
inline void ChromaNormal(uint8_t* q, ptrdiff_t step, int alpha, int beta, int tc0) {
  const int p0 = q[-step], p1 = q[-2 * step];
  const int q0 = q[0], q1 = q[step];
  if (!Filtered(p0, p1, q0, q1, alpha, beta)) return;
  const int delta = Delta(p0, p1, q0, q1, tc0 + 1);
  q[-step] = Clip1(p0 + delta);
  q[0] = Clip1(q0 - delta);
}

inline void ChromaStrong(uint8_t* q, ptrdiff_t step, int alpha, int beta) {
  const int p0 = q[-step], p1 = q[-2 * step];
  const int q0 = q[0], q1 = q[step];
  if (!Filtered(p0, p1, q0, q1, alpha, beta)) return;
  q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
}

inline uint32_t Word(const uint8_t* bs) {
  return static_cast<uint32_t>(bs[0]) | static_cast<uint32_t>(bs[1]) << 8 | static_cast<uint32_t>(bs[2]) << 16 |
         static_cast<uint32_t>(bs[3]) << 24;
}

constexpr uint32_t kStrongWord = 0x04040404;

// The normal filter across a vertical luma edge: q points at row 0 of the
// column right of the edge.
void LumaEdgeV(uint8_t* q, const uint8_t* bs4, int32_t alpha, int32_t beta, const uint8_t* tc0row, int32_t stride) {
  for (int k = 0; k < 4; ++k) {
    if (!bs4[k]) continue;
    const int tc0 = tc0row[bs4[k]];
    for (int r = 4 * k; r < 4 * k + 4; ++r) LumaNormal(q + static_cast<ptrdiff_t>(r) * stride, 1, alpha, beta, tc0);
  }
}

}  // namespace

extern "C" {

void AvcDeblock_LumaEdgeH(uint8_t* q0, const uint8_t* bs4, int32_t alpha, int32_t beta, const uint8_t* tc0row,
                          int32_t stride) {
  for (int k = 0; k < 4; ++k) {
    if (!bs4[k]) continue;
    const int tc0 = tc0row[bs4[k]];
    for (int x = 4 * k; x < 4 * k + 4; ++x) LumaNormal(q0 + x, stride, alpha, beta, tc0);
  }
}

void AvcDeblock_ChromaEdgeH(uint8_t* q0, const uint8_t* bs4, int32_t alphaCb, int32_t betaCb,
                            const uint8_t* tc0rowCb, int32_t alphaCr, int32_t betaCr, const uint8_t* tc0rowCr,
                            int32_t stride) {
  for (int k = 0; k < 4; ++k) {
    if (!bs4[k]) continue;
    for (int j = 4 * k; j < 4 * k + 4; j += 2) {
      ChromaNormal(q0 + j, stride, alphaCb, betaCb, tc0rowCb[bs4[k]]);
      ChromaNormal(q0 + j + 1, stride, alphaCr, betaCr, tc0rowCr[bs4[k]]);
    }
  }
}

void AvcDeblock_ChromaEdgeV(uint8_t* q0, const uint8_t* bs4, int32_t alphaCb, int32_t betaCb,
                            const uint8_t* tc0rowCb, int32_t alphaCr, int32_t betaCr, const uint8_t* tc0rowCr,
                            int32_t stride) {
  for (int r = 0; r < 8; ++r) {
    const int b = bs4[r >> 1];
    if (!b) continue;
    uint8_t* q = q0 + static_cast<ptrdiff_t>(r) * stride;
    ChromaNormal(q, 2, alphaCb, betaCb, tc0rowCb[b]);
    ChromaNormal(q + 1, 2, alphaCr, betaCr, tc0rowCr[b]);
  }
}

void AvcDeblock_FilterMacroblockPixels(uint8_t* luma, uint8_t* chroma, int32_t stride, const uint8_t* bs,
                                       const AvcEdgeParamSet* p) {
  const ptrdiff_t s = stride;
  // Luma, vertical edges left to right, then horizontal edges top to bottom.
  int first = 0;
  if (Word(bs) == kStrongWord) {
    for (int r = 0; r < 16; ++r) LumaStrong(luma + r * s, 1, p->alpha[0], p->beta[0]);
    first = 1;
  }
  for (int e = first; e < 4; ++e) {
    if (!Word(bs + 4 * e)) continue;
    const int set = e == 0 ? 0 : 2;
    LumaEdgeV(luma + 4 * e, bs + 4 * e, p->alpha[set], p->beta[set], p->tc0[set], stride);
  }
  const uint8_t* h = bs + 16;
  first = 0;
  if (Word(h) == kStrongWord) {
    for (int x = 0; x < 16; ++x) LumaStrong(luma + x, s, p->alpha[1], p->beta[1]);
    first = 1;
  }
  for (int e = first; e < 4; ++e) {
    if (!Word(h + 4 * e)) continue;
    const int set = e == 0 ? 1 : 2;
    AvcDeblock_LumaEdgeH(luma + 4 * e * s, h + 4 * e, p->alpha[set], p->beta[set], p->tc0[set], stride);
  }

  // Chroma: the edges at chroma 0 and 4 take the strengths of luma edges 0
  // and 8; Cb and Cr in one pass over the interleaved plane.
  if (Word(bs) == kStrongWord) {
    for (int r = 0; r < 8; ++r) {
      ChromaStrong(chroma + r * s, 2, p->alpha[3], p->beta[3]);
      ChromaStrong(chroma + r * s + 1, 2, p->alpha[6], p->beta[6]);
    }
  } else if (Word(bs)) {
    AvcDeblock_ChromaEdgeV(chroma, bs, p->alpha[3], p->beta[3], p->tc0[3], p->alpha[6], p->beta[6], p->tc0[6],
                           stride);
  }
  if (Word(bs + 8)) {
    AvcDeblock_ChromaEdgeV(chroma + 8, bs + 8, p->alpha[5], p->beta[5], p->tc0[5], p->alpha[8], p->beta[8],
                           p->tc0[8], stride);
  }
  if (Word(h) == kStrongWord) {
    for (int j = 0; j < 16; j += 2) {
      ChromaStrong(chroma + j, s, p->alpha[4], p->beta[4]);
      ChromaStrong(chroma + j + 1, s, p->alpha[7], p->beta[7]);
    }
  } else if (Word(h)) {
    AvcDeblock_ChromaEdgeH(chroma, h, p->alpha[4], p->beta[4], p->tc0[4], p->alpha[7], p->beta[7], p->tc0[7],
                           stride);
  }
  if (Word(h + 8)) {
    AvcDeblock_ChromaEdgeH(chroma + 4 * s, h + 8, p->alpha[5], p->beta[5], p->tc0[5], p->alpha[8], p->beta[8],
                           p->tc0[8], stride);
  }
}

}  // extern "C"
