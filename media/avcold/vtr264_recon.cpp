// Macroblock reconstruction: intra prediction with residual, motion
// compensated prediction with residual, and the prediction-only paths of
// skipped macroblocks. Pixel arithmetic goes through the kernel table.
#include <cstring>

#include "avc/kernels/avc_kernels.h"
#include "avcold/vtr264_internal.h"

namespace {

constexpr uint32_t kLeft = 1, kTop = 2, kTopRight = 4, kTopLeft = 8;

const int16_t kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};

inline uint8_t* LumaAt(const Vtr264DecContext* ctx) {
  return ctx->outY + static_cast<ptrdiff_t>(ctx->mbY) * 16 * ctx->W + ctx->mbX * 16;
}
inline uint8_t* ChromaAt(const Vtr264DecContext* ctx, uint8_t* plane) {
  return plane + static_cast<ptrdiff_t>(ctx->mbY) * 8 * (ctx->W / 2) + ctx->mbX * 8;
}

// --- Intra 4x4 (syntax code 90: the nine H.264 modes; syntax code 20: DC,
// vertical and horizontal). A mode whose samples are missing predicts DC.
void Predict4x4(const Vtr264DecContext* ctx, uint8_t* dst, int32_t mode, int r, int c) {
  const int32_t stride = ctx->W;
  const bool left = c > 0 || ctx->mbX > 0;
  const bool top = r > 0 || ctx->mbY > 0;
  bool topRight;
  if (r == 0) {
    topRight = ctx->mbY > 0 && (c < 3 || ctx->mbX < ctx->mbW - 1);
  } else {
    topRight = c != 3 && !((r & 1) && c == 1);
  }
  uint32_t flags = (left ? kLeft : 0) | (top ? kTop : 0) | (top && topRight ? kTopRight : 0) |
                   (left && top ? kTopLeft : 0);
  const uint8_t* leftP = dst - 1;
  const uint8_t* topP = dst - stride;
  if (ctx->syntax == 20) mode = mode == 2 ? 0 : mode == 4 ? 1 : 2;
  bool ok;
  switch (mode) {
    case 0: case 3: case 7: ok = top; break;
    case 1: case 8: ok = left; break;
    case 2: ok = true; break;
    default: ok = top && left; break;
  }
  if (!ok || mode > 8) mode = 2;
  static const AvcIntraBlockPred kPred[9] = {
      AvcIntra_Pred4x4Vertical,      AvcIntra_Pred4x4Horizontal,     AvcIntra_Pred4x4Dc,
      AvcIntra_Pred4x4DiagDownLeft,  AvcIntra_Pred4x4DiagDownRight,  AvcIntra_Pred4x4VerticalRight,
      AvcIntra_Pred4x4HorizontalDown, AvcIntra_Pred4x4VerticalLeft,  AvcIntra_Pred4x4HorizontalUp};
  kPred[mode](dst, leftP, topP, flags, stride, stride, 0);
}

// --- Intra 8x8 of the 8x8 mode (syntax code 20): DC, vertical (2) and
// horizontal (4); anything else predicts DC.
void Predict8x8(const Vtr264DecContext* ctx, uint8_t* dst, int32_t mode, int r, int c) {
  const int32_t stride = ctx->W;
  const bool left = c > 0 || ctx->mbX > 0;
  const bool top = r > 0 || ctx->mbY > 0;
  if (mode == 2 && top) {
    for (int y = 0; y < 8; ++y) std::memcpy(dst + y * stride, dst - stride, 8);
    return;
  }
  if (mode == 4 && left) {
    for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, dst[y * stride - 1], 8);
    return;
  }
  int32_t sum = 0, dc = 128;
  if (top) for (int k = 0; k < 8; ++k) sum += dst[k - stride];
  if (left) for (int k = 0; k < 8; ++k) sum += dst[k * stride - 1];
  if (top && left) dc = (sum + 8) >> 4;
  else if (top || left) dc = (sum + 4) >> 3;
  for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, dc, 8);
}

