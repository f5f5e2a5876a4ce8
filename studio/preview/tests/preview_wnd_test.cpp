// The preview of the edit page against the real editing engine (a 720p clip
// of the media set on its timeline) and the real file player (a 320x240
// clip, drawn through the recording display backend): switching between the
// edit and file modes, play and pause, the end of a file and its restart,
// seeking by the slider, the time texts, the picture box and the subtitle
// input over the engine's frame. Offscreen, and under Xvfb for what needs the
// engine to draw into a real window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegExp>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <string>

#include "studio_qt_test.h"
#include "CCustomSlider.h"
#include "EditOperator.h"
#include "TimelineModel.h"
#include "MusicPlayWnd.h"
#include "PictureFit.h"
#include "PreviewWndContainer.h"
#include "SubtitleInputBkgLabel.h"
#include "SubtitleInputWnd.h"
#include "glimra.h"
#include "sonvik.h"
#include "studio_test.h"

namespace {

QString Media(const char* name) { return QString::fromStdString(studio_test::MediaPath(name)); }
QString FileClip() { return Media("preview/v25_snd.mp4"); }
// 36 s of 96x64 pictures: long enough not to end while a test works with it.
QString LongClip() { return Media("preview/v2997_long.mp4"); }

using studio_test::QtWaitUntil;

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GLM_SetBackend(GLM_BACKEND_RECORDING);
    GLM_RecordReset();
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(64u << 20, 0);
    op_ = EditOperator::GetInstance();
    ASSERT_TRUE(op_ && op_->HasHandle());
    preview_ = new PreviewWndContainer();
    preview_->resize(800, 437);  // a preview area of 800 x 400
    preview_->show();
    GLM_RecordWindow(reinterpret_cast<void*>(preview_->pMP4PlayWnd->winId()), 1, 1);
    GLM_RecordWindow(reinterpret_cast<void*>(preview_->MusicPage()->winId()), 1, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview_));
  }
  void TearDown() override {
    delete preview_;
    if (op_) {
      op_->Edt_Stop();
      op_->DeleteAllSlice();
    }
    EditOperator::ReleaseInstance();
    GLM_RecordReset();
    GLM_SetBackend(GLM_BACKEND_SDL);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }

  bool AddVideoSlice() {
    SliceInfo s;
    s.nSliceType = SliceInfo::kVideo;
    s.strFilePath = Media("kestrin/v25_720p_snd.mp4");
    s.nSliceTimeLen = 2;
    return preview_->Model()->Append(s);
  }
  QWidget* Shown() const { return preview_->pPreviewStackedWnd->currentWidget(); }
  QString TimeText() const { return preview_->pLabelTimeProgress->text(); }
  uint32_t FileDraws() const { return GLM_RecordedDraws(reinterpret_cast<void*>(preview_->pMP4PlayWnd->winId())); }

  EditOperator* op_ = nullptr;
  PreviewWndContainer* preview_ = nullptr;
};

TEST_F(PreviewTest, BuildsTheEditModeAndFitsA16To9Box) {
  EXPECT_EQ(Shown(), preview_->pKSTPlayWnd);
  EXPECT_FALSE(preview_->IsFileMode());
  EXPECT_FALSE(preview_->Slider()->isVisible());
  EXPECT_EQ(preview_->pPreviewArea->size(), QSize(800, 400));
  EXPECT_EQ(preview_->pPreviewStackedWnd->geometry(), QRect(50, 6, 700, 394));
  EXPECT_EQ(preview_->Slider()->maximum(), 0xFFFF);
  EXPECT_EQ(preview_->pPreviewStackedWnd->count(), 4);
  EXPECT_EQ(preview_->pPreviewStackedWnd->widget(2), preview_->SubtitleInput());
  EXPECT_EQ(preview_->pPreviewStackedWnd->widget(3), preview_->MusicPage());

  // A tall area: the box takes the whole width.
  preview_->resize(400, 437);
  EXPECT_TRUE(QtWaitUntil([&] { return preview_->pPreviewStackedWnd->geometry() == QRect(0, 90, 400, 225); }))
      << preview_->pPreviewStackedWnd->geometry().width();

  // Edit-mode progress texts; none for very long totals.
  const struct {
    unsigned current, total;
    bool shown;
    const char* text;
  } cases[] = {{0, 2, true, "00:00:00/00:00:02"},
               {3725, 7322, true, "01:02:05/02:02:02"},
               {3960000, 3960000, true, "1100:00:00/1100:00:00"},
               {1, 3960001, false, ""}};
  for (const auto& c : cases) {
    preview_->pLabelTimeProgress->clear();
    EXPECT_EQ(preview_->On_UpdatePlayProgress(0, 0, c.current, c.total), c.shown);
    EXPECT_EQ(TimeText(), c.text);
    // The whole text fits the label.
    EXPECT_GE(preview_->pLabelTimeProgress->contentsRect().width(),
              preview_->pLabelTimeProgress->fontMetrics().horizontalAdvance(QString::fromLatin1(c.text)))
        << c.text;
  }
}

