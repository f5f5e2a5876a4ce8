// A new user's session with the real program on a private X server under a
// real window manager: the program built as its entry builds it (in this
// process, from the program folder, with private home and user folders),
// then driven only through its widgets: the start page, a new movie and its
// name, the edit page, two clips and a photo dragged onto the library by a
// second X client (a real XDND drag) and put on the timeline, music, a few
// seconds played, a subtitle, the export dialog to its completed page, the
// help guide, and the window closed. The movie is checked with ffprobe and
// against the timeline's first picture; the texts on the way are checked for
// contrast on the screen; screenshots and the contrast measurements are kept
// in <build>/tests/artefacts.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CPexoApplication.h"
#include "EditOperator.h"
#include "MediaEditStudio.h"
#include "MovieNameRules.h"
#include "SliceEngineRecord.h"
#include "SliceInfo.h"
#include "session_support.h"
#include "studio_start.h"
#include "studio_test.h"
#include "virtual_display.h"

// Qt's X11 platform keeps its connection's objects to the end of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

// The user's home, configuration, data, cache, runtime, log and temporary
// folders, all private to one test, and the display to work on.
class PrivateUser {
 public:
  explicit PrivateUser(const QString& display) {
    for (const char* name : {"home", "config", "cache", "data", "run", "logs", "tmp", "media"}) {
      QDir().mkpath(Path(name));
      QFile::setPermissions(Path(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const std::pair<const char*, QString> settings[] = {
        {"HOME", Path("home")},          {"XDG_CONFIG_HOME", Path("config")}, {"XDG_CACHE_HOME", Path("cache")},
        {"XDG_DATA_HOME", Path("data")}, {"XDG_RUNTIME_DIR", Path("run")},    {"OSSARY_LOG_DIR", Path("logs")},
        {"TMPDIR", Path("tmp")},         {"DISPLAY", display},                {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_AUDIODRIVER", "dummy"},
    };
    for (const auto& setting : settings) {
      env_.push_back(std::make_unique<studio_test::ScopedEnv>(setting.first, setting.second.toLocal8Bit().constData()));
    }
  }
  QString Path(const char* name) const { return QString::fromStdString(dir_.File(name)); }

 private:
  studio_test::TempDir dir_;
  std::vector<std::unique_ptr<studio_test::ScopedEnv>> env_;
};

// The page the main window's stack shows.
QWidget* CurrentPage(MediaEditStudio& window) {
  auto* stack = window.findChild<QStackedWidget*>("pClientStackedWidget");
  return stack ? stack->currentWidget() : nullptr;
}

// Drags files from another program onto target's middle and drops them.
void DropFromOutside(QWidget* target, const QStringList& files) {
  QString said;
  const QPoint point = target->mapToGlobal(target->rect().center());
  ASSERT_TRUE(session::DragFilesFromOutside(point, files, &said)) << said.toStdString();
}

// Expects widget's text to stand out from its background on the screen
// (contrast ratio 3:1 at least) and notes the measurement in the artefacts.
void ExpectTextReadable(QWidget* widget, const QString& what) {
  ASSERT_NE(widget, nullptr) << what.toStdString() << " not shown";
  QString detail;
  const double ratio = session::TextContrast(widget, &detail);
  EXPECT_GE(ratio, 3.0) << what.toStdString() << ": " << detail.toStdString();
  QDir().mkpath(ARTEFACT_DIR);
  QFile notes(QString(ARTEFACT_DIR) + "/session_contrast.txt");
  if (notes.open(QIODevice::Append | QIODevice::Text)) notes.write((what + ": " + detail + "\n").toUtf8());
}

// The same for the widget named name below root.
void ExpectReadable(QWidget* root, const char* name) { ExpectTextReadable(session::FindVisible(root, name), name); }

// A window manager on the display, for the life of the object.
class WindowManager {
 public:
  explicit WindowManager(const QString& display) {
    process_.setProgram("openbox");
    process_.setArguments({"--sm-disable"});
    process_.start();
    running_ = process_.waitForStarted(10000) && session::WaitForWindowManager(display, 20000);
  }
  ~WindowManager() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  bool Running() const { return running_; }

 private:
  QProcess process_;
  bool running_ = false;
};

// The timeline's slices of one kind, as the engine holds them.
int SliceCount(int kind) {
  int count = 0;
  EditOperator* editor = EditOperator::GetInstance();
  return editor && editor->Edt_GetSliceCount(kind, &count) ? count : -1;
}

// The length of the timeline's pictures in milliseconds, as the engine
// holds it: its video slices end to end.
uint32_t VideoLengthMs() {
  // The engine's length of the video track: dissolves overlap their slices.
  std::vector<uint32_t> starts;
  uint32_t total = 0;
  if (!EditOperator::GetInstance()->GetVideoTimeline(&starts, &total)) return 0;
  return total;
}

// The library's tiles.
QList<QWidget*> Tiles(QWidget* library) { return library->findChildren<QWidget*>("MediaResItem"); }

// Puts a library tile on the timeline with the add button it shows while
// the pointer is over it.
void AddTile(QWidget* tile) {
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(tile, &enter);
  QWidget* overlay = tile->findChild<QWidget*>("ItemOverlayWidget");
  ASSERT_NE(overlay, nullptr);
  QCoreApplication::sendEvent(overlay, &enter);
  QWidget* add = session::FindVisible(overlay, "pBtnAdd");
  ASSERT_NE(add, nullptr) << "the tile shows no add button";
  session::Click(add);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(overlay, &leave);
  QCoreApplication::sendEvent(tile, &leave);
}

// Clicks the button named name in the visible window named dialog.
void ClickIn(QWidget* dialog, const char* name) {
  QWidget* button = session::FindVisible(dialog, name);
  ASSERT_NE(button, nullptr) << "no " << name << " in " << dialog->objectName().toStdString() << ":\n"
                             << session::DescribeVisible(dialog).toStdString();
  session::Click(button);
}

// The walk, step by step, as a new user makes a movie. The waits are bounds
// for a slow, sanitised build on two processors, not expected times.
void Walk(MediaEditStudio& window, const session::UserMedia& media) {
  using session::FindVisible;
  using session::WaitFor;

  // The start page, as a new user first sees it.
  ASSERT_TRUE(WaitFor([&] { return window.isVisible() && CurrentPage(window) != nullptr; }, 20000));
  EXPECT_TRUE(session::SaveScreenshot(&window, "session_start_page.png"));
  ASSERT_EQ(CurrentPage(window)->objectName(), "StartWidget");
  QWidget* panelButton = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (panelButton = FindVisible(CurrentPage(window), "pBtnMakeMovie")) != nullptr; },
                      10000));
  EXPECT_TRUE(session::SaveScreenshot(panelButton->window(), "session_start_panel.png"));
  for (QPushButton* button : CurrentPage(window)->findChildren<QPushButton*>()) {
    if (button->isVisible() && !button->text().trimmed().isEmpty())
      ExpectTextReadable(button, "start page button " + button->objectName());
  }

  // A new movie: the start page's button (the movie is named in the export
  // dialog).
  QWidget* makeMovie = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (makeMovie = FindVisible(CurrentPage(window), "pBtnMakeMovie")) != nullptr; },
                      10000));
  session::Click(makeMovie);

  // The edit page.
  ASSERT_TRUE(WaitFor([&] { return CurrentPage(window)->objectName() == "MediaEditWidget"; }, 10000));
  EXPECT_TRUE(session::SaveScreenshot(&window, "session_edit_page.png"));

  // The two clips and the photo dropped onto the library: three tiles.
  QWidget* library = FindVisible(CurrentPage(window), "pResLibContainer");
  ASSERT_NE(library, nullptr) << session::DescribeVisible(CurrentPage(window)).toStdString();
  DropFromOutside(library, {QString::fromStdString(media.clip1), QString::fromStdString(media.clip2),
                            QString::fromStdString(media.photo)});
  ASSERT_TRUE(WaitFor([&] { return Tiles(library).size() == 3; }, 60000)) << Tiles(library).size() << " tiles";

  // Each tile onto the timeline; the photo first asks how its picture clip
  // moves, and the user takes what it offers.
  {
    session::Answerer picture("JpgToVideoDlg", [](QWidget* dialog) { ClickIn(dialog, "pBtnOK"); });
    for (QWidget* tile : Tiles(library)) {
      const int before = SliceCount(SliceInfo::kVideo);
      AddTile(tile);
      ASSERT_TRUE(WaitFor([&] { return SliceCount(SliceInfo::kVideo) == before + 1; }, 90000))
          << SliceCount(SliceInfo::kVideo) << " video slices";
    }
    EXPECT_EQ(picture.Count(), 1);
  }

  // The music, dropped onto the library and put on the timeline.
  const QList<QWidget*> earlier = Tiles(library);
  DropFromOutside(library, {QString::fromStdString(media.music)});
  ASSERT_TRUE(WaitFor([&] { return Tiles(library).size() == earlier.size() + 1; }, 60000))
      << Tiles(library).size() << " tiles";
  for (QWidget* tile : Tiles(library))
    if (!earlier.contains(tile)) AddTile(tile);
  ASSERT_TRUE(WaitFor([&] { return SliceCount(SliceInfo::kMusic) == 1; }, 10000));

  // A few seconds played in the preview; the time text moves on.
  QWidget* preview = FindVisible(CurrentPage(window), "pPreviewContainer");
  ASSERT_NE(preview, nullptr);
  auto* time = preview->findChild<QLabel*>("pLabelTimeProgress");
  ASSERT_NE(time, nullptr);
  const QString before = time->text();
  ClickIn(preview, "pBtnPreview");
  EXPECT_TRUE(WaitFor([&] { return time->text() != before; }, 10000)) << time->text().toStdString();
  // Playing on to the third second, as a user watches a little before
  // pausing (the cover dialog later seeks back from there).
  const auto playedSeconds = [time] {
    const QStringList parts = time->text().section('/', 0, 0).split(':');
    return parts.size() == 3 ? parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt() : -1;
  };
  EXPECT_TRUE(WaitFor([&] { return playedSeconds() >= 3; }, 20000)) << time->text().toStdString();
  EXPECT_TRUE(session::SaveScreenshot(&window, "session_playing.png"));
  ExpectTextReadable(time, "the time display");
  ClickIn(preview, "pBtnPreview");  // pause

  // A subtitle where the preview stands, typed into the preview.
  ClickIn(CurrentPage(window), "pBtnAddSubtitle");
  QLineEdit* subtitle = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (QLineEdit* edit : preview->findChildren<QLineEdit*>())
          if (edit->isVisible()) subtitle = edit;
        return subtitle != nullptr;
      },
      5000));
  QTest::keyClicks(subtitle, "Summer 2026");
  QTest::keyClick(subtitle, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return SliceCount(SliceInfo::kSubtitle) == 1; }, 5000));

  // The export: a cover from the movie's pictures, the name, the progress,
  // the completed page.
  const uint32_t timelineMs = VideoLengthMs();
  SliceInfo first;
  ASSERT_TRUE(EditOperator::GetInstance()->GetSlice(SliceInfo::kVideo, 0, &first));
  // The cover is the picture the dialog's preview draws after it has
  // stopped the workshop's preview and gone to the start: the walk counts
  // the pictures drawn before it opens the dialog and sets the cover once
  // one more is drawn.
  EditOperator* editor = EditOperator::GetInstance();
  uint64_t drawnBeforeCover = 0;
  session::Answerer cover("PreviewCoverWnd", [&](QWidget* dialog) {
    EXPECT_TRUE(WaitFor([&] { return editor->ShownPictureCount() > drawnBeforeCover; }, 10000))
        << "the cover preview drew no picture";
    ClickIn(dialog, "pBtnSetCover");
  });
  bool completed = false;
  session::Answerer exporter("ExportIncludeTitleDlg", [&](QWidget* dialog) {
    ExpectReadable(dialog, "pTitleLabel");
    ExpectReadable(dialog, "pCoverTextLabel");
    drawnBeforeCover = editor->ShownPictureCount();
    ClickIn(dialog, "pBtnSelectCoverFromSlice");
    auto* title = dialog->findChild<QLineEdit*>("pTitleEdit");
    ASSERT_NE(title, nullptr);
    title->clear();
    QTest::keyClicks(title, "Holiday");
    ClickIn(dialog, "pShareBtn");
    // The progress while the movie is made: what it does and how far.
    QLabel* percent = nullptr;
    if (WaitFor(
            [&] {
              percent = qobject_cast<QLabel*>(FindVisible(dialog, "pProgressTextLabel"));
              return percent && !percent->text().isEmpty();
            },
            60000)) {
      EXPECT_TRUE(session::SaveScreenshot(dialog, "session_exporting.png"));
      ExpectReadable(dialog, "pTipTextLabel");
      ExpectTextReadable(percent, "the export's percentage");
    } else {
      ADD_FAILURE() << "no progress shown";
    }
    completed = WaitFor([&] { return FindVisible(dialog, "ExportCompletedWidget") != nullptr; }, 300000);
    EXPECT_TRUE(session::SaveScreenshot(dialog, "session_export_completed.png"));
    ExpectReadable(dialog, "pExportSuccTextLabel");
    ExpectReadable(dialog, "pPathTextLabel");
    ClickIn(dialog, "pBtnClose");
  });
  ClickIn(&window, "pBtnContinueOrShare");
  ASSERT_EQ(exporter.Count(), 1);
  EXPECT_EQ(cover.Count(), 1);
  ASSERT_TRUE(completed);

  // The movie: H.264 and AAC, its pictures as long as the timeline, opening
  // on the first picture of the timeline's first clip (the built-in opening
  // clip a new movie starts with).
  const std::string movie = MovieNameRules::MediaFilePath("Holiday").toStdString();
  ASSERT_FALSE(movie.empty());
  session::MovieInfo info;
  std::string errors;
  ASSERT_TRUE(session::Probe(movie, &info, &errors)) << errors;
  EXPECT_EQ(info.videoCodec, "h264");
  EXPECT_EQ(info.audioCodec, "aac");
  EXPECT_NEAR(info.videoDuration, timelineMs / 1000.0, 0.04) << "the timeline lasts " << timelineMs << " ms";
  EXPECT_GE(session::FirstPicturePsnr(movie, first.strFilePath.toStdString(), 640, 360), 30.0)
      << "against " << first.strFilePath.toStdString();

  // The help guide, and its title.
  session::Answerer help("CHelpGuideFm", [](QWidget* dialog) {
    WaitFor([dialog] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }, 5000);
    EXPECT_TRUE(session::SaveScreenshot(dialog, "session_help.png"));
    ExpectReadable(dialog, "LB_TopTitle");
    ClickIn(dialog, "PB_Close");
  });
  window.On_Study();
  EXPECT_EQ(help.Count(), 1);
}

