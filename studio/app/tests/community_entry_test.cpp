// The main window with the program's own my-movies and community pages and
// publish dialog: an exported movie joins My movies, its publish button opens
// the one publish dialog, and the community's login request opens the login.
#include <gtest/gtest.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QPushButton>

#include "CAppData.h"
#include "CJsInterface.h"
#include "CMediaOwnItem.h"
#include "CMediaOwnPage.h"
#include "CMediaShareFm.h"
#include "CMediaZemblePage.h"
#include "CShareInfoEditPage.h"
#include "CWidgetsExhibitStand.h"
#include "MediaEditStudio.h"
#include "StudioPages.h"
#include "account_dialogs.h"
#include "studio_test.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(CommunityEntry, AnExportedMovieIsPublishedFromMyMovies) {
  studio_test::TempDir dir;
  studio_test::ScopedEnv home("HOME", dir.File("").c_str());
  studio_test::ScopedEnv config("XDG_CONFIG_HOME", dir.File("").c_str());
  {
    std::unique_ptr<MediaEditStudio> made;
    {
      // The window's logout thread has no parent and lives to the end of the
      // process by design (a logout may outlive the window): not a leak here.
#if defined(__SANITIZE_ADDRESS__)
      __lsan::ScopedDisabler keep;
#endif
      made = std::make_unique<MediaEditStudio>();
    }
    MediaEditStudio& window = *made;
    window.show();
    auto* own = qobject_cast<CMediaOwnPage*>(window.OwnPageWidget());
    ASSERT_NE(own, nullptr);
    ASSERT_NE(qobject_cast<CMediaZemblePage*>(window.ZemblePageWidget()), nullptr);

    // An MP4 movie the export wrote, and a file that is none.
    const QString folder = CAppData::GetInstance()->GetCurrentMediaPath();
    const QString movie = folder + "/holiday.mp4";
    const QString other = folder + "/notes.mp4";
    for (const auto& file : {std::make_pair(movie, QByteArray("\0\0\0\x10" "ftypisom\0\0\0\0", 16)),
                             std::make_pair(other, QByteArray("plain text"))}) {
      QFile f(file.first);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(file.second);
    }
    EXPECT_EQ(StudioPages::ShareRouteOf(movie), StudioPages::kShareDirect);
    EXPECT_EQ(StudioPages::ShareRouteOf(other), StudioPages::kShareRefused);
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

}  // namespace
