// Inter prediction: merge candidates (spatial, temporal, combined
// bi-predictive, zero), motion vector predictors (spatial with scaling,
// temporal), the collocated motion of the reference picture chosen by the
// slice, and motion compensation through the kernel tables.
#include "hevc/hevc_inter.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kComplete = 0x7FFFFFFF;

inline int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

HevcMotionRecord* MotionAt(HevcPicture* pic, int32_t w4, int32_t x, int32_t y) {
  return reinterpret_cast<HevcMotionRecord*>(pic->motion) + static_cast<ptrdiff_t>(y >> 2) * w4 + (x >> 2);
}

int32_t CtbRs(const HevcSps* sps, int32_t x, int32_t y) {
  return (y >> sps->ctbLog2) * sps->widthCtbs + (x >> sps->ctbLog2);
}

// Waits (with frame workers) until the picture is final up to luma row y
// (rows below the picture stand for its last row).
void WaitRows(HevcContext* c, const HevcPicture* pic, int32_t y) {
  HevcFramePool* pool = c->decoder->framePool;
  if (!pool) return;
  if (y > pic->height - 1) y = pic->height - 1;
  if (y < 0) y = 0;
  HevcFramePool_WaitProgress(pool, pic->group, &pic->progress, y >= kComplete ? kComplete : y);
}

// Whether the CTB holding the luma sample (xN, yN) (another one than that of
// (xC, yC)) lies in the same slice and tile.
bool SameSliceAndTile(const HevcContext* c, int32_t xC, int32_t yC, int32_t xN, int32_t yN) {
  const HevcTileTables& t = c->pps->tables;
  const int32_t rsN = CtbRs(c->sps, xN, yN), rsC = CtbRs(c->sps, xC, yC);
  if (c->ctbSliceAddr[rsN] != c->sh.sliceAddrRs) return false;
  return t.tileId[t.rsToTs[rsN]] == t.tileId[t.rsToTs[rsC]];
}

// What the neighbour lookups of one prediction block read, gathered once.
struct Around {
  const HevcContext* c;
  const HevcMotionRecord* motion;  // the current picture's motion field
  const int32_t* zscan;
  int32_t w4, width, height, ctbLog2;
  int32_t xPb, yPb, nPbW, nPbH, partIdx;
  int32_t zC;  // the z-scan address of the block's first 4x4 unit
  int32_t xCb, yCb, nCbS;
};

Around AroundBlock(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH, int32_t partIdx) {
  const HevcContext* c = u.c;
  Around a;
  a.c = c;
  a.motion = reinterpret_cast<const HevcMotionRecord*>(c->current->motion);
  a.zscan = c->pps->tables.zscan4;
  a.w4 = c->cap.w4;
  a.width = c->sps->width;
  a.height = c->sps->height;
  a.ctbLog2 = c->sps->ctbLog2;
  a.xPb = xPb;
  a.yPb = yPb;
  a.nPbW = nPbW;
  a.nPbH = nPbH;
  a.partIdx = partIdx;
  a.zC = a.zscan[(yPb >> 2) * a.w4 + (xPb >> 2)];
  a.xCb = u.xCb;
  a.yCb = u.yCb;
  a.nCbS = 1 << u.log2Cb;
  return a;
}

// The motion of the neighbouring prediction block covering (xN, yN), or null
// when it is not available (outside the picture, later in z-scan order, in
// another slice or tile) or not inter predicted.
inline const HevcMotionRecord* Neighbour(const Around& a, int32_t xN, int32_t yN) {
  const bool sameCb = xN >= a.xCb && yN >= a.yCb && xN < a.xCb + a.nCbS && yN < a.yCb + a.nCbS;
  if (!sameCb) {
    if (xN < 0 || yN < 0 || xN >= a.width || yN >= a.height) return nullptr;
    if (a.zscan[(yN >> 2) * a.w4 + (xN >> 2)] > a.zC) return nullptr;
    if ((((xN ^ a.xPb) >> a.ctbLog2) != 0 || ((yN ^ a.yPb) >> a.ctbLog2) != 0) &&
        !SameSliceAndTile(a.c, a.xPb, a.yPb, xN, yN)) {
      return nullptr;
    }
  } else if ((a.nPbW << 1) == a.nCbS && (a.nPbH << 1) == a.nCbS && a.partIdx == 1 && a.yCb + a.nPbH <= yN &&
             a.xCb + a.nPbW > xN) {
    // The third block of an NxN unit is not decoded when the second one is.
    return nullptr;
  }
  const HevcMotionRecord* m = a.motion + static_cast<ptrdiff_t>(yN >> 2) * a.w4 + (xN >> 2);
  return m->predFlags ? m : nullptr;
}

