// The main window: how it starts, the navigation between its sections and
// pages with the give-up question, its own title bar, exit, and the menu,
// import and export entries. The pages and dialogs are the fakes of
// fake_pages.cpp; the engine adapter is the real one.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "CAppData.h"
#include "CConfigFm.h"
#include "CEllipseWidget.h"
#include "CGuideFm.h"
#include "CHintMsgDlg.h"
#include "CLanguageParser.h"
#include "CLoadingTipFm.h"
#include "CSuspendMenu.h"
#include "EditOperator.h"
#include "CommonHelper.h"
#include "MediaEditStudio.h"
#include "ShareByPath.h"
#include "SliceInfo.h"
#include "TimelineModel.h"
#include "account_dialogs.h"
#include "fake_pages.h"
#include "shell_env.h"
#include "skin_tables.h"

namespace {

// Answers every question the window asks while it lives: 1 presses OK, 0
// cancels. Notes how many were asked and the last text.
class Answerer {
 public:
  explicit Answerer(int answer) {
    QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
      auto* dialog = qobject_cast<Fennix::CHintMsgDlg*>(QApplication::activeModalWidget());
      if (!dialog || dialog->isHidden()) return;
      ++asked_;
      text_ = dialog->hintText();
      (answer == 1 ? dialog->okButton() : dialog->cancelButton())->click();
    });
    timer_.start(5);
  }
  int Asked() const { return asked_; }
  const QString& Text() const { return text_; }

 private:
  QTimer timer_;
  int asked_ = 0;
  QString text_;
};

// Rejects the next modal dialog of type T, noting that it came.
template <typename T>
class Dismisser {
 public:
  Dismisser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
        ++seen_;
        dialog->reject();
      }
    });
    timer_.start(5);
  }
  int Seen() const { return seen_; }

 private:
  QTimer timer_;
  int seen_ = 0;
};

void SendMouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

class MediaEditStudioTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFakes(); }
  void TearDown() override {
    window_.reset();
    EditOperator::ReleaseInstance();
    CAppData::ReleaseInstance();
    ResetFakes();
  }

  MediaEditStudio& Open(int language = CLanguageParser::kEnglish) {
    tables_ = std::make_unique<SkinTables>(language, true);
    window_ = std::make_unique<MediaEditStudio>();
    window_->show();
    return *window_;
  }

  // The section page or page on view: 'S'tart, 'W'orkshop, 'O'wn, 'Z'emble.
  char OnView() const {
    QWidget* page = window_->Form().pClientStackedWidget->currentWidget();
    if (page == window_->StartPageWidget()) return 'S';
    if (page == window_->WorkshopPageWidget()) return 'W';
    if (page == window_->OwnPageWidget()) return 'O';
    if (page == window_->ZemblePageWidget()) return 'Z';
    return '?';
  }
  QString History() const {
    QString pages;
    for (auto* page : window_->PageHistory()) pages += page == window_->StartPageWidget() ? 'S' : 'W';
    return pages;
  }
  QString Checked() const {
    const auto& ui = window_->Form();
    QString buttons;
    if (ui.pBtnMediaEdit->isChecked()) buttons += 'W';
    if (ui.pBtnMediaLibrary->isChecked()) buttons += 'O';
    if (ui.pBtnZemble->isChecked()) buttons += 'Z';
    return buttons;
  }

  ShellEnv env_;
  studio_test::TempDir temp_;
  studio_test::ScopedEnv tmpdir_{"TMPDIR", temp_.path().c_str()};
  std::unique_ptr<SkinTables> tables_;
  std::unique_ptr<MediaEditStudio> window_;
};

