// H.264 through Tansoq's own decoder one access unit at a time on the
// caller's thread, or, for a stream it refuses, through Gorvel's H.264
// decoder (it decodes on its own thread; the wrapper waits for each unit).
#include <algorithm>
#include <cstring>

#include "avc/avc_slice_syntax.h"
#include "plat.h"
#include "session/tsq_plat.h"
#include "session/video_codecs.h"
#include "session/video_units.h"

namespace {

constexpr TsqResult kBadStreamHeader = 0x80000000u;
constexpr uint32_t kAlign = 64;
constexpr size_t kUnitPadding = 64;  // zero bytes behind a copied access unit
constexpr size_t kMaxPendingTimes = 32;  // more than any picture buffer holds

uint32_t RoundUp16(uint32_t v) { return (v + 15u) & ~15u; }

// What an H.264 access unit's slices are: 0 none, 1 non-IDR, 2 IDR.
int SliceKind(const uint8_t* d, size_t n) {
  int kind = 0;
  TsqForEachUnit(d, n, [&](const AvcNalUnit& u) {
    kind = u.type == 5 ? 2 : u.type == 1 ? 1 : 0;
    return kind == 0;
  });
  return kind;
}

// The fields of the slice headers a picture's timing needs: whether the
// slice is a field (and which), and its frame_num.
struct SliceStart {
  bool field = false, bottom = false;
  uint32_t frameNum = 0;
};

// Reads the start of the slice header behind a NAL header byte at d[0] (n
// bytes): first_mb_in_slice (must be 0, else false), slice_type,
// pic_parameter_set_id, frame_num, then field_pic_flag and
// bottom_field_flag when the sequence allows fields.
bool ReadSliceStart(const uint8_t* d, size_t n, int log2MaxFrameNum, bool fields, SliceStart* out) {
  // The fields lie well inside the slice's first bytes.
  uint8_t head[32] = {};
  const size_t taken = std::min(n > 0 ? n - 1 : 0, sizeof head);
  std::memcpy(head, d + 1, taken);
  const size_t length = NalBits_RemoveEmulationBytes(head, taken);
  NalBits b{};
  NalBits_Init(&b, head, static_cast<uint32_t>(length));
  b.endBits = static_cast<int32_t>(8 * length);
  AvcSliceStart start;
  AvcSlice_ReadIds(&b, &start);
  if (start.firstMb != 0 || start.sliceTypeCoded > 9 || start.ppsId > 255) return false;
  // The sets' fields that lay out frame_num and the field flags; nothing
  // behind them is read (no IDR id, no picture order count fields).
  AvcSps sps{};
  sps.log2MaxFrameNum = log2MaxFrameNum;
  sps.frameMbsOnly = fields ? 0 : 1;
  sps.pocType = 2;
  static const AvcPps kPps{};
  AvcSlice_ReadPictureFields(&b, &sps, &kPps, false, &start);
  if (NalBits_Overrun(&b)) return false;
  out->frameNum = static_cast<uint32_t>(start.frameNum);
  out->field = start.fieldPic != 0;
  out->bottom = out->field && start.bottomField != 0;
  return true;
}

}  // namespace

CAvcVideoCodec::~CAvcVideoCodec() { Free(); }

void CAvcVideoCodec::Release() {
  // The closing decoder's last pictures still leave.
  HoldWaitingTqAvc();
  Free();
}

void CAvcVideoCodec::Free() {
  CloseAvc();
  if (tqavc_) TrAvcDec_Release(tqavc_);  // its stores and buffers
  tqavc_ = nullptr;
  Plat_AlignedFree(tqavcMemory_);
  tqavcMemory_ = nullptr;
  tqavcTimes_.clear();
  pendingField_ = false;
  for (void*& block : avcBlocks_) {
    Plat_AlignedFree(block);
    block = nullptr;
  }
  CVideoCodec::Release();
}

TsqResult CAvcVideoCodec::End() {
  HoldWaitingTqAvc();
  return frame_.held.empty() ? TSQ_IE_NO_DECODER : TSQ_IE_OK;
}

TsqResult CAvcVideoCodec::Open(const uint8_t*, uint32_t) {
  Release();
  return useTqAvc_ ? OpenTqAvc() : OpenAvc();
}

TsqResult CAvcVideoCodec::Decode(const uint8_t* data, uint32_t length) {
  return tqavc_ ? DecodeTqAvc(data, length) : DecodeAvc(data, length);
}

