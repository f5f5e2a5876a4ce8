// The local files the widget library parses: a mounts table read against a
// small made-up /sys/class/block tree, and LanguageSetting.xml. Each input is
// written to a private temporary folder and read back through the real calls.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "LanguageSetting.h"
#include "QUSBManager.h"

namespace {

// The folder goes with the process (a static object, removed at exit).
const QTemporaryDir& Folder() {
  static QTemporaryDir dir;
  static const bool made = [] {
    const QString root = dir.path();
    // Block devices sdb (removable, partition sdb1) and sda (fixed).
    QDir().mkpath(root + "/devices/sdb/sdb1");
    QDir().mkpath(root + "/devices/sda");
    QDir().mkpath(root + "/block");
    auto write = [](const QString& path, const char* text) {
      QFile f(path);
      if (f.open(QIODevice::WriteOnly)) f.write(text);
    };
    write(root + "/devices/sdb/removable", "1\n");
    write(root + "/devices/sdb/sdb1/partition", "1\n");
    write(root + "/devices/sda/removable", "0\n");
    symlink("../devices/sdb/sdb1", QFile::encodeName(root + "/block/sdb1").constData());
    symlink("../devices/sda", QFile::encodeName(root + "/block/sda").constData());
    return true;
  }();
  (void)made;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString root = Folder().path();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  {
    QFile f(root + "/mounts");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(bytes);
  }
  const QVector<QString> disks = QUSBManager::ScanRemovableDisks(root + "/mounts", root + "/block");
  if (disks.size() > bytes.count('\n') + 1) __builtin_trap();  // at most one disk a line
  {
    QFile f(root + "/LanguageSetting.xml");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(bytes);
  }
  (void)ReadLanguageSettingType(root);
  return 0;
}
