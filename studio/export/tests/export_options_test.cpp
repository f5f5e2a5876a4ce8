// The export options page over the real engine (through EditOperator) with
// clips of the media set: the layout of each export type, the clip signals,
// the refusals before the engine (no cover, names), the cover from a movie
// frame (request sizes) and from a JPEG file, the share export's output name,
// an engine refusal shown with its text, cancel, and a plain export that ends
// as an MP4 ffprobe accepts.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegion>
#include <QScreen>
#include <QWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "CHintMsgDlg.h"
#include "CLanguageParser.h"
#include "CSkinButton.h"
#include "EditOperator.h"
#include "ExportIncludeTitleDlg.h"
#include "ExportIncludeTitleWidget.h"
#include "PreviewCoverWnd.h"
#include "export_engine_test.h"
#include "studio_file_dialog_test.h"

namespace {

using export_test::Media;
using export_test::ProbeLines;
using export_test::ProgramFile;
using studio_test::QtWaitUntil;

// Sets the cover in an opened cover dialog, retrying while the engine has not
// shown a frame yet; closes it unaccepted when that never happens.
void SetCoverIn(QWidget* modal) {
  auto* dialog = qobject_cast<PreviewCoverWnd*>(modal);
  ASSERT_NE(dialog, nullptr);
  EditOperator* op = EditOperator::GetInstance();
  ASSERT_NE(op, nullptr);
  for (int i = 0; i < 100; ++i) {
    if (dialog->On_SetCover()) return;
    // Not taken before a picture was shown: again after the next one.
    const uint64_t shown = op->ShownPictureCount();
    if (op->GetPlayStatus() != EditOperator::kPlaying) op->Edt_Play();
    if (!QtWaitUntil([&] { return op->ShownPictureCount() > shown; }, 10000)) break;
  }
  dialog->On_Exit();
}

// Picks path in the open file dialog.
void PickFile(QWidget* modal, const QString& path) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  ASSERT_NE(dialog, nullptr);
  studio_test::ChooseFile(dialog, path);
}

class ExportOptionsTest : public ExportEngineTest {
 protected:
  void SetUp() override {
    ExportEngineTest::SetUp();
    if (HasFatalFailure()) return;
    page_.reset(new ExportIncludeTitleWidget(op_));
    page_->show();
  }
  void TearDown() override {
    page_.reset();
    ExportEngineTest::TearDown();
  }

  template <typename W>
  W* Child(const char* name) {
    return page_->findChild<W*>(QLatin1String(name));
  }
  int Timers() { return QAbstractEventDispatcher::instance()->registeredTimers(page_.get()).size(); }
  bool CoverFromFrame() {
    export_test::AnswerModal(SetCoverIn);
    return page_->On_SelectCoverFromVideo();
  }
  bool CoverFromFile(const QString& path) {
    export_test::AnswerModal([path](QWidget* modal) { PickFile(modal, path); });
    return page_->On_SelectCoverFromJpgFile();
  }
  // Polls the engine until the export is complete or fails.
  float WaitExport() {
    float progress = 0;
    QtWaitUntil([&] { return !op_->Mux_GetProgress(&progress) || progress >= 1.0f; }, 120000);
    return progress;
  }
  // A one-second plain export with a frame cover, titled title.
  void PrepareExport(const char* title) {
    ASSERT_TRUE(AddVideo(Media("v30_720p.mp4"), 1));
    ASSERT_TRUE(page_->InitExport(2, false));
    ASSERT_TRUE(CoverFromFrame());
    Child<QLineEdit>("pTitleEdit")->setText(QString::fromUtf8(title));
  }
  // Asks for an export that must not start; the text of the hint it shows
  // (answered here).
  QString RefusedExportHint() {
    QString shown;
    export_test::AnswerModal([&shown](QWidget* modal) {
      auto* hint = qobject_cast<Fennix::CHintMsgDlg*>(modal);
      ASSERT_NE(hint, nullptr);
      shown = hint->hintText();
      hint->accept();
    });
    QSignalSpy started(page_.get(), &ExportIncludeTitleWidget::Sig_StartExportSucc);
    EXPECT_FALSE(page_->On_ExportVideo());
    EXPECT_EQ(started.count(), 0);
    return shown;
  }

