// The decoded picture buffer: taking and releasing frame stores, reference
// marking in a context's view, the hand-over of the view to the next
// context, frame_num gaps and picture order counts.
#include <algorithm>
#include <cstring>

#include "avc/avc_decoder.h"
#include "avc/avc_poc.h"

namespace {

void CopyState(AvcDecodeContext* from, AvcDecodeContext* to) {
  AvcParams_Copy(&to->params, &from->params);
  std::memcpy(&to->view, &from->view, sizeof(AvcDpbView));
}

void RemoveFromShortList(AvcDpbView* view, int s) {
  int n = 0;
  for (int i = 0; i < view->shortCount; ++i)
    if (view->shortTerm[i] != s) view->shortTerm[n++] = view->shortTerm[i];
  for (int i = n; i < view->shortCount; ++i) view->shortTerm[i] = kAvcNone;
  view->shortCount = static_cast<uint8_t>(n);
}

void FreeLongSlots(AvcDpbView* view, int s) {
  for (int idx = 0; idx < kAvcMaxRefFrames; ++idx) {
    if (view->longTerm[idx] == s) {
      view->longTerm[idx] = kAvcNone;
      --view->longCount;
    }
  }
}

// The short-term entry with the smallest FrameNumWrap: the oldest.
int OldestShortTerm(const AvcDecodeContext* ctx, const AvcDpbView* view) {
  int best = -1;
  int32_t bestWrap = 0;
  for (int i = 0; i < view->shortCount; ++i) {
    const int s = view->shortTerm[i];
    const int32_t wrap = AvcDpb_FrameNumWrap(ctx, s);
    if (best < 0 || wrap < bestWrap) {
      best = s;
      bestWrap = wrap;
    }
  }
  return best;
}

int FirstLongTerm(const AvcDpbView* view) {
  for (int idx = 0; idx < kAvcMaxRefFrames; ++idx)
    if (view->longTerm[idx] != kAvcNone) return view->longTerm[idx];
  return -1;
}

// The short-term frame or field whose picture number (mod MaxPicNum) is
// picNumX; *parity receives the field (3 for a frame).
int FindShortTerm(const AvcDecodeContext* ctx, const AvcDpbView* view, int32_t picNumX, uint8_t* parity) {
  const AvcPicState& pic = ctx->pic;
  for (int i = 0; i < view->shortCount; ++i) {
    const int s = view->shortTerm[i];
    const int32_t fn = ctx->decoder->stores[s].frameNum;
    if (pic.structure == kAvcFrame) {
      if (view->mark[s].shortRef == kAvcFrame && fn == picNumX) {
        *parity = kAvcFrame;
        return s;
      }
    } else {
      const uint8_t p = (picNumX & 1) ? pic.structure : static_cast<uint8_t>(kAvcFrame ^ pic.structure);
      if ((view->mark[s].shortRef & p) && 2 * fn + (picNumX & 1) == picNumX) {
        *parity = p;
        return s;
      }
    }
  }
  return -1;
}

int FindLongTerm(const AvcDecodeContext* ctx, const AvcDpbView* view, uint32_t longTermPicNum, uint8_t* parity) {
  const AvcPicState& pic = ctx->pic;
  const bool field = pic.structure != kAvcFrame;
  const uint32_t idx = field ? longTermPicNum / 2 : longTermPicNum;
  if (idx >= static_cast<uint32_t>(kAvcMaxRefFrames) || view->longTerm[idx] == kAvcNone) return -1;
  const int s = view->longTerm[idx];
  const uint8_t p = !field ? kAvcFrame : (longTermPicNum & 1) ? pic.structure : static_cast<uint8_t>(kAvcFrame ^ pic.structure);
  if ((view->mark[s].longRef & p) != p) return -1;
  *parity = p;
  return s;
}

void AssignLongTerm(AvcDpbView* view, int s, uint8_t fields, uint32_t idx) {
  AvcRefMark& m = view->mark[s];
  if (view->longTerm[idx] != s) {
    FreeLongSlots(view, s);
    view->longTerm[idx] = static_cast<uint8_t>(s);
    ++view->longCount;
  }
  m.shortRef = static_cast<uint8_t>(m.shortRef & ~fields);
  m.longRef = static_cast<uint8_t>(m.longRef | fields);
  m.longTermIdx = static_cast<uint8_t>(idx);
  if (!m.shortRef) RemoveFromShortList(view, s);
}

bool HasMarks(const AvcDpbView* view, int s) { return view->mark[s].shortRef || view->mark[s].longRef; }

void Stamp(AvcFrameStore* fs, int32_t stamp) {
  int32_t none = 0;
  fs->releaseStamp.compare_exchange_strong(none, stamp);
}

// The marking of the current frame or field in view (the standard's
// sliding window or adaptive operations, then its own short-term or
// long-term mark). kErrStream for an unknown operation, kDamaged for a
// picture that is already in the short-term list.
media::Result ApplyMarking(AvcDecodeContext* ctx, AvcDpbView* view, int32_t stamp) {
  AvcPicState& pic = ctx->pic;
  const int cur = ctx->cur->index;
  const uint8_t fields = pic.structure;
  const int maxRefs = std::max<int>(ctx->sps->numRefFrames, 1);
  const bool secondField = pic.fieldPic && !pic.firstField;

  if (pic.idr) {
    AvcDpb_UnmarkAll(ctx, view, stamp);
    if (pic.longTermReference) {
      AssignLongTerm(view, cur, fields, 0);
    } else {
      view->mark[cur].shortRef = fields;
      view->shortTerm[0] = static_cast<uint8_t>(cur);
      view->shortCount = 1;
    }
    return media::kOk;
  }

  bool currentLongTerm = false;
  if (pic.adaptiveMarking) {
    for (int i = 0; i < pic.mmcoCount; ++i) {
      const AvcMmcoOp& op = pic.mmco[i];
      uint8_t parity = 0;
      switch (op.op) {
        case 1: {
          const int s = FindShortTerm(ctx, view, op.picNumX, &parity);
          if (s >= 0) AvcDpb_Unmark(ctx, view, s, parity, stamp);
          break;
        }
        case 2: {
          const int s = FindLongTerm(ctx, view, op.longTermPicNum, &parity);
          if (s >= 0) AvcDpb_Unmark(ctx, view, s, parity, stamp);
          break;
        }
        case 3: {
          const int target = FindShortTerm(ctx, view, op.picNumX, &parity);
          const int holder = view->longTerm[op.longTermFrameIdx];
          // The index leaves its frame, unless that is the other field of
          // the frame that picNumX names.
          if (holder != kAvcNone && (pic.structure == kAvcFrame || holder != target)) {
            AvcDpb_Unmark(ctx, view, holder, kAvcFrame, stamp);
          }
          if (target >= 0) AssignLongTerm(view, target, parity, op.longTermFrameIdx);
          break;
        }
        case 4:
          for (uint32_t idx = op.maxIdxPlus1; idx < static_cast<uint32_t>(kAvcMaxRefFrames); ++idx)
            if (view->longTerm[idx] != kAvcNone) AvcDpb_Unmark(ctx, view, view->longTerm[idx], kAvcFrame, stamp);
          break;
        case 5:
          AvcDpb_UnmarkAll(ctx, view, stamp);
          pic.hadMmco5 = 1;
          break;
        case 6: {
          const int holder = view->longTerm[op.longTermFrameIdx];
          if (holder != kAvcNone && holder != cur) AvcDpb_Unmark(ctx, view, holder, kAvcFrame, stamp);
          AssignLongTerm(view, cur, fields, op.longTermFrameIdx);
          currentLongTerm = true;
          break;
        }
        default:
          return media::kErrStream;
      }
    }
  } else if (!(secondField && HasMarks(view, cur))) {
    // Sliding window: a full buffer loses its oldest short-term frame.
    if (view->shortCount + view->longCount >= maxRefs && view->shortCount > 0) {
      AvcDpb_Unmark(ctx, view, OldestShortTerm(ctx, view), kAvcFrame, stamp);
    }
  }

  if (pic.hadMmco5) {
    // The picture becomes the start of a new count: frame_num 0 and its
    // picture order counts rebased to the smaller one.
    AvcFrameStore* fs = ctx->cur;
    const int32_t temp = pic.structure == kAvcTopField ? fs->pocTop
                         : pic.structure == kAvcBottomField ? fs->pocBottom
                                                            : std::min(fs->pocTop, fs->pocBottom);
    if (pic.structure & kAvcTopField) fs->pocTop -= temp;
    if (pic.structure & kAvcBottomField) fs->pocBottom -= temp;
    fs->poc = pic.structure == kAvcFrame ? std::min(fs->pocTop, fs->pocBottom)
              : pic.structure == kAvcTopField ? fs->pocTop : fs->pocBottom;
    fs->frameNum = 0;
  }

  if (currentLongTerm) return media::kOk;
  AvcRefMark& m = view->mark[cur];
  if (secondField && HasMarks(view, cur)) {
    // The second field joins its first field's frame.
    if (m.longRef) {
      m.longRef = static_cast<uint8_t>(m.longRef | fields);
    } else {
      m.shortRef = static_cast<uint8_t>(m.shortRef | fields);
    }
    return media::kOk;
  }
  // A stream that marks more frames than it declared loses the oldest.
  while (view->shortCount + view->longCount >= maxRefs && view->shortCount + view->longCount > 0) {
    const int victim = view->shortCount > 0 ? OldestShortTerm(ctx, view) : FirstLongTerm(view);
    AvcDpb_Unmark(ctx, view, victim, kAvcFrame, stamp);
  }
  for (int i = 0; i < view->shortCount; ++i)
    if (view->shortTerm[i] == cur) return media::kDamaged;
  std::memmove(view->shortTerm + 1, view->shortTerm, view->shortCount);
  view->shortTerm[0] = static_cast<uint8_t>(cur);
  ++view->shortCount;
  m.shortRef = static_cast<uint8_t>(m.shortRef | fields);
  return media::kOk;
}

// The frame_num and picture-order-count state the next picture starts from.
void UpdatePocState(const AvcDecodeContext* ctx, AvcDpbView* view) {
  const AvcPicState& pic = ctx->pic;
  if (pic.hadMmco5) {
    view->prevFrameNum = 0;
    view->prevFrameNumOffset = 0;
    if (pic.nalRefIdc) {
      view->prevRefFrameNum = 0;
      view->prevPocMsb = 0;
      view->prevPocLsb = pic.structure == kAvcBottomField ? 0 : ctx->cur->pocTop;
    }
    return;
  }
  view->prevFrameNum = pic.frameNum;
  view->prevFrameNumOffset = pic.frameNumOffset;
  if (pic.nalRefIdc) {
    view->prevRefFrameNum = pic.frameNum;
    view->prevPocMsb = pic.pocMsb;
    view->prevPocLsb = pic.pocLsb;
  }
}

struct PocResult {
  int32_t msb;
  int32_t frameNumOffset;
  int32_t top;
  int32_t bottom;
};

// Picture order counts of a frame or field; gap frames come with deltas 0.
// The layer's derivation, kept to 32 bits as the decoder's records are.
PocResult ComputePocOf(const AvcSps* sps, const AvcDpbView* view, bool idr, int nalRefIdc, int32_t frameNum,
                       uint8_t structure, int32_t pocLsb, int32_t deltaBottom, const int32_t deltaPoc[2]) {
  const AvcPocPrev prev{view->prevPocMsb, view->prevPocLsb, view->prevFrameNumOffset, view->prevFrameNum};
  const AvcPocPicture pic{idr, nalRefIdc != 0, structure != kAvcFrame, frameNum, pocLsb, deltaBottom,
                          {deltaPoc[0], deltaPoc[1]}};
  const int64_t offset = sps->pocType == 0 ? 0 : AvcPoc_FrameNumOffset(sps, prev, pic);
  const AvcPoc poc = AvcPoc_Compute(sps, prev, pic, offset);
  PocResult r{};
  r.msb = static_cast<int32_t>(poc.msb);
  r.frameNumOffset = static_cast<int32_t>(offset);
  r.top = static_cast<int32_t>(poc.top);
  r.bottom = static_cast<int32_t>(poc.bottom);
  return r;
}

}  // namespace

