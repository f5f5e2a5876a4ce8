// The player through its exports and from inside, playing into the audio
// layer's recording backend, which the test drains as a device would.
#include "quomp_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quomp.h"
#include "quomp_media.h"
#include "recording_output.h"
#include "studio_test.h"

namespace {

using quomp::CQuompPlayer;
using quomp_test::Music;
using studio_test::TempDir;

constexpr uint32_t kBlock = CQuompPlayer::kBlockSize;

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// Seeks take the same share of the file as of the whole seconds, land on a
// whole stereo frame, and are refused past the duration, also where seconds
// x 1000 leaves 32 bits.
TEST(QuompPlayer, SeeksLandOnWholeSampleFramesWithinTheDuration) {
  const Music& music = quomp_test::StereoLong();
  TempDir dir;
  CQuompPlayer player;
  ASSERT_TRUE(player.SetTempFilePath(dir.path().c_str()));
  ASSERT_TRUE(player.OpenFile(music.path.c_str()));
  EXPECT_EQ(player.GetTotalTime(), 5);
  EXPECT_EQ(player.GetLocation(), 0);
  const uint64_t size = player.FileSize();
  ASSERT_EQ(size, music.reference.size() * 2);

  struct Case {
    unsigned seconds;
    bool taken;
  };
  const Case cases[] = {{3, true}, {0, true}, {1, true}, {2, true}, {4, true}, {5, true},
                        {6, false}, {4294968u, false}, {0xFFFFFFFFu, false}};
  bool neededAlignment = false;
  uint64_t offset = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(player.SetLocation(c.seconds), c.taken);
    if (c.taken) {
      const uint64_t share = size / 5 * c.seconds;
      neededAlignment |= share % 4 != 0;
      offset = std::min(RoundUp(share, 4), size / 4 * 4);
      EXPECT_EQ(player.GetLocation(), static_cast<int>(c.seconds));
    }
    EXPECT_EQ(player.SeekOffset(), offset);
  }
  EXPECT_TRUE(neededAlignment) << "no seek fell between two stereo frames (an even byte offset included)";
}

// A file shorter than a second has only second 0; without a file (an empty
// PCM file alike) the position is 0.
TEST(QuompPlayer, ShortAndEmptyFilesStayAtZero) {
  CQuompPlayer none;
  EXPECT_EQ(none.GetLocation(), 0);
  EXPECT_EQ(none.GetTotalTime(), 0);
  EXPECT_TRUE(none.SetLocation(0));
  EXPECT_FALSE(none.SetLocation(1));

  TempDir dir;
  CQuompPlayer player;
  ASSERT_TRUE(player.SetTempFilePath(dir.path().c_str()));
  ASSERT_TRUE(player.OpenFile(quomp_test::MonoShort().path.c_str()));
  EXPECT_EQ(player.GetTotalTime(), 0);
  EXPECT_TRUE(player.SetLocation(0));
  EXPECT_EQ(player.SeekOffset(), 0u);
  EXPECT_EQ(player.GetLocation(), 0);
  EXPECT_FALSE(player.SetLocation(1));
}

class QuompPlayback : public quomp_test::RecordingOutputTest {
 protected:
  static int OnEnd(void* user, unsigned reason) {
    if (reason == QUOMP_END_OF_MUSIC) ++*static_cast<std::atomic<int>*>(user);
    return 0;
  }
  // Plays the queue out, as a device would, until done() holds.
  static bool PlayUntil(const std::function<bool()>& done) {
    return studio_test::WaitUntil([&] {
      SVK_RecordDrain(16384);
      return done();
    }, std::chrono::seconds(30));
  }
  static void PlayFor(int ms) {
    PlayUntil([start = std::chrono::steady_clock::now(), ms] {
      return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms);
    });
  }

  std::atomic<int> ends_{0};
};

// The whole file reaches the output once, in order, across a stop and a
// start; the end is reported once, and once more for a start at the end; a
// seek back plays on from the new place and reports the end once more;
// closing removes the PCM file.
TEST_F(QuompPlayback, PlaysEveryBlockOnceAndReportsTheEndOnce) {
  const Music& music = quomp_test::StereoLong();
  TempDir dir;
  QUOMP_HANDLE h = nullptr;
  ASSERT_EQ(QUOMP_CreateQuompHandle(&h), QUOMP_OK);
  ASSERT_EQ(QUOMP_SetTempFilePath(h, dir.path().c_str()), QUOMP_OK);
  ASSERT_EQ(QUOMP_RegisterPlayEndCallback(h, &OnEnd, &ends_), QUOMP_OK);
  ASSERT_EQ(QUOMP_OpenFile(h, music.path.c_str()), QUOMP_OK);
  const std::vector<std::string> names = quomp_test::FolderNames(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const std::vector<uint8_t> pcm = studio_test::ReadBytes(dir.File(names[0]));
  const size_t played = pcm.size() / kBlock * kBlock;  // a last piece under a block is not played

  ASSERT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
  ASSERT_TRUE(PlayUntil([&] { return Stats().bytes >= played / 3; }));
  ASSERT_EQ(QUOMP_StopPlay(h), QUOMP_OK);
  PlayFor(100);  // a block already on its way still arrives
  const uint64_t held = Stats().bytes;
  PlayFor(60);
  EXPECT_EQ(Stats().bytes, held) << "blocks came while stopped";
  int seconds = -1;
  ASSERT_EQ(QUOMP_GetLocation(h, &seconds), QUOMP_OK);
  EXPECT_GE(seconds, 1);
  EXPECT_LT(seconds, 5);
  ASSERT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
  ASSERT_TRUE(PlayUntil([&] { return ends_ > 0; }));
  PlayFor(100);
  EXPECT_EQ(ends_, 1);

  std::vector<uint8_t> heard = Recorded();
  ASSERT_EQ(heard.size(), played);
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), pcm.begin())) << "the output differs from the PCM file";
  EXPECT_GE(studio_test::Snr(music.reference.data(), reinterpret_cast<const int16_t*>(heard.data()), played / 2),
            80.0);
  ASSERT_EQ(QUOMP_GetLocation(h, &seconds), QUOMP_OK);
  EXPECT_EQ(seconds, 5);

  // Started again at the end, the end is reported once more.
  ASSERT_EQ(QUOMP_PausePlay(h), QUOMP_OK);
  ASSERT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
  ASSERT_TRUE(PlayUntil([&] { return ends_ > 1; }));
  PlayFor(100);
  EXPECT_EQ(ends_, 2);
  EXPECT_EQ(Recorded().size(), played);

  ASSERT_EQ(QUOMP_SetLocation(h, 2), QUOMP_OK);
  ASSERT_TRUE(PlayUntil([&] { return ends_ > 2; }));
  PlayFor(100);
  EXPECT_EQ(ends_, 3);
  heard = Recorded();
  const size_t from = RoundUp(pcm.size() / 5 * 2, 4);
  const size_t again = (pcm.size() - from) / kBlock * kBlock;
  ASSERT_EQ(heard.size(), played + again);
  EXPECT_TRUE(std::equal(heard.begin() + played, heard.end(), pcm.begin() + from));
  EXPECT_EQ(Stats().opens, 1u);

  EXPECT_EQ(QUOMP_CloseFile(h), QUOMP_OK);
  EXPECT_TRUE(quomp_test::FolderNames(dir.path()).empty());
  EXPECT_EQ(QUOMP_ReleaseQuompHandle(h), QUOMP_OK);
}

