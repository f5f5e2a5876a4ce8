// The start page with the real file player (drawn and sounded through the
// recording backends) and a short background movie made by ffmpeg at test
// time: the panel of each edition and the signals of its buttons, the panel's
// placement (after a show, a resize, not after a quick hide), the movie's
// loop, pause and resume, a missing movie, and the product page: opened
// directly or through the sign-in address, and a message when no browser
// opens.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

#include "CAppData.h"
#include "CLanguageParser.h"
#include "GifLabel.h"
#include "MainStartPage.h"
#include "StartPageClient.h"
#include "export_test_env.h"
#include "glimra.h"
#include "sonvik.h"
#include "studio_qt_test.h"

namespace {

const char kProductPage[] = "https://www.tarnix-cloud.example/item/54.html";

using studio_test::QtWaitUntil;

QString MoviePath() {
  return QCoreApplication::applicationDirPath() + "/" + QLatin1String(MainStartPage::kMovieFile);
}

// Takes the addresses handed to the system's browser.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls << url; }
};

class StartPageTest : public ::testing::Test {
 protected:
  // A 0.6 s movie in the program folder. Only the movie's own test makes
  // and removes it (the cases run as processes of their own, side by side).
  static void MakeMovie() {
    QFile::remove(MoviePath());
    ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=0.6", "-c:v",
                                      "libx264", "-pix_fmt", "yuv420p", MoviePath().toStdString()}),
              0);
  }

  void SetUp() override {
    export_test::Folders();
    GLM_SetBackend(GLM_BACKEND_RECORDING);
    GLM_RecordReset();
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(64u << 20, 0);
    SetEdition(false);
  }
  void TearDown() override {
    page_.reset();
    SetEdition(false);
    GLM_RecordReset();
    GLM_SetBackend(GLM_BACKEND_SDL);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }

  static void SetEdition(bool domestic) {
    CLanguageParser::GetInstance()->LoadStringFile(domestic ? CLanguageParser::kChinese : CLanguageParser::kEnglish);
  }
  // A page whose body window the recording display knows.
  void MakePage() {
    page_.reset(new MainStartPage());
    page_->resize(903, 628);
    GLM_RecordWindow(reinterpret_cast<void*>(page_->Body()->winId()), 1, 1);
  }
  QDialog* Panel(bool domestic) const {
    return domestic ? static_cast<QDialog*>(page_->DomesticPanel()) : page_->ViewMorePanel();
  }
  int Status() { return page_->BackgroundPlayer().GetPlayStatus(); }

  std::unique_ptr<MainStartPage> page_;
};

TEST_F(StartPageTest, EachEditionShowsItsPanelWhoseButtonsReachThePage) {
  for (bool domestic : {true, false}) {
    SCOPED_TRACE(domestic ? "domestic" : "other");
    SetEdition(domestic);
    MakePage();
    EXPECT_EQ(page_->GetPageType(), 0);
    QSignalSpy created(page_.get(), &MainStartPage::Sig_CreateNewMovie);
    QSignalSpy upload(page_.get(), &MainStartPage::Sig_UploadMovie);
    page_->show();
    EXPECT_FALSE(Panel(domestic)->isVisible());  // placed 200 ms after the show
    ASSERT_TRUE(QtWaitUntil([&] { return Panel(domestic)->isVisible(); }));
    EXPECT_FALSE(Panel(!domestic)->isVisible());
    // A child over the whole body, never a window of its own that a window
    // manager could put behind the main window; shaped to its parts, so the
    // movie shows around the buttons.
    EXPECT_FALSE(Panel(domestic)->isWindow());
    EXPECT_EQ(Panel(domestic)->parentWidget(), page_->Body());
    EXPECT_EQ(Panel(domestic)->geometry(), QRect(QPoint(0, 0), page_->Body()->size()));
    EXPECT_TRUE(Panel(domestic)->testAttribute(Qt::WA_NativeWindow));
    {
      auto* make = Panel(domestic)->findChild<QPushButton*>("pBtnMakeMovie");
      const QRegion shape = Panel(domestic)->mask();
      EXPECT_TRUE(shape.contains(make->geometry().center()));
      EXPECT_FALSE(shape.contains(QPoint(2, 2)));
    }

    auto* make = Panel(domestic)->findChild<QPushButton*>("pBtnMakeMovie");
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make->text(), domestic ? QString::fromUtf8("制作影片") : QStringLiteral("Make Movie"));
    QTest::mouseClick(make, Qt::LeftButton);
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(created[0], (QVariantList{1, QString()}));
    auto* uploadButton = Panel(domestic)->findChild<QPushButton*>("pBtnUploadFile");
    ASSERT_EQ(uploadButton != nullptr, domestic);
    if (domestic) QTest::mouseClick(uploadButton, Qt::LeftButton);
    EXPECT_EQ(upload.count(), domestic ? 1 : 0);

    // A resize places the panel again over the new body, its shape following
    // the buttons.
    page_->resize(1100, 700);
    EXPECT_EQ(Panel(domestic)->size(), page_->Body()->size());
    EXPECT_TRUE(Panel(domestic)->mask().contains(make->geometry().center()));
    // Hidden: the movie closes and the panel goes; a resize of the hidden
    // page (the page stack does that) leaves the panel hidden.
    page_->hide();
    EXPECT_FALSE(Panel(domestic)->isVisible());
    EXPECT_EQ(Status(), 0);
    page_->resize(1000, 650);
    EXPECT_FALSE(Panel(domestic)->isVisible());
    page_.reset();
  }
}

