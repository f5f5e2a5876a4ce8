/*
 * Drives one handle of the KST engine for the GUI: it edits slices, plays and seeks, stores
 * key-frame pictures and runs exports. Seeks go to a SeekWorker, and a play or pause asked while
 * that is busy is posted behind them, so the engine hears them in the order asked. The engine
 * answers through static callbacks whose user pointer is this object; the end of play and the
 * shown positions are queued back to the object's thread. Playing starts a poll timer that reports
 * progress in whole seconds until a stop.
 */
#include "EditOperator.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTimerEvent>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "CLanguageParser.h"
#include "CommonHelper.h"
#include "PictureFit.h"
#include "SliceEngineRecord.h"
#include "log_printf.h"

EditOperator* EditOperator::instance_ = nullptr;

// Creates the object on first use. The thread that makes this call becomes the QObject's thread,
// where its timer and queued slots run. If the constructor throws, the result is null and the next
// call tries again.
EditOperator* EditOperator::GetInstance() {
  if (!instance_) {
    try {
      instance_ = new EditOperator;
    } catch (...) {
      instance_ = nullptr;
    }
  }
  return instance_;
}

// The pointer goes back to null so a later GetInstance makes a new object; pointers handed out
// earlier dangle from here on.
void EditOperator::ReleaseInstance() {
  delete instance_;
  instance_ = nullptr;
}

// A handle that can't be created doesn't fail the construction: the object exists, and the methods
// that test handle_ return false.
EditOperator::EditOperator() : QObject(nullptr) {
  // The engine's thread reports the end; the play state changes on ours.
  connect(this, &EditOperator::Sig_PlayEnd, this, &EditOperator::OnPlayEnd, Qt::QueuedConnection);
  // The worker calls this on its own thread, so SeekOnWorker must stay clear of the play status
  // and the timer.
  seeker_ = std::make_unique<SeekWorker>(
      [this](uint32_t timeMs, SeekWorker::Shown* shown) { return SeekOnWorker(timeMs, shown); });
  connect(seeker_.get(), &SeekWorker::PositionShown, this, &EditOperator::OnPositionShown, Qt::QueuedConnection);
  InitHandle();
}

void EditOperator::OnPlayEnd() {
  // The signal was queued, so a pause or stop may have come in between. The late end is then
  // ignored, or it would pause and mark as ended a timeline that is no longer playing.
  if (!handle_ || playStatus_ != kPlaying) return;
  KST_PLAY_POSITION position;
  std::memset(&position, 0, sizeof position);
  // The play head goes to the end: the track's length comes with every
  // answer. The end is reported as the poll reports a position there (the
  // engine's time at the end is the length), so the time on the timeline
  // and the total are one whole second.
  KST_Edt_GetPlayPosition(handle_, &position);
  // A total of 0 gives no usable length, so no end is reported, but the pause below still happens.
  // A length of 12700 ms is reported as second 12 of 12.
  if (position.total > 0) {
    const uint32_t total = WholeSeconds(position.total);
    emit Sig_UpdatePlayProgress(static_cast<int>(position.sliceIndex), WholeSeconds(position.sliceTime), total, total);
  }
  // The pause is also accepted when a seek runs and the call is merely posted. The flag makes the
  // next Edt_Play go back to time 0 first.
  if (Edt_Pause()) {
    atEnd_ = true;
    KillProgressTimer();  // the end was just reported; a later poll would show the last picture's second
  }
}

// The worker uses the handle and the engine's callbacks use this object, so the worker goes first,
// then the handle, then the stored pictures.
EditOperator::~EditOperator() {
  seeker_.reset();  // a seek that runs ends before the handle goes
  DestroyHandle();
  QMutexLocker thumbs(&thumbnailLock_);
  thumbnails_.clear();
}

// Replaces a handle that exists. The setup calls are chained on ret, so the first refusal skips
// the rest and its code is the one logged.
bool EditOperator::InitHandle() {
  DestroyHandle();
  handle_ = KST_Sys_CreateHandle();
  if (!handle_) {
    NS_LOG_ERROR("EditOperator::InitHandle() KST_Sys_CreateHandle fail");
    return false;
  }
  uint32_t ret = KST_Edt_SetPlayEndCallback(handle_, &EditOperator::PlayEndCallback, this);
  if (ret == KST_OK) ret = KST_Edt_SetErrorInforCallback(handle_, &EditOperator::ErrorCallback, this);
  if (ret == KST_OK) ret = KST_Edt_SetDisplayCallback(handle_, &EditOperator::DisplayCallback, this);
  if (ret == KST_OK) ret = KST_Edt_SetTempFilePath(handle_, CommonHelper::GetUserTempPath().toUtf8().constData());
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::InitHandle() fail nRet=%x", ret);
    return false;
  }
  return true;
}

void EditOperator::DestroyHandle() {
  if (!handle_) return;
  // The destructor has already reset the worker, hence the test. When InitHandle replaces a
  // handle, the seeks still waiting were meant for the old one.
  if (seeker_) seeker_->Cancel();
  KillProgressTimer();
  KST_Sys_DestroyHandle(handle_);
  handle_ = nullptr;
}

// An id of 0 stands for no timer, the same value startTimer returns when it fails, so calling this
// twice does no harm.
void EditOperator::KillProgressTimer() {
  if (progressTimerId_ != 0) killTimer(progressTimerId_);
  progressTimerId_ = 0;
}

