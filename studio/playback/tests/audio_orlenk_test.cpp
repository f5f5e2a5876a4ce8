// The music controller playing MP3 files made by ffmpeg through the real
// player into the audio layer's recording backend, which the test drains as
// a device would. The user's temporary folder (where the PCM files go) is
// moved into a private folder of each test.
#include "AudioOrlenk.h"

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommonHelper.h"
#include "OrlenkProxy.h"
#include "quomp.h"
#include "quomp_media.h"
#include "recording_output.h"
#include "studio_test.h"

// Every call of the controller into Quomp passes through these (the test is
// linked with --wrap for each): a handle that Quomp destroyed or released is
// counted when it is passed again, until a new player happens to get the
// same address.
namespace {

std::mutex g_callLock;
std::set<QUOMP_HANDLE> g_gone;
int g_staleCalls = 0;

void BeforeCall(QUOMP_HANDLE player) {
  std::lock_guard<std::mutex> hold(g_callLock);
  if (g_gone.count(player)) ++g_staleCalls;
}

int AfterCall(QUOMP_HANDLE player, int result, bool releases) {
  std::lock_guard<std::mutex> hold(g_callLock);
  if (result == QUOMP_ERR_FAILED || (releases && result == QUOMP_OK)) g_gone.insert(player);
  return result;
}

}  // namespace

#define WATCHED_EXPORT(name, params, args, releases)      \
  extern "C" int __real_##name params;                    \
  extern "C" int __wrap_##name params {                   \
    BeforeCall(player);                                   \
    return AfterCall(player, __real_##name args, releases); \
  }

WATCHED_EXPORT(QUOMP_ReleaseQuompHandle, (QUOMP_HANDLE player), (player), true)
WATCHED_EXPORT(QUOMP_SetTempFilePath, (QUOMP_HANDLE player, const char* folder), (player, folder), false)
WATCHED_EXPORT(QUOMP_OpenFile, (QUOMP_HANDLE player, const char* path), (player, path), false)
WATCHED_EXPORT(QUOMP_CloseFile, (QUOMP_HANDLE player), (player), false)
WATCHED_EXPORT(QUOMP_StartPlay, (QUOMP_HANDLE player), (player), false)
WATCHED_EXPORT(QUOMP_PausePlay, (QUOMP_HANDLE player), (player), false)
WATCHED_EXPORT(QUOMP_StopPlay, (QUOMP_HANDLE player), (player), false)
WATCHED_EXPORT(QUOMP_SetLocation, (QUOMP_HANDLE player, unsigned seconds), (player, seconds), false)
WATCHED_EXPORT(QUOMP_GetLocation, (QUOMP_HANDLE player, int* seconds), (player, seconds), false)
WATCHED_EXPORT(QUOMP_GetTotalTime, (QUOMP_HANDLE player, int* seconds), (player, seconds), false)
WATCHED_EXPORT(QUOMP_RegisterPlayEndCallback, (QUOMP_HANDLE player, QUOMP_PlayEndCallback fn, void* user),
               (player, fn, user), false)

extern "C" int __real_QUOMP_CreateQuompHandle(QUOMP_HANDLE* out);
extern "C" int __wrap_QUOMP_CreateQuompHandle(QUOMP_HANDLE* out) {
  const int result = __real_QUOMP_CreateQuompHandle(out);
  std::lock_guard<std::mutex> hold(g_callLock);
  if (result == QUOMP_OK) g_gone.erase(*out);
  return result;
}

namespace {

using studio_test::ScopedEnv;
using studio_test::TempDir;

class AudioOrlenkTest : public quomp_test::RecordingOutputTest {
 protected:
  static void SetUpTestSuite() {
    // The music is made once, in the media folder, before any test moves
    // the temporary folder.
    quomp_test::StereoLong();
    quomp_test::MonoShort();
    quomp_test::WaveFile();
  }

