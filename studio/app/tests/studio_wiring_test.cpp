// The studio's parts wired as the program wires them (WireStudio), played
// through the real players into the recording backends: music opened through
// the file player, the export pages' clip player, and the help tutorial's
// player and cover thumbnail, and a camera card's video tiles.
#include "studio_wiring.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "AudioOrlenk.h"
#include "CAppData.h"
#include "CameraMediaServices.h"
#include "CHelpPlayPage.h"
#include "CHelpStopPage.h"
#include "ClipPlayer.h"
#include "OrlenkProxy.h"
#include "VideoResItem.h"
#include "glimra.h"
#include "sonvik.h"
#include "studio_test.h"

namespace {

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x3c00021});

QString Media(const char* relative) { return QString::fromStdString(studio_test::MediaPath(relative)); }

class WiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The music player writes its PCM files into the user's temporary folder.
    tmpEnv_.reset(new studio_test::ScopedEnv("TMPDIR", tmp_.path().c_str()));
    GLM_SetBackend(GLM_BACKEND_RECORDING);
    GLM_RecordReset();
    GLM_RecordWindow(kWindow, 1, 1);
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(64u << 20, 0);
    WireStudio();
  }
  void TearDown() override {
    OrlenkProxy::SetAudioControllerFactory(nullptr);
    CHelpPlayPage::SetPlayerFactory(nullptr);
    CHelpStopPage::SetThumbnailSource(nullptr, nullptr);
    ClipPlayer::SetFactory(nullptr);
    CameraMediaServices::Install(nullptr);
    GLM_RecordReset();
    GLM_SetBackend(GLM_BACKEND_SDL);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }

  // Drains the sound output as a device would and delivers queued signals
  // until done() holds.
  static bool PlayUntil(const std::function<bool()>& done) {
    return QTest::qWaitFor([&] {
      SVK_RecordDrain(16384);
      return done();
    }, 30000);
  }

  studio_test::TempDir tmp_;
  std::unique_ptr<studio_test::ScopedEnv> tmpEnv_;
};

TEST_F(WiringTest, FilePlayerPlaysMusicThroughTheMusicController) {
  // A device-sized sound queue: the music plays on only as the test drains
  // it, so it cannot reach its end before the playing status is read.
  SVK_RecordReset(0, 0);
  OrlenkProxy proxy;
  ASSERT_TRUE(proxy.Init());
  ASSERT_NE(dynamic_cast<AudioOrlenk*>(proxy.AudioController()), nullptr);
  int changes = 0;
  QObject receiver;
  QObject::connect(&proxy, &OrlenkBase::Sig_PlayStatusChange, &receiver, [&] { ++changes; });

  ASSERT_TRUE(proxy.OpenWithType(Media("audio/mp3_plain.mp3"), OrlenkBase::kAudioCtrl));
  EXPECT_EQ(proxy.GetCtrlType(), OrlenkBase::kAudioCtrl);
  EXPECT_EQ(proxy.GetPlayStatus(), OrlenkBase::kOpened);
  EXPECT_EQ(proxy.GetFilePath(), Media("audio/mp3_plain.mp3"));
  EXPECT_GT(proxy.GetFileTime(), 0);
  ASSERT_TRUE(proxy.Play(nullptr));
  EXPECT_EQ(proxy.GetPlayStatus(), OrlenkBase::kPlaying);
  const int beforeEnd = changes;
  EXPECT_GE(beforeEnd, 1);
  EXPECT_TRUE(PlayUntil([&] { return proxy.GetPlayStatus() == OrlenkBase::kEnded; }));
  EXPECT_TRUE(PlayUntil([&] { return changes > beforeEnd; }));

  // A video afterwards goes back to the video controller.
  ASSERT_TRUE(proxy.OpenWithType(Media("preview/v25_snd.mp4"), OrlenkBase::kVideoCtrl));
  EXPECT_EQ(proxy.GetCtrlType(), OrlenkBase::kVideoCtrl);
  EXPECT_EQ(proxy.GetFileTime(), 2);
  EXPECT_TRUE(proxy.Release());
}

