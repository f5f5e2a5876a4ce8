// The engine object and the registry behind the exported functions, seen from
// inside the library: a build that fails at any allocation leaves nothing
// behind, entries of the registry are reused, and the play state.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "edit_engine.h"
#include "handle_registry.h"
#include "kestrin.h"
#include "kst_memory.h"
#include "kst_util.h"
#include "plat.h"
#include "studio_test.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

CHandleRegistry* KstRegistryForTests();

namespace {

// The engine's debug lines go to the standard error, only when debug lines
// are on.
TEST(EngineDebugLines, OnlyWhenTurnedOn) {
  const int saved = Plat_DebugLinesOn();
  Plat_SetDebugLines(0);
  testing::internal::CaptureStderr();
  KstDebugLog("slice %d\n", 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Plat_SetDebugLines(1);
  testing::internal::CaptureStderr();
  KstDebugLog("slice %d\n", 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrin: slice 3\n");
  Plat_SetDebugLines(saved);
}

// The file and stream loggers put "[Y-M-D h:m:s] " of the local time before
// each message (at most 255 characters of it) and flush it at once; a file
// that cannot be opened and a null stream take nothing. The do-nothing trace
// writes nowhere.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ExpectLogLines(const std::string& text, const std::vector<std::string>& messages) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const std::regex line(R"(\[(\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+)\] )");
  size_t at = 0;
  for (const std::string& m : messages) {
    std::smatch stamp;
    const std::string rest = text.substr(at);
    ASSERT_TRUE(std::regex_search(rest, stamp, line, std::regex_constants::match_continuous)) << rest;
    EXPECT_EQ(std::stoi(stamp[1]), t.tm_year + 1900);
    EXPECT_GE(std::stoi(stamp[2]), 1);
    EXPECT_LE(std::stoi(stamp[2]), 12);
    at += stamp.length(0);
    EXPECT_EQ(text.substr(at, m.size()), m);
    at += m.size();
  }
  EXPECT_EQ(at, text.size());
}

TEST(EngineLogs, FileAndStreamLoggersStampEachMessage) {
  studio_test::TempDir dir;
  const std::string path = dir.File("engine.log");
  const std::string longText(300, 'x');
  KstLogToFile(path.c_str(), "slice %d of %s\n", 3, "clip");
  KstLogToFile(path.c_str(), "%s", longText.c_str());
  ExpectLogLines(ReadAll(path), {"slice 3 of clip\n", longText.substr(0, 255)});
  KstLogToFile(dir.File("no/such/folder.log").c_str(), "lost\n");
  KstLogToFile(nullptr, "lost\n");
  EXPECT_EQ(ReadAll(dir.File("no/such/folder.log")), "");

  const std::string streamPath = dir.File("stream.log");
  std::FILE* stream = std::fopen(streamPath.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  KstLogToStream(stream, "pool %s\n", "full");
  // Flushed by the call: on disk before the stream is closed.
  ExpectLogLines(ReadAll(streamPath), {"pool full\n"});
  KstLogToStream(nullptr, "lost\n");
  std::fclose(stream);

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  KstTraceNothing("seek failed");
  KstTraceNothing(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Fails the build at each of its first and last 16 allocations and at every
// 13th between (the decode-library handle, the tracks, the pools with their
// slots, the stages): every failure returns no handle and leaves no allocation
// and no registered handle behind.
TEST(EngineBuild, FailureAtAnyAllocationLeavesNothingBehind) {
  const long before = KstLiveAllocations();
  const long start = KstAllocationAttempts();
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  const long total = KstAllocationAttempts() - start;
  ASSERT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
  ASSERT_EQ(KstLiveAllocations(), before);
  ASSERT_GT(total, 100);
  for (long n = 0; n < total; n += (n < 16 || n >= total - 17) ? 1 : 13) {
    KstFailAllocationAfter(n);
    h = KST_Sys_CreateHandle();
    KstFailAllocationAfter(-1);
    EXPECT_EQ(h, nullptr) << "failure at allocation " << n;
    if (h) KST_Sys_DestroyHandle(h);
    ASSERT_EQ(KstLiveAllocations(), before) << "failure at allocation " << n;
  }
  // Every failed build gave its registry entry back.
  EXPECT_EQ(KstRegistryForTests()->EntryCount(), 1u);
}

// While another thread is inside a call that holds the handle's lock,
// KST_Mux_Stop on the same handle answers at once and a second locked call
// waits for the first to end.
TEST(HandleLock, MuxStopDoesNotWaitForALockedCall) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  PlatLock* lock = KstRegistryForTests()->FindLock(h);
  ASSERT_NE(lock, nullptr);
  std::promise<void> held, release;
  std::atomic<bool> counted{false};
  std::thread caller([&, released = release.get_future()] {  // stands for a long call on the handle
    Plat_Lock(lock);
    held.set_value();
    released.wait();
    Plat_Unlock(lock);
  });
  if (held.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    release.set_value();
    caller.join();
    FAIL() << "the caller never took the lock";
  }
  std::thread waiter([&] {
    EXPECT_EQ(KST_Edt_GetSliceCount(h, 0, KST_SLICE_TEXT), 0u);
    counted = true;
  });
  EXPECT_EQ(KST_Mux_Stop(h, 0), KST_ERR_CALLORDER);  // no export runs
  EXPECT_EQ(KST_Mux_Stop(h, 1), KST_OK);
  EXPECT_EQ(KST_Mux_Stop(h, 7), KST_ERR_PARAMETER);
  EXPECT_FALSE(counted.load());
  release.set_value();
  caller.join();
  waiter.join();
  EXPECT_TRUE(counted.load());
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

TEST(EngineBuild, CreateDestroyCreateReusesTheEntryAndItsLock) {
  KST_HANDLE a = KST_Sys_CreateHandle();
  ASSERT_NE(a, nullptr);
  CHandleRegistry* registry = KstRegistryForTests();
  PlatLock* lock = registry->FindLock(a);
  ASSERT_EQ(KST_Sys_DestroyHandle(a), KST_OK);
  EXPECT_EQ(registry->FindLock(a), nullptr);
  KST_HANDLE b = KST_Sys_CreateHandle();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(registry->EntryCount(), 1u);
  EXPECT_EQ(registry->FindLock(b), lock);
  EXPECT_EQ(KST_Sys_DestroyHandle(b), KST_OK);
}

TEST(EngineBuild, TeardownTwiceIsHarmless) {
  CEditEngine engine;
  EXPECT_EQ(engine.State(), kKstConstructed);
  ASSERT_EQ(engine.Init(), KST_OK);
  EXPECT_EQ(engine.State(), kKstIdle);
  EXPECT_EQ(engine.Teardown(), KST_OK);
  EXPECT_EQ(engine.Teardown(), KST_OK);
  EXPECT_EQ(engine.Track(1), nullptr);
  EXPECT_EQ(engine.Pool(kDecodedVideo), nullptr);
  ASSERT_EQ(engine.Init(), KST_OK);  // builds again
}

// An engine with one video slice, put straight into its track.
class EngineState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine_.Init(), KST_OK);
    KstSliceEntry clip{};
    clip.path = const_cast<char*>("/clips/a.mp4");
    clip.duration = 4000;
    clip.speed = 1.0f;
    ASSERT_EQ(engine_.Track(1)->Insert(clip, -1), 1);
  }
  // Puts a frame into a pool and passes it to the consumer's side.
  void ShowFrame(CFramePool* pool, uint32_t time) {
    FrameSlot* slot = pool->GetWritableSlot();
    ASSERT_NE(slot, nullptr);
    slot->dataLength = 16;
    slot->header->timelineTime = time;
    ASSERT_EQ(pool->CommitSlot(), 1);
  }
  CEditEngine engine_;
};

TEST_F(EngineState, PlayPauseStopAndSeek) {
  KST_PLAY_POSITION at{};
  at.mode = 1;
  at.time = 1000;
  struct Step {
    const char* what;
    uint32_t result, state;
  };
  auto check = [this](const Step& s, uint32_t result) {
    EXPECT_EQ(result, s.result) << s.what;
    EXPECT_EQ(engine_.State(), s.state) << s.what;
  };
  check({"seek from idle stays seeking", KST_OK, kKstSeeking}, engine_.SetPlayPosition(&at));
  check({"play", KST_OK, kKstPlaying}, engine_.Play());
  check({"play while playing", KST_OK, kKstPlaying}, engine_.Play());
  check({"resume while playing", KST_ERR_CALLORDER, kKstPlaying}, engine_.Pause(0));
  check({"pause", KST_OK, kKstPaused}, engine_.Pause(1));
  check({"pause twice", KST_ERR_CALLORDER, kKstPaused}, engine_.Pause(1));
  check({"pause flag 2", KST_ERR_PARAMETER, kKstPaused}, engine_.Pause(2));
  check({"seek while paused", KST_OK, kKstPaused}, engine_.SetPlayPosition(&at));
  at.mode = 2;
  check({"seek mode 2", KST_ERR_SUPPORT, kKstPaused}, engine_.SetPlayPosition(&at));
  check({"stop", KST_OK, kKstStopped}, engine_.Stop());
  check({"stop while stopped", KST_OK, kKstStopped}, engine_.Stop());
  check({"resume from stopped", KST_OK, kKstPlaying}, engine_.Pause(0));
  check({"seek with no position", KST_ERR_PARAMETER, kKstPlaying}, engine_.SetPlayPosition(nullptr));
  check({"export stop while playing", KST_ERR_CALLORDER, kKstPlaying}, engine_.StopMux(0));
  check({"pictures-to-clip stop without a job", KST_OK, kKstPlaying}, engine_.StopMux(1));
  check({"stop mode 2", KST_ERR_PARAMETER, kKstPlaying}, engine_.StopMux(2));

  ASSERT_EQ(engine_.Track(1)->Delete(1), 1);
  check({"pause with no video", KST_ERR_CALLORDER, kKstPlaying}, engine_.Pause(1));
  check({"stop with no video", KST_OK, kKstStopped}, engine_.Stop());
  check({"play with no video", KST_ERR_CALLORDER, kKstStopped}, engine_.Play());
}

// Play, pause, seek and stop would take the stages out of a running export.
TEST_F(EngineState, PreviewCallsAreRefusedWhileExporting) {
  ASSERT_EQ(engine_.SetState(kKstExporting), KST_OK);
  KST_PLAY_POSITION at{};
  at.mode = 1;
  EXPECT_EQ(engine_.Play(), KST_ERR_CALLORDER);
  EXPECT_EQ(engine_.Pause(1), KST_ERR_CALLORDER);
  EXPECT_EQ(engine_.Pause(0), KST_ERR_CALLORDER);
  EXPECT_EQ(engine_.SetPlayPosition(&at), KST_ERR_CALLORDER);
  EXPECT_EQ(engine_.Stop(), KST_ERR_CALLORDER);
  EXPECT_EQ(engine_.State(), kKstExporting);
  EXPECT_EQ(engine_.StopMux(0), KST_OK);
  EXPECT_EQ(engine_.State(), kKstStopped);
}

// Stopping empties the pools but keeps the frame last shown; seeking empties
// the decoded pools.
TEST_F(EngineState, StopKeepsTheLastShownFrame) {
  // Before the first play the stages take nothing from the pools.
  CFramePool* composed = engine_.Pool(kComposedVideo);
  ShowFrame(composed, 33);
  ShowFrame(composed, 66);
  ASSERT_NE(composed->GetReadableSlot(), nullptr);
  ASSERT_EQ(composed->ReleaseSlot(), 1);
  for (int i : {kDecodedVideo, kDecodedAudio, kNextSliceVideo}) ShowFrame(engine_.Pool(i), 10);
  ASSERT_EQ(engine_.Stop(), KST_OK);
  EXPECT_EQ(composed->GetFilledCount(), 0);
  FrameSlot* last = composed->GetLastSlot();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->header->timelineTime, 33u);

  ASSERT_EQ(engine_.Play(), KST_OK);
  for (int i : {kDecodedVideo, kDecodedAudio, kNextSliceVideo, kMixedAudio}) ShowFrame(engine_.Pool(i), 20);
  KST_PLAY_POSITION at{};
  at.mode = 1;
  at.time = 500;
  std::map<int, uint64_t> before;
  for (int i : {kDecodedVideo, kDecodedAudio, kNextSliceVideo, kMixedAudio}) before[i] = engine_.Pool(i)->Generation();
  ASSERT_EQ(engine_.SetPlayPosition(&at), KST_OK);
  EXPECT_EQ(engine_.State(), kKstPlaying);
  // The seek emptied every pool (the running stages may since have put the
  // empty timeline's end frame in again, so the flush is read from each
  // pool's generation, not from its fill).
  for (int i : {kDecodedVideo, kDecodedAudio, kNextSliceVideo, kMixedAudio}) {
    EXPECT_GT(engine_.Pool(i)->Generation(), before[i]) << i;
  }
}

// A stop gives the memory of the preview's frames back: each pool written
// through as a preview fills it, then stopped, keeps only the frame last
// shown (in the composed pool's last-frame slot), intact.
TEST_F(EngineState, StopGivesThePoolsMemoryBack) {
  long slotBytes = 0, written = 0;
  for (int i = 0; i < kPoolCount; ++i) {
    CFramePool* pool = engine_.Pool(i);
    for (uint32_t n = 1;; ++n) {
      FrameSlot* slot = pool->GetWritableSlot();
      if (!slot) break;
      std::memset(slot->data, static_cast<int>(n), slot->dataCapacity);
      slot->dataLength = slot->dataCapacity;
      slot->header->timelineTime = n;
      ASSERT_EQ(pool->CommitSlot(), 1);
      if (i == kComposedVideo) slotBytes = slot->dataCapacity;
    }
    written += pool->ResidentBytes();
  }
  CFramePool* composed = engine_.Pool(kComposedVideo);
  ASSERT_NE(composed->GetReadableSlot(), nullptr);
  ASSERT_EQ(composed->ReleaseSlot(), 1);  // frame 1 shown
  ASSERT_GT(written, 150L << 20);

  ASSERT_EQ(engine_.Stop(), KST_OK);
  long kept = 0;
  for (int i = 0; i < kPoolCount; ++i) kept += engine_.Pool(i)->ResidentBytes();
  // Besides that frame, at most the partial pages at either end of each of
  // the some hundred buffers.
  EXPECT_LE(kept, slotBytes + (1L << 20));
  FrameSlot* last = composed->GetLastSlot();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->header->timelineTime, 1u);
  EXPECT_EQ(last->data[slotBytes - 1], 1);
}

}  // namespace
