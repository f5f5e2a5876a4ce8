// The slice header: syntax, the picture set-up done by the first slice of a
// frame or field, the reference lists, the prediction weights, the marking
// operations and the slice QP.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "avc/avc_decoder.h"
#include "avc/avc_slice_syntax.h"
#include "avc/avc_tables.h"

namespace {

int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

// ref_pic_list_modification() of one list.
bool ReadListModification(NalBits* b, AvcSliceHeader* sh, int list) {
  sh->refPicListModFlag[list] = static_cast<uint8_t>(NalBits_ReadBit(b));
  if (!sh->refPicListModFlag[list]) return true;
  for (;;) {
    const uint32_t idc = NalBits_ReadUE(b);
    if (idc == 3) return true;
    if (idc > 3 || sh->refPicListModCount[list] >= sh->numRefIdxActive[list]) return false;
    AvcRefModOp& op = sh->refPicListMod[list][sh->refPicListModCount[list]++];
    op.idc = idc;
    op.value = NalBits_ReadUE(b);
    if (NalBits_Overrun(b)) return false;
  }
}

bool InRange8(int32_t v) { return v >= -128 && v <= 127; }

// pred_weight_table(); every entry starts at the default weight.
bool ReadWeightTable(NalBits* b, AvcSliceHeader* sh, int listCount, bool present) {
  for (int l = 0; l < 2; ++l) {
    for (int i = 0; i < kAvcMaxRefIdx; ++i) {
      sh->lumaWeightFlag[l][i] = sh->chromaWeightFlag[l][i] = 0;
      sh->lumaWeight[l][i] = 0;
      sh->lumaOffset[l][i] = 0;
      sh->chromaWeight[l][i][0] = sh->chromaWeight[l][i][1] = 0;
      sh->chromaOffset[l][i][0] = sh->chromaOffset[l][i][1] = 0;
    }
  }
  sh->hasWeightTable = present;
  if (!present) return true;
  sh->lumaLog2WeightDenom = NalBits_ReadUE(b);
  sh->chromaLog2WeightDenom = NalBits_ReadUE(b);
  if (sh->lumaLog2WeightDenom > 7 || sh->chromaLog2WeightDenom > 7) return false;
  const int16_t lumaDefault = static_cast<int16_t>(1 << sh->lumaLog2WeightDenom);
  const int16_t chromaDefault = static_cast<int16_t>(1 << sh->chromaLog2WeightDenom);
  for (int l = 0; l < listCount; ++l) {
    for (int i = 0; i < sh->numRefIdxActive[l]; ++i) {
      sh->lumaWeight[l][i] = lumaDefault;
      sh->chromaWeight[l][i][0] = sh->chromaWeight[l][i][1] = chromaDefault;
      sh->lumaWeightFlag[l][i] = static_cast<uint8_t>(NalBits_ReadBit(b));
      if (sh->lumaWeightFlag[l][i]) {
        const int32_t w = NalBits_ReadSE(b), o = NalBits_ReadSE(b);
        if (!InRange8(w) || !InRange8(o)) return false;
        sh->lumaWeight[l][i] = static_cast<int16_t>(w);
        sh->lumaOffset[l][i] = static_cast<int16_t>(o);
      }
      sh->chromaWeightFlag[l][i] = static_cast<uint8_t>(NalBits_ReadBit(b));
      if (sh->chromaWeightFlag[l][i]) {
        for (int c = 0; c < 2; ++c) {
          const int32_t w = NalBits_ReadSE(b), o = NalBits_ReadSE(b);
          if (!InRange8(w) || !InRange8(o)) return false;
          sh->chromaWeight[l][i][c] = static_cast<int16_t>(w);
          sh->chromaOffset[l][i][c] = static_cast<int16_t>(o);
        }
      }
      if (NalBits_Overrun(b)) return false;
    }
  }
  return true;
}

// dec_ref_pic_marking(). Long-term frame indices go up to 31; a field's
// long_term_pic_num up to 63.
bool ReadMarking(NalBits* b, AvcDecodeContext* ctx) {
  AvcSliceHeader* sh = &ctx->sh;
  if (sh->nalUnitType == 5) {
    sh->noOutputOfPriorPics = static_cast<uint8_t>(NalBits_ReadBit(b));
    sh->longTermReference = static_cast<uint8_t>(NalBits_ReadBit(b));
    return true;
  }
  sh->adaptiveRefPicMarking = static_cast<uint8_t>(NalBits_ReadBit(b));
  if (!sh->adaptiveRefPicMarking) return true;
  const uint32_t maxLongTermPicNum = ctx->pic.structure == kAvcFrame ? 31 : 63;
  for (;;) {
    const uint32_t op = NalBits_ReadUE(b);
    if (op == 0) return true;
    if (op > 6 || sh->mmcoCount >= kAvcMaxMmcoOps || NalBits_Overrun(b)) return false;
    AvcMmcoOp& m = sh->mmco[sh->mmcoCount++];
    m = AvcMmcoOp{};
    m.op = op;
    if (op == 1 || op == 3) {
      m.diffMinus1 = NalBits_ReadUE(b);
      const int64_t x = int64_t{ctx->pic.currPicNum} - (int64_t{m.diffMinus1} + 1);
      m.picNumX = static_cast<int32_t>(x & (ctx->pic.maxPicNum - 1));
    }
    if (op == 2) {
      m.longTermPicNum = NalBits_ReadUE(b);
      if (m.longTermPicNum > maxLongTermPicNum) return false;
    }
    if (op == 3 || op == 6) {
      m.longTermFrameIdx = NalBits_ReadUE(b);
      if (m.longTermFrameIdx > 31) return false;
    }
    if (op == 4) {
      m.maxIdxPlus1 = NalBits_ReadUE(b);
      if (m.maxIdxPlus1 > 32) return false;
    }
  }
}

// The picture's marking operations are fixed by its first slice; later
// slices must repeat them.
bool KeepMarking(AvcDecodeContext* ctx, bool firstSlice) {
  const AvcSliceHeader& sh = ctx->sh;
  AvcPicState& pic = ctx->pic;
  if (firstSlice) {
    pic.adaptiveMarking = sh.adaptiveRefPicMarking;
    pic.longTermReference = sh.longTermReference;
    pic.mmcoCount = sh.mmcoCount;
    std::memcpy(pic.mmco, sh.mmco, sizeof(AvcMmcoOp) * sh.mmcoCount);
    return true;
  }
  if (sh.mmcoCount != pic.mmcoCount) return false;
  for (int i = 0; i < sh.mmcoCount; ++i)
    if (sh.mmco[i].op != pic.mmco[i].op) return false;
  return true;
}

// Temporal direct: the scale factor of every list-0 entry, and for every
// picture identity the lowest list-0 index that holds it (the co-located
// records keep the identities of their references, so macroblocks of every
// slice of the co-located picture map alike).
void TemporalDirectTables(AvcDecodeContext* ctx) {
  AvcSliceState& s = ctx->slice;
  const AvcRefSlot& col = ctx->list[1][0];
  for (int j = 0; j < kAvcMaxRefIdx; ++j) s.distScale[j] = 9999;
  std::memset(s.idToL0, 0, sizeof(s.idToL0));
  for (int j = s.refCount[0] - 1; j >= 0; --j) {
    const AvcRefSlot& r0 = ctx->list[0][j];
    s.idToL0[r0.id] = static_cast<uint8_t>(j);
    const int32_t tb = Clip3(-128, 127, ctx->pic.poc - r0.poc);
    const int32_t td = Clip3(-128, 127, col.poc - r0.poc);
    if (td == 0 || r0.longTerm) continue;
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    s.distScale[j] = static_cast<int16_t>(Clip3(-1024, 1023, (tb * tx + 32) >> 6));
  }
}

// Writes the slice's reference identities into the current frame store, for
// the deblocking filter: references with the same samples (a gap frame and
// the picture it repeats) are one picture there.
void StoreRefIds(AvcDecodeContext* ctx) {
  const int parity = ctx->pic.structure == kAvcBottomField ? 1 : 0;
  AvcSliceRefIds& ids = AvcFs_SliceRefIds(ctx->cur, ctx->sliceRing, parity, static_cast<uint32_t>(ctx->slice.sliceNum));
  for (int l = 0; l < 2; ++l) {
    for (int i = 0; i < kAvcMaxRefIdx; ++i) {
      const AvcRefSlot& slot = ctx->list[l][i];
      ids[l][i] = i < ctx->slice.refCount[l] ? AvcPicId_Make(slot.store->samplesOf.load(std::memory_order_relaxed), slot.structure)
                                              : 0;
    }
  }
}

bool IsShortTermAt(const AvcDecodeContext* ctx, int s, uint8_t parity) {
  return (ctx->view.mark[s].shortRef & parity) != 0;
}

bool IsLongTermAt(const AvcDecodeContext* ctx, int s, uint8_t parity) {
  return (ctx->view.mark[s].longRef & parity) != 0;
}

// ref_pic_list_modification applied to final list `l` of `count` entries.
bool ModifyList(AvcDecodeContext* ctx, int l) {
  const AvcSliceHeader& sh = ctx->sh;
  const AvcPicState& pic = ctx->pic;
  const int count = sh.numRefIdxActive[l];
  AvcRefSlot* list = ctx->list[l];
  const bool field = pic.structure != kAvcFrame;
  const uint8_t same = pic.structure;
  const uint8_t other = static_cast<uint8_t>(kAvcFrame ^ pic.structure);
  int32_t pred = pic.currPicNum;
  int refIdx = 0;
  for (int k = 0; k < sh.refPicListModCount[l]; ++k) {
    const AvcRefModOp& op = sh.refPicListMod[l][k];
    AvcRefSlot found{};
    bool ok = false;
    if (op.idc < 2) {
      const int64_t absDiff = int64_t{op.value} + 1;
      if (absDiff > pic.maxPicNum) return false;
      int64_t noWrap = op.idc == 0 ? pred - absDiff : pred + absDiff;
      if (noWrap < 0) noWrap += pic.maxPicNum;
      if (noWrap >= pic.maxPicNum) noWrap -= pic.maxPicNum;
      pred = static_cast<int32_t>(noWrap);
      const int32_t picNum = pred > pic.currPicNum ? pred - pic.maxPicNum : pred;
      for (int i = 0; i < ctx->view.shortCount && !ok; ++i) {
        const int s = ctx->view.shortTerm[i];
        const int32_t wrap = AvcDpb_FrameNumWrap(ctx, s);
        if (!field) {
          if (ctx->view.mark[s].shortRef == kAvcFrame && wrap == picNum) {
            AvcRef_MakeSlot(ctx, s, kAvcFrame, 0, picNum, &found);
            ok = true;
          }
        } else {
          const uint8_t parity = (picNum & 1) ? same : other;
          if (IsShortTermAt(ctx, s, parity) && 2 * wrap + (picNum & 1) == picNum) {
            AvcRef_MakeSlot(ctx, s, parity, 0, picNum, &found);
            ok = true;
          }
        }
      }
    } else {
      const uint32_t ltpn = op.value;
      const uint32_t idx = field ? ltpn / 2 : ltpn;
      const uint8_t parity = !field ? kAvcFrame : (ltpn & 1) ? same : other;
      if (idx < static_cast<uint32_t>(kAvcMaxRefFrames) && ctx->view.longTerm[idx] != kAvcNone) {
        const int s = ctx->view.longTerm[idx];
        const bool marked = field ? IsLongTermAt(ctx, s, parity) : ctx->view.mark[s].longRef == kAvcFrame;
        if (marked) {
          AvcRef_MakeSlot(ctx, s, parity, 1, static_cast<int32_t>(ltpn), &found);
          ok = true;
        }
      }
    }
    if (!ok) return false;
    // Insert at refIdx and drop a later copy of the same picture.
    for (int c = count; c > refIdx; --c) list[c] = list[c - 1];
    list[refIdx++] = found;
    int n = refIdx;
    for (int c = refIdx; c <= count; ++c) {
      const bool dup = !list[c].missing && list[c].id == found.id && list[c].longTerm == found.longTerm;
      if (!dup) list[n++] = list[c];
    }
  }
  return true;
}

}  // namespace

