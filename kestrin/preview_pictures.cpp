// The frames the preview decode stage's sessions hand over, and its
// pictures: the callbacks of the current slice's run and of a dissolve's run
// (with the hand-over between them and a paused seek's hold), the run's
// pictures on the 30-fps timeline, the run behind the preview's clock that
// sheds pictures, the checks for a file damaged in the middle, and the puts
// into the pools.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "formats/chroma_planes.h"
#include "kst_memory.h"
#include "kst_util.h"
#include "photo_range.h"
#include "play_state.h"
#include "preview_decoder.h"
#include "preview_slice_facts.h"

using namespace kstpreview;

namespace {

constexpr uint32_t kLargestFrame = 0x2000000;
constexpr uint32_t kNearEdgeMs = 1000;
// Pictures further apart than this (and than four pictures' time) leave a
// hole in a slice.
constexpr uint32_t kLargestGapMs = 250;

}  // namespace

int CPreviewDecoder::MainCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  CPreviewDecoder* stage = static_cast<CallbackUser*>(user)->stage;
  const uint8_t* bytes = data ? static_cast<const uint8_t*>(*data) : nullptr;
  const uint32_t count = length && *length > 0 ? static_cast<uint32_t>(*length) : 0;
  return stage->OnMainFrame(info, bytes, count);
}

int CPreviewDecoder::OnMainFrame(GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length) {
  if (info && info->kind == GRV_FRAME_PCM16) return OnMainSound(*info, data, length);
  PlatScopedLock hold(&mainLock_);
  const KstSliceEntry* slice = current_.get();
  if (!info) {
    // End of the run. A file that went away meanwhile is reported, and so
    // is a run that ended short of the slice's end (a file damaged in the
    // middle stops its decoding there).
    if (!data && length == 0) {
      if (Valid(slice)) CheckFile(*slice);
      if (Valid(slice) && !stopping_) CheckRunReachedEnd(*slice);
      if (Valid(slice) && !stopping_ && !runDamaged_) HoldTailPicture(*slice);
      MarkSliceFinished();
    }
    return 0;
  }
  if (stopping_ || !slice) return 0;
  // The dissolve's second of a run handed over early (its last pictures and
  // their sound still on the way when the slice before ended) is dropped:
  // the dissolve has moved on, and the slice begins after it.
  if (info->time < runFloor_ && !info->last) return 0;
  if (info->kind == GRV_FRAME_YUV420 && data && length > 0) CheckPictureGap(*slice, info->time);
  // The slice covers its range up to, not including, its end: the session
  // also hands over what is stamped at the end and the first picture past
  // it (marked last), and both belong to what follows on the timeline. The
  // frame marked last still ends the slice.
  const bool inside = info->time < sliceEnd_;
  if (inside && data && length > 0 && info->kind == GRV_FRAME_YUV420) {
    VideoFrame(*slice, *info, data, length);
    KeepTailPicture(*slice, *info, data, length);
  }
  if (info->last) MarkSliceFinished();
  return 0;
}


// A file damaged in the middle gives its pictures up to the damage and, in
// a stream that finds its way again (program and transport streams), on
// from a later picture: the pictures leave a gap of far more than a picture's
// time. The decoding that goes on cannot fill it: the slice has a hole.
void CPreviewDecoder::CheckPictureGap(const KstSliceEntry& slice, uint32_t time) {
  const uint32_t pictureMs = PictureMs(slice);
  if (pictureMs == 0) return;
  const uint32_t gap = std::max(4 * pictureMs, kLargestGapMs);
  if (runPictures_ > 0 && time > runLastPicture_ + gap && time <= sliceEnd_ && !ShedPast(runLastPicture_)) {
    ReportDamage(slice, time);
  }
  if (runPictures_ == 0 || time > runLastPicture_) runLastPicture_ = time;
  ++runPictures_;
}

// A run whose pictures ended before the slice's end, by more than the last
// picture's own time, ended at damage in the file (its decoder failed, or the
// file's data ran out before its index did). A run that gave no picture is
// measured from the start of the range it was given: a seek into the last
// picture's time of a clip that ends with its file asks for a range that
// begins after that picture, and the file has nothing in it to give.
void CPreviewDecoder::CheckRunReachedEnd(const KstSliceEntry& slice) {
  const uint32_t pictureMs = PictureMs(slice);
  if (pictureMs == 0) return;
  const uint32_t slack = std::max(2 * pictureMs, 100u);
  const uint32_t reached = runPictures_ ? runLastPicture_ : input_.start;
  if (static_cast<uint64_t>(reached) + slack < sliceEnd_ && !ShedPast(reached)) ReportDamage(slice, reached);
}

