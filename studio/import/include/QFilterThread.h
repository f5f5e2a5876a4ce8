// The grouping workers of the burst and time-lapse tabs: they run the
// E-series scan (PictureGroupScan) over the card's pictures and report each
// group when it is complete. QFilterThread finds bursts and also gathers
// each burst picture's thumbnail; QTimelapseFilterThread finds time-lapse
// series.
#ifndef STUDIO_IMPORT_QFILTERTHREAD_H
#define STUDIO_IMPORT_QFILTERTHREAD_H

#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

class QFilterThread : public QThread {
  Q_OBJECT

 public:
  QFilterThread() = default;
  ~QFilterThread() override;

  // Replaces the picture list; an empty list is refused (false, old list kept).
  bool SetFiles(const QVector<QString>& list);
  bool Start();
  // Sets the stop flag and waits without time limit for the run to end.
  bool Stop();
  // The maker-note probe (PhotoTypeOfPicture).
  int GetPhotoType(const QString& path);

 signals:
  // One burst: its pictures and their thumbnails, in the same order.
  bool sigContinuousFileList(QVector<QString> paths, QVector<QString> thumbnailPaths);
  bool sigAnalyzeFinish();

 protected:
  void run() override;

 private:
  std::atomic<bool> stop_{false};
  QVector<QString> pictures_;
};

class QTimelapseFilterThread : public QThread {
  Q_OBJECT

 public:
  QTimelapseFilterThread() = default;
  ~QTimelapseFilterThread() override;

  // Replaces the picture list, also with an empty one; true.
  bool SetFiles(const QVector<QString>& list);
  bool Start();
  bool Stop();
  int GetPhotoType(const QString& path);

 signals:
  // One time-lapse series.
  bool sigTimelapseFileList(QVector<QString> paths);
  bool sigAnalyzeFinish();

 protected:
  void run() override;

 private:
  std::atomic<bool> stop_{false};
  QVector<QString> pictures_;
};

#endif  // STUDIO_IMPORT_QFILTERTHREAD_H
