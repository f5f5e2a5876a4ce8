// Building, wiring and tearing down the engine; the play state and its
// fan-out to the stages.
#include "edit_engine.h"

#include "gorvel.h"
#include "kst_memory.h"

#include <chrono>

namespace {

struct PoolShape {
  uint32_t count, slotSize;
};
constexpr PoolShape kPoolShapes[kPoolCount] = {
    {15, 0x300000},  // decoded video
    {15, 0xC0000},   // decoded audio
    {33, 0x300000},  // next-slice video: the first second of the next slice
    {15, 0x300000},  // composed video
    {15, 0xC0000},   // mixed audio
};

}  // namespace

CEditEngine::~CEditEngine() { Teardown(); }

uint32_t CEditEngine::Init() {
  Teardown();
  bool ok = !KstAllocationFails();
  if (ok) grv_ = GRV_CreateHandle(GRV_SESSION_MP3_FILE);
  ok = ok && grv_;
  for (uint32_t kind = 1; ok && kind <= 4; ++kind) {
    tracks_[kind - 1] = KstMakeUnique<CSliceTrack>();
    ok = tracks_[kind - 1] && tracks_[kind - 1]->SetKind(kind) == 1;
  }
  ok = ok && (snapshotter_ = KstMakeUnique<CSnapshotter>());
  for (int i = 0; ok && i < kPoolCount; ++i) {
    pools_[i] = KstMakeUnique<CFramePool>(kPoolShapes[i].count, kPoolShapes[i].slotSize);
    ok = pools_[i] && pools_[i]->Allocate() == 0;
  }
  // Tracks by kind: 1 video, 2 music, 3 text, 4 picture.
  ok = ok && (decoder_ = KstMakeUnique<CPreviewDecoder>()) &&
       decoder_->Init({Track(1), Pool(kDecodedVideo), Pool(kDecodedAudio), Pool(kNextSliceVideo)}) == 0;
  ok = ok && (composer_ = KstMakeUnique<CComposer>()) &&
       composer_->Init({Pool(kDecodedVideo), Pool(kDecodedAudio), Pool(kNextSliceVideo), Track(1), Track(3), Track(2),
                        Track(4), Pool(kComposedVideo), Pool(kMixedAudio)}) == 0;
  ok = ok && (output_ = KstMakeUnique<CPreviewOutput>()) &&
       output_->Init({Pool(kComposedVideo), Pool(kMixedAudio), Track(1)}) == 0;
  // The decoding sheds what would be shown late against the output's clock.
  if (ok) decoder_->SetPlayClock(output_->Clock());
  ok = ok && (fileCache_ = KstMakeUnique<CSliceFileCache>()) && fileCache_->Init({Track(2)}) == 0;
  ok = ok && (exporter_ = KstMakeUnique<CExportWorker>()) &&
       exporter_->Init({Pool(kComposedVideo), Pool(kMixedAudio), Track(1)}) == 0;
  if (!ok) {
    Teardown();
    return KST_ERR_RESOURCE;
  }
  return KST_OK;
}

uint32_t CEditEngine::Teardown() {
  // The export thread uses the decode stage and the pools: it ends first.
  if (exporter_) exporter_->SetState(kKstStopped);
  SetState(kKstSeeking);
  SetState(kKstIdle);
  if (snapshotter_) snapshotter_->Cancel();
  snapshotter_.reset();
  decoder_.reset();
  composer_.reset();
  output_.reset();
  exporter_.reset();
  clipMaker_.reset();
  fileCache_.reset();
  for (KstUnique<CSliceTrack>& track : tracks_) track.reset();
  if (grv_) GRV_DestroyHandle(grv_);
  grv_ = nullptr;
  for (KstUnique<CFramePool>& pool : pools_) pool.reset();
  FreePlaybackBuffers();
  return KST_OK;
}

uint32_t CEditEngine::SetState(uint32_t state) {
  // A settled stop gave the decode sessions back: a state that decodes makes
  // them again first, and nothing changes when they cannot be had.
  if (decoder_ && state != kKstStopped && state != kKstIdle && decoder_->MakeSessions() != KST_OK) {
    return KST_ERR_RESOURCE;
  }
  // The preview stages, in the order the frames go through them.
  bool settled = true;
  for (CStage* stage : {static_cast<CStage*>(decoder_.get()), static_cast<CStage*>(composer_.get()),
                        static_cast<CStage*>(output_.get())}) {
    if (stage && stage->SetState(state) != KST_OK) settled = false;
  }
  if (snapshotter_) {
    // The snapshot stage gives way to preview and export.
    if (state == kKstPlaying || state == kKstExporting) snapshotter_->SetFullSpeed(0);
    if (state == kKstPaused) snapshotter_->SetFullSpeed(1);
  }
  if (state == kKstStopped || state == kKstSeeking) EmptyPools();
  // Nothing plays after a stop: the emptied pools give their buffers' memory
  // back (a preview's frames held some 200 MB) and take it again frame by
  // frame at the next play, and the decode stage gives back its sessions
  // with their decoders' threads and pictures (made again at the next play
  // or seek). Only once every stage has settled, so no thread still fills or
  // reads a slot it took or decodes, and never under an export.
  const uint32_t exporting = exporter_ ? exporter_->State() : 0;
  if (state == kKstStopped && settled && exporting != kKstExporting && exporting != kKstPaused) {
    TrimPools();
    if (decoder_) decoder_->CloseSessions();
  }
  state_ = state;
  return KST_OK;
}

