#include "CameraResItem.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

#include "AnalyzeExif.h"
#include "CommonHelper.h"
#include "PhotoViewerWnd.h"

namespace {

QString ButtonSheet(const char* name, const char* picture) {
  const QString rule = QStringLiteral("{border-image: url(%1);}").arg(QLatin1String(picture));
  return QStringLiteral("#%1%2\n#%1:hover%2\n#%1:pressed%2").arg(QLatin1String(name), rule);
}

}  // namespace

CameraResItem::CameraResItem(QWidget* parent) : QWidget(parent) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("CameraResItem"));
  resize(kWidth, kHeight);
  setWindowTitle(QCoreApplication::translate("CameraResItem", "Form"));
  setLayoutDirection(Qt::RightToLeft);
  pBtnSelect = new QPushButton(this);
  pBtnSelect->setObjectName(QStringLiteral("pBtnSelect"));
  pBtnSelect->setGeometry(97, 69, 36, 36);
  pBtnSelect->setFixedSize(36, 36);
  pBtnPreview = new QToolButton(this);
  pBtnPreview->setObjectName(QStringLiteral("pBtnPreview"));
  pBtnPreview->setGeometry(186, 10, 34, 34);
  pBtnPreview->setFixedSize(34, 34);
  pBtnSelect->hide();
  pBtnPreview->hide();
}

CameraResItem::~CameraResItem() = default;

bool CameraResItem::Init() {
  setFixedSize(kWidth, kHeight);
  if (pBtnSelect) pBtnSelect->setStyleSheet(ButtonSheet("pBtnSelect", ":/Timelapse/Image/Timelapse/select_mark_01.png"));
  if (pBtnPreview) pBtnPreview->setStyleSheet(ButtonSheet("pBtnPreview", ":/Timelapse/Image/Timelapse/icn_play_02.png"));
  if (pBtnPreview && connect(pBtnPreview, &QToolButton::clicked, this, &CameraResItem::slotPreviewBtnClick) && pBtnSelect) {
    connect(pBtnSelect, &QPushButton::clicked, this, &CameraResItem::slotSelectBtnClick);
  }
  return true;
}

bool CameraResItem::SetMediaType(int type) {
  mediaType_ = type;
  return true;
}

bool CameraResItem::SetFilePath(const QString& path) {
  if (path.isEmpty()) return false;
  filePath_ = path;
  return true;
}

bool CameraResItem::SetThumbnailPath(const QString& path) {
  if (path.isEmpty()) return false;
  thumbnailPath_ = path;
  thumbnail_ = QImage();
  update();
  return true;
}

void CameraResItem::LoadThumbnail() {
  // A photo drawn as it is (a time-lapse series' first photo, at the
  // camera's full size) stands as its recorded orientation shows it and is
  // decoded no larger than the tile.
  QImage picture;
  if (thumbnailPath_.isEmpty() ||
      !CommonHelper::LoadPictureWithin(thumbnailPath_, QSize(kWidth, kHeight), Qt::KeepAspectRatio, &picture))
    return;
  thumbnail_ = picture.scaled(DrawnSize(picture.size()), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void CameraResItem::SetTakenText(const QString& taken) {
  taken_ = taken;
  setToolTip(taken);
  update();
}

void CameraResItem::SetSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  if (pBtnSelect) pBtnSelect->setVisible(selected_);
  update();
}

QSize CameraResItem::DrawnSize(const QSize& picture) {
  if (picture.isEmpty()) return QSize();
  const int wr = picture.width() / kWidth;
  const int hr = picture.height() / kHeight;
  if (hr > wr) return QSize(std::max(1, qRound(picture.width() * double(kHeight) / picture.height())), kHeight);
  return QSize(kWidth, std::max(1, qRound(picture.height() * double(kWidth) / picture.width())));
}

void CameraResItem::Toggle() {
  selected_ = !selected_;
  if (pBtnSelect) pBtnSelect->setVisible(selected_);
  emit signalCameraItemSelect();
}

bool CameraResItem::slotSelectBtnClick() {
  Toggle();
  return true;
}

bool CameraResItem::slotPreviewBtnClick() {
  if (!QFileInfo(filePath_).isFile()) return false;
  // The viewer belongs to the window three levels up (tile, grid, tab); the
  // walk stops at the highest parent that exists.
  QWidget* owner = parentWidget();
  for (int i = 0; i < 2 && owner && owner->parentWidget(); ++i) owner = owner->parentWidget();
  PhotoViewerWnd* viewer = new PhotoViewerWnd(owner);
  const QString name = QFileInfo(filePath_).fileName();
  const QString taken = AnalyzeExif::TakenText(AnalyzeExif::GetInstance()->ReadInfo(filePath_));
  viewer->SetPhoto(filePath_, taken.isEmpty() ? name : name + QStringLiteral("    ") + taken);
  viewer->exec();
  delete viewer;
  return true;
}

void CameraResItem::mousePressEvent(QMouseEvent*) {
  Toggle();
  update();
}

void CameraResItem::mouseReleaseEvent(QMouseEvent*) {}

void CameraResItem::enterEvent(QEvent*) {
  hovered_ = true;
  if (pBtnPreview) pBtnPreview->show();
  update();
}

void CameraResItem::leaveEvent(QEvent*) {
  hovered_ = false;
  if (pBtnPreview) pBtnPreview->hide();
  update();
}

void CameraResItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  // The picture is decoded once, at the size it is drawn; a file that is
  // not there yet is looked for again at the next paint.
  if (thumbnail_.isNull()) LoadThumbnail();
  if (!thumbnail_.isNull()) {
    painter.drawImage(QPoint((kWidth - thumbnail_.width()) / 2, (kHeight - thumbnail_.height()) / 2), thumbnail_);
  }
  if (mediaType_ == kVideo || mediaType_ == kTimelapse) {
    static const QImage band(QStringLiteral(":/Timelapse/Image/Timelapse/bg_file_mark.png"));
    painter.drawImage(QPoint(0, kHeight - band.height()), band);
  }
  if (!taken_.isEmpty()) {
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    painter.setFont(font);
    const int h = QFontMetrics(font).height() + 4;
    // Dark enough that the white text stands 4.5:1 over the brightest photo
    // (a white one shows through at rgb(105, 105, 105)).
    painter.fillRect(QRect(0, kHeight - h, kWidth, h), QColor(0, 0, 0, kTakenBandAlpha));
    painter.setPen(Qt::white);
    painter.drawText(QRect(8, kHeight - h, kWidth - 16, h), Qt::AlignLeft | Qt::AlignVCenter, taken_);
  }
  painter.fillRect(r, (hovered_ || selected_) ? QColor(0, 0, 0, 51) : QColor(0, 0, 0, 0));
}
