// The in-loop filter drivers: deblocking (vertical edges, then horizontal
// edges, on the 8x8 luma grid and the 8x8 chroma grid) and sample adaptive
// offset, CTB row by CTB row one row behind decoding, SAO from a copy of the
// deblocked rows kept in the context's SAO line buffers. Both call the
// kernels of the transform and filter table. Each row filtered is reported
// as progress of the picture, for the frame workers that predict from it.
#include "hevc/hevc_filter.h"

#include <cstring>
#include <vector>

#include "hevc/hevc_inter.h"

namespace {

// Per-CTB deblocking record (HevcContext::deblockParams, 8 bytes a CTB); the
// beta and tc offsets are stored doubled, as the slice header holds them.
enum CtbRecord { kRecDecoded, kRecDisabled, kRecAcross, kRecBeta, kRecTc, kRecBytes = 8 };

const uint8_t kBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,
                           8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 32,
                           34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};
const uint8_t kTc[54] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,  2,  2,  3,  3,  3,  3,  4,
                         4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24};
const uint8_t kChromaQp[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};

inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

int ChromaQp(int qPi) {
  if (qPi < 30) return qPi;
  if (qPi > 43) return qPi - 6;
  return kChromaQp[qPi - 30];
}

struct Frame {
  HevcContext* c;
  const HevcSps* sps;
  const HevcPps* pps;
  HevcPicture* pic;
  const HevcTransformFilterTable* t;
  int32_t w, h, b, w4, w8;
};

const uint8_t* Rec(const Frame& f, int32_t rs) { return f.c->deblockParams + kRecBytes * static_cast<size_t>(rs); }

int32_t CtbOf(const Frame& f, int32_t x, int32_t y) {
  return (y >> f.sps->ctbLog2) * f.sps->widthCtbs + (x >> f.sps->ctbLog2);
}

int QpY(const Frame& f, int32_t x, int32_t y) {
  return static_cast<int8_t>(f.c->qpMap[(y >> 3) * f.w8 + (x >> 3)]);
}

bool Keep(const Frame& f, int32_t x, int32_t y) { return f.c->noDeblock[(y >> 2) * f.w4 + (x >> 2)] != 0; }

// Whether the edge between the samples p (xp, yp) and q (xq, yq) is
// deblocked: the edge belongs to q's coding block, whose slice must have
// deblocking on and allow filtering across its slice and tile boundaries.
bool EdgeOn(const Frame& f, int32_t xp, int32_t yp, int32_t xq, int32_t yq) {
  const int32_t rsP = CtbOf(f, xp, yp), rsQ = CtbOf(f, xq, yq);
  const uint8_t* q = Rec(f, rsQ);
  if (!q[kRecDecoded] || q[kRecDisabled]) return false;
  if (rsP == rsQ) return true;
  if (!Rec(f, rsP)[kRecDecoded]) return false;
  if (f.c->ctbSliceAddr[rsP] != f.c->ctbSliceAddr[rsQ] && !q[kRecAcross]) return false;
  const HevcTileTables& t = f.pps->tables;
  if (!f.pps->loopFilterAcrossTiles && t.tileId[t.rsToTs[rsP]] != t.tileId[t.rsToTs[rsQ]]) return false;
  return true;
}

// One chroma segment: tc (0: not filtered). Chroma edges are filtered only
// where the strength is 2.
int32_t ChromaSegment(const Frame& f, int bs, int32_t xp, int32_t yp, int32_t xq, int32_t yq, int32_t cQpPicOffset) {
  if (bs != 2 || !EdgeOn(f, xp, yp, xq, yq)) return 0;
  const uint8_t* q = Rec(f, CtbOf(f, xq, yq));
  const int qPi = ((QpY(f, xp, yp) + QpY(f, xq, yq) + 1) >> 1) + cQpPicOffset;
  const int tcOffset = static_cast<int8_t>(q[kRecTc]);
  return kTc[Clip3(0, 53, ChromaQp(qPi) + 2 + tcOffset)];
}

uint8_t* At(const Frame& f, int cIdx, int32_t x, int32_t y) {
  const HevcPlanes& pl = f.pic->planes;
  return pl.plane[cIdx] + static_cast<ptrdiff_t>(y) * pl.stride[cIdx] + static_cast<ptrdiff_t>(x) * f.b;
}

void LumaSpan(const Frame& f, bool vertical, int32_t x, int32_t y, const int32_t* beta, const int32_t* tc,
              const uint8_t* keepP, const uint8_t* keepQ) {
  if (tc[0] == 0 && tc[1] == 0) return;
  uint8_t* q0 = At(f, 0, x, y);
  const int32_t stride = f.pic->planes.stride[0];
  if (keepP[0] || keepP[1] || keepQ[0] || keepQ[1]) {
    (vertical ? f.t->deblockLumaVerEdgeMasked : f.t->deblockLumaHorEdgeMasked)(q0, stride, beta, tc, keepP, keepQ);
  } else {
    (vertical ? f.t->deblockLumaVerEdge : f.t->deblockLumaHorEdge)(q0, stride, beta, tc);
  }
}

