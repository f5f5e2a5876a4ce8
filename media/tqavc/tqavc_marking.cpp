// Reference marking of the decoded picture store: the short- and long-term
// lists, the sliding window, the memory management operations of reference
// frames and fields, gaps in frame_num, and handing a store back once
// nothing refers to it and it has been output.
#include <algorithm>
#include <climits>
#include <cstring>

#include "avc/avc_poc.h"
#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {

void ReleaseStore(FrameStore* f) {
  f->refFlags = 0;
  f->longTerm = 0;
  f->longTermIdx = -1;
  if (FrameStore* from = f->standIn) {
    // A gap frame lets go of the picture that stood in for it, which is
    // freed with the last such frame unless it is still a reference or
    // waits for output.
    f->standIn = nullptr;
    if (--from->standInHolds == 0 && from->refFlags == 0) ReleaseStore(from);
  }
  if (f->outputNeeded || f->standInHolds > 0) return;
  f->structure = 0;
  f->frameNum = -1;
  f->poc = -1;
  f->refLevel = 0;
  f->borderState = 0;
  f->longTermIdx = -1;
}

namespace {

// An order count kept to 32 bits (a damaged stream can code any offset).
int32_t ClampPoc(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

void RemoveShortTerm(TrAvcDecContext* ctx, int i) {
  for (int k = i; k + 1 < ctx->shortCount; ++k) ctx->shortTerm[k] = ctx->shortTerm[k + 1];
  if (ctx->shortCount > 0) --ctx->shortCount;
  for (int k = ctx->shortCount; k < 16; ++k) ctx->shortTerm[k] = nullptr;
}

// Puts f at the head of the short-term list (newest first); a full list (a
// stream over its own limit) drops its oldest.
void PushShortTerm(TrAvcDecContext* ctx, FrameStore* f) {
  if (ctx->shortCount == 16) {
    ReleaseStore(ctx->shortTerm[15]);
    ctx->shortTerm[15] = nullptr;
    ctx->shortCount = 15;
  }
  for (int i = ctx->shortCount; i > 0; --i) ctx->shortTerm[i] = ctx->shortTerm[i - 1];
  ctx->shortTerm[0] = f;
  ++ctx->shortCount;
}

// Empties long-term slot idx. The picture being marked keeps its store
// (it has still to be output); only its earlier reference marking goes.
void RemoveLongTerm(TrAvcDecContext* ctx, int idx) {
  FrameStore* f = ctx->longTermTable[idx];
  if (!f) return;
  if (f != ctx->current) {
    ReleaseStore(f);
  } else {
    f->refFlags = 0;
    f->longTerm = 0;
    f->longTermIdx = -1;
  }
  ctx->longTermTable[idx] = nullptr;
  if (ctx->longCount > 0) --ctx->longCount;
}

}  // namespace

void FlushReferences(TrAvcDecContext* ctx) {
  for (int i = 0; i < ctx->shortCount; ++i)
    if (ctx->shortTerm[i] != ctx->current) ReleaseStore(ctx->shortTerm[i]);
  for (int i = 0; i < 16; ++i) {
    if (ctx->longTermTable[i] && ctx->longTermTable[i] != ctx->current) ReleaseStore(ctx->longTermTable[i]);
    ctx->longTermTable[i] = nullptr;
    ctx->shortTerm[i] = nullptr;
  }
  ctx->shortCount = 0;
  ctx->longCount = 0;
}

// Drops the current picture from every list and frees its store.
void DiscardCurrent(TrAvcDecContext* ctx) {
  FrameStore* cur = ctx->current;
  if (!cur) return;
  if (cur->fieldsDecoded) {
    // A failed second field: the first one stays, alone (its rows fill the
    // other field's when it leaves).
    ctx->pendingField = cur;
    ctx->current = nullptr;
    return;
  }
  if (ctx->pendingField == cur) ctx->pendingField = nullptr;
  for (int i = 0; i < ctx->shortCount; ++i)
    if (ctx->shortTerm[i] == cur) RemoveShortTerm(ctx, i--);
  for (int i = 0; i < 16; ++i) {
    if (ctx->longTermTable[i] == cur) {
      ctx->longTermTable[i] = nullptr;
      if (ctx->longCount > 0) --ctx->longCount;
    }
  }
  ReleaseStore(cur);
  ctx->current = nullptr;
}

namespace {

int32_t PicNum(const TrAvcDecContext* ctx, const FrameStore* f, int32_t maxFrameNum) {
  const int32_t cur = ctx->firstSlice.frameNum;
  return f->frameNum > cur ? f->frameNum - maxFrameNum : f->frameNum;
}

// Moves the current picture (or a short-term one) to long-term index idx.
void MakeLongTerm(TrAvcDecContext* ctx, FrameStore* f, int32_t idx) {
  if (ctx->longTermTable[idx] && ctx->longTermTable[idx] != f) RemoveLongTerm(ctx, idx);
  if (ctx->longTermTable[idx] != f) {
    ctx->longTermTable[idx] = f;
    ++ctx->longCount;
  }
  f->longTerm = 1;
  f->longTermIdx = idx;
}

// The sliding window: a full set of references drops its oldest short-term
// picture.
void SlidingWindow(TrAvcDecContext* ctx, const Sps* sps) {
  const int32_t limit = std::max<int32_t>(1, sps->numRefFrames);
  if (ctx->shortCount > 0 && ctx->shortCount + ctx->longCount >= limit) {
    FrameStore* oldest = ctx->shortTerm[ctx->shortCount - 1];
    RemoveShortTerm(ctx, ctx->shortCount - 1);
    ReleaseStore(oldest);
  }
}

// Drops one reference other than `keep`: the oldest short-term picture, or
// with none the long-term picture of the lowest index. False when there is
// none to drop.
bool DropOldestReference(TrAvcDecContext* ctx, const FrameStore* keep) {
  for (int i = ctx->shortCount - 1; i >= 0; --i) {
    FrameStore* f = ctx->shortTerm[i];
    if (f == keep) continue;
    RemoveShortTerm(ctx, i);
    ReleaseStore(f);
    return true;
  }
  for (int i = 0; i < 16; ++i) {
    if (!ctx->longTermTable[i] || ctx->longTermTable[i] == keep) continue;
    RemoveLongTerm(ctx, i);
    return true;
  }
  return false;
}

// Keeps the references within the sequence's max_num_ref_frames (at least
// 1) once `adding` more are added, `keep` (the picture being marked) among
// them: a stream whose marking left too many (operations that free nothing
// in place of the sliding window, or a gap in frame_num where only
// long-term pictures are held) loses its oldest ones, so that references
// never pile up past the frame stores.
void LimitReferences(TrAvcDecContext* ctx, const Sps* sps, int32_t adding, const FrameStore* keep) {
  const int32_t limit = std::max<int32_t>(1, sps->numRefFrames);
  while (ctx->shortCount + ctx->longCount + adding > limit && DropOldestReference(ctx, keep)) {
  }
}

}  // namespace

// A gap in frame_num before a picture that is not an IDR picture (its
// frame_num neither repeats nor follows the previous reference picture's):
// the missing frames enter the short-term list by the sliding window, as
// frames without samples, so that the later references keep their places
// in the lists. Each stands for the newest short-term reference held when
// it was made (the picture before the gap): prediction from it reads that
// picture's samples and is concealed. Only the last max_num_ref_frames of a
// longer gap can still be references, so only they are made; however long
// the gap, the next picture finds a picture to predict from.
void FillFrameNumGap(TrAvcDecContext* ctx, const SliceHeader& s) {
  const Sps* sps = s.sps;
  const int32_t maxFrameNum = 1 << sps->log2MaxFrameNum;
  if (ctx->prevRefFrameNum < 0 || s.frameNum == ctx->prevRefFrameNum ||
      s.frameNum == (ctx->prevRefFrameNum + 1) % maxFrameNum)
    return;
  int32_t missing = (s.frameNum - ctx->prevRefFrameNum - 1 + maxFrameNum) % maxFrameNum;
  int32_t n = (ctx->prevRefFrameNum + 1) % maxFrameNum;
  const int32_t most = std::clamp<int32_t>(sps->numRefFrames, 1, 16);
  if (missing > most) {
    n = (n + missing - most) % maxFrameNum;
    missing = most;
  }
  for (int32_t k = 0; k < missing; ++k, n = (n + 1) % maxFrameNum) {
    FrameStore* g = nullptr;
    for (FrameStore& f : ctx->gapFrames)
      if (f.structure == 0) g = &f;
    if (!g) {
      // Every gap frame is still listed: the oldest one goes first.
      SlidingWindow(ctx, sps);
      for (FrameStore& f : ctx->gapFrames)
        if (f.structure == 0) g = &f;
      if (!g) return;
    }
    // The stand-in is held before the references are cut, which may drop it.
    FrameStore* from = ctx->shortCount > 0 ? ctx->shortTerm[0] : nullptr;
    if (from && IsGapFrame(ctx, from)) from = from->standIn;
    if (from) ++from->standInHolds;
    LimitReferences(ctx, sps, 1, nullptr);
    std::memset(g, 0, sizeof(*g));
    g->standIn = from;
    g->frameNum = n;
    g->longTermIdx = -1;
    g->structure = 3;
    g->refFlags = 3;
    // Order counts of types 1 and 2 follow from frame_num: a missing frame
    // takes the counts of a reference frame of its number (so it keeps its
    // place among the real pictures in the lists of B slices), and the next
    // picture's frame number offset follows from its own. Type 0 gives it
    // none: it comes before every real picture.
    const AvcPocPrev prev{0, 0, ctx->prevHadMmco5 ? 0 : ctx->prevFrameNumOffset, ctx->prevFrameNum};
    if (sps->pocType != 0) {
      const AvcPocPicture pic{false, true, false, n, 0, 0, {0, 0}};
      const int64_t offset = AvcPoc_FrameNumOffset(sps, prev, pic);
      const AvcPoc poc = AvcPoc_Compute(sps, prev, pic, offset);
      g->fieldPoc[0] = ClampPoc(poc.top);
      g->fieldPoc[1] = ClampPoc(poc.bottom);
      g->poc = std::min(g->fieldPoc[0], g->fieldPoc[1]);
      ctx->prevFrameNumOffset = ClampPoc(offset);
    } else {
      g->poc = INT32_MIN / 2 + n;
      g->fieldPoc[0] = g->fieldPoc[1] = g->poc;
    }
    PushShortTerm(ctx, g);
    ctx->prevHadMmco5 = 0;
    ctx->prevFrameNum = n;
    ctx->prevRefFrameNum = n;
  }
}

namespace {

// memory_management_control_operation 1 in a field picture: the short-term
// field with field picture number picNumX (twice its frame's number, plus 1
// for the current field's parity) is no longer a reference; a frame with no
// reference field left leaves the list. False when no such field is held.
bool UnmarkField(TrAvcDecContext* ctx, int32_t picNumX, int32_t maxFrameNum) {
  const int32_t parity = (picNumX & 1) ? ctx->field : 3 - ctx->field;
  const int32_t key = (picNumX - (picNumX & 1)) / 2;
  for (int i = 0; i < ctx->shortCount; ++i) {
    FrameStore* f = ctx->shortTerm[i];
    if (f->longTerm || !(f->refFlags & parity) || PicNum(ctx, f, maxFrameNum) != key) continue;
    f->refFlags = static_cast<uint8_t>(f->refFlags & ~parity);
    if (f->refFlags == 0) {
      RemoveShortTerm(ctx, i);
      if (f != ctx->current) ReleaseStore(f);
    }
    return true;
  }
  return false;
}

// The parity and the frame's picture number (FrameNumWrap or
// LongTermFrameIdx) that a field picture number names: an odd number the
// field of the current field's parity, an even one the other.
struct FieldName {
  int32_t parity, key;
};
FieldName NameField(const TrAvcDecContext* ctx, int32_t picNum) {
  return FieldName{(picNum & 1) ? ctx->field : 3 - ctx->field, (picNum - (picNum & 1)) / 2};
}

// Takes f out of the long-term table (without releasing it).
void UnlistLongTerm(TrAvcDecContext* ctx, const FrameStore* f) {
  for (int i = 0; i < 16; ++i) {
    if (ctx->longTermTable[i] != f) continue;
    ctx->longTermTable[i] = nullptr;
    if (ctx->longCount > 0) --ctx->longCount;
  }
}

// Takes f out of the short-term list (without releasing it).
void UnlistShortTerm(TrAvcDecContext* ctx, const FrameStore* f) {
  for (int i = 0; i < ctx->shortCount; ++i)
    if (ctx->shortTerm[i] == f) RemoveShortTerm(ctx, i--);
}

// Reference marking at the end of a reference field. A long-term frame
// holds its index for both of its fields: an operation that makes a field
// long-term moves its whole frame into the table (the other field follows
// with its own operation, which then finds it there), and the fields of a
// long-term frame leave one by one. An operation 3 or 6 may name any
// long-term index the syntax holds (0 to 15), whatever operation 4 set.
media::Result MarkField(TrAvcDecContext* ctx, bool pairedField) {
  FrameStore* cur = ctx->current;
  const SliceHeader& s = ctx->firstSlice;
  const Sps* sps = ctx->activeSps;
  const int32_t maxFrameNum = 1 << sps->log2MaxFrameNum;
  const int32_t currPicNum = 2 * s.frameNum + 1;
  if (s.idr) {
    // The references were flushed when the picture started.
    ctx->maxLongTermIdx = s.longTermReference ? 1 : 0;
    if (s.longTermReference) MakeLongTerm(ctx, cur, 0);
  } else if (s.adaptiveMarking) {
    for (int32_t n = 0; n < s.mmcoCount; ++n) {
      const int32_t op = s.mmco[n][0], a = s.mmco[n][1], b = s.mmco[n][2];
      // An operation on a field that is not held (lost, or dropped before)
      // is skipped.
      if (op == 1) {
        UnmarkField(ctx, currPicNum - (a + 1), maxFrameNum);
      } else if (op == 2) {
        // A long-term field leaves; its frame leaves the table with its last
        // reference field.
        const FieldName x = NameField(ctx, a);
        FrameStore* f = x.key < 16 ? ctx->longTermTable[x.key] : nullptr;
        if (!f || !(f->refFlags & x.parity)) continue;
        f->refFlags = static_cast<uint8_t>(f->refFlags & ~x.parity);
        if (f->refFlags == 0) {
          UnlistLongTerm(ctx, f);
          if (f != cur) {
            ReleaseStore(f);
          } else {
            f->longTerm = 0;
            f->longTermIdx = -1;
          }
        }
      } else if (op == 3) {
        const FieldName x = NameField(ctx, currPicNum - (a + 1));
        FrameStore* f = nullptr;
        for (int i = 0; i < ctx->shortCount && !f; ++i) {
          FrameStore* g = ctx->shortTerm[i];
          if (!g->longTerm && (g->refFlags & x.parity) && PicNum(ctx, g, maxFrameNum) == x.key) f = g;
        }
        if (!f) {
          // The other field of a frame this index already took: done. A
          // field that is not held leaves the index empty.
          const FrameStore* held = b < 16 ? ctx->longTermTable[b] : nullptr;
          if (held && PicNum(ctx, held, maxFrameNum) != x.key) RemoveLongTerm(ctx, b);
          continue;
        }
        UnlistShortTerm(ctx, f);
        MakeLongTerm(ctx, f, b);
      } else if (op == 4) {
        for (int i = a; i < 16; ++i) RemoveLongTerm(ctx, i);
        ctx->maxLongTermIdx = a;
      } else if (op == 5) {
        // Every reference goes, the current frame's other field too.
        FlushReferences(ctx);
        cur->refFlags = 0;
        cur->longTerm = 0;
        cur->longTermIdx = -1;
        ctx->maxLongTermIdx = 0;
      } else if (op == 6) {
        // The second field of a long-term pair stays where its first field
        // is; anything else takes the index.
        if (!(cur->longTerm && cur->longTermIdx == a)) {
          UnlistShortTerm(ctx, cur);
          UnlistLongTerm(ctx, cur);
          cur->longTerm = 0;
          MakeLongTerm(ctx, cur, a);
        }
      }
    }
  } else if (!pairedField) {
    SlidingWindow(ctx, sps);
  }
  // The field joins its frame's entry, or the frame enters the short-term
  // list with its first reference field.
  bool listed = cur->longTerm != 0;
  for (int i = 0; i < ctx->shortCount && !listed; ++i) listed = ctx->shortTerm[i] == cur;
  cur->refFlags = static_cast<uint8_t>(cur->refFlags | ctx->field);
  if (!listed) PushShortTerm(ctx, cur);
  LimitReferences(ctx, sps, 0, cur);
  media::tqavc::EnsureBorders(ctx, cur, ctx->field);
  return media::kOk;
}

}  // namespace

// Reference marking at the end of a complete reference picture, a frame or
// a field. Operations 3 and 6 may name any long-term index the syntax holds
// (0 to 15), whatever operation 4 set: the picture takes that index.
media::Result MarkReferences(TrAvcDecContext* ctx) {
  FrameStore* cur = ctx->current;
  const SliceHeader& s = ctx->firstSlice;
  const Sps* sps = ctx->activeSps;
  const int32_t maxFrameNum = 1 << sps->log2MaxFrameNum;
  bool currentLong = false;
  // The second field of a pair whose first field is a reference joins that
  // frame's entry: no sliding window, no second place in the list.
  const bool pairedField = ctx->field && cur->refFlags != 0;
  if (s.field) return MarkField(ctx, pairedField);
  if (s.idr) {
    // The references were flushed when the picture started.
    if (s.longTermReference) {
      ctx->maxLongTermIdx = 1;
      MakeLongTerm(ctx, cur, 0);
      currentLong = true;
    } else {
      ctx->maxLongTermIdx = 0;
    }
  } else if (s.adaptiveMarking) {
    for (int32_t n = 0; n < s.mmcoCount; ++n) {
      const int32_t op = s.mmco[n][0], a = s.mmco[n][1], b = s.mmco[n][2];
      if (op == 1 || op == 3) {
        const int32_t picNumX = s.frameNum - (a + 1);
        int i = 0;
        for (; i < ctx->shortCount; ++i)
          if (PicNum(ctx, ctx->shortTerm[i], maxFrameNum) == picNumX) break;
        // A picture that is not held (lost, or dropped before) is skipped;
        // operation 3 still empties the index it names.
        if (i == ctx->shortCount) {
          if (op == 3) RemoveLongTerm(ctx, b);
          continue;
        }
        FrameStore* f = ctx->shortTerm[i];
        RemoveShortTerm(ctx, i);
        if (op == 1) ReleaseStore(f);
        else MakeLongTerm(ctx, f, b);
      } else if (op == 2) {
        if (a < 16 && ctx->longTermTable[a]) RemoveLongTerm(ctx, a);
      } else if (op == 4) {
        for (int i = a; i < 16; ++i) RemoveLongTerm(ctx, i);
        ctx->maxLongTermIdx = a;
      } else if (op == 5) {
        FlushReferences(ctx);
        ctx->maxLongTermIdx = 0;
      } else if (op == 6) {
        MakeLongTerm(ctx, cur, a);
        currentLong = true;
      }
    }
  } else {
    SlidingWindow(ctx, sps);
  }
  cur->refFlags = 3;
  if (!currentLong || !cur->longTerm) PushShortTerm(ctx, cur);  // newest first
  LimitReferences(ctx, sps, 0, cur);
  // Reference pictures get their borders once, for the prediction that reads
  // past the picture's edges.
  media::tqavc::EnsureBorders(ctx, cur, 0);
  return media::kOk;
}

}  // namespace tqavc
}  // namespace media