bool SameMotion(const HevcMotionRecord* a, const HevcMotionRecord* b) {
  if (a->predFlags != b->predFlags) return false;
  if ((a->predFlags & 1) && (a->mvL0x != b->mvL0x || a->mvL0y != b->mvL0y || a->refIdxL0 != b->refIdxL0)) return false;
  if ((a->predFlags & 2) && (a->mvL1x != b->mvL1x || a->mvL1y != b->mvL1y || a->refIdxL1 != b->refIdxL1)) return false;
  return true;
}

inline void GetMv(const HevcMotionRecord& m, int32_t l, int32_t mv[2]) {
  mv[0] = l ? m.mvL1x : m.mvL0x;
  mv[1] = l ? m.mvL1y : m.mvL0y;
}
inline int32_t RefIdx(const HevcMotionRecord& m, int32_t l) { return l ? m.refIdxL1 : m.refIdxL0; }

// Scales a vector by the ratio of two picture distances.
void ScaleMv(int32_t td, int32_t tb, int32_t mv[2]) {
  td = Clip3(-128, 127, td);
  tb = Clip3(-128, 127, tb);
  if (td == 0) return;
  const int32_t tx = (16384 + std::abs(td) / 2) / td;
  const int32_t f = Clip3(-4096, 4095, (tb * tx + 32) >> 6);
  for (int i = 0; i < 2; ++i) {
    const int64_t p = static_cast<int64_t>(f) * mv[i];
    const int64_t s = p < 0 ? -((-p + 127) >> 8) : ((p + 127) >> 8);
    mv[i] = static_cast<int32_t>(s < -32768 ? -32768 : (s > 32767 ? 32767 : s));
  }
}

const HevcRefLists* Lists(const HevcInterUnit& u) { return u.c->current->refLists; }

// The collocated vector of list X for refIdx: the collocated record at the
// luma position (x, y) (already rounded to the 16x16 grid).
bool CollocatedAt(const HevcInterUnit& u, int32_t x, int32_t y, int32_t X, int32_t refIdx, int32_t mv[2]) {
  HevcContext* c = u.c;
  HevcPicture* col = c->current->collocated;
  const HevcMotionRecord* m = MotionAt(col, c->cap.w4, x, y);
  if (!m->predFlags) return false;
  const HevcRefLists* colLists = col->ctbRefLists[CtbRs(c->sps, x, y)];
  const HevcRefLists* cur = Lists(u);
  int32_t listCol;
  if (m->predFlags == 2) {
    listCol = 1;
  } else if (m->predFlags == 1) {
    listCol = 0;
  } else {
    bool noBackward = true;
    for (int l = 0; l < 2 && noBackward; ++l) {
      for (int i = 0; i < cur->count[l]; ++i) {
        if (cur->poc[l][i] > c->poc) {
          noBackward = false;
          break;
        }
      }
    }
    listCol = noBackward ? X : (c->sh.collocatedList == 1 ? 0 : 1);
  }
  const int32_t colRef = RefIdx(*m, listCol);
  if (colRef < 0 || colRef >= 16) return false;
  const bool targetLong = cur->longTerm[X][refIdx] != 0;
  if (targetLong != (colLists->longTerm[listCol][colRef] != 0)) return false;
  GetMv(*m, listCol, mv);
  const int32_t colDiff = col->poc - colLists->poc[listCol][colRef];
  const int32_t curDiff = c->poc - cur->poc[X][refIdx];
  if (!targetLong && colDiff != curDiff && colDiff != 0) ScaleMv(colDiff, curDiff, mv);
  return true;
}