media::Result AvcDec_ParseSliceHeaderStart(AvcDecodeContext* ctx) {
  NalBits* b = &ctx->bits;
  AvcSliceHeader* sh = &ctx->sh;
  const uint8_t nalType = sh->nalUnitType, refIdc = sh->nalRefIdc;
  std::memset(sh, 0, offsetof(AvcSliceHeader, refPicListMod));
  sh->nalUnitType = nalType;
  sh->nalRefIdc = refIdc;
  sh->refPicListModCount[0] = sh->refPicListModCount[1] = 0;
  sh->mmcoCount = 0;

  AvcSliceStart start;
  AvcSlice_ReadIds(b, &start);
  sh->firstMb = start.firstMb;
  sh->sliceTypeCoded = start.sliceTypeCoded;
  if (sh->sliceTypeCoded > 9) return media::kErrStream;
  static const uint8_t kType[5] = {kAvcSliceP, kAvcSliceB, kAvcSliceI, 0xFF, 0xFF};
  sh->sliceType = kType[sh->sliceTypeCoded % 5];
  if (sh->sliceType == 0xFF) return media::kErrStream;  // SP and SI slices
  sh->ppsId = start.ppsId;
  const AvcPps* pps = sh->ppsId <= 255 ? AvcParams_FindPps(&ctx->params, static_cast<int32_t>(sh->ppsId)) : nullptr;
  const AvcSps* sps = pps ? AvcParams_FindSps(&ctx->params, pps->spsId) : nullptr;
  if (!sps) return media::kErrStream;
  ctx->pps = pps;
  ctx->sps = sps;
  AvcSlice_ReadPictureFields(b, sps, pps, sh->nalUnitType == 5, &start);
  sh->frameNum = start.frameNum;
  sh->fieldPic = start.fieldPic;
  sh->bottomField = start.bottomField;
  sh->idrPicId = start.idrPicId;
  if (sh->idrPicId > 65535) return media::kErrStream;
  sh->pocLsb = start.pocLsb;
  sh->deltaPocBottom = start.deltaPocBottom;
  sh->deltaPoc[0] = start.deltaPoc[0];
  sh->deltaPoc[1] = start.deltaPoc[1];
  sh->redundantPicCnt = start.redundantPicCnt;
  if (sh->redundantPicCnt > 127) return media::kErrStream;
  return NalBits_Overrun(b) ? media::kErrStream : media::kOk;
}