bool EditOperator::Edt_GetSourceMediaInfo(const char* path, KST_MEDIA_INFOR* info) {
  if (!handle_ || !path || !info) return false;
  const uint32_t ret = KST_Edt_GetSourceMediaInfor(handle_, path, info);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_GetSourceMediaInfo() fail nRet=%x", ret);
    return false;
  }
  return true;
}

bool EditOperator::Edt_InsertSlice(int index, KST_SLICE_INFOR* slice) {
  if (!handle_ || !slice || !slice->slice) return false;
  if (slice->kind == KST_SLICE_VIDEO) {
    const auto* v = static_cast<const KST_VIDEO_SLICE_INFOR*>(slice->slice);
    NS_LOG_INFO("EditOperator::Edt_InsertSlice() video index=%d path=%s fileLen=%u begin=%u len=%u volume=%u", index,
                v->path ? v->path : "", v->fileLength, v->inPoint, v->duration, v->volume);
  } else if (slice->kind == KST_SLICE_MUSIC) {
    const auto* m = static_cast<const KST_MUSIC_SLICE_INFOR*>(slice->slice);
    NS_LOG_INFO("EditOperator::Edt_InsertSlice() music index=%d path=%s fileLen=%u begin=%u len=%u volume=%u", index,
                m->path ? m->path : "", m->fileLength, m->inPoint, m->duration, m->volume);
  }
  // The engine takes 0 (first), -1 (last) or the number, counted from 1, of
  // the slice the new one goes before: index i goes before slice i + 1.
  const int32_t position = index >= 1 ? (index < INT32_MAX ? index + 1 : -1) : index;
  // Index 1 is sent as 2 and index 2 as 3, while 0 and -1 pass unchanged. INT32_MAX becomes -1,
  // since adding 1 to it would overflow.
  const uint32_t ret = KST_Edt_InsertSlice(handle_, 0, position, slice);
  // Stored on success too, where it is KST_OK, so it tells how the latest call that reached the
  // engine ended.
  lastInsertRefusal_ = ret;
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_InsertSlice() fail nRet=%x", ret);
    return false;
  }
  // An insert signals for video alone, while Edt_DeleteSlice signals for whatever kind it removed.
  if (slice->kind == KST_SLICE_VIDEO) emit Sig_VideoSliceNumChange();
  return true;
}

bool EditOperator::Edt_GetSliceCount(int kind, int* count) {
  if (!handle_ || !count) return false;
  *count = static_cast<int32_t>(KST_Edt_GetSliceCount(handle_, 0, static_cast<uint32_t>(kind)));
  // The engine's unsigned answer was cast to int32_t, so 0xFFFFFFFF reads as -1, which marks a
  // failure. The caller's count is left negative in that case.
  if (*count < 0) {
    NS_LOG_ERROR("EditOperator::Edt_GetSliceCount() fail");
    return false;
  }
  return true;
}

bool EditOperator::Edt_GetSliceRecord(int index, KST_SLICE_INFOR* slice) {
  if (!handle_ || !slice) return false;
  const uint32_t ret = KST_Edt_GetSliceInfor(handle_, 0, index, slice);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_GetSliceRecord() fail nRet=%x", ret);
    return false;
  }
  return true;
}

// The kind goes both ways: the engine gets the one asked for and may write another. What it wrote
// is handed back, even on failure, and decides what follows below.
bool EditOperator::Edt_DeleteSlice(int index, int* kind) {
  if (!handle_ || !kind) return false;
  uint32_t engineKind = static_cast<uint32_t>(*kind);
  const uint32_t ret = KST_Edt_DeletSlice(handle_, 0, index, &engineKind);
  *kind = static_cast<int>(engineKind);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_DeleteSlice() fail nRet=%x", ret);
    return false;
  }
  if (engineKind == KST_SLICE_VIDEO) {
    int videos = 0;
    if (!Edt_GetSliceCount(KST_SLICE_VIDEO, &videos)) return false;
    // Without a video slice there is nothing to play, so the playback and its poll end. Deleting
    // one of two videos leaves them running.
    if (videos == 0) Edt_Stop();
  }
  emit Sig_VideoSliceNumChange();
  return true;
}

// Returns -1 when refused, 1 when the store already has the file's pictures to the last one, and 2
// when the engine took the request and delivers them through KeyFrameCallback.
int EditOperator::Edt_PickJpegInFile(const QString& path, KST_PICK_JPEG_PARAM* request) {
  if (!handle_ || !request || path.isEmpty()) return -1;
  {
    QMutexLocker guard(&thumbnailLock_);
    const ThumbnailEntry* entry = thumbnails_.object(path);
    // An entry that isn't done doesn't count: the file is asked for again, and SaveThumbnail skips
    // the times it already has.
    if (entry && entry->done) return 1;
  }
  // The lock is released by now. KeyFrameCallback takes the same one, so holding it over the
  // engine call could block the delivery. These five fields are overwritten whatever the caller
  // put there.
  request->callback = &EditOperator::KeyFrameCallback;
  request->user = this;
  request->cancel = 0;
  request->width = 256;
  request->height = 144;
  const uint32_t ret = KST_Edt_PickJEPGInFile(handle_, path.toUtf8().constData(), request);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_PickJpegInFile() fail nRet=%x", ret);
    return -1;
  }
  return 2;
}

