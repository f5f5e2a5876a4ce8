// The removable-disk watcher: the mount points of the mounted file systems
// whose block device is removable, read on request and again whenever the
// mount table announces a change (no polling), with a signal when the list
// changes.
#ifndef FENNIX_QUSBMANAGER_H
#define FENNIX_QUSBMANAGER_H

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class QSocketNotifier;

class QUSBManager : public QObject {
  Q_OBJECT

 public:
  // Where the disk list comes from; the default reads the system.
  using DiskSource = std::function<QVector<QString>()>;

  // The process-wide watcher, made on first use (on the GUI thread).
  static QUSBManager* GetInstance();

  // Reads the removable disks now and starts watching the mount table.
  // Emits signalDiskChanged when the list differs from the last one read.
  void InitUSBData();
  // The root folders of the removable disks as last read.
  QVector<QString>* GetDiskPaths() { return &disks_; }

  // Replaces the disk source (a null source restores the system's) and
  // forgets the last list; for tests.
  void SetDiskSource(DiskSource source);

  // Watches fd, which the watcher takes over and closes, for the change
  // notice of a mount table in place of /proc/self/mounts: the kernel marks
  // that file with an exception condition (POLLPRI) once after each mount or
  // unmount, and the watcher then reads the disks again. A negative fd stops
  // the watch; the next InitUSBData watches the system's table again.
  void WatchMountTable(int fd);
  // True while a mount table is watched.
  bool IsWatching() const { return notifier_ != nullptr; }

  // The mount points, in file order and each once, of the mounts listed in
  // mountsFile (the /proc/self/mounts format) whose device is removable as
  // sysClassBlock (the /sys/class/block layout) tells: the device's own
  // "removable" flag, or for a partition its disk's.
  static QVector<QString> ScanRemovableDisks(const QString& mountsFile, const QString& sysClassBlock);

 signals:
  void signalDiskChanged();

 private:
  QUSBManager();
  ~QUSBManager() override;
  void Refresh();

  DiskSource source_;
  QVector<QString> disks_;
  QSocketNotifier* notifier_ = nullptr;
};

#endif  // FENNIX_QUSBMANAGER_H