void ChromaSpan(const Frame& f, int cIdx, bool vertical, int32_t x, int32_t y, const int32_t* tc,
                const uint8_t* keepP, const uint8_t* keepQ) {
  if (tc[0] == 0 && tc[1] == 0) return;
  uint8_t* q0 = At(f, cIdx, x, y);
  const int32_t stride = f.pic->planes.stride[cIdx];
  if (keepP[0] || keepP[1] || keepQ[0] || keepQ[1]) {
    (vertical ? f.t->deblockChromaVerEdgeMasked : f.t->deblockChromaHorEdgeMasked)(q0, stride, tc, keepP, keepQ);
  } else {
    (vertical ? f.t->deblockChromaVerEdge : f.t->deblockChromaHorEdge)(q0, stride, tc);
  }
}

// One luma span: two segments of four lines along the edge through
// q0 = (xq, yq), of strengths bs0 and bs1. Both segments lie in the same
// 8x8 blocks on either side (spans start on the 8x8 grid), so they share the
// CTBs, the QP and beta; only tc follows each segment's strength.
template <bool kVertical>
inline void LumaSpanAt(const Frame& f, int32_t xq, int32_t yq, int bs0, int bs1, bool keepAny) {
  const int32_t xp = kVertical ? xq - 1 : xq, yp = kVertical ? yq : yq - 1;
  if (!EdgeOn(f, xp, yp, xq, yq)) return;
  const uint8_t* q = Rec(f, CtbOf(f, xq, yq));
  const int qp = (QpY(f, xp, yp) + QpY(f, xq, yq) + 1) >> 1;
  const int tcOffset = static_cast<int8_t>(q[kRecTc]);
  const int32_t b = kBeta[Clip3(0, 51, qp + static_cast<int8_t>(q[kRecBeta]))];
  const int32_t beta[2] = {bs0 ? b : 0, bs1 ? b : 0};
  const int32_t tc[2] = {bs0 ? kTc[Clip3(0, 53, qp + 2 * (bs0 - 1) + tcOffset)] : 0,
                         bs1 ? kTc[Clip3(0, 53, qp + 2 * (bs1 - 1) + tcOffset)] : 0};
  uint8_t keepP[2] = {0, 0}, keepQ[2] = {0, 0};
  if (keepAny) {
    for (int s = 0; s < 2; ++s) {
      const int32_t dx = kVertical ? 0 : 4 * s, dy = kVertical ? 4 * s : 0;
      keepP[s] = Keep(f, xp + dx, yp + dy);
      keepQ[s] = Keep(f, xq + dx, yq + dy);
    }
  }
  LumaSpan(f, kVertical, xq, yq, beta, tc, keepP, keepQ);
}

// One chroma span (4:2:0) at chroma sample (x, y): two segments of four
// chroma lines, segment s taking the strength bs[s] of the luma segment at
// its first line; `segments` is 1 when the second lies outside the picture.
template <bool kVertical>
inline void ChromaSpanAt(const Frame& f, int cIdx, int32_t x, int32_t y, const uint8_t* bs, int segments,
                         int32_t offset, bool keepAny) {
  int32_t tc[2] = {0, 0};
  uint8_t keepP[2] = {0, 0}, keepQ[2] = {0, 0};
  for (int s = 0; s < segments; ++s) {
    const int32_t xq = 2 * (kVertical ? x : x + 4 * s), yq = 2 * (kVertical ? y + 4 * s : y);
    const int32_t xp = kVertical ? xq - 1 : xq, yp = kVertical ? yq : yq - 1;
    tc[s] = ChromaSegment(f, bs[s], xp, yp, xq, yq, offset);
    if (!tc[s] || !keepAny) continue;
    keepP[s] = Keep(f, xp, yp);
    keepQ[s] = Keep(f, xq, yq);
  }
  ChromaSpan(f, cIdx, kVertical, x, y, tc, keepP, keepQ);
}

