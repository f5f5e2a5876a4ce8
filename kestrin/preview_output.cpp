// The preview output stage: pacing of pictures and sound, redraws, black and
// the end of the edit.
#include "preview_output.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "edit_engine.h"  // the play states
#include "glimra.h"
#include "kst_memory.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Makes sure *buffer holds at least size bytes (64-byte aligned, zeroed when new).
bool Reserve(uint8_t*& buffer, uint32_t& capacity, uint32_t size) {
  if (buffer && capacity >= size) return true;
  KstFree(buffer);
  capacity = 0;
  buffer = static_cast<uint8_t*>(KstAllocZeroed((static_cast<size_t>(size) + 63) & ~size_t{63}));
  if (!buffer) return false;
  capacity = size;
  return true;
}

}  // namespace

CPreviewOutput::CPreviewOutput() { Plat_InitLock(&lock_); }

CPreviewOutput::~CPreviewOutput() {
  state_ = kKstIdle;
  Release();
  Plat_DeleteLock(&lock_);
}

uint32_t CPreviewOutput::Init(const KstOutputWiring& wiring) {
  if (!wiring.composedVideo || !wiring.mixedAudio || !wiring.decodedVideo || !wiring.video || !wiring.decoder) {
    return KST_ERR_PARAMETER;
  }
  Release();
  composedVideo_ = wiring.composedVideo;
  mixedAudio_ = wiring.mixedAudio;
  decodedVideo_ = wiring.decodedVideo;
  track_ = wiring.video;
  decoder_ = wiring.decoder;
  videoHolder_ = KstNew<CRendererHolder>(kKstMediaVideo);
  audioHolder_ = KstNew<CRendererHolder>(kKstMediaAudio);
  if (audioHolder_) audioHolder_->SetAbortFlag(&audioAbort_);
  if (videoHolder_ && audioHolder_) {
    videoWatch_ = Plat_CreateTimer(PLAT_TIMER_STOPWATCH, 0, nullptr, nullptr);
    audioWatch_ = Plat_CreateTimer(PLAT_TIMER_STOPWATCH, 0, nullptr, nullptr);
  }
  if (!videoWatch_ || !audioWatch_) {
    Release();
    return KST_ERR_RESOURCE;
  }
  state_ = kKstConstructed;
  videoThread_ = Plat_CreateThread(nullptr, VideoThread, this);
  if (videoThread_) audioThread_ = Plat_CreateThread(nullptr, AudioThread, this);
  if (!videoThread_ || !audioThread_) {
    state_ = kKstIdle;
    Release();
    return KST_ERR_DECODER;
  }
  return KST_OK;
}

uint32_t CPreviewOutput::Release() {
  // The threads end only in state 1: the destructor sets it before coming
  // here, and Init comes here before any thread exists. The abort frees an
  // audio thread held by a device that no longer drains.
  audioAbort_ = 1;
  for (PlatThread* thread : {&videoThread_, &audioThread_}) {
    if (!*thread) continue;
    state_ = kKstIdle;
    Plat_WaitThread(*thread);
    Plat_CloseThreadHandle(*thread);
    *thread = nullptr;
  }
  if (videoWatch_) Plat_DestroyTimer(videoWatch_);
  if (audioWatch_) Plat_DestroyTimer(audioWatch_);
  videoWatch_ = audioWatch_ = nullptr;
  KstDelete(videoHolder_);
  KstDelete(audioHolder_);
  for (uint8_t** buffer : {&black_, &playBuffer_, &redrawBuffer_}) {
    KstFree(*buffer);
    *buffer = nullptr;
  }
  blackSize_ = playSize_ = redrawSize_ = 0;
  composedVideo_ = mixedAudio_ = decodedVideo_ = nullptr;
  track_ = nullptr;
  decoder_ = nullptr;
  videoResync_ = audioResync_ = 1;
  ResetTimes();
  window_ = nullptr;
  shownSlice_ = shownTime_ = 0;
  enabled_ = 1;
  blackShown_ = 0;
  pauseAfterFrame_ = 0;
  endFn_ = nullptr;
  endUser_ = nullptr;
  videoIdle_ = audioIdle_ = 0;
  audioFlush_ = 0;
  ended_ = 0;
  audioAbort_ = 0;
  return KST_OK;
}

