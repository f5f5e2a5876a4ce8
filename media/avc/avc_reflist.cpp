// Initial reference picture lists for frames and fields, and the list
// entries themselves.
#include <algorithm>

#include "avc/avc_decoder.h"

uint8_t* AvcFs_LumaOrigin(const AvcFrameStore* fs, int padStride, uint8_t structure) {
  const size_t offset = static_cast<size_t>(kAvcPadLumaRows) * padStride + kAvcPadX +
                        (structure == kAvcBottomField ? padStride : 0);
  return fs->luma + offset;
}

uint8_t* AvcFs_ChromaOrigin(const AvcFrameStore* fs, int padStride, uint8_t structure) {
  const size_t offset = static_cast<size_t>(kAvcPadChromaRows) * padStride + kAvcPadX +
                        (structure == kAvcBottomField ? padStride : 0);
  return fs->chroma + offset;
}

namespace {

int32_t StorePoc(const AvcFrameStore* fs, uint8_t structure) {
  if (structure == kAvcTopField) return fs->pocTop;
  if (structure == kAvcBottomField) return fs->pocBottom;
  return std::min(fs->pocTop, fs->pocBottom);
}

void Fill(const AvcDecodeContext* ctx, AvcRefSlot* list, int from) {
  for (int i = from; i <= kAvcMaxRefIdx; ++i) AvcRef_MakeSubstitute(ctx, &list[i]);
}

// The picture order count of a frame entry as field decoding sees it: only
// the fields marked as short-term references count.
int32_t ShortTermPoc(const AvcDecodeContext* ctx, int s) {
  const AvcFrameStore* fs = &ctx->decoder->stores[s];
  const uint8_t mark = ctx->view.mark[s].shortRef;
  if (mark == kAvcTopField) return fs->pocTop;
  if (mark == kAvcBottomField) return fs->pocBottom;
  return std::min(fs->pocTop, fs->pocBottom);
}

struct Entry {
  int store;
  int32_t key;
};

// Short-term entries (frames with both fields short-term when decoding a
// frame, any field when decoding a field) and long-term ones by index.
int ShortTermEntries(const AvcDecodeContext* ctx, bool field, Entry* out) {
  int n = 0;
  for (int i = 0; i < ctx->view.shortCount; ++i) {
    const int s = ctx->view.shortTerm[i];
    const uint8_t mark = ctx->view.mark[s].shortRef;
    if (field ? mark != 0 : mark == kAvcFrame) out[n++] = Entry{s, 0};
  }
  return n;
}

int LongTermEntries(const AvcDecodeContext* ctx, bool field, Entry* out) {
  int n = 0;
  for (int idx = 0; idx < kAvcMaxRefFrames; ++idx) {
    const int s = ctx->view.longTerm[idx];
    if (s == kAvcNone) continue;
    const uint8_t mark = ctx->view.mark[s].longRef;
    if (field ? mark != 0 : mark == kAvcFrame) out[n++] = Entry{s, idx};
  }
  return n;
}

void SortByKey(Entry* e, int n, bool descending) {
  std::stable_sort(e, e + n, [descending](const Entry& a, const Entry& b) {
    return descending ? a.key > b.key : a.key < b.key;
  });
}

// Frame entries into frame slots.
int AppendFrames(const AvcDecodeContext* ctx, const Entry* e, int n, bool longTerm, AvcRefSlot* list,
                 int at) {
  for (int i = 0; i < n && at < kAvcMaxRefIdx; ++i) {
    const int32_t picNum = longTerm ? e[i].key : AvcDpb_FrameNumWrap(ctx, e[i].store);
    AvcRef_MakeSlot(ctx, e[i].store, kAvcFrame, longTerm, picNum, &list[at++]);
  }
  return at;
}

// Frame entries into field slots, alternating parity from the current
// field's, each field taken when it is marked; once one parity runs out the
// other's remaining fields follow in order.
int AppendFields(const AvcDecodeContext* ctx, const Entry* e, int n, bool longTerm, AvcRefSlot* list,
                 int at) {
  const uint8_t parity[2] = {ctx->pic.structure, static_cast<uint8_t>(kAvcFrame ^ ctx->pic.structure)};
  int next[2] = {0, 0};
  int turn = 0;
  auto marked = [&](int i, uint8_t p) {
    const AvcRefMark& m = ctx->view.mark[e[i].store];
    return ((longTerm ? m.longRef : m.shortRef) & p) != 0;
  };
  for (;;) {
    int k = turn;
    while (next[k] < n && !marked(next[k], parity[k])) ++next[k];
    if (next[k] >= n) {
      k ^= 1;
      while (next[k] < n && !marked(next[k], parity[k])) ++next[k];
      if (next[k] >= n) break;
    }
    if (at >= kAvcMaxRefIdx) break;
    const Entry& entry = e[next[k]++];
    const int32_t base = longTerm ? entry.key : AvcDpb_FrameNumWrap(ctx, entry.store);
    AvcRef_MakeSlot(ctx, entry.store, parity[k], longTerm, 2 * base + (k == 0 ? 1 : 0), &list[at++]);
    turn = k ^ 1;
  }
  return at;
}

int Append(const AvcDecodeContext* ctx, bool field, const Entry* e, int n, bool longTerm,
           AvcRefSlot* list, int at) {
  return field ? AppendFields(ctx, e, n, longTerm, list, at) : AppendFrames(ctx, e, n, longTerm, list, at);
}

}  // namespace

