#include "PhotoListWidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "CWidgetsExhibitStand.h"
#include "CameraTileGrid.h"
#include "CameraResItem.h"
#include "QUSBManager.h"

PhotoListWidget::PhotoListWidget(QWidget* parent) : QWidget(parent) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("PhotoListWidget"));
  resize(400, 300);
  setWindowTitle(QCoreApplication::translate("PhotoListWidget", "Form"));
  horizontalLayout = new QHBoxLayout(this);
  horizontalLayout->setSpacing(0);
  horizontalLayout->setContentsMargins(0, 0, 0, 0);
  widget = new QWidget(this);
  widget->setObjectName(QStringLiteral("widget"));
  horizontalLayout->addWidget(widget);
}

PhotoListWidget::~PhotoListWidget() {
  pictures_.clear();
  exifThread_.Stop();
  delete grid_;
  grid_ = nullptr;
  delete columnLayout_;
  columnLayout_ = nullptr;
}

bool PhotoListWidget::Init() {
  if (!widget) return false;
  widget->setContentsMargins(0, 0, 0, 0);
  if (!columnLayout_) {
    columnLayout_ = new QVBoxLayout(widget);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
  }
  if (!grid_) grid_ = MakeCameraTileGrid(widget, QSize(CameraResItem::kWidth, CameraResItem::kHeight));
  columnLayout_->addWidget(grid_);
  if (!usb_) {
    usb_ = QUSBManager::GetInstance();
    if (!usb_) return false;
    usb_->InitUSBData();
  }
  connect(&exifThread_, &QAnalyzeExifThread::sigThumbnailImagePath, this, &PhotoListWidget::slotThumbnailImagePath,
          Qt::UniqueConnection);
  connect(&exifThread_, &QAnalyzeExifThread::sigThumbnailFinish, this, &PhotoListWidget::slotThumbnailFinish,
          Qt::UniqueConnection);
  connect(&exifThread_, &QAnalyzeExifThread::sigPhotoTaken, this, &PhotoListWidget::slotPhotoTaken,
          Qt::UniqueConnection);
  return true;
}

bool PhotoListWidget::SetFiles(const QVector<QString>& photos) {
  pictures_.clear();
  if (photos.isEmpty()) return false;
  pictures_ = photos;
  return LoadItems();
}

bool PhotoListWidget::LoadItems() {
  if (!grid_) return false;
  exifThread_.Stop();
  exifThread_.SetFiles(pictures_);
  exifThread_.Start();
  for (const QString& path : pictures_) {
    CameraResItem* tile = new CameraResItem(widget);
    tile->Init();
    tile->SetMediaType(CameraResItem::kPhoto);
    tile->SetFilePath(path);
    if (!connect(tile, &CameraResItem::signalCameraItemSelect, this, &PhotoListWidget::signalPhotoItemSelected)) {
      delete tile;
      return false;
    }
    grid_->addChlidWidget(tile, path);
    tiles_.append(tile);
  }
  return true;
}

bool PhotoListWidget::slotThumbnailImagePath(QString picturePath, QString thumbnailPath) {
  if (!grid_ || thumbnailPath.isEmpty()) return false;
  CameraResItem* tile = qobject_cast<CameraResItem*>(grid_->findChlidWidget(picturePath));
  if (!tile) return false;
  return tile->SetThumbnailPath(thumbnailPath);
}

bool PhotoListWidget::slotPhotoTaken(QString picturePath, QString taken) {
  if (!grid_) return false;
  CameraResItem* tile = qobject_cast<CameraResItem*>(grid_->findChlidWidget(picturePath));
  if (!tile) return false;
  tile->SetTakenText(taken);
  return true;
}

bool PhotoListWidget::slotThumbnailFinish() {
  exifThread_.Stop();
  emit signalThumbnailsDone();
  return true;
}

void PhotoListWidget::GetSelectedFiles(QVector<QString>* out) const {
  if (!out) return;
  out->clear();
  for (CameraResItem* tile : tiles_)
    if (tile && tile->IsSelected()) out->append(tile->GetFilePath());
}

bool PhotoListWidget::ClearSelection() {
  if (tiles_.isEmpty()) return false;
  for (CameraResItem* tile : tiles_)
    if (tile) tile->SetSelected(false);
  return true;
}