// Sends no signal, so a caller that changes a slice has to refresh its views itself.
bool EditOperator::Edt_ModifySliceRecord(int index, KST_SLICE_INFOR* slice) {
  if (!handle_ || !slice || !slice->slice) return false;
  if (slice->kind == KST_SLICE_VIDEO) {
    const auto* v = static_cast<const KST_VIDEO_SLICE_INFOR*>(slice->slice);
    NS_LOG_INFO("EditOperator::Edt_ModifySliceRecord() video index=%d path=%s fileLen=%u begin=%u len=%u volume=%u",
                index, v->path ? v->path : "", v->fileLength, v->inPoint, v->duration, v->volume);
  } else if (slice->kind == KST_SLICE_MUSIC) {
    const auto* m = static_cast<const KST_MUSIC_SLICE_INFOR*>(slice->slice);
    NS_LOG_INFO(
        "EditOperator::Edt_ModifySliceRecord() music index=%d path=%s fileLen=%u begin=%u len=%u volume=%u start=%u",
        index, m->path ? m->path : "", m->fileLength, m->inPoint, m->duration, m->volume, m->start);
  }
  const uint32_t ret = KST_Edt_ModifySliceInfor(handle_, 0, index, slice);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_ModifySliceRecord() fail nRet=%x", ret);
    return false;
  }
  return true;
}

bool EditOperator::Edt_SetPlayWindow(void* window) {
  if (!handle_) return false;
  const uint32_t ret = KST_Edt_SetPlayWindow(handle_, 0, window);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_SetPlayWindow() fail nRet=%x", ret);
    return false;
  }
  return true;
}

bool EditOperator::Edt_Play() {
  if (!handle_) return false;
  if (atEnd_) {
    // Played to its end: the timeline plays again from its beginning.
    // The seek goes first; the play follows it on the seek worker.
    atEnd_ = false;
    // The cleared record already has time 0, the beginning. Edt_SetPlayPosition refuses a mode
    // other than 1.
    KST_PLAY_POSITION start;
    std::memset(&start, 0, sizeof start);
    start.mode = 1;
    Edt_SetPlayPosition(&start);
  }
  // The lambda captures nothing, which lets it convert to the plain function pointer Transport
  // takes.
  return Transport(kPlaying, [](KST_HANDLE handle) -> uint32_t { return KST_Edt_Play(handle); });
}

// Runs a play or pause at once when the worker is idle, otherwise behind its seeks. The caller
// must have checked handle_. In the posted case true means accepted, not done, as the engine
// hasn't answered yet.
bool EditOperator::Transport(int status, uint32_t (*call)(KST_HANDLE)) {
  ++transportAsked_;
  if (!seeker_->Busy()) return TransportDone(status, call(handle_));
  // A seek waits or runs: the engine hears this after it, on the worker,
  // and the GUI goes on with the status asked for. A refusal restores the
  // status before it, unless another play, pause or stop came since.
  const uint64_t asked = transportAsked_;
  const int before = playStatus_;
  // With KST_OK passed in, this does no more than apply the wanted status ahead of the engine's
  // answer.
  TransportDone(status, KST_OK);
  KST_HANDLE handle = handle_;
  seeker_->Post([this, call, handle, status, before, asked] {
    const uint32_t ret = call(handle);
    if (ret == KST_OK) return;
    // The status, the timer and the counter belong to the GUI thread, so a refusal is carried back
    // there before anything is changed.
    QMetaObject::invokeMethod(
        this,
        [this, status, ret, before, asked] {
          TransportDone(status, ret);
          // If a refused play was request 5 and a pause has since made the counter 6, the pause's
          // status stays. If the counter is still 5, the status from before the play comes back,
          // with its timer if it was playing.
          if (asked == transportAsked_) ApplyStatus(before);
        },
        Qt::QueuedConnection);
  });
  return true;
}

// A failure leaves the status alone. A stop doesn't come through here, so what isn't a play is
// logged as a pause.
bool EditOperator::TransportDone(int status, uint32_t ret) {
  if (ret != KST_OK) {
    if (status == kPlaying)
      NS_LOG_ERROR("EditOperator::Edt_Play() fail nRet=%x", ret);
    else
      NS_LOG_ERROR("EditOperator::Edt_Pause() fail nRet=%x", ret);
    return false;
  }
  ApplyStatus(status);
  return true;
}

void EditOperator::ApplyStatus(int status) {
  if (status == kPlaying) {
    // One id is kept, so an earlier timer has to go before a new one starts, or it would tick on
    // with no way to end it.
    KillProgressTimer();
    progressTimerId_ = startTimer(kProgressIntervalMs);
  } else if (status == kStopped) {
    KillProgressTimer();
    // After a stop the next play no longer asks for the seek back to 0.
    atEnd_ = false;
  }
  // A pause keeps the poll running: only a stop ends it.
  playStatus_ = status;
  emit Sig_PlayStatusChange();
}

bool EditOperator::Edt_GetJPEG(KST_JPEG_PARAM* request) {
  if (!handle_ || !request) return false;
  const uint32_t ret = KST_Edt_GetJPEG(handle_, request);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_GetJPEG() fail nRet=%x", ret);
    return false;
  }
  return true;
}

bool EditOperator::Edt_Pause() {
  if (!handle_) return false;
  return Transport(kPaused, [](KST_HANDLE handle) -> uint32_t { return KST_Edt_Pause(handle, 1); });
}

// Unlike play and pause, the stop is called on the caller's thread even while a seek runs, so its
// result is the engine's own answer and the status changes after it.
bool EditOperator::Edt_Stop() {
  if (!handle_) return false;
  // The seeks that wait are meaningless after a stop; one that runs holds
  // the engine's lock, so the stop (and an export after it) follows it.
  seeker_->Cancel();
  // The stop counts as a newer request, so the late refusal of a posted play can't put an older
  // status back over it.
  ++transportAsked_;
  const uint32_t ret = KST_Edt_Stop(handle_);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_Stop() fail nRet=%x", ret);
    return false;
  }
  ApplyStatus(kStopped);
  return true;
}

