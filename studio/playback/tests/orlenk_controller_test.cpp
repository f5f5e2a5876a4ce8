// The playback controllers over the real file player on a clip of the media
// set (320x240, 25 pictures a second, 2 s, with sound), drawn and sounded
// through the recording backends: the play status and its signal, volume,
// seeks, the end of the file arriving queued on the GUI thread, a refused
// file, and the proxy's choice of controller. The music controller is a
// stand-in installed through the proxy's factory.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <functional>
#include <string>

#include "studio_qt_test.h"
#include "OrlenkProxy.h"
#include "VideoOrlenk.h"
#include "glimra.h"
#include "orlenk.h"
#include "sonvik.h"
#include "studio_test.h"

namespace {

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x3c00011});

QString Clip() { return QString::fromStdString(studio_test::MediaPath("preview/v25_snd.mp4")); }

using studio_test::QtWaitUntil;

// A music controller that only keeps its status and path, and counts.
class FakeMusic : public OrlenkBase {
 public:
  static int made, inits, releases;
  FakeMusic() { ++made; }
  int GetPlayStatus() override { return m_nPlayStatus; }
  int GetCtrlType() override { return kAudioCtrl; }
  bool Init() override { return ++inits > 0; }
  bool Release() override { return ++releases > 0; }
  bool Open(QString path) override {
    m_strFilePath = path;
    m_nPlayStatus = kOpened;
    return true;
  }
  bool Close() override {
    m_strFilePath.clear();
    m_nPlayStatus = kClosed;
    emit Sig_PlayStatusChange();
    return true;
  }
  QString GetFilePath() override { return m_strFilePath; }
  bool Play(void*) override {
    m_nPlayStatus = kPlaying;
    emit Sig_PlayStatusChange();
    return true;
  }
  bool Pause() override { return true; }
  bool Stop() override { return true; }
  int GetPlayedTime() override { return 7; }
  int GetFileTime() override { return 9; }
  bool SetPlayedTimeEx(int) override { return true; }
};
int FakeMusic::made = 0, FakeMusic::inits = 0, FakeMusic::releases = 0;

OrlenkBase* MakeFakeMusic() { return new FakeMusic; }

// Every command answers false and every number 0 (the type aside).
void ExpectRefusesEverything(FrameOrlenkBase* c) {
  unsigned char jpeg[16];
  unsigned length = 0;
  int w = 0, h = 0;
  const std::function<bool()> commands[] = {
      [&] { return c->Close(); },
      [&] { return c->Play(kWindow); }, [&] { return c->ReversePlay(); },
      [&] { return c->Pause(); },       [&] { return c->Stop(); },
      [&] { return c->Fast(); },        [&] { return c->Slow(); },
      [&] { return c->GotoFirstFrame(); }, [&] { return c->GotoLastFrame(); },
      [&] { return c->OneByOne(); },    [&] { return c->OneByOneBack(); },
      [&] { return c->SetVolume(true, 5); }, [&] { return c->SetRegion(0, 0, 1, 1); },
      [&] { return c->SetCurrentFrameNum(3); }, [&] { return c->SetPlayedTimeEx(1); },
      [&] { return c->RefreshPlay(); }, [&] { return c->GetPictureSize(&w, &h); },
      [&] { return c->GetJPEG(jpeg, sizeof jpeg, &length); }, [&] { return c->GetSnapPictureSize(&w, &h); },
      [&] { return c->SetDecodeFrameType(0); }, [&] { return c->Open(Clip()); },
  };
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; ++i) EXPECT_FALSE(commands[i]()) << "command " << i;
  const std::function<int()> numbers[] = {
      [&] { return c->GetPlayStatus(); },  [&] { return c->GetVolume(); },
      [&] { return c->GetPlayedTime(); },  [&] { return c->GetPlayedTimeEx(); },
      [&] { return c->GetCurrentFrameNum(); }, [&] { return c->GetFileTime(); },
      [&] { return c->GetFileTotalFrames(); },
  };
  for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) EXPECT_EQ(numbers[i](), 0) << "number " << i;
  EXPECT_TRUE(c->GetFilePath().isEmpty());
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GLM_SetBackend(GLM_BACKEND_RECORDING);
    GLM_RecordReset();
    GLM_RecordWindow(kWindow, 1, 1);
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(64u << 20, 0);
  }
  void TearDown() override {
    OrlenkProxy::SetAudioControllerFactory(nullptr);
    GLM_RecordReset();
    GLM_SetBackend(GLM_BACKEND_SDL);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }
};

