// The main window with the program's own my-movies and community pages and
// publish dialog: an exported movie joins My movies, its publish button opens
// the one publish dialog, and the community's login request opens the login.
// A movie made elsewhere is share-exported first, through the real export
// dialog and engine, and the publish dialog then opens with the new movie.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include "CAppData.h"
#include "CHintMsgDlg.h"
#include "CJsInterface.h"
#include "CMediaOwnItem.h"
#include "CMediaOwnPage.h"
#include "CMediaShareFm.h"
#include "CMediaZemblePage.h"
#include "CShareInfoEditPage.h"
#include "CWidgetsExhibitStand.h"
#include "EditOperator.h"
#include "ExportIncludeTitleDlg.h"
#include "ExportIncludeTitleWidget.h"
#include "MainStartPage.h"
#include "CLanguageParser.h"
#include "MediaEditStudio.h"
#include "SliceInfo.h"
#include "StudioPages.h"
#include "account_dialogs.h"
#include "studio_file_dialog_test.h"
#include "studio_test.h"
#include "studio_window.h"


namespace {

// The community page's hosts on a closed loopback port: the page's loads
// fail at once and nothing is looked up outside the machine.
void KeepCommunityOnLoopback(const studio_test::TempDir& dir) {
  const QString config = QString::fromStdString(dir.File("Tarnix"));
  ASSERT_TRUE(QDir().mkpath(config));
  QFile ini(config + "/AppConfig.ini");
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[Data]\nSquareDomain=127.0.0.1:9\nAuthDomain=127.0.0.1:9\n");
}

// Each test has a private home and settings folder, with the community kept
// on the loopback address, and the settings object made first, as the
// program's entry makes it.
class CommunityEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    KeepCommunityOnLoopback(dir_);
    if (HasFatalFailure()) return;
    ASSERT_NE(CAppData::CreateInstance(), nullptr);
  }

  studio_test::TempDir dir_;
  studio_test::ScopedEnv home_{"HOME", dir_.File("").c_str()};
  studio_test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.File("").c_str()};
};

TEST_F(CommunityEntry, AnExportedMovieIsPublishedFromMyMovies) {
  {
    std::unique_ptr<MediaEditStudio> made = MakeStudioWindow();
    MediaEditStudio& window = *made;
    window.show();
    auto* own = qobject_cast<CMediaOwnPage*>(window.OwnPageWidget());
    ASSERT_NE(own, nullptr);
    ASSERT_NE(qobject_cast<CMediaZemblePage*>(window.ZemblePageWidget()), nullptr);

    // A movie with the export's mark, and a file that is none.
    const QString folder = CAppData::CreateInstance()->GetCurrentMediaPath();
    const QString movie = folder + "/holiday.mp4";
    const QString other = folder + "/notes.mp4";
    for (const auto& file :
         {std::make_pair(movie, QByteArray("\0\0\0\x20" "ftypmp42\0\0\0\0" "mp42isomqt  VTMI", 32)),
          std::make_pair(other, QByteArray("plain text"))}) {
      QFile f(file.first);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(file.second);
    }
    window.On_ExportSuccess(movie);
    window.On_ExportSuccess(other);
    ASSERT_EQ(own->Grid()->chlidWidgetsCount(), 1);
    auto* tile = qobject_cast<CMediaOwnItem*>(own->Grid()->findChlidWidget(movie));
    ASSERT_NE(tile, nullptr);

    tile->ShareButton()->click();
    auto* share = qobject_cast<CMediaShareFm*>(window.ShareDialog());
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->isVisible());
    EXPECT_EQ(share->CurrentPage(), static_cast<QWidget*>(share->EditPage()));

    // The dialog asks for a login: it steps aside and the login opens.
    emit share->signalShareFmToLogin();
    EXPECT_FALSE(share->isVisible());
    auto* login = window.findChild<LoginWidget*>();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isVisible());
    emit login->signalClickCloseBtn();
    EXPECT_TRUE(share->isVisible());
    share->hide();
    login->hide();

    // The community's scripts ask for the login through the bridge.
    emit CJsInterface::GetInstance()->signalZembleLogin();
    EXPECT_TRUE(login->isVisible());
    login->hide();
  }
  CAppData::ReleaseInstance();
}