// Runs the real program in this process on a private X server, as a new
// user: the walk, then the window closed and the edit given up.
TEST(Session, ANewUserMakesAMovie) {
  VirtualDisplay display;
  if (display.Name().isEmpty()) GTEST_SKIP() << "no virtual X server";
  PrivateUser user(display.Name());
  WindowManager manager(display.Name());
  ASSERT_TRUE(manager.Running()) << "openbox did not start on " << display.Name().toStdString();
  QFile::remove(QString(ARTEFACT_DIR) + "/session_contrast.txt");
  session::UserMedia media;
  std::string errors;
  ASSERT_TRUE(session::MakeUserMedia(user.Path("media").toStdString(), &media, &errors)) << errors;

  int argc = 1;
  char name[] = "NubraStudio";
  char* argv[] = {name, nullptr};
  CPexoApplication app(argc, argv, "Tarnix");
  ASSERT_EQ(PrepareStudio(app), -1);
  bool logoutRunning = false;
  {
    MediaEditStudio window;
    ShowStudio(window);
    Walk(window, media);
    // Closing asks whether to give up the edit; the user says yes.
    session::Answerer giveUp("Fennix::CHintMsgDlg", [](QWidget* dialog) { ClickIn(dialog, "pBtnOk"); });
    window.close();
    EXPECT_FALSE(window.isVisible());
    logoutRunning = window.IsLogoutRunning();
  }
  ReleaseStudio(logoutRunning);
}

// The harness's own checks on a clip of known make: ffprobe's answer, and a
// picture compared with itself and with a different one.
TEST(SessionSupport, ProbeAndFirstPictureOnKnownClips) {
  studio_test::TempDir dir;
  session::UserMedia media;
  std::string errors;
  ASSERT_TRUE(session::MakeUserMedia(dir.path(), &media, &errors)) << errors;
  session::MovieInfo info;
  ASSERT_TRUE(session::Probe(media.clip1, &info, &errors)) << errors;
  EXPECT_EQ(info.videoCodec, "h264");
  EXPECT_EQ(info.audioCodec, "aac");
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 720);
  EXPECT_NEAR(info.duration, 3.5, 0.1);
  EXPECT_EQ(session::FirstPicturePsnr(media.clip1, media.clip1, 640, 360), studio_test::kIdenticalDb);
  EXPECT_LT(session::FirstPicturePsnr(media.clip1, media.clip2, 640, 360), 20.0);
  EXPECT_LT(session::FirstPicturePsnr(media.clip1, dir.File("missing.mp4"), 640, 360), 0.0);
}

}  // namespace
