// The worker of the photo tab: has the EXIF reader write each photo's
// embedded preview as its thumbnail (a photo without one gets a thumbnail
// decoded from itself) and reports every thumbnail when it is
// ready, so the tiles fill in while the list is already shown. The photos are
// shared among a few reading threads (at most four); each report carries the
// photo's full path, by which the tab finds its tile.
#ifndef STUDIO_IMPORT_QANALYZEEXIFTHREAD_H
#define STUDIO_IMPORT_QANALYZEEXIFTHREAD_H

#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

class QAnalyzeExifThread : public QThread {
  Q_OBJECT

 public:
  static constexpr int kMaxReaders = 4;

  QAnalyzeExifThread() = default;
  // Stops the run in progress after the photos being read.
  ~QAnalyzeExifThread() override;

  // Replaces the photo list (full paths); an empty list is refused (false,
  // the old list stays). Only while the thread is stopped.
  bool SetFiles(const QVector<QString>& list);
  // Starts a run over the list when the thread is not running; true.
  bool Start();
  // Sets the stop flag and waits without time limit until the run ended; true.
  bool Stop();

 signals:
  // Once per photo handled: its path and the thumbnail written for it (empty
  // when none was written). Emitted on the reading threads.
  bool sigThumbnailImagePath(QString picturePath, QString thumbnailPath);
  // Once per photo whose Exif block tells when it was taken, just before its
  // thumbnail report: its path and that time ("yyyy-MM-dd hh:mm").
  bool sigPhotoTaken(QString picturePath, QString taken);
  // Once at the end of every run, also after a stop.
  bool sigThumbnailFinish();

 protected:
  void run() override;

 private:
  std::atomic<bool> stop_{false};
  QVector<QString> pictures_;
};

#endif  // STUDIO_IMPORT_QANALYZEEXIFTHREAD_H