// The start page's "Upload movie" and the community page's upload ask for a
// movie with the open-file dialog ("Open File"), first in the current media
// folder, then in the folder of the movie chosen last, and publish it (a
// file the engine does not read as a movie: the notice names it). The
// community page's export and publish signals reach My movies and the
// publish dialog.
TEST_F(CommunityEntry, UploadAndTheCommunityPagesSignalsReachTheirActions) {
  {
    std::unique_ptr<MediaEditStudio> made = MakeStudioWindow();
    MediaEditStudio& window = *made;
    window.show();
    auto* start = qobject_cast<MainStartPage*>(window.StartPageWidget());
    ASSERT_NE(start, nullptr);
    auto* own = qobject_cast<CMediaOwnPage*>(window.OwnPageWidget());
    auto* zemble = qobject_cast<CMediaZemblePage*>(window.ZemblePageWidget());
    ASSERT_NE(own, nullptr);
    ASSERT_NE(zemble, nullptr);

    const QString media = CAppData::CreateInstance()->GetCurrentMediaPath();
    const QString elsewhere = QString::fromStdString(dir_.File("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString first = media + "/notes.mp4";
    const QString second = elsewhere + "/more notes.mp4";
    for (const QString& path : {first, second}) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("plain text");
    }

    // Answers the open-file dialog with the next file (none: cancel), noting
    // its caption and folder, and notes the notices.
    QStringList choices;
    QStringList captions, folders, notices;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        if (!files->isVisible()) return;
        captions.append(files->windowTitle());
        folders.append(files->directory().absolutePath());
        const QString next = choices.isEmpty() ? QString() : choices.takeFirst();
        if (next.isEmpty())
          files->reject();
        else
          studio_test::ChooseFile(files, next);
      } else if (auto* hint = qobject_cast<Fennix::CHintMsgDlg*>(modal)) {
        if (hint->isHidden()) return;
        notices.append(hint->hintText());
        hint->done(0);
      }
    });
    answer.start(20);

    const QString caption = LanguageText("IDS_Global_OpenFile", "Open File");
    choices = QStringList{first};
    emit start->Sig_UploadMovie();
    choices = QStringList{second};
    emit zemble->singalUploadFile();
    choices = QStringList{QString()};
    emit start->Sig_UploadMovie();
    answer.stop();
    EXPECT_EQ(captions, (QStringList{caption, caption, caption}));
    EXPECT_EQ(folders, (QStringList{QDir(media).absolutePath(), QDir(media).absolutePath(), elsewhere}));
    EXPECT_EQ(window.MovieFolder(), elsewhere);
    ASSERT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices[0].startsWith("notes.mp4")) << notices[0].toStdString();
    EXPECT_TRUE(notices[1].startsWith("more notes.mp4")) << notices[1].toStdString();
    EXPECT_EQ(window.ShareDialog(), nullptr);

    // A movie the community page exported, then one it publishes.
    const QString movie = media + "/ride.mp4";
    {
      QFile f(movie);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray("\0\0\0\x20" "ftypmp42\0\0\0\0" "mp42isomqt  VTMI", 32));
    }
    emit zemble->signalZembleExport(movie);
    EXPECT_NE(own->Grid()->findChlidWidget(movie), nullptr);
    emit zemble->signalShareMediaFileByZemble(movie);
    auto* share = qobject_cast<CMediaShareFm*>(window.ShareDialog());
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->isVisible());
    EXPECT_EQ(share->MediaPath(), movie);
    share->hide();
  }
  CAppData::ReleaseInstance();
}

// Answers the modal dialogs of a share export from two timers (the export
// dialog's step runs a nested file dialog, which the other timer answers):
// the export dialog is closed at once (cancel) or given a cover and started;
// the cover's file dialog picks the photo; notices are noted and closed.
class ShareExportDriver {
 public:
  ShareExportDriver(bool cancel, const QString& photo) {
    QObject::connect(&exportTimer_, &QTimer::timeout, [this, cancel] {
      auto* dialog = qobject_cast<ExportIncludeTitleDlg*>(QApplication::activeModalWidget());
      if (!dialog || dialog->isHidden() || handled_) return;
      handled_ = true;
      if (cancel) {
        dialog->findChild<QPushButton*>("pBtnClose")->click();
        return;
      }
      coverSet_ = dialog->OptionsPage()->On_SelectCoverFromJpgFile();
      started_ = dialog->OptionsPage()->On_ExportVideo();
    });
    QObject::connect(&quickTimer_, &QTimer::timeout, [this, photo] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        studio_test::ChooseFile(files, photo);
      } else if (auto* hint = qobject_cast<Fennix::CHintMsgDlg*>(modal)) {
        if (hint->isHidden()) return;
        notices_.append(hint->hintText());
        hint->done(0);
      }
    });
    exportTimer_.start(20);
    quickTimer_.start(20);
  }
  bool Handled() const { return handled_; }
  bool CoverSet() const { return coverSet_; }
  bool Started() const { return started_; }
  const QStringList& Notices() const { return notices_; }

 private:
  QTimer exportTimer_;
  QTimer quickTimer_;
  bool handled_ = false;
  bool coverSet_ = false;
  bool started_ = false;
  QStringList notices_;
};

