// Sequence and picture parameter sets: parsed into the context's scratch
// records, checked against what this decoder decodes, then stored (a set
// with a stored id replaces it; otherwise the oldest of 16 is overwritten).
// Every value that later drives a shift, a table index or a size is range
// checked here.
#include <cstring>

#include "avc/avc_tables.h"
#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {
namespace {

bool KnownProfile(uint32_t p) {
  return p == 44 || p == 66 || p == 77 || p == 88 || p == 100 || p == 110 || p == 122 || p == 244;
}

bool HighProfile(uint32_t p) { return p == 44 || p == 100 || p == 110 || p == 122 || p == 244; }

// One scaling list into `list` (coefficient layout): the fall-back list when
// it is not present, the default list when its first delta gives 0.
// `fallback` and `dflt` are in coefficient layout too.
void ParseScalingList(NalBits* b, uint8_t* list, int size, const uint8_t* dflt, const uint8_t* fallback) {
  if (!NalBits_ReadBit(b)) {
    std::memcpy(list, fallback, static_cast<size_t>(size));
    return;
  }
  const uint8_t* scan = size == 16 ? kAvcZigzag4x4.data() : kAvcZigzag8x8.data();
  int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int64_t delta = NalBits_ReadSE(b);
      next = static_cast<int32_t>(((last + delta) % 256 + 256) % 256);
      if (j == 0 && next == 0) {
        std::memcpy(list, dflt, static_cast<size_t>(size));
        return;
      }
    }
    const int32_t v = next == 0 ? last : next;
    list[scan[j]] = static_cast<uint8_t>(v);
    last = v;
  }
}

struct Defaults {
  uint8_t l4[2][16];
  uint8_t l8[2][64];
};

Defaults MakeDefaults() {
  Defaults d{};
  for (int t = 0; t < 2; ++t) {
    for (int j = 0; j < 16; ++j) d.l4[t][kAvcZigzag4x4[j]] = kAvcDefault4x4[t][j];
    for (int j = 0; j < 64; ++j) d.l8[t][kAvcZigzag8x8[j]] = kAvcDefault8x8[t][j];
  }
  return d;
}

const Defaults kDefaults = MakeDefaults();

// The lists of a set (clause 7.3.2.1.1.1 and Table 7-2). `seqLists` is the
// sequence set's lists for fall-back rule B, null for rule A. Returns whether
// the present flag was set.
bool ParseScalingLists(NalBits* b, uint8_t l4[6][16], uint8_t l8[2][64], int count8x8, const Sps* seqLists) {
  const uint8_t* fb4[2] = {kDefaults.l4[0], kDefaults.l4[1]};
  const uint8_t* fb8[2] = {kDefaults.l8[0], kDefaults.l8[1]};
  if (seqLists) {
    fb4[0] = seqLists->list4x4[0];
    fb4[1] = seqLists->list4x4[3];
    fb8[0] = seqLists->list8x8[0];
    fb8[1] = seqLists->list8x8[1];
  }
  if (!NalBits_ReadBit(b)) return false;
  for (int i = 0; i < 6; ++i) {
    const int t = i < 3 ? 0 : 1;
    const uint8_t* fallback = (i == 0 || i == 3) ? fb4[t] : l4[i - 1];
    ParseScalingList(b, l4[i], 16, kDefaults.l4[t], fallback);
  }
  for (int i = 0; i < count8x8; ++i) ParseScalingList(b, l8[i], 64, kDefaults.l8[i], fb8[i]);
  return true;
}

void FlatLists(uint8_t l4[6][16], uint8_t l8[2][64]) {
  std::memset(l4, 16, 6 * 16);
  std::memset(l8, 16, 2 * 64);
}

