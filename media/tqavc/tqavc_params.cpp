// Sequence and picture parameter sets: read with the media layer's set
// reader into the context's scratch records, checked against what this
// decoder decodes, then stored (a set with a stored id replaces it;
// otherwise the oldest of 16 is overwritten). Every value that later drives
// a shift, a table index or a size is range checked here or by the reader.
#include <cstring>
#include <initializer_list>

#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {
namespace {

bool KnownProfile(uint32_t p) {
  return p == 44 || p == 66 || p == 77 || p == 88 || p == 100 || p == 110 || p == 122 || p == 244;
}

// The fields up to and including the crop window, shared by the decoding
// parse and the stream-information parse. kErrFormat: not 8-bit 4:2:0;
// kErrUnsupported: a tool this decoder does not decode. The constraint flags
// and reserved_zero_2bits constrain what the stream uses, never how it is
// decoded: the reserved bits are ignored as the standard asks of decoders.
media::Result ParseSpsFields(NalBits* b, Sps* s) {
  const AvcSpsStatus head = AvcSps_ReadHead(b, s);
  if (!KnownProfile(s->profileIdc)) {
    std::memset(s, 0, sizeof(*s));
    return media::kErrUnsupported;
  }
  if (head != kAvcSpsOk) return media::kErrStream;
  const AvcSpsStatus format = AvcSps_ReadFormat(b, s);
  if (s->chromaFormatIdc != 1 || s->bitDepthLuma != 8 || s->bitDepthChroma != 8) return media::kErrFormat;
  // Lossless coding (transform bypass at QP 0) is 8-bit 4:2:0 but not
  // decoded here: refused as a tool, not as a format.
  if (s->losslessBypass) return media::kErrUnsupported;
  if (format != kAvcSpsOk || AvcSps_ReadOrder(b, s) != kAvcSpsOk) return media::kErrStream;
  // The order count cycle this decoder holds: 128 offsets of 16 bits.
  if (s->numRefFramesInPocCycle > 128) return media::kErrStream;
  for (int i = 0; i < s->numRefFramesInPocCycle; ++i)
    if (s->offsetForRefFrame[i] < -32768 || s->offsetForRefFrame[i] > 32767) return media::kErrStream;
  const AvcSpsStatus frame = AvcSps_ReadFrame(b, s);
  if (s->numRefFrames > 16) return media::kErrUnsupported;
  if (frame != kAvcSpsOk || s->widthMbs > TRAVCDEC_MAX_SIDE / 16 || s->heightMapUnits > TRAVCDEC_MAX_SIDE / 16)
    return media::kErrStream;
  if (s->frameCropping) {
    for (uint32_t v : {s->cropLeft, s->cropRight, s->cropTop, s->cropBottom})
      if (v > TRAVCDEC_MAX_SIDE) return media::kErrStream;
    if (s->cropLeft != 0) return media::kErrUnsupported;
    if (!AvcSps_CropLeavesPicture(s)) return media::kErrStream;
  }
  if (NalBits_Overrun(b)) return media::kErrStream;
  return media::kOk;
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
  AvcSps_ReadVui(b, s);
  Store(ctx->sps, &ctx->spsCount, &ctx->spsWrite, *s);
  return media::kOk;
}

media::Result ParsePps(TrAvcDecContext* ctx, NalBits* b) {
  uint32_t id, spsId;
  if (!AvcPps_PeekIds(b, &id, &spsId)) return media::kErrStream;
  const Sps* sps = FindSps(ctx, static_cast<int32_t>(spsId));
  uint32_t& refused = ctx->refusedPps[id / 32];
  if (!sps && (ctx->refusedSps >> spsId & 1u)) {
    refused |= 1u << (id % 32);
    return media::kErrUnsupported;
  }
  refused &= ~(1u << (id % 32));
  if (!sps) return media::kErrStream;
  if (!AvcPps_Parse(b, sps, &ctx->ppsScratch)) return media::kErrStream;
  Store(ctx->pps, &ctx->ppsCount, &ctx->ppsWrite, ctx->ppsScratch);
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
  q->numRefFrames = s.numRefFrames;
  info->width = 16 * s.widthMbs;
  info->height = 16 * s.heightMapUnits * (2 - s.frameMbsOnly);
  q->interlaced = s.frameMbsOnly ? 0 : 1;
  const int32_t unitY = 4 - 2 * s.frameMbsOnly;
  q->cropLeft = 2 * s.cropLeft;
  q->cropRight = 2 * s.cropRight;
  q->cropTop = unitY * s.cropTop;
  q->cropBottom = unitY * s.cropBottom;
  q->fullRange = 0;
  AvcSps_ReadVui(b, &s);
  q->fullRange = s.fullRange;
  // The set must hold what was read: a unit cut inside the VUI is damaged.
  return s.vuiCut ? media::kErrStream : media::kOk;
}

}  // namespace tqavc
}  // namespace media