TEST_F(MediaEditStudioTest, StartsOnTheStartPageOfTheWorkshopWithTheEditionsParts) {
  const struct {
    int language;
    bool domestic;
    const char* workshop;
    const char* login;
  } cases[] = {
      {CLanguageParser::kEnglish, false, "Studio", "Login"},
      {CLanguageParser::kChinese, true, "工作坊", "登录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    MediaEditStudio& w = Open(c.language);
    const auto& ui = w.Form();
    EXPECT_EQ(OnView(), 'S');
    EXPECT_FALSE(ui.pNavigateBar->isVisible());
    EXPECT_EQ(History(), "S");
    EXPECT_EQ(Checked(), "W");
    EXPECT_EQ(w.CurrentSection(), MediaEditStudio::kSectionWorkshop);
    EXPECT_FALSE(w.IsEditOpen());
    EXPECT_EQ(w.windowTitle(), "Tarnix");
    EXPECT_EQ(w.objectName(), "TarnixStudioMainWnd");
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.minimumSize(), QSize(1024, 710));
    EXPECT_EQ(ui.pBtnMediaEdit->text(), QString::fromUtf8(c.workshop));
    EXPECT_EQ(ui.pBtnLogin->text(), QString::fromUtf8(c.login));
    EXPECT_FALSE(w.styleSheet().isEmpty());
    EXPECT_EQ(w.Menu()->objectName(), "m_pMenu");
    // The community button, the user area (logged out: the login button) and
    // the first-use guide exist in the domestic edition only.
    EXPECT_EQ(ui.pBtnZemble->isVisible(), c.domestic);
    EXPECT_EQ(ui.pLabelUserPhoto->isVisible(), c.domestic);
    EXPECT_EQ(ui.pBtnLogin->isVisible(), c.domestic);
    EXPECT_FALSE(ui.pBtnLogout->isVisible());
    EXPECT_FALSE(ui.pLabelUserName->isVisible());
    CGuideFm* guide = w.findChild<CGuideFm*>();
    EXPECT_EQ(guide != nullptr && guide->isVisible(), c.domestic);
    // The guide lies over the whole window, whatever size the window took
    // after the guide was made.
    if (guide != nullptr) {
      EXPECT_EQ(guide->geometry(), w.rect());
    }
    window_.reset();
    CAppData::ReleaseInstance();
  }
}

enum Action { kNewMovie, kBack, kWorkshop, kOwn, kZemble, kOtherType, kGotoStart };

struct Step {
  Action action;
  int answer;  // to the give-up question: 1 OK, 0 Cancel, -1 none may be asked
  bool result;
};