TEST_F(StartPageTest, HidingWithinTheDelayLeavesThePanelHidden) {
  MakePage();
  page_->show();
  page_->hide();
  ASSERT_GE(studio_test::ElapseQtTimers(page_.get()), 1);  // the delay is over
  EXPECT_FALSE(page_->ViewMorePanel()->isVisible());
  EXPECT_FALSE(page_->DomesticPanel()->isVisible());
}

TEST_F(StartPageTest, TheMovieLoopsAndPausesOnlyWhenPlaying) {
  MakeMovie();
  MakePage();
  // Pausing or resuming a closed movie does nothing.
  EXPECT_TRUE(page_->PauseBackgroundMovie(true));
  EXPECT_TRUE(page_->PauseBackgroundMovie(false));
  EXPECT_EQ(Status(), 0);

  QList<int> seen;
  MainStartPage* page = page_.get();
  QObject::connect(&page->BackgroundPlayer(), &OrlenkBase::Sig_PlayStatusChange, page,
                   [&seen, page] { seen << page->BackgroundPlayer().GetPlayStatus(); });
  page_->show();
  EXPECT_EQ(Status(), OrlenkBase::kPlaying);
  EXPECT_EQ(page_->BackgroundPlayer().GetFilePath(), MoviePath());
  ASSERT_TRUE(QtWaitUntil([&] { return page_->ViewMorePanel()->isVisible(); }));
  // The panel hidden by the user (Escape) comes back when the movie ends.
  QTest::keyClick(page_->ViewMorePanel(), Qt::Key_Escape);
  EXPECT_FALSE(page_->ViewMorePanel()->isVisible());
  // The end reopens the movie from its beginning, twice over.
  ASSERT_TRUE(QtWaitUntil([&] { return seen.count(OrlenkBase::kPlaying) >= 5; }));
  EXPECT_TRUE(page_->ViewMorePanel()->isVisible());
  EXPECT_EQ(Status(), OrlenkBase::kPlaying);
  EXPECT_GT(GLM_RecordedDraws(reinterpret_cast<void*>(page_->Body()->winId())), 0u);

  EXPECT_TRUE(page_->PauseBackgroundMovie(true));
  EXPECT_EQ(Status(), OrlenkBase::kPaused);
  EXPECT_TRUE(page_->PauseBackgroundMovie(true));
  EXPECT_EQ(Status(), OrlenkBase::kPaused);
  EXPECT_TRUE(page_->PauseBackgroundMovie(false));
  EXPECT_EQ(Status(), OrlenkBase::kPlaying);
  page_->hide();
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(page_->PauseBackgroundMovie(false));
  EXPECT_EQ(Status(), 0);

  // Without the movie the body stays empty and the panel still comes.
  page_.reset();
  QFile::remove(MoviePath());
  MakePage();
  EXPECT_FALSE(page_->PlayBackgroundMovie(true));
  page_->show();
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(QtWaitUntil([&] { return page_->ViewMorePanel()->isVisible(); }));
}