// The total in the time text follows every edit at once, not the next play.
TEST_F(PreviewTest, TheTotalFollowsEveryEdit) {
  ASSERT_TRUE(AddVideoSlice());
  EXPECT_EQ(TimeText(), "00:00:00/00:00:02");
  ASSERT_TRUE(AddVideoSlice());
  EXPECT_EQ(TimeText(), "00:00:00/00:00:04");
  ASSERT_TRUE(preview_->Model()->Remove(TimelineModel::kVideoTrack, 0));
  EXPECT_EQ(TimeText(), "00:00:00/00:00:02");
}

TEST_F(PreviewTest, FileModePlaysPausesAndReturnsToTheEdit) {
  ASSERT_TRUE(AddVideoSlice());
  QSignalSpy clicks(preview_, &PreviewWndContainer::Sig_ClickPlayOrPauseBtn);
  // A stopped edit preview: the button changes nothing, only the signal goes.
  preview_->pBtnPreview->click();
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kStopped);

  EXPECT_FALSE(preview_->PlayResFile(Media("kestrin/photo_640x480.jpg"), 3));
  ASSERT_TRUE(preview_->PlayResFile(LongClip(), 1));
  EXPECT_TRUE(preview_->IsFileMode());
  EXPECT_EQ(Shown(), preview_->pMP4PlayWnd);
  OrlenkProxy* player = preview_->FilePlayer();
  EXPECT_EQ(player->GetPlayStatus(), OrlenkBase::kPlaying);
  EXPECT_EQ(player->GetVolume(), 0x7FFF);
  EXPECT_NE(preview_->ProgressTimerId(), 0);
  // The slider covers the bottom 30 rows of the picture box.
  EXPECT_TRUE(preview_->Slider()->isVisible());
  const QRect box = preview_->pPreviewStackedWnd->frameGeometry();
  EXPECT_EQ(preview_->Slider()->geometry(), QRect(box.left(), box.bottom() - 29, box.width(), 30));
  // Pictures reach the file window, and the timer moves the time text.
  EXPECT_TRUE(QtWaitUntil([&] { return FileDraws() > 5; }));
  // About a second in (a busy machine may see the tick a little late).
  EXPECT_TRUE(QtWaitUntil([&] { return QRegExp("00:00:0[12]/00:00:36").exactMatch(TimeText()); }, 3000)) << TimeText().toStdString();
  EXPECT_EQ(preview_->pBtnPreview->styleSheet().contains("pause_normal"), true);

  preview_->pBtnPreview->click();  // pause
  EXPECT_EQ(player->GetPlayStatus(), OrlenkBase::kPaused);
  EXPECT_TRUE(QtWaitUntil([&] { return preview_->pBtnPreview->styleSheet().contains("play_normal"); }));
  EXPECT_EQ(preview_->ProgressTimerId(), 0);  // paused: nothing to follow
  preview_->pBtnPreview->click();  // play on
  EXPECT_EQ(player->GetPlayStatus(), OrlenkBase::kPlaying);
  EXPECT_TRUE(QtWaitUntil([&] { return preview_->ProgressTimerId() != 0; }));
  EXPECT_EQ(clicks.count(), 3);

  // Removing another file changes nothing; the edit comes back on request.
  EXPECT_TRUE(preview_->ResFileRemoved(Media("kestrin/v30_720p.mp4")));
  EXPECT_TRUE(preview_->IsFileMode());
  ASSERT_TRUE(preview_->ShowEditPreview());
  EXPECT_FALSE(preview_->IsFileMode());
  EXPECT_EQ(Shown(), preview_->pKSTPlayWnd);
  EXPECT_EQ(player->GetPlayStatus(), OrlenkBase::kClosed);
  EXPECT_EQ(preview_->ProgressTimerId(), 0);
  EXPECT_FALSE(preview_->Slider()->isVisible());
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);  // shown at its position

  // The play button now drives the engine.
  preview_->pBtnPreview->click();
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPlaying);
  preview_->pBtnPreview->click();
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);

  // Back to the file, then its removal from the library ends file mode.
  ASSERT_TRUE(preview_->PlayResFile(LongClip(), 1));
  EXPECT_TRUE(preview_->ResFileRemoved(LongClip()));
  EXPECT_FALSE(preview_->IsFileMode());
  EXPECT_TRUE(TimeText().isEmpty() || TimeText().startsWith("00:00:00/"));
}