  void SetUp() override {
    RecordingOutputTest::SetUp();
    ASSERT_FALSE(quomp_test::StereoLong().path.empty());
    ASSERT_FALSE(quomp_test::MonoShort().path.empty());
    tmpDir_.reset(new ScopedEnv("TMPDIR", tmp_.path().c_str()));
    userTemp_ = CommonHelper::GetUserTempPath().toStdString();
    ASSERT_EQ(userTemp_.rfind(tmp_.path(), 0), 0u) << userTemp_;
    QObject::connect(&orlenk_, &OrlenkBase::Sig_PlayStatusChange, &receiver_, [this] { ++signals_; });
  }

  void TearDown() override {
    orlenk_.Release();
    RecordingOutputTest::TearDown();
    std::lock_guard<std::mutex> hold(g_callLock);
    EXPECT_EQ(g_staleCalls, 0) << "a destroyed player's handle was passed to Quomp";
    g_staleCalls = 0;
  }

  std::vector<std::string> PcmFiles() const { return quomp_test::FolderNames(userTemp_); }

  // Drains the output as a device would, and delivers queued signals, until
  // done() holds.
  static bool PlayUntil(const std::function<bool()>& done) {
    return QTest::qWaitFor([&] {
      SVK_RecordDrain(16384);
      return done();
    }, 30000);
  }
  static void PlayFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    PlayUntil([&] { return clock.elapsed() >= ms; });
  }

  TempDir tmp_;
  std::unique_ptr<ScopedEnv> tmpDir_;
  std::string userTemp_;
  AudioOrlenk orlenk_;
  QObject receiver_;
  int signals_ = 0;  // Sig_PlayStatusChange received on the GUI thread
};

// The operations that need a player, each with its refusal.
struct Refusal {
  const char* what;
  std::function<bool(AudioOrlenk&)> refused;
};

const std::vector<Refusal>& NeedAPlayer() {
  static const std::vector<Refusal> list = {
      {"Open", [](AudioOrlenk& o) { return !o.Open(QString::fromStdString(quomp_test::StereoLong().path)); }},
      {"Close", [](AudioOrlenk& o) { return !o.Close(); }},
      {"Play", [](AudioOrlenk& o) { return !o.Play(nullptr); }},
      {"Pause", [](AudioOrlenk& o) { return !o.Pause(); }},
      {"Stop", [](AudioOrlenk& o) { return !o.Stop(); }},
      {"SetPlayedTimeEx", [](AudioOrlenk& o) { return !o.SetPlayedTimeEx(0); }},
      {"GetPlayedTime", [](AudioOrlenk& o) { return o.GetPlayedTime() == 0; }},
      {"GetFileTime", [](AudioOrlenk& o) { return o.GetFileTime() == 0; }},
  };
  return list;
}