// Joins the decoder's threads (and waits for a callback still running);
// its memory stays until the next open or the release.
void CAvcVideoCodec::CloseAvc() {
  if (avc_) AVCDEC_Close(avc_);
  avc_ = nullptr;
  frame_.open = false;
}

// The first sequence parameter set of a key frame (behind a start code, up
// to the next start code) tells the reference frames, the coded size and the
// cropping; more reference frames or another size re-open the decoder.
// Tansoq's decoder reads the set; a set it does not take (not 8-bit 4:2:0, a
// profile it does not know, a left crop), or the set of a stream whose
// pictures it refused, is read by Gorvel's decoder, which then decodes the
// stream.
TsqResult CAvcVideoCodec::ReadKeyFrame(const uint8_t* data, uint32_t length) {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
  TsqForEachUnit(data, length, [&](const AvcNalUnit& u) {
    if (u.type != 7) return true;
    begin = u.nal;
    end = u.nal + u.length;
    return false;
  });
  if (!begin) return TSQ_IE_OK;  // a key frame without one keeps the last
  // The set ends at the next start code: one that runs to the end of the
  // frame is cut short.
  if (end == data + length) return kBadStreamHeader;
  while (end > begin && end[-1] == 0) --end;  // the zero bytes before the next start code
  sps_.assign(begin, end);
  TrAvcDecSeqInfo seq{};
  TrAvcDecStreamInfo own{0, 0, &seq};
  const int32_t r = TrAvcDec_GetStreamInfo(sps_.data(), static_cast<int32_t>(sps_.size()), &own);
  if (r != TRAVCDEC_OK && r != TRAVCDEC_NOTHING && r != TRAVCDEC_E_UNSUPPORTED) return kBadStreamHeader;
  const bool useOwn = r == TRAVCDEC_OK && sps_ != refusedSps_;
  int32_t width = own.width, height = own.height, refs = seq.numRefFrames;
  int32_t cropTop = seq.cropTop, cropBottom = seq.cropBottom;
  if (!useOwn) {
    // Gorvel's decoder removes the emulation-prevention bytes in place and
    // reads a little past the set.
    std::vector<uint8_t> nal(sps_);
    nal.resize(nal.size() + kUnitPadding, 0);
    AvcStreamDetail detail{};
    AvcStreamInfo info{0, 0, &detail};
    const int32_t other = AVCDEC_GetStreamInfo(nal.data(), static_cast<int32_t>(sps_.size()), &info);
    // A set of a known profile that both decoders read and refuse (a format
    // or tool neither decodes, lossless coding among them) is said to be
    // unsupported; a set of no profile they know stays a damaged one. A set
    // whose pictures Tansoq's decoder refused (macroblock-adaptive
    // frame/field coding) counts as refused by it.
    const bool ownRefused = r == TRAVCDEC_NOTHING || (r == TRAVCDEC_E_UNSUPPORTED && seq.profileIdc != 0) ||
                            (r == TRAVCDEC_OK && sps_ == refusedSps_);
    if (other != AVCDEC_OK && ownRefused && (other == AVCDEC_NONE || other == AVCDEC_ERR_UNSUPPORTED)) {
      return TSQ_IE_UNSUPPORTED;
    }
    if (other != AVCDEC_OK) return kBadStreamHeader;
    width = info.width;
    height = info.height;
    refs = detail.numRefFrames;
    cropTop = detail.cropTop;
    cropBottom = detail.cropBottom;
  }
  if (useOwn) {
    seqLog2MaxFrameNum_ = seq.log2MaxFrameNum;
    seqFields_ = seq.interlaced != 0;
  }
  if (useOwn != useTqAvc_) frame_.reopen = true;
  useTqAvc_ = useOwn;
  if (refs > refFrames_) {
    refFrames_ = refs;
    frame_.reopen = true;
  }
  if (width != spsWidth_ || height != spsHeight_) frame_.reopen = true;
  spsWidth_ = width;
  spsHeight_ = height;
  cropTop_ = cropTop;
  cropBottom_ = cropBottom;
  return TSQ_IE_OK;
}