TEST_F(ControllerTest, WithoutPortOrControllerEverythingIsRefused) {
  VideoOrlenk video;
  EXPECT_EQ(video.GetCtrlType(), 1);
  ExpectRefusesEverything(&video);
  EXPECT_TRUE(video.Release());  // no port: still true

  OrlenkProxy proxy;
  EXPECT_EQ(proxy.GetCtrlType(), -1);
  EXPECT_FALSE(proxy.OpenWithType(Clip(), 3));  // no controller to keep
  EXPECT_EQ(proxy.GetCtrlType(), -1);
  ExpectRefusesEverything(&proxy);  // its Open chooses the video controller, which has no port
}

TEST_F(ControllerTest, VideoControllerPlaysPausesSeeksAndEndsOnce) {
  VideoOrlenk video;
  ASSERT_TRUE(video.Init());
  QSignalSpy status(&video, &OrlenkBase::Sig_PlayStatusChange);
  ASSERT_TRUE(video.Open(Clip()));
  EXPECT_EQ(video.GetPlayStatus(), OrlenkBase::kOpened);
  EXPECT_EQ(video.GetFilePath(), Clip());
  EXPECT_EQ(status.count(), 0);
  EXPECT_EQ(video.GetFileTime(), 2);
  EXPECT_EQ(video.GetFileTotalFrames(), 50);
  int w = 0, h = 0;
  ASSERT_TRUE(video.GetSnapPictureSize(&w, &h));
  EXPECT_EQ(w * 1000 + h, 320240);

  // Play twice: two signals, the sound on at full volume each time.
  ASSERT_TRUE(video.Play(kWindow));
  ASSERT_TRUE(video.SetVolume(true, 0x7FFF));
  EXPECT_EQ(video.GetVolume(), 0x7FFF);
  ASSERT_TRUE(video.Play(kWindow));
  EXPECT_EQ(video.GetVolume(), 0xFFFF);
  EXPECT_EQ(status.count(), 2);
  EXPECT_EQ(video.GetPlayStatus(), OrlenkBase::kPlaying);

  ASSERT_TRUE(video.Pause());
  EXPECT_EQ(video.GetPlayStatus(), OrlenkBase::kPaused);
  ASSERT_TRUE(video.SetPlayedTimeEx(1));
  EXPECT_TRUE(QtWaitUntil([&] { return video.GetPlayedTimeEx() == 1000 && video.GetCurrentFrameNum() == 25; }));
  EXPECT_EQ(video.GetPlayedTime(), 1);
  ASSERT_TRUE(video.GotoLastFrame());
  EXPECT_TRUE(QtWaitUntil([&] { return video.GetCurrentFrameNum() == 49; }));
  ASSERT_TRUE(video.GotoFirstFrame());
  EXPECT_TRUE(QtWaitUntil([&] { return video.GetCurrentFrameNum() == 0; }));
  std::vector<unsigned char> jpeg(256 * 1024);
  unsigned length = 0;
  ASSERT_TRUE(video.GetJPEG(jpeg.data(), static_cast<unsigned>(jpeg.size()), &length));
  EXPECT_GT(length, 100u);
  EXPECT_FALSE(video.SetPlayedTimeEx(-1));
  EXPECT_FALSE(video.SetPlayedTimeEx(3));  // past the end
  EXPECT_FALSE(video.ReversePlay());

  // The end comes on a player thread and reaches the GUI thread queued, once.
  status.clear();
  ASSERT_TRUE(video.Play(kWindow));
  ASSERT_TRUE(QtWaitUntil([&] { return video.GetPlayStatus() == OrlenkBase::kEnded && status.count() >= 2; }));
  QCoreApplication::processEvents();  // anything else already posted
  EXPECT_EQ(status.count(), 2);  // play, end

  ASSERT_TRUE(video.Stop());
  EXPECT_EQ(video.GetPlayStatus(), OrlenkBase::kStopped);
  EXPECT_EQ(video.GetPlayedTimeEx(), 0);
  // Stop forgot the sound state: switching it on again reaches the player.
  ASSERT_TRUE(video.SetVolume(false, 0));
  ASSERT_TRUE(video.SetVolume(true, 0x1234));
  EXPECT_EQ(video.GetVolume(), 0x1234);

  ASSERT_TRUE(video.Close());
  EXPECT_EQ(video.GetPlayStatus(), OrlenkBase::kClosed);
  EXPECT_TRUE(video.GetFilePath().isEmpty());
  EXPECT_TRUE(video.Release());
  EXPECT_EQ(video.Port(), -1);
}

