// The export dialog's progress and completed pages. The progress page polls
// the real editing engine while it exports a small timeline of media-set
// clips; the completed page's views, eliding and signals. Offscreen.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "CLanguageParser.h"
#include "CSkinButton.h"
#include "EditOperator.h"
#include "ExportCompletedWidget.h"
#include "ExportPoll.h"
#include "ExportProgressWidget.h"
#include "kestrin.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace {

QString Media(const char* name) { return QString::fromStdString(studio_test::MediaPath(std::string("kestrin/") + name)); }

// Asks the event dispatcher itself, so a timer still running after the page has forgotten its id
// is counted too.
int TimerCount(QObject* object) { return QAbstractEventDispatcher::instance()->registeredTimers(object).size(); }

// A parent that notes the keys its child page passed on.
class KeyRecorder : public QWidget {
 public:
  std::vector<int> keys;

 protected:
  // The base handler is not called and the event stays accepted, so a key that reaches this parent
  // ends here. Keys are kept in order of arrival.
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

// Gives each test the engine singleton and a temporary folder, and releases the engine afterwards.
// The pages are locals of the test bodies, so they are gone before TearDown releases the engine
// they poll.
class ExportProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    op_ = EditOperator::GetInstance();
    ASSERT_TRUE(op_ && op_->HasHandle());
  }
  void TearDown() override {
    // A test can leave early on a failed ASSERT with its export still running, so the export is
    // stopped before the engine is released.
    op_->Mux_Stop(0);
    EditOperator::ReleaseInstance();
  }
  // Each clip takes 2 seconds of its source and fills 2 seconds of timeline, so AddClips(1) makes
  // the 2-second movie that ffprobe measures below.
  void AddClips(int count) {
    for (int i = 0; i < count; ++i) {
      SliceInfo s;
      s.nSliceType = SliceInfo::kVideo;
      s.strFilePath = Media("v25_720p_snd.mp4");
      s.nFileTimeLen = 2;
      s.nSliceTimeLen = 2;
      ASSERT_TRUE(op_->InsertSlice(SliceInfo::kVideo, -1, &s));
    }
  }
  // What the options page does to start an export.
  uint32_t StartExport(const std::string& movie) {
    op_->Edt_Stop();
    op_->Mux_Stop(0);
    return op_->Mux_Start(movie.c_str(), 0);
  }
  QString Percent(ExportProgressWidget& page) { return page.findChild<QLabel*>("pProgressTextLabel")->text(); }

  EditOperator* op_ = nullptr;
  studio_test::TempDir dir_;
};

TEST_F(ExportProgressTest, ThePollFollowsARealExportToCompletionAndStops) {
  AddClips(1);
  const std::string movie = dir_.File("movie.mp4");
  ASSERT_EQ(StartExport(movie), 0u);

  ExportProgressWidget page(op_);
  QSignalSpy done(&page, &ExportProgressWidget::Sig_ProgressMax);
  std::vector<int> series;
  // valueChanged fires only when the value differs, so polls that repeat a percentage add nothing
  // to the series. It is connected before StartProgress so that no step is missed.
  QObject::connect(page.findChild<QProgressBar*>("pProgressBar"), &QProgressBar::valueChanged,
                   [&series](int v) { series.push_back(v); });
  page.StartProgress(false);
  // No event loop has run since StartProgress, so this is the page's own starting text and not an
  // answer from the engine.
  EXPECT_EQ(Percent(page), "0%");
  // The id tells the page's state: -1 before the first start, positive while polling, 0 once
  // stopped.
  EXPECT_GT(page.PollTimerId(), 0);
  // The wait has to run the event loop, because the poll is a Qt timer; the limit keeps a stuck
  // export from hanging the test.
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return done.count() > 0; }, 120000)) << "last " << Percent(page).toStdString();

  ASSERT_FALSE(series.empty());
  // Equal neighbours would pass; only a step backwards fails, and the message gives its index.
  for (size_t i = 1; i < series.size(); ++i) EXPECT_LE(series[i - 1], series[i]) << i;
  EXPECT_EQ(series.back(), 100);
  EXPECT_EQ(Percent(page), "100%");
  EXPECT_EQ(page.PollTimerId(), 0);
  EXPECT_EQ(studio_test::ElapseQtTimers(&page), 0);  // nothing left to fire
  // Counted after the timers were given another chance to fire, so a second completion signal
  // would show here.
  EXPECT_EQ(done.count(), 1);

  // What the dialog then does: stop the export; the movie is whole.
  EXPECT_TRUE(op_->Mux_Stop(0));
  std::string out;
  ASSERT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                                     "csv=p=0", movie},
                                    &out),
            0);
  EXPECT_NE(out.find("h264"), std::string::npos) << out;
  EXPECT_NE(out.find("aac"), std::string::npos) << out;
  // The duration is the last line. For "h264\naac\n2.000000\n" (18 characters) the search starts
  // at index 16, before the final newline, finds the one at 8 and converts the text from 9, giving
  // 2.0. Without an earlier newline, npos + 1 wraps to 0 and the whole text is converted.
  const double seconds = std::stod(out.substr(out.rfind('\n', out.size() - 2) + 1));
  EXPECT_NEAR(seconds, 2.0, 0.1) << out;
}