TEST_F(PreviewTest, EndedFileRestartsFromTheBeginning) {
  ASSERT_TRUE(preview_->PlayResFile(FileClip(), 1));
  OrlenkProxy* player = preview_->FilePlayer();
  ASSERT_TRUE(QtWaitUntil([&] { return player->GetPlayStatus() == OrlenkBase::kEnded; }));
  EXPECT_TRUE(QtWaitUntil([&] { return !preview_->Slider()->isEnabled(); }));
  EXPECT_EQ(TimeText(), "00:00:00/00:00:02");
  EXPECT_EQ(preview_->Slider()->value(), 0);

  const int oldTimer = preview_->ProgressTimerId();
  const uint32_t draws = FileDraws();
  ASSERT_TRUE(preview_->PlayResFile(QString(), 0));
  EXPECT_EQ(player->GetPlayStatus(), OrlenkBase::kPlaying);
  EXPECT_NE(preview_->ProgressTimerId(), 0);
  EXPECT_TRUE(QtWaitUntil([&] { return FileDraws() > draws; }));
  EXPECT_LT(player->GetPlayedTimeEx(), 1000);  // from the start again
  EXPECT_TRUE(QtWaitUntil([&] { return preview_->Slider()->isEnabled(); }));
  (void)oldTimer;
}

TEST_F(PreviewTest, SliderSeeksOnlyWhenTheUserMovesIt) {
  ASSERT_TRUE(preview_->PlayResFile(FileClip(), 1));
  OrlenkProxy* player = preview_->FilePlayer();
  ASSERT_TRUE(QtWaitUntil([&] { return FileDraws() > 0; }));
  ASSERT_TRUE(player->Pause());

  // A value set by the program does not seek: a seek would restart the paused
  // run, which shows the picture at the new place. Nothing happening has no
  // event to wait for; the window only gives a wrong seek the time to show
  // (a slow machine cannot fail it).
  const uint32_t drawsBefore = FileDraws();
  preview_->Slider()->setValue(40000);
  QTest::qWait(200);
  EXPECT_EQ(FileDraws(), drawsBefore);
  EXPECT_LT(player->GetPlayedTimeEx(), 1000);

  // Pressing the handle and dragging seeks on every value change.
  emit preview_->Slider()->Sig_MousePress();
  preview_->Slider()->setValue(32768);  // half of 2 s
  EXPECT_TRUE(QtWaitUntil([&] { return player->GetPlayedTimeEx() == 1000; }));
  preview_->Slider()->setValue(100);
  EXPECT_TRUE(QtWaitUntil([&] { return player->GetPlayedTimeEx() == 0; }));
  // While held, the timer leaves the handle alone.
  ASSERT_TRUE(player->Play(reinterpret_cast<void*>(preview_->pMP4PlayWnd->winId())));
  ASSERT_GE(studio_test::ElapseQtTimers(preview_), 1);  // the position timer's turn
  EXPECT_EQ(preview_->Slider()->value(), 100);
  emit preview_->Slider()->Sig_MouseRelease();
  EXPECT_TRUE(QtWaitUntil([&] { return preview_->Slider()->value() != 100; }, 2500));

  // A press on the groove seeks once.
  ASSERT_TRUE(player->Pause());
  emit preview_->Slider()->Sig_GroovePress();
  preview_->Slider()->setValue(32768);
  EXPECT_TRUE(QtWaitUntil([&] { return player->GetPlayedTimeEx() == 1000; }));
}

TEST_F(PreviewTest, MusicWithoutItsControllerLeavesTheEngineDetachedAndPaused) {
  ASSERT_TRUE(AddVideoSlice());
  ASSERT_TRUE(op_->Edt_Play());
  EXPECT_FALSE(preview_->PlayResFile(Media("kestrin/music_plain.mp3"), 2));
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  EXPECT_FALSE(preview_->IsFileMode());
  EXPECT_EQ(Shown(), preview_->pKSTPlayWnd);
}

// The engine draws (and reports its frame) only into a real X11 window: these
// cases run under Xvfb (studio.preview_x11) and are left out offscreen.
class PreviewX11Test : public PreviewTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb") << "this program runs on a private X server (run_on_virtual_display.sh)";
    PreviewTest::SetUp();
  }
};