// The temporal candidate of list X: bottom right, then centre.
bool Temporal(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH, int32_t X,
              int32_t refIdx, int32_t mv[2]) {
  HevcContext* c = u.c;
  HevcPicture* col = c->current->collocated;
  if (!c->sh.temporalMvp || !col) return false;
  const HevcSps* sps = c->sps;
  const int32_t xBr = xPb + nPbW, yBr = yPb + nPbH;
  if ((yPb >> sps->ctbLog2) == (yBr >> sps->ctbLog2) && yBr < sps->height && xBr < sps->width) {
    const int32_t x = (xBr >> 4) << 4, y = (yBr >> 4) << 4;
    WaitRows(c, col, y + 16);
    if (CollocatedAt(u, x, y, X, refIdx, mv)) return true;
  }
  const int32_t x = ((xPb + (nPbW >> 1)) >> 4) << 4, y = ((yPb + (nPbH >> 1)) >> 4) << 4;
  WaitRows(c, col, y + 16);
  return CollocatedAt(u, x, y, X, refIdx, mv);
}

}  // namespace

void HevcInter_MergeMotion(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH,
                           int32_t partIdx, int32_t mergeIdx, HevcMotionRecord* out) {
  const HevcContext* c = u.c;
  const HevcSliceHeader& sh = c->sh;
  const int32_t origW = nPbW, origH = nPbH;
  const int32_t L = c->pps->log2ParallelMerge;
  bool single = false;
  if (L > 2 && u.log2Cb == 3) {
    xPb = u.xCb;
    yPb = u.yCb;
    nPbW = nPbH = 8;
    partIdx = 0;
    single = true;
  }
  HevcMotionRecord list[5];
  memset(list, 0, sizeof(list));
  int n = 0;
  const int32_t maxCand = sh.maxNumMergeCand;
  auto sameRegion = [&](int32_t xN, int32_t yN) { return (xPb >> L) == (xN >> L) && (yPb >> L) == (yN >> L); };
  const Around around = AroundBlock(u, xPb, yPb, nPbW, nPbH, partIdx);
  auto take = [&](int32_t xN, int32_t yN) -> const HevcMotionRecord* {
    if (sameRegion(xN, yN)) return nullptr;
    return Neighbour(around, xN, yN);
  };
  const int pm = u.partMode;
  // The spatial candidates in their order; a later one never changes an
  // earlier one, so the search stops at the chosen one.
  const HevcMotionRecord* a1 = nullptr;
  const HevcMotionRecord* b1 = nullptr;
  do {
    a1 = take(xPb - 1, yPb + nPbH - 1);
    if (a1 && !single && partIdx == 1 && (pm == 2 || pm == 6 || pm == 7)) a1 = nullptr;
    if (a1) list[n++] = *a1;
    if (n > mergeIdx) break;
    b1 = take(xPb + nPbW - 1, yPb - 1);
    if (b1 && !single && partIdx == 1 && (pm == 1 || pm == 4 || pm == 5)) b1 = nullptr;
    if (b1 && !(a1 && SameMotion(a1, b1))) list[n++] = *b1;
    if (n > mergeIdx) break;
    const HevcMotionRecord* b0 = take(xPb + nPbW, yPb - 1);
    if (b0 && !(b1 && SameMotion(b1, b0))) list[n++] = *b0;
    if (n > mergeIdx) break;
    const HevcMotionRecord* a0 = take(xPb - 1, yPb + nPbH);
    if (a0 && !(a1 && SameMotion(a1, a0))) list[n++] = *a0;
    if (n > mergeIdx) break;
    if (n != 4) {
      const HevcMotionRecord* b2 = take(xPb - 1, yPb - 1);
      if (b2 && !(a1 && SameMotion(a1, b2)) && !(b1 && SameMotion(b1, b2))) list[n++] = *b2;
    }
  } while (false);
  if (n > mergeIdx) {
    *out = list[mergeIdx];
  } else {
    if (n < maxCand) {
      int32_t mv0[2], mv1[2];
      const bool l0 = Temporal(u, xPb, yPb, nPbW, nPbH, 0, 0, mv0);
      const bool l1 = sh.sliceType == 0 && Temporal(u, xPb, yPb, nPbW, nPbH, 1, 0, mv1);
      if (l0 || l1) {
        HevcMotionRecord& t = list[n++];
        t = HevcMotionRecord{};
        t.predFlags = static_cast<uint8_t>((l0 ? 1 : 0) | (l1 ? 2 : 0));
        if (l0) {
          t.mvL0x = static_cast<int16_t>(mv0[0]);
          t.mvL0y = static_cast<int16_t>(mv0[1]);
        }
        if (l1) {
          t.mvL1x = static_cast<int16_t>(mv1[0]);
          t.mvL1y = static_cast<int16_t>(mv1[1]);
        }
        t.refIdxL0 = l0 ? 0 : -1;
        t.refIdxL1 = l1 ? 0 : -1;
      }
    }
    const HevcRefLists* rl = Lists(u);
    if (sh.sliceType == 0 && n > 1 && n < maxCand) {
      static const uint8_t kL0[12] = {0, 1, 0, 2, 1, 2, 0, 3, 1, 3, 2, 3};
      static const uint8_t kL1[12] = {1, 0, 2, 0, 2, 1, 3, 0, 3, 1, 3, 2};
      const int orig = n;
      for (int k = 0; k < orig * (orig - 1) && n < maxCand; ++k) {
        const HevcMotionRecord& p0 = list[kL0[k]];
        const HevcMotionRecord& p1 = list[kL1[k]];
        if (!(p0.predFlags & 1) || !(p1.predFlags & 2)) continue;
        if (rl->poc[0][p0.refIdxL0] == rl->poc[1][p1.refIdxL1] && p0.mvL0x == p1.mvL1x && p0.mvL0y == p1.mvL1y)
          continue;
        HevcMotionRecord& t = list[n++];
        t.mvL0x = p0.mvL0x;
        t.mvL0y = p0.mvL0y;
        t.refIdxL0 = p0.refIdxL0;
        t.mvL1x = p1.mvL1x;
        t.mvL1y = p1.mvL1y;
        t.refIdxL1 = p1.refIdxL1;
        t.predFlags = 3;
      }
    }
    const int32_t numRef = sh.sliceType == 1 ? sh.numRefIdx[0]
                                             : (sh.numRefIdx[0] < sh.numRefIdx[1] ? sh.numRefIdx[0] : sh.numRefIdx[1]);
    for (int zero = 0; n < maxCand; ++zero) {
      HevcMotionRecord& t = list[n++];
      t = HevcMotionRecord{};
      const int8_t r = static_cast<int8_t>(zero < numRef ? zero : 0);
      t.refIdxL0 = r;
      t.refIdxL1 = sh.sliceType == 0 ? r : -1;
      t.predFlags = sh.sliceType == 0 ? 3 : 1;
    }
    *out = list[mergeIdx < maxCand ? mergeIdx : 0];
  }
  if (out->predFlags == 3 && origW + origH == 12) {
    out->predFlags = 1;
    out->refIdxL1 = -1;
  }
}