void CPreviewDecoder::KeepTailPicture(const KstSliceEntry& slice, const GRV_FRAME_INFOR& info, const uint8_t* data,
                                      uint32_t length) {
  const uint32_t pictureMs = PictureMs(slice);
  // Only the pictures that CheckRunReachedEnd would let end the run.
  if (pictureMs == 0 || info.time < runLastPicture_ ||
      static_cast<uint64_t>(info.time) + std::max(2 * pictureMs, 100u) < sliceEnd_) {
    return;
  }
  try {
    tailPicture_.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    tailKept_ = false;
    return;
  }
  tailInfo_ = info;
  tailKept_ = true;
}

void CPreviewDecoder::HoldTailPicture(const KstSliceEntry& slice) {
  if (!tailKept_) return;
  tailKept_ = false;
  const uint32_t pictureMs = PictureMs(slice);
  if (pictureMs == 0 || static_cast<uint64_t>(tailInfo_.time) + pictureMs >= sliceEnd_) return;
  GRV_FRAME_INFOR info = tailInfo_;
  info.time = sliceEnd_ - pictureMs;
  VideoFrame(slice, info, tailPicture_.data(), static_cast<uint32_t>(tailPicture_.size()));
}

bool CPreviewDecoder::ShedPast(uint32_t time) {
  std::lock_guard<std::mutex> need(needLock_);
  return asked_[mainIndex_] > time;
}

void CPreviewDecoder::ReportDamage(const KstSliceEntry& slice, uint32_t time) {
  if (runDamaged_) return;
  runDamaged_ = true;
  KstDebugLog("preview: %s is damaged near %u ms", slice.path ? slice.path : "", time);
  RaiseError(KST_ERR_DECODER);
}

uint32_t CPreviewDecoder::CopiesOf(Conversion* c, const KstStepState& step, uint32_t clock,
                                   const KstSliceEntry& slice, const GRV_FRAME_INFOR& info) {
  const float speed = SpeedOf(slice);
  // A clip whose reported rate stands for another (29.97 as 30) goes by the
  // time stamps of its pictures, at their own rate, so it never drifts.
  float sourceRate = info.rate.frameRate > 0 ? info.rate.frameRate : static_cast<float>(slice.frameRate);
  if (slice.ownRate > 0) sourceRate = slice.ownRate;
  if (slice.ownRate > 0 || KstConvertsByTimeStamps(sourceRate)) {
    const float r = sourceRate * speed;
    if (std::fabs(c->lastRate - r) > 0.001f) {
      if (c->lastRate != 0) {
        // The speed changed within the slice: go on from this picture.
        c->stamps.sourceStart = info.time;
        c->stamps.timelineStart = clock + KstPeekStep(step);
      }
      c->lastRate = r;
      c->stamps.rate = r;
      c->stamps.speed = speed;
    }
    return KstStampCount(c->stamps, step, clock, info.time);
  }
  const float r = KstEffectiveRate(slice.frameRate, speed);
  if (std::fabs(c->lastRate - r) > 0.001f) {
    if (c->lastRate != 0) {
      c->stamps.sourceStart = info.time;
      c->stamps.timelineStart = clock + KstPeekStep(step);
    }
    c->lastRate = r;
    c->stamps.speed = speed;
    KstMakeRateRecord(&c->record, r);
  }
  return KstKeepWithTimeStamps(c->stamps, step, clock, info.time, KstConversionCount(&c->record, r));
}

