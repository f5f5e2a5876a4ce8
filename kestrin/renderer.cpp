// The video and audio renderers of the preview and their holders.
#include "renderer.h"

#include <cstddef>
#include <cstring>

#include "glimra.h"
#include "kst_memory.h"
#include "plat.h"

// ---- CVideoRender ------------------------------------------------------------

CVideoRender::CVideoRender() { Plat_InitLock(&lock_); }

CVideoRender::~CVideoRender() {
  Close();
  Plat_DeleteLock(&lock_);
}

uint32_t CVideoRender::SetPlayWindow(KstWindow window) {
  window_ = window;
  return KST_OK;
}

uint32_t CVideoRender::SetUpDisplay() {
  if (!display_ && !(display_ = GLM_CreateHandle())) return 1;
  if (!GLM_Init(display_, 1, 2, 1)) return 2;
  if (!GLM_AddSubPort(display_, 0, 0)) return 3;
  if (!GLM_SetVerticalSyncPeriod(display_, 0, 0)) return 4;
  return 0;
}

uint32_t CVideoRender::InputData(FrameSlot* slot, void*) {
  if (!slot) return KST_ERR_PARAMETER;
  // A hidden or vanished window takes no pictures; the caller drops them.
  if (!GLM_IsWindow(window_) || !GLM_IsWindowVisible(window_)) return KST_ERR_PARAMETER;
  PlatScopedLock hold(&lock_);
  if (needsInit_) {
    // A failed set-up keeps the handle made so far and is tried again on the next frame.
    if (SetUpDisplay() != 0) return KST_ERR_RENDER;
    needsInit_ = 0;
  }
  const KstFrameHeader* header = slot->header;
  if (!header || slot->dataLength == 0 || header->width == 0 || header->height == 0) return KST_ERR_RENDER;
  if (fn_) {
    KST_DISPLAY_INFOR info{slot->data, slot->dataLength, header->width, header->height};
    fn_(&info, user_);
  }
  shown_ = *header;
  if (!display_) return KST_ERR_CALLORDER;
  // The display layer reads width x height x 3 / 2 bytes: a shorter frame is refused.
  if (static_cast<uint64_t>(header->width) * header->height * 3 / 2 > slot->dataLength ||
      !GLM_UpdateFrameData(display_, slot->data, header->width, header->height, 0)) {
    return KST_ERR_RENDER;
  }
  return GLM_Display(display_, 0, window_) ? KST_OK : KST_ERR_RENDER;
}

uint32_t CVideoRender::SetVolume(uint16_t) { return KST_ERR_SUPPORT; }

uint32_t CVideoRender::Close() {
  if (display_) {
    GLM_DelSubPort(display_, 0);
    GLM_DestroyHandle(display_);
    display_ = nullptr;
  }
  // The display callback stays: the caller set it for the play window, and
  // the next play after a stop shows its pictures to it as before.
  needsInit_ = 1;
  shown_ = KstFrameHeader{};
  return KST_OK;
}

uint32_t CVideoRender::SetDisplayCallback(KST_DisplayCallback fn, void* user) {
  fn_ = fn;
  user_ = user;
  return KST_OK;
}

uint32_t CVideoRender::GetShownFrameInfo(uint32_t* sliceIndex, KST_PLAY_POSITION* position) {
  *sliceIndex = shown_.sliceNumber - 1;
  position->sliceTime = shown_.sliceTime;
  position->time = shown_.timelineTime;
  return KST_OK;
}

uint32_t CVideoRender::CloseLocked() {
  PlatScopedLock hold(&lock_);
  return Close();
}

// ---- CSonvik ----------------------------------------------------------------

CSonvik::~CSonvik() { Close(); }

uint32_t CSonvik::SetPlayWindow(KstWindow) { return KST_ERR_SUPPORT; }

