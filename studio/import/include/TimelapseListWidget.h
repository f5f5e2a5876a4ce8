// The Time Lapse page of the camera browser: the time-lapse grouping thread
// finds the series among the card's other pictures, and each series gets one
// time-lapse tile with its first picture and its picture count. One series at
// a time is selected. Until the user has closed it once, a tips strip
// explains time-lapse shooting whenever the page is shown.
#ifndef STUDIO_IMPORT_TIMELAPSELISTWIDGET_H
#define STUDIO_IMPORT_TIMELAPSELISTWIDGET_H

#include <QList>
#include <QString>
#include <QVector>
#include <QWidget>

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

  QHBoxLayout* horizontalLayout = nullptr;
  QWidget* widget = nullptr;
  QTimelapseFilterThread filterThread_;
  QVector<VideoResItem*> tiles_;
  QList<QVector<QString>> series_;
  CWidgetsExhibitStand* grid_ = nullptr;
  QVBoxLayout* gridLayout_ = nullptr;
  QUSBManager* usb_ = nullptr;
};

#endif  // STUDIO_IMPORT_TIMELAPSELISTWIDGET_H
