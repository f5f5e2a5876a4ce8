// The preview decode stage's thread: it walks the video track slice by
// slice, starts each slice's run on a Gorvel session (from the place a seek
// chose, or where the slice begins), starts a dissolve's run of the next
// slice's first second and hands that run over as the next slice's own, and
// sends the end-of-stream frames after the last slice.
#include <algorithm>
#include <cstring>

#include "play_state.h"
#include "preview_decoder.h"
#include "preview_slice_facts.h"

using namespace kstpreview;

unsigned CPreviewDecoder::ThreadMain(void* self) {
  static_cast<CPreviewDecoder*>(self)->Run();
  return 0;
}

void CPreviewDecoder::Run() {
  uint32_t retry = 0, transition = 0, first = 1;
  for (;;) {
    // Whatever changes after the mark wakes the wait below.
    const uint64_t mark = wake_.Mark();
    if (!Turn(&retry, &transition, &first)) break;
    wake_.WaitFrom(mark);
  }
}

void CPreviewDecoder::MarkSliceFinished() {
  sliceFinished_ = 1;
  wake_.Notify();
}

void CPreviewDecoder::SendEnd() {
  uint64_t run;
  {
    std::lock_guard<std::mutex> hold(endLock_);
    if (!go_ || !trackEnded_ || endSent_) return;
    run = run_;
    endSent_ = true;
  }
  {
    // The sound of the last slice goes before the end.
    PlatScopedLock audio(&audioLock_);
    PutStagedSound();
  }
  KstFrameHeader h{};
  h.valid = 1;
  h.marks = runBroken_ ? kKstMarkEnd | kKstMarkBroken : kKstMarkEnd;
  h.timelineTime = videoClock_;
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio}) {
    if (!pool) continue;
    h.mediaCode = pool == wiring_.decodedVideo ? kKstMediaVideo : kKstMediaAudio;
    for (;;) {
      const uint64_t generation = pool->Generation();
      {
        std::lock_guard<std::mutex> hold(endLock_);
        if (run != run_ || Stopping()) return;
        if (FrameSlot* slot = pool->GetWritableSlot()) {
          std::memcpy(slot->header, &h, sizeof h);
          slot->headerLength = sizeof h;
          slot->dataLength = 0;
          slot->kind = 1;  // never the frame shown last
          pool->CommitSlot();
          break;
        }
      }
      pool->WaitWritable(generation);
    }
  }
}

bool CPreviewDecoder::Turn(uint32_t* retry, uint32_t* transition, uint32_t* first) {
  const uint32_t state = state_;
  if (state == kKstIdle) return false;
  if (state == kKstConstructed || state == kKstStopped || !wiring_.video) return true;
  if (!go_) {
    idle_ = 1;
    *retry = 0;
    return true;
  }
  idle_ = 0;
  CSliceTrack* track = wiring_.video;

  if (!sliceFinished_) {
    // While a slice decodes, its dissolve into the next one is started (and
    // retried until the previous dissolve has been taken).
    PlatScopedLock hold(&mainLock_);
    KstSliceEntry* slice = current_.get();
    if (!slice) return true;
    if (*retry == 1 || (slice->transitionOut != *transition && slice->transitionOut == 2)) {
      *transition = slice->transitionOut;
      dissolveOut_ = DissolvesIntoNext(*slice);
      *retry = !dissolveOut_ || OpenNextSlice() == KST_OK ? 0 : 1;
    } else if (Valid(slice) && IsFrontTail(slice) && *first == 1) {
      // The opening clip dissolves into the first clip of the edit, once.
      KstSliceRef after;
      if (track->GetAt(&after, slice->number + 1) && Valid(after.get()) && !IsFrontTail(after.get())) {
        *transition = slice->transitionOut;
        *retry = OpenNextSlice() == KST_OK ? 0 : 1;
        *first = 0;
      }
    }
    return true;
  }

  // GRV_Stop fails only for a handle that is not the library's.
  if (GRV_Stop(MainSession()) != 0 || GRV_Stop(picture_) != 0) return true;
  if (track->GetCount() == 0) return true;
  if (*retry == 1 && dissolveWaits_) {
    // The slice's run ended before its dissolve was due (a file cut short):
    // the dissolve's run starts now, so the dissolve still has its partner.
    PlatScopedLock hold(&mainLock_);
    if (dissolveOut_) *retry = OpenNextSlice(true) == KST_OK ? 0 : 1;
  }
  // A dissolve's run is handed over only once it has given the dissolve's
  // last picture: a slow run taken on earlier would drop the pictures it
  // still had to give, and the dissolve would end without its partner. The
  // run's callback or its end wakes the thread; a seek or stop does not wait.
  if (handOver_ && !handOverReady_ && overlapDone_ == 0 && !seekPending_) return true;
  if (!StartSlice(retry, transition) && trackEnded_) SendEnd();
  return true;
}