TEST_F(ExportProgressTest, CancelStopsThePollAndTheExport) {
  // Four clips make a longer export than one, so that it is still under way when Cancel is
  // clicked.
  AddClips(4);
  const std::string movie = dir_.File("cancelled.mp4");
  ASSERT_EQ(StartExport(movie), 0u);

  ExportProgressWidget page(op_);
  // The dialog's answer to Cancel.
  QObject::connect(&page, &ExportProgressWidget::Sig_CancelExport, [this] { op_->Mux_Stop(0); });
  // The stopping lambda was connected first and runs directly in this thread, so the export has
  // been stopped by the time the click returns.
  QSignalSpy cancelled(&page, &ExportProgressWidget::Sig_CancelExport);
  QSignalSpy done(&page, &ExportProgressWidget::Sig_ProgressMax);
  page.show();
  page.StartProgress(true);
  // At least one poll has to run first, so that Cancel interrupts a watch that is really going on.
  ASSERT_GE(studio_test::ElapseQtTimers(&page), 1);  // one poll
  QTest::mouseClick(page.findChild<CSkinButton*>("pCancelBtn"), Qt::LeftButton);

  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_EQ(page.PollTimerId(), 0);
  EXPECT_EQ(TimerCount(&page), 0);
  // Starts at a value that is no valid share, so the failure message shows whether the engine
  // wrote one.
  float progress = -1.0f;
  EXPECT_FALSE(op_->Mux_GetProgress(&progress)) << "the export still runs: " << progress;
  // The percentage at the moment of cancelling is kept and compared again after the timers had
  // their chance: a late poll must not move it.
  const QString shown = Percent(page);
  EXPECT_EQ(studio_test::ElapseQtTimers(&page), 0);  // nothing left to fire
  EXPECT_EQ(Percent(page), shown);
  EXPECT_EQ(done.count(), 0);
}