void HevcInter_MvPredictor(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH,
                           int32_t partIdx, int32_t X, int32_t refIdx, int32_t mvpFlag, int16_t mvOut[2]) {
  const HevcContext* c = u.c;
  const HevcRefLists* rl = Lists(u);
  const int32_t Y = 1 - X;
  const int32_t targetPoc = rl->poc[X][refIdx];
  const bool targetLong = rl->longTerm[X][refIdx] != 0;
  const HevcRefLists* lists = rl;
  // The neighbour's vector of list l when its reference has the target's
  // order count (no scaling).
  auto unscaled = [&](const HevcMotionRecord* m, int32_t mv[2]) {
    if (!m) return false;
    for (int32_t l : {X, Y}) {
      if (!(m->predFlags & (1 << l))) continue;
      const int32_t r = RefIdx(*m, l);
      if (lists->poc[l][r] == targetPoc) {
        GetMv(*m, l, mv);
        return true;
      }
    }
    return false;
  };
  auto scaled = [&](const HevcMotionRecord* m, int32_t mv[2]) {
    if (!m) return false;
    for (int32_t l : {X, Y}) {
      if (!(m->predFlags & (1 << l))) continue;
      const int32_t r = RefIdx(*m, l);
      const bool nLong = lists->longTerm[l][r] != 0;
      if (nLong != targetLong) continue;
      GetMv(*m, l, mv);
      const int32_t refPoc = lists->poc[l][r];
      if (!nLong && refPoc != targetPoc) {
        int32_t td = c->poc - refPoc;
        if (td == 0) td = 1;
        ScaleMv(td, c->poc - targetPoc, mv);
      }
      return true;
    }
    return false;
  };
  const Around around = AroundBlock(u, xPb, yPb, nPbW, nPbH, partIdx);
  const HevcMotionRecord* nA[2] = {Neighbour(around, xPb - 1, yPb + nPbH), Neighbour(around, xPb - 1, yPb + nPbH - 1)};
  const bool isScaled = nA[0] || nA[1];
  int32_t mvA[2] = {0, 0}, mvB[2] = {0, 0};
  bool hasA = false, hasB = false;
  for (int k = 0; k < 2 && !hasA; ++k) hasA = unscaled(nA[k], mvA);
  for (int k = 0; k < 2 && !hasA; ++k) hasA = scaled(nA[k], mvA);
  if (hasA && mvpFlag == 0) {
    // The first candidate is A's whatever the above neighbours hold.
    mvOut[0] = static_cast<int16_t>(mvA[0]);
    mvOut[1] = static_cast<int16_t>(mvA[1]);
    return;
  }
  const HevcMotionRecord* nB[3] = {Neighbour(around, xPb + nPbW, yPb - 1), Neighbour(around, xPb + nPbW - 1, yPb - 1),
                                   Neighbour(around, xPb - 1, yPb - 1)};
  for (int k = 0; k < 3 && !hasB; ++k) hasB = unscaled(nB[k], mvB);
  if (!isScaled) {
    if (hasB) {
      hasA = true;
      mvA[0] = mvB[0];
      mvA[1] = mvB[1];
    }
    hasB = false;
    for (int k = 0; k < 3 && !hasB; ++k) hasB = scaled(nB[k], mvB);
  }
  int32_t cand[2][2] = {{0, 0}, {0, 0}};
  int n = 0;
  if (hasA) {
    cand[n][0] = mvA[0];
    cand[n][1] = mvA[1];
    ++n;
  }
  if (hasB && !(hasA && mvA[0] == mvB[0] && mvA[1] == mvB[1])) {
    cand[n][0] = mvB[0];
    cand[n][1] = mvB[1];
    ++n;
  }
  if (n < 2 && mvpFlag >= n) {
    int32_t mvCol[2];
    if (Temporal(u, xPb, yPb, nPbW, nPbH, X, refIdx, mvCol)) {
      cand[n][0] = mvCol[0];
      cand[n][1] = mvCol[1];
      ++n;
    }
  }
  mvOut[0] = static_cast<int16_t>(cand[mvpFlag][0]);
  mvOut[1] = static_cast<int16_t>(cand[mvpFlag][1]);
}

