// The time-lapse edit page's speed steps: the movie length of each step, as
// the page shows it and hands it to the maker.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLayout>
#include <QPushButton>
#include <QResizeEvent>

#include <vector>

#include "CSkinButton.h"
#include "MakeMP4Operator.h"
#include "MediaPreviewWidget.h"
#include "TextLabel.h"
#include "TimelapseEditPage.h"

namespace {

struct Step {
  char button;  // '-' or '+'
  const char* label;
  int durationMs;
};

TEST(TimelapseEditPageTest, SpeedStepsSetTheMovieLength) {
  const struct {
    int pictures;
    std::vector<Step> steps;
  } cases[] = {
      {20, {{'-', "1/2X", 1000}, {'-', "1/4X", 3000}, {'-', "1/4X", 3000}, {'+', "1/2X", 1000}, {'+', "1X", 1000},
            {'+', "2X", 500}, {'+', "4X", 250}, {'+', "4X", 250}}},
      {100, {{'-', "1/2X", 6666}, {'-', "1/4X", 13332}, {'+', "1/2X", 6666}, {'+', "1X", 3333}, {'+', "2X", 1666},
             {'-', "1X", 3332}}},
      {32, {{'-', "1/2X", 1000}, {'-', "1/4X", 3000}}},
      {33, {{'-', "1/2X", 2200}, {'-', "1/4X", 4400}}},
  };
  for (const auto& c : cases) {
    MakeMP4Operator maker;
    TimelapseEditPage page;
    page.SetMovieMaker(&maker);
    ASSERT_TRUE(page.Init());
    EXPECT_EQ(page.GetPageType(), 15);
    QVector<QString> pictures(c.pictures, QStringLiteral("/card/p.jpg"));
    ASSERT_TRUE(page.SetTimelapseFile(pictures, QString(), QString()));
    EXPECT_EQ(page.pLabelSpeed->text(), "1X");
    for (const Step& s : c.steps) {
      (s.button == '-' ? page.pBtnMinus : page.pBtnAdd)->click();
      EXPECT_EQ(page.pLabelSpeed->text(), s.label) << c.pictures;
      EXPECT_EQ(page.Duration(), s.durationMs) << c.pictures << " " << s.label;
      EXPECT_EQ(maker.Duration(), s.durationMs) << c.pictures << " " << s.label;
      EXPECT_EQ(maker.Speed(), page.Speed());
    }
  }
}

TEST(TimelapseEditPageTest, PlayerIsCentredAtSixteenByNine) {
  TimelapseEditPage page;
  ASSERT_TRUE(page.Init());
  page.resize(1000, 530);  // preview area 1000 x 470
  page.show();
  page.layout()->activate();
  QResizeEvent resize(page.size(), page.size());
  QCoreApplication::sendEvent(&page, &resize);
  ASSERT_EQ(page.pMediaPreviewArea->size(), QSize(1000, 470));
  EXPECT_EQ(page.pMediaPreviewWnd->geometry(), QRect(144, 0, 711, 470));
  EXPECT_FALSE(page.DeleteTmpExportFile());  // no maker
  MakeMP4Operator maker;
  page.SetMovieMaker(&maker);
  EXPECT_FALSE(page.DeleteTmpExportFile());  // the maker made nothing yet
}

}  // namespace