void AvcRef_MakeSlot(const AvcDecodeContext* ctx, int store, uint8_t structure, uint8_t longTerm,
                     int32_t picNum, AvcRefSlot* slot) {
  AvcFrameStore* fs = &ctx->decoder->stores[store];
  slot->store = fs;
  slot->luma = AvcFs_LumaOrigin(fs, ctx->padStride, structure);
  slot->chroma = AvcFs_ChromaOrigin(fs, ctx->padStride, structure);
  slot->progress = &fs->progress[structure == kAvcBottomField ? 1 : 0];
  slot->poc = StorePoc(fs, structure);
  slot->picNum = picNum;
  slot->id = AvcPicId_Make(store, structure);
  slot->structure = structure;
  slot->longTerm = longTerm;
  slot->missing = 0;
}

void AvcRef_MakeSubstitute(const AvcDecodeContext* ctx, AvcRefSlot* slot) {
  AvcFrameStore* fs = ctx->decoder->substitute;
  const uint8_t structure = ctx->pic.structure ? ctx->pic.structure : kAvcFrame;
  slot->store = fs;
  slot->luma = AvcFs_LumaOrigin(fs, ctx->padStride, structure);
  slot->chroma = AvcFs_ChromaOrigin(fs, ctx->padStride, structure);
  slot->progress = &fs->progress[structure == kAvcBottomField ? 1 : 0];
  slot->poc = 0;
  slot->picNum = 0;
  slot->id = AvcPicId_Make(fs->index, structure);
  slot->structure = structure;
  slot->longTerm = 0;
  slot->missing = 1;
}

media::Result AvcDec_InitRefLists(AvcDecodeContext* ctx) {
  const bool field = ctx->pic.structure != kAvcFrame;
  Entry shortTerm[kAvcMaxRefFrames + 1], longTerm[kAvcMaxRefFrames];
  const int nShort = ShortTermEntries(ctx, field, shortTerm);
  const int nLong = LongTermEntries(ctx, field, longTerm);

  if (ctx->slice.type == kAvcSliceP) {
    // Descending FrameNumWrap, then long-term by ascending index.
    for (int i = 0; i < nShort; ++i) shortTerm[i].key = AvcDpb_FrameNumWrap(ctx, shortTerm[i].store);
    SortByKey(shortTerm, nShort, true);
    int at = Append(ctx, field, shortTerm, nShort, false, ctx->initList[0], 0);
    at = Append(ctx, field, longTerm, nLong, true, ctx->initList[0], at);
    Fill(ctx, ctx->initList[0], at);
    Fill(ctx, ctx->initList[1], 0);
    return media::kOk;
  }

  // B: short-term entries before the current picture in descending order
  // and after it in ascending order (list 1 the other way round); fields
  // count the entries at the current picture's own count as before it.
  const int32_t cur = ctx->pic.poc;
  Entry before[kAvcMaxRefFrames + 1], after[kAvcMaxRefFrames + 1];
  int nBefore = 0, nAfter = 0;
  for (int i = 0; i < nShort; ++i) {
    const int s = shortTerm[i].store;
    const int32_t poc = field ? ShortTermPoc(ctx, s) : StorePoc(&ctx->decoder->stores[s], kAvcFrame);
    if (poc < cur || (field && poc == cur)) before[nBefore++] = Entry{s, poc};
    else if (poc > cur) after[nAfter++] = Entry{s, poc};
  }
  SortByKey(before, nBefore, true);
  SortByKey(after, nAfter, false);
  int n0 = Append(ctx, field, before, nBefore, false, ctx->initList[0], 0);
  n0 = Append(ctx, field, after, nAfter, false, ctx->initList[0], n0);
  n0 = Append(ctx, field, longTerm, nLong, true, ctx->initList[0], n0);
  int n1 = Append(ctx, field, after, nAfter, false, ctx->initList[1], 0);
  n1 = Append(ctx, field, before, nBefore, false, ctx->initList[1], n1);
  n1 = Append(ctx, field, longTerm, nLong, true, ctx->initList[1], n1);
  Fill(ctx, ctx->initList[0], n0);
  Fill(ctx, ctx->initList[1], n1);

  // A list 1 identical to list 0 with more than one entry starts with its
  // first two entries exchanged.
  if (n1 > 1 && n0 == n1) {
    bool same = true;
    for (int i = 0; i < n1 && same; ++i) same = ctx->initList[0][i].id == ctx->initList[1][i].id;
    if (same) std::swap(ctx->initList[1][0], ctx->initList[1][1]);
  }
  return media::kOk;
}