void Predict16x16(const Vtr264DecContext* ctx, uint8_t* dst, int32_t mode) {
  const int32_t stride = ctx->W;
  const bool left = ctx->mbX > 0, top = ctx->mbY > 0;
  uint8_t leftCol[16];
  if (left) for (int k = 0; k < 16; ++k) leftCol[k] = dst[k * stride - 1];
  const uint32_t flags = (left ? kLeft : 0) | (top ? kTop : 0) | (left && top ? kTopLeft : 0);
  if ((mode == 0 && !top) || (mode == 1 && !left) || (mode == 3 && !(top && left)) || mode > 3) mode = 2;
  const uint8_t* topP = dst - stride;
  switch (mode) {
    case 0: AvcIntra_Pred16x16Vertical(dst, leftCol, topP, flags, stride); break;
    case 1: AvcIntra_Pred16x16Horizontal(dst, leftCol, topP, flags, stride); break;
    case 3: AvcIntra_Pred16x16Plane(dst, leftCol, topP, flags, stride); break;
    default: AvcIntra_Pred16x16Dc(dst, leftCol, topP, flags, stride); break;
  }
}

// H.264 chroma prediction of one 8x8 component.
void PredictChroma(const Vtr264DecContext* ctx, uint8_t* dst, int32_t mode) {
  const int32_t stride = ctx->W / 2;
  const bool left = ctx->mbX > 0, top = ctx->mbY > 0;
  if ((mode == 1 && !left) || (mode == 2 && !top) || (mode == 3 && !(top && left)) || mode > 3) mode = 0;
  const uint8_t* t = dst - stride;
  auto l = [&](int y) { return dst[y * stride - 1]; };
  switch (mode) {
    case 1:
      for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, l(y), 8);
      return;
    case 2:
      for (int y = 0; y < 8; ++y) std::memcpy(dst + y * stride, t, 8);
      return;
    case 3: {
      int32_t h = 0, v = 0;
      for (int k = 0; k < 4; ++k) {
        h += (k + 1) * (t[4 + k] - t[2 - k]);
        v += (k + 1) * (l(4 + k) - (2 - k < 0 ? t[-1] : l(2 - k)));
      }
      const int32_t a = 16 * (l(7) + t[7]);
      const int32_t bb = (34 * h + 32) >> 6, cc = (34 * v + 32) >> 6;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          const int32_t p = (a + bb * (x - 3) + cc * (y - 3) + 16) >> 5;
          dst[y * stride + x] = static_cast<uint8_t>(p < 0 ? 0 : p > 255 ? 255 : p);
        }
      }
      return;
    }
    default: break;
  }
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      int32_t st = 0, sl = 0;
      for (int k = 0; k < 4; ++k) {
        if (top) st += t[4 * qx + k];
        if (left) sl += l(4 * qy + k);
      }
      int32_t dc = 128;
      const bool corner = qx == qy;  // upper-left and lower-right use both sides
      if (corner && top && left) {
        dc = (st + sl + 4) >> 3;
      } else if (qx == 1 && qy == 0) {
        dc = top ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
      } else if (qx == 0 && qy == 1) {
        dc = left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
      } else if (top) {
        dc = (st + 2) >> 2;
      } else if (left) {
        dc = (sl + 2) >> 2;
      }
      for (int y = 0; y < 4; ++y) std::memset(dst + (4 * qy + y) * stride + 4 * qx, dc, 4);
    }
  }
}

void ChromaResidual(Vtr264DecContext* ctx) {
  if (ctx->cbp < 16) return;
  const int32_t cs = ctx->W / 2;
  g_vtr264Dsp.chromaResidualAdd8x8(ChromaAt(ctx, ctx->outU), nullptr, ctx->coef + 256, ctx->chromaDq, cs);
  g_vtr264Dsp.chromaResidualAdd8x8(ChromaAt(ctx, ctx->outV), nullptr, ctx->coef + 320, ctx->chromaDq, cs);
}

