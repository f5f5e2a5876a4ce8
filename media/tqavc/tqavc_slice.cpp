// Slice data of CAVLC slices (I, P and B): the macroblock walk with
// neighbour availability and skip runs, the macroblock layer (types,
// prediction modes, the motion syntax of every inter type,
// coded_block_pattern, mb_qp_delta, residual blocks through the media
// layer's shared CAVLC block reader), and the parts the CABAC macroblock
// layer (tqavc_cabac.cpp) shares: the claim and finish of a macroblock,
// skipped macroblocks, I_PCM, the prediction of direct quadrants and the
// reconstruction of each macroblock into the current frame store. The loop filter runs only once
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
  // The neighbours whose samples intra prediction may read: with
  // constrained_intra_pred_flag only intra macroblocks.
  uint32_t predFlags;
};

Neighbours NeighboursOf(const TrAvcDecContext* ctx, int32_t addr, int32_t slice) {
  int32_t x, y;
  MbPosition(ctx, addr, &x, &y);
  const MbRecord* r = ctx->mbRecords;
  Neighbours n{nullptr, nullptr, 0, 0};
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
  n.predFlags = n.flags;
  if (ctx->slice.pps->constrainedIntraPred) {
    if ((n.flags & kA) && !IsIntraKind(r[addr - 1].kind)) n.predFlags &= ~kA;
    if ((n.flags & kB) && !IsIntraKind(r[addr - ctx->mbCols].kind)) n.predFlags &= ~kB;
    if ((n.flags & kC) && !IsIntraKind(r[addr - ctx->mbCols + 1].kind)) n.predFlags &= ~kC;
    if ((n.flags & kD) && !IsIntraKind(r[addr - ctx->mbCols - 1].kind)) n.predFlags &= ~kD;
  }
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

// The 4x4 coefficient scan: zig-zag in frames, the field scan in fields.
const uint8_t* Scan4x4(const TrAvcDecContext* ctx) {
  return ctx->field ? kAvcFieldScan4x4.data() : kAvcZigzag4x4.data();
}

// The chroma residual: DC of Cb and Cr when cbp chroma is 1 or 2, their AC
// blocks when it is 2.
bool ReadChroma(TrAvcDecContext* ctx, MbRecord* mb, const Neighbours& n, int32_t cbpChroma) {
  NalBits* b = &ctx->bits;
  if (cbpChroma == 0) return true;
  for (int c = 0; c < 2; ++c)
    if (AvcCavlc_ResidualChromaDc(b, ctx->coeffs + 256 + 64 * c) < 0) return false;
  if (cbpChroma < 2) return true;
  for (int c = 0; c < 2; ++c) {
    for (int blk = 0; blk < 4; ++blk) {
      int8_t count = 0;
      if (AvcCavlc_ResidualBlock(b, Scan4x4(ctx), 15, ChromaCount(mb, n, c, blk),
                                 ctx->coeffs + 256 + 64 * c + 16 * blk, &count, 15) < 0)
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

void AddChroma(TrAvcDecContext* ctx, const Pps* pps, const Planes& p, int32_t qp, bool inter = false) {
  const int32_t qpCb = kAvcChromaQp[std::clamp(qp + pps->chromaQpIndexOffset, 0, 51)];
  const int32_t qpCr = kAvcChromaQp[std::clamp(qp + pps->secondChromaQpIndexOffset, 0, 51)];
  const KernelTable* k = ctx->kernels;
  if (pps->useScaling) {
    const int list = inter ? 4 : 1;
    const int32_t* scales[2] = {pps->levelScale4x4[list][qpCb % 6], pps->levelScale4x4[list + 1][qpCr % 6]};
    const int32_t qps[2] = {qpCb, qpCr};
    k->ChromaIdctAddMatrix(p.chroma, ctx->coeffs + 256, p.stride, scales, qps);
  } else {
    k->ChromaIdctAdd(p.chroma, ctx->coeffs + 256, AvcFlatScale4x4[qpCb], AvcFlatScale4x4[qpCr], p.stride);
  }
}

Planes PlanesOf(const TrAvcDecContext* ctx, int32_t addr) {
  int32_t x, y;
  MbPosition(ctx, addr, &x, &y);
  Planes p;
  p.stride = ctx->picStride;
  p.luma = PictureLuma(ctx) + static_cast<ptrdiff_t>(16 * y) * p.stride + 16 * x;
  p.chroma = PictureChroma(ctx) + static_cast<ptrdiff_t>(8 * y) * p.stride + 16 * x;
  return p;
}

bool PcmSamples(TrAvcDecContext* ctx, MbRecord* mb, const Planes& p) {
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
  // Every block counts as coded for the arithmetic mode's contexts.
  mb->cbp = 0x2F;
  mb->codedDc = 7;
  return !NalBits_Overrun(b);
}

// The prediction mode a neighbour macroblock m offers from its 4x4 cell:
// -1 when it is not available (an inter one counts as not available under
// constrained_intra_pred_flag), 2 (DC) unless it is I_NxN.
int NeighbourMode(const MbRecord* m, int cell, const Pps* pps) {
  if (!m || (pps->constrainedIntraPred && !IsIntraKind(m->kind))) return -1;
  return m->kind == kMbI4x4 ? m->modes[cell] : 2;
}

// The scans of the four 4x4 parts of an 8x8 block read with CAVLC: part k
// takes the 8x8 zig-zag (frames) or field scan positions 4i + k.
struct Interleaved8x8 {
  uint8_t scan[4][16];
  constexpr explicit Interleaved8x8(const std::array<uint8_t, 64>& order) : scan{} {
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 16; ++i) scan[k][i] = order[4 * i + k];
  }
};
constexpr Interleaved8x8 kInterleaved8x8(kAvcZigzag8x8);
constexpr Interleaved8x8 kInterleavedField8x8(kAvcFieldScan8x8);

// The luma residual blocks of the 8x8 quadrants that cbp names: sixteen 4x4
// blocks, or with the 8x8 transform four 8x8 blocks of four interleaved
// parts each (their counts stand for the 4x4 blocks they cover).
bool ReadLuma(TrAvcDecContext* ctx, MbRecord* mb, const Neighbours& n, int32_t cbp) {
  NalBits* b = &ctx->bits;
  int16_t* coeffs = ctx->coeffs;
  for (int i = 0; i < 16; ++i) {
    if (!(cbp & (1 << (i >> 2)))) continue;
    const int r = kBlockRaster[i];
    int8_t count = 0;
    const media::Result res =
        mb->transform8x8
            ? AvcCavlc_ResidualBlock(b, (ctx->field ? kInterleavedField8x8 : kInterleaved8x8).scan[i & 3], 16,
                                     LumaCount(mb, n, r), coeffs + 64 * (i >> 2), &count, 63)
            : AvcCavlc_ResidualBlock(b, Scan4x4(ctx), 16, LumaCount(mb, n, r), coeffs + 16 * r, &count, 15);
    if (res < 0) return false;
    mb->nnz[r] = count;
  }
  return true;
}

// Whether any of the four 4x4 blocks of 8x8 block q (raster 0-3) is coded.
bool Coded8x8(const MbRecord* mb, int q) {
  const int r = 8 * (q >> 1) + 2 * (q & 1);
  return mb->nnz[r] || mb->nnz[r + 1] || mb->nnz[r + 4] || mb->nnz[r + 5];
}

// Adds the 8x8 residual of block q (raster 0-3) to the picture.
void Add8x8(TrAvcDecContext* ctx, const Pps* pps, const Planes& p, int q, int32_t qp, int list) {
  uint8_t* dst = p.luma + (q >> 1) * 8 * p.stride + (q & 1) * 8;
  const KernelTable* k = ctx->kernels;
  if (pps->useScaling) k->Idct8x8AddMatrix(dst, ctx->coeffs + 64 * q, p.stride, pps->levelScale8x8[list][qp % 6], qp);
  else k->Idct8x8Add(dst, ctx->coeffs + 64 * q, AvcFlatScale8x8[qp], p.stride);
}

void ClearMotion(MbRecord* mb) {
  mb->transform8x8 = 0;
  mb->skip = 0;
  mb->direct = 0;
  mb->cbp = 0;
  mb->chromaPredMode = 0;
  mb->codedDc = 0;
  std::memset(mb->mvd, 0, sizeof(mb->mvd));
  std::memset(mb->ref, -1, sizeof(mb->ref));
  std::memset(mb->refPic, -1, sizeof(mb->refPic));
  std::memset(mb->mv, 0, sizeof(mb->mv));
}

// ref_idx (te(v)) of a list with num active entries; -1 when out of range.
int32_t ReadRefIdx(NalBits* b, int32_t num) {
  if (num <= 1) return 0;
  if (num == 2) return NalBits_ReadBit(b) ? 0 : 1;
  const uint32_t v = NalBits_ReadUE(b);
  return v < static_cast<uint32_t>(num) ? static_cast<int32_t>(v) : -1;
}

// A vector component: prediction plus difference, kept to 16 bits (a
// damaged stream can code any difference; the prediction clamps positions).
int16_t AddMvd(int16_t pred, NalBits* b) { return static_cast<int16_t>(int64_t{pred} + NalBits_ReadSE(b)); }

// The residual of an inter macroblock onto its prediction in the picture.
void AddInterResidual(TrAvcDecContext* ctx, const Planes& p, const MbRecord* mb, int32_t qp, int32_t cbp) {
  const Pps* pps = ctx->slice.pps;
  int16_t* coeffs = ctx->coeffs;
  const KernelTable* k = ctx->kernels;
  if (mb->transform8x8) {
    for (int q = 0; q < 4; ++q)
      if (Coded8x8(mb, q)) Add8x8(ctx, pps, p, q, qp, 1);
  } else {
    // A quadrant at a time: the blocks of a coded quadrant that carry no
    // coefficients are zero and add nothing.
    for (int q = 0; q < 4; ++q) {
      if (!(cbp & (1 << q))) continue;
      uint8_t* dst = p.luma + (q >> 1) * 8 * p.stride + (q & 1) * 8;
      int16_t* block = coeffs + 16 * (8 * (q >> 1) + 2 * (q & 1));
      if (pps->useScaling) k->Idct4x4QuadAddMatrix(dst, block, p.stride, pps->levelScale4x4[3][qp % 6], qp);
      else k->Idct4x4QuadAdd(dst, block, AvcFlatScale4x4[qp], p.stride);
    }
  }
  if (cbp >> 4) AddChroma(ctx, pps, p, qp, true);
}

// The residual of an inter macroblock (coded_block_pattern onward) and the
// reconstruction on top of the prediction already in the picture.
bool InterResidual(TrAvcDecContext* ctx, int32_t* qp, MbRecord* mb, const Neighbours& n, const Planes& p,
                   bool allow8x8) {
  NalBits* b = &ctx->bits;
  const Pps* pps = ctx->slice.pps;
  const int32_t cbp = NalBits_ReadME(b, 1);
  if (cbp < 0) return false;
  mb->cbp = static_cast<uint8_t>(cbp);
  if ((cbp & 15) && pps->transform8x8Mode && allow8x8) mb->transform8x8 = static_cast<uint8_t>(NalBits_ReadBit(b));
  if (cbp > 0 && !ReadQpDelta(b, qp)) return false;
  if (!ReadLuma(ctx, mb, n, cbp)) return false;
  if (!ReadChroma(ctx, mb, n, cbp >> 4)) return false;
  if (NalBits_Overrun(b)) return false;
  AddInterResidual(ctx, p, mb, *qp, cbp);
  return true;
}

// The lists each partition of a B macroblock of mb_type 1-21 uses (bit 0
// list 0, bit 1 list 1), first and second partition.
constexpr uint8_t kBPartLists[22][2] = {
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {1, 2}, {1, 2}, {2, 1},
    {2, 1}, {1, 3}, {1, 3}, {2, 3}, {2, 3}, {3, 1}, {3, 1}, {3, 2}, {3, 2}, {3, 3}, {3, 3}};

// B sub_mb_type 1-12: the lists used and the sub-partition shape (0 8x8,
// 1 8x4, 2 4x8, 3 4x4); 0 is direct.
constexpr uint8_t kBSubLists[13] = {0, 1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 2, 3};
constexpr uint8_t kBSubShape[13] = {0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 3, 3, 3};

// Reads one vector difference, adds it to the prediction and records both.
AvcMotionVector ReadMv(NalBits* b, AvcMotionVector pred, AvcMotionVector* mvd) {
  const int16_t before[2] = {pred.x, pred.y};
  pred.x = AddMvd(pred.x, b);
  pred.y = AddMvd(pred.y, b);
  mvd->x = static_cast<int16_t>(pred.x - before[0]);
  mvd->y = static_cast<int16_t>(pred.y - before[1]);
  return pred;
}

void StoreMvd(MbRecord* mb, int list, int x, int y, int w, int h, AvcMotionVector mvd) {
  FillVectors(&mb->mvd[list][4 * y + x], 4, w, h, mvd);
}

}  // namespace

bool PredictDirectQuadrants(TrAvcDecContext* ctx, int32_t addr, const MbRecord* mb, uint32_t mask, bool whole) {
  if (whole && mask == 15) {
    // Four quadrants on the same pictures through the same vectors are one
    // 16x16 prediction (the same samples, one kernel call per list).
    bool same = true;
    for (int l = 0; l < 2 && same; ++l) {
      const AvcMotionVector v = mb->mv[l][0];
      for (int q = 1; q < 4; ++q) {
        const AvcMotionVector w = mb->mv[l][(q & 1) * 2 + (q >> 1) * 8];
        if (mb->ref[l][q] != mb->ref[l][0] || w.x != v.x || w.y != v.y) same = false;
      }
    }
    if (same) return PredictPartition(ctx, addr, mb, 0, 0, 4, 4);
  }
  for (int q = 0; q < 4; ++q) {
    if (!(mask & (1u << q))) continue;
    const int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
    if (whole) {
      if (!PredictPartition(ctx, addr, mb, x0, y0, 2, 2)) return false;
      continue;
    }
    for (int y = y0; y < y0 + 2; ++y)
      for (int x = x0; x < x0 + 2; ++x)
        if (!PredictPartition(ctx, addr, mb, x, y, 1, 1)) return false;
  }
  return true;
}

namespace {

// An inter macroblock: mb_type 0-4 of a P slice (P_L0_16x16, P_L0_L0_16x8,
// P_L0_L0_8x16, P_8x8, P_8x8ref0) or 0-22 of a B slice (B_Direct_16x16,
// the 16x16, 16x8 and 8x16 types of Table 7-14, B_8x8): partitions,
// reference indices and vector differences (all list 0 syntax before list
// 1's), prediction, then the residual.
bool DecodeInter(TrAvcDecContext* ctx, int32_t addr, int32_t* qp, int32_t mbType, MbRecord* mb, const Neighbours& n,
                 const Planes& p) {
  NalBits* b = &ctx->bits;
  const SliceHeader& sh = ctx->slice;
  const bool bSlice = sh.sliceType == 1;
  const int lists = bSlice ? 2 : 1;
  mb->kind = kMbInter;
  std::memset(mb->modes, 2, sizeof(mb->modes));
  MotionCache c;
  LoadMotionCache(ctx, addr, &c);
  // The 8x8 transform needs partitions of 8x8 samples or more.
  bool allow8x8 = true;
  if (bSlice && mbType == 0) {
    // B_Direct_16x16.
    const bool whole = PredictDirect(ctx, addr, &c, mb, 15);
    mb->direct = 0x1F;
    if (!PredictDirectQuadrants(ctx, addr, mb, 15, whole)) return false;
    return InterResidual(ctx, qp, mb, n, p, whole);
  }
  const bool eightByEight = bSlice ? mbType == 22 : mbType >= 3;
  if (!eightByEight) {
    // 16x16, 16x8 or 8x16: shape 0, 1 or 2.
    const int shape = bSlice ? (mbType < 4 ? 0 : 1 + (mbType & 1)) : mbType;
    const int parts = shape == 0 ? 1 : 2;
    uint8_t use[2] = {1, 1};
    if (bSlice) {
      use[0] = kBPartLists[mbType][0];
      use[1] = kBPartLists[mbType][1];
    }
    int32_t refs[2][2] = {{-1, -1}, {-1, -1}};
    for (int l = 0; l < lists; ++l)
      for (int i = 0; i < parts; ++i)
        if ((use[i] >> l) & 1)
          if ((refs[l][i] = ReadRefIdx(b, sh.numRefIdxActive[l])) < 0) return false;
    for (int l = 0; l < lists; ++l) {
      for (int i = 0; i < parts; ++i) {
        const int x = shape == 2 ? 2 * i : 0, y = shape == 1 ? 2 * i : 0;
        const int w = shape == 2 ? 2 : 4, h = shape == 1 ? 2 : 4;
        if (!((use[i] >> l) & 1)) {
          StoreMotion(ctx, &c, mb, l, x, y, w, h, -1, AvcMotionVector{0, 0});
          continue;
        }
        AvcMotionVector mvd;
        const AvcMotionVector mv = ReadMv(b, PredictMv(&c, l, x, y, w, h, refs[l][i], shape), &mvd);
        StoreMvd(mb, l, x, y, w, h, mvd);
        StoreMotion(ctx, &c, mb, l, x, y, w, h, refs[l][i], mv);
      }
    }
    if (NalBits_Overrun(b)) return false;
    for (int i = 0; i < parts; ++i) {
      const int x = shape == 2 ? 2 * i : 0, y = shape == 1 ? 2 * i : 0;
      if (!PredictPartition(ctx, addr, mb, x, y, shape == 2 ? 2 : 4, shape == 1 ? 2 : 4)) return false;
    }
    return InterResidual(ctx, qp, mb, n, p, true);
  }
  // Four sub-macroblocks: their types, then the direct ones' motion (their
  // blocks are neighbours of the later ones), then the syntax list by list.
  uint8_t use[4], shapes[4];
  uint32_t directMask = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t t = NalBits_ReadUE(b);
    if (t > (bSlice ? 12u : 3u)) return false;
    use[i] = bSlice ? kBSubLists[t] : 1;
    shapes[i] = static_cast<uint8_t>(bSlice ? kBSubShape[t] : t);
    if (bSlice && t == 0) directMask |= 1u << i;
    if (shapes[i] != 0) allow8x8 = false;
  }
  bool directWhole = true;
  if (directMask) {
    directWhole = PredictDirect(ctx, addr, &c, mb, directMask);
    if (!directWhole) allow8x8 = false;
    // The first blocks of quadrants 1 and 3 are not decoded yet when the
    // blocks left of them look up and right.
    for (int l = 0; l < 2; ++l) c.ref[l][1][3] = c.ref[l][3][3] = kRefUnavailable;
  }
  int32_t refs[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
  for (int l = 0; l < lists; ++l) {
    for (int i = 0; i < 4; ++i) {
      if ((directMask >> i) & 1 || !((use[i] >> l) & 1)) continue;
      refs[l][i] = mbType == 4 && !bSlice ? 0 : ReadRefIdx(b, sh.numRefIdxActive[l]);
      if (refs[l][i] < 0) return false;
    }
  }
  for (int l = 0; l < lists; ++l) {
    for (int i = 0; i < 4; ++i) {
      if ((directMask >> i) & 1) continue;
      const int x0 = 2 * (i & 1), y0 = 2 * (i >> 1);
      if (!((use[i] >> l) & 1)) {
        StoreMotion(ctx, &c, mb, l, x0, y0, 2, 2, -1, AvcMotionVector{0, 0});
        continue;
      }
      const int w = shapes[i] == 0 || shapes[i] == 1 ? 2 : 1, h = shapes[i] == 0 || shapes[i] == 2 ? 2 : 1;
      for (int y = y0; y < y0 + 2; y += h) {
        for (int x = x0; x < x0 + 2; x += w) {
          AvcMotionVector mvd;
          const AvcMotionVector mv = ReadMv(b, PredictMv(&c, l, x, y, w, h, refs[l][i], 0), &mvd);
          StoreMvd(mb, l, x, y, w, h, mvd);
          StoreMotion(ctx, &c, mb, l, x, y, w, h, refs[l][i], mv);
        }
      }
    }
  }
  if (NalBits_Overrun(b)) return false;
  if (!PredictDirectQuadrants(ctx, addr, mb, directMask, directWhole)) return false;
  for (int i = 0; i < 4; ++i) {
    if ((directMask >> i) & 1) continue;
    const int x0 = 2 * (i & 1), y0 = 2 * (i >> 1);
    const int w = shapes[i] == 0 || shapes[i] == 1 ? 2 : 1, h = shapes[i] == 0 || shapes[i] == 2 ? 2 : 1;
    for (int y = y0; y < y0 + 2; y += h)
      for (int x = x0; x < x0 + 2; x += w)
        if (!PredictPartition(ctx, addr, mb, x, y, w, h)) return false;
  }
  return InterResidual(ctx, qp, mb, n, p, allow8x8);
}

}  // namespace

bool DecodeSkip(TrAvcDecContext* ctx, int32_t addr) {
  MbRecord* mb = &ctx->mbRecords[addr];
  std::memset(mb->nnz, 0, sizeof(mb->nnz));
  std::memset(mb->modes, 2, sizeof(mb->modes));
  ClearMotion(mb);
  mb->kind = kMbInter;
  mb->skip = 1;
  MotionCache c;
  LoadMotionCache(ctx, addr, &c);
  if (ctx->slice.sliceType == 1) {
    const bool whole = PredictDirect(ctx, addr, &c, mb, 15);
    mb->direct = 0x1F;
    return PredictDirectQuadrants(ctx, addr, mb, 15, whole);
  }
  StoreMotion(ctx, &c, mb, 0, 0, 0, 4, 4, 0, PredictSkipMv(&c));
  return PredictPartition(ctx, addr, mb, 0, 0, 4, 4);
}

namespace {

constexpr AvcIntraBlockPred kPred8x8[9] = {
    AvcIntra_Pred8x8Vertical,      AvcIntra_Pred8x8Horizontal,     AvcIntra_Pred8x8Dc,
    AvcIntra_Pred8x8DiagDownLeft,  AvcIntra_Pred8x8DiagDownRight,  AvcIntra_Pred8x8VerticalRight,
    AvcIntra_Pred8x8HorizontalDown, AvcIntra_Pred8x8VerticalLeft,  AvcIntra_Pred8x8HorizontalUp};

// The availability of 8x8 block q's neighbours (kA..kD) from the macroblock's.
uint32_t Block8x8Flags(int q, uint32_t mb) {
  switch (q) {
    case 0: return (mb & (kA | kB | kD)) | ((mb & kB) ? uint32_t{kC} : 0u);
    case 1: return kA | (mb & (kB | kC)) | ((mb & kB) ? uint32_t{kD} : 0u);
    case 2: return kB | kC | (mb & kA) | ((mb & kA) ? uint32_t{kD} : 0u);
    default: return kA | kB | kD;
  }
}

// The prediction and residual of an intra macroblock whose syntax is parsed:
// cbp bits 0-3 luma, bits 4-5 chroma; Intra16x16PredMode for Intra 16x16.
void AddIntra(TrAvcDecContext* ctx, const Planes& p, const Neighbours& n, const MbRecord* mb, int32_t qp,
              int32_t cbp, int32_t chromaMode, int32_t mode16x16) {
  const Pps* pps = ctx->slice.pps;
  const KernelTable* k = ctx->kernels;
  int16_t* coeffs = ctx->coeffs;
  if (mb->kind == kMbI16x16) {
    int16_t* dc = coeffs + 384;
    uint8_t left[16];
    for (int i = 0; i < 16; ++i) left[i] = p.luma[i * p.stride - 1];
    kPred16x16[mode16x16](p.luma, left, p.luma - p.stride, n.predFlags, p.stride);
    if (pps->useScaling) {
      k->Intra16x16AddMatrix(p.luma, dc, coeffs, qp, pps->levelScale4x4[0][qp % 6], p.stride, cbp & 15);
    } else {
      k->Intra16x16Add(p.luma, dc, coeffs, AvcFlatScale4x4[qp], p.stride, cbp & 15);
    }
    std::memset(dc, 0, 16 * sizeof(int16_t));
  } else if (mb->transform8x8) {
    for (int q = 0; q < 4; ++q) {
      uint8_t* dst = p.luma + (q >> 1) * 8 * p.stride + (q & 1) * 8;
      const int r = 8 * (q >> 1) + 2 * (q & 1);
      kPred8x8[mb->modes[r]](dst, dst - 1, dst - p.stride, Block8x8Flags(q, n.predFlags), p.stride, p.stride,
                             q >> 1);
      if (Coded8x8(mb, q)) Add8x8(ctx, pps, p, q, qp, 0);
    }
  } else {
    // Block by block in the standard's order: each block's prediction reads
    // the blocks reconstructed before it.
    for (int i = 0; i < 16; ++i) {
      const int r = kBlockRaster[i];
      uint8_t* dst = p.luma + (r >> 2) * 4 * p.stride + (r & 3) * 4;
      kPred4x4[mb->modes[r]](dst, dst - 1, dst - p.stride, BlockFlags(r, n.predFlags), p.stride, p.stride, 0);
      if (mb->nnz[r] == 0) continue;
      if (pps->useScaling) k->Idct4x4AddMatrix(dst, coeffs + 16 * r, p.stride, pps->levelScale4x4[0][qp % 6], qp);
      else k->Idct4x4Add(dst, coeffs + 16 * r, AvcFlatScale4x4[qp], p.stride);
    }
  }
  PredictChroma(p, chromaMode, n.predFlags);
  if (cbp >> 4) AddChroma(ctx, pps, p, qp);
}

// I_NxN with the 8x8 transform: four prediction modes, each standing in all
// four 4x4 cells of its block (the cells neighbours predict from).
bool DecodeIntra8x8(TrAvcDecContext* ctx, int32_t* qp, MbRecord* mb, const Neighbours& n, const Planes& p) {
  NalBits* b = &ctx->bits;
  const Pps* pps = ctx->slice.pps;
  mb->kind = kMbI4x4;
  mb->transform8x8 = 1;
  for (int q = 0; q < 4; ++q) {
    const int r = 8 * (q >> 1) + 2 * (q & 1);  // the block's top-left cell
    const int bx = r & 3, by = r >> 2;
    const int left = bx > 0 ? mb->modes[r - 1] : NeighbourMode(n.a, r + 3, pps);
    const int top = by > 0 ? mb->modes[r - 4] : NeighbourMode(n.b, r + 12, pps);
    const int predicted = (left < 0 || top < 0) ? 2 : std::min(left, top);
    int mode = predicted;
    if (!NalBits_ReadBit(b)) {
      const int rem = static_cast<int>(NalBits_ReadBits(b, 3));
      mode = rem < predicted ? rem : rem + 1;
    }
    mb->modes[r] = mb->modes[r + 1] = mb->modes[r + 4] = mb->modes[r + 5] = static_cast<int8_t>(mode);
  }
  const uint32_t chromaMode = NalBits_ReadUE(b);
  if (chromaMode > 3) return false;
  const int32_t cbp = NalBits_ReadME(b, 0);
  if (cbp < 0) return false;
  mb->chromaPredMode = static_cast<uint8_t>(chromaMode);
  mb->cbp = static_cast<uint8_t>(cbp);
  if (cbp > 0 && !ReadQpDelta(b, qp)) return false;
  if (!ReadLuma(ctx, mb, n, cbp)) return false;
  if (!ReadChroma(ctx, mb, n, cbp >> 4)) return false;
  if (NalBits_Overrun(b)) return false;
  AddIntra(ctx, p, n, mb, *qp, cbp, static_cast<int32_t>(chromaMode), 0);
  return true;
}

// One macroblock of an I slice at addr: parsed, then reconstructed.
bool DecodeMacroblock(TrAvcDecContext* ctx, int32_t addr, int32_t* qp) {
  NalBits* b = &ctx->bits;
  const Pps* pps = ctx->slice.pps;
  MbRecord* mb = &ctx->mbRecords[addr];
  const Neighbours n = NeighboursOf(ctx, addr, mb->slice);
  int32_t x, y;
  MbPosition(ctx, addr, &x, &y);
  Planes p;
  p.stride = ctx->picStride;
  p.luma = PictureLuma(ctx) + static_cast<ptrdiff_t>(16 * y) * p.stride + 16 * x;
  p.chroma = PictureChroma(ctx) + static_cast<ptrdiff_t>(8 * y) * p.stride + 16 * x;
  std::memset(mb->nnz, 0, sizeof(mb->nnz));
  ClearMotion(mb);
  uint32_t mbType = NalBits_ReadUE(b);
  if (ctx->slice.sliceType == 0) {
    if (mbType < 5) return DecodeInter(ctx, addr, qp, static_cast<int32_t>(mbType), mb, n, p);
    mbType -= 5;
  } else if (ctx->slice.sliceType == 1) {
    if (mbType < 23) return DecodeInter(ctx, addr, qp, static_cast<int32_t>(mbType), mb, n, p);
    mbType -= 23;
  }
  if (mbType > 25) return false;
  if (mbType == 25) return PcmSamples(ctx, mb, p);
  int16_t* coeffs = ctx->coeffs;
  if (mbType == 0 && pps->transform8x8Mode && NalBits_ReadBit(b)) return DecodeIntra8x8(ctx, qp, mb, n, p);
  if (mbType == 0) {
    // I_NxN with 4x4 blocks: the sixteen prediction modes.
    mb->kind = kMbI4x4;
    for (int i = 0; i < 16; ++i) {
      const int r = kBlockRaster[i];
      const int bx = r & 3, by = r >> 2;
      const int left = bx > 0 ? mb->modes[r - 1] : NeighbourMode(n.a, r + 3, pps);
      const int top = by > 0 ? mb->modes[r - 4] : NeighbourMode(n.b, r + 12, pps);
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
    mb->chromaPredMode = static_cast<uint8_t>(chromaMode);
    mb->cbp = static_cast<uint8_t>(cbp);
    if (cbp > 0 && !ReadQpDelta(b, qp)) return false;
    for (int i = 0; i < 16; ++i) {
      if (!(cbp & (1 << (i >> 2)))) continue;
      const int r = kBlockRaster[i];
      int8_t count = 0;
      if (AvcCavlc_ResidualBlock(b, Scan4x4(ctx), 16, LumaCount(mb, n, r), coeffs + 16 * r, &count, 15) < 0)
        return false;
      mb->nnz[r] = count;
    }
    if (!ReadChroma(ctx, mb, n, cbp >> 4)) return false;
    if (NalBits_Overrun(b)) return false;
    AddIntra(ctx, p, n, mb, *qp, cbp, static_cast<int32_t>(chromaMode), 0);
    return true;
  }
  // I_16x16: prediction mode and coded_block_pattern from mb_type.
  const int32_t t = static_cast<int32_t>(mbType) - 1;
  const int32_t predMode = t % 4, cbpChroma = (t / 4) % 3, cbpLuma = t >= 12 ? 15 : 0;
  mb->kind = kMbI16x16;
  std::memset(mb->modes, 2, sizeof(mb->modes));
  const uint32_t chromaMode = NalBits_ReadUE(b);
  if (chromaMode > 3) return false;
  mb->chromaPredMode = static_cast<uint8_t>(chromaMode);
  mb->cbp = static_cast<uint8_t>(cbpLuma | (cbpChroma << 4));
  if (!ReadQpDelta(b, qp)) return false;
  int16_t* dc = coeffs + 384;
  int8_t dcCount = 0;
  if (AvcCavlc_ResidualBlock(b, Scan4x4(ctx), 16, LumaCount(mb, n, 0), dc, &dcCount, 15) < 0) return false;
  if (cbpLuma) {
    for (int i = 0; i < 16; ++i) {
      const int r = kBlockRaster[i];
      int8_t count = 0;
      if (AvcCavlc_ResidualBlock(b, Scan4x4(ctx), 15, LumaCount(mb, n, r), coeffs + 16 * r, &count, 15) < 0)
        return false;
      mb->nnz[r] = count;
    }
  }
  if (!ReadChroma(ctx, mb, n, cbpChroma)) return false;
  if (NalBits_Overrun(b)) return false;
  AddIntra(ctx, p, n, mb, *qp, cbpLuma | cbpChroma << 4, static_cast<int32_t>(chromaMode), predMode);
  return true;
}

}  // namespace

void ClearRecord(MbRecord* mb) {
  mb->kind = kMbInter;
  std::memset(mb->modes, 2, sizeof(mb->modes));
  std::memset(mb->nnz, 0, sizeof(mb->nnz));
  ClearMotion(mb);
}

int32_t PredictedIntraMode(const TrAvcDecContext* ctx, int32_t addr, const MbRecord* mb, int raster) {
  const Pps* pps = ctx->slice.pps;
  const MbRecord* r = ctx->mbRecords;
  const int bx = raster & 3, by = raster >> 2;
  int left, top;
  if (bx > 0) {
    left = mb->modes[raster - 1];
  } else {
    int32_t x, y;
    MbPosition(ctx, addr, &x, &y);
    const bool avail = x > 0 && r[addr - 1].slice == mb->slice;
    left = NeighbourMode(avail ? &r[addr - 1] : nullptr, raster + 3, pps);
  }
  if (by > 0) {
    top = mb->modes[raster - 4];
  } else {
    const bool avail = addr >= ctx->mbCols && r[addr - ctx->mbCols].slice == mb->slice;
    top = NeighbourMode(avail ? &r[addr - ctx->mbCols] : nullptr, raster + 12, pps);
  }
  return (left < 0 || top < 0) ? 2 : std::min(left, top);
}

bool DecodePcm(TrAvcDecContext* ctx, int32_t addr) {
  return PcmSamples(ctx, &ctx->mbRecords[addr], PlanesOf(ctx, addr));
}

void ReconstructIntra(TrAvcDecContext* ctx, int32_t addr, int32_t qp, int32_t cbp, int32_t chromaMode,
                      int32_t mode16x16) {
  const MbRecord* mb = &ctx->mbRecords[addr];
  AddIntra(ctx, PlanesOf(ctx, addr), NeighboursOf(ctx, addr, mb->slice), mb, qp, cbp, chromaMode, mode16x16);
}

void ReconstructInterResidual(TrAvcDecContext* ctx, int32_t addr, int32_t qp, int32_t cbp) {
  AddInterResidual(ctx, PlanesOf(ctx, addr), &ctx->mbRecords[addr], qp, cbp);
}

bool ClaimMacroblock(TrAvcDecContext* ctx, int32_t addr) {
  MbRecord* mb = &ctx->mbRecords[addr];
  if (mb->slice != -1) return false;
  mb->slice = ctx->sliceNumber;
  // Within a slice the walk steps one macroblock on; its first macroblock
  // takes its position by division.
  if (addr == ctx->mbAddr + 1 && addr != ctx->slice.firstMb) {
    if (++ctx->mbX == ctx->mbCols) {
      ctx->mbX = 0;
      ++ctx->mbY;
    }
  } else {
    ctx->mbX = addr % ctx->mbCols;
    ctx->mbY = addr / ctx->mbCols;
  }
  ctx->mbAddr = addr;
  // The next macroblock's record is written through from its start, and
  // its upper-right neighbour is the one record of the row above it reads
  // first: their lines are asked for while this macroblock decodes.
  if (addr + 1 < ctx->mbs) {
    const char* next = reinterpret_cast<const char*>(mb + 1);
    for (size_t i = 0; i < sizeof(MbRecord); i += 64) __builtin_prefetch(next + i, 1);
  }
  if (addr + 2 - ctx->mbCols >= 0 && addr + 2 < ctx->mbs) {
    const char* above = reinterpret_cast<const char*>(mb + 2 - ctx->mbCols);
    for (size_t i = 0; i < sizeof(MbRecord); i += 64) __builtin_prefetch(above + i);
  }
  return true;
}

void FinishMacroblock(TrAvcDecContext* ctx, int32_t addr, int32_t qp) {
  MbRecord* mb = &ctx->mbRecords[addr];
  mb->qp = static_cast<int8_t>(mb->kind == kMbPcm ? 0 : qp);
  mb->filterIdc = static_cast<uint8_t>(ctx->slice.disableDeblocking);
  mb->filterOffsetA = static_cast<int8_t>(ctx->slice.filterOffsetA);
  mb->filterOffsetB = static_cast<int8_t>(ctx->slice.filterOffsetB);
  if (ctx->slice.sliceType == 0 && mb->kind == kMbInter) PrefetchReferenceAhead(ctx, addr);
  ++ctx->pictureMbs;
  ++ctx->decodedMbs;
  if (addr == ctx->decodedPrefix) {
    ctx->decodedPrefix = addr + 1;
    // The end of a row, or a gap closed before macroblocks that slices out
    // of order decoded earlier.
    if (ctx->mbX == ctx->mbCols - 1 || (addr + 1 < ctx->mbs && ctx->mbRecords[addr + 1].slice != -1)) {
      DeblockDecodedRows(ctx);
    }
  }
}

media::Result DecodeSliceData(TrAvcDecContext* ctx) {
  if (ctx->slice.sliceType == 1) ctx->bSlices = 1;
  if (ctx->slice.pps->entropyCodingMode) return DecodeSliceDataCabac(ctx);
  NalBits* b = &ctx->bits;
  int32_t qp = ctx->slice.qp;
  int32_t addr = ctx->slice.firstMb;
  const bool inter = ctx->slice.sliceType != 2;
  auto claim = [&]() { return ClaimMacroblock(ctx, addr); };
  auto finish = [&]() {
    FinishMacroblock(ctx, addr, qp);
    ++addr;
  };
  for (;;) {
    if (inter) {
      const uint32_t run = NalBits_ReadUE(b);
      if (NalBits_Overrun(b) || run > static_cast<uint32_t>(ctx->mbs - addr)) return media::kErrStream;
      for (uint32_t i = 0; i < run; ++i) {
        if (!claim() || !DecodeSkip(ctx, addr)) return media::kErrStream;
        finish();
      }
      if (run > 0 && !NalBits_MoreData(b)) return media::kOk;
      if (addr >= ctx->mbs) return media::kErrStream;
    }
    if (!claim()) return media::kErrStream;
    if (!DecodeMacroblock(ctx, addr, &qp)) {
      // The coefficient buffer must be zero for the next macroblock.
      std::memset(ctx->coeffs, 0, 400 * sizeof(int16_t));
      return media::kErrStream;
    }
    finish();
    if (!NalBits_MoreData(b)) return media::kOk;
    if (addr >= ctx->mbs) return media::kErrStream;  // data past the picture's last macroblock
  }
}

}  // namespace tqavc
}  // namespace media
