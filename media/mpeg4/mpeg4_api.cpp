// The MPEG-4 decoder's interface: memory layout, start-code dispatch,
// reference stores and display order.
#include <cstring>
#include <new>

#include "media_start_code.h"
#include "mpeg4/mpeg4_internal.h"
#include "mpeg4/mpeg4_kernels.h"
#include "mpeg4/mpeg4_vlc.h"

namespace {

// Runs the MPEG-4 decoder inside one block that the caller allocates. GetMemSize and Create both
// take their offsets from LayoutFor, so the size asked for and the pointers set up agree.
// Mpeg4_Decode walks the start codes of a unit, passes layer headers to the parser and VOPs to
// DecodeVopUnit, which picks a store, decodes into it and settles what leaves. The indices fwd,
// bwd, held and pending carry the display order from call to call, and Flush empties the last two.
// The exported functions turn internal results into the public codes.
size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Byte offsets from the 64-byte aligned base, not from the caller's pointer. storeLuma and
// storeChroma are plane sizes in bytes, userCapacity the room for private data.
struct Layout {
  size_t context, stores[4], mb[2], mv[2], acdc, coeff, scratch, user, total;
  size_t storeLuma, storeChroma;
  int userCapacity;
};

// Sizes count whole macroblocks and each part starts on a multiple of 64. For 720x576 that is 45 x
// 36 = 1620 macroblocks: a luma plane of 414720 bytes, chroma planes of 103680 each, and 1620 / 4
// + 8 = 413 bytes of private data.
Layout LayoutFor(int width, int height) {
  const size_t mbw = static_cast<size_t>((width + 15) / 16), mbh = static_cast<size_t>((height + 15) / 16);
  const size_t mbs = mbw * mbh;
  Layout l{};
  size_t at = 0;
  l.context = at;
  at = Align(at + sizeof(Mpeg4DecContext), 64);
  l.storeLuma = mbw * 16 * mbh * 16;
  l.storeChroma = l.storeLuma / 4;
  for (auto& s : l.stores) {
    s = at;
    at = Align(at + l.storeLuma + 2 * l.storeChroma, 64);
  }
  for (auto& m : l.mb) {
    m = at;
    at = Align(at + mbs * sizeof(Mpeg4MbInfo), 64);
  }
  for (auto& v : l.mv) {
    v = at;
    at = Align(at + mbs * 4 * 2 * sizeof(int16_t), 64);
  }
  l.acdc = at;
  at = Align(at + mbs * 6 * sizeof(Mpeg4AcDc), 64);
  l.coeff = at;
  at = Align(at + 6 * 64 * sizeof(int16_t), 64);
  // The quarter-sample prediction's intermediate rows: 17 rows at the luma
  // pitch (the filter passes share the pitch of the planes they work on).
  l.scratch = at;
  at = Align(at + 17 * mbw * 16, 64);
  l.user = at;
  l.userCapacity = static_cast<int>(mbs / 4 + 8);
  at = Align(at + static_cast<size_t>(l.userCapacity), 64);
  l.total = at + 64;  // room to align the context
  return l;
}

bool SizeOk(int w, int h) { return w > 0 && h > 0 && w <= MPEG4DEC_MAX_DIMENSION && h <= MPEG4DEC_MAX_DIMENSION; }

// Tells the caller that slot 0 holds the picture of the store.
void Announce(const Mpeg4DecContext* ctx, const Mpeg4FrameStore& s, MPEG4DEC_IO* io) {
  io->picture = 1;
  io->vopType = s.type;
  io->vopTime = s.time;
  io->timeResolution = ctx->timeResolution;
}

// Writes the picture of a store to slot 0, packed at the created size.
void Output(Mpeg4DecContext* ctx, const Mpeg4FrameStore& s, MPEG4DEC_IO* io) {
  const int w = ctx->width, h = ctx->height;
  for (int c = 0; c < 3; ++c) {
    const int cw = c ? w / 2 : w, ch = c ? h / 2 : h;
    // Copied row by row because the store's pitch is a whole number of macroblocks while the slot
    // is packed: at width 180 the store's luma rows are 192 bytes apart, the slot's 180.
    for (int y = 0; y < ch; ++y) std::memcpy(io->plane[0][c] + y * cw, s.plane[c] + y * s.pitch[c], static_cast<size_t>(cw));
  }
  Announce(ctx, s, io);
}

// A B-VOP that leaves with this call goes straight into slot 0 when the
// slot has the stores' layout (a size of whole macroblocks): no copy. Such
// a call writes slot 0 even when the VOP then fails (io->picture stays 0).
bool DecodesIntoSlot(const Mpeg4DecContext* ctx, int type, const MPEG4DEC_IO* io) {
  // No later VOP predicts from a B-VOP, so its pixels need not stay in a store. 720x576 qualifies
  // (45 * 16 by 36 * 16); 1920x1080 does not, as its stores are 1088 rows high. A slot already
  // filled by this call must not be overwritten.
  return type == 2 && !io->picture && ctx->width == ctx->mbw * 16 && ctx->height == ctx->mbh * 16;
}

// A store is free when no index names it. held is either -1 or equal to bwd, so fwd, bwd and
// pending occupy at most three of the four stores.
int FreeStore(const Mpeg4DecContext* ctx) {
  for (int i = 0; i < 4; ++i) {
    if (i != ctx->fwd && i != ctx->bwd && i != ctx->held && i != ctx->pending) return i;
  }
  return -1;
}

// One VOP: header, macroblocks, then the stores and display order.
media::Result DecodeVopUnit(Mpeg4DecContext* ctx, Mpeg4BitReader* br, MPEG4DEC_IO* io) {
  int coded = 0;
  media::Result r = Mpeg4_ParseVopHeader(ctx, br, &coded);
  if (r != media::kOk) return r;
  const int type = ctx->vopType;
  if (!coded) {
    // Nothing coded: the newest reference stands again; no picture.
    return media::kOk;
  }
  // A P-VOP predicts from the newest reference and a B-VOP from both, so decoding after a start or
  // a join in mid-stream waits for valid stores.
  if (type == 1 && !ctx->store[ctx->bwd].valid) return media::kErrStream;
  if (type == 2 && (!ctx->store[ctx->bwd].valid || !ctx->store[ctx->fwd].valid)) return media::kErrStream;
  // The slot is already filled. A second picture can wait in pending, but only one; and a new
  // reference would push the held picture out into the occupied slot.
  if (io->picture && (ctx->pending >= 0 || (type != 2 && !ctx->lowDelay && ctx->held >= 0))) {
    // A third picture in one unit: not decoded.
    return media::kErrStream;
  }
  ctx->cur = FreeStore(ctx);
  if (ctx->cur < 0) return media::kErrStream;
  Mpeg4FrameStore& cur = ctx->store[ctx->cur];
  // Marked invalid until the VOP succeeds. A failure returns before fwd and bwd move, so the
  // earlier references stay in use.
  cur.valid = 0;
  const bool intoSlot = DecodesIntoSlot(ctx, type, io);
  // The store's own planes are put back after decoding whether it succeeded or not; otherwise the
  // store would keep pointing into the caller's picture after the call.
  uint8_t* own[3] = {cur.plane[0], cur.plane[1], cur.plane[2]};
  if (intoSlot) {
    for (int c = 0; c < 3; ++c) cur.plane[c] = io->plane[0][c];
  }
  r = static_cast<media::Result>(Mpeg4_DecodeVop(ctx, br));
  for (int c = 0; c < 3; ++c) cur.plane[c] = own[c];
  if (r != media::kOk) return r;
  cur.valid = 1;
  cur.time = ctx->vopTime;
  cur.type = type;
  if (type == 2) {
    // A second picture of a packed unit leaves with the next call.
    if (intoSlot) {
      // The pixels are already in the slot, so only the picture's type and time are reported.
      Announce(ctx, cur, io);
    } else if (io->picture) {
      ctx->pending = ctx->cur;
    } else {
      Output(ctx, cur, io);
    }
    return media::kOk;
  }
  // A new reference: the tables of this picture serve the next B-VOPs.
  Mpeg4MbInfo* mb = ctx->mb;
  // Swapping the pointers keeps this reference's macroblock and vector tables through the B-VOPs
  // that follow, which write only to the other pair.
  ctx->mb = ctx->refMb;
  ctx->refMb = mb;
  int16_t(*mv)[2] = ctx->mv;
  ctx->mv = ctx->refMv;
  ctx->refMv = mv;
  // Taken before the indices move. From the starting fwd 0 and bwd 1, the first reference goes to
  // store 2 and is held (fwd 1, bwd 2); the second goes to store 0, store 2 leaves, and store 0 is
  // held (fwd 2, bwd 0).
  const int held = ctx->held;
  ctx->fwd = ctx->bwd;
  ctx->bwd = ctx->cur;
  if (ctx->lowDelay) {
    if (io->picture) {
      ctx->pending = ctx->bwd;
    } else {
      Output(ctx, cur, io);
    }
    ctx->held = -1;
  } else {
    // The held picture is by now the older reference, so its store is still intact. The first
    // reference finds held at -1 and gives no picture.
    if (held >= 0) Output(ctx, ctx->store[held], io);
    ctx->held = ctx->bwd;
  }
  return media::kOk;
}

// Finds the next start code prefix at or after byte i; returns the index of
// its code byte or n.
size_t NextStartCode(const uint8_t* d, size_t i, size_t n) {
  const size_t code = MediaStartCode_Find(d, n, i);
  // The code byte follows the three prefix bytes. A prefix that ends the data without a code byte
  // counts as none.
  return code + 3 < n ? code + 3 : n;
}

media::Result GetStreamInfo(const uint8_t* data, int32_t length, MPEG4DEC_STREAM_INFO* info) {
  if (!data || !info) return media::kErrArgument;
  if (length < 4) return media::kErrRange;
  const size_t n = static_cast<size_t>(length);
  for (size_t at = NextStartCode(data, 0, n); at < n; at = NextStartCode(data, at, n)) {
    if (data[at] >= 0x20 && data[at] <= 0x2f) {
      // A throwaway context receives the header's fields, so no decoder has to exist yet. Its size
      // is still 0, hence the 0 for checkSize.
      Mpeg4DecContext probe{};
      Mpeg4BitReader br{data + at + 1, n - at - 1, 0};
      if (Mpeg4_ParseVol(&probe, &br, 0) != media::kOk) return media::kErrUnsupported;
      if (!SizeOk(probe.width, probe.height)) return media::kErrRange;
      info->width = probe.width;
      info->height = probe.height;
      if (info->interlace) *info->interlace = probe.interlaced;
      return media::kOk;
    }
  }
  return media::kErrStream;
}

media::Result GetMemSize(MPEG4DEC_PARAM* param) {
  if (!param) return media::kErrArgument;
  if (!SizeOk(param->width, param->height)) return media::kErrRange;
  const size_t total = LayoutFor(param->width, param->height).total;
  if (total > 0x7fffffff) return media::kErrRange;
  param->size = static_cast<int32_t>(total);
  return media::kOk;
}

media::Result Create(MPEG4DEC_PARAM* param, Mpeg4DecContext** handle) {
  if (!param || !handle) return media::kErrArgument;
  if (!param->memory) return media::kErrMemory;
  if (!SizeOk(param->width, param->height)) return media::kErrRange;
  const Layout l = LayoutFor(param->width, param->height);
  // The caller passes the size in as well, normally the value GetMemSize wrote.
  if (param->size < 0 || static_cast<size_t>(param->size) < l.total) return media::kErrMemory;
  // Moves up to the next multiple of 64: an address ending in 16 modulo 64 gains 48, an aligned
  // one gains 0. At most 63 of the 64 spare bytes in total are used.
  uint8_t* base = param->memory + ((64 - (reinterpret_cast<uintptr_t>(param->memory) & 63)) & 63);
  // Must come before the context is constructed at base, as it clears that area too. The spare 64
  // bytes are left out so that the write stays inside the block.
  std::memset(base, 0, l.total - 64);
  const Mpeg4DspTable* dsp = Mpeg4Dec_InitDsp(nullptr);
  // Builds the shared code tables now instead of during the first decoded unit.
  Mpeg4_Vlc();
  auto* ctx = new (base) Mpeg4DecContext{};
  ctx->dsp = dsp;
  ctx->width = param->width;
  ctx->height = param->height;
  ctx->mbw = (param->width + 15) / 16;
  ctx->mbh = (param->height + 15) / 16;
  ctx->mbCount = ctx->mbw * ctx->mbh;
  ctx->timeResolution = 1;
  ctx->timeBits = 0;
  ctx->quantPrecision = 5;
  for (int i = 0; i < 4; ++i) {
    Mpeg4FrameStore& s = ctx->store[i];
    s.plane[0] = base + l.stores[i];
    s.plane[1] = s.plane[0] + l.storeLuma;
    s.plane[2] = s.plane[1] + l.storeChroma;
    s.pitch[0] = ctx->mbw * 16;
    s.pitch[1] = s.pitch[2] = ctx->mbw * 8;
  }
  ctx->mb = reinterpret_cast<Mpeg4MbInfo*>(base + l.mb[0]);
  ctx->refMb = reinterpret_cast<Mpeg4MbInfo*>(base + l.mb[1]);
  ctx->mv = reinterpret_cast<int16_t(*)[2]>(base + l.mv[0]);
  ctx->refMv = reinterpret_cast<int16_t(*)[2]>(base + l.mv[1]);
  ctx->acdc = reinterpret_cast<Mpeg4AcDc*>(base + l.acdc);
  ctx->coeff = reinterpret_cast<int16_t*>(base + l.coeff);
  ctx->scratch = base + l.scratch;
  ctx->userData = base + l.user;
  ctx->userCapacity = l.userCapacity;
  // Both name stores that are not yet valid, which is how DecodeVopUnit refuses a P- or B-VOP
  // before its references exist.
  ctx->fwd = 0;
  ctx->bwd = 1;
  ctx->held = -1;
  ctx->pending = -1;
  *handle = ctx;
  return media::kOk;
}

}  // namespace

