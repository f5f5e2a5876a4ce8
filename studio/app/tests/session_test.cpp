// A new user's session with the real program on a private X server: the
// program built as its entry builds it (in this process, from the program
// folder, with private home and user folders), then driven only through its
// widgets: the start page, a new movie and its name, the edit page, two clips
// and a photo dropped onto the library and put on the timeline, music, a few
// seconds played, a subtitle, the export dialog to its completed page, and
// the window closed. The movie is checked with ffprobe and against the
// timeline's first picture; screenshots are kept in <build>/tests/artefacts.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "EditOperator.h"
#include "MovieNameRules.h"
#include "SliceEngineRecord.h"
#include "SliceInfo.h"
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

// Drops files from outside the program onto target, as a file manager does.
void DropFiles(QWidget* target, const QStringList& files) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& file : files) urls.append(QUrl::fromLocalFile(file));
  mime.setUrls(urls);
  const QPoint p = target->rect().center();
  QDragEnterEvent enter(p, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDragMoveEvent move(p, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QDropEvent drop(p, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
}

// The timeline's slices of one kind, as the engine holds them.
int SliceCount(int kind) {
  int count = 0;
  EditOperator* editor = EditOperator::GetInstance();
  return editor && editor->Edt_GetSliceCount(kind, &count) ? count : -1;
}

// The length of the timeline's pictures in milliseconds, as the engine
// holds it: its video slices end to end.
uint32_t VideoLengthMs() {
  uint32_t total = 0;
  for (int i = 0; i < SliceCount(SliceInfo::kVideo); ++i) {
    SliceEngineRecord slice(KST_SLICE_VIDEO);
    if (!EditOperator::GetInstance()->Edt_GetSliceInfor(i, slice.Record())) return 0;
    total += slice.video.duration;
  }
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
  using session::FindTopLevel;
  using session::FindVisible;
  using session::WaitFor;

  // The start page, as a new user first sees it.
  ASSERT_TRUE(WaitFor([&] { return window.isVisible() && CurrentPage(window) != nullptr; }, 20000));
  EXPECT_TRUE(session::SaveScreenshot(&window, "session_start_page.png"));
  ASSERT_EQ(CurrentPage(window)->objectName(), "StartWidget");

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
    ClickIn(nameDialog, "pOKBtn");
  }

  // The edit page.
  ASSERT_TRUE(WaitFor([&] { return CurrentPage(window)->objectName() == "MediaEditWidget"; }, 10000));
  EXPECT_TRUE(session::SaveScreenshot(&window, "session_edit_page.png"));

  // The two clips and the photo dropped onto the library: three tiles.
  QWidget* library = FindVisible(CurrentPage(window), "pResLibContainer");
  ASSERT_NE(library, nullptr) << session::DescribeVisible(CurrentPage(window)).toStdString();
  DropFiles(library, {QString::fromStdString(media.clip1), QString::fromStdString(media.clip2),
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
  DropFiles(library, {QString::fromStdString(media.music)});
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
  WaitFor([] { return false; }, 2000);
  EXPECT_TRUE(session::SaveScreenshot(&window, "session_playing.png"));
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
  ASSERT_TRUE(EditOperator::GetInstance()->Edt_GetSliceInfor_2(SliceInfo::kVideo, 0, &first));
  session::Answerer cover("PreviewCoverWnd", [](QWidget* dialog) {
    WaitFor([] { return false; }, 500);
    ClickIn(dialog, "pBtnSetCover");
  });
  bool completed = false;
  session::Answerer exporter("ExportIncludeTitleDlg", [&](QWidget* dialog) {
    ClickIn(dialog, "pBtnSelectCoverFromSlice");
    auto* title = dialog->findChild<QLineEdit*>("pTitleEdit");
    ASSERT_NE(title, nullptr);
    title->clear();
    QTest::keyClicks(title, "Holiday");
    ClickIn(dialog, "pShareBtn");
    completed = WaitFor([&] { return FindVisible(dialog, "ExportCompletedWidget") != nullptr; }, 300000);
    EXPECT_TRUE(session::SaveScreenshot(dialog, "session_export_completed.png"));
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
}

// Runs the real program in this process on a private X server, as a new
// user: the walk, then the window closed and the edit given up.
TEST(Session, ANewUserMakesAMovie) {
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