media::Result AvcDec_ParseSliceHeader(AvcDecodeContext* ctx) {
  NalBits* b = &ctx->bits;
  AvcSliceHeader* sh = &ctx->sh;
  AvcPicState* pic = &ctx->pic;
  AvcSliceState* s = &ctx->slice;
  const AvcSps* sps = ctx->sps;
  const AvcPps* pps = ctx->pps;

  // Which picture the slice belongs to. The store was taken by the slice
  // driver for a new picture; a second field joins the first field's store.
  if (pic->frameNum != -1 && sh->frameNum != pic->frameNum) return media::kErrStream;
  uint8_t structure = kAvcFrame;
  // A sequence that allows fields codes each picture as a frame or as fields.
  if (!sps->frameMbsOnly && sh->fieldPic) structure = sh->bottomField ? kAvcBottomField : kAvcTopField;
  const bool startsField = sh->firstMb == 0;
  bool secondField = false;
  if (startsField) {
    if (pic->frameNum != -1) {
      // Only the second field of a pair may follow within an access unit.
      if (!pic->firstField || structure == pic->structure || structure == kAvcFrame) return media::kErrStream;
      secondField = true;
    }
  } else if (pic->frameNum == -1 || structure != pic->structure) {
    return media::kErrStream;
  }
  const int32_t mbCount = ctx->mbWidth * ctx->mbHeight / (structure == kAvcFrame ? 1 : 2);
  if (sh->firstMb >= static_cast<uint32_t>(mbCount)) return media::kErrStream;
  if (sh->nalUnitType == 5 && sh->frameNum != 0) return media::kErrStream;

  if (startsField) {
    const bool newPicture = !secondField;
    pic->frameNum = sh->frameNum;
    pic->idr = sh->nalUnitType == 5;
    pic->nalRefIdc = sh->nalRefIdc;
    pic->structure = structure;
    pic->fieldPic = structure != kAvcFrame;
    pic->firstField = pic->fieldPic && newPicture;
    if (structure == kAvcTopField) pic->topDecoded = 1;
    if (structure == kAvcBottomField) pic->bottomDecoded = 1;
    pic->maxFrameNum = 1 << sps->log2MaxFrameNum;
    pic->maxPicNum = pic->fieldPic ? 2 * pic->maxFrameNum : pic->maxFrameNum;
    pic->currPicNum = pic->fieldPic ? 2 * sh->frameNum + 1 : sh->frameNum;
    pic->lumaStride = pic->fieldPic ? 2 * ctx->padStride : ctx->padStride;
    pic->mbCount = mbCount;
    pic->sliceCount = 0;
    pic->hadMmco5 = 0;
    pic->pocLsb = sh->pocLsb;
    ctx->cur->frameNum = sh->frameNum;
    ctx->cur->structure = static_cast<uint8_t>(ctx->cur->structure | structure);
    ctx->cur->fieldCoded = static_cast<uint8_t>(structure != kAvcFrame);
    if (structure == kAvcFrame) ctx->cur->progress[1].store(kAvcRowsComplete);
    s->listsBuiltType = 0xFF;
    s->qpVaries = 0;

    // A gap in frame_num; a stream that does not start with an IDR picture
    // has no previous reference frame to count from. Where the stream does
    // not allow gaps, reference pictures were lost: the gap is filled all
    // the same, with frames that repeat the last reference picture, and
    // decoding goes on (what predicts from them is delivered damaged).
    const int32_t prev = ctx->view.prevRefFrameNum;
    if (newPicture && !pic->idr && prev >= 0) {
      if (sh->frameNum != prev && sh->frameNum != (prev + 1) % pic->maxFrameNum) {
        if (AvcDpb_FillFrameNumGap(ctx) != media::kOk) return media::kErrStream;
      }
    }
    AvcDec_ComputePoc(ctx);
  }

  // Reference list sizes.
  s->type = sh->sliceType;
  s->listCount = sh->sliceType == kAvcSliceB ? 2 : sh->sliceType == kAvcSliceP ? 1 : 0;
  if (sh->sliceType == kAvcSliceB) sh->directSpatialMvPred = static_cast<uint8_t>(NalBits_ReadBit(b));
  uint32_t count[2] = {0, 0};
  if (s->listCount > 0) {
    count[0] = pps->numRefIdxDefault[0];
    count[1] = s->listCount > 1 ? pps->numRefIdxDefault[1] : 0;
    sh->numRefIdxOverride = static_cast<uint8_t>(NalBits_ReadBit(b));
    if (sh->numRefIdxOverride) {
      count[0] = NalBits_ReadUE(b) + 1;
      if (s->listCount > 1) count[1] = NalBits_ReadUE(b) + 1;
    }
  }
  const uint32_t maxCount = structure == kAvcFrame ? 32 : 64;
  for (int l = 0; l < 2; ++l) {
    if (count[l] > maxCount || (l < s->listCount && count[l] == 0)) return media::kErrStream;
    sh->numRefIdxActive[l] = static_cast<uint8_t>(count[l]);
    s->refCount[l] = static_cast<uint8_t>(count[l]);
    ctx->cur->refCount[l] = static_cast<uint8_t>(count[l]);
  }
  for (int l = 0; l < s->listCount; ++l)
    if (!ReadListModification(b, sh, l)) return media::kErrStream;

  // Initial lists are rebuilt when the slice type or sizes change within a
  // picture; then the final lists are the initial ones, modified.
  if (s->listCount > 0) {
    if (startsField || s->listsBuiltType != s->type || s->listsBuiltCount[0] != s->refCount[0] ||
        s->listsBuiltCount[1] != s->refCount[1]) {
      if (AvcDec_InitRefLists(ctx) != media::kOk) return media::kErrStream;
      s->listsBuiltType = s->type;
      s->listsBuiltCount[0] = s->refCount[0];
      s->listsBuiltCount[1] = s->refCount[1];
    }
    for (int l = 0; l < 2; ++l) {
      std::memcpy(ctx->list[l], ctx->initList[l], sizeof(AvcRefSlot) * (kAvcMaxRefIdx + 1));
      for (int i = s->refCount[l]; i <= kAvcMaxRefIdx; ++i) AvcRef_MakeSubstitute(ctx, &ctx->list[l][i]);
    }
    for (int l = 0; l < s->listCount; ++l)
      if (sh->refPicListModFlag[l] && !ModifyList(ctx, l)) return media::kErrStream;
  }

  // Prediction weights.
  const bool explicitWeights = (pps->weightedPred && sh->sliceType == kAvcSliceP) ||
                               (pps->weightedBipredIdc == 1 && sh->sliceType == kAvcSliceB);
  if (!ReadWeightTable(b, sh, s->listCount, explicitWeights)) return media::kErrStream;
  s->weighted = static_cast<uint8_t>((pps->weightedPred && sh->sliceType == kAvcSliceP) ||
                                     (pps->weightedBipredIdc > 0 && sh->sliceType == kAvcSliceB));

  if (sh->nalRefIdc && !ReadMarking(b, ctx)) return media::kErrStream;
  if (!KeepMarking(ctx, startsField)) return media::kErrStream;

  if (pps->entropyCodingMode && sh->sliceType != kAvcSliceI) {
    sh->cabacInitIdc = NalBits_ReadUE(b);
    if (sh->cabacInitIdc > 2) return media::kErrStream;
  }
  sh->sliceQpDelta = NalBits_ReadSE(b);
  const int64_t qp = int64_t{pps->picInitQp} + sh->sliceQpDelta;
  if (qp < 0 || qp > 51) return media::kErrStream;
  if (startsField) {
    // The first slice of an I picture starts the mode-parity data afresh.
    if (sh->sliceType == kAvcSliceI && !secondField) ctx->privateCount1 = 0;
  } else if (qp != s->lastQp) {
    s->qpVaries = 1;
  }
  // Every slice holds at least one macroblock.
  if (pic->sliceCount >= pic->mbCount) return media::kErrStream;
  s->sliceNum = pic->sliceCount++;

  s->filterOffsetA = s->filterOffsetB = 0;
  sh->disableDeblockingFilterIdc = 0;
  if (pps->deblockingControlPresent) {
    sh->disableDeblockingFilterIdc = NalBits_ReadUE(b);
    if (sh->disableDeblockingFilterIdc > 2) return media::kErrStream;
    if (sh->disableDeblockingFilterIdc != 1) {
      sh->sliceAlphaC0OffsetDiv2 = NalBits_ReadSE(b);
      sh->sliceBetaOffsetDiv2 = NalBits_ReadSE(b);
      if (sh->sliceAlphaC0OffsetDiv2 < -6 || sh->sliceAlphaC0OffsetDiv2 > 6 ||
          sh->sliceBetaOffsetDiv2 < -6 || sh->sliceBetaOffsetDiv2 > 6) {
        return media::kErrStream;
      }
      s->filterOffsetA = 2 * sh->sliceAlphaC0OffsetDiv2;
      s->filterOffsetB = 2 * sh->sliceBetaOffsetDiv2;
    }
  }
  s->deblock = static_cast<uint8_t>(sh->disableDeblockingFilterIdc != 1 &&
                                    (sh->sliceType != kAvcSliceB || ctx->deblockBSlices));
  if (NalBits_Overrun(b)) return media::kErrStream;

  s->qp = static_cast<int32_t>(qp);
  AvcDec_SetQp(ctx, 0);
  s->lastQp = s->qp;

  StoreRefIds(ctx);
  if (sh->sliceType == kAvcSliceB && !sh->directSpatialMvPred) TemporalDirectTables(ctx);
  return media::kOk;
}