media::Result Mpeg4_Decode(Mpeg4DecContext* ctx, MPEG4DEC_IO* io) {
  if (!ctx || !io) return media::kErrArgument;
  if (!io->data) return media::kErrArgument;
  if (!io->plane[0][0] || !io->plane[0][1] || !io->plane[0][2]) return media::kErrMemory;
  io->widthOut = ctx->mbw * 16;
  io->heightOut = ctx->mbh * 16;
  io->picture = 0;
  if (io->length < 4) return media::kErrRange;
  // A picture left over from the previous packed unit goes first. It takes the slot, so a B-VOP in
  // this unit becomes pending in turn.
  if (ctx->pending >= 0) {
    Output(ctx, ctx->store[ctx->pending], io);
    ctx->pending = -1;
  }
  const uint8_t* d = io->data;
  const size_t n = static_cast<size_t>(io->length);
  // A short video header (an H.263 picture start code) is not decoded.
  if (d[0] == 0 && d[1] == 0 && (d[2] & 0xfc) == 0x80) return media::kErrUnsupported;
  // Stays so when the unit holds headers but no VOP.
  media::Result result = media::kNoPicture;
  bool ended = false;
  for (size_t at = NextStartCode(d, 0, n); at < n;) {
    const uint8_t code = d[at];
    const size_t next = NextStartCode(d, at + 1, n);
    // next is the index of a code byte, so the unit ends three bytes earlier, before the prefix.
    // The search from at + 1 keeps end at or above at + 1, and the reader's size cannot wrap.
    const size_t end = next < n ? next - 3 : n;
    Mpeg4BitReader br{d + at + 1, end - at - 1, 0};
    if (code >= 0x20 && code <= 0x2f) {
      const media::Result r = Mpeg4_ParseVol(ctx, &br, 1);
      if (r != media::kOk) return r;
    } else if (code == 0xb5) {
      const media::Result r = Mpeg4_ParseVisualObject(&br);
      if (r != media::kOk) return r;
    } else if (code == 0xb6) {
      result = DecodeVopUnit(ctx, &br, io);
      if (result != media::kOk) return result;
    } else if (code == 0xb1) {
      // The end of the sequence: the picture held back leaves.
      ended = true;
      // If the slot is taken, the picture stays held and leaves through Flush.
      if (!io->picture && ctx->held >= 0) {
        Output(ctx, ctx->store[ctx->held], io);
        ctx->held = -1;
      }
    }
    at = next;
  }
  return ended ? media::kOk : result;
}

