// The cover preview dialog: its two modes with their sizes and parts, the
// keys, the file mode's poll timer through the end of a file and a restart,
// the slider's seeking rules, and cover mode over the real engine (paused on
// the first frame, Set Cover closing with 1, the preview left stopped).
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QTimerEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <thread>

#include "CCustomSlider.h"
#include "EditOperator.h"
#include "studio_qt_test.h"
#include "PreviewCoverWnd.h"
#include "export_test_env.h"
#include "fake_clip_player.h"

namespace {

QString Media(const char* name) { return QString::fromStdString(studio_test::MediaPath(std::string("kestrin/") + name)); }

QList<int> TimerIntervals(QObject* object) {
  QList<int> intervals;
  for (const auto& t : QAbstractEventDispatcher::instance()->registeredTimers(object)) intervals.append(t.interval);
  return intervals;
}

TEST(PreviewCoverWndText, TitlesAndTimes) {
  const QString forty(40, QChar('a'));
  const QString fortyOne = QString(20, QChar('b')) + "x" + QString(20, QChar('c'));
  EXPECT_EQ(PreviewCoverWnd::ShortTitle(forty), forty);
  EXPECT_EQ(PreviewCoverWnd::ShortTitle(fortyOne), QString(20, QChar('b')) + "..." + QString(20, QChar('c')));
  const struct {
    unsigned played, total;
    const char* text;
  } times[] = {{0, 0, "00:00:00/00:00:00"}, {61, 3661, "00:01:01/01:01:01"}, {59, 360000, "00:00:59/100:00:00"}};
  for (const auto& t : times) EXPECT_EQ(PreviewCoverWnd::TimeText(t.played, t.total), QString(t.text));
}

class PreviewCoverWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    export_test::Folders();
    FakeClipPlayer::Install();
    FakeClipPlayer::Opens() = true;
    op_ = EditOperator::GetInstance();
    ASSERT_NE(op_, nullptr);
    dlg_.reset(new PreviewCoverWnd(op_));
    player_ = FakeClipPlayer::Last();
    ASSERT_NE(player_, nullptr);
    slider_ = dlg_->findChild<CCustomSlider*>(QStringLiteral("pPlaySlider"));
    time_ = dlg_->findChild<QLabel*>(QStringLiteral("pLabelPlayTime"));
  }
  void TearDown() override {
    dlg_.reset();
    EditOperator::ReleaseInstance();
    ClipPlayer::SetFactory(nullptr);
  }
  // A left click on the slider's groove at share of its width.
  void ClickGroove(double share) {
    QTest::mouseClick(slider_, Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>(slider_->width() * share), slider_->height() / 2));
  }
  bool AddVideo(const char* file, uint32_t seconds) {
    SliceInfo s;
    s.nSliceType = SliceInfo::kVideo;
    s.strFilePath = Media(file);
    s.nSliceTimeLen = seconds;
    return op_->InsertSlice(SliceInfo::kVideo, -1, &s);
  }

  EditOperator* op_ = nullptr;
  std::unique_ptr<PreviewCoverWnd> dlg_;
  FakeClipPlayer* player_ = nullptr;
  CCustomSlider* slider_ = nullptr;
  QLabel* time_ = nullptr;
};

