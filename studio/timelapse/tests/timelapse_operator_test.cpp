// The camera disk tracker over made-up removable disks (temporary folders
// handed to the watcher as its disk list).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "QUSBManager.h"
#include "TimelapseOperator.h"
#include "studio_test.h"

namespace {

class TrackerTest : public ::testing::Test {
 protected:
  void TearDown() override { QUSBManager::GetInstance()->SetDiskSource(nullptr); }

  QString Root(const QString& name) {
    const QString path = QString::fromStdString(dir_.File(name.toStdString()));
    QDir().mkpath(path);
    return path;
  }
  static QString Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return QFileInfo(path).absoluteFilePath();
  }
  void Plug(const QVector<QString>& disks) {
    QUSBManager::GetInstance()->SetDiskSource([disks] { return disks; });
    QUSBManager::GetInstance()->InitUSBData();
  }

  studio_test::TempDir dir_;
  TimelapseOperator tracker_;
};

TEST_F(TrackerTest, FindsClipsAndPicturesOnEveryDiskInWalkOrder) {
  const QString a = Root("a"), b = Root("b");
  const QString clip = Touch(a + "/DCIM/100/clip.MP4");
  const QString photo = Touch(a + "/top.jpg");
  Touch(a + "/photo.jpeg");
  Touch(a + "/clip.mov");
  Touch(a + "/.hidden/inside.jpg");
  const QString other = Touch(b + "/x.JPG");
  // A link back to the disk's root is not followed.
  ASSERT_TRUE(QFile::link(a, a + "/DCIM/loop"));
  Plug({a, b});
  ASSERT_TRUE(tracker_.UpdateDiskPaths());
  ASSERT_TRUE(tracker_.ScanDiskMedia());
  EXPECT_EQ(tracker_.MediaFiles(), (QVector<QString>{clip, photo, other}));

  QVector<QVector<QString>> groups;
  QVector<QString> covers;
  EXPECT_FALSE(tracker_.GetTimelapseGroups(groups));
  EXPECT_FALSE(tracker_.GetGroupCovers(covers));
  EXPECT_TRUE(groups.isEmpty() && covers.isEmpty());
}

TEST_F(TrackerTest, DisksWithoutMediaAndNoDisks) {
  const QString empty = Root("empty"), clip = Root("clip");
  Touch(empty + "/photo.jpeg");
  Touch(empty + "/clip.mov");
  Touch(clip + "/c.mp4");
  Plug({empty});
  ASSERT_TRUE(tracker_.UpdateDiskPaths());
  EXPECT_FALSE(tracker_.ScanDiskMedia());

  Plug({clip});
  ASSERT_TRUE(tracker_.UpdateDiskPaths());
  ASSERT_TRUE(tracker_.ScanDiskMedia());
  // The disk leaves: the list stays stale until asked again, and a scan
  // without disks keeps the last media.
  Plug({});
  EXPECT_EQ(tracker_.DiskPaths().size(), 1);
  EXPECT_FALSE(tracker_.UpdateDiskPaths());
  EXPECT_FALSE(tracker_.ScanDiskMedia());
  EXPECT_EQ(tracker_.MediaFiles().size(), 1);
}

}  // namespace