int32_t AvcDpb_FrameNumWrap(const AvcDecodeContext* ctx, int s) {
  const int32_t fn = ctx->decoder->stores[s].frameNum;
  return fn > ctx->pic.frameNum ? fn - ctx->pic.maxFrameNum : fn;
}

bool AvcDec_WaitRows(const AvcDecodeContext* ctx, AvcProgress* counter, uint32_t rows) {
  return counter->WaitFor(rows, &ctx->abort);
}

AvcFrameStore* AvcDpb_GetFreeFrame(AvcDecodeContext* ctx) {
  AvcDecoder* dec = ctx->decoder;
  for (;;) {
    // Both read before the search: a delivery after them ends the wait below
    // at once, and the stores freed by those before them have been searched.
    const uint32_t deliveries = dec->deliveries.load();
    const uint64_t delivered = dec->delivered.load();
    if (ctx->abort.load()) return nullptr;
    for (int k = 0; k < dec->storeCount; ++k) {
      AvcFrameStore* fs = &dec->stores[k];
      int32_t expected = 0;
      if (fs->busy.load(std::memory_order_relaxed) == 0 && fs->busy.compare_exchange_strong(expected, 1)) {
        AvcFs_Prepare(fs);
        fs->structure = 0;
        fs->nalRefIdc = 0;
        fs->frameNum = -1;
        fs->poc = fs->pocTop = fs->pocBottom = 0;
        fs->nonExisting = 0;
        fs->fieldCoded = 0;
        fs->corrupt.store(0);
        fs->samplesOf.store(static_cast<uint8_t>(k), std::memory_order_relaxed);
        fs->refCount[0] = fs->refCount[1] = 0;
        fs->releaseStamp.store(0);
        fs->progress[0].store(0);
        fs->progress[1].store(0);
        ctx->view.mark[k] = AvcRefMark{};
        return fs;
      }
    }
    // Only deliveries free stores. With every earlier access unit delivered
    // nothing will: the buffer holds more references than it was sized for.
    if (delivered >= ctx->jobSeq) return nullptr;
    dec->deliveries.WaitFor(deliveries + 1, &ctx->abort);
  }
}