  std::unique_ptr<ExportIncludeTitleWidget> page_;
};

TEST_F(ExportOptionsTest, EachTypeShowsItsPartsAndSizes) {
  QSignalSpy front(page_.get(), &ExportIncludeTitleWidget::Sig_ChangeVideoFront);
  QSignalSpy tail(page_.get(), &ExportIncludeTitleWidget::Sig_ChangeVideoTail);
  const struct {
    int type;
    bool transcode;
    bool nameShown, clipsShown;
    int coverW, coverH, containerH, tipsH;
  } cases[] = {
      {2, false, true, false, 430, 242, 242, 73},
      {1, true, false, true, 230, 130, 130, 38},
  };
  for (const auto& c : cases) {
    Child<QLineEdit>("pTitleEdit")->setText(QStringLiteral("left over"));
    ASSERT_TRUE(page_->InitExport(c.type, c.transcode));
    EXPECT_EQ(page_->ExportType(), c.type);
    EXPECT_EQ(Child<QWidget>("pTitleInputContainer")->isVisible(), c.nameShown);
    EXPECT_EQ(Child<QWidget>("pPreviewContainer")->isVisible(), c.clipsShown);
    EXPECT_EQ(Child<QWidget>("pEffectBtnContainer")->isVisible(), c.clipsShown);
    EXPECT_EQ(Child<QWidget>("pAdjustHeightWidget")->isVisible(), c.clipsShown);
    EXPECT_EQ(page_->CoverWidth(), c.coverW);
    EXPECT_EQ(page_->CoverHeight(), c.coverH);
    EXPECT_EQ(Child<QWidget>("pCoverContainer")->height(), c.containerH);
    EXPECT_EQ(Child<QWidget>("pCoverEffectContainer")->width(), c.coverW);
    EXPECT_EQ(Child<QWidget>("pCoverTipsContainer")->height(), c.tipsH);
    EXPECT_TRUE(Child<QLineEdit>("pTitleEdit")->text().isEmpty());
    EXPECT_FALSE(page_->IsCoverSet());
  }
  // Share export: the second opening clip and the second closing clip, by
  // their absolute paths in the program folder.
  ASSERT_EQ(front.count(), 1);
  EXPECT_EQ(front.at(0).at(0).toString(), ProgramFile("FrontTailEffect/Front_2.mp4"));
  ASSERT_EQ(tail.count(), 1);
  EXPECT_EQ(tail.at(0).at(0).toString(), ProgramFile("FrontTailEffect/Tail_2.mp4"));
  EXPECT_TRUE(Child<CSkinButton>("pFrontEffectBtn_1")->IsSelected());
  EXPECT_TRUE(Child<CSkinButton>("pTailEffectBtn_1")->IsSelected());

  // Another type changes nothing.
  EXPECT_FALSE(page_->InitExport(3, false));
  EXPECT_EQ(page_->ExportType(), 1);
  EXPECT_EQ(page_->CoverWidth(), 230);
}

