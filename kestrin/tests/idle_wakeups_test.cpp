// An idle engine sleeps: its stage threads wait on their signals and pools,
// so over two seconds they come back from a wait only a handful of times.
// Two counts: the engine's own (every return from a wait that blocked) and
// the kernel's context switches of every thread but the test's, which also
// sees the threads of the Gorvel sessions a paused clip holds.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "edit_engine.h"
#include "kst_signal.h"
#include "studio_test.h"
#include "tests/recording_backends.h"

namespace {

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x2c00011});

// Context switches so far of every thread of the process but the calling one.
uint64_t OtherThreadSwitches() {
  const std::string self = std::to_string(gettid());
  uint64_t sum = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long n = 0;
      if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &n) == 1 ||
          std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &n) == 1) {
        sum += n;
      }
    }
    std::fclose(f);
  }
  closedir(dir);
  return sum;
}

struct Wakeups {
  uint64_t engine, kernel;
};

// Wake-ups over the span; the bound of the tests below (10 in 2 s) leaves
// a wide margin to what a polling thread makes (a 10 ms poll: 200).
Wakeups WakeupsOver(std::chrono::milliseconds span) {
  const uint64_t engine = KstWakeups(), kernel = OtherThreadSwitches();
  std::this_thread::sleep_for(span);
  return {KstWakeups() - engine, OtherThreadSwitches() - kernel};
}

TEST(IdleEngine, StageThreadsSleepUntilTold) {
  CEditEngine engine;
  ASSERT_EQ(engine.Init(), KST_OK);
  // Let the threads reach their first wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(WakeupsOver(std::chrono::seconds(2)).engine, 10u) << "fewer than 5 a second";
  // A stop on the empty timeline wakes each stage once, and they sleep again.
  EXPECT_EQ(engine.Stop(), KST_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(WakeupsOver(std::chrono::seconds(2)).engine, 10u);
  EXPECT_EQ(engine.Teardown(), KST_OK);
}

// Paused in the middle of a clip, every stage and the clip's decoding
// session wait without a timeout until play, seek or stop; play then goes on
// to the end of the edit.
TEST(IdleEngine, PausedClipSleepsAndPlaysOn) {
  RecordingBackends backends(kWindow, 1u << 26);
  CEditEngine engine;
  ASSERT_EQ(engine.Init(), KST_OK);
  const std::string clip = studio_test::MediaPath("edits/cut_48000.mp4");
  KST_VIDEO_SLICE_INFOR v{};
  v.path = const_cast<char*>(clip.c_str());
  v.duration = 1500;
  v.volume = 128;
  KST_SLICE_INFOR s{KST_SLICE_VIDEO, &v};
  ASSERT_EQ(engine.InsertSlice(0, -1, &s), KST_OK);
  ASSERT_EQ(engine.UpdateOutputFormat(), KST_OK);
  ASSERT_EQ(engine.SetPlayWindow(0, kWindow), KST_OK);
  std::atomic<int> ended{0};
  engine.SetPlayEndCallback([](void* user) { static_cast<std::atomic<int>*>(user)->store(1); }, &ended);
  ASSERT_EQ(engine.Play(), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] {
    KST_PLAY_POSITION p{};
    return engine.GetPlayPosition(&p) == KST_OK && p.time >= 300;
  }));
  ASSERT_EQ(engine.Pause(1), KST_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Wakeups paused = WakeupsOver(std::chrono::seconds(2));
  EXPECT_LT(paused.engine, 10u) << "fewer than 5 a second";
  EXPECT_LT(paused.kernel, 10u) << "fewer than 5 a second";
  EXPECT_EQ(ended.load(), 0);
  ASSERT_EQ(engine.Pause(0), KST_OK);
  EXPECT_TRUE(studio_test::WaitUntil([&] { return ended.load() == 1; }));
  EXPECT_EQ(engine.Teardown(), KST_OK);
}

}  // namespace