// Deblocks the edges of one direction in luma rows y0 .. y1 - 1: the
// vertical edges of the spans that start in those rows, or the horizontal
// edges that lie on them. The edges of one direction do not touch each
// other's samples (they lie eight samples apart and a filter reads four on
// each side), so they are taken row by row through the picture: spans in
// memory order, straight from the rows of the strength map, a span without
// a strength costing one test.
template <bool kVertical>
void DeblockDirection(const Frame& f, int32_t y0, int32_t y1) {
  const uint8_t* bsMap = kVertical ? f.c->verticalBs : f.c->horizontalBs;
  // Only bypass blocks (lossless, or PCM left unfiltered) keep their samples:
  // without them the keep map is not read.
  const bool keepAny = f.pps->transquantBypass || (f.sps->pcm && f.sps->pcmLoopFilterDisabled);
  // The first row of the 8-sample grid at or after y0 (at or after row 8 for
  // horizontal edges: the picture's top edge is not filtered).
  int32_t first = (y0 + 7) & ~7;
  if (!kVertical && first < 8) first = 8;
  const int32_t end = y1 < f.h ? y1 : f.h;
  // Luma: edges on the 8x8 grid, spans of two segments. A vertical span at
  // (x, y) takes the strengths of map rows y / 4 and y / 4 + 1 at column
  // x / 8; a horizontal one those of columns x / 4 and x / 4 + 1 of map row
  // y / 8.
  for (int32_t y = first; y < end; y += 8) {
    if (kVertical) {
      const uint8_t* r0 = bsMap + static_cast<ptrdiff_t>(y >> 2) * f.w8;
      const uint8_t* r1 = r0 + f.w8;
      const int32_t n = (f.w + 7) >> 3;
      for (int32_t i = 1; i < n; ++i) {
        // Eight edges without a strength at once.
        if (i + 8 <= n) {
          uint64_t a, b;
          memcpy(&a, r0 + i, 8);
          memcpy(&b, r1 + i, 8);
          if ((a | b) == 0) {
            i += 7;
            continue;
          }
        }
        if (r0[i] | r1[i]) LumaSpanAt<true>(f, 8 * i, y, r0[i], r1[i], keepAny);
      }
    } else {
      const uint8_t* r = bsMap + static_cast<ptrdiff_t>(y >> 3) * f.w4;
      for (int32_t x = 0; x < f.w; x += 8) {
        // Four spans without a strength at once.
        if (x + 32 <= f.w) {
          uint64_t a;
          memcpy(&a, r + (x >> 2), 8);
          if (a == 0) {
            x += 24;
            continue;
          }
        }
        const int bs0 = r[x >> 2], bs1 = r[(x >> 2) + 1];
        if (bs0 | bs1) LumaSpanAt<false>(f, x, y, bs0, bs1, keepAny);
      }
    }
  }
  if (f.sps->chromaFormatIdc != 1) return;
  // Chroma (4:2:0): edges on the 8x8 chroma grid (16 luma), spans of two
  // segments of four chroma lines; only strength 2 filters chroma.
  const int32_t cw = f.w / 2, ch = f.h / 2;
  // Chroma rows of the grid whose luma rows lie in y0 .. y1 - 1.
  int32_t cFirst = ((y0 + 1) / 2 + 7) & ~7;
  if (!kVertical && cFirst < 8) cFirst = 8;
  const int32_t cLimit = y1 / 2 + (y1 & 1);
  const int32_t cEnd = cLimit < ch ? cLimit : ch;
  for (int cIdx = 1; cIdx <= 2; ++cIdx) {
    const int32_t offset = cIdx == 1 ? f.pps->cbQpOffset : f.pps->crQpOffset;
    for (int32_t y = cFirst; y < cEnd; y += 8) {
      if (kVertical) {
        // Luma rows 2y and 2y + 8: map rows y / 2 and y / 2 + 2.
        const int segments = y + 4 < ch ? 2 : 1;
        const uint8_t* r0 = bsMap + static_cast<ptrdiff_t>(y >> 1) * f.w8;
        const uint8_t* r1 = segments == 2 ? r0 + 2 * static_cast<ptrdiff_t>(f.w8) : r0;
        for (int32_t x = 8; x < cw; x += 8) {
          const uint8_t bs[2] = {r0[x >> 2], segments == 2 ? r1[x >> 2] : uint8_t{0}};
          if (bs[0] == 2 || bs[1] == 2) ChromaSpanAt<true>(f, cIdx, x, y, bs, segments, offset, keepAny);
        }
      } else {
        // Luma row 2y: map row y / 4; luma columns 2x and 2x + 8.
        const uint8_t* r = bsMap + static_cast<ptrdiff_t>(y >> 2) * f.w4;
        for (int32_t x = 0; x < cw; x += 8) {
          const int segments = x + 4 < cw ? 2 : 1;
          const uint8_t bs[2] = {r[x >> 1], segments == 2 ? r[(x >> 1) + 2] : uint8_t{0}};
          if (bs[0] == 2 || bs[1] == 2) ChromaSpanAt<false>(f, cIdx, x, y, bs, segments, offset, keepAny);
        }
      }
    }
  }
}

void Deblock(const Frame& f, bool vertical, int32_t y0, int32_t y1) {
  if (vertical) {
    DeblockDirection<true>(f, y0, y1);
  } else {
    DeblockDirection<false>(f, y0, y1);
  }
}

// ---------------------------------------------------------------------------
// Sample adaptive offset.

// Whether the SAO of CTB rs may not use samples of the neighbouring CTB nb:
// an undecoded CTB, another slice when the later of the two slices forbids
// filtering across its boundary, or another tile when tiles are kept apart.
bool SaoExcluded(const Frame& f, int32_t rs, int32_t nb) {
  if (!Rec(f, nb)[kRecDecoded]) return true;
  const HevcTileTables& t = f.pps->tables;
  if (f.c->ctbSliceAddr[nb] != f.c->ctbSliceAddr[rs]) {
    const bool nbEarlier = t.rsToTs[nb] < t.rsToTs[rs];
    const uint8_t* later = Rec(f, nbEarlier ? rs : nb);
    if (!later[kRecAcross]) return true;
  }
  return !f.pps->loopFilterAcrossTiles && t.tileId[t.rsToTs[nb]] != t.tileId[t.rsToTs[rs]];
}

// The line buffer of one component: `lines` rows at the picture's stride,
// row 0 holding picture row y0 - 1, with 16 samples of room on the left.
struct Lines {
  uint8_t* base;
  int32_t stride;
  uint8_t* Row(int32_t i, int32_t b) const { return base + static_cast<ptrdiff_t>(i) * stride + 16 * b; }
};

// The component ci's SAO type of CTB rs (0 also for a CTB not decoded).
int SaoType(const Frame& f, int32_t rs, int ci) {
  if (!Rec(f, rs)[kRecDecoded]) return 0;
  return reinterpret_cast<const HevcSaoCtbParams*>(f.c->saoParams + kHevcSaoCtbBytes * static_cast<size_t>(rs))
      ->typeIdx[ci];
}