TEST_F(MediaEditStudioTest, NavigationBetweenSectionsAndPages) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    char onView;
    bool bar;
    const char* history;
    bool editOpen;
    int section;
    const char* checked;
    int resets;
  } cases[] = {
      {"new movie", {{kNewMovie, -1, true}}, 'W', true, "SW", true, 1, "W", 0},
      {"back refused", {{kNewMovie, -1, true}, {kBack, 0, false}}, 'W', true, "SW", true, 1, "W", 0},
      {"back given up", {{kNewMovie, -1, true}, {kBack, 1, true}}, 'S', false, "S", false, 1, "W", 1},
      {"back on the start page", {{kBack, -1, false}}, 'S', false, "S", false, 1, "W", 0},
      {"workshop again", {{kNewMovie, -1, true}, {kWorkshop, -1, false}}, 'W', true, "SW", true, 1, "W", 0},
      {"my movies give up the edit", {{kNewMovie, -1, true}, {kOwn, 1, true}}, 'O', false, "", false, 2, "O", 1},
      {"my movies refused", {{kNewMovie, -1, true}, {kOwn, 0, false}}, 'W', true, "SW", true, 1, "W", 0},
      {"community gives up the edit", {{kNewMovie, -1, true}, {kZemble, 1, true}}, 'Z', false, "", false, 3, "Z", 1},
      {"community refused", {{kNewMovie, -1, true}, {kZemble, 0, false}}, 'W', true, "SW", true, 1, "W", 0},
      {"after my movies the workshop starts over",
       {{kNewMovie, -1, true}, {kOwn, 1, true}, {kWorkshop, -1, true}},
       'S', false, "S", false, 1, "W", 1},
      {"after the community the workshop starts over",
       {{kNewMovie, -1, true}, {kZemble, 1, true}, {kOwn, -1, true}, {kWorkshop, -1, true}},
       'S', false, "S", false, 1, "W", 2},
      {"a new movie after my movies",
       {{kNewMovie, -1, true}, {kOwn, 1, true}, {kWorkshop, -1, true}, {kNewMovie, -1, true}},
       'W', true, "SW", true, 1, "W", 1},
      {"my movies without an edit", {{kOwn, -1, true}}, 'O', false, "", false, 2, "O", 1},
      {"my movies twice", {{kOwn, -1, true}, {kOwn, -1, false}}, 'O', false, "", false, 2, "O", 1},
      {"community then my movies", {{kZemble, -1, true}, {kOwn, -1, true}}, 'O', false, "", false, 2, "O", 2},
      {"back to the workshop", {{kOwn, -1, true}, {kWorkshop, -1, true}}, 'S', false, "S", false, 1, "W", 1},
      {"new movie from my movies",
       {{kOwn, -1, true}, {kWorkshop, -1, true}, {kNewMovie, -1, true}},
       'W', true, "SW", true, 1, "W", 1},
      {"unknown page type", {{kOtherType, -1, false}}, 'S', false, "S", false, 1, "W", 0},
      {"export's new movie", {{kNewMovie, -1, true}, {kGotoStart, -1, true}}, 'S', false, "S", false, 1, "W", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFakes();
    MediaEditStudio& w = Open();
    for (const Step& step : c.steps) {
      Answerer answerer(step.answer < 0 ? 0 : step.answer);
      bool result = true;
      switch (step.action) {
        case kNewMovie: result = w.On_CreateNewMovie(0, "A"); break;
        case kBack: result = w.On_GoToLastPage(); break;
        case kWorkshop: result = w.On_ShowMediaEditPage(); break;
        case kOwn: result = w.On_ShowMediaOwnPage(); break;
        case kZemble: result = w.On_ShowMediaZemblePage(); break;
        case kOtherType: result = w.On_GoToNextPage(5, {}); break;
        case kGotoStart: w.On_GotoStartPage(); break;
      }
      EXPECT_EQ(result, step.result) << step.action;
      EXPECT_EQ(answerer.Asked(), step.answer < 0 ? 0 : 1) << step.action;
      if (answerer.Asked()) {
        EXPECT_EQ(answerer.Text(), "You are exiting the file editing. Continue?");
      }
    }
    EXPECT_EQ(OnView(), c.onView);
    EXPECT_EQ(w.Form().pNavigateBar->isVisible(), c.bar);
    EXPECT_EQ(History(), c.history);
    EXPECT_EQ(w.IsEditOpen(), c.editOpen);
    EXPECT_EQ(w.CurrentSection(), c.section);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_EQ(Fakes().resetEdit, c.resets);
  }
}

TEST_F(MediaEditStudioTest, ANewMovieShowsItsNameAndExportOnlyWithAVideoSlice) {
  MediaEditStudio& w = Open();
  const auto& ui = w.Form();
  EXPECT_TRUE(w.On_ContinueEditOrExport());  // on the start page: nothing
  EXPECT_EQ(Fakes().exportDialogs, 0);

  EXPECT_TRUE(w.On_CreateNewMovie(1, "A"));
  EXPECT_EQ(Fakes().newEdit, 1);
  EXPECT_EQ(ui.pLabelMovieTitle->text(), "A");
  EXPECT_EQ(ui.pBtnContinueOrShare->text(), "Export Movie");
  EXPECT_FALSE(ui.pBtnContinueOrShare->isEnabled());
  EXPECT_FALSE(w.On_ContinueEditOrExport());
  EXPECT_EQ(Fakes().exportDialogs, 0);

  SliceInfo video;
  video.nSliceType = SliceInfo::kVideo;
  video.strFilePath = QString::fromStdString(studio_test::MediaPath("kestrin/v25_720p_snd.mp4"));
  video.nSliceBeginTime = 0;
  video.nSliceTimeLen = 1;
  // The window follows the edit's timeline: a video row enables the export.
  TimelineModel timeline;
  w.SetTimelineModel(&timeline);
  EXPECT_FALSE(ui.pBtnContinueOrShare->isEnabled());
  ASSERT_TRUE(timeline.Append(video));
  EXPECT_TRUE(ui.pBtnContinueOrShare->isEnabled());
  // Without a video row it is off again.
  ASSERT_TRUE(timeline.Remove(TimelineModel::kVideoTrack, 0));
  EXPECT_FALSE(ui.pBtnContinueOrShare->isEnabled());
  ASSERT_TRUE(timeline.Append(video));
  EXPECT_TRUE(ui.pBtnContinueOrShare->isEnabled());

  // The export dialog is made once and opened for a plain export each time.
  QTest::mouseClick(ui.pBtnContinueOrShare, Qt::LeftButton);
  EXPECT_TRUE(w.On_ContinueEditOrExport());
  EXPECT_EQ(Fakes().exportDialogs, 1);
  EXPECT_EQ(Fakes().exportTypes, QVector<int>({2, 2}));

  // Back, given up: the start page and its plain state.
  Answerer ok(1);
  QTest::mouseClick(ui.pBtnReturnLastPage, Qt::LeftButton);
  EXPECT_EQ(ok.Asked(), 1);
  EXPECT_EQ(OnView(), 'S');
}