uint32_t CSonvik::InputData(FrameSlot* slot, void*) {
  if (!slot || !slot->data || !slot->header) return KST_ERR_PARAMETER;
  AudioFormat format;
  static_assert(offsetof(KstFrameHeader, width) + sizeof(AudioFormat) == sizeof(KstFrameHeader),
                "the audio format runs to the end of the header");
  std::memcpy(&format, &slot->header->width, sizeof format);
  const bool formatChanged = format.channels != format_.channels || format.sampleRate != format_.sampleRate ||
                             format.bytesPerSecond != format_.bytesPerSecond;
  if ((needsOpen_ && !silent_) || formatChanged) {
    format_ = format;
    sonvik::PcmFormat pcm;
    pcm.channels = format.channels;
    pcm.bitsPerSample = format.bits;
    pcm.sampleRate = format.sampleRate;
    pcm.bytesPerSecond = format.bytesPerSecond;
    silent_ = !output_.Open(pcm);
    needsOpen_ = 0;
    if (silent_) {
      // No sound device (none there, or it cannot be opened): the preview
      // goes on without sound instead of trying again for every block.
      Plat_DebugLine("kestrin: ", "no sound output can be opened; the preview plays silent\n");
    }
  }
  if (silent_) return KST_OK;
  switch (output_.Write(slot->data, slot->dataLength)) {
    case sonvik::WriteResult::kTaken: return KST_OK;
    case sonvik::WriteResult::kFull: return KST_ERR_BUFOVER;
    default: return KST_ERR_RENDER;
  }
}

uint32_t CSonvik::GetQueued(uint32_t* bytes, uint32_t* bytesPerSecond) {
  if (!bytes || !bytesPerSecond) return KST_ERR_PARAMETER;
  if (silent_ || needsOpen_) return KST_ERR_RENDER;
  return output_.Queued(bytes, bytesPerSecond) ? KST_OK : KST_ERR_RENDER;
}

uint32_t CSonvik::SetVolume(uint16_t volume) {
  volume_ = volume;
  return KST_OK;
}

uint32_t CSonvik::Close() {
  output_.Close();
  // Without an output the next block opens one, also when a reopen for a new
  // format failed after the format was taken over.
  needsOpen_ = 1;
  silent_ = false;
  return KST_OK;
}

uint32_t CSonvik::SetDisplayCallback(KST_DisplayCallback, void*) { return KST_ERR_SUPPORT; }

uint32_t CSonvik::GetShownFrameInfo(uint32_t*, KST_PLAY_POSITION*) { return KST_ERR_SUPPORT; }

uint32_t CSonvik::CloseLocked() { return KST_ERR_SUPPORT; }

// ---- CRendererHolder ----------------------------------------------------------

CRendererHolder::~CRendererHolder() {
  if (renderer_) renderer_->Close();
}

uint32_t CRendererHolder::Create() {
  if (renderer_) renderer_->Close();
  renderer_.reset();
  if (mediaCode_ == kKstMediaVideo) {
    renderer_ = KstMakeUnique<CVideoRender>();
  } else if (mediaCode_ == kKstMediaAudio) {
    renderer_ = KstMakeUnique<CSonvik>();
  } else {
    return KST_ERR_SUPPORT;
  }
  if (!renderer_) return KST_ERR_RESOURCE;
  // The audio renderer refuses a display callback; that is no failure.
  renderer_->SetDisplayCallback(fn_, user_);
  return KST_OK;
}

uint32_t CRendererHolder::SetPlayWindow(KstWindow window) {
  window_ = window;
  return renderer_ ? renderer_->SetPlayWindow(window) : KST_ERR_RENDER;
}

uint32_t CRendererHolder::InputData(FrameSlot* slot, void* reserved) {
  uint32_t made = KST_OK;
  if (!renderer_) {
    made = Create();
    if (renderer_) renderer_->SetPlayWindow(window_);
  }
  if (renderer_ && made == KST_OK) return renderer_->InputData(slot, reserved);
  return made;
}

uint32_t CRendererHolder::SetDisplayCallback(KST_DisplayCallback fn, void* user) {
  if (renderer_) return renderer_->SetDisplayCallback(fn, user);
  fn_ = fn;
  user_ = user;
  return KST_OK;
}

uint32_t CRendererHolder::GetShownFrameInfo(uint32_t* sliceIndex, KST_PLAY_POSITION* position) {
  if (!sliceIndex || !position) return KST_ERR_PARAMETER;
  if (!renderer_) return KST_ERR_CALLORDER;
  return renderer_->GetShownFrameInfo(sliceIndex, position);
}

uint32_t CRendererHolder::GetQueued(uint32_t* bytes, uint32_t* bytesPerSecond) {
  return renderer_ ? renderer_->GetQueued(bytes, bytesPerSecond) : KST_ERR_CALLORDER;
}

uint32_t CRendererHolder::Close() { return renderer_ ? renderer_->CloseLocked() : KST_ERR_CALLORDER; }