TEST_F(ExportOptionsTest, LooksAndTextsFollowTheEdition) {
  const struct {
    int language;
    int title, cover, titleTip, coverTip;
    const char* caption;  // of the name and of the opening clip
  } cases[] = {
      {CLanguageParser::kChinese, 16, 16, 10, 12, "影片名"},  // no Chinese table here: the defaults
      {CLanguageParser::kEnglish, 13, 13, 9, 12, "Title"},
  };
  for (const auto& c : cases) {
    CLanguageParser::GetInstance()->LoadStringFile(c.language);
    ExportIncludeTitleWidget page(op_);
    auto px = [&page](const char* name) {
      auto* w = page.findChild<QWidget*>(QLatin1String(name));
      w->ensurePolished();
      return w->font().pixelSize();
    };
    EXPECT_EQ(px("pTitleLabel"), c.title) << c.language;
    EXPECT_EQ(px("pCoverTextLabel"), c.cover) << c.language;
    EXPECT_EQ(px("pTitleTipsLabel"), c.titleTip) << c.language;
    EXPECT_EQ(px("pCoverTipsLabel"), c.coverTip) << c.language;
    EXPECT_EQ(px("pFrontTextLabel"), 16) << c.language;
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("pTitleLabel"))->text(), QString::fromUtf8(c.caption));
  }
  EXPECT_EQ(Child<QLabel>("pFrontTextLabel")->text(), QStringLiteral("Title"));

  // Effect button pictures: 79 x 44 with a grey or an orange frame; a
  // missing picture gives none.
  studio_test::TempDir dir;
  const QString file = QString::fromStdString(dir.File("effect.png"));
  QImage white(158, 88, QImage::Format_RGB32);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(file));
  QPixmap normal, marked;
  ASSERT_TRUE(ExportIncludeTitleWidget::MakeEffectButtonPixmap(file, normal, marked));
  EXPECT_EQ(normal.size(), QSize(79, 44));
  EXPECT_EQ(marked.size(), QSize(79, 44));
  EXPECT_EQ(normal.toImage().pixelColor(1, 20), QColor(112, 112, 112));
  EXPECT_EQ(marked.toImage().pixelColor(1, 20), QColor(251, 171, 21));
  EXPECT_EQ(normal.toImage().pixelColor(40, 20), QColor(Qt::white));
  EXPECT_FALSE(ExportIncludeTitleWidget::MakeEffectButtonPixmap(file + ".missing", normal, marked));
}

TEST_F(ExportOptionsTest, ClipButtonsChooseAndPreview) {
  ASSERT_TRUE(page_->InitExport(1, false));
  FakeClipPlayer* player = FakeClipPlayer::Last();
  ASSERT_NE(player, nullptr);
  QSignalSpy front(page_.get(), &ExportIncludeTitleWidget::Sig_ChangeVideoFront);
  QSignalSpy tail(page_.get(), &ExportIncludeTitleWidget::Sig_ChangeVideoTail);
  const struct {
    const char* button;
    const char* clip;  // empty: no opening clip
    bool opening;
  } cases[] = {
      {"pFrontEffectBtn_2", "FrontTailEffect/Front_1.mp4", true},
      {"pFrontEffectBtn_3", "FrontTailEffect/Front_3.mp4", true},
      {"pFrontEffectBtn_null", "", true},
      {"pTailEffectBtn_2", "FrontTailEffect/Tail_1.mp4", false},
  };
  for (const auto& c : cases) {
    player->calls.clear();
    QTest::mouseClick(Child<CSkinButton>(c.button), Qt::LeftButton);
    const QString expected = *c.clip ? ProgramFile(c.clip) : QString();
    QSignalSpy& spy = c.opening ? front : tail;
    ASSERT_FALSE(spy.isEmpty()) << c.button;
    EXPECT_EQ(spy.takeLast().at(0).toString(), expected) << c.button;
    EXPECT_TRUE(Child<CSkinButton>(c.button)->IsSelected());
    QStringList calls{QStringLiteral("close")};
    if (*c.clip) calls << QString("open %1 1").arg(expected) << QStringLiteral("play");
    EXPECT_EQ(player->calls, calls) << c.button;
  }
  EXPECT_FALSE(Child<CSkinButton>("pFrontEffectBtn_1")->IsSelected());
  EXPECT_FALSE(Child<CSkinButton>("pTailEffectBtn_1")->IsSelected());
}