TEST_F(PreviewCoverWndTest, FileModePlaysPausesEndsAndRestarts) {
  player_->length = 100;
  ASSERT_TRUE(dlg_->InitPreview(true, QStringLiteral("/clips/a.mp4"), QString(41, QChar('t'))));
  dlg_->show();
  EXPECT_TRUE(dlg_->IsFileMode());
  EXPECT_EQ(dlg_->size(), QSize(797, 558));
  EXPECT_FALSE(dlg_->findChild<QWidget*>(QStringLiteral("pStatusBar"))->isVisible());
  EXPECT_EQ(dlg_->findChild<QLabel*>(QStringLiteral("pLabelTitle"))->text().size(), 43);
  EXPECT_EQ(player_->status, ClipPlayer::kPlaying);
  EXPECT_EQ(TimerIntervals(dlg_.get()), QList<int>{PreviewCoverWnd::kPollMs});

  // Space toggles; Escape does nothing.
  QTest::keyClick(dlg_.get(), Qt::Key_Space);
  EXPECT_EQ(player_->status, ClipPlayer::kPaused);
  QTest::keyClick(dlg_.get(), Qt::Key_Space);
  EXPECT_EQ(player_->status, ClipPlayer::kPlaying);
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_TRUE(dlg_->isVisible());

  // The poll shows the played time.
  player_->played = 50;
  const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(dlg_.get());
  ASSERT_EQ(timers.size(), 1);
  QTimerEvent poll(timers[0].timerId);
  QCoreApplication::sendEvent(dlg_.get(), &poll);
  EXPECT_EQ(slider_->value(), 32767);
  EXPECT_EQ(time_->text(), QStringLiteral("00:00:50/00:01:40"));

  // The end stops the poll, puts the slider back and disables it.
  player_->End();
  EXPECT_TRUE(TimerIntervals(dlg_.get()).isEmpty());
  EXPECT_EQ(slider_->value(), 0);
  EXPECT_FALSE(slider_->isEnabled());
  EXPECT_EQ(time_->text(), QStringLiteral("00:00:00/00:01:40"));
  // Play again starts from the beginning with one new poll timer.
  player_->calls.clear();
  QTest::keyClick(dlg_.get(), Qt::Key_Space);
  EXPECT_EQ(player_->calls, (QStringList{"play", "seek 0"}));
  EXPECT_EQ(TimerIntervals(dlg_.get()), QList<int>{PreviewCoverWnd::kPollMs});
  EXPECT_TRUE(slider_->isEnabled());

  // Closing stops and closes the file; never a cover.
  player_->calls.clear();
  EXPECT_TRUE(dlg_->On_Exit());
  EXPECT_EQ(player_->calls, (QStringList{"stop", "close"}));
  EXPECT_EQ(dlg_->result(), 0);
}

TEST_F(PreviewCoverWndTest, AFileThatDoesNotOpenLeavesAClosableDialog) {
  FakeClipPlayer::Opens() = false;
  EXPECT_FALSE(dlg_->InitPreview(true, QStringLiteral("/clips/missing.mp4"), QStringLiteral("missing")));
  EXPECT_TRUE(TimerIntervals(dlg_.get()).isEmpty());
  export_test::AnswerModal([](QWidget* modal) {
    QTest::mouseClick(modal->findChild<QWidget*>(QStringLiteral("pBtnExit")), Qt::LeftButton);
  });
  EXPECT_EQ(dlg_->exec(), 0);
}

TEST_F(PreviewCoverWndTest, TheSliderSeeksOnlyAfterAPress) {
  player_->length = 200;
  ASSERT_TRUE(dlg_->InitPreview(true, QStringLiteral("/clips/a.mp4"), QStringLiteral("a")));
  player_->calls.clear();
  slider_->setValue(65535);  // set by the program: no seek
  EXPECT_TRUE(player_->calls.isEmpty());
  // A held handle seeks on every move and progress updates leave it alone.
  dlg_->On_PlaySliderMousePress();
  slider_->setValue(65535 / 2);
  slider_->setValue(65535);
  EXPECT_EQ(player_->calls, (QStringList{"seek 99", "seek 200"}));
  EXPECT_FALSE(dlg_->On_UpdatePlayProgress(0, 0, 1, 2));
  EXPECT_EQ(slider_->value(), 65535);
  dlg_->On_PlaySliderMouseRelease();
  // The next progress update stops seeking again until the next press.
  EXPECT_TRUE(dlg_->On_UpdatePlayProgress(0, 0, 1, 4));
  EXPECT_EQ(slider_->value(), 16383);
  EXPECT_EQ(time_->text(), QStringLiteral("00:00:01/00:00:04"));
  player_->calls.clear();
  slider_->setValue(0);
  EXPECT_TRUE(player_->calls.isEmpty());
  // A click on the groove (the slider jumps there first, then says it was
  // pressed) seeks once, to where it was clicked.
  dlg_->show();
  ClickGroove(0.5);
  EXPECT_NEAR(slider_->value(), PreviewCoverWnd::kSliderMax / 2, PreviewCoverWnd::kSliderMax / 20);
  const float ratio = static_cast<float>(slider_->value()) / static_cast<float>(PreviewCoverWnd::kSliderMax);
  EXPECT_EQ(player_->calls, QStringList{QString("seek %1").arg(static_cast<int>(200.0f * ratio))});
  // A movie of 0 seconds keeps the slider at 0.
  EXPECT_TRUE(dlg_->On_UpdatePlayProgress(0, 0, 0, 0));
  EXPECT_EQ(slider_->value(), 0);
}