TEST_F(MediaEditStudioTest, ExitAsksWhileEditingEmptiesTheThumbnailsAndCloses) {
  const QString thumbs = CommonHelper::GetUserTempPath() + "/Thumbnail";
  const struct {
    bool edit;
    int answer;
    bool closes;
  } cases[] = {{false, -1, true}, {true, 0, false}, {true, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.edit << " " << c.answer);
    MediaEditStudio& w = Open();
    ASSERT_TRUE(QDir().mkpath(thumbs + "/sub"));
    for (const char* name : {"/a.jpg", "/.hidden", "/sub/b.jpg"}) {
      QFile file(thumbs + name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    if (c.edit) w.On_CreateNewMovie(0, "A");
    Answerer answerer(c.answer < 0 ? 0 : c.answer);
    EXPECT_EQ(w.close(), c.closes);  // the close event asks On_Exit
    EXPECT_EQ(answerer.Asked(), c.answer < 0 ? 0 : 1);
    EXPECT_EQ(w.isVisible(), !c.closes);
    EXPECT_EQ(w.IsEditOpen(), c.edit);  // exit leaves the edit to the program's end
    EXPECT_EQ(QFile::exists(thumbs + "/a.jpg"), !c.closes);
    EXPECT_TRUE(QFile::exists(thumbs + "/.hidden"));
    EXPECT_TRUE(QFile::exists(thumbs + "/sub/b.jpg"));
    if (c.closes) {
      EXPECT_EQ(w.result(), QDialog::Accepted);
    }
    window_.reset();
  }
}

TEST_F(MediaEditStudioTest, ExitWaitsForALogoutStillRunning) {
  Fakes().logoutThread = true;
  MediaEditStudio& w = Open(CLanguageParser::kChinese);
  EXPECT_TRUE(w.On_Logout());
  auto* tip = w.findChild<CLoadingTipFm*>();
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->isRunning());
  EXPECT_EQ(tip->showText(), QString::fromUtf8("正在注销，请稍候 ..."));
  EXPECT_TRUE(w.IsLogoutRunning());
  // The logout may end now; the exit must not go on before it has.
  EndLogout();
  EXPECT_TRUE(w.On_Exit());
  // The logout has ended before the program goes on to release what it uses.
  EXPECT_FALSE(w.IsLogoutRunning());
  QApplication::processEvents();
  EXPECT_FALSE(tip->isRunning());
}

TEST_F(MediaEditStudioTest, TitleBarDragsMaximisesAndKeepsTheWindowOnEscape) {
  MediaEditStudio& w = Open();
  const auto& ui = w.Form();
  w.move(100, 100);
  const QRect normal = w.geometry();
  const QPoint inTitle = ui.pTitleContainer->mapToGlobal(QPoint(600, 30));

  // A drag that leaves the top edge above the screen ends at y = 1.
  SendMouse(&w, QEvent::MouseButtonPress, inTitle, Qt::LeftButton);
  SendMouse(&w, QEvent::MouseMove, inTitle + QPoint(50, -300), Qt::LeftButton);
  EXPECT_EQ(w.geometry().topLeft(), normal.topLeft() + QPoint(50, -300));
  SendMouse(&w, QEvent::MouseButtonRelease, inTitle + QPoint(50, -300), Qt::NoButton);
  EXPECT_EQ(w.geometry().topLeft(), QPoint(normal.left() + 50, 1));
  w.move(100, 100);

  // A press outside the title container does not drag.
  const QPoint inPage = ui.pClientStackedWidget->mapToGlobal(QPoint(300, 300));
  SendMouse(&w, QEvent::MouseButtonPress, inPage, Qt::LeftButton);
  SendMouse(&w, QEvent::MouseMove, inPage + QPoint(40, 40), Qt::LeftButton);
  SendMouse(&w, QEvent::MouseButtonRelease, inPage + QPoint(40, 40), Qt::NoButton);
  EXPECT_EQ(w.geometry().topLeft(), QPoint(100, 100));

  // A double click in the title fills the available area; a maximised window
  // does not drag; a second double click restores the saved geometry.
  const QRect before = w.geometry();
  // The whole available area, or as much of it as the minimum size allows.
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect filled(available.topLeft(), available.size().expandedTo(w.minimumSize()));
  SendMouse(&w, QEvent::MouseButtonDblClick, ui.pTitleContainer->mapToGlobal(QPoint(600, 30)), Qt::LeftButton);
  EXPECT_TRUE(w.IsMaximised());
  EXPECT_TRUE(ui.pBtnMax->isChecked());
  EXPECT_EQ(w.geometry(), filled);
  const QPoint title = ui.pTitleContainer->mapToGlobal(QPoint(600, 30));
  SendMouse(&w, QEvent::MouseButtonPress, title, Qt::LeftButton);
  SendMouse(&w, QEvent::MouseMove, title + QPoint(30, 30), Qt::LeftButton);
  SendMouse(&w, QEvent::MouseButtonRelease, title + QPoint(30, 30), Qt::NoButton);
  EXPECT_EQ(w.geometry(), filled);
  SendMouse(&w, QEvent::MouseButtonDblClick, ui.pTitleContainer->mapToGlobal(QPoint(600, 30)), Qt::LeftButton);
  EXPECT_FALSE(w.IsMaximised());
  EXPECT_FALSE(ui.pBtnMax->isChecked());
  EXPECT_EQ(w.geometry(), before);

  for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
    QTest::keyClick(&w, static_cast<Qt::Key>(key));
    EXPECT_TRUE(w.isVisible()) << key;
  }
}