void CPreviewOutput::ResetTimes() {
  videoBase_ = videoLast_ = audioBase_ = audioLast_ = kNone;
  endReported_ = 0;
}

uint32_t CPreviewOutput::WaitIdle() {
  enabled_ = 0;
  audioAbort_ = 1;
  for (int i = 0; i < 10 && !(videoIdle_ && audioIdle_); ++i) SleepMs(10);
  // Both threads idle means no frame is in a renderer's hands any more; the
  // enabled flag keeps them so until play or pause.
  if (!(videoIdle_ && audioIdle_)) return KST_ERR_POSTPROC;
  videoResync_ = audioResync_ = 1;
  ResetTimes();
  return KST_OK;
}

uint32_t CPreviewOutput::SetState(uint32_t state) {
  if (state == kKstPlaying) {
    audioAbort_ = 0;
    enabled_ = 1;
    videoResync_ = audioResync_ = 1;
  } else if (state == kKstPaused) {
    audioAbort_ = 0;
    enabled_ = 1;
  } else if (state == kKstStopped || state == kKstSeeking) {
    if (videoThread_ && audioThread_) {
      if (uint32_t r = WaitIdle()) return r;
    } else {
      enabled_ = 0;
    }
    if (state == kKstStopped) {
      videoResync_ = audioResync_ = 1;
      ResetTimes();
      if (videoHolder_) {
        ShowBlack();
        videoHolder_->Close();
      }
    }
  }
  state_ = state;
  return KST_OK;
}

uint32_t CPreviewOutput::SetPlayWindow(uint32_t, KstWindow window) {
  if (videoHolder_) videoHolder_->SetPlayWindow(window);
  if (audioHolder_) audioHolder_->SetPlayWindow(window);
  window_ = window;
  return KST_OK;
}

uint32_t CPreviewOutput::SetDisplayCallback(KST_DisplayCallback fn, void* user) {
  if (!videoHolder_) return KST_ERR_CALLORDER;
  return videoHolder_->SetDisplayCallback(fn, user);
}

uint32_t CPreviewOutput::SetPlayEndCallback(KST_PlayEndCallback fn, void* user) {
  endFn_ = nullptr;
  endUser_ = user;
  endFn_ = fn;
  return KST_OK;
}

uint32_t CPreviewOutput::GetPlayPosition(KST_PLAY_POSITION* position) {
  PlatScopedLock hold(&lock_);
  if (!position) return KST_ERR_PARAMETER;
  if (!videoHolder_) return KST_ERR_CALLORDER;
  if (uint32_t r = videoHolder_->GetShownFrameInfo(&position->sliceIndex, position)) return r;
  if (ended_ && track_) position->time = track_->GetTotal();
  return KST_OK;
}

uint32_t CPreviewOutput::GetCurrentFrame(uint8_t** data, uint32_t* length) {
  FrameSlot* last = composedVideo_ ? composedVideo_->GetLastSlot() : nullptr;
  if (!last || !last->header || !last->data || last->dataLength == 0) return KST_ERR_FAIL;
  if (data) *data = last->data;
  if (length) *length = last->dataLength;
  return KST_OK;
}

uint32_t CPreviewOutput::PauseAfterFrame() {
  pauseAfterFrame_ = 1;
  return KST_OK;
}