// Returns true once the seek is handed to the worker. Whether it worked is told later by
// Sig_PlayPositionShown.
bool EditOperator::Edt_SetPlayPosition(KST_PLAY_POSITION* position) {
  if (!handle_ || !position) return false;
  if (position->mode != 1) {
    NS_LOG_ERROR("EditOperator::Edt_SetPlayPosition() fail mode=%u", position->mode);
    return false;
  }
  // The user has chosen a place, so the next play must start there and not go back to the
  // beginning.
  atEnd_ = false;
  seeker_->Seek(position->time);
  return true;
}

// Repeats the last time the worker reports as wanted, and falls back on the engine's current
// position if it has none.
bool EditOperator::SeekAgain() {
  if (!handle_) return false;
  KST_PLAY_POSITION position;
  std::memset(&position, 0, sizeof position);
  uint32_t wanted = 0;
  if (seeker_->LatestWanted(&wanted))
    position.time = wanted;
  else if (!Edt_GetPlayPosition(&position))
    return false;
  // Set after the lookup, because the engine may have written over the whole record.
  position.mode = 1;
  return Edt_SetPlayPosition(&position);
}

bool EditOperator::Seeking() const { return seeker_->Busy(); }

// Blocks the calling thread. The position reports are queued, so they can still arrive after this
// returns.
void EditOperator::WaitSeeksDone() { seeker_->WaitIdle(); }

// Runs on the worker's thread. It calls the engine directly because Edt_GetPlayPosition first
// waits for the worker to be idle, and here that would be a wait for itself.
bool EditOperator::SeekOnWorker(uint32_t timeMs, SeekWorker::Shown* shown) {
  KST_PLAY_POSITION position;
  std::memset(&position, 0, sizeof position);
  position.mode = 1;
  position.time = timeMs;
  const uint32_t ret = KST_Edt_SetPlayPosition(handle_, &position);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_SetPlayPosition() fail nRet=%x", ret);
    return false;
  }
  KST_PLAY_POSITION now;
  std::memset(&now, 0, sizeof now);
  // If the position can't be read back, the time asked for is reported in its place, and the seek
  // still counts as done.
  if (KST_Edt_GetPlayPosition(handle_, &now) != KST_OK) now.time = timeMs;
  shown->sliceIndex = static_cast<int>(now.sliceIndex);
  shown->sliceTimeMs = now.sliceTime;
  shown->timeMs = now.time;
  shown->totalMs = now.total;
  return true;
}

void EditOperator::OnPositionShown(quint32 wantedMs, bool ok, int sliceIndex, quint32 sliceTimeMs, quint32 timeMs,
                                   quint32 totalMs) {
  // Sent for a failed seek as well, so whoever waits for this time learns that it is over.
  emit Sig_PlayPositionShown(wantedMs, ok);
  // A moved preview reports where it stands at once, as the poll does; a
  // stopped one has nothing to show.
  if (!ok || playStatus_ == kStopped) return;
  emit Sig_UpdatePlayProgress(sliceIndex, WholeSeconds(sliceTimeMs), WholeSeconds(timeMs), WholeSeconds(totalMs));
}

// Can block the caller until the waiting seeks are through, and must not be called from the
// worker's thread.
bool EditOperator::Edt_GetPlayPosition(KST_PLAY_POSITION* position) {
  if (!handle_ || !position) return false;
  // A cut or a subtitle placed at the play position needs the position the
  // user asked for last, with its slice: the seeks asked before are let
  // finish first (the engine's lock would hold this call behind a running
  // one anyway).
  seeker_->WaitIdle();
  const uint32_t ret = KST_Edt_GetPlayPosition(handle_, position);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_GetPlayPosition() fail nRet=%x", ret);
    return false;
  }
  return true;
}

bool EditOperator::PlayTime(uint32_t* timeMs) {
  if (!handle_ || !timeMs) return false;
  seeker_->WaitIdle();
  KST_PLAY_POSITION position;
  std::memset(&position, 0, sizeof position);
  const uint32_t ret = KST_Edt_GetPlayPosition(handle_, &position);
  // At the end of the track a demuxer error still comes with a usable time. With a total of 5000,
  // that error is accepted at time 5000 and refused at 4999. On a refusal the caller's value isn't
  // touched.
  if (ret != KST_OK && !(ret == KST_ERR_DEMUXER && position.time >= position.total)) {
    NS_LOG_ERROR("EditOperator::PlayTime() fail nRet=%x", ret);
    return false;
  }
  *timeMs = position.time;
  return true;
}

// Gives the size of the last frame DisplayCallback saw. The fields are atomic because the engine's
// callback writes them, and either pointer may be null.
bool EditOperator::GetPictureSize(unsigned int* width, unsigned int* height) const {
  if (width) *width = pictureWidth_.load(std::memory_order_relaxed);
  if (height) *height = pictureHeight_.load(std::memory_order_relaxed);
  return true;
}