// The fields up to and including the crop window, shared by the decoding
// parse and the stream-information parse. kErrFormat: not 8-bit 4:2:0;
// kErrUnsupported: a tool this decoder does not decode.
media::Result ParseSpsFields(NalBits* b, Sps* s) {
  std::memset(s, 0, sizeof(*s));
  const uint32_t profile = NalBits_ReadBits(b, 8);
  if (!KnownProfile(profile)) return media::kErrUnsupported;
  // constraint_set0..5_flag and reserved_zero_2bits: they constrain what
  // the stream uses, never how it is decoded (the reserved bits are ignored
  // as the standard asks of decoders).
  NalBits_Skip(b, 8);
  s->profileIdc = static_cast<uint8_t>(profile);
  s->levelIdc = static_cast<uint8_t>(NalBits_ReadBits(b, 8));
  const uint32_t id = NalBits_ReadUE(b);
  if (id > 31) return media::kErrStream;
  s->id = static_cast<int32_t>(id);
  FlatLists(s->list4x4, s->list8x8);
  if (HighProfile(profile)) {
    if (NalBits_ReadUE(b) != 1) return media::kErrFormat;                           // chroma_format_idc
    if (NalBits_ReadUE(b) != 0 || NalBits_ReadUE(b) != 0) return media::kErrFormat;  // bit depths
    // Lossless coding (transform bypass at QP 0) is 8-bit 4:2:0 but not
    // decoded here: refused as a tool, not as a format.
    if (NalBits_ReadBit(b)) return media::kErrUnsupported;          // qpprime_y_zero_transform_bypass_flag
    s->matrixPresent = ParseScalingLists(b, s->list4x4, s->list8x8, 2, nullptr) ? 1 : 0;
  }
  const uint32_t log2FrameNum = NalBits_ReadUE(b);
  if (log2FrameNum > 12) return media::kErrStream;
  s->log2MaxFrameNum = static_cast<int32_t>(log2FrameNum) + 4;
  const uint32_t pocType = NalBits_ReadUE(b);
  if (pocType > 2) return media::kErrStream;
  s->pocType = static_cast<uint8_t>(pocType);
  if (pocType == 0) {
    const uint32_t log2Lsb = NalBits_ReadUE(b);
    if (log2Lsb > 12) return media::kErrStream;
    s->log2MaxPocLsb = static_cast<int32_t>(log2Lsb) + 4;
  } else if (pocType == 1) {
    s->deltaAlwaysZero = static_cast<uint8_t>(NalBits_ReadBit(b));
    s->offsetNonRef = NalBits_ReadSE(b);
    s->offsetTopToBottom = NalBits_ReadSE(b);
    const uint32_t cycle = NalBits_ReadUE(b);
    if (cycle > 128) return media::kErrStream;
    s->cycleLength = static_cast<uint8_t>(cycle);
    for (uint32_t i = 0; i < cycle; ++i) {
      const int32_t v = NalBits_ReadSE(b);
      if (v < -32768 || v > 32767) return media::kErrStream;
      s->offsetRefFrame[i] = static_cast<int16_t>(v);
    }
  }
  const uint32_t refs = NalBits_ReadUE(b);
  if (refs > 16) return media::kErrUnsupported;
  s->maxRefFrames = static_cast<uint8_t>(refs);
  s->gapsAllowed = static_cast<uint8_t>(NalBits_ReadBit(b));
  const uint32_t wMbs = NalBits_ReadUE(b), hUnits = NalBits_ReadUE(b);
  if (wMbs >= TRAVCDEC_MAX_SIDE / 16 || hUnits >= TRAVCDEC_MAX_SIDE / 16) return media::kErrStream;
  s->widthMbs = static_cast<int32_t>(wMbs) + 1;
  s->heightMapUnits = static_cast<int32_t>(hUnits) + 1;
  s->frameMbsOnly = static_cast<uint8_t>(NalBits_ReadBit(b));
  if (!s->frameMbsOnly) s->mbaff = static_cast<uint8_t>(NalBits_ReadBit(b));
  s->direct8x8 = static_cast<uint8_t>(NalBits_ReadBit(b));
  s->cropping = static_cast<uint8_t>(NalBits_ReadBit(b));
  if (s->cropping) {
    uint32_t c[4];
    for (uint32_t& v : c) {
      v = NalBits_ReadUE(b);
      if (v > TRAVCDEC_MAX_SIDE) return media::kErrStream;
    }
    if (c[0] != 0) return media::kErrUnsupported;
    s->cropLeft = static_cast<uint16_t>(c[0]);
    s->cropRight = static_cast<uint16_t>(c[1]);
    s->cropTop = static_cast<uint16_t>(c[2]);
    s->cropBottom = static_cast<uint16_t>(c[3]);
    const int32_t unitY = 4 - 2 * s->frameMbsOnly;
    if (2 * (c[1]) >= static_cast<uint32_t>(16 * s->widthMbs) ||
        unitY * (c[2] + c[3]) >= static_cast<uint32_t>(16 * s->heightMapUnits * (2 - s->frameMbsOnly)))
      return media::kErrStream;
  }
  if (NalBits_Overrun(b)) return media::kErrStream;
  return media::kOk;
}

