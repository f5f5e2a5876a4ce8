#include "Jpg2VideoThread.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <climits>

#include "CommonHelper.h"
#include "EditOperator.h"
#include "PictureClipGeometry.h"
#include "log_printf.h"

namespace {

// The longest side a picture is decoded at (twice the movie's width).
constexpr int kMaxDecodeSide = 3840;

}  // namespace

Jpg2VideoThread::Jpg2VideoThread() : QThread(nullptr) {}

Jpg2VideoThread::~Jpg2VideoThread() {
  // A run in progress is cancelled with the engine's job; an idle thread
  // only raises its flag.
  if (isRunning()) SetStop(true);
  else stopped_ = true;
  wait(ULONG_MAX);
  jpgPath_.clear();
}

void Jpg2VideoThread::SetJpgPath(const QString& path) { jpgPath_ = path; }

bool Jpg2VideoThread::SetStop(bool stop) {
  stopped_ = stop;
  if (!stop) return true;
  if (!engine_) return false;
  engine_->Mux_Stop(1);
  return true;
}

QString Jpg2VideoThread::PreparedPicturePath(const QString& folder, const QString& picturePath) {
  const QString base = QFileInfo(picturePath).completeBaseName();
  QString file;
  for (int i = 0; i <= kMaxFileNumber; ++i) {
    file = CommonHelper::LinkFolderAndFileName(folder, QString("%1_%2.jpg").arg(base, QString::number(i)));
    if (!QFileInfo::exists(file) || QFile::remove(file)) break;
  }
  return file;
}

void Jpg2VideoThread::run() {
  if (stopped_) {
    qDebug("InputJpgThread break");
    return;
  }
  // Set before start and alive for the run (SetEngine): read once here.
  EditOperator* op = engine_.data();
  if (!op) {
    emit Sig_InputFail();
    return;
  }
  // The clip is encoded at the movie's 1920 x 1080: a picture is decoded at
  // most twice that on either side, whatever size its file announces.
  QImage picture;
  if (!CommonHelper::LoadPictureWithin(jpgPath_, QSize(kMaxDecodeSide, kMaxDecodeSide), Qt::KeepAspectRatio,
                                       &picture)) {
    NS_LOG_ERROR("Jpg2VideoThread: cannot load the picture %s", QFile::encodeName(jpgPath_).constData());
    emit Sig_InputFail();
    return;
  }
  const QRect band = PictureClipGeometry::PortraitBand(picture.size());
  const QSize target = PictureClipGeometry::TargetSize(band.size());
  if (target.isEmpty()) {
    // Too thin to make a clip of (a 1-pixel-wide portrait leaves no band at
    // all): refused before any size is computed from it.
    NS_LOG_ERROR("Jpg2VideoThread: picture %dx%d refused", picture.width(), picture.height());
    emit Sig_InputFail();
    return;
  }
  if (band.size() != picture.size()) picture = picture.copy(band);
  picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);

  const QString file = PreparedPicturePath(CommonHelper::GetUserTempPath(), jpgPath_);
  if (picture.isNull() || !picture.save(file, "JPG")) {
    NS_LOG_ERROR("Jpg2VideoThread: cannot write %s", QFile::encodeName(file).constData());
    emit Sig_InputFail();
    return;
  }
  // A cancel while the picture was being prepared has stopped the engine's
  // job already: the picture goes to no one, and a cancel is no failure.
  if (stopped_) {
    qDebug("InputJpgThread break");
    return;
  }
  if (!op->Mux_InputPicPath(QFile::encodeName(file).constData())) {
    // A cancel during the encode ends the engine's job, which then refuses
    // the picture: that is the user's cancel, not a failure.
    if (!stopped_) emit Sig_InputFail();
    return;
  }
  emit Sig_InputSucc();
}