void EditOperator::timerEvent(QTimerEvent* event) {
  // Timers of the base class go on to QObject. The test for 0 keeps the poll off while no timer is
  // set.
  if (event->timerId() != progressTimerId_ || progressTimerId_ == 0) {
    QObject::timerEvent(event);
    return;
  }
  // The poll runs from Edt_Play to Edt_Stop: a paused preview keeps
  // reporting its (unchanged) position.
  KST_PLAY_POSITION position;
  std::memset(&position, 0, sizeof position);
  // A failed read skips this one report, and the timer tries again at its next tick.
  if (!Edt_GetPlayPosition(&position)) return;
  // Every time is in whole seconds, each truncated; the total is the video
  // track's (music and subtitles past its pictures are neither played nor
  // exported), the length every view shows (GetMovieTimeLen).
  emit Sig_UpdatePlayProgress(static_cast<int>(position.sliceIndex), WholeSeconds(position.sliceTime),
                              WholeSeconds(position.time), WholeSeconds(position.total));
}

// Adds one delivered picture to its file's entry and tells whether it was new. The entry is taken
// out, changed and put back under one lock, so GetThumbnail can't find the file missing in
// between.
bool EditOperator::SaveThumbnail(const KST_KEYFRAME_JPEG* picture) {
  const QString path = QString::fromUtf8(picture->path ? picture->path : "");
  bool added = false;
  {
    QMutexLocker guard(&thumbnailLock_);
    // Out of the store while it changes, then in again as the newest with
    // its new cost: the file being delivered is never the one that leaves.
    ThumbnailEntry* entry = thumbnails_.take(path);
    if (!entry) {
      entry = new ThumbnailEntry;
      entry->filePath = path;
    }
    // The engine ends a run that gave no last picture with an empty record:
    // the file is done, and there is no picture to keep.
    const bool ending = picture->last && (!picture->data || picture->length == 0);
    // A time that is already stored is skipped, so a second run over the same file adds nothing
    // and sends no signal.
    if (!ending && !entry->pictures.contains(picture->time)) {
      QImage image;
      // The upper limit is there because the length is cast to int for loadFromData.
      if (!picture->data || picture->length > static_cast<uint32_t>(INT_MAX) ||
          !image.loadFromData(picture->data, static_cast<int>(picture->length), "jpg")) {
        qDebug() << "EditOperator::SaveThumbnail() loadFromData() fail";
        // The null image is stored under its time like any other, adds 0 bytes, and keeps a later
        // delivery of that time from being decoded again.
        image = QImage();
      } else {
        image = FitPictureInto(image, QSize(kThumbWidth, kThumbHeight));
      }
      entry->pictures.insert(picture->time, image);
      entry->bytes += image.sizeInBytes();
      added = true;
    }
    // A file counts as done only once its last picture is in the store, so a
    // caller told it is done finds every picture.
    if (picture->last) entry->done = true;
    // A file larger than the whole budget counts as the budget: it stays,
    // alone, until another file's pictures come.
    const int cost = static_cast<int>(qBound<qint64>(1, entry->bytes, thumbnails_.maxCost()));
    // The cache owns the entry from here. QCache deletes an object at once if its cost is above
    // the maximum, hence the bound: with a budget of 100, an entry of 250 bytes costs 100 and
    // pushes the others out. One with no bytes costs 1.
    thumbnails_.insert(path, entry, cost);
  }
  if (picture->last) NS_LOG_INFO("%s 文件回调关键帧结束", path.toUtf8().constData());
  // Sent after the lock is released, so a directly connected slot can call GetThumbnail.
  if (added) emit Sig_NewThumbnail(path);
  return added;
}

// Finds the first picture at or after the time. With pictures at 0, 2000 and 4000 ms, 1500 gives
// the one at 2000. For 5000 the result is false while more may come, and the one at 4000 once the
// file is done. The check against the last key also keeps lowerBound from returning the end.
bool EditOperator::GetThumbnail(const QString& path, uint32_t timeMs, QImage* out) {
  if (!out) return false;
  QMutexLocker guard(&thumbnailLock_);
  const ThumbnailEntry* entry = thumbnails_.object(path);  // now the most recently used
  if (!entry || entry->pictures.isEmpty()) return false;
  const QMap<uint32_t, QImage>& pictures = entry->pictures;
  if (timeMs > pictures.lastKey()) {
    if (!entry->done) return false;  // more pictures may come
    *out = pictures.last();
    return true;
  }
  *out = pictures.lowerBound(timeMs).value();
  return true;
}

// True as soon as the file has an entry, even if it isn't done. Unlike GetThumbnail, this doesn't
// make the entry the most recently used.
bool EditOperator::HasThumbnails(const QString& path) {
  QMutexLocker guard(&thumbnailLock_);
  return thumbnails_.contains(path);
}

// Adds up the cache's costs, so a file above the budget counts as the budget and not with its real
// size.
qint64 EditOperator::ThumbnailBytes() {
  QMutexLocker guard(&thumbnailLock_);
  return thumbnails_.totalCost();
}

bool EditOperator::DeleteAllSlice() {
  for (int kind : {KST_SLICE_VIDEO, KST_SLICE_MUSIC, KST_SLICE_TEXT}) {
    int count = 0;
    if (!Edt_GetSliceCount(kind, &count)) continue;
    // Goes from the last slice down, so a deletion doesn't shift the indexes still to come. A
    // slice that can't be deleted is passed over.
    for (int i = count - 1; i >= 0; --i) {
      // Edt_DeleteSlice writes to its kind argument, so it gets a fresh copy each time.
      int k = kind;
      Edt_DeleteSlice(i, &k);
    }
  }
  return true;
}