// The window comes up with its start page only; the workshop page and the
// community pages follow once it has drawn itself, or at their first use
// before that.
TEST_F(MediaEditStudioTest, PagesTheFirstWindowDoesNotShowComeAfterIt) {
  tables_ = std::make_unique<SkinTables>(CLanguageParser::kChinese, true);
  {
    MediaEditStudio hidden;  // never drawn: built at first use
    EXPECT_EQ(Fakes().connectedPages, 1);
    EXPECT_EQ(Fakes().connectedCommunityPages, 0);
    EXPECT_TRUE(hidden.On_CreateNewMovie(1, "a"));
    EXPECT_EQ(Fakes().connectedPages, 2);
    EXPECT_EQ(Fakes().newEdit, 1);
    EXPECT_EQ(Fakes().connectedCommunityPages, 0);
    Answerer giveUp(1);
    EXPECT_TRUE(hidden.On_ShowMediaOwnPage());
    EXPECT_EQ(giveUp.Asked(), 1);
    EXPECT_EQ(Fakes().connectedCommunityPages, 1);
    EXPECT_FALSE(hidden.DeferredPartsBuilt());
  }
  ResetFakes();
  window_ = std::make_unique<MediaEditStudio>();
  MediaEditStudio& w = *window_;
  EXPECT_EQ(Fakes().connectedPages, 1);
  EXPECT_EQ(Fakes().connectedCommunityPages, 0);
  EXPECT_EQ(w.Form().pClientStackedWidget->count(), 1);
  w.show();
  EXPECT_FALSE(w.DeferredPartsBuilt());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.DeferredPartsBuilt(); }, 10000));
  EXPECT_EQ(Fakes().connectedPages, 2);
  EXPECT_EQ(Fakes().connectedCommunityPages, 1);
  EXPECT_EQ(w.Form().pClientStackedWidget->count(), 4);
  EXPECT_EQ(w.Form().pClientStackedWidget->currentWidget(), w.StartPageWidget());
  EXPECT_EQ(History(), "S");
}

