// Motion syntax of the arithmetic mode: ref_idx, mvd and sub_mb_type with
// their context selection, and the motion of skipped and direct macroblocks.
// The partition kernels themselves are the ones of the variable-length-code
// mode, reading through these decoders (avc_inter_syntax.cpp).
#include "avc/avc_cabac.h"

#include "avc/avc_decoder.h"

namespace {

// Ones in a row that no valid ref_idx reaches (num_ref_idx_active is at most
// 32); a stream that codes more is refused rather than decoded for ever.
constexpr int kMaxRefIdxBins = 32;
// Exp-Golomb order of the mvd suffix stops growing here, so that a damaged
// stream cannot overflow the value.
constexpr int kMaxMvdSuffixOrder = 24;

}  // namespace

int32_t AvcCabac_DecodeRefIdx(AvcCabac* e, int32_t inc, int32_t count) {
  uint8_t* s = e->states + 54;
  if (!AvcCabac_Decision(e, s + inc)) return 0;
  int32_t v = 1;
  if (AvcCabac_Decision(e, s + 4)) {
    for (v = 2; AvcCabac_Decision(e, s + 5); ++v) {
      if (v >= kMaxRefIdxBins) return -1;
    }
  }
  return v < count ? v : -1;
}

int32_t AvcCabac_DecodeMvd(AvcCabac* e, int32_t a, int32_t b, int32_t base) {
  uint8_t* s = e->states + base;
  const int32_t sum = (a < 0 ? -a : a) + (b < 0 ? -b : b);
  if (!AvcCabac_Decision(e, s + (sum < 3 ? 0 : sum <= 32 ? 1 : 2))) return 0;
  // Unary prefix up to nine ones: contexts 3, 4, 5, then 6.
  int32_t v = 1;
  while (v < 9 && AvcCabac_Decision(e, s + (v < 4 ? v + 2 : 6))) ++v;
  if (v == 9) {
    // Exp-Golomb suffix of order 3 in bypass bins.
    int k = 3;
    while (AvcCabac_Bypass(e)) {
      v += 1 << k;
      if (++k == kMaxMvdSuffixOrder) break;
    }
    while (k--) v += AvcCabac_Bypass(e) << k;
  }
  return AvcCabac_BypassSign(e, v);
}

uint16_t AvcCabac_DecodeSubMbType(AvcCabac* e, int32_t lists) {
  uint8_t* s = e->states;
  if (lists == 1) {
    // 1: 8x8; 0 0: 8x4; 0 1 1: 4x8; 0 1 0: 4x4.
    int v = 0;
    if (!AvcCabac_Decision(e, s + 21)) v = AvcCabac_Decision(e, s + 22) ? (AvcCabac_Decision(e, s + 23) ? 2 : 3) : 1;
    return AvcDec_SubMbTypes[v];
  }
  // 0: direct; 1 0 x: L0 or L1 8x8; 1 1 0 x x: entries 17-20; 1 1 1 1 x:
  // L1 or Bi 4x4; 1 1 1 0 x x: entries 21-24.
  if (!AvcCabac_Decision(e, s + 36)) return AvcDec_SubMbTypes[4];
  if (!AvcCabac_Decision(e, s + 37)) return AvcDec_SubMbTypes[5 + AvcCabac_Decision(e, s + 39)];
  int first = 17;
  if (AvcCabac_Decision(e, s + 38)) {
    if (AvcCabac_Decision(e, s + 39)) return AvcDec_SubMbTypes[AvcCabac_Decision(e, s + 39) ? 16 : 15];
    first = 21;
  }
  const int hi = AvcCabac_Decision(e, s + 39);
  const int lo = AvcCabac_Decision(e, s + 39);
  return AvcDec_SubMbTypes[first + 2 * hi + lo];
}

int32_t AvcCabac_SkipMotion(AvcDecodeContext* ctx, uint8_t avail) {
  AvcMacroblock* mb = ctx->mb;
  if (ctx->slice.type == kAvcSliceP) {
    AvcDec_PSkipMotion(ctx->motion.ref[0] + kAvcMotionFirst, ctx->motion.mv[0] + kAvcMotionFirst, avail, ctx);
    mb->mbType = kAvcMbSkipped | 0x1000;
    return 0;
  }
  const uint16_t skipped = mb->mbType & kAvcMbSkipped;
  mb->mbType = static_cast<uint16_t>(AvcDec_DirectMacroblock(ctx, avail) | skipped);
  return 0;
}

int32_t AvcCabac_PartitionMotion(AvcDecodeContext* ctx, uint8_t avail) {
  const uint16_t type = ctx->mb->mbType;
  return ctx->inter.parseCabac[type & kAvcMbShapeMask](ctx, ctx->motion.ref[0] + kAvcMotionFirst,
                                                       ctx->motion.mv[0] + kAvcMotionFirst, type, avail);
}