// hrd_parameters: only skipped.
void SkipHrd(NalBits* b) {
  const uint32_t count = NalBits_ReadUE(b) + 1;
  NalBits_Skip(b, 8);
  for (uint32_t i = 0; i < count && i < 32 && !NalBits_Overrun(b); ++i) {
    NalBits_ReadUE(b);
    NalBits_ReadUE(b);
    NalBits_Skip(b, 1);
  }
  NalBits_Skip(b, 20);
}

// The VUI from its presence flag on: the full-range flag and, under
// bitstream_restriction_flag, max_num_reorder_frames (the output queue's
// depth). False when the set ends inside it.
bool ParseVui(NalBits* b, Sps* s, int32_t* fullRange) {
  *fullRange = 0;
  s->reorderKnown = 0;
  if (!NalBits_ReadBit(b)) return !NalBits_Overrun(b);  // vui_parameters_present_flag
  if (NalBits_ReadBit(b)) {                        // aspect_ratio_info_present_flag
    if (NalBits_ReadBits(b, 8) == 255) NalBits_Skip(b, 32);
  }
  if (NalBits_ReadBit(b)) NalBits_Skip(b, 1);      // overscan
  if (NalBits_ReadBit(b)) {                        // video_signal_type_present_flag
    NalBits_Skip(b, 3);
    *fullRange = static_cast<int32_t>(NalBits_ReadBit(b));
    if (NalBits_ReadBit(b)) NalBits_Skip(b, 24);
  }
  if (NalBits_ReadBit(b)) {                        // chroma_loc_info_present_flag
    NalBits_ReadUE(b);
    NalBits_ReadUE(b);
  }
  if (NalBits_ReadBit(b)) NalBits_Skip(b, 65);     // timing_info
  if (NalBits_Overrun(b)) return false;
  const bool nal = NalBits_ReadBit(b) != 0;
  if (nal) SkipHrd(b);
  const bool vcl = NalBits_ReadBit(b) != 0;
  if (vcl) SkipHrd(b);
  if (nal || vcl) NalBits_Skip(b, 1);              // low_delay_hrd_flag
  NalBits_Skip(b, 1);                              // pic_struct_present_flag
  if (NalBits_ReadBit(b)) {                        // bitstream_restriction_flag
    NalBits_Skip(b, 1);
    for (int i = 0; i < 4; ++i) NalBits_ReadUE(b);
    const uint32_t reorder = NalBits_ReadUE(b);
    NalBits_ReadUE(b);                             // max_dec_frame_buffering
    if (NalBits_Overrun(b)) return false;
    if (reorder <= 16) {
      s->reorderKnown = 1;
      s->maxReorder = static_cast<uint8_t>(reorder);
    }
  }
  return !NalBits_Overrun(b);
}

template <typename T>
void Store(T* sets, int32_t* count, int32_t* write, const T& s) {
  for (int32_t i = 0; i < *count; ++i) {
    if (sets[i].id == s.id) {
      sets[i] = s;
      return;
    }
  }
  sets[*write] = s;
  *write = (*write + 1) % kMaxSets;
  if (*count < kMaxSets) ++*count;
}

}  // namespace

