// The preview decode stage's control: making and giving back its Gorvel
// sessions and its thread, the play states, stops and seeks, and the errors
// it reports. The decode thread's runs are in preview_runs.cpp, the frames
// the sessions hand over in preview_pictures.cpp and preview_sound.cpp, the
// conversion to 30 frames per second in preview_rate.cpp.
#include "preview_decoder.h"

#include <mutex>
#include <vector>

#include "kst_memory.h"
#include "play_state.h"
#include "preview_slice_facts.h"

using namespace kstpreview;

CPreviewDecoder::CPreviewDecoder() {
  Plat_InitLock(&mainLock_);
  Plat_InitLock(&audioLock_);
  Plat_InitLock(&errorLock_);
}

CPreviewDecoder::~CPreviewDecoder() {
  Release();
  Plat_DeleteLock(&mainLock_);
  Plat_DeleteLock(&audioLock_);
  Plat_DeleteLock(&errorLock_);
}

uint32_t CPreviewDecoder::Init(const KstDecoderWiring& wiring) {
  Release();
  state_ = 0;
  previous_ = 0;
  idle_ = 1;
  sliceFinished_ = 1;
  overlapDone_ = 1;
  go_ = 1;
  seekPending_ = 0;
  stopping_ = 0;
  main_ = overlapConversion_ = Conversion{};
  main_.lastRate = 1.0f;
  videoClock_ = 0;
  audioClock_ = 0;
  staged_.clear();
  overlapClock_ = 0;
  step_ = overlapStep_ = KstStepState{};
  wiring_ = wiring;
  if (wiring_.nextSliceVideo) wiring_.nextSliceVideo->AddListener(&wake_);
  {
    std::lock_guard<std::mutex> hold(endLock_);
    ++run_;
    endSent_ = false;
  }
  trackEnded_ = 0;
  mainIndex_ = 0;
  handOver_ = false;
  if (MakeSessions() != KST_OK) {
    Release();
    return KST_ERR_RESOURCE;
  }
  const int priority = PLAT_PRIORITY_HIGHEST;
  thread_ = Plat_CreateThread(&priority, &CPreviewDecoder::ThreadMain, this);
  if (!thread_) {
    Release();
    return KST_ERR_DECODER;
  }
  return KST_OK;
}

uint32_t CPreviewDecoder::Release() {
  // The thread ends at its next turn; callbacks drop what still comes.
  state_ = kKstIdle;
  stopping_ = 1;
  wake_.Notify();
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio, wiring_.nextSliceVideo}) {
    if (pool) pool->Interrupt();
  }
  if (thread_) {
    Plat_WaitThread(thread_);
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  // The dissolve's watcher stops a session: it ends before they go.
  JoinWatcher();
  DestroySessions();
  handOver_ = false;
  KstFree(silence_);
  silence_ = nullptr;
  silenceSize_ = 0;
  {
    PlatScopedLock hold(&mainLock_);
    current_.Reset();
    next_.Reset();
  }
  if (wiring_.nextSliceVideo) wiring_.nextSliceVideo->RemoveListener(&wake_);
  stopping_ = 0;
  return KST_OK;
}

uint32_t CPreviewDecoder::SessionCount() const {
  return (sessions_[0] ? 1u : 0u) + (sessions_[1] ? 1u : 0u) + (picture_ ? 1u : 0u);
}

uint32_t CPreviewDecoder::MakeSessions() {
  if (SessionCount() == 3) return KST_OK;
  GRV_HANDLE made[3] = {sessions_[0], sessions_[1], picture_};
  const int kinds[3] = {GRV_SESSION_VIDEO_FILE, GRV_SESSION_VIDEO_FILE, GRV_SESSION_PICTURE};
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    if (!made[i]) ok = ok && (made[i] = GRV_CreateHandle(kinds[i])) != nullptr;
  }
  if (!ok) {
    // Only the handles made here go; those the stage held stay.
    const GRV_HANDLE held[3] = {sessions_[0], sessions_[1], picture_};
    for (int i = 0; i < 3; ++i) {
      if (made[i] && made[i] != held[i]) GRV_DestroyHandle(made[i]);
    }
    return KST_ERR_RESOURCE;
  }
  // Each video file session asks how far its run may shed (only the
  // library's own sessions take the question).
  for (uint32_t i = 0; i < 2; ++i) GRV_SetNeedCallback(made[i], &CPreviewDecoder::NeedCallback, &sessionUsers_[i]);
  PlatScopedLock hold(&mainLock_);
  sessions_[0] = made[0];
  sessions_[1] = made[1];
  picture_ = made[2];
  return KST_OK;
}