void CPreviewDecoder::VideoFrame(const KstSliceEntry& slice, const GRV_FRAME_INFOR& info, const uint8_t* data,
                                 uint32_t length) {
  if (slice.isPicture || slice.fullRange) data = InVideoRange(info, data, length, &photo_);
  KstFrameHeader& h = videoHeader_;
  std::memset(h.extra.flags, 0, sizeof(h.extra.flags));
  h.transition = 0;
  if (info.time - slice.inPoint < kNearEdgeMs) {
    h.extra.flags[2] = 1;
    if (slice.transitionIn == 1) h.transition = 1;
  } else if (sliceEnd_ - info.time <= kNearEdgeMs) {
    // The last second: the pictures from end - 1000 up to the end.
    h.extra.flags[3] = 1;
    h.transition = slice.transitionOut == 2 && !dissolveOut_ ? 0 : slice.transitionOut;
  }
  h.valid = 1;
  h.sliceNumber = slice.number;
  h.mediaCode = kKstMediaVideo;
  h.sourceTime = info.time;
  h.sliceTime = info.time - slice.inPoint;
  h.outputTime = 0;
  h.rate.frameRate = 30.0f;
  h.width = info.width;
  h.height = info.height;
  h.rotation = slice.rotation;  // turned by the compose stage
  uint32_t clock = videoClock_;
  CatchUp(mainIndex_, main_.stamps, info.time, &clock, &step_);
  videoClock_ = clock;
  if (dissolveWaits_ && clock >= dissolveFrom_) {
    // The slice's dissolve may start now: the thread starts its run.
    dissolveWaits_ = false;
    wake_.Notify();
  }
  // A slice gives no picture at or past its end on the timeline: a rate
  // conversion that repeats pictures would otherwise round up there.
  const uint32_t end = slice.position + static_cast<uint32_t>(slice.duration / static_cast<double>(SpeedOf(slice)));
  // The run's first picture keeps its own place: a video track that starts
  // later than the run (after an empty edit, or after its sound) shows black
  // up to it, as players show nothing there. (Photos have no times of their
  // own.)
  if (!main_.placed && !slice.isPicture) {
    main_.placed = true;
    main_.stamps.speed = SpeedOf(slice);
    const uint32_t frames = KstFramesBefore(main_.stamps, step_, videoClock_, info.time, end);
    const uint8_t* black = frames ? KstBlackPicture(info.width, info.height, &black_) : nullptr;
    for (uint32_t i = 0; black && i < frames; ++i) {
      videoClock_ += KstNextStep(&step_);
      h.timelineTime = videoClock_;
      PutRetrying(wiring_.decodedVideo, black, static_cast<uint32_t>(black_.size()), h, false);
      if (hold_ != kHoldNone) holdReached_ = true;
      if (state_ == kKstExporting) {
        PlatScopedLock audio(&audioLock_);
        FillSilence(slice);
      }
    }
  }
  const uint32_t copies = CopiesOf(&main_, step_, videoClock_, slice, info);
  SetNeedMap(mainIndex_, main_.stamps);
  for (uint32_t i = 0; i < copies && videoClock_ + KstPeekStep(step_) < end; ++i) {
    videoClock_ += KstNextStep(&step_);
    h.timelineTime = videoClock_;
    PutRetrying(wiring_.decodedVideo, data, length, h, false);
    if (hold_ != kHoldNone) holdReached_ = true;
    if (state_ == kKstExporting) {
      PlatScopedLock audio(&audioLock_);
      FillSilence(slice);
    }
  }
}

// The samples of a photo and of a JPEG-coded clip (MJPEG) are full range;
// the stages and the movie are video range.
const uint8_t* CPreviewDecoder::InVideoRange(const GRV_FRAME_INFOR& info, const uint8_t* data, uint32_t length,
                                             std::vector<uint8_t>* buffer) {
  const size_t w = info.width, h = info.height;
  if (length < w * h + 2 * ((w / 2) * (h / 2))) return data;
  try {
    buffer->assign(data, data + length);
  } catch (const std::bad_alloc&) {
    return data;
  }
  KstPhotoToVideoRange(buffer->data(), w, h);
  return buffer->data();
}


uint32_t CPreviewDecoder::PutFrame(CFramePool* pool, const uint8_t* data, uint32_t length,
                                   const KstFrameHeader& header) {
  if (!pool || !data || length == 0) return KST_OK;
  FrameSlot* slot = pool->GetWritableSlot();
  if (!slot) return KST_ERR_BUFOVER;
  if (slot->dataCapacity < length) {
    // A picture larger than the slots: the slot gets a buffer of its size.
    if (length > kLargestFrame || !slot->data) return KST_ERR_RESOURCE;
    uint8_t* bigger = static_cast<uint8_t*>(KstAllocZeroed(length));
    if (!bigger) return KST_ERR_RESOURCE;
    KstFree(slot->data);
    slot->data = bigger;
    slot->dataCapacity = length;
  }
  slot->dataLength = 0;
  slot->headerLength = 0;
  slot->kind = 0;
  // Pictures go through the stages in Y, U, V order; the decode library
  // gives them Y, V, U (a black picture is the same in both).
  const size_t planes =
      formats::LumaBytes420(header.width, header.height) + 2 * formats::ChromaBytes420(header.width, header.height);
  if (header.mediaCode == kKstMediaVideo && planes <= length) {
    formats::CopySwappingChroma420(data, header.width, header.height, slot->data);
    std::memcpy(slot->data + planes, data + planes, length - planes);
  } else {
    std::memcpy(slot->data, data, length);
  }
  slot->dataLength = length;
  std::memcpy(slot->header, &header, sizeof(KstFrameHeader));
  if (header.mediaCode == kKstMediaVideo) slot->header->pixelFormat = kKstPixelYuv420;
  slot->headerLength = sizeof(KstFrameHeader);
  pool->CommitSlot();
  return KST_OK;
}