// Gives the start of each video slice and the track's length in milliseconds. A failure can leave
// some starts in the list, so they count only when the result is true.
bool EditOperator::GetVideoTimeline(std::vector<uint32_t>* starts, uint32_t* total) {
  if (!handle_ || !starts || !total) return false;
  starts->clear();
  int count = 0;
  if (!Edt_GetSliceCount(KST_SLICE_VIDEO, &count)) return false;
  for (int i = 0; i < count; ++i) {
    SliceEngineRecord r(KST_SLICE_VIDEO);
    if (!Edt_GetSliceRecord(i, r.Record())) return false;
    starts->push_back(r.video.start);
  }
  // The track's length comes with the play position in every play state.
  KST_PLAY_POSITION position;
  std::memset(&position, 0, sizeof position);
  // The engine is asked directly, without waiting for seeks, because the length is wanted here and
  // not the place.
  KST_Edt_GetPlayPosition(handle_, &position);
  *total = count > 0 ? position.total : 0;
  return true;
}

uint32_t EditOperator::GetTotalTimeLen() {
  uint32_t total = 0;
  int count = 0;
  std::vector<uint32_t> starts;
  uint32_t videoMs = 0;
  if (!GetVideoTimeline(&starts, &videoMs)) return total;
  total = WholeSeconds(videoMs);
  for (int kind : {KST_SLICE_MUSIC, KST_SLICE_TEXT}) {
    if (!Edt_GetSliceCount(kind, &count)) return 0;
    for (int i = 0; i < count; ++i) {
      SliceEngineRecord r(static_cast<uint32_t>(kind));
      if (!Edt_GetSliceRecord(i, r.Record())) continue;
      // Start and length are cut to seconds one by one: 1900 ms plus 1900 ms gives 1 + 1 = 2,
      // although the sum of 3800 ms would give 3.
      const uint32_t end = kind == KST_SLICE_MUSIC ? r.music.start / 1000u + r.music.duration / 1000u
                                                   : r.text.start / 1000u + r.text.duration / 1000u;
      if (end > total) total = end;
    }
  }
  return total;
}

// Counts the video track alone, unlike GetTotalTimeLen. A result of 0 can mean an empty track or a
// failed query.
uint32_t EditOperator::GetMovieTimeLen() {
  std::vector<uint32_t> starts;
  uint32_t videoMs = 0;
  if (!GetVideoTimeline(&starts, &videoMs)) return 0;
  return WholeSeconds(videoMs);
}

int32_t EditOperator::GetAudioEndTime() {
  int count = 0;
  if (!Edt_GetSliceCount(KST_SLICE_MUSIC, &count)) return -1;
  // Stays -1 when there is no music slice or none can be read.
  int32_t result = -1;
  for (int i = 0; i < count; ++i) {
    SliceEngineRecord r(KST_SLICE_MUSIC);
    if (!Edt_GetSliceRecord(i, r.Record())) continue;
    const uint32_t end = r.music.start / 1000u + r.music.duration / 1000u;
    if (result == -1 || static_cast<uint32_t>(result) < end) result = static_cast<int32_t>(end + 1);
  }
  return result;
}

// A result of 0 means the engine has no such kind, and the callers below refuse it.
uint32_t EditOperator::ConvertSliceType(int kind) { return SliceEngineRecord::EngineKind(kind); }

bool EditOperator::GetSlice(int kind, int index, SliceInfo* info) {
  const uint32_t engineKind = ConvertSliceType(kind);
  if (engineKind == 0 || !info) return false;
  SliceEngineRecord r(engineKind);
  if (!Edt_GetSliceRecord(index, r.Record())) return false;
  r.ToSliceInfo(info);
  return true;
}

bool EditOperator::ModifySlice(int kind, int index, SliceInfo* info) {
  const uint32_t engineKind = ConvertSliceType(kind);
  // For a text slice strFilePath holds the text itself, so the fit is checked before the record is
  // filled.
  if (engineKind == 0 || !info || !SliceEngineRecord::TextFits(info->strFilePath)) return false;
  SliceEngineRecord r(engineKind);
  // The current record is read first and the edits are laid over it, so the change starts from
  // what the engine holds.
  if (!Edt_GetSliceRecord(index, r.Record()) || !r.ApplyEdits(*info)) return false;
  r.FitToFile(engineKind == KST_SLICE_VIDEO ? r.video.fileLength : r.music.fileLength);
  if (!Edt_ModifySliceRecord(index, r.Record())) {
    qDebug() << "EditOperator::ModifySlice() fail";
    return false;
  }
  return true;
}

bool EditOperator::InsertSlice(int kind, int index, SliceInfo* info) {
  // Cleared first, so a refusal before the engine is reached isn't taken for the code of an
  // earlier insert.
  lastInsertRefusal_ = 0;
  const uint32_t engineKind = ConvertSliceType(kind);
  if (engineKind == 0 || !info || !SliceEngineRecord::TextFits(info->strFilePath)) return false;
  SliceEngineRecord r(engineKind);
  if (!r.FromSliceInfo(*info)) return false;
  if (engineKind != KST_SLICE_TEXT) {
    // The studio's whole seconds may round a file's length up.
    KST_MEDIA_INFOR media;
    std::memset(&media, 0, sizeof media);
    // A file of 12700 ms handed over as 13 s would ask for 300 ms it doesn't have, so the real
    // length is passed on. If it can't be read, the record goes in as it is.
    if (KST_Edt_GetSourceMediaInfor(handle_, r.buffer, &media) == KST_OK) r.FitToFile(media.duration);
  }
  int count = 0;
  if (!Edt_GetSliceCount(static_cast<int>(engineKind), &count)) return false;
  // An index at or past the end appends. With 3 slices of this kind, 3 becomes -1, while 2 stays
  // and Edt_InsertSlice sends it as 3.
  if (index >= count) index = -1;
  return Edt_InsertSlice(index, r.Record());
}