void AvcDpb_ResetPicture(AvcFrameStore* fs) {
  fs->frameNum = -1;
  fs->poc = -1;
  fs->structure = 0;
  fs->nalRefIdc = 0;
  fs->releaseStamp.store(0);
}

void AvcDpb_ForgetSamples(AvcDecoder* dec, int s) {
  int heir = -1;
  for (int k = 0; k < dec->storeCount; ++k) {
    AvcFrameStore* fs = &dec->stores[k];
    if (k == s || !fs->nonExisting || fs->busy.load() == 0 || fs->samplesOf.load(std::memory_order_relaxed) != s) continue;
    if (heir < 0) heir = k;
    fs->samplesOf.store(static_cast<uint8_t>(heir), std::memory_order_relaxed);
  }
}

void AvcDpb_Unmark(AvcDecodeContext* ctx, AvcDpbView* view, int s, uint8_t mask, int32_t stamp) {
  AvcRefMark& m = view->mark[s];
  m.shortRef = static_cast<uint8_t>(m.shortRef & ~mask);
  m.longRef = static_cast<uint8_t>(m.longRef & ~mask);
  if (!m.shortRef) RemoveFromShortList(view, s);
  if (!m.longRef) FreeLongSlots(view, s);
  AvcFrameStore* fs = &ctx->decoder->stores[s];
  if (!m.shortRef && !m.longRef && fs != ctx->cur) Stamp(fs, stamp);
}