// The decoder writes whole macroblock rows, with the row pitch of the coded
// width: the buffer is laid out for the size rounded up to 16 (and for the
// stream's own coded size when that is larger than the description's).
TsqResult CAvcVideoCodec::OpenAvc() {
  const uint32_t width = RoundUp16(std::max<uint32_t>(frame_.width, static_cast<uint32_t>(spsWidth_)));
  const uint32_t height = RoundUp16(std::max<uint32_t>(frame_.height, static_cast<uint32_t>(spsHeight_)));
  int32_t refs = refFrames_;
  AvcDecParam p{};
  p.width = static_cast<int32_t>(width);
  p.height = static_cast<int32_t>(height);
  p.maxRefFrames = &refs;
  p.blockPointers = avcBlocks_;
  p.blockSizes = avcSizes_;
  p.keepDamagedPictures = 0;
  p.threadCount = 1;
  if (AVCDEC_GetMemSize(&p) != AVCDEC_OK) return TSQ_IE_NO_DECODER;
  for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i) {
    if (avcSizes_[i] == 0) continue;
    avcBlocks_[i] = Plat_AlignedAlloc(avcSizes_[i], kAlign);
    if (!avcBlocks_[i]) {
      Release();
      return TSQ_IE_NO_MEMORY;
    }
    TsqMemSet(avcBlocks_[i], 201, avcSizes_[i]);  // the decoder must not rely on cleared memory
  }
  if (!AllocatePictures(width, height)) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  AvcDecoder* handle = nullptr;
  if (AVCDEC_Create(&p, &handle) != AVCDEC_OK || !handle) {
    Release();
    return TSQ_IE_NO_DECODER;
  }
  avc_ = handle;
  AVCDEC_SetOutputCallback(avc_, &CAvcVideoCodec::OnAvcPicture, this);
  frame_.open = true;
  return TSQ_IE_OK;
}

int32_t CAvcVideoCodec::OnAvcPicture(int32_t status, AvcDecodeIo* io, AvcDecoder*, int32_t, void* user) {
  CAvcVideoCodec* self = static_cast<CAvcVideoCodec*>(user);
  self->avcStatus_ = status;
  self->avcOutWidth_ = io->outWidth;
  self->avcOutHeight_ = io->outHeight;
  self->avcFieldPair_ = io->pictureStatus ? io->pictureStatus[0] : 0;
  self->avcDelivered_.store(true, std::memory_order_release);
  return 0;
}

TsqResult CAvcVideoCodec::DecodeAvc(const uint8_t* data, uint32_t length) {
  if (length == 0) return TSQ_IE_NO_DECODER;
  // The decoder changes the unit in place and reads a little past it.
  unit_.assign(data, data + length);
  unit_.resize(size_t{length} + kUnitPadding, 0);
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  avcIo_ = AvcDecodeIo{};
  avcIo_.lumaPlane = pictures_;
  avcIo_.chromaPlaneA = pictures_ + luma * 5 / 4;  // U after V, as YV12 keeps them
  avcIo_.chromaPlaneB = pictures_ + luma;
  avcIo_.bitstream = unit_.data();
  avcIo_.bitstreamLength = static_cast<int32_t>(length);
  avcPictureStatus_[0] = avcPictureStatus_[1] = 0;
  avcIo_.pictureStatus = avcPictureStatus_;
  avcStatus_ = AVCDEC_NONE;
  avcDelivered_.store(false);
  const bool queued = AVCDEC_Decode(avc_, &avcIo_) == AVCDEC_OK;
  if (queued) AVCDEC_WaitIdle(avc_);
  if (!queued || !avcDelivered_.load(std::memory_order_acquire) || avcStatus_ == AVCDEC_ERR_DECODE) {
    // The decoder has stopped after a failure: it is closed before anything
    // it may still hold is touched, and the next key frame opens a new one.
    CloseAvc();
    frame_.reopen = true;
    return TSQ_IE_NO_DECODER;
  }
  if (avcStatus_ != AVCDEC_OK) return TSQ_IE_NO_DECODER;
  return PackPicture(static_cast<uint32_t>(avcOutWidth_), static_cast<uint32_t>(avcOutHeight_), avcFieldPair_ == 1);
}