// A clip the engine cannot decode to its end (damaged in the middle): the
// poll of the real export ends with the failure instead of polling on, the
// percentage never falls below 0, and the folder keeps no file of the export.
TEST_F(ExportProgressTest, AFailedExportEndsThePoll) {
  // A good clip comes first, so the export has something to encode before it meets the damaged
  // one.
  AddClips(1);
  SliceInfo s;
  s.nSliceType = SliceInfo::kVideo;
  s.strFilePath = QString::fromStdString(studio_test::MediaPath("damaged/h264_snd_zeroed.mp4"));
  s.nFileTimeLen = 4;
  s.nSliceTimeLen = 4;
  ASSERT_TRUE(op_->InsertSlice(SliceInfo::kVideo, -1, &s));
  // Starting still succeeds with the damaged clip on the timeline; the failure comes to light only
  // through the poll.
  ASSERT_EQ(StartExport(dir_.File("movie.mp4")), 0u);

  ExportProgressWidget page(op_);
  QSignalSpy failed(&page, &ExportProgressWidget::Sig_ExportFailed);
  std::vector<int> series;
  QObject::connect(page.findChild<QProgressBar*>("pProgressBar"), &QProgressBar::valueChanged,
                   [&series](int v) { series.push_back(v); });
  page.StartProgress(false);
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return failed.count() > 0; }, 120000)) << Percent(page).toStdString();
  // The signal's first argument is the engine's code, here the decoder's and not a general
  // failure.
  EXPECT_EQ(failed.at(0).at(0).toUInt(), KST_ERR_DECODER);
  EXPECT_EQ(page.PollTimerId(), 0);
  EXPECT_EQ(studio_test::ElapseQtTimers(&page), 0);  // nothing left to fire
  EXPECT_EQ(failed.count(), 1);
  for (int v : series) EXPECT_GE(v, 0);
  EXPECT_FALSE(Percent(page).startsWith('-'));
  EXPECT_TRUE(op_->Mux_Stop(0));
  // Hidden files are listed as well, so a leftover temporary file with a leading dot would also
  // fail the test. The folder is read after Mux_Stop, when the export has ended.
  EXPECT_TRUE(QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The page takes a null engine here: no event loop runs between the calls, so the timer is
// registered but no poll falls due.
TEST(ExportProgressPage, OneTimerAtATimeAndNoneOnceHidden) {
  ExportProgressWidget page(nullptr);
  EXPECT_EQ(page.PollTimerId(), -1);
  // Qt sends a hide event only to a widget that was visible, so the page must be shown for the
  // later hide() to stop the timer.
  page.show();
  page.StartProgress(false);
  page.StartProgress(false);  // a second export before the first was stopped
  const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(&page);
  ASSERT_EQ(timers.size(), 1);
  // The one timer left must be the one the page knows by id, otherwise StopProgress could not end
  // it.
  EXPECT_EQ(timers.front().timerId, page.PollTimerId());
  EXPECT_EQ(timers.front().interval, ExportProgressWidget::kPollIntervalMs);
  page.hide();  // the dialog closed
  EXPECT_EQ(page.PollTimerId(), 0);
  EXPECT_EQ(TimerCount(&page), 0);
}

TEST(ExportProgressPage, TextsAndPercentages) {
  ExportProgressWidget page(nullptr);
  auto* tip = page.findChild<QLabel*>("pTipTextLabel");
  auto* percent = page.findChild<QLabel*>("pProgressTextLabel");
  auto* bar = page.findChild<QProgressBar*>("pProgressBar");
  // Chinese is expected whatever language was loaded last: in this program the built-in texts are
  // shown even after loading English, as the English case of the completed page also proves.
  EXPECT_EQ(tip->text(), QString::fromUtf8("正在导出影片..."));
  EXPECT_EQ(percent->text(), "0%");
  EXPECT_FALSE(bar->isTextVisible());
  EXPECT_EQ(bar->maximumHeight(), 16);

  // The closing 7 after 100 shows that SetProgress accepts a step back; the page does not force
  // the percentage to rise.
  for (int value : {42, 99, 100, 7}) {
    EXPECT_TRUE(page.SetProgress(value));
    EXPECT_EQ(percent->text(), QString::number(value) + "%");
    EXPECT_EQ(bar->value(), value);
  }
  // A new start sets both the label and the bar back from 7 to 0, and the flag picks the
  // transcoding text.
  page.StartProgress(true);
  EXPECT_EQ(tip->text(), QString::fromUtf8("正在转码..."));
  EXPECT_EQ(percent->text(), "0%");
  EXPECT_EQ(bar->value(), 0);
  page.StartProgress(false);
  EXPECT_EQ(tip->text(), QString::fromUtf8("正在导出影片..."));
  page.StopProgress();
}

// What a poll of the engine means: any failure code ends the export whatever
// the share (a failed export reports -1), the share never gives a percentage
// outside 0..100, and only 1.0 completes the movie.
TEST(ExportPoll, ReadsTheEnginesAnswer) {
  // Shares are cut, not rounded: 0.425 gives 42 and 0.999 gives 99, so 100 is kept for the
  // completed movie. A negative share with KST_OK counts as 0 and still running, while a failure
  // code wins even over a plausible 0.5.
  const struct {
    uint32_t code;
    float progress;
    ExportPoll::Kind kind;
    int percent;
  } cases[] = {
      {KST_OK, 0.0f, ExportPoll::kRunning, 0},
      {KST_OK, 0.425f, ExportPoll::kRunning, 42},
      {KST_OK, 0.999f, ExportPoll::kRunning, 99},
      {KST_OK, -0.5f, ExportPoll::kRunning, 0},
      {KST_OK, 1.0f, ExportPoll::kComplete, 100},
      {KST_ERR_NOSPACE, -1.0f, ExportPoll::kFailed, 0},
      {KST_ERR_MUXER, -1.0f, ExportPoll::kFailed, 0},
      {KST_ERR_DECODER, 0.5f, ExportPoll::kFailed, 0},
      {KST_ERR_CALLORDER, 0.0f, ExportPoll::kFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.progress);
    const ExportPoll poll = ExportPoll::Read(c.code, c.progress);
    EXPECT_EQ(poll.kind, c.kind);
    EXPECT_EQ(poll.percent, c.percent);
    // Only a failed poll carries a code; running and complete ones leave it at 0.
    EXPECT_EQ(poll.code, c.kind == ExportPoll::kFailed ? c.code : 0u);
  }
}

// The user's text names the cause and what to do, in the program's language
// (the built-in Chinese texts when the table has none); other codes keep the
// engine code's own text.
TEST(ExportPoll, FailureTextsNameTheCause) {
  CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kChinese);
  EXPECT_EQ(ExportPoll::FailureText(KST_ERR_NOSPACE),
            QString::fromUtf8("磁盘空间不足，无法保存影片。请释放一些空间后重新导出。"));
  EXPECT_EQ(ExportPoll::FailureText(KST_ERR_ACCESS),
            QString::fromUtf8("无法写入影片所在的文件夹，影片未能保存。请检查该文件夹的权限后重新导出。"));
  // Both codes mean that a source clip could not be read, so they share one text.
  for (uint32_t source : {KST_ERR_DEMUXER, KST_ERR_DECODER}) {
    EXPECT_EQ(ExportPoll::FailureText(source),
              QString::fromUtf8("时间线上的某个片段无法读取。请删除或替换该片段后重新导出影片。"));
  }
  EXPECT_EQ(ExportPoll::FailureText(KST_ERR_MUXER), EditOperator::GetErrorText(KST_ERR_MUXER));
  // The parser is a singleton shared by all tests of the program, so the language is put back for
  // those that follow.
  CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish);
}

