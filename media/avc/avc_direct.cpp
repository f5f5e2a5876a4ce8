// Direct-mode motion of B_Skip, B_Direct_16x16 and the B_Direct_8x8
// quadrants: spatial (from the neighbours, with the co-located zero-motion
// test) and temporal (the co-located vector scaled by picture distances).
//
// The co-located macroblock's partition class decides the units over which
// the derived motion is uniform: the whole macroblock, two halves, four
// quadrants or sixteen 4x4 blocks. Each unit reads the co-located reference
// of its 8x8 quadrant and the co-located vector of one 4x4 block (a corner
// block under direct_8x8_inference_flag).
#include <cstdlib>

#include "avc/avc_decoder.h"
#include "avc/avc_inter_util.h"

namespace {

using avc_inter::FillMv;
using avc_inter::FillRef;

constexpr int kL1 = kAvcMotionSize;

struct Unit {
  uint8_t quadrant;  // co-located 8x8 quadrant (reference)
  uint8_t block;     // co-located 4x4 block, raster order (vector)
  uint8_t at;        // first cache entry, relative to the macroblock's first block
  uint8_t w, h;      // in 4x4 blocks
};

constexpr Unit kWhole[1] = {{0, 0, 0, 4, 4}};
constexpr Unit kHalves16x8[2] = {{0, 0, 0, 4, 2}, {2, 12, 16, 4, 2}};
constexpr Unit kHalves8x16[2] = {{0, 0, 0, 2, 4}, {1, 2, 2, 2, 4}};
constexpr Unit kQuadrants[4] = {{0, 0, 0, 2, 2}, {1, 3, 2, 2, 2}, {2, 12, 16, 2, 2}, {3, 15, 18, 2, 2}};

struct Blocks {
  Unit u[16];
};
constexpr Blocks MakeBlocks() {
  Blocks b{};
  for (int i = 0; i < 16; ++i) {
    const int r = i >> 2, c = i & 3;
    b.u[i] = Unit{static_cast<uint8_t>(2 * (r >> 1) + (c >> 1)), static_cast<uint8_t>(i),
                  static_cast<uint8_t>(8 * r + c), 1, 1};
  }
  return b;
}
constexpr Blocks kBlocks = MakeBlocks();

struct UnitSet {
  const Unit* u;
  int n;
};

UnitSet ClassUnits(int cls, bool inference) {
  switch (cls) {
    case 0: return {kWhole, 1};
    case 1: return {kHalves16x8, 2};
    case 2: return {kHalves8x16, 2};
    case 3: return {kQuadrants, 4};
    default: return inference ? UnitSet{kQuadrants, 4} : UnitSet{kBlocks.u, 16};
  }
}

// The units of one quadrant of a B_8x8 macroblock: the quadrant with its
// corner block, or its four 4x4 blocks.
UnitSet QuadrantUnits(int q, bool perBlock) {
  if (!perBlock) return {&kQuadrants[q], 1};
  static constexpr Unit kPerQuadrant[4][4] = {
      {kBlocks.u[0], kBlocks.u[1], kBlocks.u[4], kBlocks.u[5]},
      {kBlocks.u[2], kBlocks.u[3], kBlocks.u[6], kBlocks.u[7]},
      {kBlocks.u[8], kBlocks.u[9], kBlocks.u[12], kBlocks.u[13]},
      {kBlocks.u[10], kBlocks.u[11], kBlocks.u[14], kBlocks.u[15]}};
  return {kPerQuadrant[q], 4};
}

inline int QuadrantAt(int q) { return 16 * (q >> 1) + 2 * (q & 1); }

inline int8_t MinPositive(int8_t a, int8_t b) {
  return (a >= 0 && b >= 0) ? (a < b ? a : b) : (a > b ? a : b);
}

// The co-located records of the first list-1 picture at one macroblock.
struct Colocated {
  const int8_t* ref;
  const uint8_t* id;
  const int16_t* mv;
};

Colocated ColocatedAt(const AvcDecodeContext* ctx, int32_t index) {
  const AvcFrameStore* fs = ctx->list[1][0].store;
  const size_t i = static_cast<size_t>(index);
  return Colocated{fs->colRef + 4 * i, fs->colRefId + 4 * i, fs->colMv + 32 * i};
}

void WaitColocated(AvcDecodeContext* ctx) {
  const AvcRefSlot& col = ctx->list[1][0];
  AvcDec_WaitColocatedRow(ctx, &col);
  ctx->usedStores |= uint64_t{1} << col.store->index;
}

// Spatial direct, the motion of the whole macroblock from its neighbours A,
// B and C (D when C is missing): per list the smallest non-negative
// reference and its median prediction. Both lists negative: references 0 and
// zero vectors, and `zero` is set.
struct SpatialMotion {
  int8_t ref[2];
  AvcMotionVector mv[2];
  bool zero;
};

SpatialMotion SpatialPredict(const AvcDecodeContext* ctx, int8_t* ref, AvcMotionVector* mv, uint8_t avail) {
  SpatialMotion s{{-1, -1}, {{0, 0}, {0, 0}}, false};
  const int c = (avail & kAvcAvailTopRight) ? kAvcMotionTopRight - kAvcMotionFirst : -9;
  for (int l = 0; l < 2; ++l) {
    const int8_t* r = ref + l * kL1;
    const int8_t m = MinPositive(MinPositive(r[-1], r[-8]), r[c]);
    s.ref[l] = m < 0 ? -1 : m;
  }
  if (s.ref[0] < 0 && s.ref[1] < 0) {
    s.ref[0] = s.ref[1] = 0;
    s.zero = true;
    return s;
  }
  for (int l = 0; l < 2; ++l) {
    if (s.ref[l] < 0) continue;
    ref[l * kL1] = s.ref[l];
    ctx->kernels->AvcDec_PredictMv(ref + l * kL1, mv + l * kL1, &s.mv[l], avail, 4);
  }
  return s;
}

// Writes the spatial motion over w x h blocks from `at`.
void FillSpatial(int8_t* ref, AvcMotionVector* mv, int at, int w, int h, const SpatialMotion& s) {
  for (int l = 0; l < 2; ++l) {
    FillRef(ref + l * kL1 + at, w, h, s.ref[l]);
    FillMv(mv + l * kL1 + at, w, h, s.mv[l]);
  }
}

// The co-located zero-motion test over units: a unit whose co-located
// reference is 0 and whose co-located vector lies within +-1 in both
// components gets zero vectors in each list whose reference is 0.
void ColocatedZero(const AvcDecodeContext* ctx, AvcMotionVector* mv, const SpatialMotion& s, const Colocated& col,
                   UnitSet units) {
  if (s.zero || ctx->list[1][0].longTerm || (s.ref[0] != 0 && s.ref[1] != 0)) return;
  for (int i = 0; i < units.n; ++i) {
    const Unit& u = units.u[i];
    const int16_t* v = col.mv + 2 * u.block;
    if (col.ref[u.quadrant] != 0 || std::abs(v[0]) > 1 || std::abs(v[1]) > 1) continue;
    for (int l = 0; l < 2; ++l)
      if (s.ref[l] == 0) FillMv(mv + l * kL1 + u.at, u.w, u.h, AvcMotionVector{0, 0});
  }
}

// Temporal direct over units: list 0 takes the list-0 entry of the picture
// the co-located block referred to and the scaled co-located vector; list 1
// takes entry 0 and the rest of the vector.
void TemporalUnits(const AvcDecodeContext* ctx, int8_t* ref, AvcMotionVector* mv, const Colocated& col,
                   UnitSet units) {
  const AvcSliceState& s = ctx->slice;
  for (int i = 0; i < units.n; ++i) {
    const Unit& u = units.u[i];
    int8_t ref0 = 0;
    AvcMotionVector mvCol{0, 0};
    if (col.ref[u.quadrant] >= 0) {
      ref0 = static_cast<int8_t>(s.idToL0[col.id[u.quadrant]]);
      mvCol = AvcMotionVector{col.mv[2 * u.block], col.mv[2 * u.block + 1]};
    }
    const int32_t scale = s.distScale[ref0];
    AvcMotionVector mv0 = mvCol, mv1{0, 0};
    if (scale != 9999 && !ctx->list[0][ref0].longTerm) {
      mv0.x = static_cast<int16_t>((scale * mvCol.x + 128) >> 8);
      mv0.y = static_cast<int16_t>((scale * mvCol.y + 128) >> 8);
      mv1.x = static_cast<int16_t>(mv0.x - mvCol.x);
      mv1.y = static_cast<int16_t>(mv0.y - mvCol.y);
    }
    FillRef(ref + u.at, u.w, u.h, ref0);
    FillRef(ref + kL1 + u.at, u.w, u.h, 0);
    FillMv(mv + u.at, u.w, u.h, mv0);
    FillMv(mv + kL1 + u.at, u.w, u.h, mv1);
  }
}

template <int kClass>
void SpatialKernel(AvcDecodeContext* ctx, int8_t* ref, AvcMotionVector* mv, int32_t colIndex, uint8_t avail) {
  AvcDec_DirectSpatialClass(ctx, ref, mv, colIndex, avail, kClass);
}

template <int kClass>
void TemporalKernel(AvcDecodeContext* ctx, int8_t* ref, AvcMotionVector* mv, int32_t colIndex, uint8_t) {
  AvcDec_DirectTemporalClass(ctx, ref, mv, colIndex, kClass);
}

constexpr AvcDirectFn kSpatial[5] = {SpatialKernel<0>, SpatialKernel<1>, SpatialKernel<2>, SpatialKernel<3>,
                                     SpatialKernel<4>};
constexpr AvcDirectFn kTemporal[5] = {TemporalKernel<0>, TemporalKernel<1>, TemporalKernel<2>,
                                      TemporalKernel<3>, TemporalKernel<4>};

}  // namespace

