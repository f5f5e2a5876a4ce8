// The camera page under Qt's offscreen platform: temporary folder trees
// stand in for the removable disks through the disk watcher's source hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

#include "QUSBManager.h"
#include "SSportCameraWidget.h"

namespace {

void Touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

QStringList Names(const QVector<QString>& paths, const QString& root) {
  QStringList out;
  for (const QString& p : paths) out << QDir(root).relativeFilePath(p);
  return out;
}

TEST(CameraCard, SortsTheCardsFiles) {
  const struct {
    const char* name;
    QStringList files;
    QStringList videos, photos, others;
  } cases[] = {
      {"camera folder",
       {"DCIM/100MEDIA/NBRA0001.JPG", "DCIM/100MEDIA/IMG0002.JPG", "DCIM/100MEDIA/CLIP0003.MP4",
        "DCIM/100MEDIA/CLIP0003.THM", "X.jpeg"},
       {"DCIM/100MEDIA/CLIP0003.MP4"},
       {"DCIM/100MEDIA/NBRA0001.JPG"},
       {"DCIM/100MEDIA/IMG0002.JPG"}},
      {"name test is case-sensitive, suffix test is not",
       {"nbra0001.jpg", "IMG.JPG", "img.jpg", "a.Mp4"},
       {"a.Mp4"},
       {},
       {"IMG.JPG", "img.jpg", "nbra0001.jpg"}},
      {"sub-folders before the folder's own files", {"A.JPG", "sub/B.JPG"}, {}, {}, {"sub/B.JPG", "A.JPG"}},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    for (const QString& f : c.files) Touch(dir.path() + "/" + f);
    CameraFiles found;
    EXPECT_TRUE(CollectCameraFiles(dir.path(), &found)) << c.name;
    EXPECT_EQ(Names(found.videos.toVector(), dir.path()), c.videos) << c.name;
    EXPECT_EQ(Names(found.photos, dir.path()), c.photos) << c.name;
    EXPECT_EQ(Names(found.otherPictures, dir.path()), c.others) << c.name;
  }
}

TEST(CameraCard, LinksAreNotFollowedAndDepthIsBounded) {
  QTemporaryDir dir;
  Touch(dir.path() + "/DCIM/A.JPG");
  Touch(dir.path() + "/elsewhere/B.JPG");
  // A link back to the card's root would loop; a link out leaves the card.
  ASSERT_EQ(symlink(dir.path().toUtf8().constData(), (dir.path() + "/DCIM/loop").toUtf8().constData()), 0);
  ASSERT_EQ(symlink((dir.path() + "/elsewhere/B.JPG").toUtf8().constData(),
                    (dir.path() + "/DCIM/C.JPG").toUtf8().constData()),
            0);
  QString deep = dir.path() + "/deep";
  for (int i = 0; i < 40; ++i) deep += "/d";
  Touch(deep + "/D.JPG");
  CameraFiles found;
  CollectCameraFiles(dir.path() + "/DCIM", &found);
  EXPECT_EQ(Names(found.otherPictures, dir.path()), QStringList({"DCIM/A.JPG"}));
  found = CameraFiles();
  CollectCameraFiles(dir.path() + "/deep", &found, 32);
  EXPECT_TRUE(found.otherPictures.isEmpty());
  CollectCameraFiles(dir.path() + "/deep", &found, 64);
  EXPECT_EQ(found.otherPictures.size(), 1);
}

// A stop that comes while the walk lists a folder of 90,000 files ends the
// walk inside that folder. The stop is set once the walk has opened the
// folder (the folder's open, seen through inotify).
TEST(CameraCard, StopEndsTheWalkInsideALargeFolder) {
  QTemporaryDir dir;
  const QString big = dir.path() + "/DCIM/100MEDIA";
  ASSERT_TRUE(QDir().mkpath(big));
  constexpr int kFiles = 90000;
  for (int i = 0; i < kFiles; ++i) {
    const QByteArray name = QFile::encodeName(big + QString::asprintf("/IMG%05d.JPG", i));
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << i;
    close(fd);
  }
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(big).constData(), IN_OPEN), 0);

  std::atomic<bool> stop{false};
  CameraFiles found;
  bool walked = true;
  std::unique_ptr<QThread> walker(
      QThread::create([&] { walked = CollectCameraFiles(dir.path(), &found, 32, &stop); }));
  walker->start();
  pollfd p{watch, POLLIN, 0};
  const bool opened = poll(&p, 1, 60000) == 1;
  stop = true;
  close(watch);
  const bool ended = walker->wait(120000);
  ASSERT_TRUE(opened) << "the walk never opened the large folder";
  ASSERT_TRUE(ended);
  EXPECT_FALSE(walked);
  EXPECT_LT(found.otherPictures.size(), kFiles);
}

TEST(SSportCameraWidget, WalksEveryDiskOffTheGuiThreadAndFillsThePages) {
  QTemporaryDir disk1, disk2;
  Touch(disk1.path() + "/DCIM/NBRA0001.JPG");
  Touch(disk2.path() + "/DCIM/IMG0002.JPG");
  QUSBManager::GetInstance()->SetDiskSource([&] { return QVector<QString>{disk1.path(), disk2.path()}; });
  {
    SSportCameraWidget browser;
    auto* stack = browser.findChild<QStackedWidget*>("pStackedWidget");
    int kind = 7;
    QVector<QString> files{"stale"};
    browser.GetSelectedFiles(&kind, &files);  // a designer page is current
    EXPECT_EQ(kind, 7);
    EXPECT_TRUE(files.isEmpty());

    QSignalSpy loaded(&browser, &SSportCameraWidget::Sig_MediaLoaded);
    ASSERT_TRUE(browser.InitMediaPages());
    ASSERT_TRUE(loaded.count() == 1 || loaded.wait(10000));
    EXPECT_EQ(browser.files().photos, QVector<QString>({disk1.path() + "/DCIM/NBRA0001.JPG"}));
    EXPECT_EQ(browser.files().otherPictures, QVector<QString>({disk2.path() + "/DCIM/IMG0002.JPG"}));
    EXPECT_EQ(stack->count(), 6);

    // All pages present: no new walk, the video tab shows.
    browser.findChild<QPushButton*>("pBtnPhoto")->click();
    browser.GetSelectedFiles(&kind, &files);
    EXPECT_EQ(kind, 3);
    ASSERT_TRUE(browser.InitMediaPages());
    EXPECT_FALSE(browser.IsLoading());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(stack->count(), 6);
    browser.GetSelectedFiles(&kind, &files);
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(browser.findChild<QPushButton*>("pBtnVideo")->isChecked());
    EXPECT_FALSE(browser.findChild<QPushButton*>("pBtnPhoto")->isChecked());

    QSignalSpy selected(&browser, &SSportCameraWidget::Sig_ItemSelected);
    browser.findChild<QPushButton*>("pBtnContinuous")->click();
    browser.GetSelectedFiles(&kind, &files);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(selected.count(), 1);

    // Released pages are made again from a new walk.
    browser.ReleaseMediaPages();
    EXPECT_EQ(stack->count(), 2);
  }
  QUSBManager::GetInstance()->SetDiskSource(nullptr);
}

}  // namespace
