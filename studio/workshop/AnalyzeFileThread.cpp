/*
 * Reads the media details of a list of files on a worker thread, one file at a time. For each file
 * run() stores the result, emits Sig_FileInfoReady and then waits until TakeFileInfo collects that
 * result or Stop ends the run, so a receiver has to collect failed files too. The current path and
 * record are shared between the threads under lock_. SetFileList belongs before Start, because
 * run() reads the list without that lock.
 */
#include "AnalyzeFileThread.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>

#include <climits>
#include <cstring>

#include "EditOperator.h"

static_assert(sizeof(KST_MEDIA_INFOR) == 516, "the engine's media record is 516 bytes");

AnalyzeFileThread::AnalyzeFileThread() : QThread(nullptr) { std::memset(&media_, 0, sizeof(media_)); }

AnalyzeFileThread::~AnalyzeFileThread() {
  Stop();
  files_.clear();
  currentPath_.clear();
}

bool AnalyzeFileThread::SetFileList(const QStringList& files) {
  files_ = files;
  return true;
}

bool AnalyzeFileThread::Start() {
  if (isRunning()) return true;
  stopped_ = false;
  start(QThread::InheritPriority);
  return true;
}

bool AnalyzeFileThread::Stop() {
  stopped_ = true;
  wait(ULONG_MAX);
  return true;
}

// The copy is raw, so out needs room for a whole KST_MEDIA_INFOR, 516 bytes. A call with any path
// but the current one returns false and leaves run() waiting.
bool AnalyzeFileThread::TakeFileInfo(const QString& path, void* out) {
  QMutexLocker guard(&lock_);
  if (!out || currentPath_.isEmpty() || path != currentPath_) return false;
  std::memcpy(out, &media_, sizeof(media_));
  acknowledged_ = true;
  return true;
}

AnalyzeFileThread::Verdict AnalyzeFileThread::Judge(bool failed, const KST_MEDIA_INFOR& media) {
  if (failed) return Verdict::kRefusedUnreadable;
  if (media.container != KST_MEDIA_VIDEO_FILE || media.videoCount == 0) return Verdict::kTaken;
  constexpr uint32_t kH265 = 5;  // the engine's code of H.265 video
  if (media.video[0].codec == kH265) return Verdict::kRefusedH265;
  if (media.video[0].reserved1 & KST_VIDEO_CUT_SHORT) return Verdict::kTakenShortened;
  return Verdict::kTaken;
}

void AnalyzeFileThread::SetCurrent(const QString& path, const KST_MEDIA_INFOR* media) {
  QMutexLocker guard(&lock_);
  currentPath_ = path;
  if (media) std::memcpy(&media_, media, sizeof(media_));
  else std::memset(&media_, 0, sizeof(media_));
}

void AnalyzeFileThread::run() {
  int index = -1;
  for (;;) {
    if (stopped_) {
      qDebug("AnalyzeFileThread break");
      break;
    }
    msleep(kPollMs);
    ++index;
    if (files_.isEmpty() || index >= files_.size()) break;
    const QString path = files_.at(index);
    if (path.isEmpty()) continue;  // no signal for an empty entry; its index is used up

    // Without the adapter no file can be analysed; the run still ends with
    // its finish signal, so the owner never waits for ever.
    EditOperator* op = EditOperator::GetInstance();
    if (!op) break;
    KST_MEDIA_INFOR media;
    std::memset(&media, 0, sizeof(media));
    const bool failed = !op->Edt_GetSourceMediaInfo(QFile::encodeName(path).constData(), &media);
    // Reset before the path is published: done later, it could wipe out an acknowledgement that
    // had already arrived, and the loop below would keep waiting.
    acknowledged_ = false;
    SetCurrent(path, failed ? nullptr : &media);  // a refused file's record is all zeros
    emit Sig_FileInfoReady(path, failed, index, files_.size());
    while (!acknowledged_ && !stopped_) msleep(kPollMs);
    SetCurrent(QString(), nullptr);
  }
  emit Sig_AnalyzeFinish();
  qDebug("AnalyzeFileThread stop");
}