// Every operation that needs a player refuses and changes nothing, while
// the player is not made yet and after a failure destroyed it; Release is
// harmless then.
void ExpectEverythingRefused(AudioOrlenk& o, int status, int& received) {
  const int before = received;
  for (const Refusal& r : NeedAPlayer()) EXPECT_TRUE(r.refused(o)) << r.what;
  EXPECT_EQ(o.GetPlayStatus(), status);
  EXPECT_TRUE(o.GetFilePath().isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(received, before);
  EXPECT_TRUE(o.Release());
}

TEST_F(AudioOrlenkTest, WithoutInitEverythingIsRefused) {
  EXPECT_EQ(orlenk_.GetCtrlType(), OrlenkBase::kAudioCtrl);
  ExpectEverythingRefused(orlenk_, OrlenkBase::kClosed, signals_);
  EXPECT_TRUE(PcmFiles().empty());
}

// Music has no picture, frames, speed or volume of its own: with the music
// controller current, the proxy answers those operations "not supported"
// (false or 0), writes nothing and leaves the music playing and audible.
TEST_F(AudioOrlenkTest, ProxyRefusesPictureFrameAndSpeedOperationsOfMusic) {
  OrlenkProxy::SetAudioControllerFactory([]() -> OrlenkBase* { return new AudioOrlenk; });
  OrlenkProxy proxy;
  OrlenkProxy::SetAudioControllerFactory(nullptr);
  ASSERT_NE(dynamic_cast<AudioOrlenk*>(proxy.AudioController()), nullptr);
  int changes = 0;
  QObject::connect(&proxy, &OrlenkBase::Sig_PlayStatusChange, &receiver_, [&] { ++changes; });
  ASSERT_TRUE(proxy.Init());
  ASSERT_TRUE(proxy.OpenWithType(QString::fromStdString(quomp_test::StereoLong().path), OrlenkBase::kAudioCtrl));
  ASSERT_TRUE(proxy.Play(nullptr));
  ASSERT_TRUE(PlayUntil([] { return Stats().bytes > 0; }));

  unsigned char jpeg[16] = {};
  unsigned jpegSize = 7;
  int width = 3, height = 4;
  const std::vector<std::pair<const char*, std::function<bool()>>> refused = {
      {"ReversePlay", [&] { return proxy.ReversePlay(); }},
      {"Fast", [&] { return proxy.Fast(); }},
      {"Slow", [&] { return proxy.Slow(); }},
      {"GotoFirstFrame", [&] { return proxy.GotoFirstFrame(); }},
      {"GotoLastFrame", [&] { return proxy.GotoLastFrame(); }},
      {"OneByOne", [&] { return proxy.OneByOne(); }},
      {"OneByOneBack", [&] { return proxy.OneByOneBack(); }},
      {"SetVolume off", [&] { return proxy.SetVolume(false, 0); }},
      {"SetRegion", [&] { return proxy.SetRegion(1, 2, 3, 4); }},
      {"SetCurrentFrameNum", [&] { return proxy.SetCurrentFrameNum(40); }},
      {"RefreshPlay", [&] { return proxy.RefreshPlay(); }},
      {"GetPictureSize", [&] { return proxy.GetPictureSize(&width, &height); }},
      {"GetJPEG", [&] { return proxy.GetJPEG(jpeg, sizeof jpeg, &jpegSize); }},
      {"GetSnapPictureSize", [&] { return proxy.GetSnapPictureSize(&width, &height); }},
      {"SetDecodeFrameType", [&] { return proxy.SetDecodeFrameType(1); }},
  };
  QCoreApplication::processEvents();
  const int before = changes;
  for (const auto& op : refused) EXPECT_FALSE(op.second()) << op.first;
  const std::vector<std::pair<const char*, std::function<int()>>> numbers = {
      {"GetVolume", [&] { return proxy.GetVolume(); }},
      {"GetPlayedTimeEx", [&] { return proxy.GetPlayedTimeEx(); }},
      {"GetCurrentFrameNum", [&] { return proxy.GetCurrentFrameNum(); }},
      {"GetFileTotalFrames", [&] { return proxy.GetFileTotalFrames(); }},
  };
  for (const auto& n : numbers) EXPECT_EQ(n.second(), 0) << n.first;
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 4);
  EXPECT_EQ(jpegSize, 7u);
  EXPECT_EQ(jpeg[0], 0);
  EXPECT_EQ(proxy.GetPlayStatus(), OrlenkBase::kPlaying);
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, before);

  const uint64_t heard = Stats().bytes;
  ASSERT_TRUE(PlayUntil([&] { return Stats().bytes > heard + 20000; })) << "the music stopped";
  const std::vector<uint8_t> recorded = Recorded();
  EXPECT_TRUE(std::any_of(recorded.begin() + heard, recorded.end(), [](uint8_t b) { return b != 0; }))
      << "silence after SetVolume(false, 0)";
  EXPECT_TRUE(proxy.Release());
}