void CPreviewDecoder::PutRetrying(CFramePool* pool, const uint8_t* data, uint32_t length,
                                  const KstFrameHeader& header, bool audio) {
  for (;;) {
    // The generation is taken before the look at the state: a flush or a
    // command after it ends the wait below.
    const uint64_t generation = pool ? pool->Generation() : 0;
    if (PutFrame(pool, data, length, header) != KST_ERR_BUFOVER) return;
    if (Stopping() || (audio && state_ == kKstPaused)) return;
    pool->WaitWritable(generation);
  }
}

int CPreviewDecoder::SessionCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  const CallbackUser* from = static_cast<CallbackUser*>(user);
  const uint8_t* bytes = data ? static_cast<const uint8_t*>(*data) : nullptr;
  const uint32_t count = length && *length > 0 ? static_cast<uint32_t>(*length) : 0;
  return from->stage->OnSessionFrame(from->index, info, bytes, count);
}

void CPreviewDecoder::AwaitHoldEnd() {
  bool counted = false;
  for (;;) {
    const uint64_t mark = wake_.Mark();
    // A run whose slice has ended (its picture was the last one) is stopped
    // by the thread, which waits for its worker: nothing of it waits then.
    if (hold_ == kHoldNone || !holdReached_ || Stopping() || !go_ || sliceFinished_) return;
    if (!counted) ++holdWaits_;
    counted = true;
    wake_.WaitFrom(mark);
  }
}