// A failed poll ends the watch: the page stops polling, keeps the bar where
// it was (never a negative percentage) and says the code once.
TEST(ExportProgressPage, AFailedPollStopsAndSaysTheCode) {
  ExportProgressWidget page(nullptr);
  QSignalSpy failed(&page, &ExportProgressWidget::Sig_ExportFailed);
  QSignalSpy done(&page, &ExportProgressWidget::Sig_ProgressMax);
  auto* percent = page.findChild<QLabel*>("pProgressTextLabel");
  auto* bar = page.findChild<QProgressBar*>("pProgressBar");
  page.StartProgress(false);
  // Polls are handed in directly, so the page's reaction is tested without an engine: 0.37 is
  // shown as 37%.
  page.ShowPoll(ExportPoll::Read(KST_OK, 0.37f));
  EXPECT_EQ(percent->text(), "37%");
  page.ShowPoll(ExportPoll::Read(KST_ERR_NOSPACE, -1.0f));
  EXPECT_EQ(page.PollTimerId(), 0);
  EXPECT_EQ(TimerCount(&page), 0);
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed.at(0).at(0).toUInt(), KST_ERR_NOSPACE);
  EXPECT_EQ(done.count(), 0);
  // The failed poll itself carries percent 0; the page must not show it, so 37 stays from the poll
  // before.
  EXPECT_EQ(percent->text(), "37%");
  EXPECT_EQ(bar->value(), 37);
  // Whatever a caller hands the page, it shows 0..100.
  EXPECT_TRUE(page.SetProgress(-100));
  EXPECT_EQ(percent->text(), "0%");
  EXPECT_EQ(bar->value(), 0);
  // Both ends are clamped: -100 became 0 above, and 250 becomes 100.
  EXPECT_TRUE(page.SetProgress(250));
  EXPECT_EQ(percent->text(), "100%");
}