TEST_F(MediaEditStudioTest, MenuAndImportEntries) {
  Fakes().helpDialogs = true;
  MediaEditStudio& w = Open(CLanguageParser::kChinese);
  // Both pages and the menu are wired, whatever the engine adapter.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.DeferredPartsBuilt(); }, 10000));
  EXPECT_EQ(Fakes().connectedPages, 2);

  {
    Dismisser<CConfigFm> settings;
    emit w.Menu()->signalConfig();
    EXPECT_EQ(settings.Seen(), 1);
    EXPECT_EQ(w.findChild<CConfigFm*>(), nullptr);  // deleted after its run
  }
  emit w.Menu()->signalStudy();
  EXPECT_EQ(Fakes().helpRuns, 1);

  // The import dialog is made once; its computer page opens at the first use only.
  for (int i = 0; i < 2; ++i) w.On_ImportBtnClicked();
  EXPECT_EQ(Fakes().importDialogs, 1);
  EXPECT_EQ(Fakes().computerPage, 1);
  EXPECT_EQ(Fakes().cameraReset, 2);
  auto* import = w.findChild<FakeImportDialog*>();
  ASSERT_NE(import, nullptr);
  EXPECT_TRUE(import->isVisible());
  emit import->Sig_ImportFile({"/m/a.mp4", "/m/b.jpg"});
  EXPECT_EQ(Fakes().analysed, QStringList({"/m/a.mp4", "/m/b.jpg"}));
}

TEST_F(MediaEditStudioTest, PublishingRoutesAndTheNewMovieOnMyMovies) {
  MediaEditStudio& w = Open(CLanguageParser::kChinese);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.DeferredPartsBuilt(); }, 10000));
  EXPECT_EQ(Fakes().connectedCommunityPages, 1);
  const QString dir = QString::fromStdString(temp_.path());
  const auto make = [&dir](const char* name) {
    const QString path = dir + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path;
  };

  // A finished export joins My movies, one made from the community too.
  w.On_ExportSuccess("/m/new.mp4");
  EXPECT_TRUE(w.On_ZembleExportSuccess("/m/community.mp4"));
  EXPECT_EQ(Fakes().ownAdded, (QStringList{"/m/new.mp4", "/m/community.mp4"}));

  // No path or no file: no dialog.
  w.On_ShareMediaFile("");
  w.On_ShareMediaFile(dir + "/missing.mp4");
  EXPECT_EQ(w.ShareDialog(), nullptr);

  // The one publish dialog, made once, for each movie in turn.
  const QString first = make("first.movie.mp4");
  const QString second = make("second.mp4");
  w.On_ShareMediaFile(first);
  EXPECT_TRUE(w.On_ShareMediaByFilePath(second));
  EXPECT_EQ(Fakes().shareDialogs, 1);
  EXPECT_EQ(Fakes().shared, (QStringList{first + "|first", second + "|second"}));
  ASSERT_NE(w.ShareDialog(), nullptr);
  EXPECT_TRUE(w.ShareDialog()->isVisible());
  w.ShareDialog()->hide();

  // A file that is no movie to publish: the notice names it.
  {
    Answerer answer(1);
    EXPECT_FALSE(w.On_ShareMediaByFilePath(make("refused.mp4")));
    EXPECT_EQ(answer.Asked(), 1);
    EXPECT_TRUE(answer.Text().contains("refused.mp4"));
  }
  EXPECT_FALSE(w.On_ShareMediaByFilePath(dir + "/gone.mp4"));
}

