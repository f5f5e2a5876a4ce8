// The burst tab of the camera browser: the burst grouping thread sorts the
// card's pictures into bursts, and each burst becomes one row (a tile grid
// sized for the group, then a one-pixel grey rule) in a vertical scroll area.
// The tiles are a view over the tab's list model (one row per picture, the
// burst as its group).
#ifndef STUDIO_IMPORT_CONTINUOUSLISTWIDGET_H
#define STUDIO_IMPORT_CONTINUOUSLISTWIDGET_H

#include <QString>
#include <QVector>
#include <QWidget>

#include "CameraFileListModel.h"
#include "QFilterThread.h"

class CameraResItem;
class CItemListWidget;
class QHBoxLayout;
class QScrollArea;
class QUSBManager;
class QVBoxLayout;

class ContinuousListWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ContinuousListWidget(QWidget* parent = nullptr);
  ~ContinuousListWidget() override;

  bool Init();
  // Starts the burst scan over the pictures; false for an empty list.
  bool SetFiles(const QVector<QString>& pictures);
  void GetSelectedFiles(QVector<QString>* out) const;
  bool ClearSelection();

  CameraFileListModel* Model() { return &model_; }
  // The tiles, one per row of the model.
  const QVector<CameraResItem*>& Tiles() const { return tiles_; }
  const QVector<CItemListWidget*>& Rows() const { return rows_; }
  int RowWidth() const { return rowWidth_; }
  // The row height of a group of n pictures on a row of width w.
  static int RowHeight(int n, int columns);

 signals:
  bool signalBurstItemSelected();
  // The scan has ended.
  bool signalScanDone();

 public slots:
  bool slotAnalyzeFinish();
  bool slotContinuousFileList(QVector<QString> paths, QVector<QString> thumbnails);

 private:
  bool ConnectFilterThread();
  // Lays out one burst: its rows first..last, all of one group.
  void AddBurstRow(int first, int last);
  void OnRowsInserted(int first, int last);
  // Makes the burst rows and tiles anew from the model's rows (after rows went).
  void RebuildRows();
  void OnDataChanged(const QModelIndex& first, const QModelIndex& last);
  void OnTileSelected(CameraResItem* tile);

  QHBoxLayout* horizontalLayout = nullptr;
  QWidget* widget = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QScrollArea* scrollArea = nullptr;
  QWidget* widgetContents = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QUSBManager* usb_ = nullptr;
  CameraFileListModel model_;
  int groups_ = 0;
  QVector<CameraResItem*> tiles_;
  QVector<CItemListWidget*> rows_;
  QVector<QWidget*> rules_;  // the grey rule under each burst row
  int rowWidth_ = 0;
  QFilterThread filterThread_;
  int contentHeight_ = 0;
};

#endif  // STUDIO_IMPORT_CONTINUOUSLISTWIDGET_H