void HevcInter_StoreMotion(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH,
                           const HevcMotionRecord& m) {
  const int32_t w4 = u.c->cap.w4;
  const int32_t n = nPbW >> 2;
  HevcMotionRecord* row = MotionAt(u.c->current, w4, xPb, yPb);
  if (n & 1) {
    for (int32_t y = 0; y < nPbH; y += 4, row += w4) {
      for (int32_t x = 0; x < n; ++x) row[x] = m;
    }
    return;
  }
  // Two or four records at a time (24 or 48 bytes): a few wide stores.
  const HevcMotionRecord quad[4] = {m, m, m, m};
  if (n & 2) {
    for (int32_t y = 0; y < nPbH; y += 4, row += w4) {
      uint8_t* d = reinterpret_cast<uint8_t*>(row);
      for (int32_t x = 0; x < n; x += 2, d += 2 * sizeof(m)) memcpy(d, quad, 2 * sizeof(m));
    }
    return;
  }
  for (int32_t y = 0; y < nPbH; y += 4, row += w4) {
    uint8_t* d = reinterpret_cast<uint8_t*>(row);
    for (int32_t x = 0; x < n; x += 4, d += sizeof(quad)) memcpy(d, quad, sizeof(quad));
  }
}

namespace {

// The output kernels' width position: 2 and 6 -> 0, 4 and 12 -> 1, 8 and
// 24 -> 2, 16 and 48 -> 3, 32 -> 4, 64 -> 5.
int32_t OutputPosition(int32_t w) {
  switch (w) {
    case 4: case 12: return 1;
    case 8: case 24: return 2;
    case 16: case 48: return 3;
    case 32: return 4;
    case 64: return 5;
    default: return 0;
  }
}

// The block's filter support copied into the edge buffer with the border
// samples repeated, for a support that leaves the picture. Only samples
// inside the picture are addressed. Returns the buffer's sample (x, y).
const uint8_t* EmulatedWindow(const HevcInterUnit& u, const HevcPicture* ref, int32_t cIdx, int32_t x, int32_t y,
                              int32_t w, int32_t h, int32_t before, int32_t after, int32_t picW, int32_t picH) {
  const int32_t b = u.c->highBitDepth ? 2 : 1;
  const int32_t stride = ref->planes.stride[cIdx];
  const int32_t cx = Clip3(0, picW - 1, x - before), cy = Clip3(0, picH - 1, y - before);
  const uint8_t* inside =
      ref->planes.plane[cIdx] + static_cast<ptrdiff_t>(cy) * stride + static_cast<ptrdiff_t>(cx) * b;
  // The kernel's src stands for sample (x - before, y - before); it is
  // passed as the in-picture sample offset back to that position.
  const uint8_t* origin = inside - static_cast<ptrdiff_t>(cy - (y - before)) * stride -
                          static_cast<ptrdiff_t>(cx - (x - before)) * b;
  u.k->edgeEmulation.emulateEdge(u.edge, origin, kHevcInterEdgeStride, stride, w + before + after,
                                 h + before + after, x - before, y - before, picW, picH);
  return u.edge + static_cast<ptrdiff_t>(before) * kHevcInterEdgeStride + static_cast<ptrdiff_t>(before) * b;
}

// The source of one plane's block of a reference picture at the integer
// position (x, y): the picture itself, or the edge buffer when the block's
// filter support leaves the picture (a block copied as it stands, filter
// false, needs no support around it). Sets *srcStride to the source's row
// stride in bytes.
inline const uint8_t* SourceWindow(const HevcInterUnit& u, const HevcPicture* ref, int32_t cIdx, int32_t x,
                                   int32_t y, int32_t w, int32_t h, int32_t* srcStride, bool filter = true) {
  const int32_t picW = cIdx ? ref->width >> 1 : ref->width;
  const int32_t picH = cIdx ? ref->height >> 1 : ref->height;
  const int32_t before = filter ? (cIdx ? 1 : 3) : 0, after = filter ? (cIdx ? 2 : 4) : 0;
  if (x < before || y < before || x > picW - w - after || y > picH - h - after) {
    *srcStride = kHevcInterEdgeStride;
    return EmulatedWindow(u, ref, cIdx, x, y, w, h, before, after, picW, picH);
  }
  const int32_t stride = ref->planes.stride[cIdx];
  *srcStride = stride;
  return ref->planes.plane[cIdx] + static_cast<ptrdiff_t>(y) * stride +
         static_cast<ptrdiff_t>(x) * (u.c->highBitDepth ? 2 : 1);
}

// Interpolates one plane's block of a reference picture into dst (64
// elements a row). (x, y) is the integer position, (fx, fy) the fraction in
// the plane's units (quarter luma or eighth chroma samples).
void Interpolate(const HevcInterUnit& u, const HevcPicture* ref, int32_t cIdx, int32_t x, int32_t y, int32_t w,
                 int32_t h, int32_t fx, int32_t fy, int16_t* dst) {
  const HevcTransformFilterTable& t = u.k->transformFilter;
  int32_t srcStride;
  const uint8_t* src = SourceWindow(u, ref, cIdx, x, y, w, h, &srcStride);
  const int32_t variant = (fx != 0 ? 1 : 0) + (fy != 0 ? 2 : 0);
  const int32_t cls = HevcMcWidthClassTable[w];
  (cIdx ? t.chromaInterp : t.lumaInterp)[cls][variant](dst, 64, src, srcStride, h, fx, fy, w);
}

// Copies h rows of `bytes` bytes (sizes of one block row known to the
// compiler for the common widths, so that no library call is made a row).
template <int Bytes>
void CopyRowsOf(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int32_t h) {
  for (int32_t j = 0; j < h; ++j) memcpy(dst + j * dstStride, src + j * srcStride, Bytes);
}
void CopyRows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int32_t bytes,
              int32_t h) {
  switch (bytes) {
    case 4: CopyRowsOf<4>(dst, dstStride, src, srcStride, h); return;
    case 8: CopyRowsOf<8>(dst, dstStride, src, srcStride, h); return;
    case 16: CopyRowsOf<16>(dst, dstStride, src, srcStride, h); return;
    case 32: CopyRowsOf<32>(dst, dstStride, src, srcStride, h); return;
    case 64: CopyRowsOf<64>(dst, dstStride, src, srcStride, h); return;
    case 128: CopyRowsOf<128>(dst, dstStride, src, srcStride, h); return;
    default:
      for (int32_t j = 0; j < h; ++j) memcpy(dst + j * dstStride, src + j * srcStride, bytes);
  }
}

}  // namespace

