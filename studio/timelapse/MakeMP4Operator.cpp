#include "MakeMP4Operator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>
#include <QUuid>

#include "CHintMsgDlg.h"
#include "CImportMediaListErrorFm.h"
#include "CLanguageParser.h"
#include "CommonHelper.h"
#include "EditOperator.h"
#include "ProgressWnd.h"
#include "QEditThread.h"
#include "TimelapseLists.h"
#include "log_printf.h"

MakeMP4Operator::MakeMP4Operator(EditOperator* engine) : engine_(engine) {}

void MakeMP4Operator::SetEngine(EditOperator* engine) { engine_ = engine; }

EditOperator* MakeMP4Operator::Engine() const { return engine_.data(); }

MakeMP4Operator::~MakeMP4Operator() {
  StopProgressPoll();
  thread_.reset();  // stops the feeding and waits for the worker
  delete progressWnd_.data();
  RemoveRunFolder();
  RemoveDeliveredMovies();
}

bool MakeMP4Operator::MakeVideo(QVector<QString> pictures, bool speedEdited) {
  pictures_.clear();
  if (pictures.isEmpty()) return false;
  pictures_ = pictures;
  speedEdited_ = speedEdited;
  if (!speedEdited) {
    speed_ = 1;
    duration_ = pictures.size() * 1000 / TimelapseLists::kFrameRate;
    pictureCount_ = pictures.size();
  }
  const int result = MakeJPEG2MP4();
  if (result > 0) return true;
  if (result == 0) {
    ShowHint("IDS_TarnixStudio_MakeTimelapseFail", QString::fromUtf8("制作延时摄影文件失败"), 0);
  }
  return false;
}

bool MakeMP4Operator::MakeVideoWithFolder(QVector<QString> pictures, QString folder, bool speedEdited) {
  pictures_.clear();
  if (pictures.isEmpty() || folder.isEmpty()) return false;
  folder_ = folder;
  return MakeVideo(pictures, speedEdited);
}

void MakeMP4Operator::ChangePlaySpeed(float speed, int durationMs) {
  speed_ = speed;
  duration_ = durationMs;
  if (pictures_.size() >= 30 || durationMs >= TimelapseLists::kOneSecondMs) {
    if (speed > 1) pictureCount_ = TimelapseLists::FastList(pictures_, speed).size();
    else if (speed < 1) pictureCount_ = TimelapseLists::SlowList(pictures_, durationMs).size();
    else pictureCount_ = pictures_.size();
  }
  NS_LOG_INFO("MakeMP4Operator: pictures after the speed change %d, time %d", pictureCount_, duration_);
}