// Copies columns lo .. hi - 1 of a row into line `dst` of the buffer, and
// repeats the edge sample into column -1 or `width` where the range meets
// the picture's edge.
void CopyColumns(const Frame& f, uint8_t* dst, const uint8_t* src, int32_t lo, int32_t hi, int32_t width) {
  memcpy(dst + static_cast<ptrdiff_t>(lo) * f.b, src + static_cast<ptrdiff_t>(lo) * f.b,
         static_cast<size_t>(hi - lo) * f.b);
  if (lo == 0) memcpy(dst - f.b, dst, f.b);
  if (hi == width) memcpy(dst + static_cast<ptrdiff_t>(width) * f.b, dst + static_cast<ptrdiff_t>(width - 1) * f.b, f.b);
}

// Fills the line buffer for the SAO of one CTB row of a component, only in
// the columns its CTBs with SAO on read (their own and one on each side):
// lines 1 .. rows + 1 from picture rows y0 .. y0 + rows (a row below the
// picture repeats the one above it), line 0 with the deblocked row y0 - 1
// (line 1 again at the top of the picture). The SAO of the previous CTB row
// has changed row y0 - 1 only in its CTBs with SAO on, whose columns the
// buffer still holds in line prevRows; elsewhere the picture row is
// deblocked as it is. cw is the CTB width in the component's samples,
// on[cx] and prevOn[cx] whether CTB cx of this and the previous row uses SAO.
void FillLines(const Frame& f, int cIdx, const Lines& l, int32_t y0, int32_t rows, int32_t prevRows,
               int32_t width, int32_t height, int32_t cw, const uint8_t* on, const uint8_t* prevOn) {
  const int32_t ctbs = (width + cw - 1) / cw;
  // Line 0 first: line prevRows is overwritten below.
  if (y0 > 0) {
    for (int32_t cx = 0; cx < ctbs; ++cx) {
      if (!on[cx]) continue;
      const int32_t lo = cx * cw > 0 ? cx * cw - 1 : 0;
      const int32_t hi = (cx + 1) * cw + 1 < width ? (cx + 1) * cw + 1 : width;
      for (int32_t k = cx > 0 ? cx - 1 : 0; k <= cx + 1 && k < ctbs; ++k) {
        const int32_t a = lo > k * cw ? lo : k * cw;
        const int32_t e = hi < (k + 1) * cw ? hi : (k + 1) * cw;
        if (a >= e) continue;
        const uint8_t* src = prevOn[k] ? l.Row(prevRows, f.b) : At(f, cIdx, 0, y0 - 1);
        CopyColumns(f, l.Row(0, f.b), src, a, e, width);
      }
    }
  }
  // The other lines, one copy a line for each run of neighbouring CTBs with
  // SAO on (their column ranges overlap into one).
  for (int32_t cx = 0; cx < ctbs; ++cx) {
    if (!on[cx]) continue;
    int32_t last = cx;
    while (last + 1 < ctbs && on[last + 1]) ++last;
    const int32_t lo = cx * cw > 0 ? cx * cw - 1 : 0;
    const int32_t hi = (last + 1) * cw + 1 < width ? (last + 1) * cw + 1 : width;
    cx = last;
    for (int32_t i = 0; i <= rows; ++i) {
      const int32_t y = y0 + i;
      const uint8_t* src = y < height ? At(f, cIdx, 0, y) : l.Row(i, f.b);
      CopyColumns(f, l.Row(i + 1, f.b), src, lo, hi, width);
    }
    if (y0 == 0) CopyColumns(f, l.Row(0, f.b), l.Row(1, f.b), lo, hi, width);
  }
}