TEST_F(PreviewCoverWndTest, CoverModeOverTheEngine) {
  // Three seconds without sound: the preview opens no audio output.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddVideo("v30_720p.mp4", 1));
  ASSERT_TRUE(dlg_->InitPreview(false, QString(), QString()));
  dlg_->show();
  EXPECT_FALSE(dlg_->IsFileMode());
  EXPECT_EQ(dlg_->size(), QSize(443, 451));
  EXPECT_TRUE(dlg_->findChild<QWidget*>(QStringLiteral("pStatusBar"))->isVisible());
  EXPECT_EQ(dlg_->findChild<QLabel*>(QStringLiteral("pLabelTitle"))->text(), QStringLiteral("Set Cover"));
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  // A held handle seeks the engine's preview by the share of the movie.
  dlg_->On_PlaySliderMousePress();
  slider_->setValue(PreviewCoverWnd::kSliderMax / 2);
  dlg_->On_PlaySliderMouseRelease();
  // The seeks run on the engine adapter's seek worker.
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return !op_->Seeking(); }, 10000));
  KST_PLAY_POSITION at{};
  ASSERT_TRUE(op_->Edt_GetPlayPosition(&at));
  EXPECT_EQ(at.total, 3000u);
  EXPECT_NEAR(at.time, 1500.0, 100.0);
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  // A click on the groove seeks there, and the time follows.
  ClickGroove(0.8);
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return !op_->Seeking(); }, 10000));
  ASSERT_TRUE(op_->Edt_GetPlayPosition(&at));
  EXPECT_NEAR(at.time, 2400.0, 300.0);
  EXPECT_TRUE(studio_test::QtWaitUntil([&] { return time_->text() == QStringLiteral("00:00:02/00:00:03"); }, 10000))
      << time_->text().toStdString();
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);

  QTest::keyClick(dlg_.get(), Qt::Key_Space);
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPlaying);
  // The end of the movie waits paused on the first frame.
  EXPECT_TRUE(dlg_->On_PlayEnd());
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  QTest::keyClick(dlg_.get(), Qt::Key_Space);
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPlaying);

  // Set Cover while playing pauses first, then closes with 1 and leaves the
  // preview stopped. The engine takes the frame once one was shown; asked
  // while the seek to the start still runs, the cover is taken after it.
  bool set = false;
  for (int i = 0; i < 100 && !set; ++i) {
    set = dlg_->On_SetCover();
    if (!set) {
      EXPECT_TRUE(dlg_->isVisible());
      const uint64_t shown = op_->ShownPictureCount();
      op_->Edt_Play();
      ASSERT_TRUE(studio_test::QtWaitUntil([&] { return op_->ShownPictureCount() > shown; }, 10000));
    }
  }
  ASSERT_TRUE(set);
  EXPECT_TRUE(studio_test::QtWaitUntil([&] { return !dlg_->isVisible(); }, 10000));
  EXPECT_EQ(dlg_->result(), 1);
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kStopped);
}

