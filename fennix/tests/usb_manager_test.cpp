// The removable-disk watcher: mounts whose device is removable, read from a
// made-up mounts file and /sys/class/block tree, and the change signal over
// an injected disk list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <unistd.h>

#include "QUSBManager.h"
#include "studio_test.h"

namespace {

void Write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

TEST(USBManager, ListsMountsOfRemovableDevicesOnly) {
  studio_test::TempDir dir;
  const QString root = QString::fromStdString(dir.path());
  // Devices: sdb (removable) with partitions sdb1 and sdb2; sdc (removable, no
  // partition table); sda (fixed) with sda1; mmcblk0p1 on a fixed reader.
  Write(root + "/devices/sdb/removable", "1\n");
  Write(root + "/devices/sdb/sdb1/partition", "1\n");
  Write(root + "/devices/sdb/sdb2/partition", "2\n");
  Write(root + "/devices/sdc/removable", "1\n");
  Write(root + "/devices/sda/removable", "0\n");
  Write(root + "/devices/sda/sda1/partition", "1\n");
  Write(root + "/devices/mmcblk0/removable", "0\n");
  Write(root + "/devices/mmcblk0/mmcblk0p1/partition", "1\n");
  QDir().mkpath(root + "/class/block");
  const char* links[][2] = {{"sdb1", "../../devices/sdb/sdb1"}, {"sdb2", "../../devices/sdb/sdb2"},
                            {"sdc", "../../devices/sdc"},       {"sda1", "../../devices/sda/sda1"},
                            {"sda", "../../devices/sda"},       {"mmcblk0p1", "../../devices/mmcblk0/mmcblk0p1"}};
  for (const auto& l : links)
    ASSERT_EQ(symlink(l[1], QFile::encodeName(root + "/class/block/" + l[0]).constData()), 0);
  Write(root + "/mounts",
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/sdb1 /media/user/CAMERA vfat rw 0 0\n"
        "/dev/sdc /media/user/My\\040Card vfat rw 0 0\n"
        "/dev/mmcblk0p1 /media/user/SD vfat rw 0 0\n"
        "/dev/sdb1 /media/user/CAMERA vfat rw 0 0\n"  // mounted twice: listed once
        "/dev/sdb2 /mnt/second exfat rw 0 0\n"
        "/dev/sdx9 /mnt/gone vfat rw 0 0\n"  // no such block device
        "tmpfs /run tmpfs rw 0 0\n");
  const QVector<QString> disks =
      QUSBManager::ScanRemovableDisks(root + "/mounts", root + "/class/block");
  EXPECT_EQ(disks, (QVector<QString>{"/media/user/CAMERA", "/media/user/My Card", "/mnt/second"}));
  EXPECT_TRUE(QUSBManager::ScanRemovableDisks(root + "/none", root + "/class/block").isEmpty());
}

TEST(USBManager, SignalsWhenTheDiskListChanges) {
  QUSBManager* usb = QUSBManager::GetInstance();
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(QUSBManager::GetInstance(), usb);
  QVector<QString> present;
  usb->SetDiskSource([&] { return present; });
  QSignalSpy changed(usb, &QUSBManager::signalDiskChanged);
  usb->InitUSBData();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(usb->GetDiskPaths()->isEmpty());
  present = {"/media/a"};
  usb->InitUSBData();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(*usb->GetDiskPaths(), present);
  usb->InitUSBData();  // unchanged: no signal
  EXPECT_EQ(changed.count(), 1);
  // The watch notices a change by itself within its two-second poll.
  present = {"/media/a", "/media/b"};
  EXPECT_TRUE(changed.wait(5000));
  EXPECT_EQ(*usb->GetDiskPaths(), present);
  usb->SetDiskSource(nullptr);
}

}  // namespace