void SaoCtb(const Frame& f, const Lines* lines, int32_t cx, int32_t cy) {
  const HevcSps* sps = f.sps;
  const int32_t W = sps->widthCtbs, H = sps->heightCtbs;
  const int32_t rs = cy * W + cx;
  if (!Rec(f, rs)[kRecDecoded]) return;
  const HevcSaoCtbParams* rec =
      reinterpret_cast<const HevcSaoCtbParams*>(f.c->saoParams + kHevcSaoCtbBytes * static_cast<size_t>(rs));
  if (!rec->typeIdx[0] && !rec->typeIdx[1] && !rec->typeIdx[2]) return;
  HevcSaoParams params{};
  for (int ci = 0; ci < 3; ++ci) {
    params.saoBandPosition[ci] = rec->bandPosition[ci];
    params.saoEoClass[ci] = rec->eoClass[ci];
    params.SaoTypeIdx[ci] = rec->typeIdx[ci];
    for (int k = 0; k < 5; ++k) params.SaoOffsetVal[ci][k] = rec->offsetVal[ci][k];
  }
  const int32_t size = 1 << sps->ctbLog2;
  const int32_t x0 = cx * size, y0 = cy * size;
  const int32_t boundary[4] = {cx == 0, cy == 0, cx == W - 1, cy == H - 1};
  // Neighbours: left, right, above, below, above-left, above-right,
  // below-right, below-left.
  const int32_t dx[8] = {-1, 1, 0, 0, -1, 1, 1, -1}, dy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
  uint8_t ex[8];
  bool restricted = false;
  for (int k = 0; k < 8; ++k) {
    const int32_t nx = cx + dx[k], ny = cy + dy[k];
    ex[k] = 0;
    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
    ex[k] = SaoExcluded(f, rs, ny * W + nx) ? 1 : 0;
    restricted = restricted || ex[k];
  }
  const uint8_t side[2] = {ex[0], ex[1]}, row[2] = {ex[2], ex[3]}, corner[4] = {ex[4], ex[5], ex[6], ex[7]};
  const bool keepAny = f.pps->transquantBypass || (sps->pcm && sps->pcmLoopFilterDisabled);
  const int comps = sps->chromaFormatIdc == 1 ? 3 : 1;
  for (int ci = 0; ci < comps; ++ci) {
    const int type = rec->typeIdx[ci];
    if (!type) continue;
    const int sh = ci ? 1 : 0;
    const int32_t bx = x0 >> sh, by = y0 >> sh;
    const int32_t bw = ((x0 + size <= f.w ? size : f.w - x0)) >> sh;
    const int32_t bh = ((y0 + size <= f.h ? size : f.h - y0)) >> sh;
    const int32_t stride = f.pic->planes.stride[ci];
    uint8_t* dst = At(f, ci, bx, by);
    const uint8_t* src = lines[ci].Row(1, f.b) + static_cast<ptrdiff_t>(bx) * f.b;
    if (type == 1) {
      f.t->saoBandOffset(dst, src, stride, &params, boundary, bw, bh, ci);
    } else if (restricted) {
      f.t->saoEdgeOffsetRestricted(dst, src, stride, &params, boundary, bw, bh, ci, side, row, corner);
    } else {
      f.t->saoEdgeOffset(dst, src, stride, &params, boundary, bw, bh, ci);
    }
    if (!keepAny) continue;
    // Samples of bypass blocks keep their deblocked (decoded) values.
    const int32_t unit = 4 >> sh;
    for (int32_t y = 0; y < bh; y += unit) {
      for (int32_t x = 0; x < bw; x += unit) {
        if (!Keep(f, (bx + x) << sh, (by + y) << sh)) continue;
        for (int32_t j = 0; j < unit && y + j < bh; ++j) {
          memcpy(dst + static_cast<ptrdiff_t>(y + j) * stride + static_cast<ptrdiff_t>(x) * f.b,
                 src + static_cast<ptrdiff_t>(y + j) * stride + static_cast<ptrdiff_t>(x) * f.b,
                 static_cast<size_t>(unit) * f.b);
        }
      }
    }
  }
}

// Applies SAO to CTB row cy. The rows above it have had theirs (the SAO line
// buffers still hold the deblocked last rows of row cy - 1), and rows cy and
// the first line of cy + 1 are deblocked.
void SaoRow(const Frame& f, int32_t cy) {
  const HevcSps* sps = f.sps;
  const int comps = sps->chromaFormatIdc == 1 ? 3 : 1;
  Lines lines[3];
  for (int ci = 0; ci < 3; ++ci) lines[ci] = Lines{f.c->saoLines[ci], f.pic->planes.stride[ci]};
  const int32_t size = 1 << sps->ctbLog2;
  const int32_t W = sps->widthCtbs;
  // Per component, whether each CTB of this and the previous row uses SAO.
  std::vector<uint8_t> flags(static_cast<size_t>(W) * 2, 0);
  uint8_t* on = flags.data();
  uint8_t* prevOn = flags.data() + W;
  const int32_t y0 = cy * size;
  const int32_t rows = y0 + size <= f.h ? size : f.h - y0;
  for (int ci = 0; ci < comps; ++ci) {
    for (int32_t cx = 0; cx < W; ++cx) {
      on[cx] = SaoType(f, cy * W + cx, ci) != 0;
      prevOn[cx] = cy > 0 && SaoType(f, (cy - 1) * W + cx, ci) != 0;
    }
    const int sh = ci ? 1 : 0;
    // Every row above the last one is a whole CTB high.
    const int32_t prevRows = cy > 0 ? size >> sh : 0;
    FillLines(f, ci, lines[ci], y0 >> sh, rows >> sh, prevRows, f.w >> sh, f.h >> sh, size >> sh, on, prevOn);
  }
  for (int32_t cx = 0; cx < W; ++cx) SaoCtb(f, lines, cx, cy);
}

// The frame of the context's current picture, or false when its filters
// cannot run (no active sets, or a bit depth the decoder was not made for).
bool MakeFrame(HevcContext* c, HevcPicture* pic, HevcTransformFilterTable* local, Frame* out) {
  const HevcSps* sps = c->sps;
  const HevcPps* pps = c->pps;
  if (!sps || !pps || !pic) return false;
  if ((sps->bitDepth > 8) != (c->highBitDepth != 0)) return false;
  const HevcTransformFilterTable* t = &c->transformFilter;
  if (!t->deblockLumaVerEdge || !t->saoBandOffset) {
    HevcDsp_InitTransformFilterTable(local, sps->bitDepth, static_cast<uint32_t>(c->features));
    t = local;
  }
  *out = Frame{c, sps, pps, pic, t, sps->width, sps->height, c->highBitDepth ? 2 : 1, c->cap.w4, c->cap.w8};
  return true;
}