// The route of a file by the engine's reading, the export's mark and the
// time-lapse name (the name without its extension, longer than the suffix).
TEST(ShareByPath, RouteOfAFile) {
  using namespace ShareByPath;
  const struct {
    bool movie, exportedHere;
    const char* path;
    ShareRoute route;
  } cases[] = {
      {true, true, "/m/ride.mp4", kShareDirect},
      {true, false, "/m/camera.mp4", kShareExportFirst},
      {true, true, "/m/trip_timlp.mp4", kShareExportFirst},
      {true, true, "/m/trip_timlp", kShareExportFirst},
      {true, true, "/m/_timlp.mp4", kShareDirect},
      {true, true, "/m/trip_TIMLP.mp4", kShareDirect},
      {true, true, "/m/trip_timlp.mp4.bak", kShareDirect},
      {true, true, "/m/a.b_timlp.mp4", kShareExportFirst},
      {false, true, "/m/trip_timlp.mp4", kShareRefused},
      {false, false, "/m/notes.mp4", kShareRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(RouteOf(c.movie, c.exportedHere, c.path), c.route) << c.path;
}

// A time-lapse movie, or one this program did not export, is exported again
// as a share export through a temporary edit in the workshop, and the
// exported movie is what the publish dialog gets. The temporary edit is
// cleared whatever the outcome; a cancelled or failed export publishes
// nothing and says so.
TEST_F(MediaEditStudioTest, AMovieNotExportedHereIsShareExportedFirst) {
  MediaEditStudio& w = Open(CLanguageParser::kChinese);
  const QString dir = QString::fromStdString(temp_.path());
  const auto make = [&dir](const QString& name) {
    const QString path = dir + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path;
  };
  const auto route = [](const QString& path) {
    return QStringList{"new", QString("add %1 1 1").arg(path), "export 1", "reset", "delete all"};
  };
  const QString exported = make("trip_timlp(1).mp4");
  w.On_ShowMediaOwnPage();

  const struct {
    const char* name;
    QString exportedMovie;  // what the export reports; empty: cancelled
    bool refuseTimeline;
    bool published;
  } cases[] = {
      {"trip_timlp.mp4", exported, false, true},
      {"foreign.mp4", exported, false, true},
      {"foreign_cancelled.mp4", QString(), false, false},
      {"foreign_unwritten.mp4", dir + "/never_written.mp4", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes().steps.clear();
    Fakes().shared.clear();
    Fakes().exportedMovie = c.exportedMovie;
    const QString movie = make(c.name);
    Answerer answer(1);
    EXPECT_EQ(w.On_ShareMediaByFilePath(movie), c.published);
    EXPECT_EQ(Fakes().steps, route(movie));
    if (c.published) {
      EXPECT_EQ(answer.Asked(), 0);
      EXPECT_EQ(Fakes().shared, QStringList{exported + "|trip_timlp(1)"});
      EXPECT_EQ(Fakes().ownAdded.last(), exported);
    } else {
      EXPECT_EQ(answer.Asked(), 1);
      EXPECT_EQ(answer.Text(), QString::fromUtf8("发布失败！"));
      EXPECT_TRUE(Fakes().shared.isEmpty());
    }
    // The page on view and the workshop stay as they were.
    EXPECT_EQ(OnView(), 'O');
    EXPECT_FALSE(w.IsEditOpen());
    EXPECT_EQ(History(), "");
  }
  // A movie the timeline refuses is not exported at all.
  Fakes().steps.clear();
  Fakes().refuseTimeline = true;
  Fakes().exportedMovie = exported;
  {
    Answerer answer(1);
    const QString movie = make("foreign_not_taken.mp4");
    EXPECT_FALSE(w.On_ShareMediaByFilePath(movie));
    EXPECT_EQ(Fakes().steps, (QStringList{"new", QString("add %1 1 1").arg(movie), "reset", "delete all"}));
    EXPECT_EQ(answer.Asked(), 1);
  }
}

// The temporary edit replaces the workshop's: an open edit with work the
// user has not exported is given up only on Yes; No keeps it whole. An edit
// exported unchanged, or with nothing but the opening clip, is replaced
// without a question. Once replaced, the workshop starts over.
TEST_F(MediaEditStudioTest, TheShareExportAsksBeforeItReplacesUnexportedWork) {
  MediaEditStudio& w = Open(CLanguageParser::kChinese);
  const QString movie = QString::fromStdString(temp_.path()) + "/foreign.mp4";
  {
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QString clip = QString::fromStdString(studio_test::MediaPath("kestrin/v25_720p_snd.mp4"));
  TimelineModel timeline;
  w.SetTimelineModel(&timeline);
  Fakes().exportedMovie = QString::fromStdString(temp_.path()) + "/foreign(1).mp4";
  {
    QFile file(Fakes().exportedMovie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  SliceInfo video;
  video.nSliceType = SliceInfo::kVideo;
  video.strFilePath = clip;
  video.nSliceBeginTime = 0;
  video.nSliceTimeLen = 1;

  enum Edit { kUnexported, kExported, kOpeningOnly };
  const struct {
    Edit edit;
    int answer;  // to the question, if one comes
    int asked;
    bool published;
  } cases[] = {
      {kUnexported, 0, 1, false},
      {kUnexported, 1, 1, true},
      {kExported, 0, 0, true},
      {kOpeningOnly, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "edit " << c.edit << " answer " << c.answer);
    ASSERT_TRUE(timeline.Clear());
    w.On_ShowMediaEditPage();
    ASSERT_TRUE(w.On_CreateNewMovie(1, "Mine"));
    if (c.edit == kOpeningOnly) {
      ASSERT_TRUE(timeline.ReplaceFrontTail(&video, 1));
    } else {
      ASSERT_TRUE(timeline.Append(video));
    }
    if (c.edit == kExported) w.On_ExportSuccess(clip);
    Fakes().steps.clear();
    Fakes().shared.clear();
    Answerer answer(c.answer);
    EXPECT_EQ(w.On_ShareMediaByFilePath(movie), c.published);
    EXPECT_EQ(answer.Asked(), c.asked);
    if (!c.published) {
      // Nothing touched: the edit is still open and whole.
      EXPECT_TRUE(Fakes().steps.isEmpty());
      EXPECT_TRUE(w.IsEditOpen());
      EXPECT_EQ(timeline.Count(TimelineModel::kVideoTrack), 1);
      EXPECT_EQ(OnView(), 'W');
      EXPECT_EQ(History(), "SW");
      EXPECT_EQ(w.Form().pLabelMovieTitle->text(), "Mine");
      continue;
    }
    EXPECT_EQ(Fakes().steps.first(), "new");
    EXPECT_EQ(Fakes().steps.mid(Fakes().steps.size() - 2), (QStringList{"reset", "delete all"}));
    EXPECT_EQ(Fakes().shared, QStringList{Fakes().exportedMovie + "|foreign(1)"});
    // The workshop starts over from its start page.
    EXPECT_FALSE(w.IsEditOpen());
    EXPECT_EQ(OnView(), 'S');
    EXPECT_EQ(History(), "S");
  }
}

TEST_F(MediaEditStudioTest, APublishWaitsForTheSignInAndEndsOnTheCommunity) {
  MediaEditStudio& w = Open(CLanguageParser::kChinese);
  const QString movie = QString::fromStdString(temp_.path()) + "/movie.mp4";
  QFile file(movie);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  w.On_ShareMediaFile(movie);
  auto* share = qobject_cast<FakeShareDialog*>(w.ShareDialog());
  ASSERT_NE(share, nullptr);

  // The dialog steps aside for the login and comes back when it is closed.
  emit share->signalShareFmToLogin();
  EXPECT_TRUE(w.IsSharePending());
  EXPECT_FALSE(share->isVisible());
  auto* login = w.findChild<LoginWidget*>();
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->isVisible());
  emit login->signalClickCloseBtn();
  EXPECT_FALSE(w.IsSharePending());
  EXPECT_TRUE(share->isVisible());

  // A login that succeeds brings it back too, and signs the community in.
  emit share->signalShareFmToLogin();
  EXPECT_FALSE(share->isVisible());
  w.On_LoginSuccess();
  EXPECT_TRUE(share->isVisible());
  EXPECT_FALSE(w.IsSharePending());
  EXPECT_EQ(Fakes().communityReloads, 1);
  // Closing the login later does not bring a dialog the user closed.
  share->hide();
  emit login->signalClickCloseBtn();
  EXPECT_FALSE(share->isVisible());

  // After the publish the community shows its share page.
  emit share->signalShareSucToShowZemble();
  EXPECT_EQ(OnView(), 'Z');
  EXPECT_EQ(Fakes().communitySharePages, 1);

  // A finished logout starts the community over.
  w.On_QuitThreadFinshed();
  EXPECT_EQ(Fakes().communityResets, 1);
}

}  // namespace