void AvcDpb_UnmarkAll(AvcDecodeContext* ctx, AvcDpbView* view, int32_t stamp) {
  while (view->shortCount > 0) AvcDpb_Unmark(ctx, view, view->shortTerm[0], kAvcFrame, stamp);
  for (int idx = 0; idx < kAvcMaxRefFrames; ++idx)
    if (view->longTerm[idx] != kAvcNone) AvcDpb_Unmark(ctx, view, view->longTerm[idx], kAvcFrame, stamp);
}

media::Result AvcDpb_HandOver(AvcDecodeContext* ctx) {
  AvcDecodeContext* next = ctx->decoder->contexts[ctx->nextIndex];
  const int32_t stamp = ctx->index + 1;
  AvcDpbView* view = &ctx->view;
  if (next != ctx) {
    CopyState(ctx, next);
    view = &next->view;
  }
  media::Result r = media::kOk;
  if (ctx->pic.nalRefIdc) {
    // A reference field pair hands over at its bottom field; its top field
    // must have been marked by then.
    if (ctx->pic.fieldPic && !ctx->markingApplied) r = media::kErrStream;
    else r = ApplyMarking(ctx, view, stamp);
  }
  UpdatePocState(ctx, view);
  if (!HasMarks(view, ctx->cur->index)) Stamp(ctx->cur, stamp);
  ctx->turnPassed = 1;
  AvcTurn_Set(&next->parseTurn);
  return r;
}