TEST_F(CommunityEntry, AMovieMadeElsewhereIsShareExportedThenPublished) {
  const QString clip = QString::fromStdString(studio_test::MediaPath("kestrin/v25_720p_snd.mp4"));
  const QString photo = QString::fromStdString(studio_test::MediaPath("kestrin/photo_640x480.jpg"));
  // The default opening and ending clips where the program looks for them
  // (the built ones, or a clip of the media set in their place).
  const QString effects = QCoreApplication::applicationDirPath() + "/FrontTailEffect";
  ASSERT_TRUE(QDir().mkpath(effects));
  for (const char* name : {"/Front_2.mp4", "/Tail_2.mp4"}) {
    QFile::link(clip, effects + name);
    ASSERT_TRUE(QFile::exists(effects + name)) << name;
  }
  // A camera's movie, named as the user keeps it, and a file that is none.
  const QString camera = QString::fromStdString(dir_.File("camera.mp4"));
  ASSERT_TRUE(QFile::copy(clip, camera));
  const QString notes = QString::fromStdString(dir_.File("notes.mp4"));
  {
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text");
  }
  {
    std::unique_ptr<MediaEditStudio> made = MakeStudioWindow();
    MediaEditStudio& window = *made;
    window.show();
    EditOperator* engine = EditOperator::GetInstance();
    ASSERT_NE(engine, nullptr);
    const QString exported = CAppData::CreateInstance()->GetCurrentMediaPath() + "/camera.mp4";
    EXPECT_EQ(StudioPages::ShareRouteOf(camera, engine), StudioPages::kShareExportFirst);
    EXPECT_EQ(StudioPages::ShareRouteOf(notes, engine), StudioPages::kShareRefused);
    const auto slices = [engine] {
      int count = -1;
      return engine->Edt_GetSliceCount(SliceInfo::kVideo, &count) ? count : -1;
    };

    // Closed before it starts: nothing is published, and the user is told.
    {
      ShareExportDriver driver(true, photo);
      EXPECT_FALSE(window.On_ShareMediaByFilePath(camera));
      EXPECT_TRUE(driver.Handled());
      EXPECT_EQ(driver.Notices().size(), 1);
    }
    EXPECT_EQ(window.ShareDialog(), nullptr);
    EXPECT_FALSE(QFile::exists(exported));
    EXPECT_EQ(slices(), 0);

    // Exported between the opening and ending clips, then published.
    {
      ShareExportDriver driver(false, photo);
      EXPECT_TRUE(window.On_ShareMediaByFilePath(camera));
      EXPECT_TRUE(driver.CoverSet());
      EXPECT_TRUE(driver.Started());
      EXPECT_TRUE(driver.Notices().isEmpty()) << driver.Notices().join('\n').toStdString();
    }
    auto* share = qobject_cast<CMediaShareFm*>(window.ShareDialog());
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->isVisible());
    EXPECT_EQ(share->MediaPath(), exported);
    EXPECT_EQ(share->CurrentPage(), static_cast<QWidget*>(share->EditPage()));
    // The new movie carries the export's mark: published as it is next time.
    EXPECT_TRUE(CMediaOwnPage::IsProducedMovieFile(exported));
    EXPECT_EQ(StudioPages::ShareRouteOf(exported, EditOperator::GetInstance()), StudioPages::kShareDirect);
    auto* own = qobject_cast<CMediaOwnPage*>(window.OwnPageWidget());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->Grid()->findChlidWidget(exported), nullptr);
    // The temporary edit is gone; the workshop has no edit open.
    EXPECT_EQ(slices(), 0);
    EXPECT_FALSE(window.IsEditOpen());
    share->hide();
  }
  EditOperator::ReleaseInstance();
  CAppData::ReleaseInstance();
}

}  // namespace