// Packs the decoded picture (pitch samples a row, rows rows in the picture
// buffer, the sequence's crop taken off) for the frame and marks it ready; a
// picture written as two stacked fields is woven into frame order.
TsqResult CAvcVideoCodec::PackPicture(uint32_t pitch, uint32_t rows, bool fieldPair) {
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  const uint32_t crop = static_cast<uint32_t>(std::max(cropTop_, 0) + std::max(cropBottom_, 0));
  if (pitch == 0 || pitch > bufWidth_ || rows > bufHeight_ || crop >= rows) return TSQ_IE_NO_DECODER;
  const uint32_t width = pitch & ~1u, height = (rows - crop) & ~1u;
  if (width == 0 || height == 0) return TSQ_IE_NO_DECODER;
  if (fieldPair && !scratch_) {
    scratch_ = static_cast<uint8_t*>(Plat_AlignedAlloc(luma * 3 / 2, kAlign));
    if (!scratch_) return TSQ_IE_NO_MEMORY;
  }
  const TsqPlaneView src[3] = {{0, pitch, rows}, {luma, pitch / 2, rows / 2}, {luma * 5 / 4, pitch / 2, rows / 2}};
  TsqPackPicture(pictures_, src, static_cast<uint32_t>(std::max(cropTop_, 0)), width, height, fieldPair, scratch_);
  frame_.interlaceFlag = static_cast<uint16_t>(fieldPair ? 1 : 0);
  outWidth_ = width;
  outHeight_ = height;
  frame_.ready = 1;
  return TSQ_IE_OK;
}

// The allocator of Tansoq's decoder: its frame stores and working buffers
// are made as pictures arrive, so a stream holds memory in proportion to
// the pictures it carries, not to the size its sequence set claims.
void* CAvcVideoCodec::AllocTqAvc(void*, size_t bytes) { return Plat_AlignedAlloc(bytes, kAlign); }
void CAvcVideoCodec::FreeTqAvc(void*, void* block) { Plat_AlignedFree(block); }

// Tansoq's decoder is made for the stream's coded size (whole macroblocks)
// and writes the visible width (less the right crop) at that row pitch; the
// buffer is laid out for the larger of that size and the description's,
// rounded up to 16.
TsqResult CAvcVideoCodec::OpenTqAvc() {
  if (spsWidth_ <= 0 || spsHeight_ <= 0) return TSQ_IE_NO_DECODER;  // no sequence parameter set yet
  const uint32_t width = RoundUp16(std::max<uint32_t>(frame_.width, static_cast<uint32_t>(spsWidth_)));
  const uint32_t height = RoundUp16(std::max<uint32_t>(frame_.height, static_cast<uint32_t>(spsHeight_)));
  int32_t refs = refFrames_;
  static const TrAvcDecStoreMemory kStoreMemory{&CAvcVideoCodec::AllocTqAvc, &CAvcVideoCodec::FreeTqAvc, nullptr};
  TrAvcDecParam p{};
  p.width = spsWidth_;
  p.height = spsHeight_;
  p.refFrames = &refs;
  p.storeMemory = &kStoreMemory;
  if (TrAvcDec_GetMemSize(&p) != TRAVCDEC_OK) return TSQ_IE_NO_DECODER;
  tqavcMemory_ = Plat_AlignedAlloc(p.memorySize, kAlign);
  if (!tqavcMemory_ || !AllocatePictures(width, height)) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  TsqMemSet(tqavcMemory_, 201, p.memorySize);  // the decoder must not rely on cleared memory
  p.memory = tqavcMemory_;
  TrAvcDecContext* handle = nullptr;
  if (TrAvcDec_Create(&p, &handle) != TRAVCDEC_OK || !handle) {
    Release();
    return TSQ_IE_NO_DECODER;
  }
  tqavc_ = handle;
  frame_.open = true;
  return TSQ_IE_OK;
}

// One access unit. Its picture may wait in the decoder for its turn in
// display order, and a picture that leaves may be an earlier unit's: each
// leaves at the earliest time stamp of the units not yet shown. A stream the
// decoder refuses goes on through Gorvel's decoder, from this key frame or
// from the next one.
TsqResult CAvcVideoCodec::DecodeTqAvc(const uint8_t* data, uint32_t length) {
  if (length == 0) return TSQ_IE_NO_DECODER;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  TrAvcDecFrameInfo info{};
  TrAvcDecFrame frame{};
  frame.plane[0] = pictures_;
  frame.plane[1] = pictures_ + luma * 5 / 4;  // U after V, as YV12 keeps them
  frame.plane[2] = pictures_ + luma;
  frame.data = data;
  frame.length = static_cast<int32_t>(length);
  frame.frameInfo = &info;
  int32_t r = TrAvcDec_DecodeFrame(tqavc_, &frame);
  if (r == TRAVCDEC_NEW_SEQUENCE) {
    r = StartNewSequence(data, length, &frame);
    if (r == TRAVCDEC_E_MEMORY) return TSQ_IE_NO_MEMORY;
  }
  if (r == TRAVCDEC_E_MEMORY) return TSQ_IE_NO_MEMORY;
  if (r == TRAVCDEC_E_UNSUPPORTED) return FallBackToGorvel(data, length);
  // A unit whose own picture the decoder kept (decoded whole, to leave now
  // or later; also when the unit was damaged around it) brings its time; a
  // unit whose picture was dropped brings none.
  const bool decoded = info.kept != 0;
  const int kind = SliceKind(data, length);
  if (decoded && kind != 0 && StartsFrames(data, length)) {
    // Pictures before an IDR picture leave before it, whatever their times.
    if (kind == 2) ++tqavcEpoch_;
    if (tqavcTimes_.size() >= kMaxPendingTimes) tqavcTimes_.erase(tqavcTimes_.begin());
    tqavcTimes_.push_back({tqavcEpoch_, frame_.timeStamp, frame_.frameType});
  }
  if (r == TRAVCDEC_E_NO_STORE) frame_.reopen = true;
  return TakeTqAvcPicture(r, info, frame.outWidth, frame.outHeight);
}

