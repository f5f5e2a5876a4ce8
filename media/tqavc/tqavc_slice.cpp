// Slice data of intra CAVLC slices: the macroblock walk with neighbour
// availability, the macroblock layer (types, prediction modes,
// coded_block_pattern, mb_qp_delta, residual blocks through the media
// layer's shared CAVLC block reader) and the reconstruction of each
// macroblock into the current frame store. The loop filter runs only once
// the picture is whole, so the picture itself holds the unfiltered
// neighbours that intra prediction reads.
#include <algorithm>
#include <cstring>

#include "avc/avc_cavlc.h"
#include "avc/avc_tables.h"
#include "avc/kernels/avc_kernels.h"
#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {
namespace {

enum : uint32_t { kA = 1, kB = 2, kC = 4, kD = 8 };

constexpr AvcIntraBlockPred kPred4x4[9] = {
    AvcIntra_Pred4x4Vertical,      AvcIntra_Pred4x4Horizontal,     AvcIntra_Pred4x4Dc,
    AvcIntra_Pred4x4DiagDownLeft,  AvcIntra_Pred4x4DiagDownRight,  AvcIntra_Pred4x4VerticalRight,
    AvcIntra_Pred4x4HorizontalDown, AvcIntra_Pred4x4VerticalLeft,  AvcIntra_Pred4x4HorizontalUp};
// intra_chroma_pred_mode order: DC, horizontal, vertical, plane.
constexpr AvcIntraMbPred kPredChroma[4] = {AvcIntra_PredChromaDc, AvcIntra_PredChromaHorizontal,
                                           AvcIntra_PredChromaVertical, AvcIntra_PredChromaPlane};
// Intra16x16PredMode order: vertical, horizontal, DC, plane.
constexpr AvcIntraMbPred kPred16x16[4] = {AvcIntra_Pred16x16Vertical, AvcIntra_Pred16x16Horizontal,
                                          AvcIntra_Pred16x16Dc, AvcIntra_Pred16x16Plane};

// Raster number 4y + x of the 4x4 blocks in the standard's block order.
constexpr uint8_t kBlockRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

constexpr int8_t kUnavailable = -64;

int BlockOrder(int raster) {
  for (int i = 0; i < 16; ++i)
    if (kBlockRaster[i] == raster) return i;
  return 16;
}

// The availability of a 4x4 block's neighbours (kA left, kB top, kC top-right,
// kD top-left) from the macroblock's neighbour availability.
uint32_t BlockFlags(int raster, uint32_t mb) {
  const int x = raster & 3, y = raster >> 2;
  uint32_t f = 0;
  if (x > 0 || (mb & kA)) f |= kA;
  if (y > 0 || (mb & kB)) f |= kB;
  if (y == 0) {
    if (x < 3 ? (mb & kB) : (mb & kC)) f |= kC;
    if (x == 0 ? (mb & kD) : (mb & kB)) f |= kD;
  } else {
    if (x < 3 && BlockOrder(raster - 3) < BlockOrder(raster)) f |= kC;
    if (x > 0 || (mb & kA)) f |= kD;
  }
  return f;
}

struct Neighbours {
  const MbRecord* a;  // left, null when not available
  const MbRecord* b;  // above
  uint32_t flags;     // kA..kD
};

Neighbours NeighboursOf(const TrAvcDecContext* ctx, int32_t addr, int32_t slice) {
  const int32_t x = addr % ctx->mbCols, y = addr / ctx->mbCols;
  const MbRecord* r = ctx->mbRecords;
  Neighbours n{nullptr, nullptr, 0};
  if (x > 0 && r[addr - 1].slice == slice) {
    n.a = &r[addr - 1];
    n.flags |= kA;
  }
  if (y > 0 && r[addr - ctx->mbCols].slice == slice) {
    n.b = &r[addr - ctx->mbCols];
    n.flags |= kB;
  }
  if (y > 0 && x + 1 < ctx->mbCols && r[addr - ctx->mbCols + 1].slice == slice) n.flags |= kC;
  if (y > 0 && x > 0 && r[addr - ctx->mbCols - 1].slice == slice) n.flags |= kD;
  return n;
}

// The predicted count nC of luma block `raster` (clause 9.2.1).
int32_t LumaCount(const MbRecord* mb, const Neighbours& n, int raster) {
  const int x = raster & 3, y = raster >> 2;
  const int8_t left = x > 0 ? mb->nnz[raster - 1] : n.a ? n.a->nnz[raster + 3] : kUnavailable;
  const int8_t top = y > 0 ? mb->nnz[raster - 4] : n.b ? n.b->nnz[raster + 12] : kUnavailable;
  return AvcCavlc_PredictedCount(left, top);
}

int32_t ChromaCount(const MbRecord* mb, const Neighbours& n, int c, int blk) {
  const int base = 16 + 4 * c;
  const int x = blk & 1, y = blk >> 1;
  const int8_t left = x > 0 ? mb->nnz[base + blk - 1] : n.a ? n.a->nnz[base + blk + 1] : kUnavailable;
  const int8_t top = y > 0 ? mb->nnz[base + blk - 2] : n.b ? n.b->nnz[base + blk + 2] : kUnavailable;
  return AvcCavlc_PredictedCount(left, top);
}

// The chroma residual: DC of Cb and Cr when cbp chroma is 1 or 2, their AC
// blocks when it is 2.
bool ReadChroma(TrAvcDecContext* ctx, MbRecord* mb, const Neighbours& n, int32_t cbpChroma) {
  NalBits* b = &ctx->bits;
  if (cbpChroma == 0) return true;
  for (int c = 0; c < 2; ++c)
    if (!AvcCavlc_ResidualChromaDc(b, ctx->coeffs + 256 + 64 * c)) return false;
  if (cbpChroma < 2) return true;
  for (int c = 0; c < 2; ++c) {
    for (int blk = 0; blk < 4; ++blk) {
      int8_t count = 0;
      if (!AvcCavlc_ResidualBlock(b, kAvcZigzag4x4.data(), 15, ChromaCount(mb, n, c, blk),
                                  ctx->coeffs + 256 + 64 * c + 16 * blk, &count, 15))
        return false;
      mb->nnz[16 + 4 * c + blk] = count;
    }
  }
  return true;
}

// mb_qp_delta within -26..25 (clause 7.4.5), applied to *qp.
bool ReadQpDelta(NalBits* b, int32_t* qp) {
  const int32_t delta = NalBits_ReadSE(b);
  if (delta < -26 || delta > 25) return false;
  *qp = (*qp + delta + 52) % 52;
  return true;
}

struct Planes {
  uint8_t* luma;
  uint8_t* chroma;
  int32_t stride;
};

void PredictChroma(const Planes& p, int32_t mode, uint32_t flags) {
  // The left column as 8 Cb/Cr pairs, the top row (with the top-left pair in
  // front of it) read from the picture.
  uint8_t left[16];
  for (int i = 0; i < 8; ++i) {
    left[2 * i] = p.chroma[i * p.stride - 2];
    left[2 * i + 1] = p.chroma[i * p.stride - 1];
  }
  kPredChroma[mode](p.chroma, left, p.chroma - p.stride, flags, p.stride);
}

void AddChroma(TrAvcDecContext* ctx, const Pps* pps, const Planes& p, int32_t qp) {
  const int32_t qpCb = kAvcChromaQp[std::clamp(qp + pps->chromaQpOffset, 0, 51)];
  const int32_t qpCr = kAvcChromaQp[std::clamp(qp + pps->secondChromaQpOffset, 0, 51)];
  const KernelTable* k = Kernels();
  if (pps->useMatrix) {
    const int32_t* scales[2] = {pps->levelScale4x4[1][qpCb % 6], pps->levelScale4x4[2][qpCr % 6]};
    const int32_t qps[2] = {qpCb, qpCr};
    k->ChromaIdctAddMatrix(p.chroma, ctx->coeffs + 256, p.stride, scales, qps);
  } else {
    k->ChromaIdctAdd(p.chroma, ctx->coeffs + 256, AvcFlatScale4x4[qpCb], AvcFlatScale4x4[qpCr], p.stride);
  }
}

bool DecodePcm(TrAvcDecContext* ctx, MbRecord* mb, const Planes& p) {
  NalBits* b = &ctx->bits;
  NalBits_ByteAlign(b);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) p.luma[y * p.stride + x] = static_cast<uint8_t>(NalBits_ReadBits(b, 8));
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) p.chroma[y * p.stride + 2 * x + c] = static_cast<uint8_t>(NalBits_ReadBits(b, 8));
  mb->kind = kMbPcm;
  std::memset(mb->modes, 2, sizeof(mb->modes));
  std::memset(mb->nnz, 16, sizeof(mb->nnz));
  return !NalBits_Overrun(b);
}