namespace {

// Gives one picture per call, the pending one before the held one. It returns kOk even with
// nothing left, so a caller's loop has to end on io->picture being 0.
media::Result Flush(Mpeg4DecContext* ctx, MPEG4DEC_IO* io) {
  if (!ctx || !io) return media::kErrArgument;
  if (!io->plane[0][0] || !io->plane[0][1] || !io->plane[0][2]) return media::kErrMemory;
  io->picture = 0;
  if (ctx->pending >= 0) {
    Output(ctx, ctx->store[ctx->pending], io);
    ctx->pending = -1;
    return media::kOk;
  }
  if (ctx->held >= 0) {
    Output(ctx, ctx->store[ctx->held], io);
    ctx->held = -1;
  }
  return media::kOk;
}

}  // namespace

int32_t Mpeg4_ExportedCode(media::Result result) {
  switch (result) {
    case media::kOk: return MPEG4DEC_OK;
    case media::kNoPicture: return MPEG4DEC_E_STREAM;  // the unit held nothing to decode
    case media::kErrArgument: return MPEG4DEC_E_ARGUMENT;
    case media::kErrMemory: return MPEG4DEC_E_MEMORY;
    case media::kErrRange: return MPEG4DEC_E_SIZE;
    case media::kErrUnsupported: return MPEG4DEC_E_UNSUPPORTED;
    default: return MPEG4DEC_E_STREAM;
  }
}

