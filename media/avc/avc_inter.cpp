// The inter-prediction drivers: for every partition of a macroblock and every
// list it uses, the vector is clipped so every read stays inside the padded
// reference planes, the driver waits until the reference has published the
// rows it reads, and the luma and chroma kernels of the partition's size
// predict it. The plain drivers write straight into the picture (list 1
// averaged into list 0); the weighted drivers predict into blocks on the
// stack and weight them into the picture. Also the per-slice set-up of the
// weight tables.
#include <algorithm>
#include <cstdlib>

#include "avc/avc_decoder.h"

namespace {

// The kernels of one partition size.
struct Shape {
  int w, h;                   // luma samples
  int parts;
  uint8_t at[16];             // first cache entry of each partition, in decoding order
  AvcMcEntry AvcKernelTable::*lumaPut;
  AvcMcEntry AvcKernelTable::*lumaAvg;
  AvcMcEntry AvcKernelTable::*chromaPut;
  AvcMcEntry AvcKernelTable::*chromaAvg;
  AvcWpLumaUni AvcKernelTable::*lumaUni;
  AvcWpChromaUni AvcKernelTable::*chromaUni;
  AvcWpLumaBi AvcKernelTable::*lumaBi;
  AvcWpChromaBi AvcKernelTable::*chromaBi;
};

using T = AvcKernelTable;
constexpr Shape kShapes[5] = {
    {16, 16, 1, {12}, &T::AvcMc_LumaPut16x16, &T::AvcMc_LumaAvg16x16, &T::AvcMc_ChromaPut8x8,
     &T::AvcMc_ChromaAvg8x8, &T::AvcWp_LumaUni16x16, &T::AvcWp_ChromaUni8x8, &T::AvcWp_LumaBi16x16,
     &T::AvcWp_ChromaBi8x8},
    {16, 8, 2, {12, 28}, &T::AvcMc_LumaPut16x8, &T::AvcMc_LumaAvg16x8, &T::AvcMc_ChromaPut8x4,
     &T::AvcMc_ChromaAvg8x4, &T::AvcWp_LumaUni16x8, &T::AvcWp_ChromaUni8x4, &T::AvcWp_LumaBi16x8,
     &T::AvcWp_ChromaBi8x4},
    {8, 16, 2, {12, 14}, &T::AvcMc_LumaPut8x16, &T::AvcMc_LumaAvg8x16, &T::AvcMc_ChromaPut4x8,
     &T::AvcMc_ChromaAvg4x8, &T::AvcWp_LumaUni8x16, &T::AvcWp_ChromaUni4x8, &T::AvcWp_LumaBi8x16,
     &T::AvcWp_ChromaBi4x8},
    {8, 8, 4, {12, 14, 28, 30}, &T::AvcMc_LumaPut8x8, &T::AvcMc_LumaAvg8x8, &T::AvcMc_ChromaPut4x4,
     &T::AvcMc_ChromaAvg4x4, &T::AvcWp_LumaUni8x8, &T::AvcWp_ChromaUni4x4, &T::AvcWp_LumaBi8x8,
     &T::AvcWp_ChromaBi4x4},
    {4, 4, 16, {12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31, 36, 37, 38, 39}, &T::AvcMc_LumaPut4x4,
     &T::AvcMc_LumaAvg4x4, &T::AvcMc_ChromaPut2x2, &T::AvcMc_ChromaAvg2x2, &T::AvcWp_LumaUni4x4,
     &T::AvcWp_ChromaUni2x2, &T::AvcWp_LumaBi4x4, &T::AvcWp_ChromaBi2x2},
};

// One partition inside the macroblock.
struct Part {
  int x0, y0;   // luma position in the macroblock
  int w, h;
};

inline Part PartAt(const Shape& s, int at) {
  const int i = at - kAvcMotionFirst;
  return Part{4 * (i & 7), 4 * (i >> 3), s.w, s.h};
}

// Keeps the partition's reference block between columns -29 and W + 29 - w
// and rows -17 and H' + 17 - h of the reference: with the six taps every
// luma read lies within 31 columns and 19 rows of the picture, inside the
// padding, and every chroma read within 15 pairs and 9 rows. The bounds are
// whole samples, so a clipped component keeps no fraction; the prediction
// equals the standard's edge repetition for the unclipped vector.
inline AvcMotionVector ClipVector(const AvcDecodeContext* ctx, AvcMotionVector v, const Part& p) {
  const int32_t W = ctx->width;
  const int32_t H = ctx->pic.structure == kAvcFrame ? ctx->height : ctx->height / 2;
  const int32_t x = 16 * ctx->mbX + p.x0, y = 16 * ctx->mbY + p.y0;
  const int32_t loX = -4 * x - 116, hiX = 4 * (W - x - p.w) + 116;
  const int32_t loY = -4 * y - 68, hiY = 4 * (H - y - p.h) + 68;
  int32_t vx = v.x, vy = v.y;
  vx = vx > hiX ? hiX : vx < loX ? loX : vx;
  vy = vy > hiY ? hiY : vy < loY ? loY : vy;
  return AvcMotionVector{static_cast<int16_t>(vx), static_cast<int16_t>(vy)};
}

// Waits until the reference has published the rows the partition reads (with
// a margin of one row) and notes the store for the damage check.
inline void WaitReference(AvcDecodeContext* ctx, const AvcRefSlot& slot, int16_t vy) {
  const uint32_t need = static_cast<uint32_t>(ctx->mbY) + 3 + (vy > 0 ? static_cast<uint32_t>(vy >> 6) : 0);
  AvcDec_WaitRows(ctx, slot.progress, need + 1);
  ctx->usedStores |= uint64_t{1} << slot.store->index;
}

// The chroma vector: a field predicting from the field of the other parity
// moves by a quarter chroma sample row.
inline AvcMotionVector ChromaVector(const AvcDecodeContext* ctx, const AvcRefSlot& slot, AvcMotionVector v) {
  v.y = static_cast<int16_t>(v.y + 2 * (static_cast<int>(ctx->pic.structure) - slot.structure));
  return v;
}

// Offsets of the macroblock's partition in the luma and chroma planes of any
// picture of the current structure.
struct Offsets {
  ptrdiff_t luma, chroma;
};

inline Offsets PartOffsets(const AvcDecodeContext* ctx, const Part& p) {
  const ptrdiff_t S = ctx->pic.lumaStride;
  return Offsets{16 * static_cast<ptrdiff_t>(ctx->mbX) + p.x0 + (16 * static_cast<ptrdiff_t>(ctx->mbY) + p.y0) * S,
                 16 * static_cast<ptrdiff_t>(ctx->mbX) + p.x0 + (8 * static_cast<ptrdiff_t>(ctx->mbY) + p.y0 / 2) * S};
}

// The macroblock's own destination of the partition.
inline Offsets DestOffsets(const AvcDecodeContext* ctx, const Part& p) {
  const ptrdiff_t S = ctx->pic.lumaStride;
  return Offsets{p.x0 + p.y0 * S, p.x0 + (p.y0 / 2) * S};
}

// One list's luma and chroma prediction of a partition into the given
// destinations.
struct ListPrediction {
  const AvcRefSlot* slot;
  AvcMotionVector mv;   // clipped
};

inline ListPrediction PrepareList(AvcDecodeContext* ctx, int list, int at, const Part& p) {
  const AvcRefSlot& slot = ctx->list[list][ctx->motion.ref[list][at]];
  const AvcMotionVector mv = ClipVector(ctx, ctx->motion.mv[list][at], p);
  WaitReference(ctx, slot, mv.y);
  return ListPrediction{&slot, mv};
}

// The partition at block `at` without weights: the first list used puts its
// prediction into the macroblock, a second one averages into it.
inline void PredPartPlain(AvcDecodeContext* ctx, const Shape& s, int at) {
  const AvcKernelTable* k = ctx->kernels;
  const int32_t S = ctx->pic.lumaStride;
  const Part p = PartAt(s, at);
  const Offsets src = PartOffsets(ctx, p), dst = DestOffsets(ctx, p);
  AvcMcEntry luma = k->*s.lumaPut, chroma = k->*s.chromaPut;
  for (int l = 0; l < 2; ++l) {
    if (ctx->motion.ref[l][at] < 0) continue;
    const ListPrediction lp = PrepareList(ctx, l, at, p);
    luma(lp.slot->luma + src.luma, ctx->lumaDst + dst.luma, S, S, &lp.mv);
    const AvcMotionVector mvc = ChromaVector(ctx, *lp.slot, lp.mv);
    chroma(lp.slot->chroma + src.chroma, ctx->chromaDst + dst.chroma, S, S, &mvc);
    luma = k->*s.lumaAvg;
    chroma = k->*s.chromaAvg;
  }
}

template <int kShape>
void PredPlain(AvcDecodeContext* ctx) {
  const Shape& s = kShapes[kShape];
  for (int i = 0; i < s.parts; ++i) PredPartPlain(ctx, s, s.at[i]);
}

// Whether the weights of a partition with references r0 and r1 (-1: list
// unused) change no sample: weight 2^logWD and offset 0 for every component
// of every list used. Weighting then gives exactly the plain prediction (one
// list: the prediction itself; two: their rounded average), so the partition
// takes the plain path, without the pass through the weighting kernels.
inline bool UnitWeights(const AvcWeightTables& wt, int r0, int r1) {
  const int32_t wl = 1 << wt.lumaLog2, wc = 1 << wt.chromaLog2;
  auto unit = [&](const int32_t* w) { return w[0] == wl && w[1] == wc && w[2] == wc; };
  auto zero = [](const int32_t* o) { return (o[0] | o[1] | o[2]) == 0; };
  if (r0 < 0 && r1 < 0) return true;  // nothing to predict either way
  if (r0 >= 0 && r1 >= 0) {
    return unit(wt.w0[r0][r1]) && unit(wt.w1[r0][r1]) && zero(wt.offset[0][r0]) && zero(wt.offset[1][r1]);
  }
  const int l = r0 >= 0 ? 0 : 1;
  const int r = l == 0 ? r0 : r1;
  return unit(wt.weight[l][r]) && zero(wt.offset[l][r]);
}

template <int kShape>
void PredWeighted(AvcDecodeContext* ctx) {
  const Shape& s = kShapes[kShape];
  const AvcKernelTable* k = ctx->kernels;
  const AvcWeightTables& wt = ctx->weights;
  const int32_t S = ctx->pic.lumaStride;
  alignas(16) uint8_t block[2][16 * 16];
  for (int i = 0; i < s.parts; ++i) {
    const int at = s.at[i];
    const Part p = PartAt(s, at);
    const Offsets src = PartOffsets(ctx, p), dst = DestOffsets(ctx, p);
    const int r0 = ctx->motion.ref[0][at], r1 = ctx->motion.ref[1][at];
    if (UnitWeights(wt, r0, r1)) {
      PredPartPlain(ctx, s, at);
      continue;
    }
    ListPrediction lp[2];
    int used = 0;
    int lists[2];
    for (int l = 0; l < 2; ++l) {
      if ((l == 0 ? r0 : r1) < 0) continue;
      lp[used] = PrepareList(ctx, l, at, p);
      (k->*s.lumaPut)(lp[used].slot->luma + src.luma, block[used], S, 16, &lp[used].mv);
      lists[used++] = l;
    }
    uint8_t* lumaDst = ctx->lumaDst + dst.luma;
    uint8_t* chromaDst = ctx->chromaDst + dst.chroma;
    if (used == 2) {
      const int32_t* w0 = wt.w0[r0][r1];
      const int32_t* w1 = wt.w1[r0][r1];
      const int32_t* o0 = wt.offset[0][r0];
      const int32_t* o1 = wt.offset[1][r1];
      (k->*s.lumaBi)(lumaDst, block[0], block[1], S, w0[0], w1[0], (o0[0] + o1[0] + 1) >> 1, wt.lumaLog2 + 1);
      for (int u = 0; u < 2; ++u) {
        const AvcMotionVector mvc = ChromaVector(ctx, *lp[u].slot, lp[u].mv);
        (k->*s.chromaPut)(lp[u].slot->chroma + src.chroma, block[u], S, 16, &mvc);
      }
      const int32_t offsets[2] = {(o0[1] + o1[1] + 1) >> 1, (o0[2] + o1[2] + 1) >> 1};
      (k->*s.chromaBi)(chromaDst, block[0], block[1], S, w0 + 1, w1 + 1, offsets, wt.chromaLog2 + 1);
    } else if (used == 1) {
      const int l = lists[0];
      const int r = l == 0 ? r0 : r1;
      const int32_t* w = wt.weight[l][r];
      const int32_t* o = wt.offset[l][r];
      (k->*s.lumaUni)(lumaDst, block[0], S, w[0], o[0], wt.lumaLog2);
      const AvcMotionVector mvc = ChromaVector(ctx, *lp[0].slot, lp[0].mv);
      (k->*s.chromaPut)(lp[0].slot->chroma + src.chroma, block[0], S, 16, &mvc);
      (k->*s.chromaUni)(chromaDst, block[0], S, w + 1, o + 1, wt.chromaLog2);
    }
  }
}

constexpr AvcInterPredFn kPlain[5] = {PredPlain<0>, PredPlain<1>, PredPlain<2>, PredPlain<3>, PredPlain<4>};
constexpr AvcInterPredFn kWeighted[5] = {PredWeighted<0>, PredWeighted<1>, PredWeighted<2>, PredWeighted<3>,
                                         PredWeighted<4>};

int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

// The implicit weight w1 of a list-0 and a list-1 picture for the current
// picture; 32 when the distances give none.
int32_t ImplicitWeight1(const AvcDecodeContext* ctx, const AvcRefSlot& a, const AvcRefSlot& b) {
  const int32_t td = Clip3(-128, 127, b.poc - a.poc);
  if (td == 0 || a.longTerm || b.longTerm) return 32;
  const int32_t tb = Clip3(-128, 127, ctx->pic.poc - a.poc);
  const int32_t tx = (16384 + std::abs(td / 2)) / td;
  const int32_t scale = Clip3(-1024, 1023, (tb * tx + 32) >> 6);
  return (scale >> 2) < -64 || (scale >> 2) > 128 ? 32 : scale >> 2;
}

// The weight tables of a weighted slice: explicit weights from the slice
// header, or the implicit ones from picture order distances.
void FillWeights(AvcDecodeContext* ctx) {
  AvcWeightTables& wt = ctx->weights;
  const AvcSliceHeader& sh = ctx->sh;
  const AvcSliceState& s = ctx->slice;
  const bool implicit = s.type == kAvcSliceB && ctx->pps->weightedBipredIdc == 2;
  const int n0 = s.refCount[0], n1 = s.listCount > 1 ? s.refCount[1] : 0;
  if (implicit) {
    wt.lumaLog2 = wt.chromaLog2 = 5;
    for (int l = 0; l < 2; ++l)
      for (int i = 0; i < kAvcWeightEntries; ++i)
        for (int c = 0; c < 3; ++c) {
          wt.weight[l][i][c] = 32;
          wt.offset[l][i][c] = 0;
        }
    for (int i = 0; i < n0; ++i)
      for (int j = 0; j < n1; ++j) {
        const int32_t w1 = ImplicitWeight1(ctx, ctx->list[0][i], ctx->list[1][j]);
        for (int c = 0; c < 3; ++c) {
          wt.w0[i][j][c] = 64 - w1;
          wt.w1[i][j][c] = w1;
        }
      }
    return;
  }
  wt.lumaLog2 = static_cast<int32_t>(sh.lumaLog2WeightDenom);
  wt.chromaLog2 = static_cast<int32_t>(sh.chromaLog2WeightDenom);
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < kAvcWeightEntries; ++i) {
      wt.weight[l][i][0] = sh.lumaWeight[l][i];
      wt.offset[l][i][0] = sh.lumaOffset[l][i];
      for (int c = 0; c < 2; ++c) {
        wt.weight[l][i][1 + c] = sh.chromaWeight[l][i][c];
        wt.offset[l][i][1 + c] = sh.chromaOffset[l][i][c];
      }
    }
  for (int i = 0; i < n0; ++i)
    for (int j = 0; j < n1; ++j)
      for (int c = 0; c < 3; ++c) {
        wt.w0[i][j][c] = wt.weight[0][i][c];
        wt.w1[i][j][c] = wt.weight[1][j][c];
      }
}

}  // namespace

void AvcDec_SelectInterPredDrivers(AvcDecodeContext* ctx) {
  const AvcInterPredFn* set = ctx->slice.weighted ? kWeighted : kPlain;
  for (int i = 0; i < 5; ++i) ctx->inter.pred[i] = set[i];
}

void AvcDec_StartInterSlice(AvcDecodeContext* ctx) {
  if (ctx->slice.weighted) FillWeights(ctx);
  AvcDec_SelectInterPredDrivers(ctx);
  AvcDec_SelectDirectKernels(ctx);
}