void CPreviewDecoder::CloseSessions() {
  if (state_ != kKstStopped) return;
  // The stop joined the dissolve's watcher and stopped every run; nothing
  // calls back any more.
  JoinWatcher();
  DestroySessions();
  // A picture taken into video range belongs to a run that is over.
  std::vector<uint8_t>().swap(photo_);
  std::vector<uint8_t>().swap(overlapPhoto_);
}

void CPreviewDecoder::DestroySessions() {
  GRV_HANDLE handles[3];
  {
    // A turn of the thread that started before the stop finds no session
    // (StartSlice looks under this lock).
    PlatScopedLock hold(&mainLock_);
    handles[0] = sessions_[0].exchange(nullptr);
    handles[1] = sessions_[1].exchange(nullptr);
    handles[2] = picture_.exchange(nullptr);
  }
  // Outside the lock: a session's callbacks take it until its worker ends.
  for (GRV_HANDLE handle : handles) {
    if (!handle) continue;
    GRV_Stop(handle);
    GRV_DestroyHandle(handle);
  }
}

uint32_t CPreviewDecoder::SetOutputFormat(const KstOutputFormat& format) {
  format_ = format;
  if (format_.sampleRate == 0) {
    format_.sampleRate = 44100;
    format_.bits = 16;
  }
  return KST_OK;
}

uint32_t CPreviewDecoder::SetErrorCallback(KST_ErrorCallback callback, void* user) {
  // Not the main lock: a frame callback holds it while it waits for room.
  PlatScopedLock hold(&errorLock_);
  errorCallback_ = callback;
  errorUser_ = user;
  return KST_OK;
}

uint32_t CPreviewDecoder::SetClocks(uint32_t sliceNumber, uint32_t sliceTime) {
  if (!wiring_.video) return KST_ERR_CALLORDER;
  uint32_t time = 0;
  if (!wiring_.video->SliceToTime(&time, sliceNumber, sliceTime)) return KST_ERR_PARAMETER;
  PlatScopedLock hold(&audioLock_);
  videoClock_ = time;
  audioClock_ = time;
  staged_.clear();
  return KST_OK;
}

uint32_t CPreviewDecoder::SetState(uint32_t state) {
  uint32_t result = KST_OK;
  // Every state that decodes needs the sessions a settled stop gave back.
  if (state != kKstStopped && state != kKstIdle && MakeSessions() != KST_OK) return KST_ERR_DECODER;
  // A paused seek's hold lasts through the seek's own play and the pause
  // after it; any other state ends it (the waiting frames go on or, at a
  // stop or seek, are dropped).
  if (state == kKstPlaying && hold_ == kHoldArmed) {
    hold_ = kHoldShowing;
  } else if (state != kKstPaused) {
    hold_ = kHoldNone;
  }
  switch (state) {
    case kKstPlaying:
      GRV_Pause(MainSession(), 0);
      GRV_Pause(picture_, 0);
      break;
    case kKstPaused:
      // The pause that ends a paused seek's own play leaves the run to its
      // hold: pausing its session as well would stop it wherever the worker
      // happens to be (mid-way through feeding the next picture when
      // decoding is slow), so where the run stops would depend on timing.
      if (hold_ != kHoldShowing) GRV_Pause(MainSession(), 1);
      GRV_Pause(picture_, 1);
      break;
    case kKstStopped:
      result = StopAll();
      if (result == KST_OK) ResetAfterStop();
      break;
    case kKstSeeking:
      result = StopAll();
      break;
    default:
      break;
  }
  if (result != KST_OK) return result;
  previous_ = state_.load();
  state_ = state;
  if (state != kKstSeeking) go_ = 1;
  // A frame put waiting for room hears of the new state (a paused run drops
  // its sound rather than wait).
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio}) {
    if (pool) pool->Interrupt();
  }
  wake_.Notify();
  return KST_OK;
}

