// Stream headers of the MPEG-4 decoder: visual object, video object layer,
// quantiser matrices, VOP header and video packet header.
#include <cstring>

#include "mpeg4/mpeg4_internal.h"
#include "mpeg4/mpeg4_tables.h"

// Counts shifts until v is empty: 0 gives 0, 1 gives 1, 5 (binary 101) gives 3. Callers pass the
// largest value a field must hold, so 99 macroblocks pass 98 and get 7 bits.
int Mpeg4_BitLength(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

media::Result Mpeg4_ParseVisualObject(Mpeg4BitReader* br) {
  // The identifier flag brings a 4-bit version and a 3-bit priority, neither of which is kept.
  if (Mpeg4_ReadBits(br, 1)) Mpeg4_SkipBits(br, 7);
  if (Mpeg4_ReadBits(br, 4) != 1) return media::kErrStream;  // not video
  return media::kOk;
}

namespace {

// Reads up to 64 bytes in scan order. A zero byte ends the list early and is consumed; i carries
// over into the second loop, which repeats the last value. The bytes 8, 17, 20, 0 fill three
// positions as read and the other 61 with 20. A full list of 64 has no terminator.
void LoadMatrix(Mpeg4BitReader* br, uint16_t* m, bool intra) {
  int last = 0;
  int i = 0;
  for (; i < 64; ++i) {
    const int v = static_cast<int>(Mpeg4_ReadBits(br, 8));
    if (v == 0) break;
    last = v;
    m[kMpeg4Scan[0][i]] = static_cast<uint16_t>(v);
  }
  for (; i < 64; ++i) m[kMpeg4Scan[0][i]] = static_cast<uint16_t>(last);
  if (intra) m[0] = 8;
}

}  // namespace

// checkSize: compare the coded size with the created one.
media::Result Mpeg4_ParseVol(Mpeg4DecContext* ctx, Mpeg4BitReader* br, int checkSize) {
  Mpeg4_SkipBits(br, 1 + 8);  // random_accessible_vol, video_object_type_indication
  // Version 1 is assumed when the layer names none. It later decides the width of the sprite field
  // and whether the quarter-sample, newpred and reduced-resolution bits are present.
  int verid = 1;
  if (Mpeg4_ReadBits(br, 1)) {
    verid = static_cast<int>(Mpeg4_ReadBits(br, 4));
    Mpeg4_SkipBits(br, 3);
  }
  if (Mpeg4_ReadBits(br, 4) == 15) Mpeg4_SkipBits(br, 16);  // aspect ratio
  int lowDelay = 0;
  if (Mpeg4_ReadBits(br, 1)) {  // vol_control_parameters
    const uint32_t chroma = Mpeg4_ReadBits(br, 2);
    if (chroma != 1) return media::kErrUnsupported;  // only 4:2:0
    lowDelay = static_cast<int>(Mpeg4_ReadBits(br, 1));
    // The VBV parameters and their marker bits, skipped as one run.
    if (Mpeg4_ReadBits(br, 1)) Mpeg4_SkipBits(br, 79);
  }
  if (Mpeg4_ReadBits(br, 2) != 0) return media::kErrUnsupported;  // shape
  Mpeg4_SkipBits(br, 1);
  int resolution = static_cast<int>(Mpeg4_ReadBits(br, 16));
  ctx->timeResolution = resolution;
  // The time increment runs from 0 to resolution - 1, so 25 needs the length of 24, 5 bits. Zero
  // is caught first because resolution - 1 would wrap to 32 one bits; resolution 1 gives length 0,
  // which the next line raises to 1.
  ctx->timeBits = resolution == 0 ? 1 : Mpeg4_BitLength(static_cast<uint32_t>(resolution - 1));
  if (ctx->timeBits < 1) ctx->timeBits = 1;
  Mpeg4_SkipBits(br, 1);
  if (Mpeg4_ReadBits(br, 1)) Mpeg4_SkipBits(br, ctx->timeBits);  // fixed_vop_rate
  Mpeg4_SkipBits(br, 1);
  const int width = static_cast<int>(Mpeg4_ReadBits(br, 13));
  Mpeg4_SkipBits(br, 1);
  const int height = static_cast<int>(Mpeg4_ReadBits(br, 13));
  Mpeg4_SkipBits(br, 1);
  // Compares macroblock counts, not samples: widths 170 and 176 both round up to 11.
  if (checkSize && ((width + 15) / 16 != ctx->mbw || (height + 15) / 16 != ctx->mbh)) return media::kErrUnsupported;
  if (!checkSize) {
    ctx->width = width;
    ctx->height = height;
  }
  ctx->interlaced = static_cast<int>(Mpeg4_ReadBits(br, 1));
  // With checkSize 0 the call only probes the layer: it has stored the size, the time fields and
  // the interlaced flag, and does not set haveVol.
  if (!checkSize) return media::kOk;
  // The bit disables the tool, so 0 means it is in use. The complexity estimation bit below has
  // the same sense.
  if (Mpeg4_ReadBits(br, 1) == 0) return media::kErrUnsupported;  // overlapped block motion
  const uint32_t sprite = Mpeg4_ReadBits(br, verid == 1 ? 1 : 2);
  if (sprite != 0) return media::kErrUnsupported;  // static sprites and global motion
  if (Mpeg4_ReadBits(br, 1)) {                      // not_8_bit
    ctx->quantPrecision = static_cast<int>(Mpeg4_ReadBits(br, 4));
    if (Mpeg4_ReadBits(br, 4) != 8) return media::kErrUnsupported;  // bits per pixel
    if (ctx->quantPrecision < 3 || ctx->quantPrecision > 9) return media::kErrUnsupported;
  } else {
    ctx->quantPrecision = 5;
  }
  ctx->mpegQuant = static_cast<int>(Mpeg4_ReadBits(br, 1));
  if (ctx->mpegQuant) {
    // Each matrix is optional in the stream, so the defaults go in first; otherwise one loaded by
    // an earlier layer would stay in force.
    for (int i = 0; i < 64; ++i) ctx->intraMatrix[i] = kMpeg4DefaultIntraMatrix[i];
    for (int i = 0; i < 64; ++i) ctx->interMatrix[i] = kMpeg4DefaultInterMatrix[i];
    if (Mpeg4_ReadBits(br, 1)) LoadMatrix(br, ctx->intraMatrix, true);
    if (Mpeg4_ReadBits(br, 1)) LoadMatrix(br, ctx->interMatrix, false);
  }
  ctx->quarterSample = verid != 1 ? static_cast<int>(Mpeg4_ReadBits(br, 1)) : 0;
  if (Mpeg4_ReadBits(br, 1) == 0) return media::kErrUnsupported;  // complexity estimation
  Mpeg4_SkipBits(br, 1);                                           // resync_marker_disable
  if (Mpeg4_ReadBits(br, 1)) return media::kErrUnsupported;        // data partitioning (and reversible codes)
  if (verid != 1) {
    if (Mpeg4_ReadBits(br, 1)) return media::kErrUnsupported;  // newpred
    if (Mpeg4_ReadBits(br, 1)) return media::kErrUnsupported;  // reduced resolution
  }
  if (Mpeg4_ReadBits(br, 1)) return media::kErrUnsupported;  // scalability
  ctx->lowDelay = lowDelay;
  // Set last, so that it is reached only when every check above has passed.
  ctx->haveVol = 1;
  return media::kOk;
}

namespace {
// Indexed by a 3-bit code. As vopQuant is held to 1..31, entry 0 (32) lies above every quantiser
// and entry 7 (1) above none.
const int kDcThreshold[8] = {32, 13, 15, 17, 19, 21, 23, 1};

// A coded 0 becomes 1, and a precision above 5 bits can code values over 31, which become 31.
int ClampQuant(int q) { return q < 1 ? 1 : q > 31 ? 31 : q; }
}  // namespace

media::Result Mpeg4_ParseVopHeader(Mpeg4DecContext* ctx, Mpeg4BitReader* br, int* coded) {
  const int type = static_cast<int>(Mpeg4_ReadBits(br, 2));
  if (type == 3) return media::kErrUnsupported;  // sprite VOP
  int k = 0;
  // Each 1 bit adds one second to the time base and a 0 bit ends the run. The two checks bound the
  // loop on damaged or exhausted data.
  while (Mpeg4_ReadBits(br, 1)) {
    if (++k > 60) return media::kErrStream;
    if (br->pos > br->size * 8) return media::kErrStream;
  }
  Mpeg4_SkipBits(br, 1);
  const int64_t inc = static_cast<int64_t>(Mpeg4_ReadBits(br, ctx->timeBits));
  const int64_t res = ctx->timeResolution;
  // I- and P-VOPs move the reference times, and do so before the coded flag is read, so an uncoded
  // VOP counts too. prevTimeBase keeps the second of the older reference for the B-VOPs that
  // follow.
  if (type != 2) {
    ctx->prevTimeBase = ctx->timeBase;
    ctx->timeBase += k;
    ctx->vopTime = ctx->timeBase * res + inc;
    ctx->trd = static_cast<int32_t>(ctx->vopTime - ctx->lastRefTime);
    ctx->lastRefTime = ctx->vopTime;
  } else {
    ctx->vopTime = (ctx->prevTimeBase + k) * res + inc;
    // Distance from the past reference, which lies at lastRefTime - trd. With resolution 25 and
    // references at 24 and 27, trd is 3; a B-VOP with k = 1 and inc = 0 has time 25, so trb = 3 -
    // 27 + 25 = 1.
    ctx->trb = static_cast<int32_t>(ctx->trd - ctx->lastRefTime + ctx->vopTime);
    // Field distances count whole picture periods (the first B-VOP's
    // distance to its past reference) twice, from times rounded to them.
    if (ctx->frameTicks <= 0) ctx->frameTicks = ctx->trb > 0 ? ctx->trb : 1;
    const int64_t t = ctx->frameTicks;
    // Rounds to the nearest period, halves away from zero. Division truncates towards zero, hence
    // the two signs: with t = 3, 5 gives 2 and -5 gives -2.
    auto periods = [t](int64_t v) { return v >= 0 ? (v + t / 2) / t : (v - t / 2) / t; };
    const int64_t past = periods(ctx->lastRefTime - ctx->trd);
    ctx->trdField = static_cast<int32_t>(2 * (periods(ctx->lastRefTime) - past));
    ctx->trbField = static_cast<int32_t>(2 * (periods(ctx->vopTime) - past));
  }
  Mpeg4_SkipBits(br, 1);
  ctx->vopType = type;
  *coded = static_cast<int>(Mpeg4_ReadBits(br, 1));
  // An uncoded VOP is still kOk, and the fields below keep the values of an earlier VOP; the
  // caller has to look at *coded.
  if (!*coded) return media::kOk;
  ctx->rounding = type == 1 ? static_cast<int>(Mpeg4_ReadBits(br, 1)) : 0;
  ctx->intraDcThreshold = kDcThreshold[Mpeg4_ReadBits(br, 3)];
  if (ctx->interlaced) {
    ctx->topFieldFirst = static_cast<int>(Mpeg4_ReadBits(br, 1));
    ctx->alternateScan = static_cast<int>(Mpeg4_ReadBits(br, 1));
  } else {
    ctx->alternateScan = 0;
  }
  ctx->vopQuant = ClampQuant(static_cast<int>(Mpeg4_ReadBits(br, ctx->quantPrecision)));
  if (type != 0) {
    ctx->fcodeForward = static_cast<int>(Mpeg4_ReadBits(br, 3));
    // Zero is not a legal f_code. Refusing it also keeps the marker length in
    // Mpeg4_ReadVideoPacketHeader, built from the f_code less 1, from dropping below 17 bits.
    if (ctx->fcodeForward == 0) return media::kErrStream;
  }
  if (type == 2) {
    ctx->fcodeBackward = static_cast<int>(Mpeg4_ReadBits(br, 3));
    if (ctx->fcodeBackward == 0) return media::kErrStream;
  }
  return media::kOk;
}

namespace {

// A resync marker of 17 + n bits after the stuffing to the byte boundary.
bool IsResyncMarker(const Mpeg4BitReader* br, int n) {
  // Stuffing is a 0 followed by ones up to the byte boundary, and is a whole byte when already
  // aligned. At bit 5 of a byte m is 3 and the pattern is 011, that is (1 << 2) - 1.
  const int m = 8 - static_cast<int>(br->pos & 7);
  if (Mpeg4_PeekBits(br, m) != (1u << (m - 1)) - 1) return false;
  // Looks ahead on a copy, so the caller's position does not move whether or not a marker follows.
  Mpeg4BitReader probe = *br;
  Mpeg4_SkipBits(&probe, m);
  return Mpeg4_PeekBits(&probe, 17 + n) == 1;
}

}  // namespace

// Before every macroblock: skips macroblock stuffing and reads a video packet
// header when one starts here. Returns the first macroblock of the new packet,
// or -1 when none starts here.
int Mpeg4_ReadVideoPacketHeader(Mpeg4DecContext* ctx, Mpeg4BitReader* br) {
  int n = 0;
  if (ctx->vopType == 1) n = ctx->fcodeForward - 1;
  // In B-VOPs the marker is at least 17 zeros long whatever the f_codes say:
  // 16 zeros could stand inside macroblock data there.
  if (ctx->vopType == 2) {
    const int f = ctx->fcodeForward > ctx->fcodeBackward ? ctx->fcodeForward : ctx->fcodeBackward;
    n = (f > 2 ? f : 2) - 1;
  }
  // Stuffing must go first, since a marker can follow it. The P-VOP code is one bit longer because
  // the not-coded bit precedes it; B-VOPs have no such code.
  if (ctx->vopType == 0) {
    while (Mpeg4_PeekBits(br, 9) == 1) Mpeg4_SkipBits(br, 9);
  } else if (ctx->vopType == 1) {
    while (Mpeg4_PeekBits(br, 10) == 1) Mpeg4_SkipBits(br, 10);
  }
  if (!IsResyncMarker(br, n)) return -1;
  Mpeg4_SkipBits(br, 8 - static_cast<int>(br->pos & 7));
  Mpeg4_SkipBits(br, 17 + n);
  int mb = static_cast<int>(Mpeg4_ReadBits(br, Mpeg4_BitLength(static_cast<uint32_t>(ctx->mbCount - 1))));
  // The field can code more than the picture holds: with 99 macroblocks, 7 bits reach 127, and
  // anything over 98 becomes 98.
  if (mb > ctx->mbCount - 1) mb = ctx->mbCount - 1;
  ctx->vopQuant = ClampQuant(static_cast<int>(Mpeg4_ReadBits(br, ctx->quantPrecision)));
  if (Mpeg4_ReadBits(br, 1)) {  // header_extension_code
    int guard = 0;
    while (Mpeg4_ReadBits(br, 1) && ++guard < 60) {
    }
    Mpeg4_SkipBits(br, 1);
    Mpeg4_SkipBits(br, ctx->timeBits);
    Mpeg4_SkipBits(br, 1);
    // The repeated type only tells which f_code fields follow. Of the whole extension just the DC
    // threshold is stored; the times and f_codes of the VOP header stay in force.
    const int type = static_cast<int>(Mpeg4_ReadBits(br, 2));
    ctx->intraDcThreshold = kDcThreshold[Mpeg4_ReadBits(br, 3)];
    if (type != 0) Mpeg4_SkipBits(br, 3);
    if (type == 2) Mpeg4_SkipBits(br, 3);
  }
  return mb;
}
