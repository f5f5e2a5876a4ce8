// The loop filter: boundary strengths of a macroblock, the two picture
// drivers, and the standard and older edge filters.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "avcold/vtr264_internal.h"

namespace {

const uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   4,   4,
                            5,  6,  7,  8,  9,  10, 12, 13, 15,  17,  20,  22,  25,  28,  32,  36,  40,  45,
                            50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
const uint8_t kBeta[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
                           6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// tc0 rows of five: strength 0 to 4 (column 4 equals column 3).
const uint8_t kTc0[52][5] = {
    {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 1, 1},   {0, 0, 0, 1, 1},    {0, 0, 0, 1, 1},
    {0, 0, 0, 1, 1},   {0, 0, 1, 1, 1},   {0, 0, 1, 1, 1},   {0, 1, 1, 1, 1},    {0, 1, 1, 1, 1},
    {0, 1, 1, 1, 1},   {0, 1, 1, 1, 1},   {0, 1, 1, 2, 2},   {0, 1, 1, 2, 2},    {0, 1, 1, 2, 2},
    {0, 1, 1, 2, 2},   {0, 1, 2, 3, 3},   {0, 1, 2, 3, 3},   {0, 2, 2, 3, 3},    {0, 2, 2, 4, 4},
    {0, 2, 3, 4, 4},   {0, 2, 3, 4, 4},   {0, 3, 3, 5, 5},   {0, 3, 4, 6, 6},    {0, 3, 4, 6, 6},
    {0, 4, 5, 7, 7},   {0, 4, 5, 8, 8},   {0, 4, 6, 9, 9},   {0, 5, 7, 10, 10},  {0, 6, 8, 11, 11},
    {0, 6, 8, 13, 13}, {0, 7, 10, 14, 14}, {0, 8, 11, 16, 16}, {0, 9, 12, 18, 18}, {0, 10, 13, 20, 20},
    {0, 11, 15, 23, 23}, {0, 13, 17, 25, 25}};

const uint8_t kOldAlpha[40] = {0,  0,  0,  0,   0,   0,   0,   0,   4,   4,   5,   6,   7,   9,
                               10, 12, 14, 17,  20,  24,  28,  33,  39,  46,  55,  65,  76,  90,
                               106, 126, 148, 175, 207, 245, 255, 255, 255, 255, 255, 255};
const uint8_t kOldBeta[40] = {0, 0, 0,  0,  0,  0,  0,  0,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,
                              9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};

inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

inline int32_t OldIndex(int32_t i) { return std::clamp(i, 0, 39); }

Vtr264EdgeParams OldEdgeParams(int32_t index) {
  index = OldIndex(index);
  return Vtr264EdgeParams{kOldAlpha[index], kOldBeta[index], kTc0[index + 12]};
}

struct PictureParams {
  Vtr264EdgeParams luma, chroma;
};

PictureParams StandardParams(const Vtr264DecContext* ctx) {
  if (ctx->olderTables) {
    const int32_t qp = OldIndex(ctx->qp);
    return PictureParams{OldEdgeParams(qp), OldEdgeParams(Vtr264_OldChromaIndex(qp))};
  }
  const int32_t index = ctx->qp + (ctx->syntax == 20 ? 12 : 0);
  return PictureParams{Vtr264_StdEdgeParams(index), Vtr264_StdEdgeParams(Vtr264_StdChromaQp(index))};
}

inline bool IsIntra(uint16_t kind) { return kind == kVtr264KindIntra4x4 || kind == kVtr264KindIntra16x16; }

// The standard strong (bS 4) or normal luma filter of one line.
inline void LumaLineStd(uint8_t* q, int32_t step, int32_t bs, int32_t alpha, int32_t beta, const uint8_t* tc0row) {
  const int32_t p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step];
  const int32_t q0 = q[0], q1 = q[step], q2 = q[2 * step];
  if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
  const bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
  if (bs < 4) {
    const int32_t tc0 = tc0row[bs];
    const int32_t tc = tc0 + ap + aq;
    const int32_t delta = Clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
    q[-step] = Clip255(p0 + delta);
    q[0] = Clip255(q0 - delta);
    if (ap) q[-2 * step] = static_cast<uint8_t>(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1));
    if (aq) q[step] = static_cast<uint8_t>(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1));
    return;
  }
  const int32_t p3 = q[-4 * step], q3 = q[3 * step];
  const bool small = std::abs(p0 - q0) < ((alpha >> 2) + 2);
  if (ap && small) {
    q[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    q[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
    q[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (aq && small) {
    q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    q[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
    q[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

inline void ChromaLineStd(uint8_t* q, int32_t step, int32_t bs, int32_t alpha, int32_t beta, const uint8_t* tc0row) {
  const int32_t p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
  if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
  if (bs < 4) {
    const int32_t tc = tc0row[bs] + 1;
    const int32_t delta = Clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
    q[-step] = Clip255(p0 + delta);
    q[0] = Clip255(q0 - delta);
  } else {
    q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// Older normal filter of one line (luma corrects p1 and q1 from the new p0
// and q0; chroma stops after p0 and q0).
inline void LineOld(uint8_t* q, int32_t step, int32_t alpha, int32_t beta, int32_t tc0, bool luma) {
  const int32_t p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step];
  const int32_t q0 = q[0], q1 = q[step], q2 = q[2 * step];
  if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
  const bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
  const int32_t tc = tc0 + ap + aq;
  const int32_t delta = Clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
  const int32_t np0 = Clip255(p0 + delta), nq0 = Clip255(q0 - delta);
  q[-step] = static_cast<uint8_t>(np0);
  q[0] = static_cast<uint8_t>(nq0);
  if (!luma) return;
  if (ap) q[-2 * step] = Clip255(p1 + Clip3(-tc0, tc0, (np0 + p2 - 2 * p1) >> 1));
  if (aq) q[step] = Clip255(q1 + Clip3(-tc0, tc0, (nq0 + q2 - 2 * q1) >> 1));
}

// Older strong filter of one line; QP is the table index.
inline void LineOldStrong(uint8_t* q, int32_t step, int32_t index, bool luma) {
  const Vtr264EdgeParams e = OldEdgeParams(index);
  const int32_t p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step], p3 = q[-4 * step];
  const int32_t q0 = q[0], q1 = q[step], q2 = q[2 * step], q3 = q[3 * step];
  if (!(std::abs(p0 - q0) < e.alpha && std::abs(p1 - p0) < e.beta && std::abs(q1 - q0) < e.beta)) return;
  const bool ap = std::abs(p2 - p0) < e.beta, aq = std::abs(q2 - q0) < e.beta;
  const int32_t d = std::abs(p0 - q0);
  if (ap && aq && d >= 2 && d < (OldIndex(index) >> 2)) {
    q[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    q[-2 * step] = static_cast<uint8_t>((q0 + p3 + 2 * (p2 + p1 + p0) + 4) >> 3);
    q[step] = static_cast<uint8_t>((p0 + q3 + 2 * (q2 + q1 + q0) + 4) >> 3);
    if (luma) {
      q[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
      q[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    }
    return;
  }
  LineOld(q, step, e.alpha, e.beta, e.tc0[4], luma);
}

inline bool Marked(const uint8_t* bs4) { return bs4[0] == 4 && bs4[1] == 4 && bs4[2] == 4 && bs4[3] == 4; }
inline bool AnySet(const uint8_t* bs4) { return bs4[0] | bs4[1] | bs4[2] | bs4[3]; }

}  // namespace

Vtr264EdgeParams Vtr264_StdEdgeParams(int32_t index) {
  index = std::clamp(index, 0, 51);
  return Vtr264EdgeParams{kAlpha[index], kBeta[index], kTc0[index]};
}

void Vtr264_FilterLumaStd(uint8_t* q0, int32_t step, int32_t pitch, const uint8_t* bs4, int32_t alpha, int32_t beta,
                          const uint8_t* tc0) {
  for (int line = 0; line < 16; ++line) {
    const int32_t bs = bs4[line >> 2];
    if (bs) LumaLineStd(q0 + line * pitch, step, bs, alpha, beta, tc0);
  }
}

void Vtr264_FilterChromaStd(uint8_t* q0, int32_t step, int32_t pitch, const uint8_t* bs4, int32_t alpha,
                            int32_t beta, const uint8_t* tc0) {
  for (int line = 0; line < 8; ++line) {
    const int32_t bs = bs4[line >> 1];
    if (bs) ChromaLineStd(q0 + line * pitch, step, bs, alpha, beta, tc0);
  }
}

void Vtr264_FilterLumaOld(uint8_t* q0, int32_t step, int32_t pitch, const uint8_t* bs4, int32_t index) {
  const Vtr264EdgeParams e = OldEdgeParams(index);
  if (Marked(bs4)) {
    for (int line = 0; line < 16; ++line) LineOldStrong(q0 + line * pitch, step, index, true);
    return;
  }
  for (int line = 0; line < 16; ++line) {
    const int32_t bs = bs4[line >> 2];
    if (bs) LineOld(q0 + line * pitch, step, e.alpha, e.beta, e.tc0[bs], true);
  }
}

void Vtr264_FilterChromaOld(uint8_t* q0, int32_t step, int32_t pitch, const uint8_t* bs4, int32_t index) {
  const Vtr264EdgeParams e = OldEdgeParams(index);
  if (Marked(bs4)) {
    for (int line = 0; line < 8; ++line) LineOldStrong(q0 + line * pitch, step, index, false);
    return;
  }
  for (int line = 0; line < 8; ++line) {
    const int32_t bs = bs4[line >> 1];
    if (bs) LineOld(q0 + line * pitch, step, e.alpha, e.beta, e.tc0[bs], false);
  }
}

void Vtr264_ComputeBoundaryStrength(const Vtr264DecContext* ctx, int32_t mbX, int32_t mbY, uint8_t* bs) {
  const int32_t i = mbY * ctx->mbW + mbX;
  const Vtr264MbRecord& cur = ctx->mbRec[i];
  const bool field = ctx->syntax == 90 && ctx->interlace;
  const bool t8 = (ctx->flags & 0x08) != 0;
  if (IsIntra(cur.kind)) {
    std::memset(bs, 3, 32);
    std::memset(bs, 4, 4);
    std::memset(bs + 16, field ? 3 : 4, 4);
  } else {
    std::memset(bs, 0, 32);
    const Vtr264Mv* mvs = ctx->ref->pmv;
    auto edge = [&](uint8_t* out, int32_t n, bool horizontal) {
      const Vtr264MbRecord& nb = ctx->mbRec[n];
      std::memset(out, horizontal && field ? 3 : 4, 4);
      if (IsIntra(nb.kind)) return;
      const int32_t vlimit = field ? 2 : 4;
      const bool motion = std::abs(mvs[i].y - mvs[n].y) >= vlimit || std::abs(mvs[i].x - mvs[n].x) >= 4;
      for (int s = 0; s < 4; ++s) {
        const int cb = horizontal ? s : 4 * s, nbBlk = horizontal ? 12 + s : 4 * s + 3;
        const bool coded = ((cur.mask >> cb) & 1) || ((nb.mask >> nbBlk) & 1);
        out[s] = coded ? 2 : motion ? 1 : 0;
      }
    };
    if (mbX > 0) edge(bs, i - 1, false);
    for (int e = 1; e < 4; ++e) {
      for (int s = 0; s < 4; ++s) {
        const bool coded = ((cur.mask >> (4 * s + e - 1)) & 1) || ((cur.mask >> (4 * s + e)) & 1);
        bs[4 * e + s] = coded ? 2 : 0;
      }
    }
    if (mbY > 0) edge(bs + 16, i - ctx->mbW, true);
    for (int e = 1; e < 4; ++e) {
      for (int s = 0; s < 4; ++s) {
        const bool coded = ((cur.mask >> (4 * (e - 1) + s)) & 1) || ((cur.mask >> (4 * e + s)) & 1);
        bs[16 + 4 * e + s] = coded ? 2 : 0;
      }
    }
  }
  if (t8) {
    for (int e : {1, 3, 5, 7}) std::memset(bs + 4 * e, 0, 4);
  }
}

void Vtr264_DeblockMacroblock_C(Vtr264DecContext* ctx, const uint8_t* bs, int32_t mbX, int32_t mbY) {
  const PictureParams p = StandardParams(ctx);
  const int32_t ys = ctx->W, cs = ctx->W / 2;
  uint8_t* y = ctx->outY + static_cast<ptrdiff_t>(mbY) * 16 * ys + mbX * 16;
  for (int e = 0; e < 4; ++e) {
    if (AnySet(bs + 4 * e)) Vtr264_FilterLumaStd(y + 4 * e, 1, ys, bs + 4 * e, p.luma.alpha, p.luma.beta, p.luma.tc0);
  }
  for (int e = 0; e < 4; ++e) {
    const uint8_t* b = bs + 16 + 4 * e;
    if (AnySet(b)) Vtr264_FilterLumaStd(y + 4 * e * ys, ys, 1, b, p.luma.alpha, p.luma.beta, p.luma.tc0);
  }
  for (uint8_t* plane : {ctx->outU, ctx->outV}) {
    uint8_t* c = plane + static_cast<ptrdiff_t>(mbY) * 8 * cs + mbX * 8;
    const Vtr264EdgeParams& q = p.chroma;
    if (AnySet(bs)) Vtr264_FilterChromaStd(c, 1, cs, bs, q.alpha, q.beta, q.tc0);
    if (AnySet(bs + 8)) Vtr264_FilterChromaStd(c + 4, 1, cs, bs + 8, q.alpha, q.beta, q.tc0);
    if (AnySet(bs + 16)) Vtr264_FilterChromaStd(c, cs, 1, bs + 16, q.alpha, q.beta, q.tc0);
    if (AnySet(bs + 24)) Vtr264_FilterChromaStd(c + 4 * cs, cs, 1, bs + 24, q.alpha, q.beta, q.tc0);
  }
}

void Vtr264_DeblockPictureStandard(Vtr264DecContext* ctx) {
  uint8_t bs[32];
  for (int32_t my = 0; my < ctx->mbH; ++my) {
    for (int32_t mx = 0; mx < ctx->mbW; ++mx) {
      Vtr264_ComputeBoundaryStrength(ctx, mx, my, bs);
      if (mx == 0) std::memset(bs, 0, 4);
      if (my == 0) std::memset(bs + 16, 0, 4);
      g_vtr264Dsp.deblockMacroblock(ctx, bs, mx, my);
    }
  }
}

void Vtr264_DeblockPictureOld_C(Vtr264DecContext* ctx) {
  if (ctx->Hf < 16) return;
  const int32_t index = OldIndex(ctx->qp);
  const int32_t cindex = Vtr264_OldChromaIndex(index);
  const int32_t ys = ctx->W, cs = ctx->W / 2;
  uint8_t bs[32];
  for (int32_t my = 0; my < ctx->mbH; ++my) {
    for (int32_t mx = 0; mx < ctx->mbW; ++mx) {
      Vtr264_ComputeBoundaryStrength(ctx, mx, my, bs);
      uint8_t* y = ctx->outY + static_cast<ptrdiff_t>(my) * 16 * ys + mx * 16;
      for (int e = 0; e < 4; ++e) {
        if (e == 0 && mx == 0) continue;
        if (AnySet(bs + 4 * e)) Vtr264_FilterLumaOld(y + 4 * e, 1, ys, bs + 4 * e, index);
      }
      for (int e = 0; e < 4; ++e) {
        if (e == 0 && my == 0) continue;
        if (AnySet(bs + 16 + 4 * e)) Vtr264_FilterLumaOld(y + 4 * e * ys, ys, 1, bs + 16 + 4 * e, index);
      }
      for (uint8_t* plane : {ctx->outU, ctx->outV}) {
        uint8_t* c = plane + static_cast<ptrdiff_t>(my) * 8 * cs + mx * 8;
        if (mx > 0 && AnySet(bs)) Vtr264_FilterChromaOld(c, 1, cs, bs, cindex);
        if (AnySet(bs + 8)) Vtr264_FilterChromaOld(c + 4, 1, cs, bs + 8, cindex);
        if (my > 0 && AnySet(bs + 16)) Vtr264_FilterChromaOld(c, cs, 1, bs + 16, cindex);
        if (AnySet(bs + 24)) Vtr264_FilterChromaOld(c + 4 * cs, cs, 1, bs + 24, cindex);
      }
    }
  }
}