int32_t AvcDec_ColocatedMbIndex(const AvcDecodeContext* ctx) {
  const int32_t M = ctx->mbWidth;
  const int field = ctx->pic.structure != kAvcFrame ? 1 : 0;
  return ctx->mbX + (M << field) * ctx->mbY + (ctx->list[1][0].structure == kAvcBottomField ? M : 0);
}

void AvcDec_DirectSpatialClass(AvcDecodeContext* ctx, int8_t* ref, AvcMotionVector* mv, int32_t colIndex,
                               uint8_t avail, int cls) {
  const SpatialMotion s = SpatialPredict(ctx, ref, mv, avail);
  FillSpatial(ref, mv, 0, 4, 4, s);
  ColocatedZero(ctx, mv, s, ColocatedAt(ctx, colIndex), ClassUnits(cls, ctx->sps->direct8x8Inference != 0));
}

void AvcDec_DirectTemporalClass(AvcDecodeContext* ctx, int8_t* ref, AvcMotionVector* mv, int32_t colIndex,
                                int cls) {
  TemporalUnits(ctx, ref, mv, ColocatedAt(ctx, colIndex), ClassUnits(cls, ctx->sps->direct8x8Inference != 0));
}

int32_t AvcDec_DirectSpatialSub8x8(AvcDecodeContext* ctx, int8_t* ref, AvcMotionVector* mv, uint8_t avail,
                                   const uint16_t* subTypes) {
  const bool perBlock = !ctx->sps->direct8x8Inference;
  const SpatialMotion s = SpatialPredict(ctx, ref, mv, avail);
  WaitColocated(ctx);
  const Colocated col = ColocatedAt(ctx, AvcDec_ColocatedMbIndex(ctx));
  for (int q = 0; q < 4; ++q) {
    if (!(subTypes[q] & kAvcMbDirect)) continue;
    FillSpatial(ref, mv, QuadrantAt(q), 2, 2, s);
    ColocatedZero(ctx, mv, s, col, QuadrantUnits(q, perBlock));
  }
  return perBlock ? kAvcMbSub8x8 : 0;
}