int MakeMP4Operator::MakeJPEG2MP4() {
  failed_.clear();
  progress_ = 0;
  lastCount_ = 0;
  run_ = Run::kIdle;
  EditOperator* op = engine_.data();
  if (!op) return 0;
  disconnect(op, &EditOperator::SigJPEG2MP4End, this, &MakeMP4Operator::OnJPEG2MP4End);
  if (!connect(op, &EditOperator::SigJPEG2MP4End, this, &MakeMP4Operator::OnJPEG2MP4End)) return 0;

  // A new folder of its own for each run; the last run's folder goes.
  RemoveRunFolder();
  // Under the user's own temporary folder; without one (TMPDIR naming no
  // folder) nothing runs, rather than a folder made wherever the program
  // was started from.
  const QString temp = CommonHelper::GetUserTempPath();
  if (temp.isEmpty()) {
    NS_LOG_ERROR("MakeMP4Operator: no temporary folder to work in");
    return 0;
  }
  const QString folder =
      QDir::toNativeSeparators(CommonHelper::LinkFolderChildDirectory(temp, QUuid::createUuid().toString()));
  if (!QDir().mkdir(folder)) {
    NS_LOG_ERROR("MakeMP4Operator: cannot make the folder %s", QFile::encodeName(folder).constData());
    return 0;
  }
  runFolder_ = folder;
  const QString name = QString("Timelapse_%1.mp4").arg(QDateTime::currentDateTime().toString("yyyyMMddhhmmss"));
  outputPath_ = QDir::toNativeSeparators(CommonHelper::LinkFolderAndFileName(folder, name));

  op->Mux_Stop(1);  // ends any picture-to-clip job left over
  if (op->Mux_Start(QFile::encodeName(outputPath_).constData(), 1) != 0) {
    op->Mux_Stop(1);
    RemoveRunFolder();
    return 0;
  }

  StopProgressPoll();
  pollTimer_ = startTimer(kProgressPollMs);
  if (!progressWnd_) {
    progressWnd_ = new ProgressWnd();
    disconnect(progressWnd_, &ProgressWnd::Sig_Cancel, this, &MakeMP4Operator::On_Cancel);
    if (!connect(progressWnd_, &ProgressWnd::Sig_Cancel, this, &MakeMP4Operator::On_Cancel)) {
      StopProgressPoll();
      op->Mux_Stop(1);
      RemoveRunFolder();
      return 0;
    }
  }
  progressWnd_->SetProgress(0);
  progressWnd_->SetText(LanguageText("IDS_TarnixStudio_EditImage", QString::fromUtf8("正在编辑图片...")));

  // The list decides the run: its length is the number of pictures the
  // engine waits for, and a movie of a second or less is always one second.
  runList_ = TimelapseLists::RunList(pictures_, speed_, duration_);
  runCount_ = runList_.size();
  const int runDuration = duration_ > TimelapseLists::kOneSecondMs ? duration_ : TimelapseLists::kOneSecondMs;
  NS_LOG_INFO("MakeMP4Operator: pictures given to the engine %d, time %d", runCount_, runDuration);

  KST_PIC_PARA param{};
  param.frameRate = TimelapseLists::kFrameRate;
  param.duration = static_cast<uint32_t>(runDuration);
  param.count = static_cast<uint32_t>(runCount_);
  param.effect = 0;
  if (runCount_ == 0 || !op->Mux_SetPicPara(&param)) {
    StopProgressPoll();
    op->Mux_Stop(1);
    CloseProgress();
    RemoveRunFolder();
    return 0;
  }

  if (!thread_) thread_.reset(new QEditThread());
  QEditThread* t = thread_.get();
  disconnect(t, nullptr, this, nullptr);
  if (!connect(t, &QEditThread::SigCountChanged, this, &MakeMP4Operator::OnCountChanged) ||
      !connect(t, &QEditThread::SigInputPicFail, this, &MakeMP4Operator::OnInputPicFail) ||
      !connect(t, &QEditThread::SigFailPicPath, this, &MakeMP4Operator::OnFailPicPath)) {
    StopProgressPoll();
    op->Mux_Stop(1);
    CloseProgress();
    RemoveRunFolder();
    return 0;
  }
  run_ = Run::kFeeding;
  t->StartEdit(op, runList_);
  madeMovie_.clear();
  inProgressLoop_ = true;
  progressWnd_->exec();
  if (run_ == Run::kAwaitingEnd) {
    // The window closes when the last picture is counted, which is before
    // the engine answers for it. Wait for that hand-over and take its queued
    // outcome now: a refused last picture, or every picture refused, ends the
    // run without a movie, and the caller must hear so.
    t->wait();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  }
  inProgressLoop_ = false;
  if (run_ != Run::kFeeding && run_ != Run::kAwaitingEnd) StopProgressPoll();
  if (run_ == Run::kEndedWithoutMovie) {
    RemoveRunFolder();
    return -1;
  }
  AnnounceMovie();
  return 1;
}

void MakeMP4Operator::AnnounceMovie() {
  // A listener may start the next run at once (the speed dialog's OK makes
  // the final movie): never from inside this run's progress loop, whose
  // window would then be opened a second time while it still closes.
  if (inProgressLoop_ || madeMovie_.isEmpty()) return;
  const QString movie = madeMovie_;
  madeMovie_.clear();
  if (madeEdited_) {
    // The movie now belongs to the library: the next run must not take its
    // folder away.
    if (!runFolder_.isEmpty()) delivered_.append(runFolder_);
    runFolder_.clear();
    emit SigEditFinished(movie);
  } else {
    NS_LOG_INFO("MakeMP4Operator: preview movie %s", QFile::encodeName(movie).constData());
    emit SigVideoFinished(pictures_, movie);
  }
}

bool MakeMP4Operator::OnCountChanged(int n) {
  if (run_ != Run::kFeeding || runCount_ <= 0) return false;
  lastCount_ = n;
  progress_ = n * 1.0f / runCount_ * 100;
  if (progressWnd_) progressWnd_->SetProgress(static_cast<int>(progress_));
  if (progress_ == 100) {
    run_ = Run::kAwaitingEnd;
    CloseProgress();
  }
  return true;
}