const Sps* FindSps(const TrAvcDecContext* ctx, int32_t id) {
  for (int32_t i = 0; i < ctx->spsCount; ++i)
    if (ctx->sps[i].id == id) return &ctx->sps[i];
  return nullptr;
}

const Pps* FindPps(const TrAvcDecContext* ctx, int32_t id) {
  for (int32_t i = 0; i < ctx->ppsCount; ++i)
    if (ctx->pps[i].id == id) return &ctx->pps[i];
  return nullptr;
}

media::Result ParseSps(TrAvcDecContext* ctx, NalBits* b) {
  Sps* s = &ctx->spsScratch;
  const media::Result r = ParseSpsFields(b, s);
  // The id is known once the profile was (a known profile was read).
  if (r == media::kErrUnsupported && s->profileIdc) ctx->refusedSps |= 1u << s->id;
  if (r != media::kOk) return r;
  ctx->refusedSps &= ~(1u << s->id);
  // A set of another coded size is kept: the IDR picture that activates it
  // starts a new sequence (the decoder lays itself out anew).
  // A VUI that ends early only leaves the output queue's depth unknown.
  int32_t fullRange = 0;
  if (!ParseVui(b, s, &fullRange)) s->reorderKnown = 0;
  s->fullRange = static_cast<uint8_t>(fullRange);
  Store(ctx->sps, &ctx->spsCount, &ctx->spsWrite, *s);
  return media::kOk;
}

media::Result ParsePps(TrAvcDecContext* ctx, NalBits* b) {
  Pps* p = &ctx->ppsScratch;
  std::memset(p, 0, sizeof(*p));
  const uint32_t id = NalBits_ReadUE(b), spsId = NalBits_ReadUE(b);
  if (id > 255 || spsId > 31) return media::kErrStream;
  const Sps* sps = FindSps(ctx, static_cast<int32_t>(spsId));
  uint32_t& refused = ctx->refusedPps[id / 32];
  if (!sps && (ctx->refusedSps >> spsId & 1u)) {
    refused |= 1u << (id % 32);
    return media::kErrUnsupported;
  }
  refused &= ~(1u << (id % 32));
  if (!sps) return media::kErrStream;
  p->id = static_cast<int32_t>(id);
  p->spsId = static_cast<int32_t>(spsId);
  p->entropyCabac = static_cast<uint8_t>(NalBits_ReadBit(b));
  p->bottomPocPresent = static_cast<uint8_t>(NalBits_ReadBit(b));
  const uint32_t groups = NalBits_ReadUE(b);
  if (groups != 0) return media::kErrStream;
  p->sliceGroups = 1;
  const uint32_t l0 = NalBits_ReadUE(b), l1 = NalBits_ReadUE(b);
  if (l0 > 31 || l1 > 31) return media::kErrStream;
  p->refIdxL0 = static_cast<uint8_t>(l0 + 1);
  p->refIdxL1 = static_cast<uint8_t>(l1 + 1);
  p->weightedPred = static_cast<uint8_t>(NalBits_ReadBit(b));
  p->weightedBipred = static_cast<uint8_t>(NalBits_ReadBits(b, 2));
  if (p->weightedBipred > 2) return media::kErrStream;
  const int64_t qp = int64_t{NalBits_ReadSE(b)} + 26;
  const int64_t qs = int64_t{NalBits_ReadSE(b)} + 26;
  const int32_t cqp = NalBits_ReadSE(b);
  if (qp < 0 || qp > 51 || qs < 0 || qs > 51 || cqp < -12 || cqp > 12) return media::kErrStream;
  p->initQp = static_cast<int16_t>(qp);
  p->initQs = static_cast<int16_t>(qs);
  p->chromaQpOffset = p->secondChromaQpOffset = static_cast<int16_t>(cqp);
  p->deblockingControl = static_cast<uint8_t>(NalBits_ReadBit(b));
  p->constrainedIntra = static_cast<uint8_t>(NalBits_ReadBit(b));
  p->redundantPicCntPresent = static_cast<uint8_t>(NalBits_ReadBit(b));
  // The picture set's lists start as the sequence set's (rule B), or flat.
  std::memcpy(p->list4x4, sps->list4x4, sizeof(p->list4x4));
  std::memcpy(p->list8x8, sps->list8x8, sizeof(p->list8x8));
  if (NalBits_MoreData(b)) {
    p->transform8x8 = static_cast<uint8_t>(NalBits_ReadBit(b));
    if (ParseScalingLists(b, p->list4x4, p->list8x8, p->transform8x8 ? 2 : 0,
                          sps->matrixPresent ? sps : nullptr)) {
      p->matrixPresent = 1;
      if (!p->transform8x8) {
        // Without the 8x8 transform the 8x8 lists are the fall-back ones.
        std::memcpy(p->list8x8, sps->matrixPresent ? sps->list8x8 : kDefaults.l8, sizeof(p->list8x8));
      }
    }
    const int32_t second = NalBits_ReadSE(b);
    if (second < -12 || second > 12) return media::kErrStream;
    p->secondChromaQpOffset = static_cast<int16_t>(second);
  }
  if (NalBits_Overrun(b)) return media::kErrStream;
  p->useMatrix = (p->matrixPresent || sps->matrixPresent) ? 1 : 0;
  if (p->useMatrix) {
    for (int list = 0; list < 6; ++list)
      for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 16; ++i)
          p->levelScale4x4[list][m][i] = p->list4x4[list][i] * kAvcNormAdjust4x4[m][i];
    for (int list = 0; list < 2; ++list)
      for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 64; ++i)
          p->levelScale8x8[list][m][i] = p->list8x8[list][i] * kAvcNormAdjust8x8[m][i];
  }
  Store(ctx->pps, &ctx->ppsCount, &ctx->ppsWrite, *p);
  return media::kOk;
}