void AvcDec_SetQp(AvcDecodeContext* ctx, int32_t delta) {
  AvcSliceState* s = &ctx->slice;
  // In 64 bits: a damaged stream can code any delta.
  s->qp = static_cast<int32_t>(((int64_t{s->qp} + delta) % 52 + 52) % 52);
  const AvcPps* pps = ctx->pps;
  s->qpCb = kAvcChromaQp[Clip3(0, 51, s->qp + pps->chromaQpIndexOffset)];
  s->qpCr = kAvcChromaQp[Clip3(0, 51, s->qp + pps->secondChromaQpIndexOffset)];
  if (!pps->useScaling) {
    ctx->flatScale[0] = AvcFlatScale4x4[s->qp];
    ctx->flatScale[1] = AvcFlatScale4x4[s->qpCb];
    ctx->flatScale[2] = AvcFlatScale4x4[s->qpCr];
    ctx->flatScale8x8 = AvcFlatScale8x8[s->qp];
  } else {
    // Lists 0 and 3 are luma, 1 and 4 Cb, 2 and 5 Cr.
    const int32_t qps[3] = {s->qp, s->qpCb, s->qpCr};
    for (int list = 0; list < 6; ++list) ctx->levelScale4x4[list] = pps->levelScale4x4[list][qps[list % 3] % 6];
    for (int list = 0; list < 2; ++list) ctx->levelScale8x8[list] = pps->levelScale8x8[list][s->qp % 6];
  }
  // While every macroblock of the picture has had this QP, one set of
  // deblocking thresholds serves every edge.
  if (!s->qpVaries) AvcDeblock_SetPictureThresholds(ctx);
}