// A movie of a fractional length (8.6 s) has one total in the dialog at
// every step: paused at the start, in the poll, at its last part second and
// when it ends (and waits on the first frame again): "/00:00:08" each time.
TEST_F(PreviewCoverWndTest, AFractionalMovieShowsOneTotalUpToItsEnd) {
  studio_test::TempDir dir;
  const std::string clip = dir.File("movie_8600ms.mp4");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=8.6", "-c:v",
                                    "libx264", "-preset", "ultrafast", clip}),
            0);
  SliceInfo s;
  s.nSliceType = SliceInfo::kVideo;
  s.strFilePath = QString::fromStdString(clip);
  s.nFileTimeLen = s.nSliceTimeLen = 9;  // the whole clip
  ASSERT_TRUE(op_->InsertSlice(SliceInfo::kVideo, -1, &s));
  ASSERT_TRUE(dlg_->InitPreview(false, QString(), QString()));
  dlg_->show();
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return !op_->Seeking(); }, 10000));
  EXPECT_EQ(studio_test::ElapseQtTimers(op_), 1);  // the paused poll
  EXPECT_EQ(time_->text().toStdString(), "00:00:00/00:00:08");
  KST_PLAY_POSITION late{};
  late.mode = 1;
  late.time = 8300;
  ASSERT_TRUE(op_->Edt_SetPlayPosition(&late));
  EXPECT_TRUE(studio_test::QtWaitUntil([&] { return time_->text() == QStringLiteral("00:00:08/00:00:08"); }, 10000))
      << time_->text().toStdString();
  EXPECT_EQ(slider_->value(), PreviewCoverWnd::kSliderMax);

  QSignalSpy progress(op_, &EditOperator::Sig_UpdatePlayProgress);
  QTest::keyClick(dlg_.get(), Qt::Key_Space);
  ASSERT_EQ(op_->GetPlayStatus(), EditOperator::kPlaying);
  std::thread engine([this] { EditOperator::PlayEndCallback(op_); });
  engine.join();
  EXPECT_TRUE(studio_test::QtWaitUntil(
      [&] {
        return op_->GetPlayStatus() == EditOperator::kPaused && time_->text() == QStringLiteral("00:00:00/00:00:08");
      },
      10000))
      << time_->text().toStdString();
  ASSERT_FALSE(progress.isEmpty());
  for (const QList<QVariant>& report : progress) EXPECT_EQ(report.at(3).toUInt(), 8u);
}

TEST_F(PreviewCoverWndTest, ARefusedCoverKeepsTheDialogOpen) {
  // No movie: the engine has no frame to take.
  ASSERT_TRUE(dlg_->InitPreview(false, QString(), QString()));
  dlg_->show();
  EXPECT_FALSE(dlg_->On_SetCover());
  EXPECT_TRUE(dlg_->isVisible());
  QTest::mouseClick(dlg_->findChild<QWidget*>(QStringLiteral("pBtnCancel")), Qt::LeftButton);
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_EQ(dlg_->result(), 0);
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kStopped);
}

// On a screen: the dialog opens over the middle of its parent, and the
// paused preview shows its first picture at once, without Play, and the
// picture where the groove is clicked.
using PreviewCoverWndX11 = PreviewCoverWndTest;

TEST_F(PreviewCoverWndX11, OpensCentredAndShowsPicturesWithoutPlay) {
  // The X11 cases run only under Xvfb (studio_export.jpeg_cover_x11, which
  // reports a missing Xvfb itself): another platform here is a wrong set-up.
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddVideo("v30_720p.mp4", 1));
  QWidget owner;
  owner.setGeometry(120, 60, 500, 400);
  owner.show();
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return owner.windowHandle() && owner.windowHandle()->isExposed(); }, 10000));
  // The dialog belongs to its parent, which deletes it.
  auto* dialog = new PreviewCoverWnd(op_, &owner);
  slider_ = dialog->findChild<CCustomSlider*>(QStringLiteral("pPlaySlider"));
  time_ = dialog->findChild<QLabel*>(QStringLiteral("pLabelPlayTime"));
  ASSERT_TRUE(dialog->InitPreview(false, QString(), QString()));
  const uint64_t before = op_->ShownPictureCount();
  dialog->show();
  EXPECT_EQ(dialog->geometry().center(), owner.geometry().center());
  EXPECT_TRUE(studio_test::QtWaitUntil([&] { return op_->ShownPictureCount() > before; }, 20000))
      << "no picture before Play";
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  const uint64_t shown = op_->ShownPictureCount();
  ClickGroove(0.8);
  EXPECT_TRUE(studio_test::QtWaitUntil([&] { return op_->ShownPictureCount() > shown; }, 20000))
      << "no picture after the click";
  EXPECT_TRUE(studio_test::QtWaitUntil([&] { return time_->text() == QStringLiteral("00:00:02/00:00:03"); }, 10000))
      << time_->text().toStdString();
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  dialog->On_Exit();
}

}  // namespace