uint32_t CPreviewOutput::ShowPicture(FrameSlot* slot, uint8_t*& buffer, uint32_t& size) {
  const KstFrameHeader* h = slot->header;
  const uint64_t luma = static_cast<uint64_t>(h->width) * h->height;
  if (luma == 0 || luma * 3 / 2 > slot->dataLength) return videoHolder_->InputData(slot, reserved_);
  // The pools keep Cr before Cb; the display takes Cb first.
  const uint32_t quarter = static_cast<uint32_t>(luma / 4);
  if (!Reserve(buffer, size, slot->dataLength)) return KST_ERR_RESOURCE;
  std::memcpy(buffer, slot->data, luma);
  std::memcpy(buffer + luma, slot->data + luma + quarter, quarter);
  std::memcpy(buffer + luma + quarter, slot->data + luma, quarter);
  FrameSlot view = *slot;
  view.data = buffer;
  view.dataLength = static_cast<uint32_t>(luma * 3 / 2);
  return videoHolder_->InputData(&view, reserved_);
}

void CPreviewOutput::ShowBlack() {
  PlatScopedLock hold(&lock_);
  if (!composedVideo_ || !videoHolder_) return;
  FrameSlot* last = composedVideo_->GetLastSlot();
  if (!last || !last->header) return;
  const uint32_t luma = uint32_t{last->header->width} * last->header->height;
  if (!Reserve(black_, blackSize_, last->dataLength > luma * 3 / 2 ? last->dataLength : luma * 3 / 2)) return;
  std::memset(black_, 0, luma);
  std::memset(black_ + luma, 128, luma / 2);
  FrameSlot view = *last;
  view.data = black_;
  view.dataLength = luma * 3 / 2;
  videoHolder_->InputData(&view, reserved_);
}

void CPreviewOutput::Refresh() {
  PlatScopedLock hold(&lock_);
  KstWindow window = window_;
  if (!composedVideo_ || !videoHolder_ || !GLM_IsWindow(window) || !GLM_IsWindowVisible(window)) return;
  if (track_ && track_->GetCount() > 0) {
    FrameSlot* last = composedVideo_->GetLastSlot();
    if (!last || !last->header) return;
    ShowPicture(last, redrawBuffer_, redrawSize_);
    videoLast_ = last->header->timelineTime;
  } else if (!blackShown_) {
    blackShown_ = 1;
    ShowBlack();
    composedVideo_->ClearLastSlot();
  }
}

uint32_t CPreviewOutput::EndTest() {
  const uint32_t total = track_->GetTotal();
  const bool end = shownSlice_ == track_->GetCount() && composedVideo_->GetFilledCount() == 0 &&
                   decodedVideo_->GetFilledCount() == 0 && shownTime_ >= 1000 && decoder_->SliceFinished() &&
                   (shownTime_ > total ? shownTime_ - total : total - shownTime_) <= 1000 && !audioFlush_;
  // Called without the stage lock: the callback may call back into the engine.
  // Reported once per run: when the composer lags behind the output, several
  // pictures in a row can each find the end condition holding.
  if (end && !endReported_.exchange(1)) {
    if (KST_PlayEndCallback fn = endFn_.load()) fn(endUser_.load());
  }
  return end ? 1 : 0;
}

unsigned CPreviewOutput::VideoThread(void* self) {
  static_cast<CPreviewOutput*>(self)->VideoLoop();
  return 0;
}

unsigned CPreviewOutput::AudioThread(void* self) {
  static_cast<CPreviewOutput*>(self)->AudioLoop();
  return 0;
}

