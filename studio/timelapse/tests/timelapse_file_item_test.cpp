// The time-lapse group tile: its cover, its damage text and what a press
// reports.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "TextLabel.h"
#include "TimelapseFileItem.h"
#include "studio_test.h"

namespace {

TEST(TimelapseFileItemTest, CoverDamageTextAndPresses) {
  studio_test::TempDir dir;
  const QString big = QString::fromStdString(dir.File("big.jpg"));
  QImage picture(4000, 3000, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(big, "JPG"));
  const QString broken = QString::fromStdString(dir.File("broken.jpg"));
  QFile f(broken);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  f.close();

  const struct {
    QString path;
    bool shown;
    QString coverText;  // when no picture is shown
  } cases[] = {
      {big, true, {}},
      {broken, false, "TextLabel"},
      {TimelapseFileItem::kDamageKey, false, QString::fromUtf8("延时摄影图片损坏，请检查")},
  };
  for (const auto& c : cases) {
    TimelapseFileItem tile;
    ASSERT_TRUE(tile.InitStyle());
    EXPECT_EQ(tile.size(), QSize(204, 188));
    EXPECT_EQ(tile.SetPicPath(c.path), c.shown) << c.path.toStdString();
    if (c.shown) {
      ASSERT_NE(tile.pLabelCover->pixmap(), nullptr);
      EXPECT_EQ(tile.pLabelCover->pixmap()->size(), QSize(181, 135));
    } else {
      EXPECT_EQ(tile.pLabelCover->text(), c.coverText);
    }
    QSignalSpy selected(&tile, &TimelapseFileItem::SigSelectedPic);
    QTest::mousePress(&tile, Qt::LeftButton);
    QTest::mousePress(&tile, Qt::RightButton);
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[1][0].toString(), c.path);
  }
}

}  // namespace
