#include "VideoResItem.h"

#include "CommonHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "AnalyzeExif.h"
#include "CameraMediaServices.h"
#include "CameraResItem.h"

namespace {

QString ButtonSheet(const char* name, const char* picture) {
  const QString rule = QStringLiteral("{border-image: url(%1);}").arg(QLatin1String(picture));
  return QStringLiteral("#%1%2\n#%1:hover%2\n#%1:pressed%2").arg(QLatin1String(name), rule);
}

const char kDefaultPicture[] = ":/MediaEdit/Image/MediaEdit/default_image_first_frame.png";

}  // namespace

VideoResItem::VideoResItem(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("VideoResItem"));
  resize(kWidth, kHeight);
  pBtnPlay = new QToolButton(this);
  pBtnPlay->setObjectName(QStringLiteral("pBtnPlay"));
  pBtnPlay->setGeometry(186, 10, 34, 34);
  pBtnPlay->setFixedSize(34, 34);
  pBtnSelect = new QPushButton(this);
  pBtnSelect->setObjectName(QStringLiteral("pBtnSelect"));
  pBtnSelect->setGeometry(97, 47, 36, 36);
  pBtnSelect->setFixedSize(36, 36);
  pBtnPlay->hide();
  pBtnSelect->hide();
}

VideoResItem::~VideoResItem() = default;

bool VideoResItem::Init() {
  setFixedSize(kWidth, kHeight);
  if (pBtnPlay) pBtnPlay->setStyleSheet(ButtonSheet("pBtnPlay", ":/Timelapse/Image/Timelapse/icn_play_01.png"));
  if (pBtnSelect) pBtnSelect->setStyleSheet(ButtonSheet("pBtnSelect", ":/Timelapse/Image/Timelapse/select_mark_01.png"));
  InitConnections();
  return true;
}

bool VideoResItem::InitConnections() {
  if (!pBtnPlay || !pBtnSelect) return false;
  return connect(pBtnPlay, &QToolButton::clicked, this, &VideoResItem::slotPlayBtnClick) &&
         connect(pBtnSelect, &QPushButton::clicked, this, &VideoResItem::slotSelectBtnClick);
}

bool VideoResItem::SetMediaType(int type) {
  mediaType_ = type;
  return true;
}

bool VideoResItem::SetFileInfo(const CameraFileInfo* info, const QString& thumbnailPath) {
  if (!info) return false;
  info_ = *info;
  filePath_ = info->path;
  SetThumbnailPath(thumbnailPath);
  return true;
}

bool VideoResItem::SetPictureList(const QVector<QString>& pictures) {
  if (pictures.isEmpty()) return false;
  pictures_ = pictures;
  return true;
}

QString VideoResItem::CompanionClip() const {
  const int slash = filePath_.lastIndexOf(QLatin1Char('/'));
  const QString name = filePath_.mid(slash + 1);
  return filePath_.left(slash + 1) + name.section(QLatin1Char('.'), 0, 0) + QStringLiteral("_THM.MP4");
}

bool VideoResItem::FetchPicture() {
  CameraMediaServices* services = CameraMediaServices::Get();
  if (!services) return false;
  const QString clip = QFileInfo::exists(CompanionClip()) ? CompanionClip() : filePath_;
  QImage picture;
  if (!services->GetMediaPic(clip, &picture)) return false;
  picture_ = picture;
  return true;
}

bool VideoResItem::SetThumbnailPath(const QString& path) {
  if (path.isEmpty()) return false;
  if (mediaType_ == CameraResItem::kTimelapse) {
    filePath_ = path;
    const QString thumbnail = AnalyzeExif::GetInstance()->GetThumbnailPath(path);
    picture_ = thumbnail.isEmpty() ? QImage() : QImage(thumbnail);
  } else if (QFileInfo(path).isFile()) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&file, "JPG");
    const bool readable = reader.canRead();
    file.close();
    // The picture keeps its shape (a portrait clip's picture stands between
    // bands) and is shown the way its recorded orientation asks.
    QImage loaded;
    if (readable && CommonHelper::LoadPictureWithin(path, QSize(kWidth, kHeight), Qt::KeepAspectRatio, &loaded)) {
      picture_ = loaded.scaled(kWidth, kHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
  } else {
    const QString companion = CompanionClip();
    if (QFileInfo::exists(companion)) companion_ = companion;
    if (!FetchPicture()) {
      picture_ = QImage(QLatin1String(kDefaultPicture));
      // The tile waits for the services' notice, never polling.
      if (CameraMediaServices* services = CameraMediaServices::Get()) {
        waitingFor_ = companion_.isEmpty() ? filePath_ : companion_;
        CameraMediaNotices* notices = services->Notices();
        notices->disconnect(this);
        connect(notices, &CameraMediaNotices::PictureReady, this,
                [this](const QString& path) { OnPictureNotice(path, true); });
        connect(notices, &CameraMediaNotices::PictureFailed, this,
                [this](const QString& path) { OnPictureNotice(path, false); });
        services->RequestMediaPic(waitingFor_);
      }
    }
  }
  update();
  return true;
}

