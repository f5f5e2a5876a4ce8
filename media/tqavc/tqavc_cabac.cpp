// Slice data of slices whose picture parameter set selects the arithmetic
// entropy mode: the start of the slice's engine, the macroblock walk with
// mb_skip_flag and end_of_slice_flag, and every syntax element of the
// macroblock layer with its context selection (mb_type of I, P and B slices,
// sub_mb_type, the intra prediction modes, ref_idx, mvd, coded_block_pattern,
// transform_size_8x8_flag, mb_qp_delta, coded_block_flag and the residual
// blocks). The engine, its context initialisation, the residual block reader
// and the ref_idx, mvd and sub_mb_type readers are the media layer's
// (media/avc/avc_cabac.h). A parsed macroblock goes into the same record and
// coefficient buffer as the variable-length-code mode's, and the shared
// reconstruction (tqavc_slice.cpp) does the rest.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "avc/avc_cabac.h"
#include "avc/avc_tables.h"
#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {
namespace {

constexpr int32_t kSliceP = 0, kSliceB = 1, kSliceI = 2;
// MbRecord::direct beside the quadrant bits: the whole macroblock's motion is
// direct (B_Skip, B_Direct_16x16).
constexpr uint8_t kWholeDirect = 0x10;
// MbRecord::codedDc: the coded DC blocks.
constexpr uint8_t kLumaDc = 1, kCbDc = 2;

// Raster number 4y + x of the 4x4 blocks in the standard's block order.
constexpr uint8_t kBlockRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
// Chroma DC coefficient k goes to coefficient 0 of chroma block k.
constexpr uint8_t kChromaDcScan[4] = {0, 16, 32, 48};

// Partition list use of the B mb_type values 1-21 (Table 7-14): bit 0
// partition 0 from list 0, bit 1 from list 1; bits 2-3 the same for
// partition 1. Index 0 stands for P macroblocks (list 0 only).
constexpr uint8_t kBLists[22] = {5,  1,  2,  3,  5,  5,  10, 10, 9,  9,  6,
                                 6,  13, 13, 14, 14, 7,  7,  11, 11, 15, 15};

// A macroblock being parsed and its neighbours as the context rules see
// them: null when not available in the slice.
struct Mb {
  TrAvcDecContext* ctx;
  AvcCabac* e;
  uint8_t* s;
  int32_t addr;
  MbRecord* mb;
  const MbRecord* left;
  const MbRecord* top;
  bool intra;
};

Mb Load(TrAvcDecContext* ctx, int32_t addr) {
  const MbRecord* r = ctx->mbRecords;
  MbRecord* mb = &ctx->mbRecords[addr];
  int32_t x, y;
  MbPosition(ctx, addr, &x, &y);
  Mb m{ctx, &ctx->cabac, ctx->cabacStates, addr, mb, nullptr, nullptr, false};
  if (x > 0 && r[addr - 1].slice == mb->slice) m.left = &r[addr - 1];
  if (y > 0 && r[addr - ctx->mbCols].slice == mb->slice) m.top = &r[addr - ctx->mbCols];
  return m;
}

int32_t Bin(Mb& m, int ctxIdx) { return AvcCabac_Decision(m.e, m.s + ctxIdx); }

// --- mb_type -------------------------------------------------------------------

// An intra mb_type (I slices), or the suffix after the intra prefix of P and
// B slices, in the numbering of I slices: 0 I_NxN, 1-24 Intra 16x16, 25 I_PCM.
int32_t DecodeIntraType(Mb& m, int32_t sliceType) {
  int first;
  if (sliceType == kSliceI) {
    auto cond = [](const MbRecord* n) { return n && n->kind != kMbI4x4 ? 1 : 0; };
    first = Bin(m, 3 + cond(m.left) + cond(m.top));
  } else {
    first = Bin(m, sliceType == kSliceP ? 17 : 32);
  }
  if (!first) return 0;
  if (AvcCabac_DecodeTerminate(m.e)) return 25;
  // The bins of the luma pattern, the chroma pattern (one or two) and the
  // two prediction mode bins.
  static constexpr uint8_t kSuffix[3][5] = {{18, 19, 19, 20, 20}, {33, 34, 34, 35, 35}, {6, 7, 8, 9, 10}};
  const uint8_t* c = kSuffix[sliceType];
  const int luma = Bin(m, c[0]);
  int chroma = 0;
  if (Bin(m, c[1])) chroma = 1 + Bin(m, c[2]);
  const int hi = Bin(m, c[3]);
  const int lo = Bin(m, c[4]);
  return 1 + 2 * hi + lo + 4 * chroma + 12 * luma;
}

// mb_type of a B macroblock: 0-22 (Table 7-14), or 23 + the intra type.
int32_t DecodeBType(Mb& m) {
  auto cond = [](const MbRecord* n) { return n && !(n->direct & kWholeDirect) ? 1 : 0; };
  if (!Bin(m, 27 + cond(m.left) + cond(m.top))) return 0;
  if (!Bin(m, 30)) return 1 + Bin(m, 32);
  int bits = Bin(m, 31) << 3;
  bits |= Bin(m, 32) << 2;
  bits |= Bin(m, 32) << 1;
  bits |= Bin(m, 32);
  if (bits < 8) return bits + 3;
  if (bits == 13) return 23 + DecodeIntraType(m, kSliceB);
  if (bits == 14) return 11;
  if (bits == 15) return 22;
  return ((bits << 1) | Bin(m, 32)) - 4;
}

// --- Intra prediction syntax ---------------------------------------------------------

void DecodeIntraModes(Mb& m) {
  MbRecord* mb = m.mb;
  const int step = mb->transform8x8 ? 4 : 1;
  for (int i = 0; i < 16; i += step) {
    const int r = kBlockRaster[i];
    const int predicted = PredictedIntraMode(m.ctx, m.addr, mb, r);
    int mode = predicted;
    if (!Bin(m, 68)) {
      int rem = Bin(m, 69);
      rem |= Bin(m, 69) << 1;
      rem |= Bin(m, 69) << 2;
      mode = rem < predicted ? rem : rem + 1;
    }
    mb->modes[r] = static_cast<int8_t>(mode);
    if (step == 4) mb->modes[r + 1] = mb->modes[r + 4] = mb->modes[r + 5] = static_cast<int8_t>(mode);
  }
}

int32_t DecodeChromaMode(Mb& m) {
  auto cond = [](const MbRecord* n) {
    return n && IsIntraKind(n->kind) && n->kind != kMbPcm && n->chromaPredMode != 0 ? 1 : 0;
  };
  if (!Bin(m, 64 + cond(m.left) + cond(m.top))) return 0;
  if (!Bin(m, 67)) return 1;
  return 2 + Bin(m, 67);
}

bool DecodeTransform8x8(Mb& m) {
  auto cond = [](const MbRecord* n) { return n && n->transform8x8 ? 1 : 0; };
  return Bin(m, 399 + cond(m.left) + cond(m.top)) != 0;
}

// --- coded_block_pattern and mb_qp_delta -------------------------------------------

int32_t DecodeCbp(Mb& m) {
  // A missing neighbour counts as having every luma block coded.
  const int32_t left = m.left ? m.left->cbp : 0x0F;
  const int32_t top = m.top ? m.top->cbp : 0x0F;
  const int b0 = Bin(m, 73 + !(left & 2) + 2 * !(top & 4));
  const int b1 = Bin(m, 73 + !b0 + 2 * !(top & 8));
  const int b2 = Bin(m, 73 + !(left & 8) + 2 * !b0);
  const int b3 = Bin(m, 73 + !b2 + 2 * !b1);
  int32_t cbp = b0 | b1 << 1 | b2 << 2 | b3 << 3;
  const int32_t cl = m.left ? (m.left->cbp >> 4) & 3 : 0;
  const int32_t ct = m.top ? (m.top->cbp >> 4) & 3 : 0;
  if (Bin(m, 77 + (cl != 0) + 2 * (ct != 0))) cbp |= (1 + Bin(m, 81 + (cl == 2) + 2 * (ct == 2))) << 4;
  return cbp;
}

// mb_qp_delta within -26..25, applied to *qp; false outside.
bool DecodeQpDelta(Mb& m, int32_t* qp) {
  TrAvcDecContext* ctx = m.ctx;
  int k = 0;
  if (Bin(m, 60 + (ctx->lastQpDelta != 0))) {
    k = 1;
    if (Bin(m, 62)) {
      k = 2;
      // Past 52 no value is valid: the loop stops there.
      while (k < 53 && Bin(m, 63)) ++k;
    }
  }
  const int32_t delta = (k & 1) ? (k + 1) / 2 : -(k / 2);
  if (delta < -26 || delta > 25) return false;
  ctx->lastQpDelta = delta;
  *qp = (*qp + delta + 52) % 52;
  return true;
}

// --- Residual ------------------------------------------------------------------

// coded_block_flag's condition for a neighbouring 4x4 block's count: -1
// stands for a block outside the slice, which counts as coded next to an
// intra macroblock.
inline int Coded(int count, bool intra) { return count > 0 || (count < 0 && intra) ? 1 : 0; }

// One 4x4-type block (ctxBlockCat 1, 2 or 4) with its coded_block_flag from
// the counts of the blocks left (a) and above (b). Its count is returned.
int8_t CountedBlock(Mb& m, int cat, int a, int b, const uint8_t* scan, int16_t* dst) {
  if (!Bin(m, 85 + 4 * cat + Coded(a, m.intra) + 2 * Coded(b, m.intra))) return 0;
  return static_cast<int8_t>(AvcCabac_DecodeResidualBlock(m.e, cat, m.ctx->field ? 1 : 0, scan, dst));
}

// The sixteen luma 4x4 blocks of ctxBlockCat cat (1 or 2) whose 8x8
// quadrants cbp names, in the standard's order. Their coded_block_flag
// conditions come from a 5 x 5 table of coded bits: row 0 the upper
// macroblock's bottom blocks, column 0 the left one's right blocks (a
// missing neighbour counts as coded next to an intra macroblock), the rest
// filled in as the blocks are read.
void LumaBlocks(Mb& m, int cat, int32_t cbp, const uint8_t* scan, int16_t* coeffs) {
  MbRecord* mb = m.mb;
  const uint8_t missing = m.intra ? 1 : 0;
  uint8_t coded[25];
  std::memset(coded, 0, sizeof coded);
  for (int i = 0; i < 4; ++i) {
    coded[1 + i] = m.top ? m.top->nnz[12 + i] != 0 : missing;
    coded[5 * (1 + i)] = m.left ? m.left->nnz[4 * i + 3] != 0 : missing;
  }
  uint8_t* states = m.s + 85 + 4 * cat;
  const int field = m.ctx->field ? 1 : 0;
  for (int i = 0; i < 16; ++i) {
    if (!(cbp & (1 << (i >> 2)))) {
      i |= 3;  // the quadrant's other three blocks are not coded either
      continue;
    }
    const int r = kBlockRaster[i];
    const int at = 5 * (1 + (r >> 2)) + 1 + (r & 3);
    if (!AvcCabac_Decision(m.e, states + coded[at - 1] + 2 * coded[at - 5])) continue;
    const int n = AvcCabac_DecodeResidualBlock(m.e, cat, field, scan, coeffs + 16 * r);
    mb->nnz[r] = static_cast<int8_t>(n);
    coded[at] = 1;
  }
}

bool DecodeResidual(Mb& m, int32_t cbp) {
  MbRecord* mb = m.mb;
  int16_t* coeffs = m.ctx->coeffs;
  const uint8_t* scan = m.ctx->field ? kAvcFieldScan4x4.data() : kAvcZigzag4x4.data();
  const int32_t field = m.ctx->field ? 1 : 0;
  if (mb->kind == kMbI16x16) {
    // The DC block: its neighbours' DC flags; a missing one counts as coded.
    auto dc = [](const MbRecord* n) { return n ? n->codedDc & kLumaDc : 1; };
    if (Bin(m, 85 + dc(m.left) + 2 * dc(m.top))) {
      AvcCabac_DecodeResidualBlock(m.e, 0, field, scan, coeffs + 384);
      mb->codedDc |= kLumaDc;
    }
    if (cbp & 15) LumaBlocks(m, 1, 15, scan + 1, coeffs);
  } else if (mb->transform8x8) {
    // No coded_block_flag: a coded 8x8 block has at least one coefficient,
    // and its count stands in all four of its cells.
    for (int q = 0; q < 4; ++q) {
      if (!(cbp & (1 << q))) continue;
      const int8_t n = static_cast<int8_t>(AvcCabac_DecodeResidualBlock(m.e, 5, field, nullptr, coeffs + 64 * q));
      const int r = 8 * (q >> 1) + 2 * (q & 1);
      mb->nnz[r] = mb->nnz[r + 1] = mb->nnz[r + 4] = mb->nnz[r + 5] = n;
    }
  } else {
    LumaBlocks(m, 2, cbp, scan, coeffs);
  }
  const int32_t chroma = cbp >> 4;
  if (chroma) {
    for (int c = 0; c < 2; ++c) {
      const int intra = m.intra ? 1 : 0;
      auto dc = [c, intra](const MbRecord* n) { return n ? (n->codedDc >> (1 + c)) & 1 : intra; };
      if (Bin(m, 85 + 12 + dc(m.left) + 2 * dc(m.top))) {
        AvcCabac_DecodeResidualBlock(m.e, 3, field, kChromaDcScan, coeffs + 256 + 64 * c);
        mb->codedDc = static_cast<uint8_t>(mb->codedDc | kCbDc << c);
      }
    }
  }
  if (chroma == 2) {
    for (int c = 0; c < 2; ++c) {
      const int base = 16 + 4 * c;
      for (int blk = 0; blk < 4; ++blk) {
        const int x = blk & 1, y = blk >> 1;
        const int a = x ? mb->nnz[base + blk - 1] : m.left ? m.left->nnz[base + blk + 1] : -1;
        const int b = y ? mb->nnz[base + blk - 2] : m.top ? m.top->nnz[base + blk + 2] : -1;
        mb->nnz[base + blk] = CountedBlock(m, 4, a, b, scan + 1, coeffs + 256 + 64 * c + 16 * blk);
      }
    }
  }
  // A damaged slice runs the engine past its data: stop once it has read
  // more than 8 bytes of zeros beyond the payload.
  return m.e->bytes <= m.e->end + 8;
}

// --- Motion ------------------------------------------------------------------

// The motion syntax's view of the current macroblock while it is parsed:
// the reference index per list and 8x8 block (-1 none yet).
struct Motion {
  int8_t ref[2][4];
};

// ref_idx's condition from the 4x4 block (bx, by) of the current macroblock's
// frame (-1: the neighbour's): its reference index above 0, not from direct
// or skipped motion.
int RefCond(const Mb& m, const Motion& cur, int l, int bx, int by) {
  if (bx >= 0 && by >= 0) {
    const int q = (by >> 1) * 2 + (bx >> 1);
    if ((m.mb->direct >> q) & 1) return 0;
    return cur.ref[l][q] > 0 ? 1 : 0;
  }
  const MbRecord* n = bx < 0 ? m.left : m.top;
  if (!n || n->skip) return 0;
  const int nx = bx < 0 ? 3 : bx, ny = by < 0 ? 3 : by;
  const int q = (ny >> 1) * 2 + (nx >> 1);
  if ((n->direct >> q) & 1) return 0;
  return n->ref[l][q] > 0 ? 1 : 0;
}

// The magnitude of the vector difference of component comp at 4x4 block
// (bx, by) (-1: the neighbour's); 0 outside the slice.
int MvdAt(const Mb& m, int l, int bx, int by, int comp) {
  const MbRecord* n = m.mb;
  if (bx < 0 || by < 0) {
    n = bx < 0 ? m.left : m.top;
    if (!n) return 0;
    bx = bx < 0 ? 3 : bx;
    by = by < 0 ? 3 : by;
  }
  const AvcMotionVector d = n->mvd[l][4 * by + bx];
  return std::abs(comp ? d.y : d.x);
}

bool DecodeRef(Mb& m, Motion* cur, int l, int x, int y, int w, int h, int32_t* ref) {
  const int32_t count = m.ctx->slice.numRefIdxActive[l];
  int32_t v = 0;
  if (count > 1) {
    const int inc = RefCond(m, *cur, l, x - 1, y) + 2 * RefCond(m, *cur, l, x, y - 1);
    v = AvcCabac_DecodeRefIdx(m.e, inc, count);
    if (v < 0) return false;
  }
  for (int j = y; j < y + h; j += 2)
    for (int i = x; i < x + w; i += 2) cur->ref[l][(j >> 1) * 2 + (i >> 1)] = static_cast<int8_t>(v);
  *ref = v;
  return true;
}

// The vector of a partition (x, y, w x h in 4x4 blocks) of list l: its
// prediction plus the decoded difference, kept to 16 bits (a damaged stream
// can code any difference; the prediction clamps positions).
void DecodeVector(Mb& m, MotionCache* c, int l, int x, int y, int w, int h, int32_t ref, int shape) {
  AvcMotionVector mv = PredictMv(c, l, x, y, w, h, ref, shape);
  int32_t d[2];
  d[0] = AvcCabac_DecodeMvd(m.e, MvdAt(m, l, x - 1, y, 0), MvdAt(m, l, x, y - 1, 0), 40);
  d[1] = AvcCabac_DecodeMvd(m.e, MvdAt(m, l, x - 1, y, 1), MvdAt(m, l, x, y - 1, 1), 47);
  // Kept to 16 bits: the contexts only ask whether the sums pass 2 and 32.
  AvcMotionVector kept;
  kept.x = static_cast<int16_t>(std::clamp(d[0], -32767, 32767));
  kept.y = static_cast<int16_t>(std::clamp(d[1], -32767, 32767));
  FillVectors(&m.mb->mvd[l][4 * y + x], 4, w, h, kept);
  mv.x = static_cast<int16_t>(int64_t{mv.x} + d[0]);
  mv.y = static_cast<int16_t>(int64_t{mv.y} + d[1]);
  StoreMotion(m.ctx, c, m.mb, l, x, y, w, h, ref, mv);
}

// A partition of a B macroblock that does not predict from list l: in
// decoding order it becomes available to the vector prediction of the
// partitions after it, with no reference on that list.
void NoMotion(Mb& m, MotionCache* c, int l, int x, int y, int w, int h) {
  StoreMotion(m.ctx, c, m.mb, l, x, y, w, h, -1, AvcMotionVector{0, 0});
}

// The motion syntax and prediction of an inter macroblock: shape 0 16x16,
// 1 16x8, 2 8x16 with the list use of kBLists[type], or 3 for 8x8 with
// sub_mb_type. *allow8x8 turns false for motion below 8x8.
bool DecodeInterMotion(Mb& m, int32_t sliceType, int shape, int32_t type, bool* allow8x8) {
  TrAvcDecContext* ctx = m.ctx;
  MbRecord* mb = m.mb;
  MotionCache c;
  LoadMotionCache(ctx, m.addr, &c);
  Motion cur;
  std::memset(cur.ref, -1, sizeof(cur.ref));
  if (shape < 3) {
    const int parts = shape == 0 ? 1 : 2;
    const uint8_t lists = kBLists[sliceType == kSliceB ? type : 0];
    int32_t refs[2][2] = {{0, 0}, {0, 0}};
    for (int l = 0; l < 2; ++l)
      for (int i = 0; i < parts; ++i) {
        if (!((lists >> (2 * i + l)) & 1)) continue;
        const int x = shape == 2 ? 2 * i : 0, y = shape == 1 ? 2 * i : 0;
        if (!DecodeRef(m, &cur, l, x, y, shape == 2 ? 2 : 4, shape == 1 ? 2 : 4, &refs[l][i])) return false;
      }
    for (int l = 0; l < 2; ++l)
      for (int i = 0; i < parts; ++i) {
        const int x = shape == 2 ? 2 * i : 0, y = shape == 1 ? 2 * i : 0;
        const int w = shape == 2 ? 2 : 4, h = shape == 1 ? 2 : 4;
        if ((lists >> (2 * i + l)) & 1) DecodeVector(m, &c, l, x, y, w, h, refs[l][i], shape);
        else if (sliceType == kSliceB) NoMotion(m, &c, l, x, y, w, h);
      }
    for (int i = 0; i < parts; ++i) {
      const int x = shape == 2 ? 2 * i : 0, y = shape == 1 ? 2 * i : 0;
      if (!PredictPartition(ctx, m.addr, mb, x, y, shape == 2 ? 2 : 4, shape == 1 ? 2 : 4)) return false;
    }
    return true;
  }
  // Sub-macroblocks: the type words of the media layer (bits 0-1 the shape
  // 8x8, 8x4, 4x8, 4x4; 0x1000 list 0, 0x4000 list 1, 0x0800 direct).
  uint16_t sub[4];
  uint32_t direct = 0;
  for (int q = 0; q < 4; ++q) {
    sub[q] = AvcCabac_DecodeSubMbType(m.e, sliceType == kSliceB ? 2 : 1);
    if (sub[q] & 0x0800) {
      direct |= 1u << q;
    } else if (sub[q] & 3) {
      *allow8x8 = false;
    }
  }
  bool directWhole = true;
  if (direct) {
    mb->direct = static_cast<uint8_t>(direct);
    directWhole = PredictDirect(ctx, m.addr, &c, mb, direct);
    if (!directWhole) *allow8x8 = false;
    // The first blocks of quadrants 1 and 3 are not decoded yet when the
    // blocks left of them look up and right.
    for (int l = 0; l < 2; ++l) c.ref[l][1][3] = c.ref[l][3][3] = kRefUnavailable;
  }
  auto uses = [&](int q, int l) { return (sub[q] & (l ? 0x4000 : 0x1000)) != 0 && !((direct >> q) & 1); };
  int32_t refs[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  for (int l = 0; l < 2; ++l)
    for (int q = 0; q < 4; ++q)
      if (uses(q, l) && !DecodeRef(m, &cur, l, 2 * (q & 1), 2 * (q >> 1), 2, 2, &refs[l][q])) return false;
  for (int l = 0; l < 2; ++l)
    for (int q = 0; q < 4; ++q) {
      const int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
      if (!uses(q, l)) {
        if (sliceType == kSliceB && !((direct >> q) & 1)) NoMotion(m, &c, l, x0, y0, 2, 2);
        continue;
      }
      const int t = sub[q] & 3;
      const int w = t == 0 || t == 1 ? 2 : 1, h = t == 0 || t == 2 ? 2 : 1;
      for (int y = y0; y < y0 + 2; y += h)
        for (int x = x0; x < x0 + 2; x += w) DecodeVector(m, &c, l, x, y, w, h, refs[l][q], 0);
    }
  if (!PredictDirectQuadrants(ctx, m.addr, mb, direct, directWhole)) return false;
  for (int q = 0; q < 4; ++q) {
    if ((direct >> q) & 1) continue;
    const int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
    const int t = sub[q] & 3;
    const int w = t == 0 || t == 1 ? 2 : 1, h = t == 0 || t == 2 ? 2 : 1;
    for (int y = y0; y < y0 + 2; y += h)
      for (int x = x0; x < x0 + 2; x += w)
        if (!PredictPartition(ctx, m.addr, mb, x, y, w, h)) return false;
  }
  return true;
}

// --- Macroblock layer ------------------------------------------------------------

// I_PCM: the samples from the first byte after the arithmetic-coded data,
// then the engine starts again behind them.
bool DecodePcmCabac(Mb& m) {
  TrAvcDecContext* ctx = m.ctx;
  const uint8_t* raw = AvcCabac_RawPosition(m.e);
  if (raw > ctx->bits.data + ctx->bits.limit) return false;
  ctx->bits.pos = static_cast<uint32_t>(raw - ctx->bits.data) * 8;
  if (!DecodePcm(ctx, m.addr)) return false;
  ctx->lastQpDelta = 0;
  m.e->bytes = ctx->bits.data + (ctx->bits.pos >> 3);
  return AvcCabac_Init(m.e);
}

// The intra macroblock of mb_type (I numbering) after its mb_type.
bool DecodeIntra(Mb& m, int32_t mbType, int32_t* qp) {
  TrAvcDecContext* ctx = m.ctx;
  MbRecord* mb = m.mb;
  m.intra = true;
  if (mbType == 25) {
    mb->kind = kMbPcm;
    return DecodePcmCabac(m);
  }
  int32_t cbp = 0, mode16x16 = 0;
  if (mbType == 0) {
    mb->kind = kMbI4x4;
    if (ctx->slice.pps->transform8x8Mode && DecodeTransform8x8(m)) mb->transform8x8 = 1;
    DecodeIntraModes(m);
  } else {
    const int32_t t = mbType - 1;
    mb->kind = kMbI16x16;
    mode16x16 = t % 4;
    cbp = ((t / 4) % 3) << 4 | (t >= 12 ? 15 : 0);
  }
  const int32_t chromaMode = DecodeChromaMode(m);
  mb->chromaPredMode = static_cast<uint8_t>(chromaMode);
  if (mbType == 0) cbp = DecodeCbp(m);
  mb->cbp = static_cast<uint8_t>(cbp);
  if (cbp == 0 && mbType == 0) {
    ctx->lastQpDelta = 0;
  } else {
    if (!DecodeQpDelta(m, qp)) return false;
    if (!DecodeResidual(m, cbp)) return false;
  }
  ReconstructIntra(ctx, m.addr, *qp, cbp, chromaMode, mode16x16);
  return true;
}

// macroblock_layer after mb_skip_flag: false for invalid syntax.
bool DecodeMacroblockLayer(Mb& m, int32_t* qp) {
  TrAvcDecContext* ctx = m.ctx;
  MbRecord* mb = m.mb;
  const int32_t sliceType = ctx->slice.sliceType;
  int shape = 0;
  int32_t type = 0;
  if (sliceType == kSliceI) {
    return DecodeIntra(m, DecodeIntraType(m, kSliceI), qp);
  } else if (sliceType == kSliceP) {
    if (Bin(m, 14)) return DecodeIntra(m, DecodeIntraType(m, kSliceP), qp);
    const int b1 = Bin(m, 15);
    const int b2 = Bin(m, 16 + b1);
    // 0 0 P_L0_16x16, 0 1 P_8x8, 1 0 P_L0_L0_8x16, 1 1 P_L0_L0_16x8.
    static constexpr uint8_t kShapes[4] = {0, 3, 2, 1};
    shape = kShapes[2 * b1 + b2];
  } else {
    type = DecodeBType(m);
    if (type >= 23) return DecodeIntra(m, type - 23, qp);
    shape = type == 22 ? 3 : type == 0 ? -1 : type <= 3 ? 0 : 1 + (type & 1);
  }
  mb->kind = kMbInter;
  bool allow8x8 = true;
  if (shape < 0) {
    // B_Direct_16x16.
    MotionCache c;
    LoadMotionCache(ctx, m.addr, &c);
    allow8x8 = PredictDirect(ctx, m.addr, &c, mb, 15);
    mb->direct = kWholeDirect | 15;
    if (!PredictDirectQuadrants(ctx, m.addr, mb, 15, allow8x8)) return false;
  } else if (!DecodeInterMotion(m, sliceType, shape, type, &allow8x8)) {
    return false;
  }
  const int32_t cbp = DecodeCbp(m);
  mb->cbp = static_cast<uint8_t>(cbp);
  if ((cbp & 15) && allow8x8 && ctx->slice.pps->transform8x8Mode && DecodeTransform8x8(m)) mb->transform8x8 = 1;
  if (cbp == 0) {
    ctx->lastQpDelta = 0;
    return true;
  }
  if (!DecodeQpDelta(m, qp)) return false;
  if (!DecodeResidual(m, cbp)) return false;
  ReconstructInterResidual(ctx, m.addr, *qp, cbp);
  return true;
}

}  // namespace

media::Result DecodeSliceDataCabac(TrAvcDecContext* ctx) {
  const SliceHeader& s = ctx->slice;
  NalBits_ByteAlign(&ctx->bits);
  AvcCabac_InitContexts(&ctx->cabac, ctx->cabacStates, s.sliceType, s.cabacInitIdc, s.qp, &ctx->bits);
  if (!AvcCabac_Init(&ctx->cabac)) return media::kErrStream;
  ctx->lastQpDelta = 0;
  int32_t qp = s.qp;
  for (int32_t addr = s.firstMb;; ++addr) {
    if (addr >= ctx->mbs || !ClaimMacroblock(ctx, addr)) return media::kErrStream;
    Mb m = Load(ctx, addr);
    if (s.sliceType != kSliceI) {
      auto cond = [](const MbRecord* n) { return n && !n->skip ? 1 : 0; };
      const int inc = cond(m.left) + cond(m.top);
      if (Bin(m, (s.sliceType == kSliceB ? 24 : 11) + inc)) {
        ctx->lastQpDelta = 0;
        if (!DecodeSkip(ctx, addr)) return media::kErrStream;
        FinishMacroblock(ctx, addr, qp);
        if (AvcCabac_DecodeTerminate(&ctx->cabac)) return media::kOk;
        if (ctx->cabac.bytes > ctx->cabac.end + 8) return media::kErrStream;
        continue;
      }
    }
    ClearRecord(m.mb);
    if (!DecodeMacroblockLayer(m, &qp)) {
      // The coefficient buffer must be zero for the next macroblock.
      std::memset(ctx->coeffs, 0, 400 * sizeof(int16_t));
      return media::kErrStream;
    }
    FinishMacroblock(ctx, addr, qp);
    if (AvcCabac_DecodeTerminate(&ctx->cabac)) return media::kOk;
    if (ctx->cabac.bytes > ctx->cabac.end + 8) return media::kErrStream;
  }
}

}  // namespace tqavc
}  // namespace media