TEST(ExportProgressPage, EscapeAndKeypadEnterStayOnThePage) {
  KeyRecorder dialog;
  // The recorder owns the page as its child and deletes it.
  auto* page = new ExportProgressWidget(nullptr, &dialog);
  for (int key : {int(Qt::Key_Escape), int(Qt::Key_Enter), int(Qt::Key_Return), int(Qt::Key_A)}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // Qt offers an ignored key press to the parent widget next, so the recorder sees exactly the
    // keys the page did not take.
    QCoreApplication::sendEvent(page, &press);
  }
  // Key_Enter is the keypad's key and Key_Return the main one; only the keypad's is held back,
  // together with Escape.
  EXPECT_EQ(dialog.keys, (std::vector<int>{Qt::Key_Return, Qt::Key_A}));
}

class ExportCompletedTest : public ::testing::Test {
 protected:
  // Tests here switch the shared parser to Chinese; restoring it in TearDown also covers a test
  // that ends early.
  void TearDown() override { CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish); }
  QLabel* Label(const char* name) { return page_.findChild<QLabel*>(name); }
  CSkinButton* Button(const char* name) { return page_.findChild<CSkinButton*>(name); }
  // The file needs only to exist, since the page's actions depend on its presence; its five bytes
  // are no playable movie.
  std::string MakeFile(const std::string& name) {
    const std::string path = dir_.File(name);
    studio_test::WriteBytes(path, "movie", 5);
    return path;
  }

  studio_test::TempDir dir_;
  ExportCompletedWidget page_;
};

TEST_F(ExportCompletedTest, PathTextIsElidedFrom380PixelsOnWithTheWholePathAsTip) {
  page_.show();
  QLabel* label = Label("pPathTextLabel");
  const QString prefix = QString::fromUtf8("已保存至 ");
  // Measured with the label's own font, so the boundary holds whatever font the machine provides.
  const QFontMetrics metrics(label->font());
  QString path = "/m";
  while (metrics.horizontalAdvance(prefix + path + "x") < ExportCompletedWidget::kPathTextMaxWidth) path += "x";
  // The loop stops at the longest path whose text is still under the limit. One more x reaches it,
  // so the two paths test both sides of the boundary.
  const QString wide = path + "x";  // the first path whose text reaches 380
  ASSERT_GE(metrics.horizontalAdvance(prefix + wide), ExportCompletedWidget::kPathTextMaxWidth);

  // No such file exists: SetExportSucc checks only that the path is not empty.
  ASSERT_TRUE(page_.SetExportSucc(wide));
  EXPECT_EQ(label->width(), 380);
  EXPECT_EQ(label->maximumWidth(), 380);
  EXPECT_NE(label->text(), prefix + wide);
  // The ellipsis stands at the end, so the beginning of the path stays readable.
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
  EXPECT_EQ(label->toolTip(), wide);

  ASSERT_TRUE(page_.SetExportSucc(path));
  EXPECT_EQ(label->text(), prefix + path);
  // The short path comes after the long one on purpose: the fixed width of 380 has to be undone,
  // back to Qt's defaults of no minimum and no limit.
  EXPECT_EQ(label->minimumWidth(), 0);
  EXPECT_EQ(label->maximumWidth(), QWIDGETSIZE_MAX);
  EXPECT_EQ(label->toolTip(), path);
  EXPECT_EQ(page_.ExportFilePath(), path);

  // An empty path is refused and changes nothing: text and stored path are still those of the call
  // before.
  EXPECT_FALSE(page_.SetExportSucc(""));
  EXPECT_EQ(label->text(), prefix + path);
  EXPECT_EQ(page_.ExportFilePath(), path);
}