void CAvcVideoCodec::HoldPicture() {
  TsqHeldPicture h;
  h.yv12.assign(pictures_, pictures_ + size_t{outWidth_} * outHeight_ * 3 / 2);
  h.width = outWidth_;
  h.height = outHeight_;
  h.timeStamp = frame_.timeStamp;
  h.frameType = frame_.frameType;
  frame_.held.push_back(std::move(h));
}

// An IDR picture starts a sequence of another size (or more references)
// than the decoder was laid out for, without a key frame's sequence set
// that re-opened it: the pictures of the old sequence leave first (one
// written by this very call among them), the picture buffer takes the new
// size, and the same access unit is given again. The decoder's answer to it.
int32_t CAvcVideoCodec::StartNewSequence(const uint8_t* data, uint32_t length, TrAvcDecFrame* frame) {
  const uint32_t timeStamp = frame_.timeStamp, frameType = frame_.frameType;  // this unit's
  if (frame->frameInfo->written) {
    // The picture written before the new sequence: held like the others.
    frame_.ready = 0;
    if (TakeTqAvcPicture(TRAVCDEC_OK, *frame->frameInfo, frame->outWidth, frame->outHeight) == TSQ_IE_OK &&
        frame_.ready) {
      HoldPicture();
    }
    frame_.ready = 0;
    frame->frameInfo->written = 0;  // taken
  }
  HoldWaitingTqAvc();
  TrAvcDecSeqInfo seq{};
  TrAvcDecStreamInfo next{0, 0, &seq};
  if (TrAvcDec_GetSequenceInfo(tqavc_, &next) != TRAVCDEC_OK) return TRAVCDEC_E_STREAM;
  spsWidth_ = next.width;
  spsHeight_ = next.height;
  cropTop_ = seq.cropTop;
  cropBottom_ = seq.cropBottom;
  seqLog2MaxFrameNum_ = seq.log2MaxFrameNum;
  seqFields_ = seq.interlaced != 0;
  refFrames_ = std::max(refFrames_, seq.numRefFrames);
  const uint32_t width = RoundUp16(std::max<uint32_t>(frame_.width, static_cast<uint32_t>(spsWidth_)));
  const uint32_t height = RoundUp16(std::max<uint32_t>(frame_.height, static_cast<uint32_t>(spsHeight_)));
  if (width != bufWidth_ || height != bufHeight_) {
    Plat_AlignedFree(pictures_);
    pictures_ = nullptr;
    Plat_AlignedFree(scratch_);
    scratch_ = nullptr;
    if (!AllocatePictures(width, height)) {
      // No buffer for the new sequence's pictures: the decoder closes (the
      // old sequence's pictures stay held), and a key frame opens it anew.
      Free();
      frame_.reopen = true;
      return TRAVCDEC_E_MEMORY;
    }
  }
  frame_.timeStamp = timeStamp;
  frame_.frameType = frameType;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  frame->plane[0] = pictures_;
  frame->plane[1] = pictures_ + luma * 5 / 4;
  frame->plane[2] = pictures_ + luma;
  frame->data = data;
  frame->length = static_cast<int32_t>(length);
  return TrAvcDec_DecodeFrame(tqavc_, frame);
}