bool EditOperator::Edt_GetTextRect(const QString& text, uint32_t fontSize, unsigned int* width,
                                   unsigned int* height) {
  if (!handle_ || !width || !height) return false;
  uint32_t w = 0, h = 0;
  const uint32_t ret = KST_Edt_GetTextRect(handle_, text.toUtf8().constData(), fontSize, &w, &h);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Edt_GetTextRect() fail nRet=%x", ret);
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

bool EditOperator::Mux_SetCover(KST_FRONT_TAIL_PARAM* param) {
  if (!handle_ || !param) return false;
  const uint32_t ret = KST_Mux_SetFileFrontTail(handle_, param);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Mux_SetFileFrontTail() fail nRet=%x", ret);
    return false;
  }
  return true;
}

// Returns the engine's code and not a bool, so the caller can turn it into a message with
// GetErrorText.
uint32_t EditOperator::Mux_Start(const char* targetPath, uint32_t mode) {
  if (!handle_) return KST_ERR_HANDLE;
  if (!targetPath) return KST_ERR_PARAMETER;
  const uint32_t ret = KST_Mux_Start(handle_, targetPath, mode);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Mux_Start() nRet=%d pTgtPath=%s", static_cast<int>(ret), targetPath);
    EnumAllSlice();
    // A timeline export whose worker failed to start leaves the engine in
    // its export state (its progress answers): that export is ended here, so
    // the caller never has to stop an export it was refused.
    float progress = 0;
    // KST_ERR_CALLORDER says that no export is open, so there is nothing to stop. The result of
    // the stop is dropped, and the caller still gets the code that refused the start.
    if (mode == 0 && KST_Mux_GetProgress(handle_, &progress) != KST_ERR_CALLORDER) KST_Mux_Stop(handle_, 0);
  }
  return ret;
}

bool EditOperator::Mux_GetProgress(float* progress, uint32_t* result) {
  // Filled before the checks, so an early return has a code too. A missing handle is named before
  // a null progress.
  if (result) *result = handle_ ? KST_ERR_PARAMETER : KST_ERR_HANDLE;
  if (!handle_ || !progress) return false;
  const uint32_t ret = KST_Mux_GetProgress(handle_, progress);
  if (result) *result = ret;
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Mux_GetProgress() fail nRet=%x", ret);
    return false;
  }
  return true;
}

bool EditOperator::Mux_Stop(uint32_t mode) {
  if (!handle_) return false;
  const uint32_t ret = KST_Mux_Stop(handle_, mode);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Mux_Stop() fail nRet=%x", ret);
    return false;
  }
  return true;
}

bool EditOperator::Mux_SetPicPara(KST_PIC_PARA* param) {
  if (!handle_ || !param) return false;
  // Overwrites the caller's callback and user, so the progress arrives in PicProgressCallback with
  // this object.
  param->callback = &EditOperator::PicProgressCallback;
  param->user = this;
  const uint32_t ret = KST_Mux_SetPicPara(handle_, param);
  if (ret != KST_OK) {
    NS_LOG_ERROR("EditOperator::Mux_SetPicPara() fail nRet=%x", ret);
    return false;
  }
  return true;
}

bool EditOperator::Mux_InputPicPath(const char* picturePath) {
  if (!handle_ || !picturePath) return false;
  const uint32_t ret = KST_Mux_InputPicPath(handle_, picturePath);
  if (ret != KST_OK) {
    qDebug("KST_Mux_InputPicPath-fail:%x", ret);
    return false;
  }
  return true;
}

// Writes the three tracks to the log when an export is refused. A slice that can't be read is
// skipped, while a count that fails ends the dump with false.
bool EditOperator::EnumAllSlice() {
  NS_LOG_ERROR("EditOperator::EnumAllSlice() begin");
  int count = 0;
  NS_LOG_ERROR("VideoSlice:");
  if (!Edt_GetSliceCount(KST_SLICE_VIDEO, &count)) return false;
  for (int i = 0; i < count; ++i) {
    SliceEngineRecord r(KST_SLICE_VIDEO);
    if (!Edt_GetSliceRecord(i, r.Record())) continue;
    SliceInfo s;
    r.ToSliceInfo(&s);
    // The casts match what %d and %f read from a variable argument list, and the temporary UTF-8
    // bytes live until the statement ends.
    NS_LOG_ERROR("lstVideo[%d] strFileName=%s nSliceBeginTime=%d nSliceTimeLen=%d fPlaySpeed=%f nTransType=%d", i,
                 CommonHelper::GetFileNameFormPath(s.strFilePath).toUtf8().constData(),
                 static_cast<int>(s.nSliceBeginTime), static_cast<int>(s.nSliceTimeLen),
                 static_cast<double>(s.fPlaySpeed), static_cast<int>(s.nTransType));
  }
  NS_LOG_ERROR("AudioSlice:");
  if (!Edt_GetSliceCount(KST_SLICE_MUSIC, &count)) return false;
  for (int i = 0; i < count; ++i) {
    SliceEngineRecord r(KST_SLICE_MUSIC);
    if (!Edt_GetSliceRecord(i, r.Record())) continue;
    SliceInfo s;
    r.ToSliceInfo(&s);
    NS_LOG_ERROR("lstAudio[%d] strFileName=%s nSliceBeginTime=%d nSliceTimeLen=%d nGlobalStartTime=%d", i,
                 CommonHelper::GetFileNameFormPath(s.strFilePath).toUtf8().constData(),
                 static_cast<int>(s.nSliceBeginTime), static_cast<int>(s.nSliceTimeLen),
                 static_cast<int>(s.nGlobalStartTime));
  }
  NS_LOG_ERROR("TextSlice:");
  if (!Edt_GetSliceCount(KST_SLICE_TEXT, &count)) return false;
  for (int i = 0; i < count; ++i) {
    SliceEngineRecord r(KST_SLICE_TEXT);
    if (!Edt_GetSliceRecord(i, r.Record())) continue;
    SliceInfo s;
    r.ToSliceInfo(&s);
    NS_LOG_ERROR("lstText[%d] strText=%s nSliceBeginTime=%d nGlobalStartTime=%d nSliceTimeLen=%d", i,
                 s.strFilePath.toUtf8().constData(), static_cast<int>(s.nSliceBeginTime),
                 static_cast<int>(s.nGlobalStartTime), static_cast<int>(s.nSliceTimeLen));
  }
  NS_LOG_ERROR("EditOperator::EnumAllSlice() end");
  return true;
}

