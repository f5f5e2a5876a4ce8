// The produced-movies page and its tiles, offscreen, over movies in temporary
// media folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include "CAppData.h"
#include "CHintMsgDlg.h"
#include "CMediaOwnItem.h"
#include "CMediaOwnPage.h"
#include "CWidgetsExhibitStand.h"
#include "EditOperator.h"
#include "PreviewCoverWnd.h"
#include "community/CSharePlayPage.h"
#include "shell_env.h"
#include "studio_qt_test.h"

namespace {

// Notes every address the program hands to the system's opener.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher() {
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  ~UrlCatcher() override {
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

// Closes the modal notices a tile shows, noting their texts.
class HintAnswerer {
 public:
  HintAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* hint = qobject_cast<Fennix::CHintMsgDlg*>(QApplication::activeModalWidget())) {
        hints.append(hint->hintText());
        hint->done(0);
      }
    });
    timer_.start(10);
  }
  QStringList hints;

 private:
  QTimer timer_;
};

void Touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("movie");
}

class OwnPage : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = CAppData::CreateInstance();
    ASSERT_NE(app_, nullptr);
    // Everything but "foreign" counts as made by the program here.
    app_->SetMediaEditFileTest([](const QString& path) { return !path.contains("foreign"); });
    folder_ = app_->GetCurrentMediaPath();
  }
  void TearDown() override { CAppData::ReleaseInstance(); }

  static QStringList Keys(CWidgetsExhibitStand* grid) {
    QStringList keys;
    for (int i = 0; i < grid->chlidWidgetsCount(); ++i)
      keys.append(qobject_cast<CMediaOwnItem*>(grid->chlidWidgetAt(i))->Info().filePath);
    return keys;
  }
  QString In(const QString& name) const { return folder_ + "/" + name; }

  ShellEnv env_;
  CAppData* app_ = nullptr;
  QString folder_;
};

TEST_F(OwnPage, FillsFromTheMediaFoldersAndFollowsNewMovies) {
  {
    CMediaOwnPage empty;
    EXPECT_FALSE(empty.IsGridShown());
    EXPECT_EQ(empty.EmptyState()->TextLabel()->text(), QString::fromUtf8("制作完的影片会出现在这里：）"));
  }
  for (const char* name : {"b.mp4", "A.mp4", "a.mp4.bak", "HOLIDAY.MP4", "foreign.mp4", ".mp4"}) Touch(In(name));
  ASSERT_TRUE(QDir(folder_).mkdir("folder.mp4"));

  CMediaOwnPage page;
  EXPECT_TRUE(page.IsGridShown());
  EXPECT_EQ(Keys(page.Grid()), (QStringList{In("A.mp4"), In("a.mp4.bak"), In("b.mp4")}));
  auto* first = qobject_cast<CMediaOwnItem*>(page.Grid()->chlidWidgetAt(0));
  EXPECT_EQ(first->Info().baseName, "A");
  EXPECT_EQ(first->Info().dirPath, QDir(folder_).absolutePath());
  EXPECT_TRUE(QDateTime::fromString(first->Info().createdTime, "yyyy-MM-dd hh:mm:ss").isValid());

  // An export's notice: a new movie at the end, a known path or a file that
  // is no produced movie changes nothing.
  Touch(In("c.mp4"));
  page.AddOwnMediaFile(In("c.mp4"));
  page.AddOwnMediaFile(In("c.mp4"));
  page.AddOwnMediaFile(In("HOLIDAY.MP4"));
  page.AddOwnMediaFile(In("foreign.mp4"));
  page.AddOwnMediaFile(In("missing.mp4"));
  EXPECT_EQ(Keys(page.Grid()).size(), 4);
  EXPECT_EQ(Keys(page.Grid()).last(), In("c.mp4"));

  // Another current media folder adds its movies; the others stay.
  const QString other = QString::fromStdString(env_.File("other movies"));
  ASSERT_TRUE(QDir().mkpath(other));
  Touch(other + "/trip.mp4");
  app_->SetCurrentMediaPath(other);
  EXPECT_EQ(Keys(page.Grid()).size(), 5);
  EXPECT_EQ(Keys(page.Grid()).last(), other + "/trip.mp4");
}

