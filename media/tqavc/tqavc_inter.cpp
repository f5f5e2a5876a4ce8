// Motion of inter macroblocks: the motion cache of a macroblock and its
// neighbours, motion vector prediction (median, directional for 16x8 and
// 8x16 partitions, P_Skip), direct prediction (spatial and temporal) from
// the colocated picture's motion, and the motion-compensated prediction of
// a partition through the media layer's luma, chroma and weighting kernels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {
namespace {

bool Same(const TrAvcDecContext* ctx, int32_t addr, int32_t other) {
  return ctx->mbRecords[other].slice == ctx->mbRecords[addr].slice;
}

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Keeps the integer position of a block (pos, size along the axis) inside the
// padded plane: beyond `reach` samples past either edge every sample read
// repeats the edge, so the position is clamped there without changing the
// prediction. Returns the clamped vector component.
int ClampComponent(int v, int fracBits, int pos, int size, int limit, int taps) {
  const int integer = pos + (v >> fracBits);
  const int clamped = std::clamp(integer, -(size + taps), limit + taps - 1);
  return (clamped - pos) * (1 << fracBits) + (v & ((1 << fracBits) - 1));
}

// The vertical luma clamp of a field, whose border holds half a frame's
// rows: every sample read lies at or beyond the edge row once the block,
// with the filter's 2 rows before and 3 after, starts 2 rows past its
// height above the picture or 1 row below it; such a position reads no
// more than 20 rows beyond either edge.
int ClampFieldRows(int v, int pos, int size, int limit) {
  const int integer = pos + (v >> 2);
  const int clamped = std::clamp(integer, -(size + 2), limit + 1);
  return (clamped - pos) * 4 + (v & 3);
}

// Luma block of w x h samples at (x, y) of the picture.
void McLuma(const KernelTable* k, const TrAvcDecContext* ctx, const uint8_t* ref, uint8_t* dst, int32_t dstStride,
            int x, int y, int w, int h, AvcMotionVector mv, bool avg) {
  if ((w == 8 && h == 4) || (w == 4 && h == 8)) {
    const int dx = w == 8 ? 4 : 0, dy = w == 8 ? 0 : 4;
    McLuma(k, ctx, ref, dst, dstStride, x, y, 4, 4, mv, avg);
    McLuma(k, ctx, ref, dst + dy * dstStride + dx, dstStride, x + dx, y + dy, 4, 4, mv, avg);
    return;
  }
  const int slot = w == 16 ? (h == 16 ? 0 : 1) : w == 8 ? (h == 16 ? 2 : 3) : 4;
  AvcMotionVector m;
  m.x = static_cast<int16_t>(ClampComponent(mv.x, 2, x, w, ctx->W, 3));
  m.y = static_cast<int16_t>(ctx->field ? ClampFieldRows(mv.y, y, h, ctx->H) : ClampComponent(mv.y, 2, y, h, ctx->H, 3));
  const ptrdiff_t at = static_cast<ptrdiff_t>(y) * ctx->picStride + x;
  (avg ? k->LumaAvg : k->LumaPut)[slot](ref + at, dst, ctx->picStride, dstStride, &m);
}

// Chroma block of w x h positions at chroma (x, y).
void McChroma(const KernelTable* k, const TrAvcDecContext* ctx, const uint8_t* ref, uint8_t* dst, int32_t dstStride,
              int x, int y, int w, int h, AvcMotionVector mv, bool avg) {
  if ((w == 4 && h == 2) || (w == 2 && h == 4)) {
    const int dx = w == 4 ? 2 : 0, dy = w == 4 ? 0 : 2;
    McChroma(k, ctx, ref, dst, dstStride, x, y, 2, 2, mv, avg);
    McChroma(k, ctx, ref, dst + dy * dstStride + 2 * dx, dstStride, x + dx, y + dy, 2, 2, mv, avg);
    return;
  }
  const int slot = w == 8 ? (h == 8 ? 0 : 1) : w == 4 ? (h == 8 ? 2 : 3) : 4;
  AvcMotionVector m;
  m.x = static_cast<int16_t>(ClampComponent(mv.x, 3, x, w, ctx->W / 2, 1));
  m.y = static_cast<int16_t>(ClampComponent(mv.y, 3, y, h, ctx->H / 2, 1));
  const ptrdiff_t at = static_cast<ptrdiff_t>(y) * ctx->picStride + 2 * x;
  (avg ? k->ChromaAvg : k->ChromaPut)[slot](ref + at, dst, ctx->picStride, dstStride, &m);
}

// The planes a reference names and the vectors into them: a field starts
// one frame row down for the bottom parity, and the chroma vector of a
// field predicted from the field of the other parity moves a quarter chroma
// row (2 in eighth samples) toward that field's sampling position.
struct RefPlanes {
  const uint8_t* luma;
  const uint8_t* chroma;
  AvcMotionVector mv, mvC;
};

RefPlanes RefPlanesOf(const TrAvcDecContext* ctx, int refPic, AvcMotionVector mv) {
  const FrameStore* pic = &ctx->stores[RefStoreOf(refPic)];
  RefPlanes r{pic->luma, pic->chroma, mv, mv};
  if (ctx->field) {
    const bool bottom = (refPic & kBottomRef) != 0;
    if (bottom) {
      r.luma += ctx->stride;
      r.chroma += ctx->stride;
    }
    if (bottom && ctx->field == 1) r.mvC.y = static_cast<int16_t>(r.mvC.y - 2);
    if (!bottom && ctx->field == 2) r.mvC.y = static_cast<int16_t>(r.mvC.y + 2);
  }
  return r;
}

// Weights of one prediction: luma, Cb, Cr weight and offset per list.
struct Weights {
  int32_t w[2][3];
  int32_t o[2][3];
  int32_t logY, logC;
};

// The weighted combination of the scratch predictions s0 (and s1 for two
// lists) of pitch 16 into the picture: luma w x h samples at dstY, chroma
// w/2 x h/2 positions at dstC. Sizes without a kernel of their own go as
// two halves.
void WeightLuma(const KernelTable* k, uint8_t* dst, int32_t stride, const uint8_t* s0, const uint8_t* s1, int w, int h,
                const Weights& wt, int lists) {
  if ((w == 8 && h == 4) || (w == 4 && h == 8)) {
    const int dx = w == 8 ? 4 : 0, dy = w == 8 ? 0 : 4;
    WeightLuma(k, dst, stride, s0, s1, 4, 4, wt, lists);
    WeightLuma(k, dst + dy * stride + dx, stride, s0 + 16 * dy + dx, s1 ? s1 + 16 * dy + dx : nullptr, 4, 4, wt,
               lists);
    return;
  }
  const int slot = w == 16 ? (h == 16 ? 0 : 1) : w == 8 ? (h == 16 ? 2 : 3) : 4;
  if (lists == 3) {
    k->WpLumaBi[slot](dst, s0, s1, stride, wt.w[0][0], wt.w[1][0], (wt.o[0][0] + wt.o[1][0] + 1) >> 1, wt.logY + 1);
  } else {
    const int l = lists == 1 ? 0 : 1;
    k->WpLumaUni[slot](dst, s0, stride, wt.w[l][0], wt.o[l][0], wt.logY);
  }
}

void WeightChroma(const KernelTable* k, uint8_t* dst, int32_t stride, const uint8_t* s0, const uint8_t* s1, int w,
                  int h, const Weights& wt, int lists) {
  if ((w == 4 && h == 2) || (w == 2 && h == 4)) {
    const int dx = w == 4 ? 2 : 0, dy = w == 4 ? 0 : 2;
    WeightChroma(k, dst, stride, s0, s1, 2, 2, wt, lists);
    WeightChroma(k, dst + dy * stride + 2 * dx, stride, s0 + 16 * dy + 2 * dx, s1 ? s1 + 16 * dy + 2 * dx : nullptr,
                 2, 2, wt, lists);
    return;
  }
  const int slot = w == 8 ? (h == 8 ? 0 : 1) : w == 4 ? (h == 8 ? 2 : 3) : 4;
  if (lists == 3) {
    const int32_t o[2] = {(wt.o[0][1] + wt.o[1][1] + 1) >> 1, (wt.o[0][2] + wt.o[1][2] + 1) >> 1};
    k->WpChromaBi[slot](dst, s0, s1, stride, &wt.w[0][1], &wt.w[1][1], o, wt.logC + 1);
  } else {
    const int l = lists == 1 ? 0 : 1;
    k->WpChromaUni[slot](dst, s0, stride, &wt.w[l][1], &wt.o[l][1], wt.logC);
  }
}

// The smaller of two reference indices when both are valid, else the larger
// (a negative index stands for none).
int MinPositive(int a, int b) { return a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b); }