// Filter step r, once CTB rows .. r + 1 are decoded: deblocks the vertical
// edges of row r, then the horizontal edges inside row r - 1 and on the top
// of row r, and applies SAO to row r - 1, which is then final (no later edge
// reaches it: a horizontal edge changes three rows on either side, and the
// next one lies a CTB lower). Row r waits for the row below to be decoded:
// intra prediction there reads its last row as decoded, unfiltered.
void FilterStep(const Frame& f, int32_t r) {
  const int32_t size = 1 << f.sps->ctbLog2;
  Deblock(f, true, r * size, (r + 1) * size);
  if (r == 0) return;
  Deblock(f, false, (r - 1) * size + 1, r * size + 1);
  if (f.sps->sao) SaoRow(f, r - 1);
}

// The progress a picture may report once rows .. r - 1 are final: their last
// luma row, when its planes are whole then (without chroma in the stream, or
// with an output larger than the sequence's pictures, the grey parts are
// filled only once the picture is decoded).
bool ReportsRows(const HevcContext* c) {
  return c->decoder->framePool && c->sps->chromaFormatIdc == 1 && c->decoder->width == c->sps->width &&
         c->decoder->height == c->sps->height;
}

// Takes the filter steps whose rows are decoded, up to the one that CTB row
// `last` completes: step cy - 1 once rows cy - 1 and cy are wholly decoded
// (a CTB not decoded, a slice missing or failed, leaves the rest to the end
// of the picture), each row filtered reported as progress.
void Advance(HevcContext* c, int32_t last) {
  const HevcSps* sps = c->sps;
  const int32_t W = sps->widthCtbs;
  if (last >= sps->heightCtbs) last = sps->heightCtbs - 1;
  HevcPicture* pic = c->current;
  HevcTransformFilterTable local;
  Frame f{};
  bool made = false;
  for (int32_t cy = c->filterRows + 1; cy <= last; ++cy) {
    for (int32_t rs = (cy - 1) * W; rs < (cy + 1) * W; ++rs) {
      if (!c->deblockParams[kRecBytes * static_cast<size_t>(rs) + kRecDecoded]) return;
    }
    if (!made && !MakeFrame(c, pic, &local, &f)) return;
    made = true;
    FilterStep(f, cy - 1);
    c->filterRows = cy;
    if (cy > 1 && ReportsRows(c)) {
      HevcFramePool_ReportProgress(c->decoder->framePool, pic->group, &pic->progress, ((cy - 1) << sps->ctbLog2) - 1);
    }
  }
}

}  // namespace

void HevcFilter_StartPicture(HevcContext* c) {
  c->filterRows = 0;
  memset(c->deblockParams, 0, kRecBytes * static_cast<size_t>(c->sps->picSizeCtbs));
}

void HevcFilter_GreyUndecoded(HevcContext* c, HevcPicture* pic) {
  const HevcSps* sps = c->sps;
  if (!sps || !pic) return;
  const int32_t size = 1 << sps->ctbLog2;
  // Without chroma in the stream the chroma planes are grey throughout.
  const bool chroma = sps->chromaFormatIdc == 1;
  if (!chroma) {
    for (int ci = 1; ci < 3; ++ci) HevcSlice_FillGrey(c, pic, ci, 0, 0, sps->width / 2, sps->height / 2);
  }
  // The output has the decoder's size: what lies beyond a smaller
  // sequence's pictures is grey too.
  const int32_t outW = c->decoder->width, outH = c->decoder->height;
  for (int ci = 0; ci < 3; ++ci) {
    const int sh = ci ? 1 : 0;
    if (outW > sps->width) {
      HevcSlice_FillGrey(c, pic, ci, sps->width >> sh, 0, (outW - sps->width) >> sh, outH >> sh);
    }
    if (outH > sps->height) {
      HevcSlice_FillGrey(c, pic, ci, 0, sps->height >> sh, sps->width >> sh, (outH - sps->height) >> sh);
    }
  }
  const int comps = chroma ? 3 : 1;
  for (int32_t rs = 0; rs < sps->picSizeCtbs; ++rs) {
    if (c->deblockParams[kRecBytes * static_cast<size_t>(rs) + kRecDecoded]) continue;
    const int32_t x0 = (rs % sps->widthCtbs) * size, y0 = (rs / sps->widthCtbs) * size;
    const int32_t w = x0 + size <= sps->width ? size : sps->width - x0;
    const int32_t h = y0 + size <= sps->height ? size : sps->height - y0;
    for (int ci = 0; ci < comps; ++ci) {
      const int sh = ci ? 1 : 0;
      HevcSlice_FillGrey(c, pic, ci, x0 >> sh, y0 >> sh, w >> sh, h >> sh);
    }
  }
}

void HevcFilter_RecordCtb(HevcContext* c, int32_t rs) {
  uint8_t* r = c->deblockParams + kRecBytes * static_cast<size_t>(rs);
  r[kRecDecoded] = 1;
  r[kRecDisabled] = c->sh.deblockingDisabled ? 1 : 0;
  r[kRecAcross] = c->sh.loopFilterAcrossSlices ? 1 : 0;
  r[kRecBeta] = static_cast<uint8_t>(static_cast<int8_t>(c->sh.betaOffset));
  r[kRecTc] = static_cast<uint8_t>(static_cast<int8_t>(c->sh.tcOffset));
}