// A page that outlives the settings object keeps its tiles; a late export
// notice, thumbnail answer or folder notice finds no settings and adds nothing.
TEST_F(OwnPage, OutlivesTheSettingsObject) {
  Touch(In("a.mp4"));
  CMediaOwnPage page;
  ASSERT_EQ(Keys(page.Grid()), QStringList{In("a.mp4")});
  CAppData::ReleaseInstance();

  Touch(In("b.mp4"));
  page.AddOwnMediaFile(In("b.mp4"));
  bool shown = true;
  ASSERT_TRUE(QMetaObject::invokeMethod(&page, "slotFileInfoReady", Q_RETURN_ARG(bool, shown),
                                        Q_ARG(QString, In("a.mp4"))));
  EXPECT_FALSE(shown);
  ASSERT_TRUE(QMetaObject::invokeMethod(&page, "slotAddNewOwnMediaPath", Q_ARG(QString, folder_)));
  EXPECT_EQ(Keys(page.Grid()), QStringList{In("a.mp4")});

  CMediaOwnPage late;
  EXPECT_FALSE(late.IsGridShown());
  EXPECT_EQ(CAppData::GetInstance(), nullptr);
}

TEST_F(OwnPage, AMissingMovieIsReportedThenItsTileGoes) {
  Touch(In("gone.mp4"));
  CMediaOwnPage page;
  page.resize(800, 600);
  auto* tile = qobject_cast<CMediaOwnItem*>(page.Grid()->findChlidWidget(In("gone.mp4")));
  ASSERT_NE(tile, nullptr);
  ASSERT_TRUE(QFile::remove(In("gone.mp4")));
  QSignalSpy share(&page, &CMediaOwnPage::signalShareMediaFileByOwn);
  QPointer<CMediaOwnItem> watched(tile);

  // The tile stays while the notice is open and goes once it is closed.
  bool shownWithTile = false;
  QTimer::singleShot(0, [&] {
    shownWithTile = page.Grid()->findChlidWidget(In("gone.mp4")) != nullptr;
  });
  HintAnswerer answerer;
  tile->ShareButton()->click();
  EXPECT_TRUE(shownWithTile);
  EXPECT_EQ(answerer.hints, QStringList{QString::fromUtf8("该影片已被删除！")});
  EXPECT_EQ(share.count(), 0);
  EXPECT_EQ(page.Grid()->findChlidWidget(In("gone.mp4")), nullptr);
  EXPECT_FALSE(page.IsGridShown());
  EXPECT_TRUE(studio_test::QtWaitUntil([&] { return watched.isNull(); }));

  // A new movie brings the grid back.
  Touch(In("new.mp4"));
  page.AddOwnMediaFile(In("new.mp4"));
  EXPECT_TRUE(page.IsGridShown());
}

TEST_F(OwnPage, PublishRequestsGoByKindOfMovie) {
  const struct {
    const char* file;
    bool timelapse;
  } cases[] = {
      {"2016_summer_timlp.mp4", true},
      {"_timlp.mp4", false},
      {"holiday.mp4", false},
      {"x_TIMLP.mp4", false},
  };
  for (const auto& c : cases) Touch(In(c.file));
  CMediaOwnPage page;
  QSignalSpy direct(&page, &CMediaOwnPage::signalShareMediaFileByOwn);
  QSignalSpy timelapse(&page, &CMediaOwnPage::signalTimelapseShare);
  for (const auto& c : cases) {
    auto* tile = qobject_cast<CMediaOwnItem*>(page.Grid()->findChlidWidget(In(c.file)));
    ASSERT_NE(tile, nullptr) << c.file;
    const int before = c.timelapse ? timelapse.count() : direct.count();
    tile->ShareButton()->click();
    QSignalSpy& spy = c.timelapse ? timelapse : direct;
    ASSERT_EQ(spy.count(), before + 1) << c.file;
    EXPECT_EQ(spy.last().at(0).toString(), In(c.file));
  }
  EXPECT_EQ(direct.count() + timelapse.count(), 4);
}