void AvcDpb_PassTurn(AvcDecodeContext* ctx) {
  AvcDecodeContext* next = ctx->decoder->contexts[ctx->nextIndex];
  if (next != ctx) CopyState(ctx, next);
  ctx->turnPassed = 1;
  AvcTurn_Set(&next->parseTurn);
}

media::Result AvcDpb_MarkFirstField(AvcDecodeContext* ctx) {
  if (ctx->markingApplied) return media::kErrStream;
  media::Result r = media::kOk;
  if (ctx->pic.nalRefIdc) r = ApplyMarking(ctx, &ctx->view, ctx->index + 1);
  UpdatePocState(ctx, &ctx->view);
  ctx->markingApplied = 1;
  return r;
}

media::Result AvcDpb_FillFrameNumGap(AvcDecodeContext* ctx) {
  AvcDpbView* view = &ctx->view;
  const AvcSps* sps = ctx->sps;
  const int32_t maxFrameNum = ctx->pic.maxFrameNum;
  const int maxRefs = std::max<int>(sps->numRefFrames, 1);
  const int32_t zero[2] = {0, 0};
  // Only the last maxRefs frames of a longer gap can still be references:
  // the ones before them would slide out at once.
  int32_t first = (view->prevRefFrameNum + 1) % maxFrameNum;
  const int32_t missing = (ctx->pic.frameNum - first + maxFrameNum) % maxFrameNum;
  if (missing > maxRefs) first = (ctx->pic.frameNum - maxRefs + maxFrameNum) % maxFrameNum;
  for (int32_t unused = first; unused != ctx->pic.frameNum; unused = (unused + 1) % maxFrameNum) {
    AvcFrameStore* fs = AvcDpb_GetFreeFrame(ctx);
    if (!fs) return ctx->abort.load() ? media::kErrAborted : media::kErrStream;
    // Not decoded: the frame repeats the newest short-term reference (the
    // picture before the gap, or the gap frame before this one), padding
    // and all, once that picture's rows are final; with none it is black.
    AvcFrameStore* from = view->shortCount > 0 ? &ctx->decoder->stores[view->shortTerm[0]] : nullptr;
    if (from) {
      if (!AvcDec_WaitRows(ctx, &from->progress[0], kAvcRowsComplete) ||
          !AvcDec_WaitRows(ctx, &from->progress[1], kAvcRowsComplete)) {
        AvcDpb_ResetPicture(fs);
        fs->busy.store(0);
        return media::kErrAborted;
      }
      AvcFs_Prepare(fs);
      std::memcpy(fs->luma, from->luma, static_cast<size_t>(fs->colType - fs->luma));
      fs->prepared = 1;
      fs->samplesOf.store(from->samplesOf.load(std::memory_order_relaxed), std::memory_order_relaxed);
    } else {
      AvcFs_ClearPlanes(fs);
    }
    fs->structure = kAvcFrame;
    fs->frameNum = unused;
    fs->nalRefIdc = 1;
    fs->nonExisting = 1;
    fs->corrupt.store(1);
    fs->progress[0].store(kAvcRowsComplete);
    fs->progress[1].store(kAvcRowsComplete);
    if (sps->pocType != 0) {
      const PocResult p = ComputePocOf(sps, view, false, 1, unused, kAvcFrame, 0, 0, zero);
      fs->pocTop = p.top;
      fs->pocBottom = p.bottom;
      fs->poc = std::min(p.top, p.bottom);
      view->prevFrameNumOffset = p.frameNumOffset;
    }
    if (view->shortCount + view->longCount >= maxRefs) {
      const int victim = view->shortCount > 0 ? OldestShortTerm(ctx, view) : FirstLongTerm(view);
      if (victim >= 0) {
        AvcFrameStore* old = &ctx->decoder->stores[victim];
        AvcDpb_Unmark(ctx, view, victim, kAvcFrame, ctx->index + 1);
        // Once every earlier picture is delivered nobody reads the frame:
        // free it at once, so a long gap does not run out of stores.
        AvcTurn_Wait(&ctx->deliveryTurn);
        const bool aborted = ctx->abort.load() != 0;
        if (!aborted) {
          AvcDpb_ForgetSamples(ctx->decoder, victim);
          AvcDpb_ResetPicture(old);
          old->busy.store(0);
        }
        AvcTurn_Set(&ctx->deliveryTurn);
        if (aborted) return media::kErrAborted;
      }
    }
    std::memmove(view->shortTerm + 1, view->shortTerm, view->shortCount);
    view->shortTerm[0] = fs->index;
    ++view->shortCount;
    view->mark[fs->index].shortRef = kAvcFrame;
    view->prevRefFrameNum = unused;
    view->prevFrameNum = unused;
  }
  return media::kOk;
}

