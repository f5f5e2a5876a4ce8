// The tracker of the camera's removable disks: whether any removable disk is
// present, and whether any of them holds media (MP4 clips or JPEG pictures).
// It sits on the removable-disk watcher (QUSBManager); any removable disk
// counts as a camera.
//
// Threads: used on the GUI thread. The walk of the disks runs on a worker
// thread while the GUI thread keeps its events going.
#ifndef STUDIO_TIMELAPSE_TIMELAPSEOPERATOR_H
#define STUDIO_TIMELAPSE_TIMELAPSEOPERATOR_H

#include <QObject>
#include <QString>
#include <QVector>

class QUSBManager;

class TimelapseOperator : public QObject {
  Q_OBJECT

 public:
  // Folders deeper than this below a disk's root are not walked.
  static constexpr int kMaxWalkDepth = 32;

  // The process-wide tracker, made on first use; it lives until the process ends.
  static TimelapseOperator* GetInstance();

  TimelapseOperator();
  ~TimelapseOperator() override;

  // Copies the watcher's disk list; true when a disk is present.
  bool UpdateDiskPaths();
  // Rebuilds the media files from the disks of the last UpdateDiskPaths;
  // true when any was found. Without disks the old list stays.
  bool ScanDiskMedia();
  // The time-lapse groups and their covers: the tracker makes none, so both
  // answer false and append nothing.
  bool GetTimelapseGroups(QVector<QVector<QString>>& out) const;
  bool GetGroupCovers(QVector<QString>& out) const;
  bool Release();
  // Holds groups as the time-lapse series, each covered by its first
  // picture, and signals SigSDChanged so that pages refresh.
  void SetTimelapseGroups(const QVector<QVector<QString>>& groups);

  const QVector<QString>& DiskPaths() const { return diskPaths_; }
  const QVector<QString>& MediaFiles() const { return mediaFiles_; }

 signals:
  void SigSDChanged();

 public slots:
  void OnDiskChanged();

 private:
  bool Init();

  QUSBManager* usb_ = nullptr;
  QVector<QString> diskPaths_;
  QVector<QString> groupCovers_;
  QVector<QVector<QString>> groups_;
  QVector<QString> mediaFiles_;
  bool scanning_ = false;
};

#endif  // STUDIO_TIMELAPSE_TIMELAPSEOPERATOR_H
