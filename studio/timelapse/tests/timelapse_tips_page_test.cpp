// The time-lapse tips page: its texts, the folder path it keeps and the
// pictures it lists from a folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TextLabel.h"
#include "TimelapseTipsPage.h"
#include "studio_test.h"

namespace {

// ASSERT_TRUE returns from a void function, so a file that can't be made ends this helper while
// the test that called it goes on.
void Touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(TimelapseTipsPageTest, ListsOnlyTheJpegPicturesOfTheFolderItself) {
  studio_test::TempDir dir;
  const QString root = QString::fromStdString(dir.path());
  for (const char* name : {"b.jpg", "C.JPG", "a.jpeg", "d.png"}) Touch(root + "/" + name);
  QDir().mkpath(root + "/sub");
  Touch(root + "/sub/e.jpg");
  // The order of the pictures counts: C.JPG stands before b.jpg, as upper case sorts first by
  // character code. The names a.jpeg and d.png must be left out, and so must sub/e.jpg when the
  // root is asked.
  const struct {
    QString folder;
    QVector<QString> pictures;
  } cases[] = {
      {root, {root + "/C.JPG", root + "/b.jpg"}},
      {root + "/sub", {root + "/sub/e.jpg"}},
      {root + "/missing", {}},
      {QString(), {}},
  };
  for (const auto& c : cases) {
    QVector<QString> pictures;
    TimelapseTipsPage::FindFolderPictures(c.folder, &pictures);
    EXPECT_EQ(pictures, c.pictures) << c.folder.toStdString();
  }
}

TEST(TimelapseTipsPageTest, InitTextsAndFolderPath) {
  TimelapseTipsPage page;
  ASSERT_TRUE(page.Init());
  EXPECT_EQ(page.GetPageType(), 14);
  EXPECT_EQ(page.pLabelTitle->text(), QString::fromUtf8("制作延时摄影小提示"));
  EXPECT_EQ(page.pLabelTip2->geometry(), QRect(40, 276, 400, 20));
  EXPECT_TRUE(page.SetFolderPath("/photos"));
  // The null path is refused and must not wipe the one set before it.
  EXPECT_FALSE(page.SetFolderPath(QString()));
  EXPECT_EQ(page.FolderPath(), "/photos");
}

}  // namespace