void AvcDpb_ReleaseStamped(AvcDecodeContext* ctx) {
  AvcDecoder* dec = ctx->decoder;
  for (int k = 0; k < dec->storeCount; ++k) {
    AvcFrameStore* fs = &dec->stores[k];
    if (fs->releaseStamp.load() == ctx->index + 1) {
      AvcDpb_ForgetSamples(dec, k);
      AvcDpb_ResetPicture(fs);
      fs->busy.store(0);
    }
  }
}

void AvcDec_ComputePoc(AvcDecodeContext* ctx) {
  AvcPicState& pic = ctx->pic;
  const AvcSliceHeader& sh = ctx->sh;
  const PocResult p = ComputePocOf(ctx->sps, &ctx->view, pic.idr, pic.nalRefIdc, pic.frameNum, pic.structure,
                                   sh.pocLsb, sh.deltaPocBottom, sh.deltaPoc);
  pic.pocMsb = p.msb;
  pic.frameNumOffset = p.frameNumOffset;
  AvcFrameStore* fs = ctx->cur;
  if (pic.structure != kAvcBottomField) fs->pocTop = pic.pocTop = p.top;
  if (pic.structure != kAvcTopField) fs->pocBottom = pic.pocBottom = p.bottom;
  if (pic.structure == kAvcTopField) pic.poc = p.top;
  else if (pic.structure == kAvcBottomField) pic.poc = p.bottom;
  else pic.poc = std::min(p.top, p.bottom);
  // A frame, or a field pair once its second field is known, counts as the
  // smaller of its two fields.
  fs->poc = pic.firstField || pic.structure == kAvcFrame ? pic.poc : std::min(fs->pocTop, fs->pocBottom);
}