// One file from open to the end: the position follows playing, pause holds
// it, a seek moves it, stop and play go on where they were, and the end is
// relayed once (again once after playing on at the end); a pause at the end
// stays. Close takes the PCM file away.
TEST_F(AudioOrlenkTest, PlaysPausesSeeksAndRelaysTheEndOnce) {
  const std::string path = quomp_test::StereoLong().path;
  ASSERT_TRUE(orlenk_.Init());
  ASSERT_TRUE(orlenk_.Open(QString::fromStdString(path)));
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kOpened);
  EXPECT_EQ(orlenk_.GetFilePath().toStdString(), path);
  QCoreApplication::processEvents();
  EXPECT_EQ(signals_, 1) << "only the Close inside Open signals";
  EXPECT_EQ(PcmFiles().size(), 1u);
  EXPECT_EQ(orlenk_.GetFileTime(), 5);
  EXPECT_EQ(orlenk_.GetPlayedTime(), 0);

  ASSERT_TRUE(orlenk_.Play(nullptr));
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kPlaying);
  EXPECT_EQ(signals_, 2);
  ASSERT_TRUE(PlayUntil([&] { return orlenk_.GetPlayedTime() >= 2; }));
  EXPECT_LT(orlenk_.GetPlayedTime(), 5);

  ASSERT_TRUE(orlenk_.Pause());
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kPaused);
  EXPECT_EQ(signals_, 3);
  PlayFor(100);  // a block already on its way still arrives
  const uint64_t held = Stats().bytes;
  const int heldAt = orlenk_.GetPlayedTime();
  PlayFor(100);
  EXPECT_EQ(Stats().bytes, held) << "blocks came while paused";
  EXPECT_EQ(orlenk_.GetPlayedTime(), heldAt);

  struct Seek {
    int seconds;
    bool taken;
  };
  for (const Seek& s : {Seek{1, true}, Seek{5, true}, Seek{6, false}, Seek{-1, false}, Seek{0, true}}) {
    SCOPED_TRACE(s.seconds);
    EXPECT_EQ(orlenk_.SetPlayedTimeEx(s.seconds), s.taken);
    if (s.taken) {
      EXPECT_EQ(orlenk_.GetPlayedTime(), s.seconds);
    }
  }
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kPaused);

  ASSERT_TRUE(orlenk_.Play(nullptr));
  ASSERT_TRUE(PlayUntil([&] { return orlenk_.GetPlayedTime() >= 1; }));
  ASSERT_TRUE(orlenk_.Stop());
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kStopped);
  PlayFor(100);
  const int stoppedAt = orlenk_.GetPlayedTime();
  EXPECT_GE(stoppedAt, 1);
  ASSERT_TRUE(orlenk_.Play(nullptr));
  EXPECT_GE(orlenk_.GetPlayedTime(), stoppedAt) << "Play after Stop went back";
  EXPECT_EQ(signals_, 6);

  ASSERT_TRUE(PlayUntil([&] { return orlenk_.GetPlayStatus() == OrlenkBase::kEnded; }));
  PlayFor(300);
  EXPECT_EQ(signals_, 7) << "the end was relayed more than once";
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kEnded);
  EXPECT_EQ(orlenk_.GetPlayedTime(), 5);

  // Played on at the end, the end comes once more.
  ASSERT_TRUE(orlenk_.Play(nullptr));
  ASSERT_TRUE(PlayUntil([&] { return signals_ == 9; }));
  PlayFor(300);
  EXPECT_EQ(signals_, 9);
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kEnded);

  ASSERT_TRUE(orlenk_.Pause());
  PlayFor(200);
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kPaused);
  EXPECT_EQ(signals_, 10);

  ASSERT_TRUE(orlenk_.Close());
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kClosed);
  EXPECT_TRUE(orlenk_.GetFilePath().isEmpty());
  EXPECT_EQ(signals_, 11);
  EXPECT_TRUE(PcmFiles().empty());
  EXPECT_EQ(orlenk_.GetFileTime(), 0);
}