// The raster number of the corner 4x4 block of quadrant q (the block whose
// colocated motion stands for the quadrant with direct_8x8_inference_flag).
int Corner(int q) { return (q & 1) * 3 + (q >> 1) * 12; }

// How the colocated picture's vertical vector components compare with the
// current picture's: the same structure, a frame's read by a field (half
// the rows), or a field's read by a frame (twice the rows).
enum ColScale { kColSame, kColFrameToField, kColFieldToFrame };

// The colocated motion of the current macroblock, block by block: for each
// 4x4 block the colocated block's reference index (-1 intra), the picture
// that index named (store serial, parity: 0 a frame, 1 top, 2 bottom
// field) and its vector, taken from the colocated picture's macroblock and
// rows that cover the block. A frame macroblock whose colocated picture was
// coded as fields reads the field nearer in order count (the bottom one
// when both are as near), at half its row;
// a field macroblock whose colocated picture is a frame reads the two frame
// macroblocks at its row of that frame, each at twice its rows.
struct ColView {
  int8_t ref[16];
  int32_t serial[16];
  uint8_t parity[16];
  AvcMotionVector mv[16];
  ColScale scale;
};

void ColocatedView(const TrAvcDecContext* ctx, int32_t addr, ColView* v) {
  const SliceHeader& s = ctx->slice;
  const FrameStore* colPic = &ctx->stores[s.refStore[1][0]];
  int32_t mbX, mbY;
  MbPosition(ctx, addr, &mbX, &mbY);
  const int32_t fieldMbs = ctx->frameMbs / 2;
  const bool colFields = colPic->fieldCoded != 0;
  v->scale = kColSame;
  // The colocated macroblock of each half of the current one (upper and
  // lower 8 rows) and the block row there of each of the current block rows.
  const ColMb* half[2];
  int rowOf[4] = {0, 1, 2, 3};
  if (!ctx->field && colFields) {
    const int32_t pocTop = colPic->fieldPoc[0], pocBottom = colPic->fieldPoc[1];
    const int64_t dTop = std::abs(int64_t{pocTop} - s.poc), dBottom = std::abs(int64_t{pocBottom} - s.poc);
    const int32_t base = dTop < dBottom ? 0 : fieldMbs;
    half[0] = half[1] = &colPic->col[base + (mbY / 2) * ctx->mbCols + mbX];
    for (int y = 0; y < 4; ++y) rowOf[y] = 2 * (mbY % 2) + y / 2;
    v->scale = kColFieldToFrame;
  } else if (ctx->field && !colFields) {
    half[0] = &colPic->col[(2 * mbY) * ctx->mbCols + mbX];
    half[1] = half[0] + ctx->mbCols;
    for (int y = 0; y < 4; ++y) rowOf[y] = 2 * (y % 2);
    v->scale = kColFrameToField;
  } else {
    // The same structure: a frame's macroblock, or the macroblock of the
    // field list 1's first entry names (a bottom field's records follow the
    // top field's).
    half[0] = half[1] = &colPic->col[(ctx->field && s.refParity[1][0] == 2 ? fieldMbs : 0) + addr];
    // Runs of direct macroblocks are common: the next one's record is asked
    // for ahead.
    if (addr + 1 < ctx->mbs) {
      const char* next = reinterpret_cast<const char*>(half[0] + 1);
      for (size_t i = 0; i < sizeof(ColMb); i += 64) __builtin_prefetch(next + i);
    }
  }
  // With direct_8x8_inference_flag only the four corner blocks are read.
  const uint32_t wanted = ctx->slice.sps->direct8x8Inference ? 0x9009u : 0xFFFFu;
  for (int y = 0; y < 4; ++y) {
    const ColMb& col = *half[v->scale == kColFrameToField ? y / 2 : 0];
    const int r = rowOf[y];
    for (int x = 0; x < 4; ++x) {
      if (!((wanted >> (4 * y + x)) & 1)) continue;
      const int q = (r / 2) * 2 + x / 2;
      v->ref[4 * y + x] = col.ref[q];
      v->serial[4 * y + x] = col.refSerial[q];
      v->parity[4 * y + x] = col.refParity[q];
      v->mv[4 * y + x] = col.mv[4 * r + x];
    }
  }
}

