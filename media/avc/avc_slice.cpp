// The slice driver: takes the frame store of a new picture, parses the slice
// header, hands the buffer view over at the picture's first slice, runs the
// slice data, and marks a completed first field.
#include <algorithm>
#include <cstring>

#include "avc/avc_decoder.h"

namespace {

// first_mb_in_slice of the next slice of the access unit, or -1 when no
// slice follows. Reads a copy, so the unit is left for its own turn.
int64_t PeekNextFirstMb(const AvcDecodeContext* ctx) {
  size_t offset = 0;
  AvcNalUnit unit;
  while (AvcNal_Next(ctx->auRest, ctx->auRestLength, &offset, &unit)) {
    if (unit.type != 1 && unit.type != 5) continue;
    uint8_t head[16] = {};
    const size_t n = std::min<size_t>(unit.length - 1, sizeof(head));
    std::memcpy(head, unit.nal + 1, n);
    const size_t len = NalBits_RemoveEmulationBytes(head, n);
    NalBits b{};
    NalBits_Init(&b, head, static_cast<uint32_t>(len));
    return NalBits_ReadUE(&b);
  }
  return -1;
}

void PublishRows(AvcDecodeContext* ctx, uint32_t rows) {
  AvcProgress& counter = ctx->cur->progress[ctx->pic.structure == kAvcBottomField ? 1 : 0];
  if (counter.load() < rows) counter.store(rows);
}

}  // namespace

media::Result AvcDec_SkipSliceData(AvcDecodeContext* ctx) {
  const int32_t first = static_cast<int32_t>(ctx->sh.firstMb);
  const int64_t next = PeekNextFirstMb(ctx);
  const int32_t end = next > first && next < ctx->pic.mbCount ? static_cast<int32_t>(next) : ctx->pic.mbCount;
  ctx->mbDecoded += end - first;
  if (end == ctx->pic.mbCount) {
    ctx->pictureState = 2;
    PublishRows(ctx, kAvcRowsComplete);
  } else {
    ctx->pictureState = 1;
    PublishRows(ctx, static_cast<uint32_t>(end / ctx->mbWidth));
  }
  return media::kOk;
}