TEST_F(ExportOptionsTest, RefusalsBeforeTheEngine) {
  ASSERT_TRUE(AddVideo(Media("v30_720p.mp4"), 1));
  auto* coverTip = Child<QLabel>("pCoverTipsLabel");
  auto* titleTip = Child<QLabel>("pTitleTipsLabel");
  // The one timer of the page: its interval, and its id.
  auto tipTimer = [this] {
    const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(page_.get());
    EXPECT_EQ(timers.size(), 1);
    return timers.isEmpty() ? QAbstractEventDispatcher::TimerInfo(0, 0, Qt::CoarseTimer) : timers.first();
  };
  for (int type : {1, 2}) {
    ASSERT_TRUE(page_->InitExport(type, false));
    EXPECT_FALSE(page_->On_ExportVideo());
    EXPECT_TRUE(coverTip->isVisible());
    EXPECT_EQ(coverTip->text(), QStringLiteral("Set a cover first."));
    const auto first = tipTimer();
    EXPECT_EQ(first.interval, 3000);
    // A second press starts the 3000 ms again (one timer still).
    EXPECT_FALSE(page_->On_ExportVideo());
    const auto second = tipTimer();
    EXPECT_EQ(second.interval, 3000);
    EXPECT_TRUE(coverTip->isVisible());
    // Its time over, the tip goes, and so does the timer.
    QTimerEvent over(second.timerId);
    QCoreApplication::sendEvent(page_.get(), &over);
    EXPECT_FALSE(coverTip->isVisible());
    EXPECT_EQ(Timers(), 0);
    EXPECT_TRUE(page_->GetExportFilePath().isEmpty());
    EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kStopped);
  }

  ASSERT_TRUE(page_->InitExport(2, false));
  EXPECT_FALSE(page_->On_ExportVideo());
  ASSERT_TRUE(CoverFromFrame());
  ASSERT_TRUE(page_->IsCoverSet());
  EXPECT_FALSE(coverTip->isVisible());
  QFile taken(media_ + "/taken.mp4");
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  const struct {
    QString name;
    const char* tip;
  } names[] = {
      {QString(), "Title cannot be empty."},
      {QStringLiteral("taken"), "Title exists."},
      {QStringLiteral(".."), "名称无效"},
      {QStringLiteral("."), "名称无效"},
      {QStringLiteral("../escape"), "名称无效"},
  };
  auto* edit = Child<QLineEdit>("pTitleEdit");
  EXPECT_EQ(edit->maxLength(), 20);
  QTest::keyClicks(edit, QStringLiteral("a/b\\c"));
  EXPECT_EQ(edit->text(), QStringLiteral("abc"));
  for (const auto& n : names) {
    edit->setText(n.name);
    EXPECT_FALSE(page_->On_ExportVideo()) << n.name.toStdString();
    EXPECT_TRUE(titleTip->isVisible());
    EXPECT_EQ(titleTip->text(), QString::fromUtf8(n.tip)) << n.name.toStdString();
  }
  EXPECT_TRUE(page_->GetExportFilePath().isEmpty());
  EXPECT_FALSE(QFile::exists(QFileInfo(media_).absolutePath() + "/escape.mp4"));
}