TEST_F(PreviewX11Test, SubtitleInputOpensOverTheEnginesFrame) {
  ASSERT_TRUE(AddVideoSlice());
  SliceInfo s;
  s.nSliceType = SliceInfo::kSubtitle;
  s.strFilePath = "hello";
  s.nSliceTimeLen = s.nFileTimeLen = 2;
  s.nSubtitleFontType = 4;
  s.nSubtitleFontSize = 48;
  s.nSubtitleXPercent = 10;
  s.nSubtitleYPercent = 50;
  ASSERT_TRUE(preview_->Model()->Insert(0, s));

  EXPECT_FALSE(preview_->On_ShowSubtitleEditWnd(0));  // a stopped engine shows no frame
  ASSERT_TRUE(op_->Edt_Play());
  unsigned w = 0, h = 0;
  ASSERT_TRUE(QtWaitUntil([&] { return op_->GetPictureSize(&w, &h) && w == 1280 && h == 720; }));
  {
    std::vector<uint8_t> jpeg(4 << 20);
    KST_JPEG_PARAM whole{jpeg.data(), static_cast<uint32_t>(jpeg.size()), 0, -1, -1};
    ASSERT_TRUE(op_->Edt_GetJPEG(&whole)) << "the engine hands out no JPEG of the frame it shows";
  }
  ASSERT_TRUE(preview_->On_ShowSubtitleEditWnd(0));
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  EXPECT_EQ(Shown(), preview_->SubtitleInput());
  EXPECT_EQ(preview_->SubtitleInput()->Background()->Bkg().size(), QSize(1280, 720));

  QSignalSpy finished(preview_, &PreviewWndContainer::Sig_AddSubtitleFinished);
  ASSERT_TRUE(preview_->On_SubtitleInputCompleted("bye"));
  EXPECT_EQ(Shown(), preview_->pKSTPlayWnd);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished[0][0].toInt(), 0);
  EXPECT_EQ(finished[0][1].toString(), "bye");
  // The loss of focus that follows ends nothing more: the text went on once.
  EXPECT_FALSE(preview_->On_SubtitleInputCompleted(""));
  EXPECT_EQ(finished.count(), 1);

  // The play button leaves the input and plays the edit again.
  ASSERT_TRUE(preview_->On_ShowSubtitleEditWnd(0));
  preview_->pBtnPreview->click();
  EXPECT_EQ(Shown(), preview_->pKSTPlayWnd);
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPlaying);
}

TEST_F(PreviewX11Test, FileModeShowsTheClipInItsWindow) {
  GLM_SetBackend(GLM_BACKEND_SDL);  // the player draws into the real window
  ASSERT_TRUE(preview_->PlayResFile(FileClip(), 1));
  OrlenkProxy* player = preview_->FilePlayer();
  ASSERT_TRUE(player->Pause());
  ASSERT_TRUE(player->SetPlayedTimeEx(1));
  ASSERT_TRUE(QtWaitUntil([&] { return player->GetPlayedTimeEx() == 1000; }));
  // The position is that of the picture shown: it was drawn at the window's
  // first size; a smaller preview that fits on the test screen must be
  // filled anew. The server keeps no pixels off the screen, so a window
  // reaching past it would grab black there.
  QWidget* window = preview_->pMP4PlayWnd;
  const QSize before = window->size();
  preview_->resize(560, 330);
  ASSERT_TRUE(QtWaitUntil([&] { return window->size() != before; }));
  const QRect onScreen(window->mapToGlobal(QPoint(0, 0)), window->size());
  ASSERT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(onScreen)) << "window off the screen";
  // The shown picture as the player encodes it, against the window's pixels.
  std::vector<unsigned char> jpeg(512 * 1024);
  unsigned length = 0;
  ASSERT_TRUE(player->GetJPEG(jpeg.data(), static_cast<unsigned>(jpeg.size()), &length));
  // The window shows the picture whole in its own shape, bands beside it.
  const QImage expected = FitPictureInto(QImage::fromData(jpeg.data(), static_cast<int>(length)), window->size())
                              .convertToFormat(QImage::Format_RGB888);
  // Qt may have painted the window's background since: draw the picture again.
  ASSERT_TRUE(player->RefreshPlay());
  const QImage shown = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage().convertToFormat(
      QImage::Format_RGB888);
  ASSERT_EQ(shown.size(), expected.size());
  // The progress slider lies over the window's bottom rows: compare what is above it.
  const int rows = preview_->Slider()->mapToGlobal(QPoint(0, 0)).y() - onScreen.y();
  ASSERT_GT(rows, shown.height() / 2);
  ASSERT_LE(rows, shown.height());
  std::vector<uint8_t> a, b;
  for (int y = 0; y < rows; ++y) {
    a.insert(a.end(), shown.constScanLine(y), shown.constScanLine(y) + shown.width() * 3);
    b.insert(b.end(), expected.constScanLine(y), expected.constScanLine(y) + expected.width() * 3);
  }
  EXPECT_GE(studio_test::Psnr(b.data(), a.data(), a.size()), 22.0);
}

}  // namespace
