// Reference picture lists of P and B slices: the initial order of the
// references held (P: short-term pictures by descending picture number; B:
// by order count around the current picture's; then long-term ones by
// ascending long-term number), the stream's modifications, the explicit
// prediction weights of the slice header and the implicit ones of B slices.
#include <algorithm>
#include <cstring>

#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {
namespace {

int32_t PicNumOf(const FrameStore* f, int32_t currFrameNum, int32_t maxFrameNum) {
  return f->frameNum > currFrameNum ? f->frameNum - maxFrameNum : f->frameNum;
}

int StoreIndex(const TrAvcDecContext* ctx, const FrameStore* f) { return static_cast<int>(f - ctx->stores); }

// The initial list of a P slice into list (at most 32 entries); its length.
int InitialP(const TrAvcDecContext* ctx, const SliceHeader* s, FrameStore** list) {
  const int32_t maxFrameNum = 1 << s->sps->log2MaxFrameNum;
  int n = 0;
  for (int i = 0; i < ctx->shortCount; ++i)
    if (ctx->shortTerm[i] && !ctx->shortTerm[i]->longTerm && ctx->shortTerm[i]->refFlags == 3)
      list[n++] = ctx->shortTerm[i];
  std::sort(list, list + n, [&](const FrameStore* a, const FrameStore* b) {
    return PicNumOf(a, s->frameNum, maxFrameNum) > PicNumOf(b, s->frameNum, maxFrameNum);
  });
  for (int i = 0; i < 16; ++i)
    if (ctx->longTermTable[i]) list[n++] = ctx->longTermTable[i];
  return n;
}

// The initial lists of a B slice (at most 32 entries each); their length.
// List 0 holds the short-term pictures before the current one in output
// order, nearest first, then those after it, nearest first; list 1 the
// same the other way round; both end with the long-term pictures. When the
// two whole lists are the same and longer than one entry, list 1's first
// two entries are swapped.
int InitialB(const TrAvcDecContext* ctx, const SliceHeader* s, FrameStore** l0, FrameStore** l1) {
  FrameStore* st[16];
  int n = 0;
  for (int i = 0; i < ctx->shortCount; ++i)
    if (ctx->shortTerm[i] && !ctx->shortTerm[i]->longTerm && ctx->shortTerm[i]->refFlags == 3)
      st[n++] = ctx->shortTerm[i];
  std::sort(st, st + n, [](const FrameStore* a, const FrameStore* b) { return a->poc < b->poc; });
  int split = 0;
  while (split < n && st[split]->poc < s->poc) ++split;
  int k0 = 0, k1 = 0;
  for (int i = split - 1; i >= 0; --i) l0[k0++] = st[i];
  for (int i = split; i < n; ++i) l0[k0++] = st[i];
  for (int i = split; i < n; ++i) l1[k1++] = st[i];
  for (int i = split - 1; i >= 0; --i) l1[k1++] = st[i];
  for (int i = 0; i < 16; ++i) {
    if (ctx->longTermTable[i]) {
      l0[k0++] = ctx->longTermTable[i];
      l1[k1++] = ctx->longTermTable[i];
    }
  }
  if (k0 > 1 && std::equal(l0, l0 + k0, l1)) std::swap(l1[0], l1[1]);
  return k0;
}

// The implicit weights of every pair of list entries (the temporal
// distances of the two pictures from the current one): 32 and 32 for
// pictures at equal order counts, a long-term one, or a scale out of range.
void ImplicitWeights(const TrAvcDecContext* ctx, SliceHeader* s) {
  for (int i = 0; i < s->numRefIdxActive[0]; ++i) {
    const FrameStore* p0 = &ctx->stores[s->refStore[0][i]];
    for (int j = 0; j < s->numRefIdxActive[1]; ++j) {
      const FrameStore* p1 = &ctx->stores[s->refStore[1][j]];
      int16_t w1 = 32;
      const int td = std::clamp(s->refPoc[1][j] - s->refPoc[0][i], -128, 127);
      if (td != 0 && !p0->longTerm && !p1->longTerm) {
        const int scale = DistScaleFactor(s->poc, s->refPoc[0][i], s->refPoc[1][j]);
        if ((scale >> 2) >= -64 && (scale >> 2) <= 128) w1 = static_cast<int16_t>(scale >> 2);
      }
      s->implicitW1[i][j] = w1;
    }
  }
}

// One short-term step of a list modification (idc 0 subtracts, 1 adds):
// reads abs_diff_pic_num_minus1, moves the predicted picture number on
// modulo maxPicNum and gives the picture number it names (above the
// current one means the previous wrap). False for a difference beyond
// maxPicNum.
bool ShortTermPicNum(NalBits* b, uint32_t idc, int32_t maxPicNum, int32_t curr, int32_t* pred, int32_t* value) {
  const uint32_t absDiff = NalBits_ReadUE(b) + 1;
  if (absDiff > static_cast<uint32_t>(maxPicNum)) return false;
  const int32_t d = static_cast<int32_t>(absDiff);
  if (idc == 0) *pred = *pred - d < 0 ? *pred - d + maxPicNum : *pred - d;
  else *pred = *pred + d >= maxPicNum ? *pred + d - maxPicNum : *pred + d;
  *value = *pred > curr ? *pred - maxPicNum : *pred;
  return true;
}

// ref_pic_list_modification of one list: list holds num + 1 slots.
bool Modify(const TrAvcDecContext* ctx, NalBits* b, const SliceHeader* s, FrameStore** list, int num) {
  if (!NalBits_ReadBit(b)) return true;
  const int32_t maxPicNum = 1 << s->sps->log2MaxFrameNum;
  const int32_t curr = s->frameNum;
  int32_t pred = curr;
  int refIdx = 0;
  for (int step = 0;; ++step) {
    const uint32_t idc = NalBits_ReadUE(b);
    if (idc == 3) return true;
    if (idc > 2 || step > num || NalBits_Overrun(b)) return false;
    FrameStore* pic = nullptr;
    bool longTerm = false;
    int32_t value = 0;
    if (idc < 2) {
      if (!ShortTermPicNum(b, idc, maxPicNum, curr, &pred, &value)) return false;
      for (int i = 0; i < ctx->shortCount; ++i) {
        FrameStore* f = ctx->shortTerm[i];
        if (f && !f->longTerm && PicNumOf(f, curr, maxPicNum) == value) pic = f;
      }
    } else {
      const uint32_t lt = NalBits_ReadUE(b);
      if (lt > 15) return false;
      longTerm = true;
      value = static_cast<int32_t>(lt);
      pic = ctx->longTermTable[lt];
    }
    // Insert at refIdx, then drop the later copy of the same picture. A
    // picture the decoder does not hold leaves an empty entry (concealed).
    for (int i = num; i > refIdx; --i) list[i] = list[i - 1];
    list[refIdx++] = pic;
    int out = refIdx;
    for (int i = refIdx; i <= num; ++i) {
      const FrameStore* f = list[i];
      const bool same = f && (longTerm ? (f->longTerm && f->longTermIdx == value)
                                       : (!f->longTerm && PicNumOf(f, curr, maxPicNum) == value));
      if (!same) list[out++] = list[i];
    }
    for (; out <= num; ++out) list[out] = nullptr;
  }
}

// --- Field lists ---------------------------------------------------------------

// A reference field: a frame store and its parity (1 top, 2 bottom).
struct FieldRef {
  FrameStore* f;
  uint8_t parity;
};

// The fields of the frames of an ordered list into out from outAt: parities
// alternate starting with the current field's, each taken from the next
// frame that holds a reference field of that parity; when one parity runs
// out, the other's remaining fields follow in order. The new length.
int AlternateFields(FrameStore* const* frames, int n, int parity, FieldRef* out, int outAt) {
  int next[3] = {0, 0, 0};
  int k = outAt;
  int want = parity;
  for (;;) {
    int& i = next[want];
    while (i < n && !(frames[i]->refFlags & want)) ++i;
    if (i < n) {
      out[k++] = FieldRef{frames[i++], static_cast<uint8_t>(want)};
      want = 3 - want;
      continue;
    }
    const int other = 3 - want;
    for (int& j = next[other]; j < n; ++j)
      if (frames[j]->refFlags & other) out[k++] = FieldRef{frames[j], static_cast<uint8_t>(other)};
    return k;
  }
}

// The initial list 0 of a P field slice: the short-term frames (with the
// current frame's first field) by descending FrameNumWrap, then the
// long-term ones by LongTermFrameIdx, each part split into fields. At most
// 32 entries.
int InitialPField(const TrAvcDecContext* ctx, const SliceHeader* s, FieldRef* list) {
  const int32_t maxFrameNum = 1 << s->sps->log2MaxFrameNum;
  FrameStore* frames[16];
  int n = 0;
  for (int i = 0; i < ctx->shortCount; ++i)
    if (ctx->shortTerm[i] && !ctx->shortTerm[i]->longTerm) frames[n++] = ctx->shortTerm[i];
  std::stable_sort(frames, frames + n, [&](const FrameStore* a, const FrameStore* b) {
    return PicNumOf(a, s->frameNum, maxFrameNum) > PicNumOf(b, s->frameNum, maxFrameNum);
  });
  int k = AlternateFields(frames, n, s->field, list, 0);
  n = 0;
  for (int i = 0; i < 16; ++i)
    if (ctx->longTermTable[i]) frames[n++] = ctx->longTermTable[i];
  return AlternateFields(frames, n, s->field, list, k);
}

// The order count of a frame store as a list entry of a B field slice: the
// smaller field count when both fields are references, else the count of
// its one reference field.
int32_t EntryPoc(const FrameStore* f) {
  if (f->refFlags == 3) return std::min(f->fieldPoc[0], f->fieldPoc[1]);
  return f->fieldPoc[(f->refFlags & 1) ? 0 : 1];
}

// The initial lists of a B field slice (at most 32 entries each): the
// short-term frames (with the current frame's first field) whose count is
// at most the current field's, nearest first, then the later ones, nearest
// first (list 1 the other way round), and the long-term frames, each part
// split into fields; when the two lists are the same and longer than one
// entry, list 1's first two entries are swapped. Their length.
int InitialBField(const TrAvcDecContext* ctx, const SliceHeader* s, FieldRef* l0, FieldRef* l1) {
  FrameStore* st[16];
  int n = 0;
  for (int i = 0; i < ctx->shortCount; ++i)
    if (ctx->shortTerm[i] && !ctx->shortTerm[i]->longTerm) st[n++] = ctx->shortTerm[i];
  for (int i = 1; i < n; ++i) {  // ascending order count
    FrameStore* f = st[i];
    int j = i;
    for (; j > 0 && EntryPoc(st[j - 1]) > EntryPoc(f); --j) st[j] = st[j - 1];
    st[j] = f;
  }
  int split = 0;
  while (split < n && EntryPoc(st[split]) <= s->poc) ++split;
  FrameStore* before[16];
  FrameStore* after[16];
  int k = 0;
  for (int i = split - 1; i >= 0; --i) before[k++] = st[i];
  for (int i = split; i < n; ++i) before[k++] = st[i];
  k = 0;
  for (int i = split; i < n; ++i) after[k++] = st[i];
  for (int i = split - 1; i >= 0; --i) after[k++] = st[i];
  FrameStore* longTerm[16];
  int nl = 0;
  for (int i = 0; i < 16; ++i)
    if (ctx->longTermTable[i]) longTerm[nl++] = ctx->longTermTable[i];
  int k0 = AlternateFields(before, n, s->field, l0, 0);
  k0 = AlternateFields(longTerm, nl, s->field, l0, k0);
  int k1 = AlternateFields(after, n, s->field, l1, 0);
  k1 = AlternateFields(longTerm, nl, s->field, l1, k1);
  bool same = k0 == k1 && k0 > 1;
  for (int i = 0; same && i < k0; ++i) same = l0[i].f == l1[i].f && l0[i].parity == l1[i].parity;
  if (same) std::swap(l1[0], l1[1]);
  return k0;
}

// ref_pic_list_modification of a field list (field picture numbers: twice
// the frame's, plus 1 for the current field's parity); list holds num + 1
// slots.
bool ModifyField(const TrAvcDecContext* ctx, NalBits* b, const SliceHeader* s, FieldRef* list, int num) {
  if (!NalBits_ReadBit(b)) return true;
  const int32_t maxFrameNum = 1 << s->sps->log2MaxFrameNum;
  const int32_t maxPicNum = 2 * maxFrameNum;
  const int32_t curr = 2 * s->frameNum + 1;
  int32_t pred = curr;
  int refIdx = 0;
  for (int step = 0;; ++step) {
    const uint32_t idc = NalBits_ReadUE(b);
    if (idc == 3) return true;
    if (idc > 2 || step > num || NalBits_Overrun(b)) return false;
    FieldRef pic{nullptr, 0};
    bool longTerm = false;
    int32_t value = 0;
    if (idc < 2) {
      if (!ShortTermPicNum(b, idc, maxPicNum, curr, &pred, &value)) return false;
    } else {
      const uint32_t lt = NalBits_ReadUE(b);
      if (lt > 31) return false;
      longTerm = true;
      value = static_cast<int32_t>(lt);
    }
    // The picture number names a frame and a parity: odd the current
    // field's, even the other.
    const uint8_t parity = static_cast<uint8_t>((value & 1) ? s->field : 3 - s->field);
    const int32_t frameKey = (value - (value & 1)) / 2;
    auto matches = [&](const FieldRef& r) {
      if (!r.f || r.parity != parity || !(r.f->refFlags & parity)) return false;
      if (longTerm) return r.f->longTerm && r.f->longTermIdx == frameKey;
      return !r.f->longTerm && PicNumOf(r.f, s->frameNum, maxFrameNum) == frameKey;
    };
    if (longTerm) {
      if (frameKey < 16 && ctx->longTermTable[frameKey] && matches(FieldRef{ctx->longTermTable[frameKey], parity}))
        pic = FieldRef{ctx->longTermTable[frameKey], parity};
    } else {
      for (int i = 0; i < ctx->shortCount; ++i)
        if (matches(FieldRef{ctx->shortTerm[i], parity})) pic = FieldRef{ctx->shortTerm[i], parity};
    }
    // Insert at refIdx, then drop the later copy of the same field. A field
    // the decoder does not hold leaves an empty entry (concealed).
    for (int i = num; i > refIdx; --i) list[i] = list[i - 1];
    list[refIdx++] = pic;
    int out = refIdx;
    for (int i = refIdx; i <= num; ++i)
      if (!matches(list[i])) list[out++] = list[i];
    for (; out <= num; ++out) list[out] = FieldRef{nullptr, 0};
  }
}

// The lists of a P or B field slice into s (entries, parities, order
// counts, missing ones).
bool ReadFieldLists(TrAvcDecContext* ctx, SliceHeader* s) {
  const int lists = s->sliceType == 1 ? 2 : 1;
  FieldRef initial[2][33] = {};
  const int n = lists == 2 ? InitialBField(ctx, s, initial[0], initial[1]) : InitialPField(ctx, s, initial[0]);
  for (int l = 0; l < lists; ++l) {
    FieldRef list[33] = {};
    const int num = s->numRefIdxActive[l];
    for (int i = 0; i < std::min(n, num); ++i) list[i] = initial[l][i];
    if (!ModifyField(ctx, &ctx->bits, s, list, num)) return false;
    // A gap frame's field reads the same field of its stand-in.
    uint32_t gap = 0;
    for (int i = 0; i < num; ++i) {
      if (list[i].f && IsGapFrame(ctx, list[i].f)) {
        list[i].f = list[i].f->standIn;
        gap |= 1u << i;
      }
    }
    FieldRef standIn{nullptr, 0};
    for (int i = 0; i < num && !standIn.f; ++i) standIn = list[i];
    for (int i = 0; i < n && !standIn.f; ++i) {
      standIn = initial[l][i];
      if (standIn.f && IsGapFrame(ctx, standIn.f)) standIn.f = standIn.f->standIn;
    }
    s->refMissing[l] = gap;
    for (int i = 0; i < num; ++i) {
      if (!list[i].f) {
        if (!standIn.f) return false;
        s->refMissing[l] |= 1u << i;
        list[i] = standIn;
      }
      s->refStore[l][i] = static_cast<int8_t>(StoreIndex(ctx, list[i].f));
      s->refParity[l][i] = list[i].parity;
      s->refPoc[l][i] = list[i].f->fieldPoc[list[i].parity - 1];
      EnsureBorders(ctx, list[i].f, list[i].parity);
    }
  }
  return true;
}

// pred_weight_table: false for a value outside the standard's ranges.
bool ReadWeights(NalBits* b, SliceHeader* s, int lists) {
  const uint32_t lumaLog2 = NalBits_ReadUE(b), chromaLog2 = NalBits_ReadUE(b);
  if (lumaLog2 > 7 || chromaLog2 > 7) return false;
  s->lumaLog2Wd = static_cast<int32_t>(lumaLog2);
  s->chromaLog2Wd = static_cast<int32_t>(chromaLog2);
  for (int l = 0; l < lists; ++l) {
    for (int i = 0; i < s->numRefIdxActive[l]; ++i) {
      int16_t* w = s->weight[l][i];
      int16_t* o = s->offset[l][i];
      w[0] = static_cast<int16_t>(1 << lumaLog2);
      w[1] = w[2] = static_cast<int16_t>(1 << chromaLog2);
      o[0] = o[1] = o[2] = 0;
      if (NalBits_ReadBit(b)) {
        const int32_t wy = NalBits_ReadSE(b), oy = NalBits_ReadSE(b);
        if (wy < -128 || wy > 127 || oy < -128 || oy > 127) return false;
        w[0] = static_cast<int16_t>(wy);
        o[0] = static_cast<int16_t>(oy);
      }
      if (NalBits_ReadBit(b)) {
        for (int c = 1; c < 3; ++c) {
          const int32_t wc = NalBits_ReadSE(b), oc = NalBits_ReadSE(b);
          if (wc < -128 || wc > 127 || oc < -128 || oc > 127) return false;
          w[c] = static_cast<int16_t>(wc);
          o[c] = static_cast<int16_t>(oc);
        }
      }
    }
  }
  return !NalBits_Overrun(b);
}

}  // namespace