bool MakeMP4Operator::OnJPEG2MP4End() {
  // Ends of other picture-to-clip jobs (single-picture clips) are not ours.
  if (run_ != Run::kFeeding && run_ != Run::kAwaitingEnd) return false;
  StopProgressPoll();
  CloseProgress();
  if (thread_) thread_->StopEdit();
  EditOperator* op = engine_.data();
  if (op) op->Mux_Stop(1);
  const bool complete = progress_ == 100 && QFileInfo::exists(outputPath_);
  run_ = Run::kIdle;
  if (!failed_.isEmpty()) {
    QVector<QString> names;
    for (const QString& path : failed_) names.append(CommonHelper::GetFileNameFormPath(path));
    auto* list = new CImportMediaListErrorFm();
    list->SetFailedFiles(names);
    list->exec();
    delete list;
  }
  if (!complete) return false;
  madeMovie_ = outputPath_;
  madeEdited_ = speedEdited_;
  AnnounceMovie();
  return true;
}

bool MakeMP4Operator::OnFailPicPath(QString path) {
  if (run_ != Run::kFeeding && run_ != Run::kAwaitingEnd) return false;
  failed_.append(path);
  if (failed_.size() == runCount_) {
    ShowHint("IDS_TarnixStudio_AllPicFailed", QString::fromUtf8("所有图片都加载失败"), 1);
    On_Cancel();
  } else if (lastCount_ == runCount_) {
    // The engine finishes the movie with its last picture: when that one is
    // refused the movie can never be completed, so the run ends here rather
    // than wait for an end that does not come.
    ShowHint("IDS_TarnixStudio_MakeTimelapseFail", QString::fromUtf8("制作延时摄影文件失败"), 0);
    On_Cancel();
  }
  return true;
}

bool MakeMP4Operator::OnInputPicFail() {
  if (run_ != Run::kFeeding && run_ != Run::kAwaitingEnd) return false;
  ShowHint("IDS_TarnixStudio_SDCardRemove", QString::fromUtf8("设备已移除，请检查设备连接"), 1);
  On_Cancel();
  return true;
}

bool MakeMP4Operator::On_Cancel() {
  if (run_ != Run::kFeeding && run_ != Run::kAwaitingEnd) return false;
  run_ = Run::kEndedWithoutMovie;
  StopProgressPoll();
  CloseProgress();
  EditOperator* op = engine_.data();
  // The engine's job is ended first so that a picture being encoded stops
  // at its next frame; the worker then leaves between pictures.
  if (op) op->Mux_Stop(1);
  if (thread_) thread_->StopEdit();
  if (op) op->Mux_Stop(1);
  if (QFileInfo::exists(outputPath_)) QFile::remove(outputPath_);
  return true;
}

void MakeMP4Operator::timerEvent(QTimerEvent* event) {
  if (event->timerId() != pollTimer_ || pollTimer_ == 0) {
    TimelapseMovieMaker::timerEvent(event);
    return;
  }
  EditOperator* op = engine_.data();
  float progress = 0;
  ++progressPolls_;
  // A read the engine refuses is logged by the adapter and counted here.
  if (!op || !op->Mux_GetProgress(&progress)) ++failedProgressPolls_;
}

void MakeMP4Operator::StopProgressPoll() {
  if (pollTimer_ != 0) killTimer(pollTimer_);
  pollTimer_ = 0;
}

void MakeMP4Operator::CloseProgress() {
  if (progressWnd_ && progressWnd_->isVisible()) progressWnd_->done(0);
}

bool MakeMP4Operator::DeleteMadeMovie() {
  // Not while a run still writes into the folder.
  if (run_ == Run::kFeeding || run_ == Run::kAwaitingEnd || runFolder_.isEmpty()) return false;
  RemoveRunFolder();
  return true;
}

void MakeMP4Operator::RemoveDeliveredMovies() {
  for (const QString& folder : delivered_) QDir(folder).removeRecursively();
  delivered_.clear();
}

void MakeMP4Operator::RemoveRunFolder() {
  // Only the folder this maker made for a run, named by a new UUID.
  if (!runFolder_.isEmpty()) QDir(runFolder_).removeRecursively();
  runFolder_.clear();
}

void MakeMP4Operator::ShowHint(const char* key, const QString& defaultText, int buttons) {
  auto* hint = new Fennix::CHintMsgDlg();
  hint->setHintText(LanguageText(key, defaultText));
  hint->showBtn(buttons);
  hint->exec();
  delete hint;
}