bool CPreviewDecoder::StartSlice(uint32_t* retry, uint32_t* transition) {
  CSliceTrack* track = wiring_.video;
  PlatScopedLock hold(&mainLock_);
  // A stop or seek that came during this turn: it stops nothing started
  // after it, and a stop gave the sessions back.
  if (!go_ || !MainSession() || !picture_) return false;
  uint32_t start;
  bool handedOver = false;
  if (seekPending_) {
    // The place a seek chose.
    seekPending_ = 0;
    start = seekPosition_;
  } else {
    KstSliceEntry* before = track->Cursor();
    if (!track->FindByTime(&current_, 0xFFFFFFFFu) || current_.get() == before) {
      // The last slice has been decoded.
      trackEnded_ = 1;
      return false;
    }
    start = SliceBase(*current_.get());
    videoClock_ = current_->position;
    // The slice's first picture lands on its place, as its sound does.
    step_ = KstStepState{};
    handedOver = TakeHandOver(current_.get());
  }
  // A dissolve's run that is not this slice's (the track was edited, or a
  // seek came) is not waited for.
  if (!handedOver && handOver_) CancelHandOver();
  KstSliceEntry* slice = current_.get();
  if (!slice) return false;
  trackEnded_ = 0;
  if (handedOver) {
    // The dissolve's session is the current slice's now: the other one is
    // free for this slice's own dissolve.
    // Its waiting frames go on only once the run is set up, at the end.
    releasedIndex_ = -1;
    mainIndex_ = handOverIndex_;
    handOver_ = false;
    overlapDone_ = 1;
    // The dissolve's watcher ends: the start of this slice's own dissolve
    // below waits for it.
    wake_.Notify();
  }
  dissolveOut_ = DissolvesIntoNext(*slice);
  runStart_ = videoClock_;
  if (dissolveOut_) *retry = OpenNextSlice() == KST_OK ? 0 : 1;
  *transition = slice->transitionOut;
  sliceBase_ = SliceBase(*slice);
  sliceEnd_ = sliceBase_ + slice->duration;
  runFloor_ = handedOver ? sliceBase_ : 0;
  runPictures_ = 0;
  runLastPicture_ = 0;
  runDamaged_ = false;
  SetSoundRun(slice);
  tailKept_ = false;
  {
    std::lock_guard<std::mutex> need(needLock_);
    asked_[mainIndex_] = 0;
  }
  // A fresh conversion: the start of the range lands on the clock.
  main_ = Conversion{};
  main_.stamps.sourceStart = start;
  main_.stamps.timelineStart = videoClock_;
  input_ = GRV_INPUT_PARAM{};
  input_.path = slice->path;
  // The session decodes from the key picture before the start and hands
  // over the pictures from the start on. Asked from half a picture earlier,
  // it hands over the picture nearest the start too, which is the one the
  // timeline shows there.
  input_.start = start - std::min(HalfPicture(*slice), start - sliceBase_);
  input_.end = sliceEnd_;
  input_.callback = &CPreviewDecoder::MainCallback;
  input_.user = &mainUser_;
  input_.audio = 1;
  input_.keyFramesOnly = 0;
  input_.motion = slice->motion;
  sliceFinished_ = 0;
  if (handedOver) {
    // Its frames past the dissolve, waiting, go on as this slice's.
    GRV_Pause(MainSession(), state_ == kKstPaused ? 1 : 0);
    releasedIndex_ = static_cast<int>(mainIndex_.load());
    wake_.Notify();
    return true;
  }
  if (!slice->isPicture) {
    input_.callback = &CPreviewDecoder::SessionCallback;
    input_.user = &sessionUsers_[mainIndex_];
    ++videoRuns_;
    // The run before is stopped: a picture it still handed over after a
    // look at the count is not this run's.
    picturesTaken_ = 0;
    // Nothing kept from a run handed over earlier belongs to this one (the
    // session is stopped; the lock is never taken under the main lock).
    heldSound_[mainIndex_].clear();
    SetNeedMap(mainIndex_, KstStampState{});
    behind_[mainIndex_] = false;
  }
  if (GRV_InputParam(slice->isPicture ? picture_.load() : MainSession(), &input_) != GRV_OK) {
    // Nothing will come from this slice: it counts as finished so the next
    // one starts, and the caller learns of it.
    RaiseError(KST_ERR_DEMUXER);
    MarkSliceFinished();
  }
  return true;
}