// Close without a file still makes a new player and signals; a second open
// replaces the first player and its PCM file with a new one.
TEST_F(AudioOrlenkTest, CloseAndOpenReplaceThePlayer) {
  ASSERT_TRUE(orlenk_.Init());
  EXPECT_TRUE(orlenk_.Close());
  EXPECT_EQ(signals_, 1);
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kClosed);

  ASSERT_TRUE(orlenk_.Open(QString::fromStdString(quomp_test::StereoLong().path)));
  ASSERT_EQ(PcmFiles().size(), 1u);
  ASSERT_TRUE(orlenk_.Play(nullptr));
  ASSERT_TRUE(PlayUntil([] { return Stats().bytes > 0; }));

  const quomp_test::Music& second = quomp_test::MonoShort();
  ASSERT_TRUE(orlenk_.Open(QString::fromStdString(second.path)));
  EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kOpened);
  EXPECT_EQ(orlenk_.GetFilePath().toStdString(), second.path);
  EXPECT_EQ(signals_, 4);  // Close, Open's Close, Play, Open's Close
  const std::vector<std::string> now = PcmFiles();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(studio_test::ReadBytes(userTemp_ + "/" + now[0]).size(), second.reference.size() * 2);
  EXPECT_EQ(orlenk_.GetFileTime(), 0);
  EXPECT_EQ(orlenk_.GetPlayedTime(), 0);
  const uint64_t afterOpen = Stats().bytes;
  PlayFor(100);
  EXPECT_EQ(Stats().bytes, afterOpen) << "the first player still plays";
  EXPECT_TRUE(orlenk_.Release());
  EXPECT_TRUE(PcmFiles().empty());
}

// Quomp destroys a player whose open failed: the controller never passes the
// freed handle on and leaves no PCM file; it makes a new player at once, so
// the next good file opens and plays without another Init. A failed folder
// drops the player until Init gives it a working one again.
TEST_F(AudioOrlenkTest, AFailedOpenGetsANewPlayerAFailedFolderDropsIt) {
  const std::string notMusic = tmp_.File("text.mp3");
  ASSERT_TRUE(studio_test::WriteBytes(notMusic, "this is no MP3 file at all", 26));
  const std::vector<std::pair<const char*, std::string>> badFiles = {
      {"WAV file", quomp_test::WaveFile()},
      {"missing file", tmp_.File("none.mp3")},
      {"text named .mp3", notMusic},
  };
  const QString music = QString::fromStdString(quomp_test::StereoLong().path);
  ASSERT_TRUE(orlenk_.Init());
  for (const auto& bad : badFiles) {
    SCOPED_TRACE(bad.first);
    ASSERT_TRUE(orlenk_.Open(music));
    const int before = signals_;
    EXPECT_FALSE(orlenk_.Open(QString::fromStdString(bad.second)));
    EXPECT_EQ(signals_, before + 1) << "the Close inside Open";
    EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kClosed);
    EXPECT_TRUE(orlenk_.GetFilePath().isEmpty());
    EXPECT_TRUE(PcmFiles().empty());
    // The good file again, with no Init between.
    ASSERT_TRUE(orlenk_.Open(music));
    EXPECT_EQ(orlenk_.GetPlayStatus(), OrlenkBase::kOpened);
    EXPECT_EQ(PcmFiles().size(), 1u);
  }
  ASSERT_TRUE(orlenk_.Play(nullptr));
  EXPECT_TRUE(PlayUntil([] { return Stats().bytes > 0; }));
  ASSERT_TRUE(orlenk_.Close());

  // A user temporary folder longer than the player takes.
  std::string deep = tmp_.path();
  for (int i = 0; i < 3; ++i) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  {
    ScopedEnv longTemp("TMPDIR", deep.c_str());
    ASSERT_GT(CommonHelper::GetUserTempPath().toUtf8().size(), 510);
    EXPECT_FALSE(orlenk_.Init());
    ExpectEverythingRefused(orlenk_, OrlenkBase::kClosed, signals_);
  }

  ASSERT_TRUE(orlenk_.Init());
  ASSERT_TRUE(orlenk_.Open(music));
  ASSERT_TRUE(orlenk_.Play(nullptr));
  EXPECT_TRUE(PlayUntil([] { return Stats().bytes > 0; }));
}

}  // namespace