TEST_F(ExportCompletedTest, ViewsShowTheirButtonsByEdition) {
  // isVisible() is true only when the parents are shown too, so without this every button would
  // count as hidden.
  page_.show();
  struct Case {
    int language;
    bool fail;
    bool open, share, create;
  };
  const Case cases[] = {
      {CLanguageParser::kChinese, false, true, true, true},
      {CLanguageParser::kEnglish, false, true, false, true},
      {CLanguageParser::kChinese, true, false, false, false},
  };
  const QString movie = QString::fromStdString(MakeFile("a.mp4"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.language << " fail " << c.fail);
    // The language is loaded before the page is filled, because the edition decides whether the
    // share button appears.
    CLanguageParser::GetInstance()->LoadStringFile(c.language);
    // The failure case also begins with a success, so SetExportFail has visible buttons to hide, a
    // tooltip to clear and a stored path to keep.
    ASSERT_TRUE(page_.SetExportSucc(movie));
    if (c.fail) {
      ASSERT_TRUE(page_.SetExportFail("disk full"));
      EXPECT_EQ(Label("pPathTextLabel")->text(), "disk full");
      EXPECT_EQ(Label("pPathTextLabel")->toolTip(), "");
      EXPECT_EQ(Label("pExportSuccTextLabel")->text(), QString::fromUtf8("导出失败"));
      EXPECT_EQ(page_.ExportFilePath(), movie);  // kept, though no button reaches it
    } else {
      EXPECT_EQ(Label("pExportSuccTextLabel")->text(), QString::fromUtf8("导出成功"));
    }
    EXPECT_EQ(Button("pOpenPathBtn")->isVisible(), c.open);
    EXPECT_EQ(Button("pShareBtn")->isVisible(), c.share);
    EXPECT_EQ(Button("pCreateNewMoiveBtn")->isVisible(), c.create);
  }
}

TEST_F(ExportCompletedTest, ButtonsAskForPublishingAndANewMovieWhileTheFileIsThere) {
  // The share button is visible only in the Chinese edition.
  CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kChinese);
  page_.show();
  const QString movie = QString::fromStdString(MakeFile("with blanks.mp4"));
  ASSERT_TRUE(page_.SetExportSucc(movie));
  QSignalSpy share(&page_, &ExportCompletedWidget::Sig_ShareMediaByExportSuccess);
  QSignalSpy create(&page_, &ExportCompletedWidget::Sig_CreateNewMovie);

  QTest::mouseClick(Button("pShareBtn"), Qt::LeftButton);
  ASSERT_EQ(share.count(), 1);
  // The path arrives unchanged, blanks included, without quoting or escaping.
  EXPECT_EQ(share.at(0).at(0).toString(), movie);
  QTest::mouseClick(Button("pCreateNewMoiveBtn"), Qt::LeftButton);
  EXPECT_EQ(create.count(), 1);

  // The movie is deleted after the export: neither action does anything.
  ASSERT_TRUE(QFile::remove(movie));
  // The slots are called directly to read their result: both look for the file at the time of the
  // call and return false once it is gone.
  EXPECT_FALSE(page_.On_ShareFile());
  EXPECT_FALSE(page_.On_OpenFileFolder());
  EXPECT_EQ(share.count(), 1);
  EXPECT_EQ(create.count(), 1);
}

}  // namespace
