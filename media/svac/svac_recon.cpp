// The SVAC reconstruction stage: intra prediction with the neighbour sample
// arrays of each block, inter-layer prediction by upsampling the base layer,
// motion-compensated prediction with clamped vectors, the residual of every
// coded block, the fill of background macroblocks, and the loop filter.
//
// The loop filter runs over a picture (or field) once all its macroblocks are
// reconstructed, macroblock by macroblock in address order, with the same
// edges, strengths and thresholds as filtering each macroblock right after
// its reconstruction: intra prediction reads the unfiltered samples of the
// picture, and every edge of a macroblock sees the samples its predecessors'
// edges left. Each macroblock keeps a deblocking record for this.
#include <cstring>

#include "svac/svac_internal.h"

namespace media {
namespace svac {

namespace {

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// ------------------------------------------------------------ intra -------

// Decoding order of the 4x4 block at (x, y) (in 4x4 units): 8x8 blocks in
// raster order, the 4x4 blocks of each in raster order.
inline int Order4x4(int x, int y) { return ((y >> 1) * 2 + (x >> 1)) * 4 + (y & 1) * 2 + (x & 1); }

// The top and left arrays (18 entries each, the corner at index 0) of the
// n x n luma block at (bx, by) of the current macroblock. aboveRightInside:
// the block's above-right samples lie in an already reconstructed block of
// the macroblock.
void LumaNeighbours(const SvacDecContext* ctx, int bx, int by, int n, bool aboveRightInside, uint8_t top[18],
                    uint8_t left[18]) {
  const ptrdiff_t S = ctx->stride;
  const uint8_t* p = ctx->mbLuma + by * S + bx;
  const int a = ctx->avail;
  const bool hasLeft = bx > 0 || (a & 1);
  const bool hasTop = by > 0 || (a & 2);
  bool hasCorner;
  if (bx > 0 && by > 0)
    hasCorner = true;
  else if (bx > 0)
    hasCorner = (a & 2) != 0;
  else if (by > 0)
    hasCorner = (a & 1) != 0;
  else
    hasCorner = (a & 8) != 0;
  bool hasAboveRight;
  if (by == 0)
    hasAboveRight = (bx + n < 16) ? (a & 2) != 0 : (a & 4) != 0;
  else
    hasAboveRight = aboveRightInside;
  std::memset(top, 128, 18);
  std::memset(left, 128, 18);
  if (hasTop) {
    for (int i = 0; i < n; ++i) top[1 + i] = p[-S + i];
    for (int i = 0; i < n; ++i) top[1 + n + i] = hasAboveRight ? p[-S + n + i] : top[n];
  }
  if (hasLeft)
    for (int i = 0; i < n; ++i) left[1 + i] = p[i * S - 1];
  if (hasCorner)
    top[0] = p[-S - 1];
  else if (hasLeft && hasTop)
    top[0] = static_cast<uint8_t>((left[1] + top[1] + 1) >> 1);
  else if (hasLeft)
    top[0] = left[1];
  else if (hasTop)
    top[0] = top[1];
  left[0] = top[0];
  for (int k = 2 * n + 1; k < 18; ++k) top[k] = top[2 * n];
  for (int k = n + 1; k < 18; ++k) left[k] = left[n];
}

// The chroma arrays (10 U/V pairs each, the corner pair first).
void ChromaNeighbours(const SvacDecContext* ctx, uint8_t top[20], uint8_t left[20]) {
  const ptrdiff_t S = ctx->stride;
  const uint8_t* p = ctx->mbChroma;
  const int a = ctx->avail;
  const bool hasLeft = (a & 1) != 0, hasTop = (a & 2) != 0;
  std::memset(top, 128, 20);
  std::memset(left, 128, 20);
  if (hasTop) {
    for (int i = 0; i < 16; ++i) top[2 + i] = p[-S + i];
    const bool aboveRight = (a & 4) && ctx->mbX != ctx->mbCols - 1;
    top[18] = aboveRight ? p[-S + 16] : top[16];
    top[19] = aboveRight ? p[-S + 17] : top[17];
  }
  if (hasLeft)
    for (int r = 0; r < 8; ++r) {
      left[2 + 2 * r] = p[r * S - 2];
      left[3 + 2 * r] = p[r * S - 1];
    }
  for (int c = 0; c < 2; ++c) {
    if (a & 8)
      top[c] = p[-S - 2 + c];
    else if (hasLeft && hasTop)
      top[c] = static_cast<uint8_t>((left[2 + c] + top[2 + c] + 1) >> 1);
    else if (hasLeft)
      top[c] = left[2 + c];
    else if (hasTop)
      top[c] = top[2 + c];
    left[c] = top[c];
  }
  left[18] = left[16];
  left[19] = left[17];
}

// ------------------------------------------------------ inter-layer -------

// A plane of the base layer's current picture or field, read with its edge
// samples repeated outside it.
struct BasePlane {
  const uint8_t* origin;
  ptrdiff_t stride;
  int width, height;  // in samples (chroma: pairs)
  int step;           // 1 luma, 2 one component of the interleaved chroma
  int At(int x, int y) const {
    x = x < 0 ? 0 : (x >= width ? width - 1 : x);
    y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    return origin[y * stride + x * step];
  }
};

BasePlane BaseOf(const SvacDecContext* ctx, bool chroma, int component) {
  const int w = ctx->curW / 2, h = ctx->curH / 2;
  const ptrdiff_t S = w + 64;
  const PictureStore& s = ctx->store[ctx->cur];
  BasePlane b;
  b.stride = S;
  const int rows = ctx->field ? h / 2 : h;
  if (!chroma) {
    const ptrdiff_t bottom = (ctx->field && ctx->bottom) ? S * (h / 2 + 40) : 0;
    b.origin = s.luma + bottom + (ctx->field ? 20 : 40) * S + 32;
    b.width = w;
    b.height = rows;
    b.step = 1;
  } else {
    const ptrdiff_t bottom = (ctx->field && ctx->bottom) ? S * (h / 4 + 20) : 0;
    b.origin = s.chroma + bottom + (ctx->field ? 10 : 20) * S + 32 + component;
    b.width = w / 2;
    b.height = rows / 2;
    b.step = 2;
  }
  return b;
}

inline uint8_t HalfSample(int p, int a, int b, int n) { return Clip255((9 * (a + b) - p - n + 8) >> 4); }

// 2x upsampling of the n x n base block at (x0, y0) into 2n x 2n samples at
// dst (dstStep bytes between samples of a row).
void Upsample(const BasePlane& b, int x0, int y0, int n, uint8_t* dst, ptrdiff_t dstStride, int dstStep) {
  uint8_t even[8][11], odd[8][11];  // base columns -1 .. n + 1
  for (int j = 0; j < n; ++j)
    for (int i = -1; i <= n + 1; ++i) {
      const int x = x0 + i, y = y0 + j;
      even[j][i + 1] = static_cast<uint8_t>(b.At(x, y));
      odd[j][i + 1] = HalfSample(b.At(x, y - 1), b.At(x, y), b.At(x, y + 1), b.At(x, y + 2));
    }
  for (int j = 0; j < n; ++j)
    for (int r = 0; r < 2; ++r) {
      const uint8_t* v = r ? odd[j] : even[j];
      uint8_t* d = dst + (2 * j + r) * dstStride;
      for (int i = 0; i < n; ++i) {
        d[(2 * i) * dstStep] = v[i + 1];
        d[(2 * i + 1) * dstStep] = HalfSample(v[i], v[i + 1], v[i + 2], v[i + 3]);
      }
    }
}

void InterLayerLuma(SvacDecContext* ctx) {
  Upsample(BaseOf(ctx, false, 0), 8 * ctx->mbX, 8 * ctx->mbY, 8, ctx->mbLuma, ctx->stride, 1);
}

void InterLayerChroma(SvacDecContext* ctx) {
  for (int c = 0; c < 2; ++c)
    Upsample(BaseOf(ctx, true, c), 4 * ctx->mbX, 4 * ctx->mbY, 4, ctx->mbChroma + c, ctx->stride, 2);
}

// ---------------------------------------------------------- residual ------

void ChromaResidual(SvacDecContext* ctx) {
  MbRecord& mb = ctx->mb;
  if (ctx->chromaFormat == 0 || !(mb.cbp & 0x30)) return;
  int16_t* r = ctx->chromaResidual;
  for (int c = 0; c < 2; ++c) {
    if ((mb.cbp >> (4 + c)) & 1)
      ctx->dsp->idctResidual8x8(r + 64 * c, mb.chroma[c], 8);
    else
      std::memset(r + 64 * c, 0, 64 * sizeof(int16_t));
  }
  ctx->dsp->chromaResidualAdd8x8(r, ctx->mbChroma, ctx->mbChroma, ctx->stride, ctx->stride);
}

// Adds the luma residual of the coded blocks (intra 4x4: 4x4 blocks).
void LumaResidual(SvacDecContext* ctx) {
  MbRecord& mb = ctx->mb;
  const ptrdiff_t S = ctx->stride;
  for (int b = 0; b < 4; ++b) {
    if (!((mb.cbp >> b) & 1)) continue;
    uint8_t* dst = ctx->mbLuma + (b >> 1) * 8 * S + (b & 1) * 8;
    if (mb.type == kMbI4x4) {
      for (int s = 0; s < 4; ++s)
        if ((mb.subCbp[b] >> s) & 1) ctx->dsp->idctAdd4x4(dst + (s >> 1) * 4 * S + (s & 1) * 4, mb.luma[b] + 16 * s, S);
    } else {
      ctx->dsp->idctAdd8x8(dst, mb.luma[b], S);
    }
  }
}

void IntraMacroblock(SvacDecContext* ctx) {
  MbRecord& mb = ctx->mb;
  const SvacDspTable* d = ctx->dsp;
  const ptrdiff_t S = ctx->stride;
  uint8_t top[20], left[20];
  if (mb.interLayer) {
    InterLayerLuma(ctx);
    LumaResidual(ctx);
  } else if (mb.type == kMbI8x8) {
    for (int b = 0; b < 4; ++b) {
      const int bx = (b & 1) * 8, by = (b >> 1) * 8;
      LumaNeighbours(ctx, bx, by, 8, b == 2, top, left);
      uint8_t* dst = ctx->mbLuma + by * S + bx;
      d->intraLuma8x8[mb.predMode[(b >> 1) * 8 + (b & 1) * 2] & 7](dst, top, left, S);
      if ((mb.cbp >> b) & 1) d->idctAdd8x8(dst, mb.luma[b], S);
    }
  } else {
    for (int b = 0; b < 4; ++b)
      for (int s = 0; s < 4; ++s) {
        const int x = (b & 1) * 2 + (s & 1), y = (b >> 1) * 2 + (s >> 1);
        const bool inside = y > 0 && x < 3 && Order4x4(x + 1, y - 1) < Order4x4(x, y);
        LumaNeighbours(ctx, 4 * x, 4 * y, 4, inside, top, left);
        uint8_t* dst = ctx->mbLuma + 4 * y * S + 4 * x;
        d->intraLuma4x4[mb.predMode[4 * y + x] & 7](dst, top, left, S);
        if (((mb.cbp >> b) & 1) && ((mb.subCbp[b] >> s) & 1)) d->idctAdd4x4(dst, mb.luma[b] + 16 * s, S);
      }
  }
  if (ctx->chromaFormat == 0) return;
  if (mb.interLayer) {
    InterLayerChroma(ctx);
  } else {
    ChromaNeighbours(ctx, top, left);
    const int mode = mb.chromaMode < 0 || mb.chromaMode > 6 ? 0 : mb.chromaMode;
    d->intraChroma8x8[mode](ctx->mbChroma, top, left, S);
  }
  ChromaResidual(ctx);
}

// -------------------------------------------------------------- inter -----

// Motion-compensated prediction of the size x size block at (bx, by) of the
// macroblock from reference entry ref with vector mv (quarter samples). The
// vector is limited so that the interpolation reads inside the reference's
// borders; the stored vector is not changed.
void PredictBlock(SvacDecContext* ctx, int bx, int by, int size, int ref, const int16_t mvIn[2]) {
  if (ref < 0 || ref >= ctx->refCount) return;
  const RefEntry& e = ctx->ref[ref];
  const ptrdiff_t S = ctx->stride;
  const int px = 16 * ctx->mbX + bx, py = 16 * ctx->mbY + by;
  const int height = ctx->field ? ctx->curH / 2 : ctx->curH;
  int16_t mv[2] = {mvIn[0], mvIn[1]};
  SvacMv_ClampForPrediction(mv, px, py, size, ctx->curW, height, 32, 20);
  const SvacDspTable* d = ctx->dsp;
  const uint8_t* src = e.luma + (py + (mv[1] >> 2)) * S + px + (mv[0] >> 2);
  uint8_t* dst = ctx->mbLuma + by * S + bx;
  const int frac = 4 * (mv[1] & 3) + (mv[0] & 3);
  d->prefetchLuma(src, S);
  (size == 16 ? d->lumaMcPut16x16 : d->lumaMcPut8x8)[frac](dst, src, S);
  if (ctx->chromaFormat == 0) return;
  const uint8_t* csrc = e.chroma + (py / 2 + (mv[1] >> 3)) * S + px + 2 * (mv[0] >> 3);
  uint8_t* cdst = ctx->mbChroma + (by / 2) * S + bx;
  d->prefetchChroma(csrc, S);
  (size == 16 ? d->chromaMcPut8x8 : d->chromaMcPut4x4)(csrc, cdst, S, mv);
}

void InterPredictPlain(SvacDecContext* ctx, int typeCode) {
  const MbRecord& mb = ctx->mb;
  if (typeCode == kMbP16x16) {
    PredictBlock(ctx, 0, 0, 16, mb.blockRef[0], mb.mv[0]);
    return;
  }
  for (int b = 0; b < 4; ++b) PredictBlock(ctx, (b & 1) * 8, (b >> 1) * 8, 8, mb.blockRef[b], mb.mv[b]);
}

// A background macroblock: the base layer upsampled (enhancement-layer
// frames) or the co-located samples of the reference.
void FillBackground(SvacDecContext* ctx) {
  if (ctx->scalable && ctx->layer == 1 && !ctx->field) {
    InterLayerLuma(ctx);
    InterLayerChroma(ctx);
    return;
  }
  const int entry = ctx->field ? 1 : 0;
  if (entry >= ctx->refCount) return;
  const RefEntry& e = ctx->ref[entry];
  const ptrdiff_t S = ctx->stride;
  const uint8_t* luma = e.luma + 16 * ctx->mbY * S + 16 * ctx->mbX;
  const uint8_t* chroma = e.chroma + 8 * ctx->mbY * S + 16 * ctx->mbX;
  for (int r = 0; r < 16; ++r) std::memcpy(ctx->mbLuma + r * S, luma + r * S, 16);
  for (int r = 0; r < 8; ++r) std::memcpy(ctx->mbChroma + r * S, chroma + r * S, 16);
}

// ---------------------------------------------------------- deblocking ----

inline bool IsIntraRecord(const SvacMotionRecord& r) { return r.ref == kSvacRefIntra; }

inline bool MotionDiffers(const SvacMotionRecord& p, const SvacMotionRecord& q) {
  const int dx = p.mvx - q.mvx, dy = p.mvy - q.mvy;
  return p.ref != q.ref || dx > 3 || dx < -3 || dy > 3 || dy < -3;
}

int MacroblockEdgeStrength(const SvacMotionRecord& q, const SvacMotionRecord& p) {
  if (IsIntraRecord(q) || IsIntraRecord(p)) return 3;
  if (q.coded || p.coded) return 2;
  return MotionDiffers(p, q) ? 1 : 0;
}

int InnerEdgeStrength(const SvacMotionRecord& q, const SvacMotionRecord& p) {
  if (IsIntraRecord(q) || IsIntraRecord(p) || q.coded || p.coded) return 2;
  return MotionDiffers(p, q) ? 1 : 0;
}

struct Thresholds {
  int32_t alpha, beta, index;
};

Thresholds ThresholdsOf(const SvacDecContext* ctx, int q, int chroma, const DeblockRecord& r) {
  Thresholds t;
  LoopFilterThresholds(ctx, q, chroma, r.alphaOffset, r.betaOffset, &t.alpha, &t.beta, &t.index);
  return t;
}

void DeblockMacroblock(SvacDecContext* ctx, int addr, uint8_t* luma, uint8_t* chroma) {
  const DeblockRecord& r = ctx->deblockRecords[addr];
  const SvacMotionRecord* m = reinterpret_cast<const SvacMotionRecord*>(ctx->motion) + 4 * addr;
  const int cols = ctx->mbCols;
  const bool hasLeft = (r.avail & 1) != 0, hasTop = (r.avail & 2) != 0;
  int left[2] = {0, 0}, top[2] = {0, 0}, vert[2], horz[2];
  if (r.type <= kMbI8x8) {
    if (hasLeft) left[0] = left[1] = 3;
    if (hasTop) top[0] = top[1] = 3;
    vert[0] = vert[1] = horz[0] = horz[1] = 2;
  } else {
    if (hasLeft) {
      const SvacMotionRecord* l = m - 4;
      left[0] = MacroblockEdgeStrength(m[0], l[1]);
      left[1] = MacroblockEdgeStrength(m[2], l[3]);
    }
    if (hasTop) {
      const SvacMotionRecord* t = m - 4 * cols;
      top[0] = MacroblockEdgeStrength(m[0], t[2]);
      top[1] = MacroblockEdgeStrength(m[1], t[3]);
    }
    vert[0] = InnerEdgeStrength(m[1], m[0]);
    vert[1] = InnerEdgeStrength(m[3], m[2]);
    horz[0] = InnerEdgeStrength(m[2], m[0]);
    horz[1] = InnerEdgeStrength(m[3], m[1]);
  }
  if (!(left[0] | left[1] | top[0] | top[1] | vert[0] | vert[1] | horz[0] | horz[1])) return;

  const SvacDspTable* d = ctx->dsp;
  const ptrdiff_t S = ctx->stride;
  const int yd = ctx->lumaDepth, cd = ctx->chromaDepth;
  const bool chromaOn = ctx->chromaFormat != 0;
  const Thresholds inner = ThresholdsOf(ctx, r.qp, 0, r);
  auto lumaV = [&](int col, int b1, int b2, const Thresholds& t) {
    if (b1 | b2) d->deblockLumaVerticalEdge(luma + col, S, t.alpha, t.beta, t.index, b1, b2, yd);
  };
  auto lumaH = [&](int row, int b1, int b2, const Thresholds& t) {
    if (b1 | b2) d->deblockLumaHorizontalEdge(luma + row * S, S, t.alpha, t.beta, t.index, b1, b2, yd);
  };
  auto leftEdge = [&]() {
    if (!hasLeft || !(left[0] | left[1])) return;
    const DeblockRecord& n = ctx->deblockRecords[addr - 1];
    lumaV(0, left[0], left[1], ThresholdsOf(ctx, (r.qp + n.qp + 1) >> 1, 0, r));
    if (chromaOn) {
      const Thresholds c = ThresholdsOf(ctx, (r.qpc + n.qpc + 1) >> 1, 1, r);
      d->deblockChromaVerticalEdge(chroma, S, c.alpha, c.beta, c.index, left[0], left[1], cd);
    }
  };
  auto topEdge = [&]() {
    if (!hasTop || !(top[0] | top[1])) return;
    const DeblockRecord& n = ctx->deblockRecords[addr - cols];
    lumaH(0, top[0], top[1], ThresholdsOf(ctx, (r.qp + n.qp + 1) >> 1, 0, r));
    if (chromaOn) {
      const Thresholds c = ThresholdsOf(ctx, (r.qpc + ChromaQp(ctx, n.qp) + 1) >> 1, 1, r);
      d->deblockChromaHorizontalEdge(chroma, S, c.alpha, c.beta, c.index, top[0], top[1], cd);
    }
  };
  leftEdge();
  if (r.type == kMbI4x4) {
    lumaV(4, 2, 2, inner);
    lumaV(8, vert[0], vert[1], inner);
    lumaV(12, 2, 2, inner);
    topEdge();
    lumaH(4, 2, 2, inner);
    lumaH(8, horz[0], horz[1], inner);
    lumaH(12, 2, 2, inner);
  } else {
    lumaV(8, vert[0], vert[1], inner);
    lumaH(8, horz[0], horz[1], inner);
    topEdge();
  }
}

}  // namespace

void SelectSliceKernels(SvacDecContext* ctx) {
  // Weighted prediction is not decoded: the flag of the picture parameter
  // set does not change the prediction.
  ctx->interPredict = &InterPredictPlain;
}

void ReconstructMacroblock(SvacDecContext* ctx) {
  MbRecord& mb = ctx->mb;
  DeblockRecord& rec = ctx->deblockRecords[ctx->mbAddr];
  rec.type = static_cast<int8_t>(mb.type);
  rec.avail = static_cast<uint8_t>(ctx->avail);
  rec.filter = (!ctx->lfDisable && mb.type != kMbBackground) ? 1 : 0;
  rec.pad = 0;
  rec.qp = static_cast<int16_t>(mb.qp);
  rec.qpc = static_cast<int16_t>(mb.qpc);
  rec.alphaOffset = static_cast<int16_t>(ctx->alphaOffset);
  rec.betaOffset = static_cast<int16_t>(ctx->betaOffset);
  if (mb.type <= kMbI8x8) {
    IntraMacroblock(ctx);
  } else if (mb.type == kMbBackground) {
    FillBackground(ctx);
  } else {
    (ctx->interPredict ? ctx->interPredict : &InterPredictPlain)(ctx, mb.type);
    LumaResidual(ctx);
    ChromaResidual(ctx);
  }
}

void StartPictureRecords(SvacDecContext* ctx) {
  const int rows = ctx->field ? ctx->mbRows / 2 : ctx->mbRows;
  for (int i = 0; i < rows * ctx->mbCols; ++i) ctx->deblockRecords[i].filter = 0;
  ctx->deblockPending = 1;
}

void DeblockPicture(SvacDecContext* ctx) {
  if (!ctx->deblockPending) return;
  ctx->deblockPending = 0;
  if (ctx->lfDisable) return;
  const int rows = ctx->field ? ctx->mbRows / 2 : ctx->mbRows;
  const ptrdiff_t S = ctx->stride;
  const PictureStore& s = ctx->store[ctx->cur];
  const int f = ctx->field;
  const ptrdiff_t lumaBottom = (f && ctx->bottom) ? S * (ctx->curH / 2 + 40) : 0;
  uint8_t* luma = (ctx->layer ? s.enhLuma : s.luma) + lumaBottom + (2 - f) * 20 * S + 32;
  uint8_t* chroma = (ctx->layer ? s.enhChroma : s.chroma) + lumaBottom / 2 + (2 - f) * 10 * S + 32;
  for (int y = 0, addr = 0; y < rows; ++y)
    for (int x = 0; x < ctx->mbCols; ++x, ++addr)
      if (ctx->deblockRecords[addr].filter)
        DeblockMacroblock(ctx, addr, luma + 16 * y * S + 16 * x, chroma + 8 * y * S + 16 * x);
}

}  // namespace svac
}  // namespace media