void HevcFilter_MarkIntraEdges(HevcContext* c, int32_t x0, int32_t y0, int32_t log2Size) {
  const int32_t w = c->sps->width, h = c->sps->height;
  const int32_t size = 1 << log2Size;
  if ((x0 & 7) == 0) {
    for (int32_t y = y0; y < y0 + size && y < h; y += 4) c->verticalBs[(y >> 2) * c->cap.w8 + (x0 >> 3)] = 2;
  }
  if ((y0 & 7) == 0) {
    for (int32_t x = x0; x < x0 + size && x < w; x += 4) c->horizontalBs[(y0 >> 3) * c->cap.w4 + (x >> 2)] = 2;
  }
}

namespace {
// Strength markers of edges of inter coding units until their strength is set.
constexpr uint8_t kTransformEdge = 3;
constexpr uint8_t kPredictionEdge = 4;
}  // namespace

void HevcFilter_MarkTransformEdges(HevcContext* c, int32_t x0, int32_t y0, int32_t log2Size) {
  const int32_t w = c->sps->width, h = c->sps->height;
  const int32_t size = 1 << log2Size;
  if ((x0 & 7) == 0) {
    uint8_t* col = c->verticalBs + (x0 >> 3);
    const int32_t w8 = c->cap.w8;
    for (int32_t y = y0; y < y0 + size && y < h; y += 4) col[(y >> 2) * w8] = kTransformEdge;
  }
  if ((y0 & 7) == 0) {
    const int32_t x1 = x0 + size < w ? x0 + size : w;
    uint8_t* row = c->horizontalBs + (y0 >> 3) * c->cap.w4 + (x0 >> 2);
    const int32_t n = (x1 - x0 + 3) >> 2;
    // Whole blocks (the common case) are a fixed-size fill.
    switch (n == size >> 2 ? n : 0) {
      case 1: *row = kTransformEdge; break;
      case 2: memset(row, kTransformEdge, 2); break;
      case 4: memset(row, kTransformEdge, 4); break;
      case 8: memset(row, kTransformEdge, 8); break;
      case 16: memset(row, kTransformEdge, 16); break;
      default:
        if (n > 0) memset(row, kTransformEdge, static_cast<size_t>(n));
    }
  }
}

namespace {
// Whether any of k consecutive map entries (0 to 8) is marked: a few loads
// instead of a loop, so that the unmarked parts of a unit cost little.
inline bool AnyMarked(const uint8_t* a, int32_t k) {
  if (k == 8) {
    uint64_t w;
    memcpy(&w, a, 8);
    return w != 0;
  }
  uint32_t any = 0;
  if (k & 4) {
    uint32_t w;
    memcpy(&w, a, 4);
    any |= w;
    a += 4;
  }
  if (k & 2) {
    uint16_t w;
    memcpy(&w, a, 2);
    any |= w;
    a += 2;
  }
  if (k & 1) any |= *a;
  return any != 0;
}
}  // namespace

