/*
 * Keeps the list of mount points of removable disks and tells listeners when it changes.
 * InitUSBData fills the list and starts watching the mount table; a change there calls Refresh,
 * which scans again and emits signalDiskChanged if the result differs. SetDiskSource puts another
 * supplier in place of the scan.
 */
#include "QUSBManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Mount points escape blanks, tabs, line feeds and backslashes as \ooo.
QString Unescape(const QByteArray& field) {
  QByteArray out;
  for (int i = 0; i < field.size(); ++i) {
    bool ok = false;
    // Three octal digits must follow the backslash: "USB\040DISK" becomes "USB DISK", as octal 040
    // is 32, a blank. Otherwise the backslash is kept as it is.
    const int value = (field[i] == '\\' && i + 3 < field.size()) ? field.mid(i + 1, 3).toInt(&ok, 8) : 0;
    if (ok) {
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += field[i];
    }
  }
  return QFile::decodeName(out);
}

bool FlagSet(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "1";
}

bool IsRemovable(const QString& device, const QString& sysClassBlock) {
  // /dev/disk/by-label/... and the like are links to the device node.
  const QString real = QFileInfo(device).canonicalFilePath();
  const QString name = QFileInfo(real.isEmpty() ? device : real).fileName();
  if (name.isEmpty()) return false;
  // The entries of /sys/class/block are links into the device tree, where a partition's folder
  // lies inside that of its disk.
  const QString entry = QFileInfo(QDir(sysClassBlock).filePath(name)).canonicalFilePath();
  if (entry.isEmpty()) return false;
  // The removable flag belongs to the whole disk, so for a partition such as sdb1 it is read from
  // the folder above.
  if (QFileInfo::exists(entry + QStringLiteral("/partition")))
    return FlagSet(QFileInfo(entry).path() + QStringLiteral("/removable"));
  return FlagSet(entry + QStringLiteral("/removable"));
}

}  // namespace

QUSBManager* QUSBManager::GetInstance() {
  // Created on the first call and not deleted here, so it outlives static objects at exit.
  static QUSBManager* instance = new QUSBManager;
  return instance;
}

QUSBManager::QUSBManager() = default;

QUSBManager::~QUSBManager() { WatchMountTable(-1); }

void QUSBManager::InitUSBData() {
  Refresh();
  // The table's change notice wakes the watcher; nothing runs while the
  // disks stay as they are.
  if (!notifier_) WatchMountTable(::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC));
}

void QUSBManager::WatchMountTable(int fd) {
  if (notifier_) {
    // The notifier does not own its descriptor. The number is read before the delete, and the
    // close comes after it, so no notifier is left watching a closed or reused descriptor.
    const int old = static_cast<int>(notifier_->socket());
    delete notifier_;
    notifier_ = nullptr;
    ::close(old);
  }
  if (fd < 0) return;
  // Only the exception condition: the table always reads as ready.
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Exception, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QUSBManager::Refresh);
}

void QUSBManager::SetDiskSource(DiskSource source) {
  source_ = std::move(source);
  // Dropped without a signal; the next Refresh compares with an empty list.
  disks_.clear();
}

void QUSBManager::Refresh() {
  const QVector<QString> now = source_ ? source_()
                                       : ScanRemovableDisks(QStringLiteral("/proc/self/mounts"),
                                                            QStringLiteral("/sys/class/block"));
  if (now == disks_) return;
  disks_ = now;
  emit signalDiskChanged();
}

QVector<QString> QUSBManager::ScanRemovableDisks(const QString& mountsFile, const QString& sysClassBlock) {
  QVector<QString> disks;
  QFile mounts(mountsFile);
  if (!mounts.open(QIODevice::ReadOnly)) return disks;
  // /proc files report size 0: read line by line until the end.
  while (true) {
    const QByteArray line = mounts.readLine();
    // A blank line still holds its line feed, so an empty result means the end or a read error.
    if (line.isEmpty()) break;
    const QList<QByteArray> fields = line.simplified().split(' ');
    // Sources outside /dev/, such as proc or tmpfs, are no disks.
    if (fields.size() < 3 || !fields[0].startsWith("/dev/")) continue;
    const QString point = Unescape(fields[1]);
    // A mount point that occurs twice is listed once; the check also spares the sysfs lookup.
    if (disks.contains(point) || !IsRemovable(QFile::decodeName(fields[0]), sysClassBlock)) continue;
    disks.append(point);
  }
  return disks;
}
