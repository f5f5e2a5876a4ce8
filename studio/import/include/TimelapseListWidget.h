// The Time Lapse page of the camera browser: the time-lapse grouping thread
// finds the series among the card's other pictures, and each series gets one
// time-lapse tile with its first picture and its picture count. The tiles are
// a view over the tab's list model (one row per series); one series at a time
// is selected. Until the user has closed it once, a tips strip
// explains time-lapse shooting whenever the page is shown.
#ifndef STUDIO_IMPORT_TIMELAPSELISTWIDGET_H
#define STUDIO_IMPORT_TIMELAPSELISTWIDGET_H

#include <QString>
#include <QVector>
#include <QWidget>

#include "CameraFileListModel.h"
#include "QFilterThread.h"

class CWidgetsExhibitStand;
class QHBoxLayout;
class QUSBManager;
class QVBoxLayout;
class VideoResItem;

class TimelapseListWidget : public QWidget {
  Q_OBJECT

 public:
  explicit TimelapseListWidget(QWidget* parent = nullptr);
  ~TimelapseListWidget() override;

  bool Init();
  bool SetFiles(const QVector<QString>* pictures);
  void GetSelectedFiles(QVector<QString>* out) const;
  bool ClearSelection();
  bool Release();
  CameraFileListModel* Model() { return &model_; }
  // The tiles, one per row of the model.
  const QVector<VideoResItem*>& Tiles() const { return tiles_; }

 signals:
  bool signalTimelapseItemSelected();
  // The grouping has ended.
  bool signalScanDone();

 public slots:
  bool slotTimelapseFileList(QVector<QString> series);
  bool slotAnalyzeFinish();
  void slotItemClick(void* tile);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool ConnectFilterThread();
  void OnRowsInserted(int first, int last);
  // Makes the tiles anew from the rows (after rows went).
  void RebuildTiles();
  void OnDataChanged(const QModelIndex& first, const QModelIndex& last);
  void OnTileSelected(VideoResItem* tile);

  QHBoxLayout* horizontalLayout = nullptr;
  QWidget* widget = nullptr;
  QTimelapseFilterThread filterThread_;
  CameraFileListModel model_{CameraFileListModel::Selection::kOne};
  QVector<VideoResItem*> tiles_;
  CWidgetsExhibitStand* grid_ = nullptr;
  QVBoxLayout* gridLayout_ = nullptr;
  QUSBManager* usb_ = nullptr;
};

#endif  // STUDIO_IMPORT_TIMELAPSELISTWIDGET_H
