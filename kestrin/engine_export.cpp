// The engine's export control: the cover and the opening and closing clips,
// starting, pausing, polling and stopping a timeline export, and the
// pictures-to-clip job.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "composer.h"
#include "edit_engine.h"
#include "kst_memory.h"
#include "mproc.h"
#include "photo_range.h"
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

namespace {

// A JPEG picture decoded into Y, V, U order, in video range.
struct DecodedPicture {
  std::vector<uint8_t> data;
  uint32_t width = 0, height = 0;
};

int TakePicture(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  auto* out = static_cast<DecodedPicture*>(user);
  if (!out || !info || info->kind != GRV_FRAME_YUV420 || !data || !*data || !length) return 0;
  const size_t w = info->width, h = info->height, luma = w * h, chroma = (w / 2) * (h / 2);
  if (!w || !h || (w | h) & 1 || static_cast<size_t>(*length) < luma + 2 * chroma) return 0;
  // The decode library's order is the session's: Y, V, U.
  const auto* picture = static_cast<const uint8_t*>(*data);
  out->data.assign(picture, picture + luma + 2 * chroma);
  KstPhotoToVideoRange(out->data.data(), w, h);
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  return 0;
}

// Decodes a JPEG file (shown as its recorded orientation asks) and fits it
// into width x height keeping its shape, black bands filling the rest.
bool DecodeScaled(const char* path, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
  DecodedPicture picture;
  GRV_HANDLE session = GRV_CreateHandle(GRV_SESSION_PICTURE);
  if (!session) return false;
  GRV_INPUT_PARAM p{};
  p.path = path;
  p.end = 0xFFFFFFFFu;
  p.callback = &TakePicture;
  p.user = &picture;
  // A large picture is decoded at 1/2, 1/4 or 1/8 while it still covers the
  // size it is scaled to.
  const bool decoded = GRV_SetPictureCover(session, width, height) == GRV_OK && GRV_InputParam(session, &p) == GRV_OK &&
                       !picture.data.empty();
  GRV_DestroyHandle(session);
  if (!decoded) return false;
  const size_t size = static_cast<size_t>(width) * height * 3 / 2;
  if (picture.width != width || picture.height != height) {
    MPROC_CONTEXT* mproc = nullptr;
    if (MPROC_Create(&mproc) != MPROC_OK) return false;
    picture.data.resize(std::max(picture.data.size(), size));
    uint8_t* scratch = nullptr;
    uint32_t scratchCapacity = 0;
    const bool fitted = kstcompose::FitBetweenBands(
        mproc, picture.data.data(), static_cast<uint32_t>(picture.data.size()), static_cast<int32_t>(picture.width),
        static_cast<int32_t>(picture.height), static_cast<int32_t>(width), static_cast<int32_t>(height),
        MPROC_CR_FIRST, &scratch, &scratchCapacity);
    KstFree(scratch);
    MPROC_Destroy(mproc);
    if (!fitted) return false;
  }
  out->assign(picture.data.begin(), picture.data.begin() + size);
  return true;
}

}  // namespace

