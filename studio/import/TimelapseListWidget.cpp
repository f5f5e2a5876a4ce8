#include "TimelapseListWidget.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "CWidgetsExhibitStand.h"
#include "CameraTileGrid.h"
#include "CameraMediaServices.h"
#include "CameraResItem.h"
#include "QUSBManager.h"
#include "TimelapseTipsDlg.h"
#include "VideoResItem.h"

TimelapseListWidget::TimelapseListWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TimelapseListWidget"));
  resize(400, 300);
  horizontalLayout = new QHBoxLayout(this);
  horizontalLayout->setSpacing(0);
  horizontalLayout->setContentsMargins(0, 0, 0, 0);
  widget = new QWidget(this);
  widget->setObjectName(QStringLiteral("widget"));
  horizontalLayout->addWidget(widget);
  connect(&model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { OnRowsInserted(first, last); });
  connect(&model_, &QAbstractItemModel::dataChanged, this, &TimelapseListWidget::OnDataChanged);
  connect(&model_, &QAbstractItemModel::rowsRemoved, this, &TimelapseListWidget::RebuildTiles);
  connect(&model_, &QAbstractItemModel::modelReset, this, &TimelapseListWidget::RebuildTiles);
}

TimelapseListWidget::~TimelapseListWidget() { Release(); }

bool TimelapseListWidget::Init() {
  if (!widget) return false;
  widget->setContentsMargins(0, 0, 0, 0);
  if (!gridLayout_) {
    gridLayout_ = new QVBoxLayout(widget);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setSpacing(0);
  }
  if (!grid_) {
    grid_ = MakeCameraTileGrid(widget, QSize(VideoResItem::kWidth, VideoResItem::kHeight));
    gridLayout_->addWidget(grid_);
  }
  if (!usb_) {
    usb_ = QUSBManager::GetInstance();
    if (!usb_) return false;
    usb_->InitUSBData();
  }
  return ConnectFilterThread();
}

bool TimelapseListWidget::ConnectFilterThread() {
  qRegisterMetaType<QVector<QString>>("QVector<QString>");
  disconnect(&filterThread_, nullptr, this, nullptr);
  return connect(&filterThread_, &QTimelapseFilterThread::sigTimelapseFileList, this,
                 &TimelapseListWidget::slotTimelapseFileList) &&
         connect(&filterThread_, &QTimelapseFilterThread::sigAnalyzeFinish, this,
                 &TimelapseListWidget::slotAnalyzeFinish);
}

bool TimelapseListWidget::SetFiles(const QVector<QString>* pictures) {
  if (!pictures || pictures->isEmpty()) return false;
  filterThread_.Stop();
  filterThread_.SetFiles(*pictures);
  filterThread_.Start();
  return true;
}

bool TimelapseListWidget::slotTimelapseFileList(QVector<QString> series) {
  if (series.isEmpty() || !grid_) return false;
  const int row = model_.AddSeries(series);
  return row >= 0 && row < tiles_.size();
}

void TimelapseListWidget::OnRowsInserted(int first, int last) {
  if (!grid_) return;
  for (int row = first; row <= last; ++row) {
    const QVector<QString> series =
        model_.data(model_.index(row), CameraFileListModel::PicturesRole).value<QVector<QString>>();
    VideoResItem* tile = new VideoResItem(this);
    tile->Init();
    tile->SetMediaType(CameraResItem::kTimelapse);
    tile->SetThumbnailPath(series.first());
    tile->SetPictureList(series);
    connect(tile, &VideoResItem::signalItemClick, this, &TimelapseListWidget::slotItemClick);
    connect(tile, &VideoResItem::signalVideoItemSelect, this, [this, tile] { OnTileSelected(tile); });
    grid_->addChlidWidget(tile);
    tiles_.insert(row, tile);
  }
}

void TimelapseListWidget::RebuildTiles() {
  tiles_.clear();
  if (!grid_) return;
  grid_->deleteAll();
  if (model_.Count() > 0) OnRowsInserted(0, model_.Count() - 1);
  if (model_.Count() > 0) OnDataChanged(model_.index(0), model_.index(model_.Count() - 1));
}

void TimelapseListWidget::OnDataChanged(const QModelIndex& first, const QModelIndex& last) {
  for (int row = first.row(); row <= last.row() && row < tiles_.size(); ++row)
    if (tiles_[row]) tiles_[row]->SetSelected(model_.IsSelected(row));
}

void TimelapseListWidget::OnTileSelected(VideoResItem* tile) {
  // The tile's select button changed its own mark; the model takes it as
  // the selection (and deselects the other series).
  model_.SetSelected(tiles_.indexOf(tile), tile->IsSelected());
  emit signalTimelapseItemSelected();
}

bool TimelapseListWidget::slotAnalyzeFinish() {
  filterThread_.Stop();
  emit signalScanDone();
  return true;
}

void TimelapseListWidget::slotItemClick(void* tile) {
  if (!tile) return;
  model_.SetSelected(tiles_.indexOf(static_cast<VideoResItem*>(tile)), true);
}

void TimelapseListWidget::GetSelectedFiles(QVector<QString>* out) const {
  if (out) *out = model_.SelectedFiles();
}

bool TimelapseListWidget::ClearSelection() { return model_.ClearSelection(); }

bool TimelapseListWidget::Release() {
  filterThread_.Stop();
  delete grid_;
  grid_ = nullptr;
  delete gridLayout_;
  gridLayout_ = nullptr;
  return true;
}

void TimelapseListWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  CameraMediaServices* services = CameraMediaServices::Get();
  // Without the program's settings the tips count as seen.
  if (!services || services->GetTimelapseTipsStatus() > 0) return;
  FirstShowTimelapseTipsDlg* tips = new FirstShowTimelapseTipsDlg(this);
  tips->move((width() - tips->width()) / 2, height() - tips->height());
  tips->show();
}