// "Set a cover first." goes as soon as the user opens either way to choose
// a cover (its timer with it), so it is not up beside the Set Cover box or
// the file chooser for the rest of its 3000 ms; a chooser left without a
// cover leaves it gone, and the next press shows it again.
TEST_F(ExportOptionsTest, TheCoverTipGoesWhenTheUserChoosesACover) {
  ASSERT_TRUE(AddVideo(Media("v30_720p.mp4"), 1));
  auto* coverTip = Child<QLabel>("pCoverTipsLabel");
  const struct {
    const char* chooser;
    bool (ExportIncludeTitleWidget::*open)();
    void (*leave)(QWidget*);
  } choosers[] = {
      {"the Set Cover box", &ExportIncludeTitleWidget::On_SelectCoverFromVideo,
       [](QWidget* modal) { qobject_cast<PreviewCoverWnd*>(modal)->On_Exit(); }},
      {"the file chooser", &ExportIncludeTitleWidget::On_SelectCoverFromJpgFile,
       [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); }},
  };
  ASSERT_TRUE(page_->InitExport(2, false));
  for (const auto& c : choosers) {
    EXPECT_FALSE(page_->On_ExportVideo());
    ASSERT_TRUE(coverTip->isVisible()) << c.chooser;
    ASSERT_EQ(Timers(), 1) << c.chooser;
    bool tipWhileChoosing = true;
    int timersWhileChoosing = -1;
    export_test::AnswerModal([&](QWidget* modal) {
      tipWhileChoosing = coverTip->isVisible();
      timersWhileChoosing = Timers();
      c.leave(modal);
    });
    (page_.get()->*c.open)();
    EXPECT_FALSE(tipWhileChoosing) << c.chooser;
    EXPECT_EQ(timersWhileChoosing, 0) << c.chooser;
    EXPECT_FALSE(coverTip->isVisible()) << c.chooser;
    EXPECT_FALSE(page_->IsCoverSet()) << c.chooser;
  }
  EXPECT_FALSE(page_->On_ExportVideo());
  EXPECT_TRUE(coverTip->isVisible());
  EXPECT_EQ(Timers(), 1);
}

TEST_F(ExportOptionsTest, FrameCoverRequestSizes) {
  ASSERT_TRUE(AddVideo(Media("v30_720p.mp4"), 1));
  const struct {
    int type;
    uint32_t capacity;  // rounded request width x height x 3 / 2
    int shownW, shownH;
  } cases[] = {
      {1, 240 * 144 * 3 / 2, 230, 130},
      {2, 432 * 256 * 3 / 2, 430, 242},
      {1, 432 * 256 * 3 / 2, 230, 130},  // a large enough buffer is kept
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(page_->InitExport(c.type, false));
    ASSERT_TRUE(CoverFromFrame()) << c.type;
    EXPECT_TRUE(page_->IsCoverSet());
    EXPECT_EQ(page_->CoverBufferCapacity(), c.capacity);
    const QPixmap shown = Child<QLabel>("pCoverLabel")->pixmap(Qt::ReturnByValue);
    EXPECT_EQ(shown.size(), QSize(c.shownW, c.shownH));
    EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  }
  // A cancelled dialog is no error and leaves the cover as it was.
  ASSERT_TRUE(page_->InitExport(2, false));
  export_test::AnswerModal([](QWidget* modal) { qobject_cast<PreviewCoverWnd*>(modal)->On_Exit(); });
  EXPECT_TRUE(page_->On_SelectCoverFromVideo());
  EXPECT_FALSE(page_->IsCoverSet());
}