// Looks the code up in the table and asks the language parser for its key, passing the built-in
// text as the default. A code not listed gets the entry for an unknown error.
QString EditOperator::GetErrorText(uint32_t code) {
  static const struct {
    uint32_t code;
    const char* key;
    const char* text;  // the built-in default
  } kTexts[] = {
      {KST_ERR_HANDLE, "IDS_TarnixStudio_KST_HANDLE", "编辑库句柄错误或无效"},
      {KST_ERR_SUPPORT, "IDS_TarnixStudio_KST_SUPPORT", "编辑库不支持"},
      {KST_ERR_BUFOVER, "IDS_TarnixStudio_KST_BUFOVER", "编辑库缓存已满"},
      {KST_ERR_CALLORDER, "IDS_TarnixStudio_KST_CALLORDER", "编辑库函数调用顺序错误"},
      {KST_ERR_PARAMETER, "IDS_TarnixStudio_KST_PARAMETER", "编辑库参数错误"},
      {KST_ERR_NEEDMOREDATA, "IDS_TarnixStudio_KST_NEEDMOREDATA", "编辑库需要更多的数据"},
      {KST_ERR_RESOURCE, "IDS_TarnixStudio_KST_RESOURCE", "编辑库资源申请失败"},
      {KST_ERR_STREAM, "IDS_TarnixStudio_KST_STREAM", "编辑库码流出错"},
      {KST_ERR_DEMUXER, "IDS_TarnixStudio_KST_DEMUXER", "编辑库解析模块错误"},
      {KST_ERR_MUXER, "IDS_TarnixStudio_KST_MUXER", "编辑库打包模块错误"},
      {KST_ERR_DECODER, "IDS_TarnixStudio_KST_DECODER", "编辑库解码模块错误"},
      {KST_ERR_ENCODER, "IDS_TarnixStudio_KST_ENCODER", "编辑库编码模块错误"},
      {KST_ERR_POSTPROC, "IDS_TarnixStudio_KST_POSTPROC", "编辑库后处理错误"},
  };
  const char* key = "IDS_TarnixStudio_KST_UNKNOW";
  const char* fallback = "编辑库未知错误";
  for (const auto& t : kTexts) {
    if (t.code == code) {
      key = t.key;
      fallback = t.text;
      break;
    }
  }
  QString text;
  CLanguageParser::FindString(key, text, QString::fromUtf8(fallback));
  return text;
}

// Does no more than emit. OnPlayEnd is queued, so the engine isn't called again from inside its
// own callback.
void EditOperator::PlayEndCallback(void* user) {
  if (!user) return;
  emit static_cast<EditOperator*>(user)->Sig_PlayEnd();
}

void EditOperator::ErrorCallback(uint32_t code, void* user) {
  if (!user) return;
  NS_LOG_ERROR("EditOperator::ErrorCallback() nErrorCode=%x", code);
  emit static_cast<EditOperator*>(user)->Sig_EditError(static_cast<int>(code));
}

void EditOperator::DisplayCallback(KST_DISPLAY_INFOR* frame, void* user) {
  if (!user || !frame) return;
  auto* self = static_cast<EditOperator*>(user);
  self->pictureWidth_.store(frame->width, std::memory_order_relaxed);
  self->pictureHeight_.store(frame->height, std::memory_order_relaxed);
  // Raised last and with release order, so a reader that loads the new count with acquire order
  // also sees the size stored before it.
  self->shownPictures_.fetch_add(1, std::memory_order_release);
}

void EditOperator::KeyFrameCallback(KST_KEYFRAME_JPEG* picture, void* user) {
  if (!user || !picture) return;
  static_cast<EditOperator*>(user)->SaveThumbnail(picture);
}

void EditOperator::PicProgressCallback(float progress, void* user) {
  if (!user) return;
  auto* self = static_cast<EditOperator*>(user);
  // The fraction becomes a percentage: 0.5 gives 50 and 0.999 gives 99. The end signal needs
  // exactly 100 and goes out before the progress signal for the same value.
  const int percent = static_cast<int>(progress * 100.0f);  // truncated toward zero
  if (percent == 100) emit self->SigJPEG2MP4End();
  emit self->Sig_JPEG2MP4Progress(percent);
}
