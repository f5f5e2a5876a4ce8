// The engine's export control: the cover and the opening and closing clips,
// starting, pausing, polling and stopping a timeline export, and the
// pictures-to-clip job.
#include <cstdio>
#include <cstring>

#include "edit_engine.h"
#include "kst_memory.h"
#include "picture_clip.h"

namespace {

constexpr size_t kMaxClipPath = 1023;  // a clip path and its terminator fit 1024 bytes

}  // namespace

bool CEditEngine::ExportActive() const {
  if (!exporter_) return false;
  return state_ == kKstExporting || (state_ == kKstPaused && exporter_->State() == kKstPaused);
}

uint32_t CEditEngine::SetFileFrontTail(const KST_FRONT_TAIL_PARAM* param) {
  if (!param) return KST_ERR_PARAMETER;
  switch (param->kind) {
    case KST_FRONT_COVER:
      if (state_ != kKstPaused || ExportActive()) return KST_ERR_CALLORDER;
      return SetCover(param->enable, param->path);
    case KST_FRONT_OPENING: return SetClip(&opening_, param->enable, param->path);
    case KST_FRONT_CLOSING: return SetClip(&closing_, param->enable, param->path);
    default: return KST_ERR_PARAMETER;
  }
}

// The cover is the frame now shown; a cover from a picture file needs the
// temporary-file stage's scaled decoding, which is not in place.
uint32_t CEditEngine::SetCover(uint32_t enable, const char* path) {
  if (state_ != kKstPaused || !output_) return KST_ERR_CALLORDER;
  if (!enable) {
    std::vector<uint8_t>().swap(cover_);
    return KST_OK;
  }
  if (path) return KST_ERR_SUPPORT;
  const size_t size = static_cast<size_t>(format_.width) * format_.height * 3 / 2;
  FrameSlot* shown = pools_[kComposedVideo] ? pools_[kComposedVideo]->GetLastSlot() : nullptr;
  if (!shown || !shown->data || shown->dataLength != size || size == 0) return KST_ERR_FAIL;
  cover_.assign(shown->data, shown->data + size);
  return KST_OK;
}

uint32_t CEditEngine::SetClip(std::string* clip, uint32_t enable, const char* path) {
  if (enable && !path) return KST_ERR_PARAMETER;
  if (path && std::strlen(path) > kMaxClipPath) return KST_ERR_PARAMETER;
  if (!enable) {
    clip->clear();
    return KST_OK;
  }
  GRV_MEDIA_INFOR media;
  if (!grv_ || Probe(path, &media) != KST_OK) return KST_ERR_SUPPORT;
  if (media.container == GRV_CONTAINER_JPEG) return KST_ERR_PARAMETER;
  *clip = path;
  return KST_OK;
}

// State and mode are checked before the target is touched; the writability
// check creates the temporary file the movie is written under, never the
// target itself.
uint32_t CEditEngine::MuxStart(const char* target, uint32_t mode) {
  if (!target || !*target) return KST_ERR_PARAMETER;
  if (mode > 1) return KST_ERR_PARAMETER;
  if (mode == 0 && (state_ != kKstStopped || !exporter_)) return KST_ERR_CALLORDER;
  const std::string temp = KstPartialPath(target);
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return KST_ERR_PARAMETER;
  std::fclose(f);
  const uint32_t r = mode == 0 ? StartExport(target) : StartPictureClip(target);
  if (r != KST_OK) std::remove(temp.c_str());
  return r;
}

uint32_t CEditEngine::StartExport(const char* target) {
  KstFrontTail frontTail;
  if (!cover_.empty()) {
    frontTail.cover = cover_.data();
    frontTail.coverLength = static_cast<uint32_t>(cover_.size());
  }
  frontTail.opening = opening_;
  frontTail.closing = closing_;
  if (uint32_t r = exporter_->Init({pools_[kComposedVideo], pools_[kMixedAudio], tracks_[0], decoder_})) return r;
  if (uint32_t r = exporter_->SetFrontTail(frontTail)) return r;
  if (uint32_t r = exporter_->SetOutputFormat(format_)) return r;
  decoder_->SetFrameGate(0);
  EmptyPools();
  SetState(kKstExporting);
  return exporter_->Start(target);
}

uint32_t CEditEngine::StartPictureClip(const char* target) {
  std::lock_guard<std::mutex> guard(clipMakerLock_);
  if (!clipMaker_ && !(clipMaker_ = KstNew<CPictureClipMaker>())) return KST_ERR_RESOURCE;
  clipMaker_->Stop();
  return clipMaker_->Start(target);
}

uint32_t CEditEngine::GetMuxProgress(float* progress) {
  if (!ExportActive()) return KST_ERR_CALLORDER;
  return exporter_->GetProgress(progress);
}

// A paused export (state 3 with the worker paused) can be resumed, polled and
// stopped.
uint32_t CEditEngine::PauseMux(uint32_t flag) {
  if (!ExportActive()) return KST_ERR_CALLORDER;
  if (flag == 0) SetState(kKstExporting);
  if (flag == 1) SetState(kKstPaused);
  return exporter_->Pause(flag);
}

uint32_t CEditEngine::StopMux(uint32_t mode) {
  if (mode == 0) {
    if (!ExportActive()) return KST_ERR_CALLORDER;
    // The worker ends before the stages stop and the pools are emptied, so
    // it never holds a slot of an emptied pool.
    exporter_->Stop();
    SetState(kKstStopped);
    EmptyPools();
    if (decoder_) decoder_->SetFrameGate(1);
    return KST_OK;
  }
  if (mode == 1) {
    std::lock_guard<std::mutex> guard(clipMakerLock_);
    if (clipMaker_) clipMaker_->Stop();
    KstDelete(clipMaker_);
    return KST_OK;
  }
  return KST_ERR_PARAMETER;
}

uint32_t CEditEngine::SetPicPara(const KST_PIC_PARA* param) {
  std::lock_guard<std::mutex> guard(clipMakerLock_);
  if (!clipMaker_) return KST_ERR_CALLORDER;
  return clipMaker_->SetParameters(param);
}

uint32_t CEditEngine::InputPicPath(const char* path) {
  std::lock_guard<std::mutex> guard(clipMakerLock_);
  if (!clipMaker_) return KST_ERR_CALLORDER;
  return clipMaker_->InputPicture(path);
}