bool ReadRefLists(TrAvcDecContext* ctx, SliceHeader* s) {
  NalBits* b = &ctx->bits;
  const int lists = s->sliceType == 1 ? 2 : 1;
  FrameStore* initialB[2][33] = {};
  const int nB = lists == 2 ? InitialB(ctx, s, initialB[0], initialB[1]) : 0;
  if (s->field && !ReadFieldLists(ctx, s)) return false;
  for (int l = 0; l < lists && !s->field; ++l) {
    FrameStore* list[33] = {};
    const int num = s->numRefIdxActive[l];
    FrameStore* initialP[33] = {};
    FrameStore** initial = lists == 2 ? initialB[l] : initialP;
    const int n = lists == 2 ? nB : InitialP(ctx, s, initialP);
    // Entries beyond the active size are dropped; missing ones stay empty.
    for (int i = 0; i < std::min(n, num); ++i) list[i] = initial[i];
    if (!Modify(ctx, b, s, list, num)) return false;
    // Frames of a frame_num gap have no samples: their entries are missing,
    // and read the picture that stands in for the frame.
    uint32_t gap = 0;
    for (int i = 0; i < num; ++i) {
      if (list[i] && IsGapFrame(ctx, list[i])) {
        list[i] = list[i]->standIn;
        gap |= 1u << i;
      }
    }
    for (int i = 0; i < n; ++i)
      if (IsGapFrame(ctx, initial[i])) initial[i] = initial[i]->standIn;
    // A picture to stand in for missing entries: the list's first present
    // one, else any reference held.
    FrameStore* standIn = nullptr;
    for (int i = 0; i < num && !standIn; ++i) standIn = list[i];
    for (int i = 0; i < n && !standIn; ++i) standIn = initial[i];
    s->refMissing[l] = gap;
    for (int i = 0; i < num; ++i) {
      if (!list[i]) {
        if (!standIn) return false;
        s->refMissing[l] |= 1u << i;
        list[i] = standIn;
      }
      s->refStore[l][i] = static_cast<int8_t>(StoreIndex(ctx, list[i]));
      s->refPoc[l][i] = list[i]->poc;
      EnsureBorders(ctx, list[i], 0);
    }
  }
  const Pps* pps = s->pps;
  s->weighted = 0;
  s->implicit = 0;
  if ((s->sliceType == 0 && pps->weightedPred) || (s->sliceType == 1 && pps->weightedBipredIdc == 1)) {
    if (!ReadWeights(b, s, lists)) return false;
    s->weighted = 1;
  } else if (s->sliceType == 1 && pps->weightedBipredIdc == 2) {
    ImplicitWeights(ctx, s);
    s->implicit = 1;
  }
  return !NalBits_Overrun(b);
}

}  // namespace tqavc
}  // namespace media