namespace {

// The availability bytes of the slice: the first row (left only, from the
// slice's first column on; the column before it sees its top-right neighbour,
// the first macroblock of the slice, for the row below) and the rows after it.
void PrepareAvailability(AvcDecodeContext* ctx, int32_t firstX) {
  const int32_t M = ctx->mbWidth;
  uint8_t* first = ctx->availRows[0];
  uint8_t* rest = ctx->availRows[1];
  for (int32_t x = 0; x < M; ++x) {
    first[x] = x > 0 && x != firstX ? kAvcAvailLeft : 0;
    uint8_t a = kAvcAvailTop;
    if (x > 0) a |= kAvcAvailLeft | kAvcAvailTopLeft;
    if (x < M - 1) a |= kAvcAvailTopRight;
    rest[x] = a;
  }
  if (firstX > 0) first[firstX - 1] |= kAvcAvailTopRight;
  ctx->availRow = first;
}

// References coded with the other structure than the current picture (a
// frame predicting from a field pair, a field from a frame): their row
// counters count other rows than the current picture's, so the slice waits
// once for each such picture to be complete and then reads it without row
// waits. Direct prediction from a co-located picture of the other structure
// is not supported: such a B slice is refused as damaged (kDamaged).
media::Result PrepareOtherStructureRefs(AvcDecodeContext* ctx) {
  const bool fieldPicture = ctx->pic.structure != kAvcFrame;
  AvcProgress* complete = &ctx->decoder->substitute->progress[0];
  for (int l = 0; l < ctx->slice.listCount; ++l) {
    for (int i = 0; i < ctx->slice.refCount[l]; ++i) {
      AvcRefSlot& slot = ctx->list[l][i];
      if (slot.missing || (slot.store->fieldCoded != 0) == fieldPicture || slot.progress == complete) continue;
      if (l == 1 && i == 0) return media::kDamaged;
      AvcFrameStore* fs = slot.store;
      if (AvcDec_WaitRows(ctx, &fs->progress[0], kAvcRowsComplete)) {
        AvcDec_WaitRows(ctx, &fs->progress[1], kAvcRowsComplete);
      }
      slot.progress = complete;
    }
  }
  return media::kOk;
}

// A frame picture's slice that broke off at macroblock (x, y), when damaged
// pictures are kept: the macroblocks from there to the slice's end (the next
// slice's first one, or the picture's end) take the samples at their place
// in the nearest earlier picture (the first list-0 reference, or for an I
// slice the last reference picture decoded), or mid-grey where there is
// none, and count as intra for the pictures that take their motion; the rows
// are extended and published as the slice would have done. Returns kDamaged:
// the picture leaves damaged, and so do those that predict from it.
media::Result ConcealRest(AvcDecodeContext* ctx, int32_t x, int32_t y) {
  const int32_t M = ctx->mbWidth, count = ctx->pic.mbCount;
  const int32_t first = y * M + x;
  const int64_t next = PeekNextFirstMb(ctx);
  const int32_t end = next > first && next < count ? static_cast<int32_t>(next) : count;
  const int P = ctx->padStride;
  const uint8_t* luma = nullptr;
  const uint8_t* chroma = nullptr;
  if (ctx->slice.listCount > 0) {
    const AvcRefSlot& slot = ctx->list[0][0];
    if (!slot.missing && slot.structure == kAvcFrame &&
        AvcDec_WaitRows(ctx, slot.progress, kAvcRowsComplete)) {
      luma = slot.luma;
      chroma = slot.chroma;
    }
  } else if (ctx->view.shortCount > 0) {
    AvcFrameStore* fs = &ctx->decoder->stores[ctx->view.shortTerm[0]];
    if (fs != ctx->cur && !fs->nonExisting && fs->structure == kAvcFrame &&
        AvcDec_WaitRows(ctx, &fs->progress[0], kAvcRowsComplete) &&
        AvcDec_WaitRows(ctx, &fs->progress[1], kAvcRowsComplete)) {
      luma = AvcFs_LumaOrigin(fs, P, kAvcFrame);
      chroma = AvcFs_ChromaOrigin(fs, P, kAvcFrame);
    }
  }
  if (ctx->abort.load()) return media::kErrAborted;
  uint8_t* const ownLuma = AvcFs_LumaOrigin(ctx->cur, P, kAvcFrame);
  uint8_t* const ownChroma = AvcFs_ChromaOrigin(ctx->cur, P, kAvcFrame);
  // The 16 bytes of each of `rows` rows of a macroblock's plane (luma, or
  // the chroma pairs), from the source or mid-grey.
  auto fill = [P](uint8_t* own, const uint8_t* from, size_t rows, size_t mx, size_t my) {
    for (size_t row = 0; row < rows; ++row) {
      const size_t at = (rows * my + row) * static_cast<size_t>(P) + 16 * mx;
      if (from) {
        std::memcpy(own + at, from + at, 16);
      } else {
        std::memset(own + at, 128, 16);
      }
    }
  };
  AvcFrameStore* fs = ctx->cur;
  for (int32_t mb = first; mb < end; ++mb) {
    const size_t mx = static_cast<size_t>(mb % M), my = static_cast<size_t>(mb / M);
    fill(ownLuma, luma, 16, mx, my);
    fill(ownChroma, chroma, 8, mx, my);
    fs->colType[mb] = 0;
    std::memset(fs->colRef + 4 * static_cast<size_t>(mb), -1, 4);
    std::memset(fs->colMv + 32 * static_cast<size_t>(mb), 0, 32 * sizeof(int16_t));
  }
  // The rows as the slice's own end would leave them.
  const int32_t lastY = (end - 1) / M;
  for (int32_t row = y; row <= lastY; ++row) {
    AvcDec_PadReferenceRow(ctx, row < lastY || end % M == 0 ? M : end % M, row);
  }
  ctx->lastMbDecoded = end == count ? 1 : 0;
  ctx->pictureState = end == count ? 2 : 1;
  AvcDec_PadReferenceBottom(ctx);
  return media::kDamaged;
}

}  // namespace

