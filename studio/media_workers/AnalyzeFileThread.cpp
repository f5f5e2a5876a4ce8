#include "AnalyzeFileThread.h"

#include <QFile>

#include <cstring>

#include "EditOperator.h"

static_assert(sizeof(KST_MEDIA_INFOR) == 516, "the engine's media record is 516 bytes");

AnalyzeFileThread::AnalyzeFileThread() {
  qRegisterMetaType<KST_MEDIA_INFOR>("KST_MEDIA_INFOR");
  pool_.setObjectName("AnalyzeFile");
  pool_.setMaxThreadCount(1);
  pool_.setExpiryTimeout(0);
}

AnalyzeFileThread::~AnalyzeFileThread() {
  Stop();
  pool_.waitForDone();
}

bool AnalyzeFileThread::SetFileList(const QStringList& files) {
  files_ = files;
  return true;
}

bool AnalyzeFileThread::Start() {
  if (running_) return true;
  running_ = true;
  const uint64_t run = ++run_;
  const QStringList files = files_;
  EditOperator* engine = engine_.data();
  pool_.start([this, engine, files, run] { Analyze(engine, files, run); });
  return true;
}

bool AnalyzeFileThread::Stop() {
  if (!running_) return true;
  running_ = false;
  ++run_;
  // The run ends here, without waiting for the engine: nothing more of it
  // is delivered, and its owner hears of the end as of any other, so a
  // cancelled import still reports the files refused before the cancel.
  emit Sig_AnalyzeFinish();
  return true;
}

AnalyzeFileThread::Verdict AnalyzeFileThread::Judge(bool failed, const KST_MEDIA_INFOR& media) {
  if (failed) return Verdict::kRefusedUnreadable;
  if (media.container != KST_MEDIA_VIDEO_FILE || media.videoCount == 0) return Verdict::kTaken;
  if (media.video[0].reserved1 & KST_VIDEO_CUT_SHORT) return Verdict::kTakenShortened;
  if (media.video[0].reserved1 & KST_VIDEO_SOUND_NOT_HEARD) return Verdict::kTakenWithoutSound;
  return Verdict::kTaken;
}

void AnalyzeFileThread::Analyze(EditOperator* engine, const QStringList& files, uint64_t run) {
  const int count = files.size();
  // Without the adapter no file can be analysed; the run still ends with its
  // finish signal, so the owner never waits for ever.
  for (int index = 0; engine && index < count && run_ == run; ++index) {
    const QString path = files.at(index);
    if (path.isEmpty()) continue;
    KST_MEDIA_INFOR media;
    std::memset(&media, 0, sizeof(media));
    const bool failed = !engine->Edt_GetSourceMediaInfo(QFile::encodeName(path).constData(), &media);
    if (failed) std::memset(&media, 0, sizeof(media));  // a refused file's record is all zeros
    QMetaObject::invokeMethod(
        this, [this, run, path, failed, index, count, media] { Deliver(run, path, failed, index, count, media); },
        Qt::QueuedConnection);
  }
  QMetaObject::invokeMethod(this, [this, run] { Finish(run); }, Qt::QueuedConnection);
}

void AnalyzeFileThread::Deliver(uint64_t run, const QString& path, bool failed, int index, int count,
                                const KST_MEDIA_INFOR& media) {
  if (run != run_ || !running_) return;
  emit Sig_FileInfoReady(path, failed, index, count, media);
}

void AnalyzeFileThread::Finish(uint64_t run) {
  if (run != run_ || !running_) return;
  running_ = false;
  emit Sig_AnalyzeFinish();
}
