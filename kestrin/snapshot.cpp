// Key-frame thumbnails: the request queue, its worker and the decoder.
#include "snapshot.h"

#include <chrono>
#include <cstring>

#include "composer.h"
#include "formats/chroma_planes.h"
#include "formats/picture_turn.h"
#include "jpegenc.h"
#include "kst_memory.h"
#include "kst_util.h"

// ---- CSnapshotDecoder -----------------------------------------------------------

CSnapshotDecoder::CSnapshotDecoder() = default;

CSnapshotDecoder::~CSnapshotDecoder() { Release(); }

void CSnapshotDecoder::Release() {
  if (session_) {
    stopped_ = 1;
    GRV_Stop(session_);
    GRV_DestroyHandle(session_);
    session_ = nullptr;
  }
  MPROC_Destroy(mproc_);
  mproc_ = nullptr;
  KstFree(jpeg_);
  jpeg_ = nullptr;
  jpegCapacity_ = 0;
  KstFree(work_);
  work_ = nullptr;
  workCapacity_ = 0;
  KstFree(fit_);
  fit_ = nullptr;
  fitCapacity_ = 0;
  KstFree(path_);
  path_ = nullptr;
  BecomeIdle();
  needsSetUp_ = 1;
}

uint32_t CSnapshotDecoder::DecodeJob(const char* path, const KstSnapshotJob* job) {
  if (!path || !job) return KST_ERR_PARAMETER;
  if (!idle_) return KST_ERR_CALLORDER;
  const size_t length = std::strlen(path);
  if (length > kKstMaxPath) return KST_ERR_PARAMETER;
  if (needsSetUp_) {
    Release();
    bool ok = !KstAllocationFails() && (session_ = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE)) != nullptr;
    ok = ok && MPROC_Create(&mproc_) == MPROC_OK;
    ok = ok && (path_ = static_cast<char*>(KstAllocZeroed(kKstMaxPath + 1))) != nullptr;
    if (!ok) {
      Release();
      return KST_ERR_RESOURCE;
    }
    needsSetUp_ = 0;
  }
  std::memcpy(path_, path, length + 1);
  job_ = *job;
  delivered_ = 0;
  lastSent_ = 0;
  stopped_ = 0;
  idle_ = 0;
  GRV_INPUT_PARAM param{};
  param.path = path_;
  param.start = job->start;
  param.end = job->end;
  param.callback = OnFrame;
  param.user = this;
  param.audio = 0;
  param.keyFramesOnly = 1;
  param.motion = 0;
  if (GRV_InputParam(session_, &param) != GRV_OK) {
    // Nothing runs, so nothing will report the end: the decoder is free again.
    BecomeIdle();
    return KST_ERR_DECODER;
  }
  return KST_OK;
}

void CSnapshotDecoder::Stop() {
  stopped_ = 1;
  pace_.Notify();
  if (session_) GRV_Stop(session_);
  BecomeIdle();
}

void CSnapshotDecoder::BecomeIdle() {
  if (idle_.exchange(1) == 0 && idleSignal_) idleSignal_->Notify();
}

int CSnapshotDecoder::OnFrame(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  if (user) {
    static_cast<CSnapshotDecoder*>(user)->Frame(info, data ? static_cast<uint8_t*>(*data) : nullptr,
                                                length ? *length : 0);
  }
  return 0;
}

void CSnapshotDecoder::Deliver(uint16_t width, uint16_t height, const uint8_t* jpeg, uint32_t length,
                               uint32_t time, uint32_t last) {
  if (!job_.callback || stopped_) return;
  KST_KEYFRAME_JPEG record{};
  record.height = height;
  record.width = width;
  record.data = const_cast<uint8_t*>(jpeg);
  record.length = length;
  record.time = time;
  record.last = last;
  record.path = path_;
  if (last) lastSent_ = 1;
  job_.callback(&record, job_.user);
}

