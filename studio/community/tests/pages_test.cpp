// The preview widget and the progress and success pages, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include "community/CSharePlayPage.h"
#include "CShareProgressPage.h"

using community::CSharePlayPage;

namespace {

TEST(SharePlayPage, PictureRectanglesAndBands) {
  const struct {
    QSize picture, widget;
    QRect rect, band1, band2;  // as coordinates: left, top, right, bottom
  } cases[] = {
      // Wider: bands above and below.
      {{1920, 1080}, {308, 201}, QRect(QPoint(0, 14), QPoint(308, 187)), QRect(QPoint(0, 0), QPoint(308, 14)),
       QRect(QPoint(0, 187), QPoint(308, 201))},
      // Within 0.01 of the widget's aspect: the whole widget, no bands.
      {{1920, 1080}, {220, 124}, QRect(0, 0, 220, 124), QRect(), QRect()},
      {{400, 300}, {200, 150}, QRect(0, 0, 200, 150), QRect(), QRect()},
      // Taller: bands left and right.
      {{300, 600}, {308, 201}, QRect(QPoint(104, 0), QPoint(204, 201)), QRect(QPoint(0, 0), QPoint(104, 201)),
       QRect(QPoint(204, 0), QPoint(308, 201))},
      // No picture: the whole widget, no bands.
      {{0, 0}, {308, 201}, QRect(0, 0, 308, 201), QRect(), QRect()},
  };
  for (const auto& c : cases) {
    QRect rect, band1, band2;
    CSharePlayPage::PictureRects(c.picture, c.widget, &rect, &band1, &band2);
    EXPECT_EQ(rect, c.rect) << c.picture.width() << "x" << c.picture.height();
    EXPECT_EQ(band1, c.band1) << c.picture.width() << "x" << c.picture.height();
    EXPECT_EQ(band2, c.band2) << c.picture.width() << "x" << c.picture.height();
  }
}

TEST(SharePlayPage, PaintsCoverBetweenBlackBands) {
  CSharePlayPage page;
  page.resize(308, 201);
  QImage cover(1920, 1080, QImage::Format_RGB32);
  cover.fill(Qt::white);
  page.SetCoverImage(cover);
  EXPECT_EQ(page.VideoSurface()->maximumSize(), QSize(309, 174));
  const QImage shot = page.grab().toImage();
  EXPECT_EQ(shot.pixelColor(150, 5), QColor(Qt::black));
  EXPECT_EQ(shot.pixelColor(150, 100), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(150, 195), QColor(Qt::black));
}

TEST(SharePlayPage, ClicksAndHoveringFollowThePlayingState) {
  CSharePlayPage page;
  page.resize(308, 201);
  QSignalSpy play(&page, &CSharePlayPage::signalClickPlayBtn);
  QSignalSpy stop(&page, &CSharePlayPage::signalClickStopBtn);
  QSignalSpy pause(&page, &CSharePlayPage::signalMediaPause);
  auto release = [&](Qt::MouseButton button) {
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(10, 10), button, button, Qt::NoModifier);
    QApplication::sendEvent(&page, &e);
  };
  auto hover = [&](QEvent::Type type) {
    QEvent e(type);
    QApplication::sendEvent(&page, &e);
  };

  // Idle with the button always shown: hovering asks nothing.
  page.SetButtonAlwaysShown(true);
  page.SetPlayState(false);
  hover(QEvent::Enter);
  hover(QEvent::Leave);
  EXPECT_EQ(pause.count(), 0);
  release(Qt::LeftButton);
  EXPECT_EQ(play.count(), 1);
  EXPECT_TRUE(page.VideoSurface()->isHidden());

  // Playing: entering pauses and hides the surface, leaving resumes.
  page.SetButtonAlwaysShown(false);
  page.ShowPlayButton(false);
  page.SetPlayState(true);
  EXPECT_FALSE(page.VideoSurface()->isHidden());
  hover(QEvent::Enter);
  ASSERT_EQ(pause.count(), 1);
  EXPECT_TRUE(pause.at(0).at(0).toBool());
  EXPECT_TRUE(page.VideoSurface()->isHidden());
  EXPECT_FALSE(page.PlayButton()->isHidden());
  release(Qt::RightButton);
  EXPECT_EQ(stop.count(), 0);
  release(Qt::LeftButton);
  EXPECT_EQ(stop.count(), 1);
  hover(QEvent::Leave);
  ASSERT_EQ(pause.count(), 2);
  EXPECT_FALSE(pause.at(1).at(0).toBool());
  EXPECT_FALSE(page.VideoSurface()->isHidden());
  EXPECT_TRUE(page.PlayButton()->isHidden());
  EXPECT_EQ(play.count(), 1);
}

TEST(ShareProgressPage, NormalFailureAndRetryStates) {
  CShareProgressPage page;
  auto* label = page.findChild<QLabel*>("LB_Progress");
  auto* text = page.findChild<QLabel*>("LB_ShowText");
  auto* bar = page.findChild<QProgressBar*>("ProBar_Progress");
  auto* cancel = page.findChild<QPushButton*>("PB_CannelShare");
  auto* retry = page.findChild<QPushButton*>("PB_ReShare");
  ASSERT_TRUE(label && text && bar && cancel && retry);
  const QString sending = text->text();

  page.ShowError(0);
  page.SetProgress(98);
  EXPECT_EQ(label->text(), "98%");
  EXPECT_EQ(bar->value(), 98);

  page.SetProgress(40);
  page.ShowError(1016);
  EXPECT_EQ(bar->value(), 40);
  EXPECT_TRUE(bar->styleSheet().contains("#959595"));
  EXPECT_TRUE(label->isHidden());
  EXPECT_TRUE(cancel->isHidden());
  EXPECT_FALSE(retry->isHidden());
  EXPECT_NE(text->text(), sending);

  QSignalSpy reShare(&page, &CShareProgressPage::signalReShare);
  QSignalSpy cancelled(&page, &CShareProgressPage::signalCancelShare);
  retry->click();
  EXPECT_EQ(reShare.count(), 1);
  page.ShowError(0);
  page.SetProgress(0);
  EXPECT_EQ(label->text(), "0%");
  EXPECT_TRUE(bar->styleSheet().contains("#4FBE18"));
  EXPECT_FALSE(cancel->isHidden());
  EXPECT_TRUE(retry->isHidden());
  EXPECT_EQ(text->text(), sending);
  cancel->click();
  EXPECT_EQ(cancelled.count(), 1);

  CShareSuccessPage success;
  QSignalSpy show(&success, &CShareSuccessPage::signalClickToShowZemble);
  success.findChild<QPushButton*>("PB_OpenZemble")->click();
  EXPECT_EQ(show.count(), 1);
}

}  // namespace