// A dissolve goes into the next slice, and only when that slice takes it in
// (the track gives none to a slice too short for one). A picture marked for
// a dissolve whose partner never comes would hold the compose stage up.
bool CPreviewDecoder::DissolvesIntoNext(const KstSliceEntry& slice) {
  if (slice.transitionOut != 2 || !wiring_.video) return false;
  KstSliceRef next;
  return wiring_.video->GetAt(&next, slice.number + 1) && next->transitionIn == 2;
}

bool CPreviewDecoder::DissolveDue() {
  const KstSliceEntry* slice = current_.get();
  if (!slice || state_ == kKstExporting) return true;
  const uint32_t end = slice->position + static_cast<uint32_t>(slice->duration / static_cast<double>(SpeedOf(*slice)));
  const uint32_t latest = end > kKstDissolveMs + kDissolveLeadMs ? end - kKstDissolveMs - kDissolveLeadMs : 0;
  const uint32_t from = std::min(runStart_ + kDissolveAfterMs, latest);
  // Set before the look at the clock: a picture that moves the clock past
  // `from` meanwhile wakes the thread.
  dissolveFrom_ = from;
  dissolveWaits_ = true;
  if (videoClock_ < from) return false;
  dissolveWaits_ = false;
  return true;
}

uint32_t CPreviewDecoder::OpenNextSlice(bool now) {
  // Not while a stop or seek is under way (see StartSlice).
  if (overlapDone_ != 1 || !go_) return 1;
  if (!now && !DissolveDue()) return 1;
  if (wiring_.nextSliceVideo && wiring_.nextSliceVideo->GetFilledCount() > 0) return 1;
  JoinWatcher();
  overlapDone_ = 0;
  std::memset(overlapHeader_.extra.flags, 0, sizeof(overlapHeader_.extra.flags));
  const int priority = PLAT_PRIORITY_HIGHEST;
  watcher_ = Plat_CreateThread(&priority, &CPreviewDecoder::WatcherMain, this);
  if (!watcher_) {
    overlapDone_ = 1;
    wake_.Notify();
    return KST_ERR_DECODER;
  }
  const KstSliceEntry* slice = current_.get();
  if (!slice || !wiring_.video->GetAt(&next_, slice->number + 1)) {
    overlapDone_ = 1;
    wake_.Notify();
    return KST_OK;
  }
  const KstSliceEntry& next = *next_.get();
  // A video file slice whose own range begins where the dissolve's second
  // ends is decoded on by the same run: handed over when this slice has
  // ended, it goes on as the next slice's own, which decodes nothing twice.
  dissolveEnd_ = next.inPoint + kKstDissolveMs;
  const bool handOver = !next.isPicture && SliceBase(next) == dissolveEnd_;
  overlapInput_ = GRV_INPUT_PARAM{};
  overlapInput_.path = next.path;
  overlapInput_.start = next.inPoint;
  overlapInput_.end = handOver ? dissolveEnd_ + next.duration : dissolveEnd_;
  overlapInput_.callback = &CPreviewDecoder::SessionCallback;
  handOverIndex_ = 1 - mainIndex_;
  overlapInput_.user = &sessionUsers_[handOverIndex_];
  if (handOver) {
    overlapInput_.audio = 1;
    overlapInput_.motion = next.motion;
  }
  handOverReady_ = false;
  handOver_ = handOver;
  // The session is idle: nothing of it calls back (and the lock is not
  // taken under the main lock, which the callbacks take under it).
  heldSound_[handOverIndex_].clear();
  SetNeedMap(handOverIndex_, KstStampState{});
  behind_[handOverIndex_] = false;
  {
    std::lock_guard<std::mutex> need(needLock_);
    asked_[handOverIndex_] = 0;
  }
  ++videoRuns_;
  overlapClock_ = next.position - kKstDissolveMs;
  overlapFirst_ = 0;
  overlapStep_ = KstStepState{};  // the first picture lands on the dissolve's start
  overlapConversion_ = Conversion{};
  overlapConversion_.stamps.sourceStart = next.inPoint;
  overlapConversion_.stamps.timelineStart = overlapClock_;
  if (GRV_InputParam(OverlapSession(), &overlapInput_) != GRV_OK) {
    handOver_ = false;
    overlapDone_ = 1;
    wake_.Notify();
  }
  return KST_OK;
}