TEST_F(ExportOptionsTest, ShareExportNamesTheMovieAfterItsFirstClip) {
  studio_test::TempDir clips;
  const QString folder = QString::fromStdString(clips.path());
  for (const char* name : {"beach.mp4", "trip.2016.mp4"}) {
    ASSERT_TRUE(QFile::link(Media("v30_720p.mp4"), folder + "/" + name));
  }
  QDir().mkpath(ProgramFile("FrontTailEffect"));
  const QString opening = ProgramFile("FrontTailEffect/Front_1.mp4");
  QFile::remove(opening);
  ASSERT_TRUE(QFile::link(Media("v30_720p.mp4"), opening));
  for (const char* name : {"beach.mp4", "beach(1).mp4"}) {
    QFile f(media_ + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("existing movie");
  }
  const struct {
    QStringList timeline;
    QString output;  // empty: refused without a message
  } cases[] = {
      {{opening, folder + "/beach.mp4", Media("v30_720p.mp4")}, media_ + "/beach(2).mp4"},
      {{folder + "/trip.2016.mp4", Media("v30_720p.mp4")}, media_ + "/trip.2016.mp4"},
      {{folder + "/beach.mp4"}, QString()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(op_->DeleteAllSlice());
    for (const QString& clip : c.timeline) ASSERT_TRUE(AddVideo(clip, 1)) << clip.toStdString();
    ASSERT_TRUE(page_->InitExport(1, false));
    ASSERT_TRUE(CoverFromFrame());
    QSignalSpy started(page_.get(), &ExportIncludeTitleWidget::Sig_StartExportSucc);
    EXPECT_EQ(page_->On_ExportVideo(), !c.output.isEmpty());
    EXPECT_EQ(started.count(), c.output.isEmpty() ? 0 : 1);
    if (c.output.isEmpty()) continue;
    EXPECT_EQ(page_->GetExportFilePath(), c.output);
    // Cancelling stops the export and leaves no file behind; other movies stay.
    EXPECT_TRUE(page_->On_Cancel());
    float progress = 0;
    EXPECT_FALSE(op_->Mux_GetProgress(&progress));
    EXPECT_FALSE(QFile::exists(c.output));
    EXPECT_FALSE(QFile::exists(c.output + ".part"));
  }
  EXPECT_TRUE(QFile::exists(media_ + "/beach.mp4"));
  EXPECT_TRUE(QFile::exists(media_ + "/beach(1).mp4"));
}

TEST_F(ExportOptionsTest, AnEngineRefusalIsShownWithItsText) {
  PrepareExport("locked");
  if (HasFatalFailure()) return;
  // The engine cannot write its working file there.
  ASSERT_TRUE(QDir().mkpath(media_ + "/locked.mp4.part"));
  const QString shown = RefusedExportHint();
  QDir(media_ + "/locked.mp4.part").removeRecursively();
  EXPECT_EQ(shown, QStringLiteral("Exporting failed.\nThe editing module parameters error."));
  EXPECT_FALSE(QFile::exists(media_ + "/locked.mp4"));
}

// A movies folder that cannot be written (here a plain file stands at its
// name, as a folder under a read-only home cannot be made) is named as the
// cause, before the engine is asked.
TEST_F(ExportOptionsTest, AMoviesFolderThatCannotBeWrittenIsNamed) {
  PrepareExport("Trip");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(QDir(media_).removeRecursively());
  {
    QFile blocker(media_);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  const QString shown = RefusedExportHint();
  QFile::remove(media_);
  // The folder itself is named, not the engine's parameter error, and what
  // to do about it, on a line of its own.
  EXPECT_EQ(shown, "Exporting failed.\nMovies cannot be saved in " + media_ +
                       " because that folder cannot be written to. Choose another folder in Setting.");
}

TEST_F(ExportOptionsTest, PlainExportWithAJpegCoverWritesTheMovie) {
  ASSERT_TRUE(AddVideo(Media("v25_720p_snd.mp4"), 2));
  ASSERT_TRUE(page_->InitExport(2, false));
  // Pictures that cannot be loaded, then a picture smaller than the movie:
  // the engine gets a scaled copy, which does not stay behind.
  studio_test::TempDir pictures;
  const QString broken = QString::fromStdString(pictures.File("broken.jpg"));
  QFile f(broken);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  f.close();
  EXPECT_FALSE(CoverFromFile(broken));
  EXPECT_FALSE(page_->IsCoverSet());
  const QString photo = Media("photo_640x480.jpg");
  ASSERT_TRUE(CoverFromFile(photo));
  EXPECT_TRUE(page_->IsCoverSet());
  const QString temp = QFileInfo(CAppData::CreateInstance()->GetTempPicPath(QStringLiteral("x"))).absolutePath();
  EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
  // A wide but low picture is scaled too; one at least as large as the movie goes as it is.
  const QString wide = QString::fromStdString(pictures.File("wide.jpg"));
  QImage(1600, 600, QImage::Format_RGB32).save(wide, "JPG");
  EXPECT_TRUE(CoverFromFile(wide));
  EXPECT_TRUE(CoverFromFile(Media("photo_1600x1200.jpg")));
  ASSERT_TRUE(CoverFromFile(photo));

  Child<QLineEdit>("pTitleEdit")->setText(QStringLiteral("Holiday"));
  QSignalSpy started(page_.get(), &ExportIncludeTitleWidget::Sig_StartExportSucc);
  ASSERT_TRUE(page_->On_ExportVideo());
  EXPECT_EQ(started.count(), 1);
  const QString movie = media_ + "/Holiday.mp4";
  EXPECT_EQ(page_->GetExportFilePath(), movie);
  ASSERT_EQ(WaitExport(), 1.0f);
  EXPECT_TRUE(page_->StopExport());
  EXPECT_TRUE(page_->On_Cancel(false));  // after the end: the movie stays
  ASSERT_TRUE(QFile::exists(movie));

  const QStringList probe = ProbeLines(movie);
  for (const char* line : {"codec_name=h264", "codec_name=aac", "width=1280", "height=720"})
    EXPECT_TRUE(probe.contains(QLatin1String(line))) << line << "\n" << probe.join('\n').toStdString();
  const QStringList duration = probe.filter(QStringLiteral("duration="));
  ASSERT_EQ(duration.size(), 1);
  EXPECT_NEAR(duration[0].mid(9).toDouble(), 2.0, 0.2);
  // The first picture is the cover: the 4:3 photo whole in the movie's
  // frame, 960 x 720 from x = 160, black bands beside it.
  studio_test::TempDir dir;
  const std::string first = dir.File("first.yuv"), scaled = dir.File("scaled.yuv"), band = dir.File("band.yuv");
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", movie.toStdString(), "-frames:v", "1", "-vf", "crop=960:720:160:0", "-f",
                                    "rawvideo", "-pix_fmt", "yuv420p", first}),
            0);
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", photo.toStdString(), "-vf", "scale=960:720", "-f", "rawvideo",
                                    "-pix_fmt", "yuv420p", scaled}),
            0);
  const studio_test::Bytes a = studio_test::ReadBytes(first), b = studio_test::ReadBytes(scaled);
  ASSERT_EQ(a.size(), 960u * 720 * 3 / 2);
  ASSERT_EQ(b.size(), a.size());
  EXPECT_GT(studio_test::Psnr(a.data(), b.data(), 960 * 720), 35.0);
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", movie.toStdString(), "-frames:v", "1", "-vf", "crop=160:720:0:0", "-f",
                                    "rawvideo", "-pix_fmt", "gray", band}),
            0);
  const studio_test::Bytes left = studio_test::ReadBytes(band);
  ASSERT_EQ(left.size(), 160u * 720);
  EXPECT_LE(*std::max_element(left.begin(), left.end()), 24);
}