// An animated picture on a GifLabel (the start panel's "view more") rests on
// its first frame until the pointer is over it, and rests again when the
// pointer leaves or the label hides: an idle page runs no clock for it.
TEST_F(StartPageTest, AnAnimatedLabelPlaysOnlyUnderThePointer) {
  studio_test::TempDir dir;
  const std::string gif = dir.File("turning.gif");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10:duration=0.5", gif}), 0);
  GifLabel label;
  QMovie movie(QString::fromStdString(gif));
  ASSERT_TRUE(movie.isValid());
  label.setMovie(&movie);
  movie.jumpToFrame(0);
  label.show();
  EXPECT_EQ(movie.state(), QMovie::NotRunning);
  EXPECT_FALSE(movie.currentPixmap().isNull());  // the first frame shows

  const struct {
    QEvent::Type event;
    QMovie::MovieState state;
  } steps[] = {{QEvent::Enter, QMovie::Running}, {QEvent::Leave, QMovie::NotRunning}, {QEvent::Enter, QMovie::Running}};
  for (const auto& step : steps) {
    QEvent event(step.event);
    QCoreApplication::sendEvent(&label, &event);
    EXPECT_EQ(movie.state(), step.state) << step.event;
  }
  QSignalSpy frames(&movie, &QMovie::frameChanged);
  ASSERT_TRUE(frames.wait(5000));  // it turns
  label.hide();
  EXPECT_EQ(movie.state(), QMovie::NotRunning);
  EXPECT_EQ(movie.currentFrameNumber(), 0);
}

// The product page goes to the browser as it is, or through the sign-in
// address while a user is signed in; when no browser opens, each panel says
// so for a while, and nothing else is started with the address.
TEST_F(StartPageTest, ProductPageOpensInTheBrowserOrThePanelSaysItCannot) {
  MakePage();
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  CAppData* app = CAppData::CreateInstance();
  ASSERT_NE(app, nullptr);
  const auto lookMore = [&](bool domestic) {
    if (domestic) {
      page_->DomesticPanel()->findChild<QPushButton*>("pBtnLookMoreInfo")->click();
    } else {
      QTest::mouseClick(page_->ViewMorePanel()->findChild<GifLabel*>("m_pViewMoreLabel"), Qt::LeftButton);
    }
  };
  UserLoginInfo user;
  user.sessionId = QStringLiteral("s&1=2");
  user.indexCode = QStringLiteral("maria");
  for (bool signedIn : {false, true}) {
    app->SetLoginInfo(signedIn, user);
    for (bool domestic : {true, false}) {
      catcher.urls.clear();
      lookMore(domestic);
      ASSERT_EQ(catcher.urls.size(), 1);
      const QUrl url = catcher.urls[0];
      if (!signedIn) {
        EXPECT_EQ(url, QUrl(kProductPage));
      } else {
        EXPECT_EQ(url.path(), QStringLiteral("/auth"));
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue("ss", QUrl::FullyDecoded), user.sessionId);
        EXPECT_EQ(query.queryItemValue("un", QUrl::FullyDecoded), user.indexCode);
        EXPECT_EQ(query.queryItemValue("returnUrl", QUrl::FullyDecoded), QLatin1String(kProductPage));
      }
    }
  }
  QDesktopServices::unsetUrlHandler("https");

  // No browser: Qt's offscreen platform opens none. The signed-in address
  // goes nowhere else.
  for (bool domestic : {true, false}) {
    StartPanelBase* panel = domestic ? static_cast<StartPanelBase*>(page_->DomesticPanel()) : page_->ViewMorePanel();
    lookMore(domestic);
    EXPECT_FALSE(panel->NoBrowserTip()->isHidden());
    EXPECT_FALSE(panel->NoBrowserTip()->text().isEmpty());
    EXPECT_TRUE(QtWaitUntil([&] { return panel->NoBrowserTip()->isHidden(); }, StartPanelBase::kTipShowMs + 2000));
  }
  app->SetLoginInfo(false, UserLoginInfo());
}

}  // namespace

#include "start_page_test.moc"