unsigned CPreviewDecoder::WatcherMain(void* self) {
  static_cast<CPreviewDecoder*>(self)->Watch();
  return 0;
}

void CPreviewDecoder::Watch() {
  for (;;) {
    const uint64_t mark = wake_.Mark();
    const uint32_t state = state_;
    if (state == kKstIdle || state == kKstStopped || !go_ || overlapDone_ != 0) break;
    wake_.WaitFrom(mark);
  }
  overlapDone_ = 1;
  // The dissolve's session; after a hand-over the other one, whose run has
  // ended.
  GRV_Stop(OverlapSession());
}

bool CPreviewDecoder::TakeHandOver(KstSliceEntry* slice) {
  if (!handOver_ || !slice || next_.get() != slice || overlapDone_ != 0 || !go_) return false;
  // The run decodes the slice as it stands (it may have been edited since).
  return !slice->isPicture && slice->path && overlapInput_.path && std::strcmp(slice->path, overlapInput_.path) == 0 &&
         overlapInput_.start == slice->inPoint && dissolveEnd_ == SliceBase(*slice) &&
         overlapInput_.end == dissolveEnd_ + slice->duration;
}

void CPreviewDecoder::CancelHandOver() {
  handOver_ = false;
  // Its waiting frames are dropped; the watcher stops the run.
  overlapDone_ = 1;
  wake_.Notify();
}

bool CPreviewDecoder::AwaitHandOver(uint32_t index) {
  for (;;) {
    const uint64_t mark = wake_.Mark();
    if (Stopping() || !go_) return false;
    // Handed over and set up as the current slice's run. The slice's own
    // dissolve may already be under way (the hand-over flag then stands for
    // the next run), so the run's index, not the flag, says so. The index is
    // read first: a hand-over clears the release before it sets the index,
    // so a release left from an earlier run of this session is never seen.
    if (mainIndex_ == index && releasedIndex_ == static_cast<int>(index)) return true;
    // Neither waiting to be handed over nor handed over: cancelled. (The
    // flag is read first: a hand-over sets the index before it clears it.)
    const bool waiting = handOver_ && handOverIndex_ == index;
    if (!waiting && mainIndex_ != index) return false;
    wake_.WaitFrom(mark);
  }
}