// The cover is the frame now shown, or a JPEG picture scaled to the output
// size. A refused cover keeps the earlier one.
uint32_t CEditEngine::SetCover(uint32_t enable, const char* path) {
  if (state_ != kKstPaused || !output_) return KST_ERR_CALLORDER;
  if (!enable) {
    std::vector<uint8_t>().swap(cover_);
    return KST_OK;
  }
  if (path) {
    GRV_MEDIA_INFOR media;
    if (!grv_ || Probe(path, &media) != KST_OK || media.container != GRV_CONTAINER_JPEG) return KST_ERR_SUPPORT;
    std::vector<uint8_t> picture;
    if (!format_.width || !DecodeScaled(path, format_.width, format_.height, &picture)) return KST_ERR_SUPPORT;
    cover_.swap(picture);
    return KST_OK;
  }
  const size_t size = static_cast<size_t>(format_.width) * format_.height * 3 / 2;
  FrameSlot* shown = pools_[kComposedVideo] ? pools_[kComposedVideo]->GetLastSlot() : nullptr;
  if (!shown || !shown->data || !shown->header || shown->dataLength != size || size == 0) return KST_ERR_FAIL;
  // The cover goes to the export session as it is: in the session's order.
  if (shown->header->pixelFormat == kKstPixelYvu420) {
    cover_.assign(shown->data, shown->data + size);
  } else {
    cover_.resize(size);
    KstCopySwappingChroma(shown->data, format_.width, format_.height, cover_.data());
  }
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
// check creates the temporary file the movie is written under (exclusively,
// never through a link planted at its name), never the target itself.
uint32_t CEditEngine::MuxStart(const char* target, uint32_t mode) {
  if (!target || !*target) return KST_ERR_PARAMETER;
  if (mode > 1) return KST_ERR_PARAMETER;
  if (mode == 0 && (state_ != kKstStopped || !exporter_)) return KST_ERR_CALLORDER;
  // An empty timeline has nothing to export, as it has nothing to play.
  if (mode == 0 && VideoTrackEmpty()) return KST_ERR_CALLORDER;
  const std::string temp = KstPartialPath(target);
  // A folder that may not be written or a full disk is said as such: the
  // program tells the user what to change.
  if (const uint32_t made = KstCreatePartial(temp)) return made;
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
  if (uint32_t r = exporter_->Init({Pool(kComposedVideo), Pool(kMixedAudio), Track(1)})) return r;
  if (uint32_t r = exporter_->SetFrontTail(frontTail)) return r;
  if (uint32_t r = exporter_->SetOutputFormat(format_)) return r;
  EmptyPools();
  if (uint32_t r = SetState(kKstExporting)) return r;
  return exporter_->Start(target);
}

uint32_t CEditEngine::StartPictureClip(const char* target) {
  std::lock_guard<std::mutex> guard(clipMakerLock_);
  clipCancel_ = false;
  if (!clipMaker_ && !(clipMaker_ = KstMakeUnique<CPictureClipMaker>())) return KST_ERR_RESOURCE;
  clipMaker_->SetCancelFlag(&clipCancel_, &clipCancelSignal_);
  clipMaker_->Stop();
  return clipMaker_->Start(target);
}

uint32_t CEditEngine::GetMuxProgress(float* progress) {
  if (ExportActive()) return exporter_->GetProgress(progress);
  // A pictures-to-clip job answers its own progress. Its picture calls hold
  // the handle's lock as this call does, so none runs meanwhile.
  std::lock_guard<std::mutex> guard(clipMakerLock_);
  DropCancelledClip();
  if (!clipMaker_) return KST_ERR_CALLORDER;
  return clipMaker_->GetProgress(progress);
}

// A paused export (state 3 with the worker paused) can be resumed, polled and
// stopped.
uint32_t CEditEngine::PauseMux(uint32_t flag) {
  if (!ExportActive()) return KST_ERR_CALLORDER;
  if (flag == 0) SetState(kKstExporting);
  if (flag == 1) SetState(kKstPaused);
  if (flag > 1) return KST_OK;
  return exporter_->SetState(flag == 1 ? kKstPaused : kKstExporting);
}

uint32_t CEditEngine::StopMux(uint32_t mode) {
  if (mode == 0) {
    if (!ExportActive()) return KST_ERR_CALLORDER;
    // The worker ends before the stages stop and the pools are emptied, so
    // it never holds a slot of an emptied pool.
    exporter_->SetState(kKstStopped);
    SetState(kKstStopped);
    EmptyPools();
    return KST_OK;
  }
  if (mode == 1) {
    // A running picture call holds the maker's lock for its whole encode:
    // the flag reaches that encode, which stops at its next frame, and the
    // call ends the job (the partial clip removed) before it returns.
    clipCancel_ = true;
    clipCancelSignal_.Notify();
    std::unique_lock<std::mutex> guard(clipMakerLock_, std::try_to_lock);
    if (guard.owns_lock()) {
      DropCancelledClip();
    }
    return KST_OK;
  }
  return KST_ERR_PARAMETER;
}

// Ends the pictures-to-clip job when a stop asked for it; the caller holds
// the maker's lock.
bool CEditEngine::DropCancelledClip() {
  if (!clipCancel_) return false;
  if (clipMaker_) clipMaker_->Stop();
  clipMaker_.reset();
  clipCancel_ = false;
  return true;
}

uint32_t CEditEngine::SetPicPara(const KST_PIC_PARA* param) {
  std::lock_guard<std::mutex> guard(clipMakerLock_);
  DropCancelledClip();
  if (!clipMaker_) return KST_ERR_CALLORDER;
  return clipMaker_->SetParameters(param);
}

uint32_t CEditEngine::InputPicPath(const char* path) {
  std::lock_guard<std::mutex> guard(clipMakerLock_);
  DropCancelledClip();
  if (!clipMaker_) return KST_ERR_CALLORDER;
  // A job stopped on the way answers KST_ERR_CALLORDER from the maker; one
  // that finished before the stop came keeps its clip and its answer.
  const uint32_t result = clipMaker_->InputPicture(path);
  DropCancelledClip();
  return result;
}
