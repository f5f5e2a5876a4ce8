// The photo tab of the camera browser: a scrolling grid of camera tiles, a
// view over the tab's list model (one row per photo). The tiles show at once
// with an empty face; the EXIF thumbnail thread then fills each row's
// thumbnail as it arrives. Tiles are keyed by the photo's full path (cameras
// restart their numbering in each folder).
#ifndef STUDIO_IMPORT_PHOTOLISTWIDGET_H
#define STUDIO_IMPORT_PHOTOLISTWIDGET_H

#include <QString>
#include <QVector>
#include <QWidget>

#include "CameraFileListModel.h"
#include "QAnalyzeExifThread.h"

class CameraResItem;
class CWidgetsExhibitStand;
class QHBoxLayout;
class QUSBManager;
class QVBoxLayout;

class PhotoListWidget : public QWidget {
  Q_OBJECT

 public:
  explicit PhotoListWidget(QWidget* parent = nullptr);
  ~PhotoListWidget() override;

  bool Init();
  // Shows one tile per photo and starts the thumbnail thread; false for an
  // empty list.
  bool SetFiles(const QVector<QString>& photos);
  bool LoadItems();
  // The paths of the selected tiles, in add order.
  void GetSelectedFiles(QVector<QString>* out) const;
  // Deselects every tile without signals; false when there are none.
  bool ClearSelection();

  CameraFileListModel* Model() { return &model_; }
  // The tiles, one per row of the model.
  const QVector<CameraResItem*>& Tiles() const { return tiles_; }
  CWidgetsExhibitStand* Grid() const { return grid_; }

 signals:
  bool signalPhotoItemSelected();
  // Every thumbnail of the current list has been handled.
  bool signalThumbnailsDone();

 public slots:
  bool slotThumbnailImagePath(QString picturePath, QString thumbnailPath);
  // The Exif time the photo was taken: its tile shows it.
  bool slotPhotoTaken(QString picturePath, QString taken);
  bool slotThumbnailFinish();

 private:
  void OnRowsInserted(int first, int last);
  // Makes the tiles anew from the rows (after rows went).
  void RebuildTiles();
  void OnDataChanged(const QModelIndex& first, const QModelIndex& last);
  void OnTileSelected(CameraResItem* tile);

  QHBoxLayout* horizontalLayout = nullptr;
  QWidget* widget = nullptr;
  CWidgetsExhibitStand* grid_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QUSBManager* usb_ = nullptr;
  QVector<QString> pictures_;
  CameraFileListModel model_;
  QVector<CameraResItem*> tiles_;
  QAnalyzeExifThread exifThread_;
};

#endif  // STUDIO_IMPORT_PHOTOLISTWIDGET_H