// The export pages' player: a clip and a piece of music each played to the
// end, seeks in whole seconds, the status signal relayed.
TEST_F(WiringTest, ClipPlayerPlaysThroughTheFilePlayer) {
  // The sound queue holds a quarter of a second, as a device's does, so the
  // music plays on only as the test drains it: with room for the whole file
  // its play thread could reach the end before the status is read.
  SVK_RecordReset(0, 0);
  struct Case {
    const char* file;
    int kind;
    int seconds;  // the file's length as the player reports it
  } const cases[] = {
      {"preview/v25_snd.mp4", ClipPlayer::kVideo, 2},
      {"audio/mp3_plain.mp3", ClipPlayer::kAudio, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    QObject page;
    ClipPlayer* player = ClipPlayer::Make(&page);
    int changes = 0;
    QObject::connect(player, &ClipPlayer::Sig_PlayStatusChange, &page, [&] { ++changes; });
    ASSERT_TRUE(player->Init());
    ASSERT_TRUE(player->OpenWithType(Media(c.file), c.kind));
    EXPECT_EQ(player->GetPlayStatus(), ClipPlayer::kOpened);
    if (c.seconds >= 0) {
      EXPECT_EQ(player->GetFileTime(), c.seconds);
    }
    EXPECT_GT(player->GetFileTime(), 0);
    ASSERT_TRUE(player->Play(kWindow));
    EXPECT_EQ(player->GetPlayStatus(), ClipPlayer::kPlaying);
    EXPECT_TRUE(player->Pause());
    EXPECT_EQ(player->GetPlayStatus(), ClipPlayer::kPaused);
    EXPECT_TRUE(player->SetPlayedTimeEx(0));
    EXPECT_FALSE(player->SetPlayedTimeEx(-1));
    ASSERT_TRUE(player->Play(kWindow));
    EXPECT_GE(changes, 2) << "each Play is announced";
    // The end comes from the player's own thread and reaches the page queued.
    const int beforeEnd = changes;
    EXPECT_TRUE(PlayUntil([&] { return player->GetPlayStatus() == ClipPlayer::kEnded; }));
    EXPECT_TRUE(PlayUntil([&] { return changes > beforeEnd; }));
    EXPECT_TRUE(player->Close());
    EXPECT_EQ(player->GetPlayStatus(), ClipPlayer::kClosed);
  }
}

// The tutorial is the program folder's Help/HelpGuide.mp4 (here the test
// program's folder in the build tree, a copy of a clip): the play page
// opens it through the file player, and the end page asks the settings'
// thumbnail worker for its cover and shows the answer.
TEST_F(WiringTest, HelpTutorialPlaysAndGetsItsCover) {
  CAppData* settings = CAppData::CreateInstance();
  const QString tutorial = settings->GetHelpGuideVideoPath();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(tutorial).path()));
  QFile::remove(tutorial);
  ASSERT_TRUE(QFile::copy(Media("preview/v25_snd.mp4"), tutorial));
  struct RemoveAfter {
    QString path;
    ~RemoveAfter() {
      QFile::remove(path);
      QDir().rmdir(QFileInfo(path).path());  // only when nothing else is in it
    }
  } removeAfter{tutorial};

  {
    CHelpPlayPage play;
    ASSERT_NE(dynamic_cast<OrlenkProxy*>(play.Player()), nullptr);
    EXPECT_EQ(play.Player()->GetPlayStatus(), OrlenkBase::kOpened);
    EXPECT_EQ(play.Player()->GetFileTime(), 2);
  }

  QSignalSpy ready(settings, &CAppData::signalMediaPicReady);
  CHelpStopPage stop;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (const QList<QVariant>& args : ready)
      if (args.at(0).toString() == tutorial) return true;
    return false;
  }, 20000));
  QImage cover;
  EXPECT_TRUE(settings->GetMediaPic(tutorial, &cover));
  EXPECT_FALSE(cover.isNull());
  EXPECT_TRUE(stop.slotFileInfoReady(tutorial));
  settings->RemoveMediaPic(tutorial);
}

// A card's video tile without a picture file of its own gets the clip's
// first picture from the program's thumbnail thread as soon as it is made;
// a file that gives no picture (no movie, or sound only) leaves the default
// picture and no wait.
TEST_F(WiringTest, CameraVideoTilesGetTheirPicturesFromTheProgram) {
  CAppData* settings = CAppData::CreateInstance();
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(CameraMediaServices::Get(), nullptr);
  const QString card = QString::fromStdString(tmp_.File("card"));
  ASSERT_TRUE(QDir().mkpath(card));
  const QString clip = card + "/CLIP0001.MP4", broken = card + "/CLIP0002.MP4";
  ASSERT_TRUE(QFile::copy(Media("preview/v25_snd.mp4"), clip));
  QFile text(broken);
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("no movie in here");
  text.close();
  const QImage placeholder(":/MediaEdit/Image/MediaEdit/default_image_first_frame.png");

  // A clip with sound only.
  const QString sound = card + "/CLIP0003.MP4";
  std::string errors;
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac",
                                    sound.toStdString()},
                                   &errors),
            0)
      << errors;
  VideoResItem good, bad, mute;
  for (VideoResItem* tile : {&good, &bad, &mute}) tile->Init();

  CameraFileInfo info{clip, 2};
  ASSERT_TRUE(good.SetFileInfo(&info, card + "/CLIP0001.THM"));
  info = {broken, 2};
  ASSERT_TRUE(bad.SetFileInfo(&info, card + "/CLIP0002.THM"));
  info = {sound, 10};
  ASSERT_TRUE(mute.SetFileInfo(&info, card + "/CLIP0003.THM"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !good.IsWaitingForPicture() && !bad.IsWaitingForPicture() && !mute.IsWaitingForPicture(); },
      20000));
  EXPECT_FALSE(good.Picture().isNull());
  EXPECT_NE(good.Picture(), placeholder);
  EXPECT_EQ(bad.Picture(), placeholder);
  EXPECT_EQ(mute.Picture(), placeholder);
  settings->RemoveMediaPic(clip);
}

}  // namespace
