#include "QEditThread.h"

#include <QFile>
#include <QFileInfo>

#include <climits>

#include "log_printf.h"

QEditThread::~QEditThread() { StopEdit(); }

void QEditThread::StartEdit(EditOperator* engine, const QVector<QString>& paths) {
  StopEdit();
  engine_ = engine;
  paths_ = paths;
  stop_ = false;
  start();
}

void QEditThread::StopEdit() {
  stop_ = true;
  wait(ULONG_MAX);
}

void QEditThread::run() {
  EditOperator* op = engine_.data();
  if (!op) return;
  bool vanished = false;
  for (int i = 0; i < paths_.size() && !stop_; ++i) {
    // The pictures are paced: each waits kPaceMs before it goes, so the GUI
    // thread takes the counts and the engine's progress between them.
    QThread::msleep(kPaceMs);
    const QString& path = paths_[i];
    emit SigCountChanged(i + 1);
    // The path goes to the engine as the file system names it; one too long
    // for the engine's buffer is refused rather than cut to another name.
    const QByteArray name = QFile::encodeName(path);
    const bool handed = name.size() <= kMaxPathBytes && op->Mux_InputPicPath(name.constData());
    if (handed) continue;
    // A cancel ends the engine's job, which then refuses the picture: that
    // is the user's cancel, not a refused picture.
    if (stop_) break;
    if (!QFileInfo::exists(path)) {
      vanished = true;
      break;
    }
    NS_LOG_ERROR("QEditThread: the engine refused the picture %s", name.constData());
    emit SigFailPicPath(path);
  }
  if (vanished) {
    NS_LOG_ERROR("QEditThread: a picture file no longer exists");
    emit SigInputPicFail();
  }
}