void CSnapshotDecoder::Frame(const GRV_FRAME_INFOR* info, uint8_t* data, int length) {
  const bool runEnded = !info && !data && length == 0;
  const bool lastOfRange = info && info->last;
  if (info && data && length > 0 && info->kind == GRV_FRAME_YUV420 && !stopped_) {
    if (!fullSpeed_) {
      // Thumbnails give way to preview and export: a picture every 200 ms.
      const uint64_t mark = pace_.Mark();
      if (!fullSpeed_ && !stopped_) pace_.WaitFrom(mark, KstClock::now() + std::chrono::milliseconds(200));
    }
    MPROC_PICTURE picture{};
    const bool ok = Prepare(info, data, length, &picture);
    const uint32_t size = static_cast<uint32_t>(picture.width) * static_cast<uint32_t>(picture.height) * 3 / 2;
    if (ok && size <= workCapacity_) {
      if (jpeg_ && jpegCapacity_ < size) {
        KstFree(jpeg_);
        jpeg_ = nullptr;
      }
      if (!jpeg_) {
        jpeg_ = static_cast<uint8_t*>(KstAllocZeroed(size));
        jpegCapacity_ = jpeg_ ? size : 0;
      }
      uint32_t jpegLength = 0;
      if (jpeg_ && Pemba_ConvertToJpeg(work_, size, static_cast<uint16_t>(picture.width),
                                       static_cast<uint16_t>(picture.height), JPEGENC_YUV420, jpeg_,
                                       jpegCapacity_, &jpegLength) == 1) {
        // The picture that makes up the file's key-frame count is the last one too.
        const uint32_t last = lastOfRange || (job_.keyFrames != 0 && delivered_ + 1 == job_.keyFrames);
        ++delivered_;
        Deliver(static_cast<uint16_t>(picture.width), static_cast<uint16_t>(picture.height), jpeg_, jpegLength,
                info->time, last);
      }
    }
  }
  Ended(runEnded, lastOfRange);
}

bool CSnapshotDecoder::Prepare(const GRV_FRAME_INFOR* info, const uint8_t* data, int length,
                               MPROC_PICTURE* picture) {
  uint32_t w = info->width, h = info->height;
  const uint32_t bytes = w * h * 3 / 2;
  if (w == 0 || h == 0 || static_cast<uint32_t>(length) < bytes) return false;
  // The decode library's buffer is only lent for the call: the picture is
  // turned and scaled in a copy of its own, which also has room for the
  // asked size.
  const uint32_t asked = static_cast<uint32_t>(job_.width) * job_.height * 3 / 2;
  if (!kstcompose::GrowBuffer(&work_, &workCapacity_, bytes > asked ? bytes : asked)) return false;
  // (A picture of an odd side has no quarter-turned layout; it stays as it is.)
  const uint32_t turn = (w | h) & 1 ? 0 : formats::NormalTurn(job_.rotation);
  if (turn != 0) {
    formats::TurnPicture420(data, w, h, turn, work_);
    formats::TurnedSize(turn, info->width, info->height, &w, &h);
    // The JPEG encoder takes Y, U, V; the decode library gives Y, V, U.
    formats::SwapChromaPlanes420(work_, w, h);
  } else {
    formats::CopySwappingChroma420(data, w, h, work_);
  }
  picture->data = work_;
  picture->size = static_cast<int32_t>(workCapacity_);
  picture->width = static_cast<int32_t>(w);
  picture->height = static_cast<int32_t>(h);
  const int32_t W = job_.width, H = job_.height;
  // Pictures are only made smaller, never larger: one larger than the asked
  // size is scaled down keeping its shape and laid into a picture of that
  // size, black bands filling the rest. 4:2:0 pictures have even sides: an
  // odd asked size cannot be made.
  if (W == 0 || H == 0 || (picture->width <= W && picture->height <= H)) return true;
  if ((W | H) & 1) return false;
  const kstcompose::FitBox box = kstcompose::FitInside(picture->width, picture->height, W, H);
  picture->boxWidth = box.width;
  picture->boxHeight = box.height;
  if (MPROC_ScalePicture(mproc_, picture) != MPROC_OK) return false;
  if (box.width == W && box.height == H) return true;
  MPROC_PICTURE frame{};
  frame.data = work_;
  frame.size = static_cast<int32_t>(workCapacity_);
  frame.width = W;
  frame.height = H;
  if (!kstcompose::LayBetweenBands(mproc_, box, &frame, &fit_, &fitCapacity_)) return false;
  *picture = frame;
  return true;
}

void CSnapshotDecoder::Ended(bool runEnded, bool lastOfRange) {
  if (!runEnded && !lastOfRange) return;
  // A run whose last picture was not known as last, or was skipped, still
  // tells the caller that its request is finished.
  if (runEnded && !lastSent_) Deliver(0, 0, nullptr, 0, 0, 1);
  BecomeIdle();
}

// ---- CSnapshotter ----------------------------------------------------------------

CSnapshotter::CSnapshotter() { Plat_InitLock(&lock_); }

CSnapshotter::~CSnapshotter() {
  Release();
  Plat_DeleteLock(&lock_);
}