extern "C" {

int32_t MPEG4DEC_GetStreamInfo(const uint8_t* data, int32_t length, MPEG4DEC_STREAM_INFO* info) {
  return Mpeg4_ExportedCode(GetStreamInfo(data, length, info));
}

int32_t MPEG4DEC_GetMemSize(MPEG4DEC_PARAM* param) { return Mpeg4_ExportedCode(GetMemSize(param)); }

int32_t MPEG4DEC_Create(MPEG4DEC_PARAM* param, Mpeg4DecContext** handle) {
  return Mpeg4_ExportedCode(Create(param, handle));
}

int32_t MPEG4DEC_EnableUserData(Mpeg4DecContext* handle, int32_t enable) {
  if (!handle) return Mpeg4_ExportedCode(media::kErrArgument);
  handle->userEnable = enable ? 1 : 0;
  return Mpeg4_ExportedCode(media::kOk);
}

// The pointer leads into the decoder's block and is set even when the length returned is 0, so the
// length alone tells whether the data is complete.
int32_t MPEG4DEC_GetUserData(Mpeg4DecContext* ctx, const uint8_t** data) {
  if (!ctx || !data) return 0;
  *data = ctx->userData;
  if (!ctx->userEnable || ctx->userLength <= 0 || ctx->userCount < ctx->userLength) return 0;
  return ctx->userLength;
}

int32_t MPEG4DEC_Decode(Mpeg4DecContext* handle, MPEG4DEC_IO* io) { return Mpeg4_ExportedCode(Mpeg4_Decode(handle, io)); }

int32_t MPEG4DEC_Flush(Mpeg4DecContext* handle, MPEG4DEC_IO* io) { return Mpeg4_ExportedCode(Flush(handle, io)); }

}  // extern "C"
