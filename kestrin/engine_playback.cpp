// The engine's preview operations on the output stage: window and callbacks,
// the play position, and the frame now shown as a JPEG file.
#include <cstring>

#include "edit_engine.h"
#include "jpegenc.h"
#include "kst_memory.h"

uint32_t CEditEngine::SetPlayWindow(uint32_t reserved, void* window) {
  if (!output_) return KST_ERR_CALLORDER;
  if (uint32_t r = output_->SetPlayWindow(reserved, window)) return r;
  // The frame now shown is drawn into the new window at once.
  output_->Refresh();
  return KST_OK;
}

uint32_t CEditEngine::SetPlayEndCallback(KST_PlayEndCallback callback, void* user) {
  if (!output_) return KST_ERR_CALLORDER;
  output_->SetPlayEndCallback(callback, user);
  return KST_OK;
}

uint32_t CEditEngine::SetDisplayCallback(KST_DisplayCallback callback, void* user) {
  if (!output_) return KST_ERR_CALLORDER;
  return output_->SetDisplayCallback(callback, user);
}

uint32_t CEditEngine::GetPlayPosition(KST_PLAY_POSITION* position) {
  if (!position) return KST_ERR_PARAMETER;
  if (!output_) return KST_ERR_CALLORDER;
  CSliceTrack* video = tracks_[0].get();
  position->total = video->GetTotal();
  if (state_ == kKstStopped) {
    position->time = position->sliceTime = position->sliceIndex = 0;
    return KST_OK;
  }
  const bool seeking = output_->AudioFlush() != 0;
  if (!seeking) {
    if (uint32_t r = output_->GetPlayPosition(position)) return r;
    // Until the preview has come within a second of a seek's target the
    // target is the position; the frames shown meanwhile are from before it.
    // A preview that has played on past the target, however long before this
    // query, is where it shows.
    if (seekTarget_ != 0) {
      if (static_cast<uint64_t>(position->time) + 1000 < seekTarget_) {
        position->time = seekTarget_;
      } else {
        seekTarget_ = 0;
      }
    }
  } else {
    position->time = seekTarget_;
  }
  uint32_t number = 0, offset = 0;
  video->TimeToSlice(position->time, &number, &offset);
  if (number == 0 && position->total > 0 && position->time > position->total) {
    // The frame shown lies past the track's end since slices were taken
    // off it (a card pulled out): the preview stands at the end now.
    position->time = position->total;
    video->TimeToSlice(position->time, &number, &offset);
  }
  if (number == 0) return KST_ERR_DEMUXER;
  position->sliceTime = offset;
  position->sliceIndex = number - 1;
  if (!seeking) {
    currentSlice_ = number;
    currentSliceTime_ = offset;
  }
  currentTime_ = position->time;
  return KST_OK;
}

void CEditEngine::FreePlaybackBuffers() {
  KstFree(jpegPicture_);
  jpegPicture_ = nullptr;
  jpegPictureSize_ = 0;
  MPROC_Destroy(mproc_);
  mproc_ = nullptr;
}

uint32_t CEditEngine::ScaleWorkPicture(uint16_t width, uint16_t height) {
  if (!mproc_ && MPROC_Create(&mproc_) != MPROC_OK) return KST_ERR_RESOURCE;
  MPROC_PICTURE picture{};
  picture.data = jpegPicture_;
  picture.size = static_cast<int32_t>(jpegPictureSize_);
  picture.width = format_.width;
  picture.height = format_.height;
  picture.boxWidth = width;
  picture.boxHeight = height;
  if (MPROC_ScalePicture(mproc_, &picture) != MPROC_OK) return KST_ERR_POSTPROC;
  jpegPictureSize_ = uint32_t{width} * height * 3 / 2;
  return KST_OK;
}

uint32_t CEditEngine::GetJPEG(KST_JPEG_PARAM* request) {
  if (!request) return KST_ERR_PARAMETER;
  if (!output_) return KST_ERR_CALLORDER;
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  uint16_t order = kKstPixelUnknown;
  if (output_->GetCurrentFrame(&frame, &length, &order) != KST_OK || !frame || length == 0) return KST_ERR_ENCODER;
  const uint32_t W = format_.width, H = format_.height;
  const uint64_t luma = uint64_t{W} * H;
  // The frame must be a whole picture of the output size.
  if (luma == 0 || luma * 3 / 2 > length) return KST_ERR_ENCODER;
  if (!jpegPicture_ || jpegPictureSize_ < length) {
    KstFree(jpegPicture_);
    jpegPictureSize_ = 0;
    jpegPicture_ = static_cast<uint8_t*>(KstAllocZeroed((size_t{length} + 63) & ~size_t{63}));
    if (!jpegPicture_) return KST_ERR_RESOURCE;
  }
  jpegPictureSize_ = length;
  // The encoder takes Cb first, as the pools keep it; a frame that says it
  // keeps Cr first is turned.
  if (order == kKstPixelYvu420) {
    KstCopySwappingChroma(frame, W, H, jpegPicture_);
  } else {
    std::memcpy(jpegPicture_, frame, luma * 3 / 2);
  }
  const int32_t w = request->width, h = request->height;
  uint32_t outW = W, outH = H;
  if (w != -1 && h != -1 && luma > uint64_t(int64_t{w} * h)) {
    if (W < static_cast<uint32_t>(w) || H < static_cast<uint32_t>(h)) return KST_ERR_PARAMETER;
    if (uint32_t r = ScaleWorkPicture(static_cast<uint16_t>(w), static_cast<uint16_t>(h))) return r;
    outW = static_cast<uint32_t>(w);
    outH = static_cast<uint32_t>(h);
  }
  const uint32_t done = Pemba_ConvertToJpeg(jpegPicture_, outW * outH * 3 / 2, static_cast<uint16_t>(outW),
                                            static_cast<uint16_t>(outH), JPEGENC_YUV420, request->buffer,
                                            request->capacity, &request->length);
  return done == 1 ? KST_OK : KST_ERR_ENCODER;
}

uint32_t CEditEngine::PickKeyFrames(const char* path, const KST_PICK_JPEG_PARAM* request) {
  if (!path || !request) return KST_ERR_PARAMETER;
  GRV_MEDIA_INFOR media;
  // Every video file the preview plays: the video file session reads the
  // key pictures of each of them.
  if (!grv_ || Probe(path, &media) != KST_OK || !PlaysAsVideoFile(media) || media.videoCount == 0) {
    return KST_ERR_SUPPORT;
  }
  if (!snapshotter_) return KST_ERR_CALLORDER;
  KstSnapshotJob job{};
  job.keyFrames = media.video[0].keyFrames;
  job.frames = media.video[0].frames;
  job.duration = media.video[0].duration;
  job.start = request->start;
  job.end = request->end;
  job.reserved = request->reserved;
  job.callback = request->callback;
  job.user = request->user;
  job.cancel = request->cancel;
  job.width = request->width;
  job.height = request->height;
  job.rotation = static_cast<uint16_t>(media.video[0].rotation);
  return snapshotter_->AddJob(path, &job);
}