bool HevcInter_Predict(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH,
                       const HevcMotionRecord& m) {
  HevcContext* c = u.c;
  const HevcSliceHeader& sh = c->sh;
  const HevcRefLists* rl = Lists(u);
  const HevcPicture* ref[2] = {nullptr, nullptr};
  int32_t mv[2][2];
  int32_t lists[2];
  int32_t nl = 0;
  for (int32_t l = 0; l < 2; ++l) {
    if (!(m.predFlags & (1 << l))) continue;
    const int32_t r = RefIdx(m, l);
    if (r < 0 || r >= rl->count[l] || !rl->pic[l][r]) return false;
    ref[l] = rl->pic[l][r];
    GetMv(m, l, mv[l]);
    lists[nl++] = l;
  }
  if (nl == 0) return false;
  for (int32_t i = 0; i < nl; ++i) {
    const int32_t l = lists[i];
    WaitRows(c, ref[l], yPb + (mv[l][1] >> 2) + nPbH + 9);
    if (ref[l]->flags.load() & kHevcPicBroken) return false;
  }
  const bool weighted = (sh.sliceType == 1 && c->pps->weightedPred) || (sh.sliceType == 0 && c->pps->weightedBipred);
  const HevcTransformFilterTable& t = u.k->transformFilter;
  const HevcPlanes& out = c->current->planes;
  const int32_t b = c->highBitDepth ? 2 : 1;
  for (int32_t cIdx = 0; cIdx < 3; ++cIdx) {
    const int32_t w = cIdx ? nPbW >> 1 : nPbW, h = cIdx ? nPbH >> 1 : nPbH;
    const int32_t x0 = cIdx ? xPb >> 1 : xPb, y0 = cIdx ? yPb >> 1 : yPb;
    // Explicit weights of one with no offset give the default prediction
    // sample for sample (the weight's shift cancels), so such planes take the
    // default path (and its plain copies).
    int32_t denom = 0, wt[2] = {0, 0}, off[2] = {0, 0};
    bool weightedPlane = false;
    if (weighted) {
      denom = cIdx ? sh.chromaLog2WeightDenom : sh.lumaLog2WeightDenom;
      for (int32_t i = 0; i < nl; ++i) {
        const int32_t l = lists[i], r = RefIdx(m, l);
        wt[i] = cIdx ? sh.chromaWeight[l][r][cIdx - 1] : sh.lumaWeight[l][r];
        off[i] = cIdx ? sh.chromaOffset[l][r][cIdx - 1] : sh.lumaOffset[l][r];
        if (wt[i] != (1 << denom) || off[i] != 0) weightedPlane = true;
      }
    }
    bool copied = false;
    for (int32_t i = 0; i < nl; ++i) {
      const int32_t l = lists[i];
      int32_t x, y, fx, fy;
      if (cIdx == 0) {
        x = x0 + (mv[l][0] >> 2);
        y = y0 + (mv[l][1] >> 2);
        fx = mv[l][0] & 3;
        fy = mv[l][1] & 3;
      } else {
        x = x0 + (mv[l][0] >> 3);
        y = y0 + (mv[l][1] >> 3);
        fx = mv[l][0] & 7;
        fy = mv[l][1] & 7;
      }
      if (nl == 1 && !weightedPlane && fx == 0 && fy == 0) {
        // One direction at a full-sample position without weights: the
        // prediction is the reference block itself ((s << (14 - B)) rounded
        // back by 14 - B bits), so it is copied as it stands.
        int32_t srcStride;
        const uint8_t* src = SourceWindow(u, ref[l], cIdx, x, y, w, h, &srcStride, false);
        uint8_t* dst =
            out.plane[cIdx] + static_cast<ptrdiff_t>(y0) * out.stride[cIdx] + static_cast<ptrdiff_t>(x0) * b;
        CopyRows(dst, out.stride[cIdx], src, srcStride, w * b, h);
        copied = true;
        break;
      }
      Interpolate(u, ref[l], cIdx, x, y, w, h, fx, fy, u.tmp[i]);
    }
    if (copied) continue;
    uint8_t* dst = out.plane[cIdx] + static_cast<ptrdiff_t>(y0) * out.stride[cIdx] + static_cast<ptrdiff_t>(x0) * b;
    const int32_t pos = OutputPosition(w);
    if (!weightedPlane) {
      if (nl == 1) t.putUni[pos](dst, out.stride[cIdx], u.tmp[0], 64, w, h);
      else t.putBi[pos](dst, out.stride[cIdx], u.tmp[0], u.tmp[1], 64, w, h);
      continue;
    }
    if (nl == 1) {
      t.putWeightedUni[pos](denom, wt[0], off[0], dst, out.stride[cIdx], u.tmp[0], 64, w, h);
    } else {
      t.putWeightedBi[pos](denom, wt[0], wt[1], off[0], off[1], dst, out.stride[cIdx], u.tmp[0], u.tmp[1], 64, w, h);
    }
  }
  return true;
}