void HevcFilter_MarkInterEdges(HevcContext* c, int32_t x0, int32_t y0, int32_t log2Cb, int32_t partMode) {
  const int32_t w = c->sps->width, h = c->sps->height;
  const int32_t S = 1 << log2Cb;
  const int32_t w4 = c->cap.w4, w8 = c->cap.w8;
  uint8_t* const vBs = c->verticalBs;
  uint8_t* const hBs = c->horizontalBs;
  const uint8_t* const cbf = c->lumaCbf;
  // The prediction block edge inside the unit in each direction (-1: none).
  int32_t vEdge = -1, hEdge = -1;
  switch (partMode) {
    case 1: hEdge = y0 + S / 2; break;
    case 2: vEdge = x0 + S / 2; break;
    case 3: hEdge = y0 + S / 2; vEdge = x0 + S / 2; break;
    case 4: hEdge = y0 + S / 4; break;
    case 5: hEdge = y0 + 3 * S / 4; break;
    case 6: vEdge = x0 + S / 4; break;
    case 7: vEdge = x0 + 3 * S / 4; break;
    default: break;
  }
  // Only prediction edges on the 8x8 grid are deblocked.
  if (vEdge & 7) vEdge = -1;
  if (hEdge & 7) hEdge = -1;
  const int32_t xEnd = x0 + S < w ? x0 + S : w, yEnd = y0 + S < h ? y0 + S : h;
  if (vEdge >= 0) {
    for (int32_t y = y0; y < yEnd; y += 4) {
      uint8_t& v = vBs[(y >> 2) * w8 + (vEdge >> 3)];
      if (!v) v = kPredictionEdge;
    }
  }
  if (hEdge >= 0) {
    for (int32_t x = x0; x < xEnd; x += 4) {
      uint8_t& v = hBs[(hEdge >> 3) * w4 + (x >> 2)];
      if (!v) v = kPredictionEdge;
    }
  }
  const HevcMotionRecord* motion = reinterpret_cast<const HevcMotionRecord*>(c->current->motion);
  // The strength of an edge on the unit's border or on its prediction edge:
  // intra on the P side, coded coefficients on either side of a transform
  // edge, then the motion on either side.
  // Along one edge line of the unit the P side lies in one CTB and the Q side
  // in another (or the same), so the motion part of the strength depends on
  // the two records alone: a memo per line keeps the last pair's.
  struct Memo {
    HevcMotionRecord p, q;
    uint8_t bs;
    bool valid;
  };
  const int32_t ctbLog2 = c->sps->ctbLog2;
  auto strength = [&](Memo& memo, uint8_t mark, int32_t xp, int32_t yp, int32_t xq, int32_t yq) -> uint8_t {
    const HevcMotionRecord& mp = motion[(yp >> 2) * w4 + (xp >> 2)];
    if (mp.predFlags == 0) return 2;  // intra on the P side
    if (mark == kTransformEdge && (cbf[(yp >> 2) * w4 + (xp >> 2)] || cbf[(yq >> 2) * w4 + (xq >> 2)])) return 1;
    const HevcMotionRecord& mq = motion[(yq >> 2) * w4 + (xq >> 2)];
    if (memo.valid && memcmp(&memo.p, &mp, sizeof(mp)) == 0 && memcmp(&memo.q, &mq, sizeof(mq)) == 0) return memo.bs;
    // The same motion (byte for byte) with the same reference lists (one
    // CTB): no difference.
    uint8_t bs;
    if (((xp ^ xq) >> ctbLog2) == 0 && ((yp ^ yq) >> ctbLog2) == 0 && memcmp(&mp, &mq, sizeof(mp)) == 0) {
      bs = 0;
    } else {
      bs = static_cast<uint8_t>(HevcInter_MotionStrength(c, xp, yp, xq, yq));
    }
    memcpy(&memo.p, &mp, sizeof(mp));
    memcpy(&memo.q, &mq, sizeof(mq));
    memo.bs = bs;
    memo.valid = true;
    return bs;
  };
  // Inside one prediction block both sides have the same motion (and the
  // same reference lists: the unit lies in one CTB), so an edge there is a
  // transform edge whose strength only the coded coefficients set.
  auto inner = [&](int32_t xp, int32_t yp, int32_t xq, int32_t yq) -> uint8_t {
    return cbf[(yp >> 2) * w4 + (xp >> 2)] || cbf[(yq >> 2) * w4 + (xq >> 2)] ? 1 : 0;
  };
  // Both maps are walked row by row (memory order), runs of up to eight
  // entries at once past the unmarked ones. x0 lies on the 8x8 grid.
  const int32_t nv = (xEnd - x0 + 7) >> 3, nh = (xEnd - x0 + 3) >> 2;
  Memo border{}, split{};
  for (int32_t y = y0; y < yEnd; y += 4) {
    uint8_t* row = vBs + (y >> 2) * w8 + (x0 >> 3);
    // The unit's left border (nearly always marked), then the entries inside.
    if (row[0]) row[0] = x0 == 0 ? 0 : strength(border, row[0], x0 - 1, y, x0, y);
    for (int32_t base = 1; base < nv; base += 8) {
      const int32_t k = nv - base < 8 ? nv - base : 8;
      if (!AnyMarked(row + base, k)) continue;
      for (int32_t i = base; i < base + k; ++i) {
        uint8_t& v = row[i];
        if (!v) continue;
        const int32_t x = x0 + 8 * i;
        v = x == vEdge ? strength(split, v, x - 1, y, x, y) : inner(x - 1, y, x, y);
      }
    }
  }
  for (int32_t y = y0; y < yEnd; y += 8) {
    const bool full = y == y0 || y == hEdge;
    Memo line{};
    uint8_t* row = hBs + (y >> 3) * w4 + (x0 >> 2);
    for (int32_t base = 0; base < nh; base += 8) {
      const int32_t k = nh - base < 8 ? nh - base : 8;
      if (!AnyMarked(row + base, k)) continue;
      for (int32_t i = base; i < base + k; ++i) {
        uint8_t& v = row[i];
        if (!v) continue;
        const int32_t x = x0 + 4 * i;
        v = y == 0 ? 0 : (full ? strength(line, v, x, y - 1, x, y) : inner(x, y - 1, x, y));
      }
    }
  }
}

void HevcFilter_MarkBypass(HevcContext* c, int32_t x0, int32_t y0, int32_t log2Size) {
  const int32_t size = 1 << log2Size;
  const int32_t x1 = x0 + size < c->sps->width ? x0 + size : c->sps->width;
  const int32_t y1 = y0 + size < c->sps->height ? y0 + size : c->sps->height;
  for (int32_t y = y0; y < y1; y += 4) {
    memset(c->noDeblock + (y >> 2) * c->cap.w4 + (x0 >> 2), 1, static_cast<size_t>((x1 - x0 + 3) >> 2));
  }
}

void HevcFilter_RowDecoded(HevcContext* c, int32_t cy) { Advance(c, cy); }

void HevcFilter_RowsFinished(void* user, int32_t finished) {
  HevcContext* c = static_cast<HevcContext*>(user);
  // The batch's rows start at the segment's first CTB row.
  if (finished > 0) Advance(c, c->sh.segmentAddress / c->sps->widthCtbs + finished - 1);
}

void HevcFilter_Picture(HevcContext* c, HevcPicture* pic) {
  HevcTransformFilterTable local;
  Frame f{};
  if (!MakeFrame(c, pic, &local, &f)) return;
  const int32_t H = f.sps->heightCtbs;
  for (int32_t r = c->filterRows; r < H; ++r) FilterStep(f, r);
  c->filterRows = H;
  // The last row: its inner horizontal edges, then its SAO.
  const int32_t size = 1 << f.sps->ctbLog2;
  Deblock(f, false, (H - 1) * size + 1, 0x7FFFFFFF);
  if (f.sps->sao) SaoRow(f, H - 1);
  if (ReportsRows(c)) HevcFramePool_ReportProgress(c->decoder->framePool, pic->group, &pic->progress, f.h - 1);
}
