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
  if (series.isEmpty()) return false;
  VideoResItem* tile = new VideoResItem(this);
  tile->Init();
  tile->SetMediaType(CameraResItem::kTimelapse);
  tile->SetThumbnailPath(series.first());
  tile->SetPictureList(series);
  if (!connect(tile, &VideoResItem::signalItemClick, this, &TimelapseListWidget::slotItemClick) ||
      !connect(tile, &VideoResItem::signalVideoItemSelect, this, &TimelapseListWidget::signalTimelapseItemSelected)) {
    return false;
  }
  if (!grid_) return false;
  grid_->addChlidWidget(tile);
  tiles_.append(tile);
  series_.append(series);
  return true;
}

bool TimelapseListWidget::slotAnalyzeFinish() {
  filterThread_.Stop();
  emit signalScanDone();
  return true;
}

void TimelapseListWidget::slotItemClick(void* tile) {
  if (!tile) return;
  for (VideoResItem* item : tiles_)
    if (item) item->SetSelected(item == tile);
}

void TimelapseListWidget::GetSelectedFiles(QVector<QString>* out) const {
  if (!out) return;
  out->clear();
  QString first;
  for (VideoResItem* tile : tiles_) {
    if (tile && tile->IsSelected()) {
      first = tile->GetFilePath();
      break;
    }
  }
  if (first.isEmpty()) return;
  for (const QVector<QString>& series : series_) {
    if (!series.isEmpty() && series.first() == first) {
      *out = series;
      return;
    }
  }
}

bool TimelapseListWidget::ClearSelection() {
  if (tiles_.isEmpty()) return false;
  for (VideoResItem* tile : tiles_) {
    if (!tile) return false;
    tile->SetSelected(false);
  }
  return true;
}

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