int32_t HevcInter_MotionStrength(HevcContext* c, int32_t xp, int32_t yp, int32_t xq, int32_t yq) {
  HevcPicture* pic = c->current;
  const int32_t w4 = c->cap.w4;
  const HevcMotionRecord* p = MotionAt(pic, w4, xp, yp);
  const HevcMotionRecord* q = MotionAt(pic, w4, xq, yq);
  const int32_t l = c->sps->ctbLog2;
  const bool sameCtb = ((xp ^ xq) >> l) == 0 && ((yp ^ yq) >> l) == 0;
  // The same vectors into the same pictures (merged motion, mostly): no
  // difference. Records copied from one another are equal byte for byte.
  if (sameCtb && memcmp(p, q, sizeof(HevcMotionRecord)) == 0) return 0;
  const HevcRefLists* lp = pic->ctbRefLists[CtbRs(c->sps, xp, yp)];
  const HevcRefLists* lq = sameCtb ? lp : pic->ctbRefLists[CtbRs(c->sps, xq, yq)];
  if (lp == lq && SameMotion(p, q)) return 0;
  auto refOf = [](const HevcRefLists* l, const HevcMotionRecord* m, int32_t list) -> const HevcPicture* {
    return l->pic[list][list ? m->refIdxL1 : m->refIdxL0];
  };
  auto far = [](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    return std::abs(ax - bx) >= 4 || std::abs(ay - by) >= 4;
  };
  const int np = (p->predFlags & 1) + (p->predFlags >> 1);
  const int nq = (q->predFlags & 1) + (q->predFlags >> 1);
  if (np != nq) return 1;
  if (np == 1) {
    const int32_t lP = p->predFlags == 1 ? 0 : 1, lQ = q->predFlags == 1 ? 0 : 1;
    if (refOf(lp, p, lP) != refOf(lq, q, lQ)) return 1;
    int32_t a[2], bq[2];
    GetMv(*p, lP, a);
    GetMv(*q, lQ, bq);
    return far(a[0], a[1], bq[0], bq[1]) ? 1 : 0;
  }
  const HevcPicture* p0 = refOf(lp, p, 0);
  const HevcPicture* p1 = refOf(lp, p, 1);
  const HevcPicture* q0 = refOf(lq, q, 0);
  const HevcPicture* q1 = refOf(lq, q, 1);
  if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) return 1;
  if (p0 != p1) {
    // Two different references: compare the vectors that use the same one.
    if (p0 == q0) {
      return (far(p->mvL0x, p->mvL0y, q->mvL0x, q->mvL0y) || far(p->mvL1x, p->mvL1y, q->mvL1x, q->mvL1y)) ? 1 : 0;
    }
    return (far(p->mvL0x, p->mvL0y, q->mvL1x, q->mvL1y) || far(p->mvL1x, p->mvL1y, q->mvL0x, q->mvL0y)) ? 1 : 0;
  }
  // Both vectors of each side use the same picture.
  const bool straight = far(p->mvL0x, p->mvL0y, q->mvL0x, q->mvL0y) || far(p->mvL1x, p->mvL1y, q->mvL1x, q->mvL1y);
  const bool crossed = far(p->mvL0x, p->mvL0y, q->mvL1x, q->mvL1y) || far(p->mvL1x, p->mvL1y, q->mvL0x, q->mvL0y);
  return (straight && crossed) ? 1 : 0;
}
