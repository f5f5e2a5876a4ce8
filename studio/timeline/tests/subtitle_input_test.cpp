// The subtitle input panel over the timeline model and the real engine: opening it for a subtitle
// slice places and sizes the box, Return or a focus loss commits the text
// typed, dragging the handle writes the new place, clamped to the panel.
// Offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "EditOperator.h"
#include "SliceInfo.h"
#include "SubtitleInputBkgLabel.h"
#include "SubtitleInputEdit.h"
#include "SubtitleInputEditContainer.h"
#include "SubtitleInputWnd.h"
#include "TimelineModel.h"
#include "slice_builders.h"

namespace {

class SubtitleInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    op_ = EditOperator::GetInstance();
    ASSERT_TRUE(op_ && op_->HasHandle());
    model_ = new TimelineModel(op_);
    for (const char* text : {" ", "hello"}) {
      SliceInfo s;
      s.nSliceType = SliceInfo::kSubtitle;
      s.strFilePath = text;
      s.nSliceTimeLen = s.nFileTimeLen = 1;
      s.nGlobalStartTime = text[0] == ' ' ? 0 : 2;
      s.nSubtitleFontType = 4;
      s.nSubtitleFontSize = 72;
      s.nSubtitleXPercent = 10;
      s.nSubtitleYPercent = 50;
      ASSERT_TRUE(model_->Append(s));
    }
    wnd_ = new SubtitleInputWnd();
    wnd_->SetModel(model_);
    wnd_->resize(960, 540);
    wnd_->show();
    QApplication::setActiveWindow(wnd_);
  }
  void TearDown() override {
    delete wnd_;
    delete model_;
    op_->DeleteAllSlice();
    EditOperator::ReleaseInstance();
  }
  SliceInfo Engine(int index) { return slice_test::Read(op_, SliceInfo::kSubtitle, index); }
  EditOperator* op_ = nullptr;
  TimelineModel* model_ = nullptr;
  SubtitleInputWnd* wnd_ = nullptr;
};

TEST_F(SubtitleInputTest, OpensAtTheSubtitlesPlaceAndCommitsTheText) {
  SubtitleInputEditContainer* box = wnd_->EditContainer();
  ASSERT_TRUE(wnd_->EditSubtitle(0));
  // Size 72 on a 540-line panel over a 1080-line picture: 45 px, box 70 high.
  EXPECT_EQ(box->height(), 70);
  EXPECT_EQ(box->width(), 113);  // a fresh subtitle starts empty
  EXPECT_EQ(box->GetText(), "");
  EXPECT_EQ(box->pos(), QPoint(83, 257));  // 10 %, 50 % less the edit's inset

  QSignalSpy finished(wnd_, &SubtitleInputWnd::Sig_AddSubtitleFinished);
  QTest::keyClicks(box->Edit(), "abcdefghijklmnopqrstuvwxyz");  // 20 characters kept
  EXPECT_GT(box->width(), 113);
  QTest::keyClick(box->Edit(), Qt::Key_Return);
  ASSERT_GE(finished.count(), 1);
  EXPECT_EQ(finished.last()[0].toString(), "abcdefghijklmnopqrst");

  // An existing subtitle opens with its text; losing the focus also commits.
  ASSERT_TRUE(wnd_->EditSubtitle(1));
  EXPECT_EQ(box->GetText(), "hello");
  finished.clear();
  emit box->Edit()->Sig_EditFocusOut();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished[0][0].toString(), "hello");
}

TEST_F(SubtitleInputTest, FontSizeFollowsThePanelHeight) {
  struct Case {
    int panelHeight, fontSize, pixels;
    bool ok;
  };
  const Case cases[] = {{540, 72, 45, true}, {60, 72, 8, true}, {1080, 80, 100, true}, {1080, 8, 11, true},
                        {540, 7, 0, false},  {540, 81, 0, false}};
  for (const Case& c : cases) {
    wnd_->resize(960, c.panelHeight);
    int pixels = 0, box = 0;
    EXPECT_EQ(wnd_->CalcEditFontSize(c.fontSize, &pixels, &box), c.ok) << c.fontSize;
    if (c.ok) {
      EXPECT_EQ(pixels, c.pixels) << c.panelHeight << " " << c.fontSize;
      EXPECT_EQ(box, c.pixels + 25);
    }
  }
}

TEST_F(SubtitleInputTest, DraggingTheHandleMovesTheSubtitle) {
  SubtitleInputEditContainer* box = wnd_->EditContainer();
  ASSERT_TRUE(wnd_->EditSubtitle(1));
  const QPoint start = box->pos();
  // A press off the handle neither drags nor writes.
  QTest::mousePress(wnd_, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseMove(wnd_, QPoint(100, 100));
  QTest::mouseRelease(wnd_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_EQ(box->pos(), start);
  // A press and release on the handle without moving writes nothing.
  QTest::mousePress(wnd_, Qt::LeftButton, Qt::NoModifier, start + QPoint(5, 5));
  QTest::mouseRelease(wnd_, Qt::LeftButton, Qt::NoModifier, start + QPoint(5, 5));
  EXPECT_EQ(Engine(1).nSubtitleXPercent, 10u);

  // Drag by (+384, -162): anchor (480, 108) is 50 %, 20 %.
  QMouseEvent press(QEvent::MouseButtonPress, start + QPoint(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(wnd_, &press);
  QMouseEvent move(QEvent::MouseMove, start + QPoint(389, -157), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(wnd_, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, start + QPoint(389, -157), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(wnd_, &release);
  EXPECT_EQ(box->pos(), QPoint(467, 95));
  const SliceInfo moved = Engine(1);
  EXPECT_EQ(moved.nSubtitleXPercent, 50u);
  EXPECT_EQ(moved.nSubtitleYPercent, 20u);
  EXPECT_EQ(moved.strFilePath, "hello");

  // Past the right edge the handle stays inside; past the bottom the whole box.
  ASSERT_TRUE(wnd_->MoveEditContainer(QPoint(5000, 5000)));
  EXPECT_EQ(box->pos(), QPoint(960 - 26, 540 - box->height()));
  ASSERT_TRUE(wnd_->MoveEditContainer(QPoint(-5, -5)));
  EXPECT_EQ(box->pos(), QPoint(0, 0));
  EXPECT_FALSE(wnd_->SetSubtitlePosition(101, 0));
}

TEST_F(SubtitleInputTest, BackgroundKeepsTheOldPictureOnBadData) {
  QImage frame(32, 18, QImage::Format_RGB32);
  frame.fill(Qt::red);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(frame.save(&buffer, "JPG"));
  ASSERT_TRUE(wnd_->SetBkg(jpeg.constData(), jpeg.size()));
  EXPECT_EQ(wnd_->Background()->Bkg().size(), QSize(32, 18));
  const QByteArray junk(100, 'x');
  EXPECT_FALSE(wnd_->SetBkg(junk.constData(), junk.size()));
  EXPECT_EQ(wnd_->Background()->Bkg().size(), QSize(32, 18));
}

}  // namespace
