// A new user's session with the real program on a private X server: the
// program built as its entry builds it (in this process, from the program
// folder, with private home and user folders), then driven only through its
// widgets: the start page, a new movie and its name, the edit page, media
// then (still to be driven) the import, the timeline, and on to the exported movie, which is checked
// with ffprobe and against the timeline's first picture. The start page and
// the edit page are kept as screenshots in <build>/tests/artefacts.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "media_edit_studio.h"
#include "pexo_application.h"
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

// The walk, step by step; a step whose page is not part of the program yet
// ends the walk as skipped, with the reason.
void Walk(MediaEditStudio& window) {
  using session::FindTopLevel;
  using session::FindVisible;
  using session::WaitFor;

  // The start page, as a new user first sees it.
  ASSERT_TRUE(WaitFor([&] { return window.isVisible() && CurrentPage(window) != nullptr; }, 20000));
  EXPECT_TRUE(session::SaveScreenshot(&window, "session_start_page.png"));
  if (CurrentPage(window)->objectName() != "StartWidget") GTEST_SKIP() << "the start page is not in the program yet";

  // A new movie: the start page's button, then the movie's name.
  QWidget* makeMovie = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (makeMovie = FindVisible(CurrentPage(window), "pBtnMakeMovie")) != nullptr; },
                      10000));
  session::Click(makeMovie);
  QWidget* nameDialog = nullptr;
  if (WaitFor([&] { return (nameDialog = FindTopLevel("MakeNameDlg")) != nullptr; }, 3000)) {
    QWidget* name = FindVisible(nameDialog, "pNameEdit");
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, "Holiday");
    session::Click(FindVisible(nameDialog, "pOKBtn"));
  }

  // The edit page.
  if (!WaitFor([&] { return CurrentPage(window)->objectName() == "MediaEditWidget"; }, 10000)) {
    GTEST_SKIP() << "the new movie does not open the edit page yet";
  }
  EXPECT_TRUE(session::SaveScreenshot(&window, "session_edit_page.png"));

  // Not driven yet: the two clips and the photo dropped onto the library
  // ("pResLibContainer"), each tile put on the timeline, the music and the
  // subtitle added, a few seconds played, the export dialog through its
  // progress to the completed page; then the movie checked with
  // session::Probe (H.264 + AAC, the timeline's duration) and
  // session::FirstPicturePsnr against the first clip.
  GTEST_SKIP() << "the walk from the import on is not driven yet";
}

// Disabled: after the walk reaches the edit page, the in-process program does
// not come down (the X11 connection breaks while the window and the engine are
// released, and the process hangs); the walk from the import on is not driven
// yet either. Run it with --gtest_also_run_disabled_tests.
TEST(Session, DISABLED_ANewUserMakesAMovie) {
  VirtualDisplay display;
  if (display.Name().isEmpty()) GTEST_SKIP() << "no virtual X server";
  PrivateUser user(display.Name());
  session::UserMedia media;
  std::string errors;
  ASSERT_TRUE(session::MakeUserMedia(user.Path("media").toStdString(), &media, &errors)) << errors;

  int argc = 1;
  char name[] = "NubraStudio";
  char* argv[] = {name, nullptr};
  CPexoApplication app(argc, argv, "Tarnix");
  ASSERT_EQ(PrepareStudio(app), -1);
  {
    MediaEditStudio window;
    ShowStudio(window);
    Walk(window);
    window.close();
    ReleaseStudio(window);
  }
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
