// The macroblock layer in the CABAC mode: the slice data's start and end, and
// every syntax element the encoder writes (mb_skip_flag, mb_type, intra
// prediction modes, mvd, coded_block_pattern, mb_qp_delta, the residual
// blocks) with the context increments taken from the macroblock records and
// the coefficient count rows.
#include <cstring>

#include "avcenc/avcenc_internal.h"

namespace media {

namespace {

// Context index offsets (the standard's ctxIdxOffset values).
constexpr int kCtxMbTypeI = 3;
constexpr int kCtxSkipP = 11;
constexpr int kCtxMbTypeP = 14;
constexpr int kCtxMbTypeIinP = 17;
constexpr int kCtxMvdX = 40;
constexpr int kCtxMvdY = 47;
constexpr int kCtxQpDelta = 60;
constexpr int kCtxChromaMode = 64;
constexpr int kCtxPrevIntraFlag = 68;
constexpr int kCtxRemIntraMode = 69;
constexpr int kCtxCbpLuma = 73;
constexpr int kCtxCbpChroma = 77;
constexpr int kCtxCodedBlockFlag = 85;
// Significance, last-significance and level offsets by ctxBlockCat 0..4;
// frame and field pictures differ in the first two.
constexpr int kCtxSig[2][5] = {{105, 120, 134, 149, 152}, {277, 292, 306, 321, 324}};
constexpr int kCtxLast[2][5] = {{166, 181, 195, 210, 213}, {338, 353, 367, 382, 385}};
constexpr int kCtxAbsLevel[5] = {227, 237, 247, 257, 266};

inline bool IsIntra(int kind) { return kind == kMbINxN || kind == kMbI16x16; }

// The neighbours of the current macroblock (one slice per picture).
struct Around {
  const AvcEncMbRecord* cur;
  const AvcEncMbRecord* left;  // null outside the picture
  const AvcEncMbRecord* up;
  uint8_t* counts;             // the current macroblock's 24 count entries
  const uint8_t* countsLeft;   // valid when left is not null
  const uint8_t* countsUp;     // valid when up is not null
  bool intra;
};

Around Neighbours(AvcEncContext* c) {
  Around n;
  const uint32_t at = static_cast<uint32_t>(c->mbY) * c->mbW + static_cast<uint32_t>(c->mbX);
  n.cur = &c->mbs[at];
  n.left = c->mbX > 0 ? &c->mbs[at - 1] : nullptr;
  n.up = c->mbY > 0 ? &c->mbs[at - c->mbW] : nullptr;
  n.counts = c->rowA + 24 + 24 * c->mbX;
  n.countsLeft = n.counts - 24;
  n.countsUp = c->rowB + 24 + 24 * c->mbX;
  n.intra = IsIntra(n.cur->kind);
  return n;
}

// Levels of a run-level list as coefficients 0..maxNumCoeff-1; returns the
// number of non-zero levels and the last position.
int Expand(const int16_t* list, int listLen, int maxNumCoeff, int16_t* coef, int* last) {
  std::memset(coef, 0, 16 * sizeof(int16_t));
  int pos = -1, n = 0;
  for (; n < maxNumCoeff && list[n] != 0; ++n) {
    pos += list[listLen + n] + 1;
    if (pos >= maxNumCoeff) break;
    coef[pos] = list[n];
  }
  *last = pos;
  return n;
}

int CountLevels(const int16_t* list, int maxNumCoeff) {
  int n = 0;
  while (n < maxNumCoeff && list[n] != 0) ++n;
  return n;
}

// The list of luma block `idx` (coding order) and its position.
inline const int16_t* LumaList(const AvcEncContext* c, int idx) { return c->runLevels + 36 * idx; }
inline void LumaPosition(int idx, int* bx, int* by) {
  const int i8 = idx >> 2, j = idx & 3;
  *bx = 2 * (i8 & 1) + (j & 1);
  *by = 2 * (i8 >> 1) + (j >> 1);
}

// Fills the current macroblock's count entries from the lists it will code;
// the pattern bits decide which lists those are.
void CountCoefficients(AvcEncContext* c, const Around& n) {
  const int kind = n.cur->kind;
  const int cbp = kind == kMbPSkip ? 0 : n.cur->cbp;
  const int luma = cbp & 15, chroma = cbp >> 4;
  std::memset(n.counts, 0, 24);
  if (kind != kMbPSkip) {
    const int maxLuma = kind == kMbI16x16 ? 15 : 16;
    for (int idx = 0; idx < 16; ++idx) {
      if (!(luma & (1 << (idx >> 2)))) continue;
      int bx, by;
      LumaPosition(idx, &bx, &by);
      n.counts[4 * by + bx] = static_cast<uint8_t>(CountLevels(LumaList(c, idx), maxLuma));
    }
    if (chroma == 2)
      for (int comp = 0; comp < 2; ++comp)
        for (int b = 0; b < 4; ++b)
          n.counts[16 + 4 * comp + b] = static_cast<uint8_t>(CountLevels(c->runLevels + 36 * (16 + 4 * comp + b), 15));
  }
}

// The coded_block_flag of a neighbour's DC block: the I_16x16 luma DC
// (component -1) or a chroma DC block, coded only with a chroma pattern.
int DcCoded(const AvcEncMbRecord* m, int comp) {
  if (comp < 0) return m->kind == kMbI16x16 && m->lumaDcCoded ? 1 : 0;
  if (m->kind == kMbPSkip || !(m->cbp >> 4)) return 0;
  return (m->chromaCoded >> comp) & 1;
}

// ctxBlockCat x 4 + ctxIdxInc of a coded_block_flag. `blk` is the 4x4 block
// (bx + 4 by for luma, bx + 2 by for chroma AC), `comp` the chroma component.
int CodedBlockFlagCtx(const Around& n, int cat, int comp, int blk) {
  const int absent = n.intra ? 1 : 0;
  int a, b;
  switch (cat) {
    case 0:
      a = n.left ? DcCoded(n.left, -1) : absent;
      b = n.up ? DcCoded(n.up, -1) : absent;
      break;
    case 3:
      a = n.left ? DcCoded(n.left, comp) : absent;
      b = n.up ? DcCoded(n.up, comp) : absent;
      break;
    case 4: {
      const int base = 16 + 4 * comp, bx = blk & 1, by = blk >> 1;
      a = bx > 0 ? n.counts[base + 2 * by] != 0 : n.left ? n.countsLeft[base + 2 * by + 1] != 0 : absent;
      b = by > 0 ? n.counts[base + bx] != 0 : n.up ? n.countsUp[base + 2 + bx] != 0 : absent;
      break;
    }
    default: {  // 1 and 2: luma 4x4 blocks
      const int bx = blk & 3, by = blk >> 2;
      a = bx > 0 ? n.counts[4 * by + bx - 1] != 0 : n.left ? n.countsLeft[4 * by + 3] != 0 : absent;
      b = by > 0 ? n.counts[4 * (by - 1) + bx] != 0 : n.up ? n.countsUp[12 + bx] != 0 : absent;
      break;
    }
  }
  return 4 * cat + a + 2 * b;
}

void WriteResidualBlock(AvcEncContext* c, const Around& n, int cat, int comp, int blk, const int16_t* list,
                        int listLen, int maxNumCoeff) {
  AvcEncCabac* e = &c->cabacCoder;
  int16_t coef[16];
  int last;
  const int count = Expand(list, listLen, maxNumCoeff, coef, &last);
  AvcEncCabac_EncodeDecision(e, kCtxCodedBlockFlag + CodedBlockFlagCtx(n, cat, comp, blk), count != 0);
  if (!count) return;
  const int field = c->fieldCoding ? 1 : 0;
  const int sig = kCtxSig[field][cat], lastCtx = kCtxLast[field][cat];
  const int end = last + 1 < maxNumCoeff - 1 ? last + 1 : maxNumCoeff - 1;
  for (int j = 0; j < end; ++j) {
    const int significant = coef[j] != 0;
    AvcEncCabac_EncodeDecision(e, sig + j, significant);
    if (significant) AvcEncCabac_EncodeDecision(e, lastCtx + j, j == last);
  }
  const int absCtx = kCtxAbsLevel[cat];
  int eq1 = 0, gt1 = 0;
  for (int j = last; j >= 0; --j) {
    const int v = coef[j];
    if (!v) continue;
    const uint32_t mag = static_cast<uint32_t>(v < 0 ? -v : v);
    const uint32_t a = mag - 1;
    AvcEncCabac_EncodeDecision(e, absCtx + (gt1 ? 0 : (eq1 + 1 < 4 ? eq1 + 1 : 4)), a != 0);
    if (a) {
      const int ctx = absCtx + 5 + (gt1 < 4 ? gt1 : 4);
      const uint32_t prefix = a < 14 ? a : 14;
      for (uint32_t i = 1; i < prefix; ++i) AvcEncCabac_EncodeDecision(e, ctx, 1);
      if (a < 14)
        AvcEncCabac_EncodeDecision(e, ctx, 0);
      else
        AvcEncCabac_EncodeExpGolombBypass(e, 0, a - 14);
      ++gt1;
    } else {
      ++eq1;
    }
    AvcEncCabac_EncodeBypass(e, v < 0);
  }
}

void WriteMbType(AvcEncContext* c, const Around& n) {
  AvcEncCabac* e = &c->cabacCoder;
  const int kind = n.cur->kind;
  int base;
  if (c->sliceType == 1) {
    if (kind == kMbP16x16) {
      AvcEncCabac_EncodeDecision(e, kCtxMbTypeP, 0);
      AvcEncCabac_EncodeDecision(e, kCtxMbTypeP + 1, 0);
      AvcEncCabac_EncodeDecision(e, kCtxMbTypeP + 2, 0);
      return;
    }
    AvcEncCabac_EncodeDecision(e, kCtxMbTypeP, 1);  // an intra type follows
    base = kCtxMbTypeIinP;
    if (kind == kMbINxN) {
      AvcEncCabac_EncodeDecision(e, base, 0);
      return;
    }
    AvcEncCabac_EncodeDecision(e, base, 1);
  } else {
    base = kCtxMbTypeI;
    const int a = n.left && n.left->kind != kMbINxN ? 1 : 0;
    const int b = n.up && n.up->kind != kMbINxN ? 1 : 0;
    AvcEncCabac_EncodeDecision(e, base + a + b, kind == kMbINxN ? 0 : 1);
    if (kind == kMbINxN) return;
  }
  // I_16x16: not I_PCM, the luma and chroma patterns, the prediction mode.
  const bool inP = c->sliceType == 1;
  const int luma = n.cur->cbp & 15, chroma = n.cur->cbp >> 4;
  const int mode = n.cur->intra16Mode;
  AvcEncCabac_EncodeTerminate(e, 0);
  AvcEncCabac_EncodeDecision(e, base + (inP ? 1 : 3), luma != 0);
  AvcEncCabac_EncodeDecision(e, base + (inP ? 2 : 4), chroma != 0);
  if (chroma) AvcEncCabac_EncodeDecision(e, base + (inP ? 2 : 5), chroma == 2);
  AvcEncCabac_EncodeDecision(e, base + (inP ? 3 : 6), (mode >> 1) & 1);
  AvcEncCabac_EncodeDecision(e, base + (inP ? 3 : 7), mode & 1);
}

void WriteMvd(AvcEncContext* c, const Around& n, int comp) {
  auto absMvd = [comp](const AvcEncMbRecord* m) {
    if (!m || m->kind != kMbP16x16) return 0;
    const int v = m->mvd[comp];
    return v < 0 ? -v : v;
  };
  AvcEnc_WriteMvdCabac(&c->cabacCoder, comp ? kCtxMvdY : kCtxMvdX, absMvd(n.left) + absMvd(n.up), n.cur->mvd[comp]);
}

void WriteCbp(AvcEncContext* c, const Around& n) {
  AvcEncCabac* e = &c->cabacCoder;
  const int luma = n.cur->cbp & 15, chroma = n.cur->cbp >> 4;
  // A neighbour's 8x8 block counts when the neighbour exists and the block
  // has no coefficients (a skipped neighbour has none).
  auto lumaBit = [](const AvcEncMbRecord* m, int b8) {
    if (!m) return 0;
    const int p = m->kind == kMbPSkip ? 0 : m->cbp;
    return (p >> b8) & 1 ? 0 : 1;
  };
  for (int b8 = 0; b8 < 4; ++b8) {
    const int bx = b8 & 1, by = b8 >> 1;
    const int a = bx ? ((luma >> (b8 - 1)) & 1 ? 0 : 1) : lumaBit(n.left, b8 + 1);
    const int b = by ? ((luma >> (b8 - 2)) & 1 ? 0 : 1) : lumaBit(n.up, b8 + 2);
    AvcEncCabac_EncodeDecision(e, kCtxCbpLuma + a + 2 * b, (luma >> b8) & 1);
  }
  auto chromaOf = [](const AvcEncMbRecord* m) { return !m || m->kind == kMbPSkip ? 0 : (m->cbp >> 4) & 3; };
  const int ca = chromaOf(n.left), cb = chromaOf(n.up);
  AvcEncCabac_EncodeDecision(e, kCtxCbpChroma + (ca > 0) + 2 * (cb > 0), chroma != 0);
  if (chroma) AvcEncCabac_EncodeDecision(e, kCtxCbpChroma + 4 + (ca == 2) + 2 * (cb == 2), chroma == 2);
}

void WriteMb(AvcEncContext* c, const Around& n) {
  AvcEncCabac* e = &c->cabacCoder;
  const int kind = n.cur->kind;
  const int cbp = n.cur->cbp;
  const int luma = cbp & 15, chroma = cbp >> 4;
  WriteMbType(c, n);
  if (kind == kMbINxN) {
    for (int i = 0; i < 16; ++i) {
      const uint8_t code = c->modeCodes[i];
      AvcEncCabac_EncodeDecision(e, kCtxPrevIntraFlag, code == 0xFF);
      if (code != 0xFF)
        for (int bit = 0; bit < 3; ++bit) AvcEncCabac_EncodeDecision(e, kCtxRemIntraMode, (code >> bit) & 1);
    }
  }
  if (IsIntra(kind)) AvcEncCabac_EncodeDecision(e, kCtxChromaMode, 0);  // intra_chroma_pred_mode: DC
  if (kind == kMbP16x16) {
    WriteMvd(c, n, 0);
    WriteMvd(c, n, 1);
  }
  if (kind != kMbI16x16) WriteCbp(c, n);
  if (!luma && !chroma && kind != kMbI16x16) return;
  AvcEncCabac_EncodeDecision(e, kCtxQpDelta, 0);  // mb_qp_delta 0
  if (kind == kMbI16x16) {
    WriteResidualBlock(c, n, 0, 0, 0, c->scratch + 20, 18, 16);
    if (luma == 15)
      for (int idx = 0; idx < 16; ++idx) {
        int bx, by;
        LumaPosition(idx, &bx, &by);
        WriteResidualBlock(c, n, 1, 0, 4 * by + bx, LumaList(c, idx), 18, 15);
      }
  } else {
    for (int idx = 0; idx < 16; ++idx) {
      if (!(luma & (1 << (idx >> 2)))) continue;
      int bx, by;
      LumaPosition(idx, &bx, &by);
      WriteResidualBlock(c, n, 2, 0, 4 * by + bx, LumaList(c, idx), 18, 16);
    }
  }
  if (chroma) {
    WriteResidualBlock(c, n, 3, 0, 0, c->scratch, 5, 4);
    WriteResidualBlock(c, n, 3, 1, 0, c->scratch + 10, 5, 4);
  }
  if (chroma == 2)
    for (int comp = 0; comp < 2; ++comp)
      for (int b = 0; b < 4; ++b) WriteResidualBlock(c, n, 4, comp, b, c->runLevels + 36 * (16 + 4 * comp + b), 18, 15);
}

}  // namespace

void AvcEnc_WriteMvdCabac(AvcEncCabac* e, int base, int neighbourSum, int mvd) {
  const uint32_t mag = static_cast<uint32_t>(mvd < 0 ? -mvd : mvd);
  AvcEncCabac_EncodeDecision(e, base + (neighbourSum < 3 ? 0 : neighbourSum <= 32 ? 1 : 2), mag != 0);
  if (!mag) return;
  // Unary prefix of up to nine ones (contexts 3, 4, 5, then 6), then the
  // third-order Exp-Golomb suffix, then the sign.
  const uint32_t prefix = mag < 9 ? mag : 9;
  for (uint32_t i = 1; i < prefix; ++i) AvcEncCabac_EncodeDecision(e, base + (i < 4 ? i + 2 : 6), 1);
  if (mag < 9)
    AvcEncCabac_EncodeDecision(e, base + (prefix < 4 ? prefix + 2 : 6), 0);
  else
    AvcEncCabac_EncodeExpGolombBypass(e, 3, mag - 9);
  AvcEncCabac_EncodeBypass(e, mvd < 0);
}

namespace {

void StartSliceCabac(AvcEncContext* c) {
  AvcEncBitWriter* w = &c->bw;
  AvcEnc_AlignWithOnes(w);  // cabac_alignment_one_bit
  AvcEncCabac* e = &c->cabacCoder;
  AvcEncCabac_InitContexts(e, c->sliceType == 0, c->qp + 12, c->cabacInitIdc);
  AvcEncCabac_Start(e, w->ptr, w->limit);
}

void WriteMacroblockCabac(AvcEncContext* c) {
  AvcEncCabac* e = &c->cabacCoder;
  const Around n = Neighbours(c);
  // end_of_slice_flag of the macroblock before.
  if (c->mbX != 0 || c->mbY != 0) AvcEncCabac_EncodeTerminate(e, 0);
  CountCoefficients(c, n);
  if (c->sliceType == 1) {
    const int a = n.left && n.left->kind != kMbPSkip ? 1 : 0;
    const int b = n.up && n.up->kind != kMbPSkip ? 1 : 0;
    AvcEncCabac_EncodeDecision(e, kCtxSkipP + a + b, n.cur->kind == kMbPSkip);
    if (n.cur->kind == kMbPSkip) return;
  }
  WriteMb(c, n);
}

// The last end_of_slice_flag, the flush and the framing of the NAL unit; its
// framed size, 0 after an overflow.
uint32_t FinishSliceCabac(AvcEncContext* c) {
  AvcEncCabac* e = &c->cabacCoder;
  AvcEncBitWriter* w = &c->bw;
  AvcEncCabac_EncodeTerminate(e, 1);
  AvcEncCabac_Flush(e);
  if (e->overflow) w->overflow = 1;
  w->ptr = e->ptr;
  w->cache = 0;
  w->bitCount = 0;
  // A picture may code at most 32/3 bins per byte of its slice NAL units plus
  // 96 bins per macroblock; cabac_zero_words (0x0000, three bytes each once
  // escaped) make up the difference. The count of bytes before the escapes
  // can only be smaller, so the words added are enough.
  const int64_t bytes = w->ptr - (w->nalStart + w->reserve);
  const int64_t excess = 3 * static_cast<int64_t>(e->bins) - 32 * bytes - 288 * static_cast<int64_t>(c->n);
  if (excess > 0) {
    const int64_t words = (excess + 95) / 96;
    for (int64_t i = 0; i < 2 * words; ++i) {
      if (w->ptr >= w->limit) {
        w->overflow = 1;
        break;
      }
      *w->ptr++ = 0;
    }
  }
  return c->frameNal(w);
}

}  // namespace

const AvcEncMbWriter kAvcEncCabacWriter = {StartSliceCabac, WriteMacroblockCabac, FinishSliceCabac};

}  // namespace media