media::Result ParseSpsInfo(NalBits* b, TrAvcDecStreamInfo* info) {
  TrAvcDecSeqInfo* q = info->seqInfo;
  Sps s;
  const media::Result r = ParseSpsFields(b, &s);
  // What the parse reached before a refusal stays in the record.
  if (s.profileIdc) {
    q->profileIdc = s.profileIdc;
    q->levelIdc = s.levelIdc;
  }
  if (r != media::kOk) return r;
  q->log2MaxFrameNum = s.log2MaxFrameNum;
  q->numRefFrames = s.maxRefFrames;
  info->width = 16 * s.widthMbs;
  info->height = 16 * s.heightMapUnits * (2 - s.frameMbsOnly);
  q->interlaced = s.frameMbsOnly ? 0 : 1;
  const int32_t unitY = 4 - 2 * s.frameMbsOnly;
  q->cropLeft = 2 * s.cropLeft;
  q->cropRight = 2 * s.cropRight;
  q->cropTop = unitY * s.cropTop;
  q->cropBottom = unitY * s.cropBottom;
  q->fullRange = 0;
  if (!NalBits_ReadBit(b)) return NalBits_Overrun(b) ? media::kErrStream : media::kOk;  // vui_parameters_present_flag
  if (NalBits_ReadBit(b)) {                        // aspect_ratio_info_present_flag
    if (NalBits_ReadBits(b, 8) == 255) NalBits_Skip(b, 32);
  }
  if (NalBits_ReadBit(b)) NalBits_Skip(b, 1);      // overscan
  if (NalBits_ReadBit(b)) {                        // video_signal_type_present_flag
    NalBits_Skip(b, 3);
    q->fullRange = static_cast<int32_t>(NalBits_ReadBit(b));
    if (NalBits_ReadBit(b)) NalBits_Skip(b, 24);
  }
  if (NalBits_ReadBit(b)) {                        // chroma_loc_info_present_flag
    NalBits_ReadUE(b);
    NalBits_ReadUE(b);
  }
  if (NalBits_ReadBit(b)) NalBits_Skip(b, 64);     // timing_info
  // The set must hold what was read: a unit cut inside the VUI is damaged.
  return NalBits_Overrun(b) ? media::kErrStream : media::kOk;
}

}  // namespace tqavc
}  // namespace media
