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
  connect(&model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { OnRowsInserted(first, last); });
  connect(&model_, &QAbstractItemModel::dataChanged, this, &PhotoListWidget::OnDataChanged);
  connect(&model_, &QAbstractItemModel::rowsRemoved, this, &PhotoListWidget::RebuildTiles);
  connect(&model_, &QAbstractItemModel::modelReset, this, &PhotoListWidget::RebuildTiles);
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
  const int before = tiles_.size();
  const int added = model_.AddFiles(pictures_);
  return added == pictures_.size() && tiles_.size() == before + added;
}

void PhotoListWidget::OnRowsInserted(int first, int last) {
  if (!grid_) return;
  for (int row = first; row <= last; ++row) {
    const QString path = model_.Path(row);
    CameraResItem* tile = new CameraResItem(widget);
    tile->Init();
    tile->SetMediaType(CameraResItem::kPhoto);
    tile->SetFilePath(path);
    connect(tile, &CameraResItem::signalCameraItemSelect, this, [this, tile] { OnTileSelected(tile); });
    grid_->addChlidWidget(tile, path);
    tiles_.insert(row, tile);
  }
}

void PhotoListWidget::RebuildTiles() {
  tiles_.clear();
  if (!grid_) return;
  grid_->deleteAll();
  if (model_.Count() > 0) OnRowsInserted(0, model_.Count() - 1);
  if (model_.Count() > 0) OnDataChanged(model_.index(0), model_.index(model_.Count() - 1));
}

void PhotoListWidget::OnDataChanged(const QModelIndex& first, const QModelIndex& last) {
  for (int row = first.row(); row <= last.row() && row < tiles_.size(); ++row) {
    CameraResItem* tile = tiles_[row];
    if (!tile) continue;
    tile->SetSelected(model_.IsSelected(row));
    const QString thumbnail = model_.data(model_.index(row), CameraFileListModel::ThumbnailRole).toString();
    if (!thumbnail.isEmpty()) tile->SetThumbnailPath(thumbnail);
  }
}

void PhotoListWidget::OnTileSelected(CameraResItem* tile) {
  // The tile changed its own mark; the model takes it as the selection.
  model_.SetSelected(tiles_.indexOf(tile), tile->IsSelected());
  emit signalPhotoItemSelected();
}

bool PhotoListWidget::slotThumbnailImagePath(QString picturePath, QString thumbnailPath) {
  if (thumbnailPath.isEmpty()) return false;
  return model_.SetThumbnail(picturePath, thumbnailPath);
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
  if (out) *out = model_.SelectedFiles();
}

bool PhotoListWidget::ClearSelection() { return model_.ClearSelection(); }