TEST_F(OwnPage, TileShowsItsMovieAndOpensOnlyThroughTheSystemOpener) {
  const struct {
    const char* name;
    const char* shown;
  } names[] = {{"0123456789", "0123456789"}, {"2016_summer_trip", "2016_...trip"}, {"a", "a"}};
  for (const auto& n : names) {
    CMediaOwnItem tile(OwnMediaInfo{In(QString(n.name) + ".mp4"), n.name, folder_, "2016-07-01 10:00:00"});
    EXPECT_EQ(tile.ItemPlay()->NameLabel()->text(), n.shown);
    EXPECT_EQ(tile.ItemPlay()->NameLabel()->toolTip(), n.name);
    EXPECT_EQ(tile.ItemPlay()->TimeLabel()->text(), "2016-07-01 10:00:00");
    EXPECT_NE(tile.ShareButton()->isVisibleTo(&tile), tile.YoutubeButton()->isVisibleTo(&tile));
  }

  Touch(In("here.mp4"));
  CMediaOwnItem tile(OwnMediaInfo{In("here.mp4"), "here", folder_, ""});
  QSignalSpy removed(&tile, &CMediaOwnItem::signalDeleteItem);
  UrlCatcher urls;
  tile.OpenDirButton()->click();
  ASSERT_EQ(urls.opened.size(), 1);
  EXPECT_EQ(urls.opened.at(0), QUrl::fromLocalFile(QDir(folder_).absolutePath()));

  // The upload page opens whether or not the movie is still there.
  ASSERT_TRUE(QFile::remove(In("here.mp4")));
  tile.YoutubeButton()->click();
  ASSERT_EQ(urls.opened.size(), 2);
  EXPECT_EQ(urls.opened.at(1).scheme(), "https");
  EXPECT_EQ(removed.count(), 0);

  // Playing, or opening the folder of, a movie that is gone: the notice and
  // the removal request, nothing opened.
  HintAnswerer answerer;
  tile.ItemPlay()->PlayPage()->PlayButton()->click();
  tile.OpenDirButton()->click();
  EXPECT_EQ(answerer.hints.size(), 2);
  EXPECT_EQ(removed.count(), 2);
  EXPECT_EQ(urls.opened.size(), 2);
}

// With no opener for web pages or folders (here the offscreen platform's),
// the tile says what could not be opened instead of doing nothing.
TEST_F(OwnPage, AnAddressNoProgramOpensIsReported) {
  Touch(In("here.mp4"));
  CMediaOwnItem tile(OwnMediaInfo{In("here.mp4"), "here", folder_, ""});
  HintAnswerer answerer;
  tile.YoutubeButton()->click();
  tile.OpenDirButton()->click();
  ASSERT_EQ(answerer.hints.size(), 2);
  EXPECT_TRUE(answerer.hints.at(0).contains("https://")) << answerer.hints.at(0).toStdString();
  EXPECT_TRUE(answerer.hints.at(1).contains(QDir(folder_).absolutePath())) << answerer.hints.at(1).toStdString();
}

TEST_F(OwnPage, PlayingOpensThePreviewTitledWithTheShownName) {
  Touch(In("2016_summer_trip.mp4"));
  CMediaOwnPage page;
  auto* tile = qobject_cast<CMediaOwnItem*>(page.Grid()->findChlidWidget(In("2016_summer_trip.mp4")));
  ASSERT_NE(tile, nullptr);
  // The page hands its tiles the engine adapter it is given, also after
  // they were made.
  page.SetEngine(EditOperator::GetInstance());
  QString title;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* preview = qobject_cast<PreviewCoverWnd*>(QApplication::activeModalWidget())) {
      title = preview->findChild<QLabel*>("pLabelTitle")->text();
      preview->On_Exit();
    }
  });
  answer.start(10);
  tile->ItemPlay()->PlayPage()->PlayButton()->click();
  EXPECT_EQ(title, "2016_...trip");
  EXPECT_EQ(page.Grid()->chlidWidgetsCount(), 1);
  EditOperator::ReleaseInstance();
}

// The export's own file type box marks a produced movie; an MP4 file of
// another maker (here ffmpeg's box) does not count, nor a cut-off mark.
TEST(ProducedMovieFile, OnlyTheExportsOwnMarkCounts) {
  ShellEnv env;
  const QString dir = QString::fromStdString(env.File("home"));
  const QByteArray mark("\0\0\0\x20" "ftypmp42\0\0\0\0" "mp42isomqt  VTMI", 32);
  const struct {
    const char* name;
    QByteArray bytes;
    bool movie;
  } files[] = {
      {"ours.mp4", mark + QByteArray("\0\0\0\x08" "free", 8), true},
      {"ours_bare.mp4", mark, true},
      {"ffmpeg.mp4", QByteArray("\0\0\0\x20" "ftypisom\0\0\x02\0" "isomiso2avc1mp41", 32) + QByteArray(8, '\0'), false},
      {"other_brand.mp4", QByteArray(mark).replace("VTMI", "VTMJ") + QByteArray(8, '\0'), false},
      {"cut.mp4", mark.left(31), false},
      {"text.mp4", "not a movie at all", false},
  };
  for (const auto& f : files) {
    QFile file(dir + "/" + f.name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(f.bytes);
    file.close();
    EXPECT_EQ(CMediaOwnPage::IsProducedMovieFile(file.fileName()), f.movie) << f.name;
  }
  EXPECT_FALSE(CMediaOwnPage::IsProducedMovieFile(dir + "/none.mp4"));
}

}  // namespace

#include "own_page_test.moc"