void CEditEngine::TrimPools() {
  for (KstUnique<CFramePool>& pool : pools_) {
    if (pool) pool->Trim();
  }
}

uint32_t CEditEngine::EmptyPools() {
  for (int i : {kDecodedVideo, kDecodedAudio, kNextSliceVideo, kMixedAudio}) {
    if (!pools_[i]) continue;
    pools_[i]->Reset();
    pools_[i]->ClearLastSlot();
  }
  // The last shown frame stays for snapshots, the cover and redraws.
  if (pools_[kComposedVideo]) pools_[kComposedVideo]->Reset();
  if (composer_) composer_->ResetStreamBuffer();
  return KST_OK;
}

// Preview and seeking are refused while an export runs: they would take the
// stages out of the export.
uint32_t CEditEngine::Play() {
  if (ExportActive()) return KST_ERR_CALLORDER;
  if (state_ == kKstPlaying) return KST_OK;
  if (VideoTrackEmpty()) return KST_ERR_CALLORDER;
  if (fileCache_) fileCache_->WaitConversion();
  return SetState(kKstPlaying);
}

uint32_t CEditEngine::Pause(uint32_t flag) {
  if (state_ == kKstExporting || ExportActive() || VideoTrackEmpty()) return KST_ERR_CALLORDER;
  if (flag == 1) return state_ == kKstPaused ? KST_ERR_CALLORDER : SetState(kKstPaused);
  if (flag == 0) return state_ == kKstPlaying ? KST_ERR_CALLORDER : SetState(kKstPlaying);
  return KST_ERR_PARAMETER;
}

// An export is ended by StopMux, never by the preview's stop.
uint32_t CEditEngine::Stop() {
  if (state_ == kKstExporting) return KST_ERR_CALLORDER;
  return state_ == kKstStopped ? KST_OK : SetState(kKstStopped);
}

uint32_t CEditEngine::SetPlayPosition(const KST_PLAY_POSITION* position) {
  if (!position) return KST_ERR_PARAMETER;
  if (state_ == kKstExporting || ExportActive() || VideoTrackEmpty()) return KST_ERR_CALLORDER;
  if (position->mode != 1) return KST_ERR_SUPPORT;
  // No slice holds the end of the timeline or a time past it: refused before
  // anything is emptied, so the preview goes on as it was (a seek refused
  // half way dropped the end of the run it had emptied).
  if (position->time >= tracks_[0]->GetTotal()) return KST_ERR_DECODER;
  for (int i : {kDecodedAudio, kMixedAudio}) {
    pools_[i]->Reset();
    pools_[i]->ClearLastSlot();
  }
  seekTarget_ = position->time;
  const uint32_t previous = state_;
  if (uint32_t r = SetState(kKstSeeking)) return r;
  output_->SetAudioFlush(1);
  // A refused seek puts the stages back, but never into the idle state of an
  // engine that has not played yet: that state ends their threads, and the
  // preview would never play again.
  if (uint32_t r = decoder_->Seek(position->time, previous == kKstPaused)) {
    if (previous != kKstIdle) SetState(previous);
    return r;
  }
  if (uint32_t r = composer_->Seek(position->time)) {
    if (previous != kKstIdle) SetState(previous);
    return r;
  }
  if (previous == kKstPaused) {
    // Show the first frame at the new place, then pause again: the output
    // says when it has taken the pause (a wait on its signal; five seconds
    // at most, for a file that gives no picture there, and long enough for
    // a busy machine to decode from the key frame before the target).
    output_->PauseAfterFrame(position->time);
    SetState(kKstPlaying);
    output_->WaitPauseTaken(KstClock::now() + std::chrono::seconds(5));
  }
  // The preview is at the target now, whether or not a position was read.
  RememberPlace(position->time);
  if (previous == kKstIdle) return KST_OK;
  return SetState(previous);
}

void CEditEngine::RememberPlace(uint32_t time) {
  uint32_t number = 0, offset = 0;
  if (!tracks_[0] || !tracks_[0]->TimeToSlice(time, &number, &offset) || number == 0) return;
  currentSlice_ = number;
  currentSliceTime_ = offset;
  currentTime_ = time;
}

void CEditEngine::RefreshPlace() {
  if (state_ != kKstPlaying && state_ != kKstPaused) return;
  KST_PLAY_POSITION shown{};
  if (GetPlayPosition(&shown) == KST_OK) RememberPlace(shown.time);
}

uint32_t CEditEngine::SetErrorCallback(KST_ErrorCallback callback, void* user) {
  if (!decoder_) return KST_ERR_CALLORDER;
  return decoder_->SetErrorCallback(callback, user);
}

uint32_t CEditEngine::GetTextRect(const char* text, uint32_t fontSize, uint32_t* width, uint32_t* height) {
  if (!composer_) return KST_ERR_CALLORDER;
  return composer_->MeasureText(text, fontSize, width, height);
}

uint32_t CEditEngine::SetTempFilePath(const char* folder) {
  if (!folder) return KST_ERR_PARAMETER;
  if (!fileCache_) return KST_ERR_CALLORDER;
  return fileCache_->SetTempPath(folder);
}