void ReconstructIntra(Vtr264DecContext* ctx) {
  uint8_t* y0 = LumaAt(ctx);
  const int32_t stride = ctx->W;
  if (ctx->flags & 0x08) {
    const int32_t mstride = ctx->W / 8;
    for (int q = 0; q < 4; ++q) {
      const int r = q >> 1, c = q & 1;
      uint8_t* dst = y0 + 8 * r * stride + 8 * c;
      const int32_t mode = ctx->intraModes[(ctx->mbY * 2 + r) * mstride + ctx->mbX * 2 + c];
      Predict8x8(ctx, dst, mode, r, c);
      if (ctx->cbp & (1 << q)) g_vtr264Dsp.idctAdd8x8(dst, nullptr, ctx->coef + 64 * q, ctx->lumaDq, stride);
    }
  } else if (ctx->kind == kVtr264KindIntra4x4) {
    const uint32_t mask = ctx->mbRec[ctx->mbIndex].mask;
    for (int blk = 0; blk < 16; ++blk) {
      const int r = blk >> 2, c = blk & 3;
      uint8_t* dst = y0 + 4 * r * stride + 4 * c;
      Predict4x4(ctx, dst, *Vtr264_ModeAt(ctx, ctx->mbX * 4 + c, ctx->mbY * 4 + r), r, c);
      if (mask & (1u << blk)) g_vtr264Dsp.idctAdd4x4(dst, nullptr, ctx->coef + 16 * blk, ctx->lumaDq, stride);
    }
  } else {
    Predict16x16(ctx, y0, ctx->i16Mode);
    // Syntax code 90 scaled the levels while parsing; syntax code 20 codes
    // plain levels, which are dequantised here like every other luma block.
    const int16_t* dq = ctx->syntax == 90 ? kOnes : ctx->lumaDq;
    if (ctx->syntax == 90 || ctx->cbp & 15) {
      for (int blk = 0; blk < 16; ++blk) {
        uint8_t* dst = y0 + 4 * (blk >> 2) * stride + 4 * (blk & 3);
        g_vtr264Dsp.idctAdd4x4(dst, nullptr, ctx->coef + 16 * blk, dq, stride);
      }
    }
  }
  PredictChroma(ctx, ChromaAt(ctx, ctx->outU), ctx->chromaMode);
  PredictChroma(ctx, ChromaAt(ctx, ctx->outV), ctx->chromaMode);
  ChromaResidual(ctx);
}

// Prediction from one reference picture (0 older, 1 newer) into luma and
// chroma destinations.
void PredictFrom(Vtr264DecContext* ctx, int which, Vtr264Mv mv, uint8_t* y, int32_t ys, uint8_t* u, uint8_t* v,
                 int32_t cs) {
  const Vtr264RefSet* r = ctx->ref;
  const int32_t ls = ctx->lumaStride, crs = ctx->chromaStride;
  const uint8_t* src = r->luma[which] + static_cast<ptrdiff_t>(kVtr264LumaBorder + ctx->mbY * 16) * ls +
                       kVtr264LumaBorder + ctx->mbX * 16;
  ctx->lumaMc(src, ls, y, ys, mv.x, mv.y);
  const int32_t mvy = mv.y + (ctx->picType == kVtr264P ? ctx->chromaFieldOffset : 0);
  const ptrdiff_t co = static_cast<ptrdiff_t>(kVtr264ChromaBorder + ctx->mbY * 8) * crs + kVtr264ChromaBorder +
                       ctx->mbX * 8;
  g_vtr264Dsp.chromaMc8x8(r->cb[which] + co, crs, u, cs, mv.x, mvy);
  g_vtr264Dsp.chromaMc8x8(r->cr[which] + co, crs, v, cs, mv.x, mvy);
}

void BiPredict(Vtr264DecContext* ctx, Vtr264Mv l0, Vtr264Mv l1) {
  alignas(16) uint8_t a[3][256], b[3][256];
  PredictFrom(ctx, 0, l0, a[0], 16, a[1], a[2], 8);
  PredictFrom(ctx, 1, l1, b[0], 16, b[1], b[2], 8);
  g_vtr264Dsp.average16x16(LumaAt(ctx), ctx->W, a[0], b[0], 16);
  g_vtr264Dsp.average8x8(ChromaAt(ctx, ctx->outU), ctx->W / 2, a[1], b[1], 8);
  g_vtr264Dsp.average8x8(ChromaAt(ctx, ctx->outV), ctx->W / 2, a[2], b[2], 8);
}