void CPreviewOutput::VideoLoop() {
  uint32_t previous = 0;
  for (;;) {
    const uint32_t state = state_;
    if (state == kKstIdle) break;
      if (state == kKstConstructed || state == kKstStopped || state == kKstExporting || !enabled_) {
      videoIdle_ = 1;
      SleepMs(10);
      continue;
    }
    videoIdle_ = 0;
    if (state == kKstPaused) {
      Refresh();
      SleepMs(10);
      continue;
    }
    FrameSlot* slot = composedVideo_->GetReadableSlot();
    if (!slot) {
      Refresh();
      SleepMs(10);
      continue;
    }
    const uint32_t t = slot->header ? slot->header->timelineTime : kNone;
    if (t == kNone) {
      SleepMs(10);
      continue;
    }
    if (videoResync_) {
      videoBase_ = videoLast_ = t;
      Plat_TimerRestart(videoWatch_);
      previous = 0;
      videoResync_ = 0;
      ended_ = EndTest();
      continue;
    }
    uint32_t e = 0;
    if (Plat_TimerElapsed(videoWatch_, &e) != 0 || e < previous) {
      videoResync_ = 1;
      continue;
    }
    previous = e;
    if (t - videoLast_ >= 101) {
      // A jump forwards by more than 100 ms, or any step back.
      videoResync_ = 1;
      continue;
    }
    const int64_t d = static_cast<int64_t>(static_cast<uint32_t>(t - videoBase_)) - e;
    if (d >= 25) {
      SleepMs(5);
      if (d > 1000) SleepMs(100);
      continue;
    }
    shownSlice_ = slot->header->sliceNumber;
    shownTime_ = t;
    // The picture becomes the pool's last frame before it is drawn: the
    // display callback announces it and a snapshot may be asked for at once,
    // while a slow first draw (the display being set up) is still running.
    // A released slot stays intact until the next release, and the last
    // frame takes it over, so the picture is drawn from there.
    const bool becomesLast = slot->kind != 1;
    if (!becomesLast) ShowPicture(slot, playBuffer_, playSize_);
    composedVideo_->ReleaseSlot();
    if (becomesLast) {
      // A picture the renderer refuses (hidden window) is dropped all the same.
      FrameSlot* shown = composedVideo_->GetLastSlot();
      if (shown && shown->header) ShowPicture(shown, playBuffer_, playSize_);
    }
    videoLast_ = t;
    if (d < -24) videoResync_ = 1;
    if (pauseAfterFrame_) {
      state_ = kKstPaused;
      pauseAfterFrame_ = 0;
    }
    audioFlush_ = 0;
    ended_ = EndTest();
  }
}

void CPreviewOutput::AudioLoop() {
  uint32_t previous = 0;
  for (;;) {
    const uint32_t state = state_;
    if (state == kKstIdle) break;
    // Nothing is output before the first state or after the end of the
    // edit; the thread counts as idle then, so stop and seek find it so.
    if (state == kKstConstructed || ended_) {
      audioIdle_ = 1;
      SleepMs(10);
      continue;
    }
    if (audioFlush_) {
      mixedAudio_->Reset();
      SleepMs(10);
      continue;
    }
    if (state == kKstPaused || state == kKstStopped || state == kKstExporting || !enabled_) {
      audioIdle_ = 1;
      SleepMs(10);
      continue;
    }
    audioIdle_ = 0;
    FrameSlot* slot = mixedAudio_->GetReadableSlot();
    const uint32_t t = slot && slot->header ? slot->header->timelineTime : kNone;
    if (t == kNone) {
      SleepMs(10);
      continue;
    }
    if (audioResync_) {
      audioBase_ = audioLast_ = t;
      Plat_TimerRestart(audioWatch_);
      previous = 0;
      audioResync_ = 0;
      continue;
    }
    uint32_t e = 0;
    if (Plat_TimerElapsed(audioWatch_, &e) != 0 || e < previous) {
      audioResync_ = 1;
      continue;
    }
    previous = e;
    const int64_t d = static_cast<int64_t>(static_cast<uint32_t>(t - audioBase_)) - e;
    if (d >= 20) {
      if (d > 20) SleepMs(5);
      if (d > 1000) SleepMs(100);
      continue;
    }
    // A block the renderer gave up on (stop, seek or teardown while the
    // device queue stayed full) stays in the pool.
    if (audioHolder_->InputData(slot, reserved_) == KST_ERR_BUFOVER) continue;
    audioLast_ = t;
    mixedAudio_->ReleaseSlot();
    if (d < -19) audioResync_ = 1;
  }
}