// One macroblock of an I slice at addr: parsed, then reconstructed.
bool DecodeMacroblock(TrAvcDecContext* ctx, int32_t addr, int32_t* qp) {
  NalBits* b = &ctx->bits;
  const Pps* pps = ctx->slice.pps;
  MbRecord* mb = &ctx->mbRecords[addr];
  const Neighbours n = NeighboursOf(ctx, addr, mb->slice);
  const int32_t x = addr % ctx->mbCols, y = addr / ctx->mbCols;
  Planes p;
  p.stride = ctx->stride;
  p.luma = ctx->current->luma + static_cast<ptrdiff_t>(16 * y) * p.stride + 16 * x;
  p.chroma = ctx->current->chroma + static_cast<ptrdiff_t>(8 * y) * p.stride + 16 * x;
  std::memset(mb->nnz, 0, sizeof(mb->nnz));
  const uint32_t mbType = NalBits_ReadUE(b);
  if (mbType > 25) return false;
  if (mbType == 25) return DecodePcm(ctx, mb, p);
  const KernelTable* k = Kernels();
  int16_t* coeffs = ctx->coeffs;
  if (mbType == 0) {
    // I_NxN with 4x4 blocks: the sixteen prediction modes.
    mb->kind = kMbI4x4;
    for (int i = 0; i < 16; ++i) {
      const int r = kBlockRaster[i];
      const int bx = r & 3, by = r >> 2;
      const int left = bx > 0 ? mb->modes[r - 1] : n.a ? (n.a->kind == kMbI4x4 ? n.a->modes[r + 3] : 2) : -1;
      const int top = by > 0 ? mb->modes[r - 4] : n.b ? (n.b->kind == kMbI4x4 ? n.b->modes[r + 12] : 2) : -1;
      const int predicted = (left < 0 || top < 0) ? 2 : std::min(left, top);
      int mode = predicted;
      if (!NalBits_ReadBit(b)) {
        const int rem = static_cast<int>(NalBits_ReadBits(b, 3));
        mode = rem < predicted ? rem : rem + 1;
      }
      mb->modes[r] = static_cast<int8_t>(mode);
    }
    const uint32_t chromaMode = NalBits_ReadUE(b);
    if (chromaMode > 3) return false;
    const int32_t cbp = NalBits_ReadME(b, 0);
    if (cbp < 0) return false;
    if (cbp > 0 && !ReadQpDelta(b, qp)) return false;
    for (int i = 0; i < 16; ++i) {
      if (!(cbp & (1 << (i >> 2)))) continue;
      const int r = kBlockRaster[i];
      int8_t count = 0;
      if (!AvcCavlc_ResidualBlock(b, kAvcZigzag4x4.data(), 16, LumaCount(mb, n, r), coeffs + 16 * r, &count, 15))
        return false;
      mb->nnz[r] = count;
    }
    if (!ReadChroma(ctx, mb, n, cbp >> 4)) return false;
    if (NalBits_Overrun(b)) return false;
    // Reconstruction, block by block in the standard's order: each block's
    // prediction reads the blocks reconstructed before it.
    for (int i = 0; i < 16; ++i) {
      const int r = kBlockRaster[i];
      uint8_t* dst = p.luma + (r >> 2) * 4 * p.stride + (r & 3) * 4;
      kPred4x4[mb->modes[r]](dst, dst - 1, dst - p.stride, BlockFlags(r, n.flags), p.stride, p.stride, 0);
      if (mb->nnz[r] == 0) continue;
      if (pps->useMatrix) k->Idct4x4AddMatrix(dst, coeffs + 16 * r, p.stride, pps->levelScale4x4[0][*qp % 6], *qp);
      else k->Idct4x4Add(dst, coeffs + 16 * r, AvcFlatScale4x4[*qp], p.stride);
    }
    PredictChroma(p, static_cast<int32_t>(chromaMode), n.flags);
    if (cbp >> 4) AddChroma(ctx, pps, p, *qp);
    return true;
  }
  // I_16x16: prediction mode and coded_block_pattern from mb_type.
  const int32_t t = static_cast<int32_t>(mbType) - 1;
  const int32_t predMode = t % 4, cbpChroma = (t / 4) % 3, cbpLuma = t >= 12 ? 15 : 0;
  mb->kind = kMbI16x16;
  std::memset(mb->modes, 2, sizeof(mb->modes));
  const uint32_t chromaMode = NalBits_ReadUE(b);
  if (chromaMode > 3) return false;
  if (!ReadQpDelta(b, qp)) return false;
  int16_t* dc = coeffs + 384;
  int8_t dcCount = 0;
  if (!AvcCavlc_ResidualBlock(b, kAvcZigzag4x4.data(), 16, LumaCount(mb, n, 0), dc, &dcCount, 15)) return false;
  if (cbpLuma) {
    for (int i = 0; i < 16; ++i) {
      const int r = kBlockRaster[i];
      int8_t count = 0;
      if (!AvcCavlc_ResidualBlock(b, kAvcZigzag4x4.data(), 15, LumaCount(mb, n, r), coeffs + 16 * r, &count, 15))
        return false;
      mb->nnz[r] = count;
    }
  }
  if (!ReadChroma(ctx, mb, n, cbpChroma)) return false;
  if (NalBits_Overrun(b)) return false;
  uint8_t left[16];
  for (int i = 0; i < 16; ++i) left[i] = p.luma[i * p.stride - 1];
  kPred16x16[predMode](p.luma, left, p.luma - p.stride, n.flags, p.stride);
  if (pps->useMatrix) {
    k->Intra16x16AddMatrix(p.luma, dc, coeffs, *qp, pps->levelScale4x4[0][*qp % 6], p.stride, cbpLuma);
  } else {
    k->Intra16x16Add(p.luma, dc, coeffs, AvcFlatScale4x4[*qp], p.stride, cbpLuma);
  }
  std::memset(dc, 0, 16 * sizeof(int16_t));
  PredictChroma(p, static_cast<int32_t>(chromaMode), n.flags);
  if (cbpChroma) AddChroma(ctx, pps, p, *qp);
  return true;
}

}  // namespace