void VideoResItem::OnPictureNotice(const QString& path, bool ready) {
  if (waitingFor_.isEmpty() || path != waitingFor_) return;
  // A clip that gave no thumbnail keeps the default picture.
  if (ready) FetchPicture();
  waitingFor_.clear();
  if (CameraMediaServices* services = CameraMediaServices::Get()) services->Notices()->disconnect(this);
  update();
}

QString VideoResItem::DurationText(uint32_t s) {
  const uint32_t hours = s / 3600, minutes = (s % 3600) / 60, seconds = s % 60;
  if (hours > 0) return QString::asprintf("%02u:%02u:%02u", hours, minutes, seconds);
  return QString::asprintf("%02u:%02u", minutes, seconds);
}

QString VideoResItem::BandText() const {
  return mediaType_ == CameraResItem::kTimelapse ? QString::number(pictures_.size()) : DurationText(info_.duration);
}

QRect VideoResItem::VideoPictureRect(const QSize& picture) {
  if (picture.isEmpty()) return QRect();
  const int wq = picture.width() / kWidth;
  const int hq = picture.height() / kHeight;
  QSize size;
  if (hq <= wq) {
    size = QSize(kWidth, std::max(1, qRound(picture.height() * double(kWidth) / picture.width())));
  } else {
    size = QSize(std::max(1, qRound(picture.width() * double(kHeight) / picture.height())), kHeight);
  }
  return QRect(QPoint((kWidth - size.width()) / 2, (kHeight - size.height()) / 2), size);
}

void VideoResItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!picture_.isNull()) {
    if (mediaType_ == CameraResItem::kTimelapse) {
      const QImage fit = picture_.scaled(230, 173, Qt::KeepAspectRatio, Qt::FastTransformation);
      painter.drawImage(rect(), fit, QRect(0, 22, kWidth, kHeight));
    } else {
      // Scaled once for each picture the tile is given, not at every paint.
      const QRect at = VideoPictureRect(picture_.size());
      if (drawnKey_ != picture_.cacheKey() || drawn_.size() != at.size()) {
        drawn_ = picture_.scaled(at.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        drawnKey_ = picture_.cacheKey();
      }
      painter.drawImage(at.topLeft(), drawn_);
    }
  }
  static const QImage band(QStringLiteral(":/Timelapse/Image/Timelapse/bg_file_mark.png"));
  painter.drawImage(QPoint(0, kHeight - band.height()), band);
  QFont font(QStringLiteral("微软雅黑"));
  font.setPixelSize(12);
  font.setBold(false);
  painter.setFont(font);
  painter.setPen(QPen(QBrush(Qt::white), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  const QImage mark(mediaType_ == CameraResItem::kTimelapse
                        ? QStringLiteral(":/Timelapse/Image/Timelapse/time_lapse_mark.png")
                        : QStringLiteral(":/Timelapse/Image/Timelapse/video_mark.png"));
  painter.drawImage(QPoint(10, kHeight - mark.height()), mark);
  const QString text = BandText();
  const QFontMetrics metrics(font);
  const int w = metrics.horizontalAdvance(text);
  const int h = metrics.height();
  const int bottom = mediaType_ == CameraResItem::kTimelapse ? 129 : 123;
  painter.drawText(QRect(220 - w, bottom - h, w, h), Qt::AlignCenter, text);
  painter.fillRect(rect(), (hovered_ || selected_) ? QColor(0, 0, 0, 51) : QColor(0, 0, 0, 0));
}

void VideoResItem::enterEvent(QEvent*) {
  hovered_ = true;
  if (mediaType_ != CameraResItem::kTimelapse && pBtnPlay) pBtnPlay->show();
  update();
}

void VideoResItem::leaveEvent(QEvent*) {
  pressed_ = false;
  hovered_ = false;
  if (mediaType_ != CameraResItem::kTimelapse && pBtnPlay) pBtnPlay->hide();
  update();
}

void VideoResItem::mousePressEvent(QMouseEvent*) {
  if (mediaType_ == CameraResItem::kTimelapse) {
    pressed_ = true;
  } else {
    selected_ = !selected_;
    if (pBtnSelect) pBtnSelect->setVisible(selected_);
    emit signalVideoItemSelect();
  }
  update();
}

void VideoResItem::mouseReleaseEvent(QMouseEvent*) {
  if (mediaType_ != CameraResItem::kTimelapse || !pressed_) return;
  emit signalItemClick(this);
  emit signalVideoItemSelect();
  pressed_ = false;
}

void VideoResItem::SetSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  if (pBtnSelect) {
    pBtnSelect->setVisible(selected_);
    update();
  }
}

bool VideoResItem::slotSelectBtnClick() {
  selected_ = !selected_;
  if (pBtnSelect) pBtnSelect->setVisible(selected_);
  emit signalVideoItemSelect();
  return true;
}

bool VideoResItem::slotPlayBtnClick() {
  if (!QFileInfo(filePath_).isFile()) return false;
  CameraMediaServices* services = CameraMediaServices::Get();
  if (!services) return false;
  // The dialog opens over the window three levels up; the walk stops at the
  // highest parent that exists.
  QWidget* owner = parentWidget();
  for (int i = 0; i < 2 && owner && owner->parentWidget(); ++i) owner = owner->parentWidget();
  services->PlayVideo(owner, filePath_, QFileInfo(filePath_).fileName());
  return true;
}