// Without a sound device the blocks are dropped and the output is tried
// again with each of them; once a device is there it is opened once and
// plays from where the player is.
TEST_F(QuompPlayback, OpensTheOutputOnceADeviceIsThere) {
  SVK_RecordReset(0, 1);
  TempDir dir;
  QUOMP_HANDLE h = nullptr;
  ASSERT_EQ(QUOMP_CreateQuompHandle(&h), QUOMP_OK);
  ASSERT_EQ(QUOMP_SetTempFilePath(h, dir.path().c_str()), QUOMP_OK);
  ASSERT_EQ(QUOMP_OpenFile(h, quomp_test::StereoLong().path.c_str()), QUOMP_OK);
  ASSERT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
  ASSERT_TRUE(studio_test::WaitUntil([] { return Stats().refused >= 2; }));
  EXPECT_EQ(Stats().blocks, 0u);
  SVK_RecordReset(0, 0);
  ASSERT_EQ(QUOMP_SetLocation(h, 0), QUOMP_OK);
  ASSERT_TRUE(PlayUntil([] { return Stats().bytes >= 4 * kBlock; }));
  EXPECT_EQ(Stats().opens, 1u);
  EXPECT_EQ(Stats().format.channels, 2);
  EXPECT_EQ(QUOMP_ReleaseQuompHandle(h), QUOMP_OK);
}

// Closing a player whose block waits on an output that never plays still
// returns: the waiting block is given up.
TEST_F(QuompPlayback, CloseDoesNotWaitForAStalledOutput) {
  TempDir dir;
  QUOMP_HANDLE h = nullptr;
  ASSERT_EQ(QUOMP_CreateQuompHandle(&h), QUOMP_OK);
  ASSERT_EQ(QUOMP_SetTempFilePath(h, dir.path().c_str()), QUOMP_OK);
  ASSERT_EQ(QUOMP_OpenFile(h, quomp_test::Stereo44k().path.c_str()), QUOMP_OK);
  ASSERT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
  ASSERT_TRUE(studio_test::WaitUntil([] { return Stats().fullAnswers > 0; }));
  EXPECT_EQ(QUOMP_ReleaseQuompHandle(h), QUOMP_OK);
  EXPECT_TRUE(quomp_test::FolderNames(dir.path()).empty());
}

// A play thread that sleeps, paused or at the end of the music, is woken by
// the close: the handle goes at once, with the PCM file.
TEST_F(QuompPlayback, ClosesWhilePausedOrAtTheEnd) {
  for (const bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "at the end" : "paused");
    SVK_RecordReset(0, 0);
    ends_ = 0;
    TempDir dir;
    QUOMP_HANDLE h = nullptr;
    ASSERT_EQ(QUOMP_CreateQuompHandle(&h), QUOMP_OK);
    ASSERT_EQ(QUOMP_SetTempFilePath(h, dir.path().c_str()), QUOMP_OK);
    ASSERT_EQ(QUOMP_RegisterPlayEndCallback(h, &OnEnd, &ends_), QUOMP_OK);
    ASSERT_EQ(QUOMP_OpenFile(h, quomp_test::MonoShort().path.c_str()), QUOMP_OK);
    ASSERT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
    if (atEnd) {
      ASSERT_TRUE(PlayUntil([&] { return ends_ > 0; }));
    } else {
      ASSERT_TRUE(PlayUntil([] { return Stats().blocks > 0; }));
      ASSERT_EQ(QUOMP_PausePlay(h), QUOMP_OK);
    }
    std::future<QUOMP_RESULT> released = std::async(std::launch::async, [h] { return QUOMP_ReleaseQuompHandle(h); });
    ASSERT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the play thread did not end";
    EXPECT_EQ(released.get(), QUOMP_OK);
    EXPECT_TRUE(quomp_test::FolderNames(dir.path()).empty());
  }
}

}  // namespace