uint32_t CPreviewDecoder::StopAll() {
  go_ = 0;
  {
    // An end-of-stream frame of this run is in the pools before the flush
    // below, or never put.
    std::lock_guard<std::mutex> hold(endLock_);
    ++run_;
    endSent_ = false;
    trackEnded_ = 0;
    runBroken_ = 0;
  }
  wake_.Notify();
  stopping_ = 1;
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio, wiring_.nextSliceVideo}) {
    if (pool) pool->Reset();
  }
  {
    // A turn of the thread that saw the go flag before it was cleared may be
    // starting a slice's run or its dissolve's, under the main lock (which a
    // frame callback waiting for room gives up now that the pools are
    // emptied). Once it has, the stop below ends that run too; a later turn
    // looks at the flag under the lock and starts none. A run started after
    // the stop would go on decoding the old place and end, stopped by the
    // thread or by itself, as if its file had given out.
    PlatScopedLock hold(&mainLock_);
  }
  JoinWatcher();  // the cleared go flag makes it stop the dissolve's session
  // Both video file sessions: a dissolve's run handed over meanwhile is the
  // current slice's now.
  GRV_Stop(sessions_[0]);
  GRV_Stop(sessions_[1]);
  handOver_ = false;
  // Sessions given back by an earlier stop have nothing to stop.
  const GRV_HANDLE picture = picture_;
  const int pictureStop = picture ? GRV_Stop(picture) : GRV_OK;
  // A frame that was being put while the pools were emptied is gone with the
  // sessions' stop; empty them once more so nothing of the old place is left.
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio, wiring_.nextSliceVideo}) {
    if (pool) pool->Reset();
  }
  stopping_ = 0;
  if (pictureStop != 0) return KST_ERR_DECODER;
  sliceFinished_ = 1;
  overlapDone_ = 1;
  seekPending_ = 0;
  trackEnded_ = 0;
  wake_.Notify();
  return KST_OK;
}

void CPreviewDecoder::ResetAfterStop() {
  GRV_Stop(MainSession());
  GRV_Stop(picture_);
  {
    PlatScopedLock hold(&mainLock_);
    current_.Reset();
    main_ = Conversion{};
    step_ = KstStepState{};
    videoClock_ = 0;
  }
  if (wiring_.video) wiring_.video->ClearCursor();
  {
    PlatScopedLock hold(&audioLock_);
    audioClock_ = 0;
    staged_.clear();
    soundRun_ = SoundRun{};
  }
  JoinWatcher();
}

uint32_t CPreviewDecoder::Seek(uint32_t time, bool holdAfterFirst) {
  if (!wiring_.video) return KST_ERR_DECODER;
  PlatScopedLock hold(&mainLock_);
  if (!wiring_.video->FindByTime(&current_, time)) return KST_ERR_DECODER;
  holdReached_ = false;
  hold_ = holdAfterFirst ? kHoldArmed : kHoldNone;
  const KstSliceEntry& slice = *current_.get();
  const double offset = (static_cast<double>(time) - slice.position) * SpeedOf(slice);
  seekPosition_ = SliceBase(slice) + static_cast<uint32_t>(offset);
  videoClock_ = time;
  {
    PlatScopedLock audio(&audioLock_);
    audioClock_ = time;
    staged_.clear();
    soundRun_ = SoundRun{};
  }
  step_.started = 0;
  seekPending_ = 1;
  {
    std::lock_guard<std::mutex> end(endLock_);
    trackEnded_ = 0;
    endSent_ = false;
  }
  wake_.Notify();
  return KST_OK;
}

void CPreviewDecoder::JoinWatcher() {
  if (!watcher_) return;
  Plat_WaitThread(watcher_);
  Plat_CloseThreadHandle(watcher_);
  watcher_ = nullptr;
}

bool CPreviewDecoder::Stopping() const {
  const uint32_t state = state_;
  return state == kKstIdle || state == kKstStopped || stopping_;
}

void CPreviewDecoder::RaiseError(uint32_t code) {
  runBroken_ = 1;
  PlatScopedLock hold(&errorLock_);
  if (errorCallback_) errorCallback_(code, errorUser_);
}

void CPreviewDecoder::CheckFile(const KstSliceEntry& slice) {
  PlatFile file = slice.path ? Plat_OpenFile(slice.path, PLAT_FILE_READ) : nullptr;
  if (!file) {
    RaiseError(KST_ERR_DEMUXER);
    return;
  }
  Plat_CloseFile(file);
}