int CPreviewDecoder::PutMainFrame(uint32_t index, GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length) {
  // The run's end call never waits: it only tells that nothing more comes.
  if (info) AwaitHoldEnd();
  {
    std::lock_guard<std::mutex> hold(heldLock_);
    for (HeldSound& s : heldSound_[index]) OnMainFrame(&s.info, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
    heldSound_[index].clear();
  }
  return OnMainFrame(info, data, length);
}

int CPreviewDecoder::OnSessionFrame(uint32_t index, GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length) {
  // Pictures of a run being stopped (the worker goes on until its session's
  // stop reaches it) are not counted: the count tells how far the live run
  // has read.
  if (info && info->kind == GRV_FRAME_YUV420 && data && length > 0 && go_) ++picturesTaken_;
  if (index == mainIndex_) return PutMainFrame(index, info, data, length);
  if (handOver_ && index == handOverIndex_) {
    // A run to be handed over: the dissolve's second goes to the next-slice
    // pool, sound of that second is the slice before's; what lies past it
    // (and the run's end) is the next slice's own once it is handed over.
    const bool past = !info || info->time >= dissolveEnd_;
    // (A run that ends inside the second ends with its end call, below:
    // only the hand-over or a stop ends it.)
    if (!past) return info->kind == GRV_FRAME_YUV420 && !info->last ? OnOverlapFrame(info, data, length) : 0;
    // Pictures leave in presentation order: the first one past the
    // dissolve waits, after every picture of the dissolve. Sound is read
    // ahead of the pictures it goes with and is kept until then (up to a
    // few seconds of it; more waits too).
    constexpr size_t kHeldSoundFrames = 256;
    if (info && info->kind == GRV_FRAME_PCM16) {
      if (!data || length == 0) return 0;
      std::lock_guard<std::mutex> hold(heldLock_);
      if (heldSound_[index].size() < kHeldSoundFrames) {
        try {
          heldSound_[index].push_back(HeldSound{*info, std::vector<uint8_t>(data, data + length)});
          return 0;
        } catch (const std::bad_alloc&) {
          // Not kept: it waits for the hand-over like a picture.
        }
      }
    }
    if (!handOverReady_.exchange(true)) wake_.Notify();
    if (!AwaitHandOver(index)) return 0;
    return PutMainFrame(index, info, data, length);
  }
  return OnOverlapFrame(info, data, length);
}

int CPreviewDecoder::OnOverlapFrame(GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length) {
  if (!info || info->last) {
    overlapDone_ = 1;
    wake_.Notify();
    return 0;
  }
  const KstSliceEntry* next = next_.get();
  if (info->kind != GRV_FRAME_YUV420 || stopping_ || !next || !data || length == 0) return 0;
  // The dissolve shows the next slice's first second up to, not including,
  // its end: the picture stamped there opens the next slice's own decoding.
  if (info->time >= dissolveEnd_) return 0;
  if (next->isPicture || next->fullRange) data = InVideoRange(*info, data, length, &overlapPhoto_);
  KstFrameHeader& h = overlapHeader_;
  h.extra.flags[0] = overlapFirst_ == 0 ? 1 : 0;
  overlapFirst_ = 1;
  h.extra.flags[2] = 1;
  h.transition = 2;
  h.valid = 1;
  h.mediaCode = kKstMediaVideo;
  h.sliceNumber = next->number;
  h.sourceTime = info->time;
  h.sliceTime = info->time - next->inPoint;
  h.rate.frameRate = 30.0f;
  h.width = static_cast<uint16_t>(info->width);  // as decoded: the compose stage turns it
  h.height = static_cast<uint16_t>(info->height);
  h.rotation = next->rotation;
  CatchUp(1 - mainIndex_, overlapConversion_.stamps, info->time, &overlapClock_, &overlapStep_);
  if (!overlapConversion_.placed && !next->isPicture) {
    // As in the slice's own run: black up to a first picture that lies later.
    overlapConversion_.placed = true;
    overlapConversion_.stamps.speed = SpeedOf(*next);
    const uint32_t frames =
        KstFramesBefore(overlapConversion_.stamps, overlapStep_, overlapClock_, info->time, next->position);
    const uint8_t* black = frames ? KstBlackPicture(info->width, info->height, &overlapBlack_) : nullptr;
    for (uint32_t i = 0; black && i < frames; ++i) {
      overlapClock_ += KstNextStep(&overlapStep_);
      h.timelineTime = overlapClock_;
      const uint32_t state = state_;
      if (state == kKstIdle || state == kKstStopped) continue;
      PutFrame(wiring_.nextSliceVideo, black, static_cast<uint32_t>(overlapBlack_.size()), h);
      h.extra.flags[0] = 0;
    }
  }
  const uint32_t copies = CopiesOf(&overlapConversion_, overlapStep_, overlapClock_, *next, *info);
  SetNeedMap(1 - mainIndex_, overlapConversion_.stamps);
  // The dissolve's pictures end where the next slice's own begin.
  for (uint32_t i = 0; i < copies && overlapClock_ + KstPeekStep(overlapStep_) < next->position; ++i) {
    overlapClock_ += KstNextStep(&overlapStep_);
    h.timelineTime = overlapClock_;
    const uint32_t state = state_;
    if (state == kKstIdle || state == kKstStopped) continue;
    // A full pool drops the frame: the dissolve never holds up the decoding.
    PutFrame(wiring_.nextSliceVideo, data, length, h);
  }
  return 0;
}


uint32_t CPreviewDecoder::NeedCallback(void* user) {
  const CallbackUser* from = static_cast<CallbackUser*>(user);
  return from->stage->NeededSource(from->index);
}

uint32_t CPreviewDecoder::NeededSource(uint32_t index) {
  const CKstPlayClock* clock = playClock_;
  if (!clock || index > 1 || state_ != kKstPlaying || hold_ != kHoldNone || !clock->Started()) return 0;
  NeedMap map;
  {
    std::lock_guard<std::mutex> hold(needLock_);
    map = needMap_[index];
  }
  if (map.speed <= 0) return 0;
  // A picture decoded now reaches the screen a little later: one the clock
  // will have passed by then is late.
  const double due = clock->Now() + kShedLeadMs;
  if (due <= map.timelineStart) return 0;
  const double source = map.sourceStart + (due - map.timelineStart) * map.speed;
  const uint32_t needed = source >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(source);
  {
    std::lock_guard<std::mutex> hold(needLock_);
    if (needed > lastSource_[index]) {
      behind_[index] = true;
      asked_[index] = std::max(asked_[index], needed);
    }
  }
  return needed;
}

void CPreviewDecoder::CatchUp(uint32_t index, const KstStampState& stamps, uint32_t sourceTime, uint32_t* clock,
                              KstStepState* step) {
  if (index > 1) return;
  {
    std::lock_guard<std::mutex> hold(needLock_);
    lastSource_[index] = sourceTime;
  }
  if (!behind_[index] || stamps.speed <= 0 || sourceTime < stamps.sourceStart) return;
  const double at = stamps.timelineStart + (static_cast<double>(sourceTime) - stamps.sourceStart) / stamps.speed;
  // The next frame lands within a frame before the picture's place.
  constexpr double kFrameMs = 34;
  while (*clock + KstPeekStep(*step) + kFrameMs < at) *clock += KstNextStep(step);
}

void CPreviewDecoder::SetNeedMap(uint32_t index, const KstStampState& stamps) {
  if (index > 1) return;
  std::lock_guard<std::mutex> hold(needLock_);
  needMap_[index] = NeedMap{stamps.sourceStart, stamps.timelineStart, stamps.speed};
}