// The first list-0 entry holding the picture the colocated block named, 0
// when none does: the same frame for a frame picture (the frame of a
// colocated field's reference), the same field for a field picture (the
// field of the current parity of a colocated frame's reference).
int MapColocated(const TrAvcDecContext* ctx, int32_t serial, int parity) {
  const SliceHeader& s = ctx->slice;
  const int want = !ctx->field ? 0 : parity ? parity : ctx->field;
  for (int i = 0; i < s.numRefIdxActive[0]; ++i)
    if (ctx->stores[s.refStore[0][i]].serial == serial && (!want || s.refParity[0][i] == want)) return i;
  return 0;
}

}  // namespace

int32_t DistScaleFactor(int32_t poc, int32_t poc0, int32_t poc1) {
  const int td = std::clamp(poc1 - poc0, -128, 127);
  if (td == 0) return 256;
  const int tb = std::clamp(poc - poc0, -128, 127);
  const int tx = (16384 + std::abs(td / 2)) / td;
  return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

bool PredictDirect(const TrAvcDecContext* ctx, int32_t addr, MotionCache* c, MbRecord* mb, uint32_t mask) {
  const SliceHeader& s = ctx->slice;
  const FrameStore* colPic = &ctx->stores[s.refStore[1][0]];
  ColView col;
  ColocatedView(ctx, addr, &col);
  const bool inference = s.sps->direct8x8Inference != 0;
  const int step = inference ? 2 : 1;
  mb->direct |= static_cast<uint8_t>(mask);
  if (s.directSpatial) {
    // The reference indices of the whole macroblock from its neighbours A,
    // B and C (D where C is not available), and the predicted vectors.
    int ref[2];
    AvcMotionVector mvp[2] = {{0, 0}, {0, 0}};
    for (int l = 0; l < 2; ++l) {
      const int refC = c->ref[l][0][5] != kRefUnavailable ? c->ref[l][0][5] : c->ref[l][0][0];
      ref[l] = MinPositive(c->ref[l][1][0], MinPositive(c->ref[l][0][1], refC));
    }
    const bool none = ref[0] < 0 && ref[1] < 0;
    if (none) {
      ref[0] = ref[1] = 0;
    } else {
      for (int l = 0; l < 2; ++l)
        if (ref[l] >= 0) mvp[l] = PredictMv(c, l, 0, 0, 4, 4, ref[l], 0);
    }
    // Blocks whose colocated block is all but still (reference 0, vector
    // within one quarter sample in the colocated picture's own units) keep
    // still on the lists with reference 0, when list 1's first picture is a
    // short-term one.
    const bool colTest = !none && !colPic->longTerm;
    auto still = [&](int blk) {
      const AvcMotionVector mc = col.mv[blk];
      return colTest && col.ref[blk] == 0 && std::abs(mc.x) <= 1 && std::abs(mc.y) <= 1;
    };
    if (inference && mask == 15) {
      // With one colocated block per quadrant, quadrants that are all still
      // or all moving take the same motion: it is stored once.
      int stillCount = 0;
      for (int q = 0; q < 4; ++q) stillCount += still(Corner(q));
      if (stillCount == 0 || stillCount == 4) {
        for (int l = 0; l < 2; ++l) {
          const AvcMotionVector mv = (ref[l] < 0 || (stillCount && ref[l] == 0)) ? AvcMotionVector{0, 0} : mvp[l];
          StoreMotion(ctx, c, mb, l, 0, 0, 4, 4, ref[l], mv);
        }
        return inference;
      }
    }
    for (int q = 0; q < 4; ++q) {
      if (!(mask & (1u << q))) continue;
      const int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
      for (int y = y0; y < y0 + 2; y += step) {
        for (int x = x0; x < x0 + 2; x += step) {
          const bool isStill = still(inference ? Corner(q) : 4 * y + x);
          for (int l = 0; l < 2; ++l) {
            const AvcMotionVector mv = (ref[l] < 0 || (isStill && ref[l] == 0)) ? AvcMotionVector{0, 0} : mvp[l];
            StoreMotion(ctx, c, mb, l, x, y, step, step, ref[l], mv);
          }
        }
      }
    }
    return inference;
  }
  // Temporal: list 0 takes the entry of the picture the colocated block
  // predicted from, list 1 its first entry; the colocated vector (in the
  // current picture's rows) is split between them by the order count
  // distances, or goes whole to list 0 from a long-term picture.
  for (int q = 0; q < 4; ++q) {
    if (!(mask & (1u << q))) continue;
    const int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
    for (int y = y0; y < y0 + 2; y += step) {
      for (int x = x0; x < x0 + 2; x += step) {
        const int blk = inference ? Corner(q) : 4 * y + x;
        const bool intra = col.ref[blk] < 0;
        const int ref0 = intra ? 0 : MapColocated(ctx, col.serial[blk], col.parity[blk]);
        AvcMotionVector mc = intra ? AvcMotionVector{0, 0} : col.mv[blk];
        if (col.scale == kColFrameToField) mc.y = static_cast<int16_t>(mc.y / 2);
        if (col.scale == kColFieldToFrame) mc.y = static_cast<int16_t>(mc.y * 2);
        const int scale = ctx->stores[s.refStore[0][ref0]].longTerm
                              ? 256
                              : DistScaleFactor(s.poc, s.refPoc[0][ref0], s.refPoc[1][0]);
        AvcMotionVector mv0, mv1;
        mv0.x = static_cast<int16_t>((scale * mc.x + 128) >> 8);
        mv0.y = static_cast<int16_t>((scale * mc.y + 128) >> 8);
        mv1.x = static_cast<int16_t>(mv0.x - mc.x);
        mv1.y = static_cast<int16_t>(mv0.y - mc.y);
        StoreMotion(ctx, c, mb, 0, x, y, step, step, ref0, mv0);
        StoreMotion(ctx, c, mb, 1, x, y, step, step, 0, mv1);
      }
    }
  }
  return inference;
}

void StoreColocated(TrAvcDecContext* ctx) {
  // Only a reference picture can be the colocated one (list 1's first entry).
  if (!ctx->firstSlice.refIdc) return;
  FrameStore* cur = ctx->current;
  ColMb* records = cur->col + (ctx->field == 2 ? ctx->mbs : 0);
  for (int32_t addr = 0; addr < ctx->mbs; ++addr) {
    const MbRecord& r = ctx->mbRecords[addr];
    ColMb& col = records[addr];
    for (int q = 0; q < 4; ++q) {
      const int l = r.ref[0][q] >= 0 ? 0 : 1;
      const bool intra = IsIntraKind(r.kind) || r.ref[l][q] < 0;
      col.ref[q] = intra ? int8_t{-1} : r.ref[l][q];
      col.refSerial[q] = intra || r.refPic[l][q] < 0 ? 0 : ctx->stores[RefStoreOf(r.refPic[l][q])].serial;
      col.refParity[q] =
          intra || !ctx->field || r.refPic[l][q] < 0 ? uint8_t{0} : (r.refPic[l][q] & kBottomRef) ? uint8_t{2} : uint8_t{1};
      const int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
      for (int y = y0; y < y0 + 2; ++y)
        for (int x = x0; x < x0 + 2; ++x) col.mv[4 * y + x] = intra ? AvcMotionVector{0, 0} : r.mv[l][4 * y + x];
    }
  }
}

void LoadMotionCache(const TrAvcDecContext* ctx, int32_t addr, MotionCache* c) {
  int32_t x, y;
  MbPosition(ctx, addr, &x, &y);
  const MbRecord* r = ctx->mbRecords;
  const MbRecord* left = x > 0 && Same(ctx, addr, addr - 1) ? &r[addr - 1] : nullptr;
  const MbRecord* top = y > 0 && Same(ctx, addr, addr - ctx->mbCols) ? &r[addr - ctx->mbCols] : nullptr;
  const MbRecord* topRight =
      y > 0 && x + 1 < ctx->mbCols && Same(ctx, addr, addr - ctx->mbCols + 1) ? &r[addr - ctx->mbCols + 1] : nullptr;
  const MbRecord* topLeft = y > 0 && x > 0 && Same(ctx, addr, addr - ctx->mbCols - 1) ? &r[addr - ctx->mbCols - 1]
                                                                                      : nullptr;
  // Rows 1-4 start unavailable (the left column is filled below); an
  // unavailable entry's vector is zero.
  std::memset(c->ref, kRefUnavailable, sizeof(c->ref));
  std::memset(c->mv, 0, sizeof(c->mv));
  for (int l = 0; l < 2; ++l) {
    if (topLeft) {
      c->ref[l][0][0] = topLeft->ref[l][3];
      c->mv[l][0][0] = topLeft->mv[l][15];
    }
    if (top) {
      c->ref[l][0][1] = c->ref[l][0][2] = top->ref[l][2];
      c->ref[l][0][3] = c->ref[l][0][4] = top->ref[l][3];
      std::memcpy(&c->mv[l][0][1], &top->mv[l][12], 4 * sizeof(AvcMotionVector));
    }
    if (topRight) {
      c->ref[l][0][5] = topRight->ref[l][2];
      c->mv[l][0][5] = topRight->mv[l][12];
    }
    if (left) {
      c->ref[l][1][0] = c->ref[l][2][0] = left->ref[l][1];
      c->ref[l][3][0] = c->ref[l][4][0] = left->ref[l][3];
      for (int i = 0; i < 4; ++i) c->mv[l][1 + i][0] = left->mv[l][4 * i + 3];
    }
  }
}

AvcMotionVector PredictMv(const MotionCache* c, int list, int x, int y, int w, int h, int ref, int shape) {
  (void)h;
  const int row = y + 1, col = x + 1;
  int refA = c->ref[list][row][col - 1];
  int refB = c->ref[list][row - 1][col];
  int refC = c->ref[list][row - 1][col + w];
  AvcMotionVector a = c->mv[list][row][col - 1];
  AvcMotionVector b = c->mv[list][row - 1][col];
  AvcMotionVector cc = c->mv[list][row - 1][col + w];
  if (refC == kRefUnavailable) {
    refC = c->ref[list][row - 1][col - 1];
    cc = c->mv[list][row - 1][col - 1];
  }
  if (shape == 1) {  // 16x8: the upper partition follows B, the lower A
    if (y == 0 && refB == ref) return b;
    if (y != 0 && refA == ref) return a;
  } else if (shape == 2) {  // 8x16: the left partition follows A, the right C
    if (x == 0 && refA == ref) return a;
    if (x != 0 && refC == ref) return cc;
  }
  if (refB == kRefUnavailable && refC == kRefUnavailable && refA != kRefUnavailable) {
    b = cc = a;
    refB = refC = refA;
  }
  const int matches = (refA == ref) + (refB == ref) + (refC == ref);
  if (matches == 1) {
    if (refA == ref) return a;
    if (refB == ref) return b;
    return cc;
  }
  AvcMotionVector m;
  m.x = static_cast<int16_t>(Median(a.x, b.x, cc.x));
  m.y = static_cast<int16_t>(Median(a.y, b.y, cc.y));
  return m;
}

AvcMotionVector PredictSkipMv(const MotionCache* c) {
  const int refA = c->ref[0][1][0], refB = c->ref[0][0][1];
  const AvcMotionVector a = c->mv[0][1][0], b = c->mv[0][0][1];
  if (refA == kRefUnavailable || refB == kRefUnavailable || (refA == 0 && a.x == 0 && a.y == 0) ||
      (refB == 0 && b.x == 0 && b.y == 0))
    return AvcMotionVector{0, 0};
  return PredictMv(c, 0, 0, 0, 4, 4, 0, 0);
}

void StoreMotion(const TrAvcDecContext* ctx, MotionCache* c, MbRecord* mb, int list, int x, int y, int w, int h,
                 int ref, AvcMotionVector mv) {
  const int8_t r = static_cast<int8_t>(ref);
  const int8_t pic = static_cast<int8_t>(
      ref >= 0 ? ctx->slice.refStore[list][ref] + (ctx->slice.refParity[list][ref] == 2 ? kBottomRef : 0) : -1);
  // Fixed-size stores only: a call to memset per row costs more than the row.
  const uint32_t four = 0x01010101u * static_cast<uint8_t>(r);
  for (int j = y; j < y + h; ++j) {
    int8_t* row = &c->ref[list][j + 1][x + 1];
    if (w == 4) std::memcpy(row, &four, 4);
    else if (w == 2) std::memcpy(row, &four, 2);
    else row[0] = r;
  }
  FillVectors(&c->mv[list][y + 1][x + 1], 6, w, h, mv);
  FillVectors(&mb->mv[list][4 * y + x], 4, w, h, mv);
  // The 8x8 quadrants the partition covers: all four for 16x16, a row or a
  // column of two for 16x8 and 8x16, else the one holding (x, y).
  const uint16_t pair = static_cast<uint16_t>(0x0101u * static_cast<uint8_t>(r));
  const uint16_t picPair = static_cast<uint16_t>(0x0101u * static_cast<uint8_t>(pic));
  const int q = ((y >> 1) << 1) | (x >> 1);
  if (w == 4 && h == 4) {
    std::memcpy(mb->ref[list], &four, 4);
    const uint32_t picFour = 0x01010101u * static_cast<uint8_t>(pic);
    std::memcpy(mb->refPic[list], &picFour, 4);
  } else if (w == 4) {
    std::memcpy(&mb->ref[list][q], &pair, 2);
    std::memcpy(&mb->refPic[list][q], &picPair, 2);
  } else if (h == 4) {
    mb->ref[list][q] = mb->ref[list][q + 2] = r;
    mb->refPic[list][q] = mb->refPic[list][q + 2] = pic;
  } else {
    mb->ref[list][q] = r;
    mb->refPic[list][q] = pic;
  }
}

bool PredictPartition(TrAvcDecContext* ctx, int32_t addr, const MbRecord* mb, int x, int y, int w, int h) {
  const KernelTable* k = ctx->kernels;
  const SliceHeader& s = ctx->slice;
  int32_t mbX, mbY;
  MbPosition(ctx, addr, &mbX, &mbY);
  const int b8 = ((y >> 1) << 1) | (x >> 1);
  const int lx = 16 * mbX + 4 * x, ly = 16 * mbY + 4 * y;
  const int32_t stride = ctx->picStride;
  uint8_t* dstY = PictureLuma(ctx) + static_cast<ptrdiff_t>(ly) * stride + lx;
  uint8_t* dstC = PictureChroma(ctx) + static_cast<ptrdiff_t>(ly / 2) * stride + lx;
  int lists = 0;
  for (int l = 0; l < 2; ++l) {
    const int ref = mb->ref[l][b8];
    if (ref < 0) continue;
    lists |= 1 << l;
    if (s.refMissing[l] & (1u << ref)) ctx->concealed = 1;
  }
  if (!lists) return false;
  // Implicit weights apply to two-list blocks only; one list predicts plainly.
  const bool implicit = s.implicit && lists == 3;
  Weights wt;
  bool plain = !s.weighted && !implicit;
  if (!plain) {
    wt.logY = implicit ? 5 : s.lumaLog2Wd;
    wt.logC = implicit ? 5 : s.chromaLog2Wd;
    // Weights of 1 (1 << log2 of the denominator) on every list used, with
    // no offsets, give the plain prediction's samples: one list as it is,
    // two as their rounded average.
    plain = true;
    for (int l = 0; l < 2; ++l) {
      if (!(lists & (1 << l))) continue;
      const int ref = mb->ref[l][b8];
      for (int c = 0; c < 3; ++c) {
        if (implicit) {
          const int w1 = s.implicitW1[mb->ref[0][b8]][mb->ref[1][b8]];
          wt.w[l][c] = l ? w1 : 64 - w1;
          wt.o[l][c] = 0;
        } else {
          wt.w[l][c] = s.weight[l][ref][c];
          wt.o[l][c] = s.offset[l][ref][c];
        }
        if (wt.w[l][c] != 1 << (c ? wt.logC : wt.logY) || wt.o[l][c] != 0) plain = false;
      }
    }
  }
  if (plain) {
    // Plain prediction straight into the picture; two lists average.
    bool first = true;
    for (int l = 0; l < 2; ++l) {
      if (!(lists & (1 << l))) continue;
      const RefPlanes r = RefPlanesOf(ctx, mb->refPic[l][b8], mb->mv[l][4 * y + x]);
      McLuma(k, ctx, r.luma, dstY, stride, lx, ly, 4 * w, 4 * h, r.mv, !first);
      McChroma(k, ctx, r.chroma, dstC, stride, lx / 2, ly / 2, 2 * w, 2 * h, r.mvC, !first);
      first = false;
    }
    return true;
  }
  // Weighted: each list into a scratch block of pitch 16, then the weights.
  alignas(16) uint8_t scratchY[2][16 * 16];
  alignas(16) uint8_t scratchC[2][16 * 8];
  for (int l = 0; l < 2; ++l) {
    if (!(lists & (1 << l))) continue;
    const RefPlanes r = RefPlanesOf(ctx, mb->refPic[l][b8], mb->mv[l][4 * y + x]);
    McLuma(k, ctx, r.luma, scratchY[l], 16, lx, ly, 4 * w, 4 * h, r.mv, false);
    McChroma(k, ctx, r.chroma, scratchC[l], 16, lx / 2, ly / 2, 2 * w, 2 * h, r.mvC, false);
  }
  const uint8_t* y0 = lists == 2 ? scratchY[1] : scratchY[0];
  const uint8_t* c0 = lists == 2 ? scratchC[1] : scratchC[0];
  WeightLuma(k, dstY, stride, y0, lists == 3 ? scratchY[1] : nullptr, 4 * w, 4 * h, wt, lists);
  WeightChroma(k, dstC, stride, c0, lists == 3 ? scratchC[1] : nullptr, 2 * w, 2 * h, wt, lists);
  return true;
}

void PrefetchReferenceAhead(const TrAvcDecContext* ctx, int32_t addr) {
  const SliceHeader& s = ctx->slice;
  if (s.numRefIdxActive[0] < 1) return;
  const int store = s.refStore[0][0];
  if (store < 0 || ctx->stores[store].luma == nullptr) return;
  const RefPlanes r = RefPlanesOf(ctx, store + (s.refParity[0][0] == 2 ? kBottomRef : 0), AvcMotionVector{0, 0});
  int32_t x, y;
  MbPosition(ctx, addr, &x, &y);
  const ptrdiff_t stride = ctx->picStride;
  const int ahead = x & 3;
  ctx->kernels->PrefetchLuma4Rows(r.luma + (16 * y + 4 * ahead) * stride + 16 * x + 64, ctx->picStride);
  ctx->kernels->PrefetchChroma2Rows(r.chroma + (8 * y + 2 * ahead) * stride + 16 * x + 64, ctx->picStride);
}

}  // namespace tqavc
}  // namespace media