void CSnapshotter::Release() {
  if (thread_) {
    running_ = 0;
    wake_.Notify();
    Plat_WaitThread(thread_);
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  decoder_.reset();
  if (queue_) queue_->Clear();
  queue_.reset();
}

uint32_t CSnapshotter::AddJob(const char* path, const KstSnapshotJob* job) {
  if (!path || !job) return KST_ERR_PARAMETER;
  if (job->cancel) return Cancel();
  if (needsSetUp_) {
    // The old worker is ended before the lock is taken: it takes the lock itself.
    Release();
    PlatScopedLock hold(&lock_);
    queue_ = KstMakeUnique<CSliceTrack>();
    if (!queue_ || queue_->SetKind(1) != 1 || !(decoder_ = KstMakeUnique<CSnapshotDecoder>())) {
      queue_.reset();
      decoder_.reset();
      return KST_ERR_RESOURCE;
    }
    decoder_->SetIdleSignal(&wake_);
    needsSetUp_ = 0;
  }
  PlatScopedLock hold(&lock_);
  if (!running_) {
    running_ = 1;
    if (thread_) {
      // A worker told to end by Cancel: wait for it before starting the next.
      Plat_WaitThread(thread_);
      Plat_CloseThreadHandle(thread_);
    }
    thread_ = Plat_CreateThread(nullptr, Worker, this);
    if (!thread_) {
      running_ = 0;
      return KST_ERR_DECODER;
    }
  }
  if (!queue_) return KST_ERR_CALLORDER;
  KstSliceEntry entry{};
  entry.magic = kKstSliceMagic;
  entry.path = const_cast<char*>(path);
  entry.data = const_cast<KstSnapshotJob*>(job);
  entry.dataLength = sizeof(KstSnapshotJob);
  const uint32_t r = queue_->Insert(entry, -1) == 1 ? KST_OK : KST_ERR_RESOURCE;
  wake_.Notify();
  return r;
}

uint32_t CSnapshotter::Cancel() {
  running_ = 0;
  wake_.Notify();
  // Under the lock, so the stop never meets the worker starting a job.
  PlatScopedLock hold(&lock_);
  if (decoder_) decoder_->Stop();
  needsSetUp_ = 1;
  return KST_OK;
}

uint32_t CSnapshotter::CancelFile(const char* path) {
  if (!queue_ || !path) return KST_ERR_PARAMETER;
  PlatScopedLock hold(&lock_);
  if (std::strcmp(path, currentPath_) == 0) {
    if (decoder_) decoder_->Stop();
    return KST_OK;
  }
  KstSliceEntry* entry = nullptr;
  if (queue_->FindByPath(path, &entry) == 1) queue_->Delete(entry->number);
  return KST_OK;
}

void CSnapshotter::SetFullSpeed(uint32_t on) {
  if (decoder_) decoder_->SetFullSpeed(on);
}

unsigned CSnapshotter::Worker(void* self) {
  static_cast<CSnapshotter*>(self)->Run();
  return 0;
}

void CSnapshotter::WaitForWork(uint64_t mark) {
  if (running_) wake_.WaitFrom(mark);
}

void CSnapshotter::Run() {
  {
    PlatScopedLock hold(&lock_);
    currentPath_[0] = 0;
  }
  while (running_) {
    // Taken before the look at the queue and the decoder: a request queued
    // or a run ending after it ends the wait.
    const uint64_t mark = wake_.Mark();
    if (!queue_ || !decoder_) {
      WaitForWork(mark);
      continue;
    }
    const uint32_t waiting = queue_->GetCount();
    const bool idle = decoder_->IsIdle() != 0;
    if (waiting == 0 || !idle) {
      if (idle) {
        // Nothing is asked: the idle decoder gives its session back, and
        // with it the threads and pictures of the session's decoder (the
        // next request makes one again). Under the lock, as a cancel stops
        // the session under it.
        PlatScopedLock hold(&lock_);
        decoder_->Release();
      }
      WaitForWork(mark);
      continue;
    }
    decoder_->Stop();
    KstSnapshotJob job{};
    uint32_t r = KST_OK;
    char failedPath[kKstMaxPath + 1] = {};
    {
      PlatScopedLock hold(&lock_);
      currentPath_[0] = 0;
      KstSliceEntry* entry = nullptr;
      if (queue_->GetAt(&entry, 1) != 1 || !entry || !entry->data) {
        r = KST_ERR_FAIL;
        queue_->Delete(1);
      } else {
        std::strncpy(currentPath_, entry->path ? entry->path : "", kKstMaxPath);
        job = *static_cast<const KstSnapshotJob*>(entry->data);
        r = decoder_->DecodeJob(currentPath_, &job);
        // Started or not, the job leaves the queue: one that cannot start
        // would otherwise hold up every request behind it.
        queue_->Delete(1);
        if (r != KST_OK) {
          std::memcpy(failedPath, currentPath_, sizeof failedPath);
          currentPath_[0] = 0;
        }
      }
    }
    // A request that could not be read has left the queue: the next is looked at.
    if (r != KST_OK && r != KST_ERR_FAIL) {
      // Reported outside the lock: the callback may call back into the engine.
      KstDebugLog("snapshot request for %s not started (0x%08X)\n", failedPath, r);
      if (job.callback) {
        KST_KEYFRAME_JPEG record{};
        record.last = 1;
        record.path = failedPath;
        job.callback(&record, job.user);
      }
    }
  }
}

