// The decoder's interface and access-unit driver: memory carving, the
// stream information of a sequence set, NAL units of the caller's buffer
// (copied into the decoder's own buffer before unescaping), slice headers,
// picture order counts and the output copy.
#include <algorithm>
#include <climits>
#include <cstring>

#include "studio_cpu.h"
#include "avc/avc_poc.h"
#include "avc/avc_slice_syntax.h"
#include "tqavc/tqavc_internal.h"

using media::tqavc::DiscardCurrent;
using media::tqavc::FillFrameNumGap;
using media::tqavc::FlushReferences;
using media::tqavc::FrameStore;
using media::tqavc::MarkReferences;
using media::tqavc::MbRecord;
using media::tqavc::Pps;
using media::tqavc::ReleaseStore;
using media::tqavc::SliceHeader;
using media::tqavc::Sps;

namespace {

constexpr size_t kGiB = 0x40000000u;
constexpr size_t kAlignSlack = 1024;

// --- Carving -------------------------------------------------------------------

struct Geometry {
  int32_t width, height, W, H, mbs, refCount;
};

// The layout of a size already known to be within the decoder's bounds.
Geometry LayoutOf(int32_t width, int32_t height, int32_t refs) {
  Geometry g;
  g.width = width;
  g.height = height;
  g.W = (width + 15) & ~15;
  g.H = (height + 15) & ~15;
  g.mbs = (g.W / 16) * (g.H / 16);
  g.refCount = std::clamp(refs, 0, 16);
  return g;
}

bool GeometryOf(int32_t width, int32_t height, int32_t refs, Geometry* g) {
  if (width < 1 || width > TRAVCDEC_MAX_SIDE || height < 1 || height > TRAVCDEC_MAX_SIDE) return false;
  *g = LayoutOf(width, height, refs);
  return true;
}

bool GeometryOf(const TrAvcDecParam* p, Geometry* g) { return GeometryOf(p->width, p->height, *p->refFrames, g); }

size_t Round64(size_t n) { return (n + 63) & ~size_t{63}; }

// The frame stores handed out: the references, the picture being decoded
// and one more for a picture that waits for its turn in output order.
int StoreCount(int32_t refCount) { return refCount + 3; }

size_t LumaPlaneBytes(const Geometry& g) {
  return static_cast<size_t>(g.H + 2 * media::tqavc::kPadY) * static_cast<size_t>(g.W + 2 * media::tqavc::kPadX);
}

// The largest NAL unit the decoder takes: a slice of every macroblock at the
// standard's bound of 3200 bits each, plus room for its header.
size_t NalCapacity(const Geometry& g) { return static_cast<size_t>(g.mbs) * 400 + 4096; }

// One frame store made from the caller's allocator: luma plane, chroma
// plane and colocated records, each on its own 64-byte boundary.
size_t StoreBytes(const Geometry& g) {
  return Round64(LumaPlaneBytes(g)) + Round64(LumaPlaneBytes(g) / 2) +
         Round64(sizeof(media::tqavc::ColMb) * static_cast<size_t>(g.mbs));
}

// The working buffers made from the caller's allocator: the macroblock
// records and the coefficient buffer.
size_t WorkBytes(const Geometry& g) {
  return Round64(sizeof(MbRecord) * static_cast<size_t>(g.mbs)) + Round64(sizeof(int16_t) * 400);
}

// The carving sequence; `place` receives each buffer's offset from the block
// base (null for a measurement). Returns the end, or 0 when a buffer's end
// reaches `limit`. A decoder with the caller's allocator carves nothing
// beyond its record.
size_t Carve(const Geometry& g, size_t limit, TrAvcDecContext* ctx, bool lazy) {
  size_t at = Round64(sizeof(TrAvcDecContext));
  if (lazy) return at < limit ? at : 0;
  auto take = [&](size_t bytes) -> size_t {
    const size_t start = at;
    at += Round64(bytes);
    return at < limit ? start : 0;
  };
  const size_t records = take(sizeof(MbRecord) * static_cast<size_t>(g.mbs));
  const size_t coeffs = take(sizeof(int16_t) * 400);
  const size_t nal = take(NalCapacity(g));
  if (!records || !coeffs || !nal) return 0;
  size_t luma[media::tqavc::kStores] = {}, chroma[media::tqavc::kStores] = {}, col[media::tqavc::kStores] = {};
  const int stores = StoreCount(g.refCount);
  for (int i = 0; i < stores; ++i) {
    luma[i] = take(LumaPlaneBytes(g));
    chroma[i] = take(LumaPlaneBytes(g) / 2);
    col[i] = take(sizeof(media::tqavc::ColMb) * static_cast<size_t>(g.mbs));
    if (!luma[i] || !chroma[i] || !col[i]) return 0;
  }
  if (ctx) {
    uint8_t* base = ctx->base;
    ctx->mbRecords = reinterpret_cast<MbRecord*>(base + records);
    ctx->coeffs = reinterpret_cast<int16_t*>(base + coeffs);
    ctx->nalBuffer = base + nal;
    ctx->nalCapacity = static_cast<uint32_t>(NalCapacity(g));
    const size_t lumaOrigin = static_cast<size_t>(media::tqavc::kPadY) * static_cast<size_t>(ctx->stride) +
                              media::tqavc::kPadX;
    const size_t chromaOrigin = static_cast<size_t>(media::tqavc::kPadY / 2) * static_cast<size_t>(ctx->stride) +
                                media::tqavc::kPadX;
    for (int i = 0; i < media::tqavc::kStores; ++i) {
      // Stores beyond the reference count share store 1's planes; they are
      // never handed out.
      const int s = i < stores ? i : 1;
      ctx->stores[i].luma = base + luma[s] + lumaOrigin;
      ctx->stores[i].chroma = base + chroma[s] + chromaOrigin;
      ctx->stores[i].col = reinterpret_cast<media::tqavc::ColMb*>(base + col[s]);
      ctx->stores[i].memory = nullptr;
    }
    ctx->offset = at;
  }
  return at;
}

// --- NAL units -----------------------------------------------------------------

// The next NAL unit at or after *from (the media layer's start-code scanner,
// which only reads the bytes), moving *from past it: its header byte's
// offset and its end. False when no start code follows.
bool NextNal(const uint8_t* data, size_t length, size_t* from, size_t* start, size_t* end) {
  AvcNalUnit unit;
  if (!AvcNal_Next(const_cast<uint8_t*>(data), length, from, &unit)) return false;
  *start = static_cast<size_t>(unit.nal - data);
  size_t j = *start + unit.length;
  while (j > *start && data[j - 1] == 0) --j;  // trailing zeros belong to no unit
  *end = j;
  return true;
}

// Copies the unit into the decoder's buffer, removes its emulation-prevention
// bytes there and starts the reader behind the header byte. False when the
// unit does not fit the buffer.
bool LoadNal(TrAvcDecContext* ctx, const uint8_t* unit, size_t length) {
  if (length > ctx->nalCapacity && ctx->lazy) {
    // The buffer grows (in steps of 64 KiB) to the longest unit met, up to
    // the largest slice of the largest picture (the slice of a new sequence
    // may be larger than the layout's pictures allow).
    const Geometry g = LayoutOf(TRAVCDEC_MAX_SIDE, TRAVCDEC_MAX_SIDE, 0);
    const size_t capacity = std::min(NalCapacity(g), (length + 0xFFFF) & ~size_t{0xFFFF});
    void* block = capacity > ctx->nalCapacity ? ctx->alloc.alloc(ctx->alloc.user, capacity) : nullptr;
    if (!block && capacity > ctx->nalCapacity) {
      ctx->allocFailed = 1;
      return false;
    }
    if (block) {
      if (ctx->nalMemory) {
        ctx->alloc.release(ctx->alloc.user, ctx->nalMemory);
        ctx->allocatedBytes -= ctx->nalCapacity;
      }
      ctx->nalMemory = block;
      ctx->nalBuffer = static_cast<uint8_t*>(block);
      ctx->nalCapacity = static_cast<uint32_t>(capacity);
      ctx->allocatedBytes += capacity;
    }
  }
  // A unit longer than the buffer (the largest slice of the layout's
  // pictures) is read only as far as it fits: enough for a slice header,
  // so that the first slice of a new sequence of larger pictures is still
  // known; nothing else of it is decoded (nalTruncated).
  size_t take = length;
  ctx->nalTruncated = 0;
  if (length > ctx->nalCapacity) {
    if (ctx->nalCapacity < 64) return false;
    take = ctx->nalCapacity;
    ctx->nalTruncated = 1;
  }
  std::memcpy(ctx->nalBuffer, unit, take);
  const size_t n = NalBits_RemoveEmulationBytes(ctx->nalBuffer, take);
  NalBits_Init(&ctx->bits, ctx->nalBuffer, static_cast<uint32_t>(n));
  ctx->bits.endBits = NalBits_PayloadEndBits(ctx->nalBuffer, n);
  ctx->bits.pos = 8;
  return true;
}

// --- Decoded picture store -------------------------------------------------------

// Makes store f's planes and records from the caller's allocator; the
// planes start cleared, as a carved block's do.
bool MakeStore(TrAvcDecContext* ctx, FrameStore* f) {
  // The decoder's size passed GeometryOf when it was laid out.
  const Geometry g = LayoutOf(ctx->width, ctx->height, ctx->refCount);
  const size_t bytes = StoreBytes(g);
  auto* block = static_cast<uint8_t*>(ctx->alloc.alloc(ctx->alloc.user, bytes));
  if (!block) {
    ctx->allocFailed = 1;
    return false;
  }
  std::memset(block, 0, bytes);
  ctx->allocatedBytes += bytes;
  const size_t chroma = Round64(LumaPlaneBytes(g)), col = chroma + Round64(LumaPlaneBytes(g) / 2);
  f->memory = block;
  f->luma = block + static_cast<size_t>(media::tqavc::kPadY) * static_cast<size_t>(ctx->stride) + media::tqavc::kPadX;
  f->chroma = block + chroma + static_cast<size_t>(media::tqavc::kPadY / 2) * static_cast<size_t>(ctx->stride) +
              media::tqavc::kPadX;
  f->col = reinterpret_cast<media::tqavc::ColMb*>(block + col);
  return true;
}

FrameStore* AcquireStore(TrAvcDecContext* ctx) {
  // A free store that is already made comes first; with the caller's
  // allocator a store is made only when every made one is taken.
  FrameStore* unmade = nullptr;
  for (int i = 0; i < StoreCount(ctx->refCount); ++i) {
    FrameStore* f = &ctx->stores[i];
    if (f->refFlags == 0 && f->structure == 0 && !f->luma && !unmade) unmade = f;
    if (f->refFlags == 0 && f->structure == 0 && f->luma) {
      f->longTerm = 0;
      f->refFlags = 0;
      f->refLevel = 0;
      f->frameNum = -1;
      f->borderState = 0;
      f->longTermIdx = -1;
      f->fieldCoded = 0;
      f->fieldsDecoded = 0;
      f->missingField = 0;
      return f;
    }
  }
  if (unmade && ctx->lazy && MakeStore(ctx, unmade)) return AcquireStore(ctx);
  return nullptr;
}

// Drops the store's reference marking; a picture that still waits for output
// keeps its store until it is written.
// --- Picture order count -------------------------------------------------------

bool HasMmco5(const SliceHeader& s) {
  for (int32_t i = 0; i < s.mmcoCount; ++i)
    if (s.mmco[i][0] == 5) return true;
  return false;
}

// The order count of the picture whose first slice is s (a frame's is the
// smaller of its two field counts), from the state the previous pictures
// left; *next receives the state this picture leaves when it is decoded,
// and a frame's two field counts (a field's own count in both). The sums
// are formed in 64 bits (a damaged stream can code any offset) and kept to
// 32.
struct PocState {
  int32_t prevPocMsb, prevPocLsb, prevFrameNumOffset;
  int32_t top, bottom;
};

int32_t PictureOrderCount(const TrAvcDecContext* ctx, const SliceHeader& s, PocState* next) {
  const Sps* sps = s.sps;
  auto narrow = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  *next = PocState{ctx->prevPocMsb, ctx->prevPocLsb, ctx->prevFrameNumOffset, 0, 0};
  const AvcPocPrev prev{ctx->prevPocMsb, ctx->prevPocLsb, ctx->prevHadMmco5 ? 0 : ctx->prevFrameNumOffset,
                        ctx->prevFrameNum};
  const AvcPocPicture pic{s.idr != 0, s.refIdc != 0, s.field != 0, s.frameNum, s.pocLsb, s.deltaPocBottom,
                          {s.deltaPoc[0], s.deltaPoc[1]}};
  int64_t offset = 0;
  if (sps->pocType != 0) {
    next->prevFrameNumOffset = narrow(AvcPoc_FrameNumOffset(sps, prev, pic));
    offset = next->prevFrameNumOffset;
  }
  const AvcPoc poc = AvcPoc_Compute(sps, prev, pic, offset);
  if (sps->pocType == 0 && s.refIdc) {
    next->prevPocMsb = narrow(poc.msb);
    next->prevPocLsb = s.pocLsb;
  }
  next->top = narrow(poc.top);
  next->bottom = narrow(poc.bottom);
  // A field has its own count: the top's, or the bottom's.
  if (s.field == 1) return next->bottom = next->top;
  if (s.field == 2) return next->top = next->bottom;
  return narrow(std::min(poc.top, poc.bottom));
}

// --- Slice header ----------------------------------------------------------------

// The slice header behind the NAL header (clause 7.3.3) into ctx->slice.
// `current` is the picture in progress (its slices share its order count),
// null when the slice starts a picture. kErrUnsupported for a tool this
// decoder does not decode, kErrStream for syntax the stream may not hold.
media::Result ParseSliceHeader(TrAvcDecContext* ctx, bool idr, int32_t refIdc, const FrameStore* current) {
  NalBits* b = &ctx->bits;
  SliceHeader* s = &ctx->slice;
  std::memset(s, 0, sizeof(*s));
  s->idr = idr ? 1 : 0;
  s->refIdc = static_cast<uint8_t>(refIdc);
  AvcSliceStart start;
  AvcSlice_ReadIds(b, &start);
  const uint32_t firstMb = start.firstMb, type = start.sliceTypeCoded, ppsId = start.ppsId;
  if (firstMb >= static_cast<uint32_t>(ctx->frameMbs) || type > 9 || ppsId > 255) return media::kErrStream;
  s->firstMb = static_cast<int32_t>(firstMb);
  s->sliceType = static_cast<int32_t>(type % 5);
  const Pps* pps = media::tqavc::FindPps(ctx, static_cast<int32_t>(ppsId));
  if (!pps && (ctx->refusedPps[ppsId / 32] >> (ppsId % 32) & 1u)) return media::kErrUnsupported;
  if (!pps) return media::kErrStream;
  const Sps* sps = media::tqavc::FindSps(ctx, pps->spsId);
  if (!sps) return media::kErrStream;
  s->pps = pps;
  s->sps = sps;
  AvcSlice_ReadPictureFields(b, sps, pps, idr, &start);
  s->frameNum = start.frameNum;
  const bool field = start.fieldPic != 0;
  if (field) s->field = start.bottomField ? 2 : 1;
  // A field holds half the frame's macroblocks.
  if (field && firstMb >= static_cast<uint32_t>(ctx->frameMbs / 2)) return media::kErrStream;
  if (idr) {
    if (s->frameNum != 0 || start.idrPicId > 65535) return media::kErrStream;
    s->idrPicId = static_cast<int32_t>(start.idrPicId);
  }
  s->pocLsb = start.pocLsb;
  s->deltaPocBottom = start.deltaPocBottom;
  s->deltaPoc[0] = start.deltaPoc[0];
  s->deltaPoc[1] = start.deltaPoc[1];
  if (start.redundantPicCnt > 127) return media::kErrStream;
  s->redundantPicCnt = static_cast<int32_t>(start.redundantPicCnt);
  // What this build does not decode is refused here, before any sample is
  // written: macroblock-adaptive frame/field, SP and SI slices.
  if (!sps->frameMbsOnly && sps->mbAdaptiveFrameField) return media::kErrUnsupported;
  if (s->sliceType > 2) return media::kErrUnsupported;
  if (!current && !idr && s->firstMb == 0) FillFrameNumGap(ctx, *s);
  if (current) {
    s->poc = ctx->firstSlice.poc;
  } else {
    PocState unused;
    s->poc = PictureOrderCount(ctx, *s, &unused);
  }
  const bool bSlice = s->sliceType == 1;
  if (bSlice) s->directSpatial = static_cast<uint8_t>(NalBits_ReadBit(b));
  if (s->sliceType != 2) {
    s->numRefIdxActive[0] = pps->numRefIdxDefault[0];
    s->numRefIdxActive[1] = bSlice ? pps->numRefIdxDefault[1] : 0;
    if (NalBits_ReadBit(b)) {  // num_ref_idx_active_override_flag
      for (int l = 0; l < (bSlice ? 2 : 1); ++l) {
        const uint32_t n = NalBits_ReadUE(b);
        if (n > 31) return media::kErrStream;
        s->numRefIdxActive[l] = static_cast<int32_t>(n) + 1;
      }
    }
    // A frame holds at most 16 entries per list, a field 32.
    const int32_t most = field ? 32 : 16;
    if (s->numRefIdxActive[0] > most || s->numRefIdxActive[1] > most) return media::kErrStream;
    if (!media::tqavc::ReadRefLists(ctx, s)) return media::kErrStream;
  }
  if (refIdc) {
    if (idr) {
      s->noOutputOfPriorPics = static_cast<uint8_t>(NalBits_ReadBit(b));
      s->longTermReference = static_cast<uint8_t>(NalBits_ReadBit(b));
    } else {
      s->adaptiveMarking = static_cast<uint8_t>(NalBits_ReadBit(b));
      if (s->adaptiveMarking) {
        for (;;) {
          const uint32_t op = NalBits_ReadUE(b);
          if (op == 0) break;
          if (op > 6 || s->mmcoCount == 66) return media::kErrStream;
          int32_t* m = s->mmco[s->mmcoCount++];
          m[0] = static_cast<int32_t>(op);
          // A field picture counts twice the picture numbers of a frame (both
          // fields of each frame): its differences and long-term picture
          // numbers reach twice as far.
          // A difference that reaches past MaxPicNum (a damaged or cut
          // stream) names its picture number modulo MaxPicNum: the operation
          // then finds that picture, or nothing.
          if (op == 1 || op == 3) {
            const uint32_t d = NalBits_ReadUE(b);
            m[1] = static_cast<int32_t>(d % ((1u << sps->log2MaxFrameNum) << (field ? 1 : 0)));
          }
          if (op == 2 || op == 3 || op == 4 || op == 6) {
            const uint32_t v = NalBits_ReadUE(b);
            if (v > (op == 2 && field ? 31u : 16u)) return media::kErrStream;
            m[op == 3 ? 2 : 1] = static_cast<int32_t>(v);
          }
          if ((op == 3 || op == 6) && m[op == 3 ? 2 : 1] > 15) return media::kErrStream;
          if (op == 2 && !field && m[1] > 15) return media::kErrStream;
        }
      }
    }
  }
  if (pps->entropyCodingMode && s->sliceType != 2) {
    const uint32_t idc = NalBits_ReadUE(b);
    if (idc > 2) return media::kErrStream;
    s->cabacInitIdc = static_cast<int32_t>(idc);
  }
  // In 64 bits: a damaged stream can code any delta.
  const int64_t qp = int64_t{pps->picInitQp} + NalBits_ReadSE(b);
  if (qp < 0 || qp > 51) return media::kErrStream;
  s->qp = static_cast<int32_t>(qp);
  if (pps->deblockingControlPresent) {
    const uint32_t idc = NalBits_ReadUE(b);
    if (idc > 2) return media::kErrStream;
    s->disableDeblocking = static_cast<int32_t>(idc);
    if (idc != 1) {
      const int32_t alpha = NalBits_ReadSE(b), beta = NalBits_ReadSE(b);
      if (alpha < -6 || alpha > 6 || beta < -6 || beta > 6) return media::kErrStream;
      s->filterOffsetA = 2 * alpha;
      s->filterOffsetB = 2 * beta;
    }
  }
  if (NalBits_Overrun(b)) return media::kErrStream;
  return media::kOk;
}

// A slice of the picture in progress must agree with its first slice.
bool SamePicture(const SliceHeader& a, const SliceHeader& b) {
  return a.pps == b.pps && a.field == b.field && a.frameNum == b.frameNum && a.idr == b.idr &&
         a.idrPicId == b.idrPicId &&
         a.pocLsb == b.pocLsb && a.deltaPocBottom == b.deltaPocBottom && a.deltaPoc[0] == b.deltaPoc[0] &&
         a.deltaPoc[1] == b.deltaPoc[1] && (a.refIdc == 0) == (b.refIdc == 0);
}

// --- Output --------------------------------------------------------------------

void OutputPicture(TrAvcDecContext* ctx, const FrameStore* f, TrAvcDecFrame* frame) {
  // The picture's own width: a sequence set that replaced its set since
  // (a new sequence) does not change it.
  const int32_t wo = f->outWidth;
  const int32_t ho = ctx->height;
  frame->frameInfo->interlaced = 0;
  frame->frameInfo->missingField = f->missingField;
  frame->outWidth = wo;
  frame->outHeight = ho;
  frame->frameInfo->written = 1;
  for (int32_t y = 0; y < ho; ++y)
    std::memcpy(frame->plane[0] + static_cast<size_t>(y) * static_cast<size_t>(wo),
                f->luma + static_cast<ptrdiff_t>(y) * ctx->stride, static_cast<size_t>(wo));
  const int32_t pairs = wo / 2, rows = ho / 2;
  if (frame->chromaInterleaved) {
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(frame->plane[1] + static_cast<size_t>(y) * static_cast<size_t>(2 * pairs),
                  f->chroma + static_cast<ptrdiff_t>(y) * ctx->stride, static_cast<size_t>(2 * pairs));
  } else {
    ctx->kernels->ChromaDeinterleave(f->chroma, frame->plane[1], frame->plane[2], pairs, rows, ctx->stride);
  }
}

// --- Output order -------------------------------------------------------------------

// MaxDpbMbs of the level (Table A-1), 0 for an unknown level.
int32_t MaxDpbMbs(int32_t level) {
  switch (level) {
    case 9: case 10: return 396;
    case 11: return 900;
    case 12: case 13: case 20: return 2376;
    case 21: return 4752;
    case 22: case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40: case 41: return 32768;
    case 42: return 34816;
    case 50: return 110400;
    case 51: case 52: return 184320;
    default: return 0;
  }
}

// How many decoded pictures may wait before the first of them in output
// order leaves: max_num_reorder_frames when the sequence gives it; none for
// order counts of type 2 (output order is decoding order); else the
// picture buffer size of the level.
int32_t ReorderDepth(const TrAvcDecContext* ctx) {
  const Sps* sps = ctx->activeSps;
  if (sps->bitstreamRestriction) return static_cast<int32_t>(sps->maxNumReorderFrames);
  if (sps->pocType == 2) return 0;
  const int32_t dpb = MaxDpbMbs(sps->levelIdc) / std::max(1, ctx->frameMbs);
  return std::clamp(dpb, 1, 16);
}

// The waiting picture that leaves first: the earliest epoch, then the
// smallest order count; null when none waits.
FrameStore* NextOutput(TrAvcDecContext* ctx) {
  FrameStore* best = nullptr;
  for (int i = 0; i < StoreCount(ctx->refCount); ++i) {
    FrameStore* f = &ctx->stores[i];
    if (!f->outputNeeded) continue;
    if (!best || f->outputEpoch < best->outputEpoch ||
        (f->outputEpoch == best->outputEpoch && f->poc < best->poc))
      best = f;
  }
  return best;
}

// Writes the next picture in output order into the caller's planes and takes
// it off the queue (its store is freed unless it is a reference). Returns
// whether that picture was concealed.
bool WriteNext(TrAvcDecContext* ctx, TrAvcDecFrame* frame) {
  FrameStore* f = NextOutput(ctx);
  if (!f) return false;
  OutputPicture(ctx, f, frame);
  ctx->wroteThisCall = 1;
  f->outputNeeded = 0;
  if (ctx->waiting > 0) --ctx->waiting;
  const bool damaged = f->damaged != 0;
  if (f->refFlags == 0) ReleaseStore(f);
  return damaged;
}

// Whether a waiting picture belongs to an epoch before the newest one.
bool OldEpochWaiting(const TrAvcDecContext* ctx) {
  for (int i = 0; i < StoreCount(ctx->refCount); ++i) {
    const FrameStore& f = ctx->stores[i];
    if (f.outputNeeded && f.outputEpoch != ctx->epoch) return true;
  }
  return false;
}

// --- The access unit --------------------------------------------------------------

// The geometry of the picture being decoded: a frame, or a field (1 top,
// 2 bottom) of half the frame's macroblock rows on every second row.
void SetPictureStructure(TrAvcDecContext* ctx, int32_t field) {
  ctx->field = field;
  ctx->picStride = field ? 2 * ctx->stride : ctx->stride;
  ctx->mbRows = field ? ctx->frameMbRows / 2 : ctx->frameMbRows;
  ctx->mbs = ctx->mbRows * ctx->mbCols;
  ctx->H = field ? ctx->frameH / 2 : ctx->frameH;
}

// A finished frame (or pair of fields) joins the output queue; when more
// pictures wait than the reordering depth allows (or an older sequence's
// still wait), the first of them is written unless this call wrote one.
// Returns whether a written picture was concealed.
bool Enqueue(TrAvcDecContext* ctx, FrameStore* f, TrAvcDecFrame* frame) {
  f->outputNeeded = 1;
  ++ctx->waiting;
  if (!ctx->wroteThisCall && (ctx->waiting > ReorderDepth(ctx) || OldEpochWaiting(ctx)))
    return WriteNext(ctx, frame);
  return false;
}

// A first field whose second field did not come: the missing field's rows
// repeat the decoded field's (the row above for a missing bottom field, the
// row below for a missing top one), and the frame joins the output queue.
bool FinalizePending(TrAvcDecContext* ctx, TrAvcDecFrame* frame) {
  FrameStore* f = ctx->pendingField;
  if (!f) return false;
  ctx->pendingField = nullptr;
  if (f->fieldsDecoded != 3) {
    const int32_t have = f->fieldsDecoded;
    const ptrdiff_t src = have == 2 ? ctx->stride : 0, dst = have == 2 ? 0 : ctx->stride;
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(ctx->stride);
    for (int32_t y = 0; y < ctx->frameH / 2; ++y)
      std::memcpy(f->luma + y * step + dst, f->luma + y * step + src, static_cast<size_t>(ctx->W));
    for (int32_t y = 0; y < ctx->frameH / 4; ++y)
      std::memcpy(f->chroma + y * step + dst, f->chroma + y * step + src, static_cast<size_t>(ctx->W));
    f->missingField = static_cast<uint8_t>(3 - have);
    f->poc = f->fieldPoc[have - 1];
  }
  return Enqueue(ctx, f, frame);
}

// The end of a complete picture (a frame or a field): loop filter, the
// colocated record, reference marking, the order count state, and the
// output queue (a frame, or a field pair once its second field is done; a
// first field waits for its pair). Returns whether a written picture was
// concealed; *error is set for a marking the stream may not ask for.
bool FinishPicture(TrAvcDecContext* ctx, TrAvcDecFrame* frame, bool* error) {
  FrameStore* cur = ctx->current;
  const SliceHeader& s = ctx->firstSlice;
  // The rows the loop filter has not reached while the picture decoded.
  media::tqavc::DeblockPicture(ctx);
  media::tqavc::StoreColocated(ctx);
  const bool mmco5 = HasMmco5(s);
  if (s.refIdc && MarkReferences(ctx) != media::kOk) *error = true;
  // The order count of the picture (a field's own).
  int32_t order = s.poc;
  if (mmco5) {
    // After a memory_management_control_operation 5 the picture counts as
    // frame 0 with its order counts relative to the smaller one (a field's
    // becomes 0), and every picture before it leaves first. The next
    // picture's order count of type 0 starts from the top field's count
    // (a frame whose bottom field comes first in output order has one
    // above 0).
    cur->frameNum = 0;
    ctx->prevPocMsb = 0;
    if (ctx->field) {
      order = 0;
      ctx->prevPocLsb = 0;
    } else {
      cur->fieldPoc[0] -= cur->poc;
      cur->fieldPoc[1] -= cur->poc;
      cur->poc = 0;
      ctx->prevPocLsb = cur->fieldPoc[0];
    }
    cur->outputEpoch = ++ctx->epoch;
  }
  ctx->prevHadMmco5 = mmco5 ? 1 : 0;
  ctx->prevFrameNum = mmco5 ? 0 : s.frameNum;
  if (s.refIdc) ctx->prevRefFrameNum = mmco5 ? 0 : s.frameNum;
  // The picture joins the output queue; a non-reference picture keeps its
  // store only until it is written.
  if (ctx->concealed) cur->damaged = 1;
  frame->frameInfo->kept = 1;
  bool damaged = false;
  if (ctx->field) {
    cur->fieldCoded = 1;
    cur->fieldPoc[ctx->field - 1] = order;
    cur->fieldsDecoded = static_cast<uint8_t>(cur->fieldsDecoded | ctx->field);
    if (cur->fieldsDecoded == 3) {
      cur->poc = std::min(cur->fieldPoc[0], cur->fieldPoc[1]);
      ctx->pendingField = nullptr;
      damaged = Enqueue(ctx, cur, frame);
    } else {
      cur->poc = order;
      ctx->pendingField = cur;
    }
  } else {
    damaged = Enqueue(ctx, cur, frame);
  }
  if (!s.refIdc) ctx->current = nullptr;
  return damaged;
}

// --- Layout -------------------------------------------------------------------------

// The geometry fields of the context for g (a frame picture).
void SetGeometry(TrAvcDecContext* ctx, const Geometry& g) {
  ctx->width = g.width;
  ctx->height = g.height;
  ctx->W = g.W;
  ctx->H = g.H;
  ctx->mbCols = g.W / 16;
  ctx->mbRows = g.H / 16;
  ctx->mbs = g.mbs;
  ctx->frameH = g.H;
  ctx->frameMbRows = g.H / 16;
  ctx->frameMbs = g.mbs;
  ctx->refCount = g.refCount;
  ctx->stride = g.W + 2 * media::tqavc::kPadX;
  ctx->picStride = ctx->stride;
  ctx->field = 0;
}

// Gives every block of the caller's allocator back (stores, working buffers,
// and unless it is kept, the NAL buffer): the stores are unmade.
void ReleaseAllocated(TrAvcDecContext* ctx, bool keepNal) {
  if (!ctx->lazy) return;
  for (FrameStore& f : ctx->stores) {
    if (f.memory) ctx->alloc.release(ctx->alloc.user, f.memory);
    f.memory = nullptr;
    f.luma = f.chroma = nullptr;
    f.col = nullptr;
  }
  if (ctx->workMemory) ctx->alloc.release(ctx->alloc.user, ctx->workMemory);
  ctx->workMemory = nullptr;
  ctx->mbRecords = nullptr;
  ctx->coeffs = nullptr;
  ctx->allocatedBytes = ctx->nalMemory ? ctx->nalCapacity : 0;
  if (keepNal) return;
  if (ctx->nalMemory) ctx->alloc.release(ctx->alloc.user, ctx->nalMemory);
  ctx->nalMemory = nullptr;
  ctx->nalBuffer = nullptr;
  ctx->nalCapacity = 0;
  ctx->allocatedBytes = 0;
}

// The decoded picture store emptied: no reference, no waiting picture, no
// current picture, every store free.
void ForgetPictures(TrAvcDecContext* ctx) {
  for (FrameStore& f : ctx->gapFrames) f.standIn = nullptr;
  for (FrameStore& f : ctx->stores) f.standInHolds = 0;
  for (FrameStore& f : ctx->stores) {
    f.outputNeeded = 0;
    ReleaseStore(&f);
  }
  for (FrameStore& f : ctx->gapFrames) {
    f.outputNeeded = 0;
    ReleaseStore(&f);
  }
  for (int i = 0; i < 16; ++i) {
    ctx->shortTerm[i] = nullptr;
    ctx->longTermTable[i] = nullptr;
  }
  ctx->shortCount = 0;
  ctx->longCount = 0;
  ctx->current = nullptr;
  ctx->pendingField = nullptr;
  ctx->waiting = 0;
}

// The macroblock records and coefficient buffer of the layout, made from
// the caller's allocator when the first picture needs them.
bool MakeWorkingSet(TrAvcDecContext* ctx) {
  if (ctx->workMemory) return true;
  // The decoder's size passed GeometryOf when it was laid out.
  const Geometry g = LayoutOf(ctx->width, ctx->height, ctx->refCount);
  const size_t bytes = WorkBytes(g);
  auto* block = static_cast<uint8_t*>(ctx->alloc.alloc(ctx->alloc.user, bytes));
  if (!block) {
    ctx->allocFailed = 1;
    return false;
  }
  std::memset(block, 0, bytes);
  ctx->workMemory = block;
  ctx->allocatedBytes += bytes;
  ctx->mbRecords = reinterpret_cast<MbRecord*>(block);
  ctx->coeffs = reinterpret_cast<int16_t*>(block + Round64(sizeof(MbRecord) * static_cast<size_t>(g.mbs)));
  return true;
}

// The coded frame height of a sequence set.
int32_t CodedHeight(const Sps* sps) { return 16 * sps->heightMapUnits * (2 - sps->frameMbsOnly); }

// The layout of the sequence set sps: its coded size, and the reference
// frames of the layout or of the set, whichever is more.
bool LayoutFor(const TrAvcDecContext* ctx, const Sps* sps, Geometry* g) {
  return GeometryOf(16 * sps->widthMbs, CodedHeight(sps), std::max<int32_t>(ctx->refCount, sps->numRefFrames), g);
}

// Lays the decoder out anew for the sequence set sps; nothing waits, no
// picture is referenced. With the caller's allocator the stores are made
// again as pictures come; in the block, the new layout must fit it.
// The slice being read stays in the NAL buffer: in the block, where the new
// layout puts that buffer, it is moved there.
bool Relayout(TrAvcDecContext* ctx, const Sps* sps) {
  Geometry g;
  if (!LayoutFor(ctx, sps, &g)) return false;
  const uint8_t* unit = ctx->bits.data;
  const uint32_t unitBytes = ctx->bits.limit;
  if (!ctx->lazy && (Carve(g, ctx->size, nullptr, false) == 0 || unitBytes > NalCapacity(g))) return false;
  ForgetPictures(ctx);
  ReleaseAllocated(ctx, true);
  SetGeometry(ctx, g);
  if (!ctx->lazy) {
    Carve(g, ctx->size, ctx, false);
    if (unit != ctx->nalBuffer) std::memmove(ctx->nalBuffer, unit, unitBytes);
    ctx->bits.data = ctx->nalBuffer;
    // Everything else of the new layout starts cleared, as at creation
    // (the coefficient buffer must be).
    uint8_t* first = reinterpret_cast<uint8_t*>(ctx->mbRecords);
    std::memset(first, 0, static_cast<size_t>(ctx->nalBuffer - first));
    uint8_t* after = ctx->nalBuffer + Round64(NalCapacity(g));
    std::memset(after, 0, static_cast<size_t>(ctx->base + ctx->offset - after));
  }
  return true;
}

enum NewSequence { kSequenceFits, kSequenceWrong, kSequenceNew, kSequenceNoMemory };

// Whether the sequence set of the slice that starts a picture fits the
// layout. An IDR picture whose set needs another coded size (or, after an
// earlier sequence, more reference frames than a decoder in its block
// holds) starts a new sequence: the caller is told first, takes what
// waits, and gives the unit again; the decoder is then laid out anew. A
// decoder with the caller's allocator takes more reference frames without
// a new layout. Another picture of a set of another size is wrong.
NewSequence CheckSequence(TrAvcDecContext* ctx) {
  const Sps* sps = ctx->slice.sps;
  const bool sizeDiffers = 16 * sps->widthMbs != ctx->W || CodedHeight(sps) != ctx->frameH;
  bool refsShort = sps->numRefFrames > ctx->refCount;
  if (refsShort && ctx->lazy && !sizeDiffers) {
    ctx->refCount = sps->numRefFrames;
    refsShort = false;
  }
  const bool idr = ctx->slice.idr != 0;
  // More references count only for a set other than the last picture's
  // (a first sequence goes on with the stores the caller chose).
  const bool otherSet = ctx->startedSpsKnown && std::memcmp(&ctx->startedSps, sps, sizeof(Sps)) != 0;
  if (!sizeDiffers && !(idr && refsShort && otherSet)) {
    ctx->newSequence = 0;
    ctx->startedSps = *sps;
    ctx->startedSpsKnown = 1;
    return kSequenceFits;
  }
  if (!idr) return kSequenceWrong;
  // The caller was told, read the new size (so its planes can take it) and
  // nothing of the old sequence waits: the new one starts here.
  const bool waits = ctx->pendingField || NextOutput(ctx);
  if (ctx->newSequence == 2 && !waits && std::memcmp(&ctx->nextSps, sps, sizeof(Sps)) == 0) {
    ctx->newSequence = 0;
    // A block too small for more reference frames goes on with the stores
    // it has; one too small for the new size cannot.
    if (!Relayout(ctx, sps) && sizeDiffers) return kSequenceNoMemory;
    ctx->startedSps = *sps;
    ctx->startedSpsKnown = 1;
    return kSequenceFits;
  }
  ctx->nextSps = *sps;
  ctx->newSequence = 1;
  return kSequenceNew;
}

media::Result DecodeAccessUnit(TrAvcDecContext* ctx, TrAvcDecFrame* frame) {
  const uint8_t* data = frame->data;
  const size_t length = static_cast<size_t>(frame->length);
  bool error = false, unsupported = false, started = false, complete = false, damaged = false;
  size_t from = 0, start = 0, end = 0;
  while (NextNal(data, length, &from, &start, &end)) {
    if (end <= start) continue;
    const uint8_t header = data[start];
    const int type = header & 31;
    const int32_t refIdc = (header >> 5) & 3;
    if (type != 1 && type != 5 && type != 7 && type != 8) continue;
    if (!LoadNal(ctx, data + start, end - start)) {
      if (ctx->allocFailed) {
        // No memory for the unit: the picture it belongs to cannot be whole.
        if (started) DiscardCurrent(ctx);
        return media::kErrMemory;
      }
      error = true;
      continue;
    }
    if (type == 7 || type == 8) {
      if (ctx->nalTruncated) {
        error = true;
        continue;
      }
      const media::Result r =
          type == 7 ? media::tqavc::ParseSps(ctx, &ctx->bits) : media::tqavc::ParsePps(ctx, &ctx->bits);
      if (r == media::kErrUnsupported) unsupported = true;
      else if (r != media::kOk) error = true;
      continue;
    }
    // A complete field followed by a picture's first slice (first_mb_in_slice
    // 0): the field ends here, its pair may follow in the same call.
    if (started && complete && ctx->field && NalBits_PeekBits(&ctx->bits, 1) == 1) {
      if (FinishPicture(ctx, frame, &error)) damaged = true;
      started = false;
      complete = false;
    }
    const media::Result h = ParseSliceHeader(ctx, type == 5, refIdc, started ? ctx->current : nullptr);
    if (h != media::kOk) {
      if (h == media::kErrUnsupported) unsupported = true;
      else error = true;
      if (started) {
        DiscardCurrent(ctx);
        started = false;
      }
      continue;
    }
    // Redundant slices are skipped: the primary picture is decoded whole.
    if (ctx->slice.redundantPicCnt > 0) continue;
    if (started && ctx->nalTruncated) {
      // A slice longer than any of the picture's can be.
      error = true;
      DiscardCurrent(ctx);
      started = false;
      continue;
    }
    if (!started) {
      // A picture starts only with its first macroblock: a slice whose
      // picture start was lost never writes into an earlier picture.
      if (ctx->slice.firstMb != 0) {
        error = true;
        continue;
      }
      // A picture of a sequence set that needs another layout: at an IDR
      // picture a new sequence, elsewhere a picture that cannot be here.
      const NewSequence ns = CheckSequence(ctx);
      if (ns == kSequenceWrong) {
        error = true;
        continue;
      }
      if (ns == kSequenceNew) return media::kNewSequence;
      if (ns == kSequenceNoMemory) return media::kErrMemory;
      if (ctx->nalTruncated) {
        // Only its header was read: whole in the new layout's buffer, or
        // longer than any slice of the picture.
        if (!LoadNal(ctx, data + start, end - start) || ctx->nalTruncated ||
            ParseSliceHeader(ctx, type == 5, refIdc, nullptr) != media::kOk) {
          if (ctx->allocFailed) return media::kErrMemory;
          error = true;
          continue;
        }
      }
      if (ctx->lazy && !MakeWorkingSet(ctx)) return media::kErrMemory;
      // A first field waiting for its pair: this slice's field completes it,
      // or it leaves alone.
      FrameStore* pending = ctx->pendingField;
      const SliceHeader& sl = ctx->slice;
      const bool second = pending && sl.field && !(pending->fieldsDecoded & sl.field) &&
                          pending->frameNum == sl.frameNum && !sl.idr &&
                          (pending->refLevel != 0) == (sl.refIdc != 0);
      if (pending && !second && FinalizePending(ctx, frame)) damaged = true;
      // The previous picture stays only as the lists hold it.
      ctx->current = nullptr;
      SetPictureStructure(ctx, sl.field);
      if (ctx->slice.idr) {
        // no_output_of_prior_pics_flag is not followed: the pictures still
        // waiting leave first, as pictures of the earlier epoch.
        FlushReferences(ctx);
        ++ctx->epoch;
      }
      ctx->activeSps = ctx->slice.sps;
      FrameStore* f = second ? pending : AcquireStore(ctx);
      if (second) ctx->pendingField = nullptr;
      if (!f && !ctx->wroteThisCall && ctx->waiting > 0) {
        // Every store is taken: the first waiting picture leaves now to
        // make room (its store comes free unless it is a reference).
        if (WriteNext(ctx, frame)) error = true;
        f = AcquireStore(ctx);
      }
      if (!f) return ctx->allocFailed ? media::kErrMemory : media::kErrNoBuffer;
      ctx->current = f;
      PocState poc;
      const int32_t pictureOrder = PictureOrderCount(ctx, ctx->slice, &poc);
      if (!second) {
        f->structure = 3;
        f->refLevel = static_cast<uint8_t>(refIdc);
        f->frameNum = ctx->slice.frameNum;
        f->serial = ++ctx->serialCount;
        f->outputEpoch = ctx->epoch;
        f->damaged = 0;
        f->outputNeeded = 0;
        f->poc = pictureOrder;
        const Sps* sps = ctx->slice.sps;
        f->outWidth = ctx->width - (sps->frameCropping ? 2 * sps->cropRight : 0);
        // A frame's field counts, for field slices that predict from it.
        f->fieldPoc[0] = poc.top;
        f->fieldPoc[1] = poc.bottom;
      }
      ctx->prevPocMsb = poc.prevPocMsb;
      ctx->prevPocLsb = poc.prevPocLsb;
      ctx->prevFrameNumOffset = poc.prevFrameNumOffset;
      ctx->firstSlice = ctx->slice;
      ctx->pictureMbs = 0;
      ctx->sliceNumber = 0;
      ctx->concealed = 0;
      for (int32_t i = 0; i < ctx->mbs; ++i) ctx->mbRecords[i].slice = -1;
      ctx->filteredRows = 0;
      ctx->decodedPrefix = 0;
      ctx->bSlices = 0;
      started = true;
      complete = false;
    } else if (complete || !SamePicture(ctx->slice, ctx->firstSlice) || ctx->slice.sps != ctx->activeSps) {
      // A second picture in one access unit, or a slice of another picture.
      error = true;
      continue;
    }
    const media::Result r = media::tqavc::DecodeSliceData(ctx);
    ++ctx->sliceNumber;
    if (r != media::kOk) {
      error = true;
      DiscardCurrent(ctx);
      started = false;
      continue;
    }
    complete = ctx->pictureMbs == ctx->mbs;
  }
  if (!started) {
    if (unsupported) return media::kErrUnsupported;
    if (error || damaged) return media::kErrStream;
    return ctx->wroteThisCall ? media::kOk : media::kNoPicture;
  }
  if (!complete) {
    // An incomplete picture is never output nor kept as a reference: its
    // store goes back to the free ones.
    DiscardCurrent(ctx);
    return unsupported ? media::kErrUnsupported : media::kErrStream;
  }
  if (FinishPicture(ctx, frame, &error)) damaged = true;
  if (unsupported) return media::kErrUnsupported;
  // A picture predicted from a reference the decoder did not hold is
  // concealed, not good.
  if (error || damaged) return media::kErrStream;
  return ctx->wroteThisCall ? media::kOk : media::kNoPicture;
}

bool Aligned16(const void* p) { return p && (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

media::Result GetMemSize(TrAvcDecParam* param) {
  if (!param || !param->refFrames) return media::kErrArgument;
  if (*param->refFrames > 16) return media::kErrRange;
  Geometry g;
  if (!GeometryOf(param, &g)) return media::kErrMemory;
  const size_t end = Carve(g, kGiB, nullptr, param->storeMemory != nullptr);
  if (end == 0) return media::kErrMemory;
  param->memorySize = static_cast<uint32_t>(end + kAlignSlack);
  return media::kOk;
}

media::Result Create(TrAvcDecParam* param, TrAvcDecContext** handle) {
  if (!param || !handle || !param->refFrames) return media::kErrArgument;
  if (*param->refFrames > 16) return media::kErrRange;
  *handle = nullptr;
  if (!param->memory) return media::kErrArgument;
  Geometry g;
  if (!GeometryOf(param, &g)) return media::kErrMemory;
  std::memset(param->memory, 0, param->memorySize);
  const uintptr_t raw = reinterpret_cast<uintptr_t>(param->memory);
  const uintptr_t aligned = (raw + 63) & ~uintptr_t{63};
  const size_t skipped = aligned - raw;
  if (param->memorySize <= skipped + sizeof(TrAvcDecContext)) return media::kErrMemory;
  const size_t usable = std::min<size_t>(param->memorySize - skipped, kGiB);
  const TrAvcDecStoreMemory* mem = param->storeMemory;
  if (mem && (!mem->alloc || !mem->release)) return media::kErrArgument;
  TrAvcDecContext* ctx = reinterpret_cast<TrAvcDecContext*>(aligned);
  ctx->kernels = media::tqavc::KernelsFor(StudioCpu_Features());
  ctx->base = reinterpret_cast<uint8_t*>(aligned);
  ctx->size = usable;
  if (mem) {
    ctx->alloc = *mem;
    ctx->lazy = 1;
  }
  SetGeometry(ctx, g);
  for (FrameStore& f : ctx->stores) ReleaseStore(&f);
  std::memset(ctx->sps, 0xFF, sizeof(ctx->sps));
  std::memset(ctx->pps, 0xFF, sizeof(ctx->pps));
  ctx->prevFrameNum = -1;
  ctx->prevRefFrameNum = -1;
  for (FrameStore& f : ctx->gapFrames) ReleaseStore(&f);
  if (Carve(g, usable, ctx, ctx->lazy != 0) == 0) {
    std::memset(param->memory, 0, param->memorySize);
    return media::kErrMemory;
  }
  *handle = ctx;
  return media::kOk;
}

media::Result GetStreamInfo(const uint8_t* data, int32_t length, TrAvcDecStreamInfo* info) {
  if (!info || !info->seqInfo) return media::kErrArgument;
  if (!data) return media::kErrMemory;
  info->width = 0;
  info->height = 0;
  std::memset(info->seqInfo, 0, sizeof(*info->seqInfo));
  if (length < 2) return media::kErrStream;
  // A copy of the set (the caller's bytes are only read); the parse stops at
  // the timing information, well inside this many bytes of any real set.
  uint8_t copy[4096];
  const size_t n = std::min<size_t>(static_cast<size_t>(length), sizeof(copy));
  std::memcpy(copy, data, n);
  const size_t unescaped = NalBits_RemoveEmulationBytes(copy, n);
  NalBits b;
  NalBits_Init(&b, copy, static_cast<uint32_t>(unescaped));
  b.endBits = NalBits_PayloadEndBits(copy, unescaped);
  b.pos = 8;
  return media::tqavc::ParseSpsInfo(&b, info);
}

media::Result DecodeFrame(TrAvcDecContext* handle, TrAvcDecFrame* frame) {
  if (!handle || !frame || !frame->frameInfo) return media::kErrArgument;
  if (!frame->data || frame->length < 0) return media::kErrMemory;
  if (!Aligned16(frame->plane[0]) || !Aligned16(frame->plane[1]) || !Aligned16(frame->plane[2]))
    return media::kErrMemory;
  handle->decodedMbs = 0;
  handle->wroteThisCall = 0;
  handle->allocFailed = 0;
  frame->frameInfo->missingField = 0;
  frame->frameInfo->written = 0;
  frame->frameInfo->kept = 0;
  return DecodeAccessUnit(handle, frame);
}

media::Result Drain(TrAvcDecContext* handle, TrAvcDecFrame* frame) {
  if (!handle || !frame || !frame->frameInfo) return media::kErrArgument;
  if (!Aligned16(frame->plane[0]) || !Aligned16(frame->plane[1]) || !Aligned16(frame->plane[2]))
    return media::kErrMemory;
  handle->wroteThisCall = 0;
  frame->frameInfo->missingField = 0;
  frame->frameInfo->written = 0;
  frame->frameInfo->kept = 0;
  // A first field still waiting for its pair leaves alone.
  const bool damaged = FinalizePending(handle, frame);
  if (handle->wroteThisCall) return damaged ? media::kErrStream : media::kOk;
  if (!NextOutput(handle)) return media::kNoPicture;
  return WriteNext(handle, frame) ? media::kErrStream : media::kOk;
}

media::Result GetSequenceInfo(TrAvcDecContext* handle, TrAvcDecStreamInfo* info) {
  if (!handle || !info || !info->seqInfo) return media::kErrArgument;
  if (!handle->newSequence) return media::kNoPicture;
  handle->newSequence = 2;  // the caller knows the new size
  const Sps& s = handle->nextSps;
  TrAvcDecSeqInfo* q = info->seqInfo;
  std::memset(q, 0, sizeof(*q));
  info->width = 16 * s.widthMbs;
  info->height = CodedHeight(&s);
  q->interlaced = s.frameMbsOnly ? 0 : 1;
  q->profileIdc = s.profileIdc;
  q->levelIdc = s.levelIdc;
  q->log2MaxFrameNum = s.log2MaxFrameNum;
  q->numRefFrames = s.numRefFrames;
  const int32_t unitY = 4 - 2 * s.frameMbsOnly;
  q->cropLeft = 2 * s.cropLeft;
  q->cropRight = 2 * s.cropRight;
  q->cropTop = unitY * s.cropTop;
  q->cropBottom = unitY * s.cropBottom;
  q->fullRange = s.fullRange;
  return media::kOk;
}

media::Result Release(TrAvcDecContext* handle) {
  if (!handle) return media::kErrArgument;
  if (!handle->lazy) return media::kOk;
  ForgetPictures(handle);
  ReleaseAllocated(handle, false);
  return media::kOk;
}

}  // namespace

int32_t media::tqavc::ExportedCode(media::Result result) {
  switch (result) {
    case media::kOk: return TRAVCDEC_OK;
    case media::kNoPicture: return TRAVCDEC_NOTHING;
    case media::kNewSequence: return TRAVCDEC_NEW_SEQUENCE;
    case media::kErrFormat: return TRAVCDEC_NOTHING;  // GetStreamInfo: samples other than 8-bit 4:2:0
    case media::kErrArgument: return TRAVCDEC_E_ARGUMENT;
    case media::kErrMemory: return TRAVCDEC_E_MEMORY;
    case media::kErrRange: return TRAVCDEC_E_REFS;
    case media::kErrNoBuffer: return TRAVCDEC_E_NO_STORE;
    case media::kErrUnsupported: return TRAVCDEC_E_UNSUPPORTED;
    case media::kErrStream:
    default: return TRAVCDEC_E_STREAM;
  }
}

extern "C" {

int32_t TrAvcDec_GetMemSize(TrAvcDecParam* param) { return media::tqavc::ExportedCode(GetMemSize(param)); }

int32_t TrAvcDec_Create(TrAvcDecParam* param, TrAvcDecContext** handle) {
  return media::tqavc::ExportedCode(Create(param, handle));
}

int32_t TrAvcDec_GetStreamInfo(const uint8_t* data, int32_t length, TrAvcDecStreamInfo* info) {
  return media::tqavc::ExportedCode(GetStreamInfo(data, length, info));
}

int32_t TrAvcDec_DecodeFrame(TrAvcDecContext* handle, TrAvcDecFrame* frame) {
  return media::tqavc::ExportedCode(DecodeFrame(handle, frame));
}

int32_t TrAvcDec_Drain(TrAvcDecContext* handle, TrAvcDecFrame* frame) {
  return media::tqavc::ExportedCode(Drain(handle, frame));
}

int32_t TrAvcDec_GetSequenceInfo(TrAvcDecContext* handle, TrAvcDecStreamInfo* info) {
  return media::tqavc::ExportedCode(GetSequenceInfo(handle, info));
}

int32_t TrAvcDec_Release(TrAvcDecContext* handle) { return media::tqavc::ExportedCode(Release(handle)); }

size_t TrAvcDec_GetAllocatedBytes(const TrAvcDecContext* handle) {
  return handle && handle->lazy ? handle->allocatedBytes : 0;
}

}  // extern "C"

namespace media {
namespace tqavc {

void EnsureBorders(TrAvcDecContext* ctx, FrameStore* f, int parity) {
  if (!f->luma || IsGapFrame(ctx, f)) return;
  const KernelTable* k = ctx->kernels;
  if (!parity) {
    if (f->borderState == 4) return;
    k->PadPlane(f->luma, ctx->stride, ctx->W, ctx->frameH, kPadX, kPadY, 1);
    k->PadPlane(f->chroma, ctx->stride, ctx->W, ctx->frameH / 2, kPadX, kPadY / 2, 2);
    f->borderState = 4;
    return;
  }
  // A field: its own rows, every second one, with half the border rows.
  if (f->borderState != 4 && (f->borderState & parity)) return;
  if (f->borderState == 4) f->borderState = 0;
  const ptrdiff_t first = parity == 2 ? ctx->stride : 0;
  k->PadPlane(f->luma + first, 2 * ctx->stride, ctx->W, ctx->frameH / 2, kPadX, kPadY / 2, 1);
  k->PadPlane(f->chroma + first, 2 * ctx->stride, ctx->W, ctx->frameH / 4, kPadX, kPadY / 4, 2);
  f->borderState |= parity;
}

}  // namespace tqavc
}  // namespace media
