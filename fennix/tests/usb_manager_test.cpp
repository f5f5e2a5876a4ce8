// The removable-disk watcher: mounts whose device is removable, read from a
// made-up mounts file and /sys/class/block tree, the change signal over an
// injected disk list, and the change notice that wakes the watch.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
  usb->SetDiskSource(nullptr);
}

// A connected pair of loopback TCP sockets: urgent (out-of-band) data marks
// the receiving end with the same exception condition (POLLPRI) that the
// kernel sets on /proc/self/mounts after a mount or unmount.
struct UrgentPair {
  int sender = -1;
  int receiver = -1;
  UrgentPair() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      if (listener >= 0) close(listener);
      return;
    }
    sender = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sender >= 0 && connect(sender, reinterpret_cast<sockaddr*>(&address), size) == 0)
      receiver = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
  }
  bool Notice() const { return send(sender, "!", 1, MSG_OOB) == 1; }
  // Takes the urgent byte, which clears the condition (the mount table's
  // clears as it is polled).
  void Take() const {
    char byte;
    recv(receiver, &byte, 1, MSG_OOB | MSG_DONTWAIT);
  }
};

TEST(USBManager, ReadsTheDisksAgainOnlyWhenTheTableAnnouncesAChange) {
  QUSBManager* usb = QUSBManager::GetInstance();
  UrgentPair pair;
  ASSERT_GE(pair.receiver, 0);
  QVector<QString> present;
  int reads = 0;
  usb->SetDiskSource([&] {
    pair.Take();
    ++reads;
    return present;
  });
  usb->InitUSBData();
  usb->WatchMountTable(pair.receiver);  // the watcher closes it
  QSignalSpy changed(usb, &QUSBManager::signalDiskChanged);
  const int before = reads;

  // A mount: read again at the notice, and told.
  present = {"/media/a"};
  ASSERT_TRUE(pair.Notice());
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_EQ(*usb->GetDiskPaths(), present);
  EXPECT_EQ(reads, before + 1);

  // A change of another mount: read again, nothing to tell.
  ASSERT_TRUE(pair.Notice());
  QTRY_COMPARE_WITH_TIMEOUT(reads, before + 2, 10000);
  EXPECT_EQ(changed.count(), 1);

  usb->WatchMountTable(-1);
  EXPECT_FALSE(usb->IsWatching());
  close(pair.sender);
  usb->SetDiskSource(nullptr);
}

// The system's watcher holds /proc/self/mounts open for its change notice
// and has no clock of its own: an idle program is never woken by it.
TEST(USBManager, WatchesTheSystemTableWithoutATimer) {
  QUSBManager* usb = QUSBManager::GetInstance();
  usb->WatchMountTable(-1);
  usb->SetDiskSource(nullptr);
  usb->InitUSBData();
  ASSERT_TRUE(usb->IsWatching());
  const QList<QSocketNotifier*> notifiers = usb->findChildren<QSocketNotifier*>();
  ASSERT_EQ(notifiers.size(), 1);
  EXPECT_EQ(notifiers[0]->type(), QSocketNotifier::Exception);
  const QString table =
      QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(notifiers[0]->socket())).symLinkTarget();
  EXPECT_TRUE(table.endsWith("/mounts")) << table.toStdString();
  EXPECT_TRUE(usb->findChildren<QTimer*>().isEmpty());
}

}  // namespace