media::Result AvcDec_DecodeSliceData(AvcDecodeContext* ctx) {
  for (int l = 0; l < ctx->slice.listCount; ++l) {
    for (int i = 0; i < ctx->slice.refCount[l]; ++i) {
      if (ctx->list[l][i].missing) {
        AvcDec_MakeSubstitute(ctx->decoder);
        l = 2;
        break;
      }
    }
  }
  if (ctx->sps->frameMbsOnly == 0) {
    const media::Result r = PrepareOtherStructureRefs(ctx);
    if (r != media::kOk) {
      // Nothing of the slice is decoded: its picture leaves damaged (or ends
      // decoding when damaged pictures are not kept), and no one waits for
      // its rows.
      PublishRows(ctx, kAvcRowsComplete);
      return r;
    }
  }
  if (AvcDec_InitSliceDecoding(ctx) != media::kOk) return media::kErrStream;
  const int32_t M = ctx->mbWidth;
  const int32_t rows = ctx->pic.mbCount / M;
  const int32_t firstX = static_cast<int32_t>(ctx->sh.firstMb % static_cast<uint32_t>(M));
  const int32_t firstY = static_cast<int32_t>(ctx->sh.firstMb / static_cast<uint32_t>(M));
  ctx->sliceFirstX = firstX;
  ctx->sliceFirstY = firstY;
  ctx->skipRun = -1;
  ctx->lastMbDecoded = 0;
  PrepareAvailability(ctx, firstX);
  ctx->pictureState = 2;

  bool ended = false;
  int32_t endedAt = -1;  // the macroblock after the slice's last one
  for (int32_t y = firstY; y < rows && !ended; ++y) {
    int32_t x = y == firstY ? firstX : 0;
    AvcDec_SwapRowBuffers(ctx, x);
    while (x < M) {
      const media::Result r = AvcDec_DecodeMacroblock(ctx, x, y);
      if (r != media::kOk) {
        if (r == media::kDamaged && ctx->decoder->keepDamaged && ctx->pic.structure == kAvcFrame) {
          return ConcealRest(ctx, x, y);
        }
        return r;
      }
      ++x;
      const bool last = x == M && y == rows - 1;
      if (last) ctx->lastMbDecoded = 1;
      const bool end = ctx->pps->entropyCodingMode ? ctx->cabac.endOfSlice != 0
                                                   : !NalBits_MoreData(&ctx->bits) && ctx->skipRun <= 0;
      if (end) {
        ctx->pictureState = last ? 2 : 1;
        ended = true;
        endedAt = y * M + x;
        break;
      }
    }
    if (ctx->abort.load()) return media::kErrAborted;
    AvcDec_PadReferenceRow(ctx, x, y);
  }
  // A slice that ends short of the next slice's first macroblock (or of the
  // picture's end, with no slice after it) leaves macroblocks no slice codes:
  // slices lost, or the end of the slice read from damaged data.
  if (endedAt >= 0 && !ctx->lastMbDecoded && ctx->decoder->keepDamaged && ctx->pic.structure == kAvcFrame) {
    const int64_t next = PeekNextFirstMb(ctx);
    if (next < 0 || next > endedAt) return ConcealRest(ctx, endedAt % M, endedAt / M);
  }
  AvcDec_PadReferenceBottom(ctx);
  return media::kOk;
}

void AvcDec_SetSliceDataHandler(AvcDecoder* decoder, AvcSliceDataFn fn) {
  decoder->sliceData = fn ? fn : AvcDec_DecodeSliceData;
}

void AvcDec_SetSliceObserver(AvcDecoder* decoder, AvcSliceObserver fn, void* user) {
  decoder->observer = fn;
  decoder->observerUser = user;
}

media::Result AvcDec_DecodeSlice(AvcDecodeContext* ctx) {
  if (AvcDec_ParseSliceHeaderStart(ctx) != media::kOk) return media::kErrStream;
  // Redundant coded slices repeat a primary picture that is decoded anyway.
  if (ctx->sh.redundantPicCnt > 0) return media::kOk;

  if (!AvcDec_SpsFits(ctx, ctx->sps)) {
    // A sequence of another size, or with more reference frames, starts at
    // an IDR picture: the pictures before it leave and the stores are made
    // anew. Any other picture of it is refused.
    if (ctx->sh.firstMb != 0 || ctx->pic.frameNum != -1 || ctx->sh.nalUnitType != 5) return media::kErrStream;
    const media::Result r = AvcDec_ChangeGeometry(ctx);
    if (r != media::kOk) return r;
  }
  if (ctx->sh.firstMb == 0 && !ctx->pic.firstField) {
    if (ctx->pic.frameNum != -1) return media::kErrStream;  // a second picture in the access unit
    AvcFrameStore* fs = AvcDpb_GetFreeFrame(ctx);
    if (!fs) return ctx->abort.load() ? media::kErrAborted : media::kErrStream;
    fs->nalRefIdc = ctx->sh.nalRefIdc;
    ctx->cur = fs;
  }
  if (!ctx->cur) return media::kErrStream;
  ++ctx->slicesSeen;

  if (AvcDec_ParseSliceHeader(ctx) != media::kOk) {
    // The picture is dropped from this context's view and freed with its
    // delivery.
    AvcDpb_Unmark(ctx, &ctx->view, ctx->cur->index, kAvcFrame, ctx->index + 1);
    int32_t none = 0;
    ctx->cur->releaseStamp.compare_exchange_strong(none, ctx->index + 1);
    return media::kErrStream;
  }

  if (ctx->sh.firstMb == 0 && !ctx->turnPassed && ctx->pic.structure != kAvcTopField) {
    const media::Result r = AvcDpb_HandOver(ctx);
    if (r != media::kOk) return r;
  }
  AvcDecoder* dec = ctx->decoder;
  if (dec->observer) dec->observer(ctx, dec->observerUser);

  media::Result r = dec->sliceData(ctx);
  if (r == media::kOk && ctx->pictureState == 2 && ctx->pic.firstField && ctx->pic.structure == kAvcTopField) {
    r = AvcDpb_MarkFirstField(ctx);
  }
  return r;
}