TEST_F(ControllerTest, RefusedFileKeepsThePortAndTheOpenFile) {
  VideoOrlenk video;
  EXPECT_FALSE(video.Open(Clip()));  // never initialised
  ASSERT_TRUE(video.Init());
  const int32_t port = video.Port();
  ASSERT_GE(port, 0);
  ASSERT_TRUE(video.Open(Clip()));
  ASSERT_TRUE(video.Play(kWindow));
  ASSERT_TRUE(video.Pause());

  studio_test::TempDir dir;
  EXPECT_FALSE(video.Open(QString::fromStdString(dir.File("missing.mp4"))));
  EXPECT_EQ(video.Port(), port);
  EXPECT_EQ(video.GetPlayStatus(), OrlenkBase::kPaused);
  EXPECT_EQ(video.GetFilePath(), Clip());
  ASSERT_TRUE(video.Play(kWindow));  // the clip plays on
  EXPECT_TRUE(QtWaitUntil([&] { return video.GetPlayStatus() == OrlenkBase::kEnded; }));

  // Init again gives the old port back before taking one; Release frees it.
  ASSERT_TRUE(video.Init());
  EXPECT_TRUE(video.GetFilePath().isEmpty());
  EXPECT_TRUE(video.Release());
  EXPECT_EQ(video.Port(), -1);
  EXPECT_EQ(Pemba_GetLastError(port), PEMBA_ERR_PORT);  // not held by anyone
}

TEST_F(ControllerTest, ProxyForwardsToTheControllerOfTheKindOpened) {
  FakeMusic::made = FakeMusic::inits = FakeMusic::releases = 0;
  OrlenkProxy::SetAudioControllerFactory(&MakeFakeMusic);
  OrlenkProxy proxy;
  ASSERT_EQ(FakeMusic::made, 1);
  ASSERT_TRUE(proxy.Init());
  EXPECT_EQ(FakeMusic::inits, 1);
  QSignalSpy status(&proxy, &OrlenkBase::Sig_PlayStatusChange);

  ASSERT_TRUE(proxy.Open(Clip()));
  EXPECT_EQ(proxy.GetCtrlType(), 1);
  EXPECT_EQ(proxy.GetPlayStatus(), OrlenkBase::kOpened);
  EXPECT_EQ(proxy.GetFileTotalFrames(), 50);
  ASSERT_TRUE(proxy.Play(kWindow));
  EXPECT_TRUE(QtWaitUntil([&] { return status.count() == 1; }));

  // Music after video: the video file is closed (its signal forwarded), the
  // music opened without a signal.
  status.clear();
  ASSERT_TRUE(proxy.OpenWithType("/music/song.mp3", 2));
  EXPECT_EQ(proxy.VideoController()->GetPlayStatus(), OrlenkBase::kClosed);
  EXPECT_TRUE(proxy.VideoController()->GetFilePath().isEmpty());
  EXPECT_EQ(proxy.GetCtrlType(), 2);
  EXPECT_EQ(proxy.GetPlayStatus(), OrlenkBase::kOpened);
  EXPECT_EQ(proxy.GetFilePath(), "/music/song.mp3");
  EXPECT_EQ(proxy.GetFileTime(), 9);
  ASSERT_TRUE(QtWaitUntil([&] { return status.count() >= 1; }));
  QCoreApplication::processEvents();  // anything else already posted
  EXPECT_EQ(status.count(), 1);

  // Another kind keeps the current controller.
  ASSERT_TRUE(proxy.OpenWithType("/music/other.mp3", 3));
  EXPECT_EQ(proxy.GetCtrlType(), 2);
  ASSERT_TRUE(proxy.OpenWithType(Clip(), 1));
  ASSERT_FALSE(proxy.OpenWithType(Clip() + ".missing", 7));
  EXPECT_EQ(proxy.GetCtrlType(), 1);

  EXPECT_TRUE(proxy.Release());
  EXPECT_EQ(proxy.VideoController()->Port(), -1);
  EXPECT_EQ(FakeMusic::releases, 1);
  EXPECT_EQ(proxy.GetCtrlType(), 1);  // still chosen
}

TEST_F(ControllerTest, ProxyWithoutMusicControllerRefusesMusic) {
  OrlenkProxy fresh;
  EXPECT_TRUE(fresh.Release());  // nothing chosen: both released, true

  OrlenkProxy proxy;
  ASSERT_TRUE(proxy.Init());
  EXPECT_EQ(proxy.AudioController(), nullptr);
  ASSERT_TRUE(proxy.OpenWithType(Clip(), 1));
  EXPECT_FALSE(proxy.OpenWithType("/music/song.mp3", 2));
  EXPECT_EQ(proxy.GetCtrlType(), 1);
  EXPECT_EQ(proxy.GetPlayStatus(), OrlenkBase::kClosed);  // the video file was closed first
  EXPECT_TRUE(proxy.Release());
}

}  // namespace