int32_t AvcDec_DirectTemporalSub8x8(AvcDecodeContext* ctx, int8_t* ref, AvcMotionVector* mv, uint8_t,
                                    const uint16_t* subTypes) {
  const bool inference = ctx->sps->direct8x8Inference != 0;
  WaitColocated(ctx);
  const Colocated col = ColocatedAt(ctx, AvcDec_ColocatedMbIndex(ctx));
  int32_t result = 0;
  for (int q = 0; q < 4; ++q) {
    if (!(subTypes[q] & kAvcMbDirect)) continue;
    // A quadrant whose co-located block is intra stays uniform.
    const bool perBlock = !inference && col.ref[q] >= 0;
    if (perBlock) result = kAvcMbSub8x8;
    TemporalUnits(ctx, ref, mv, col, QuadrantUnits(q, perBlock));
  }
  return result;
}

uint16_t AvcDec_DirectMacroblock(AvcDecodeContext* ctx, uint8_t avail) {
  WaitColocated(ctx);
  const int32_t index = AvcDec_ColocatedMbIndex(ctx);
  int cls = AvcDec_ColocatedClass(ctx->list[1][0].store->colType[index]);
  ctx->inter.direct[cls](ctx, ctx->motion.ref[0] + kAvcMotionFirst, ctx->motion.mv[0] + kAvcMotionFirst, index,
                         avail);
  if (cls == 4 && ctx->sps->direct8x8Inference) cls = 3;
  return static_cast<uint16_t>(kAvcMbDirect | cls);
}

void AvcDec_SelectDirectKernels(AvcDecodeContext* ctx) {
  const bool spatial = ctx->sh.directSpatialMvPred != 0;
  for (int c = 0; c < 5; ++c) ctx->inter.direct[c] = spatial ? kSpatial[c] : kTemporal[c];
  ctx->inter.directSub = spatial ? AvcDec_DirectSpatialSub8x8 : AvcDec_DirectTemporalSub8x8;
}