// Whether an access unit starts a frame (a frame picture, or a first field):
// the second field of a pair, in a unit of its own, brings no time of its
// own (its frame leaves once, at its first field's time).
bool CAvcVideoCodec::StartsFrames(const uint8_t* data, uint32_t length) {
  bool starts = false;
  TsqForEachUnit(data, length, [&](const AvcNalUnit& u) {
    SliceStart s;
    if ((u.type != 1 && u.type != 5) || !ReadSliceStart(u.nal, u.length, seqLog2MaxFrameNum_, seqFields_, &s)) {
      return true;
    }
    if (s.field && pendingField_ && s.frameNum == pendingFrameNum_ && s.bottom != pendingBottom_) {
      pendingField_ = false;  // the second field of the pair
      return true;
    }
    starts = true;
    pendingField_ = s.field;
    pendingFrameNum_ = s.frameNum;
    pendingBottom_ = s.bottom;
    return true;
  });
  return starts;
}

// Takes the picture a decode or drain call wrote: its time and frame type
// are the earliest waiting ones; it is packed to the visible size. Every
// picture the decoder wrote is handed out: it writes only whole pictures,
// and one it answers as damaged (predicted from a stand-in for a lost
// reference) is still the best picture for its place, where leaving it out
// would cost the movie a picture. A call that wrote none answers
// TSQ_IE_NO_DECODER (its picture may wait for its turn), unless pictures a
// closed decoder held are there to be handed out.
TsqResult CAvcVideoCodec::TakeTqAvcPicture(int32_t result, const TrAvcDecFrameInfo& info, int32_t outWidth,
                                        int32_t outHeight) {
  if (!info.written) return result == TRAVCDEC_NOTHING && !frame_.held.empty() ? TSQ_IE_OK : TSQ_IE_NO_DECODER;
  if (!tqavcTimes_.empty()) {
    auto earliest = std::min_element(tqavcTimes_.begin(), tqavcTimes_.end(),
                                     [](const PendingTime& a, const PendingTime& b) {
                                       return a.epoch != b.epoch ? a.epoch < b.epoch : a.timeStamp < b.timeStamp;
                                     });
    frame_.timeStamp = earliest->timeStamp;
    frame_.frameType = earliest->frameType;
    tqavcTimes_.erase(earliest);
  }
  if (result != TRAVCDEC_OK && result != TRAVCDEC_E_STREAM) return TSQ_IE_NO_DECODER;
  return PackPicture(static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight), info.interlaced != 0);
}

// Moves every picture the decoder still holds, in display order, into the
// held list (before the decoder closes, or at the end of the stream).
void CAvcVideoCodec::HoldWaitingTqAvc() {
  if (!tqavc_) return;
  const uint32_t readyBefore = frame_.ready;
  const uint32_t timeBefore = frame_.timeStamp, typeBefore = frame_.frameType;
  const size_t luma = size_t{bufWidth_} * bufHeight_;
  for (;;) {
    TrAvcDecFrameInfo info{};
    TrAvcDecFrame frame{};
    frame.plane[0] = pictures_;
    frame.plane[1] = pictures_ + luma * 5 / 4;
    frame.plane[2] = pictures_ + luma;
    frame.frameInfo = &info;
    const int32_t r = TrAvcDec_Drain(tqavc_, &frame);
    if (r != TRAVCDEC_OK && r != TRAVCDEC_E_STREAM) break;
    frame_.ready = 0;
    if (TakeTqAvcPicture(r, info, frame.outWidth, frame.outHeight) != TSQ_IE_OK || frame_.ready == 0) continue;
    HoldPicture();
  }
  frame_.ready = readyBefore;
  frame_.timeStamp = timeBefore;
  frame_.frameType = typeBefore;
  tqavcTimes_.clear();
  pendingField_ = false;
}

// Tansoq's decoder refused the stream (fields, macroblock-adaptive
// frame/field coding, a tool it does not decode): its sequence parameter set
// is marked, and Gorvel's decoder takes the stream, at once when this is a
// key frame (it decodes the same access unit), else from the next key frame.
TsqResult CAvcVideoCodec::FallBackToGorvel(const uint8_t* data, uint32_t length) {
  refusedSps_ = sps_;
  useTqAvc_ = false;
  frame_.reopen = true;
  if (frame_.frameType != TSQ_FRAME_I) return TSQ_IE_NO_DECODER;
  HoldWaitingTqAvc();
  TsqResult r = ReadKeyFrame(data, length);
  if (r != TSQ_IE_OK) return r;
  r = Open(data, length);
  if (r != TSQ_IE_OK) return r;
  frame_.reopen = false;
  return DecodeAvc(data, length);
}