// A JPEG cover smaller than its place in the movie (its own shape fitted in)
// goes to the engine as an enlarged copy in the program's private temporary
// folder (a file in the way of that folder makes those refused), one that
// fills its place (a wide picture as wide as the movie) as it is. The movie's
// size comes from the preview's drawing, so this runs only where the preview
// draws into a real window: under Xvfb (studio_export.jpeg_cover_x11).
TEST_F(ExportOptionsTest, JpegCoverComparedWithTheMovieSize) {
  // The X11 cases run only under Xvfb (studio_export.jpeg_cover_x11, which
  // reports a missing Xvfb itself): another platform here is a wrong set-up.
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  ASSERT_TRUE(AddVideo(Media("v25_720p_snd.mp4"), 2));
  QWidget screen;
  screen.resize(320, 180);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  op_->Edt_SetPlayWindow(reinterpret_cast<void*>(screen.winId()));
  ASSERT_TRUE(op_->Edt_Play());
  unsigned int width = 0, height = 0;
  const bool drawn = QtWaitUntil([&] { return op_->GetPictureSize(&width, &height) && width != 0; }, 5000);
  if (!drawn) op_->Edt_SetPlayWindow(nullptr);
  ASSERT_TRUE(drawn) << "the preview drew nothing into its window";
  ASSERT_EQ(QSize(int(width), int(height)), QSize(1280, 720));
  ASSERT_TRUE(page_->InitExport(2, false));

  studio_test::TempDir pictures;
  const QString wide = QString::fromStdString(pictures.File("wide.jpg"));
  ASSERT_TRUE(QImage(1600, 600, QImage::Format_RGB32).save(wide, "JPG"));
  const QString small = Media("photo_640x480.jpg"), large = Media("photo_1600x1200.jpg");
  const QString temp = CAppData::CreateInstance()->GetTempPath();
  const struct {
    bool blocked;
    QString picture;
    bool set;
  } cases[] = {
      {true, small, false}, {true, wide, true}, {true, large, true},
      {false, small, true}, {false, wide, true}, {false, large, true},
  };
  for (const auto& c : cases) {
    QDir(temp).removeRecursively();
    QFile::remove(temp);
    if (c.blocked) {
      QDir().mkpath(QFileInfo(temp).absolutePath());
      QFile blocker(temp);
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(CoverFromFile(c.picture), c.set) << c.blocked << " " << c.picture.toStdString();
    if (!c.blocked) {
      EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
    }
  }
  QFile::remove(temp);
  op_->Edt_Stop();
  op_->Edt_SetPlayWindow(nullptr);
}

// On a screen: with "Set a cover first." shown in the export dialog, the Set
// Cover box opens over the dialog's middle, and the screen shows no tip
// where the box leaves the tip's place uncovered (under Xvfb,
// studio_export.jpeg_cover_x11).
TEST_F(ExportOptionsTest, TheCoverTipIsNotOnTheScreenBesideTheSetCoverBox) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddVideo(Media("v30_720p.mp4"), 1));
  page_->hide();
  ExportIncludeTitleDlg dialog(op_);
  ASSERT_TRUE(dialog.InitExport(2, false));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ExportIncludeTitleWidget* page = dialog.OptionsPage();
  auto* coverTip = page->findChild<QLabel*>(QStringLiteral("pCoverTipsLabel"));
  ASSERT_NE(coverTip, nullptr);
  // Whether the screen shows one colour in each of the parts.
  const auto plain = [](const QRegion& parts) {
    for (const QRect& r : parts) {
      const QImage shot = QGuiApplication::primaryScreen()
                              ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
          if (shot.pixel(x, y) != shot.pixel(0, 0)) return false;
    }
    return true;
  };
  EXPECT_FALSE(page->On_ExportVideo());
  const QRect tip(coverTip->mapToGlobal(QPoint(0, 0)), coverTip->size());
  ASSERT_TRUE(QtWaitUntil([&] { return !plain(QRegion(tip)); }, 5000)) << "the tip is not on the screen";

  QRegion uncovered;
  bool tipShown = true;
  export_test::AnswerModal([&](QWidget* modal) {
    EXPECT_TRUE(QtWaitUntil([modal] { return modal->windowHandle() && modal->windowHandle()->isExposed(); }, 10000));
    uncovered = QRegion(tip).subtracted(QRegion(modal->frameGeometry()));
    QTest::qWait(200);  // the dialog's own repaint, when one is due
    tipShown = !plain(uncovered);
    qobject_cast<PreviewCoverWnd*>(modal)->On_Exit();
  });
  EXPECT_TRUE(page->On_SelectCoverFromVideo());
  ASSERT_FALSE(uncovered.isEmpty()) << "the box covers the tip's place whole: the screen cannot show it";
  EXPECT_FALSE(tipShown) << "the tip is on the screen beside the Set Cover box";
}
}  // namespace
