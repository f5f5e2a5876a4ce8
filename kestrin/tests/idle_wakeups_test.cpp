// An idle engine sleeps: its stage threads wait on their signals and pools,
// so over two seconds they come back from a wait only a handful of times
// (the engine counts every return from a wait that blocked).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "edit_engine.h"
#include "kst_signal.h"

namespace {

uint64_t WakeupsOver(std::chrono::milliseconds span) {
  const uint64_t before = KstWakeups();
  std::this_thread::sleep_for(span);
  return KstWakeups() - before;
}

TEST(IdleEngine, StageThreadsSleepUntilTold) {
  CEditEngine engine;
  ASSERT_EQ(engine.Init(), KST_OK);
  // Let the threads reach their first wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(WakeupsOver(std::chrono::seconds(2)), 10u) << "fewer than 5 a second";
  // A stop on the empty timeline wakes each stage once, and they sleep again.
  EXPECT_EQ(engine.Stop(), KST_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(WakeupsOver(std::chrono::seconds(2)), 10u);
  EXPECT_EQ(engine.Teardown(), KST_OK);
}

}  // namespace