int32_t DecodeSliceData(TrAvcDecContext* ctx) {
  NalBits* b = &ctx->bits;
  int32_t qp = ctx->slice.qp;
  int32_t addr = ctx->slice.firstMb;
  const int32_t slice = ctx->sliceNumber;
  for (;;) {
    MbRecord* mb = &ctx->mbRecords[addr];
    if (mb->slice != -1) return 0;  // a macroblock decoded twice
    mb->slice = slice;
    if (!DecodeMacroblock(ctx, addr, &qp)) {
      // The coefficient buffer must be zero for the next macroblock.
      std::memset(ctx->coeffs, 0, 400 * sizeof(int16_t));
      return 0;
    }
    mb->qp = static_cast<int8_t>(mb->kind == kMbPcm ? 0 : qp);
    mb->filterIdc = static_cast<uint8_t>(ctx->slice.disableDeblocking);
    mb->filterOffsetA = static_cast<int8_t>(ctx->slice.filterOffsetA);
    mb->filterOffsetB = static_cast<int8_t>(ctx->slice.filterOffsetB);
    ++ctx->pictureMbs;
    ++ctx->decodedMbs;
    ++addr;
    if (!NalBits_MoreData(b)) return ctx->pictureMbs == ctx->mbs ? 2 : 1;
    if (addr >= ctx->mbs) return 0;  // data past the picture's last macroblock
  }
}

}  // namespace tqavc
}  // namespace media