void InterPrediction(Vtr264DecContext* ctx) {
  const int32_t i = ctx->mbIndex;
  uint8_t* y = LumaAt(ctx);
  uint8_t* u = ChromaAt(ctx, ctx->outU);
  uint8_t* v = ChromaAt(ctx, ctx->outV);
  if (ctx->picType == kVtr264P) {
    PredictFrom(ctx, 1, ctx->ref->pmv[i], y, ctx->W, u, v, ctx->W / 2);
  } else if (ctx->dir == 1) {
    PredictFrom(ctx, 0, ctx->mvB[0][i], y, ctx->W, u, v, ctx->W / 2);
  } else if (ctx->dir == 2) {
    PredictFrom(ctx, 1, ctx->mvB[1][i], y, ctx->W, u, v, ctx->W / 2);
  } else if (ctx->kind == kVtr264KindSkip && ctx->syntax == 20) {
    BiPredict(ctx, ctx->mvDirect[0][i], ctx->mvDirect[1][i]);
  } else {
    BiPredict(ctx, ctx->mvB[0][i], ctx->mvB[1][i]);
  }
}

}  // namespace

void Vtr264_ReconstructCoded(Vtr264DecContext* ctx) {
  if (ctx->kind >= kVtr264KindIntra4x4) {
    ReconstructIntra(ctx);
    return;
  }
  InterPrediction(ctx);
  uint8_t* y0 = LumaAt(ctx);
  const int32_t stride = ctx->W;
  for (int q = 0; q < 4; ++q) {
    if (!(ctx->cbp & (1 << q))) continue;
    uint8_t* dst = y0 + 8 * (q >> 1) * stride + 8 * (q & 1);
    if (ctx->flags & 0x08) {
      g_vtr264Dsp.idctAdd8x8(dst, nullptr, ctx->coef + 64 * q, ctx->lumaDq, stride);
    } else {
      const int first = (q >> 1) * 8 + (q & 1) * 2;
      g_vtr264Dsp.idctAdd4x4Quad(dst, nullptr, ctx->coef + 16 * first, ctx->lumaDq, stride);
    }
  }
  ChromaResidual(ctx);
}

void Vtr264_ReconstructPSkip(Vtr264DecContext* ctx) {
  if (ctx->syntax == 90) {
    InterPrediction(ctx);
    return;
  }
  const Vtr264RefSet* r = ctx->ref;
  const uint8_t* src = r->luma[1] + static_cast<ptrdiff_t>(kVtr264LumaBorder + ctx->mbY * 16) * ctx->lumaStride +
                       kVtr264LumaBorder + ctx->mbX * 16;
  uint8_t* dst = LumaAt(ctx);
  for (int y = 0; y < 16; ++y) std::memcpy(dst + y * ctx->W, src + y * ctx->lumaStride, 16);
  const ptrdiff_t co = static_cast<ptrdiff_t>(kVtr264ChromaBorder + ctx->mbY * 8) * ctx->chromaStride +
                       kVtr264ChromaBorder + ctx->mbX * 8;
  uint8_t* u = ChromaAt(ctx, ctx->outU);
  uint8_t* v = ChromaAt(ctx, ctx->outV);
  for (int y = 0; y < 8; ++y) {
    std::memcpy(u + y * (ctx->W / 2), r->cb[1] + co + y * ctx->chromaStride, 8);
    std::memcpy(v + y * (ctx->W / 2), r->cr[1] + co + y * ctx->chromaStride, 8);
  }
}

void Vtr264_ReconstructBSkip(Vtr264DecContext* ctx) {
  const int32_t i = ctx->mbIndex;
  if (ctx->syntax == 20) {
    BiPredict(ctx, ctx->mvDirect[0][i], ctx->mvDirect[1][i]);
  } else {
    BiPredict(ctx, ctx->mvB[0][i], ctx->mvB[1][i]);
  }
}
