// An idle engine sleeps: its stage threads wait on their signals and pools,
// so over two seconds they come back from a wait only a handful of times
// (the engine counts every return from a wait that blocked).
#include <gtest/gtest.h>

#include <chrono>

#include "edit_engine.h"
#include "tests/idle_wakeups.h"

namespace {

TEST(IdleEngine, StageThreadsSleepUntilTold) {
  CEditEngine engine;
  ASSERT_EQ(engine.Init(), KST_OK);
  // Threads on their way to their first wait are allowed one span; threads
  // that poll wake in every span.
  EXPECT_LT(FewestWakeups(std::chrono::seconds(2), 9), 10u) << "fewer than 5 a second";
  // A stop on the empty timeline wakes each stage once, and they sleep again.
  EXPECT_EQ(engine.Stop(), KST_OK);
  EXPECT_LT(FewestWakeups(std::chrono::seconds(2), 9), 10u);
  EXPECT_EQ(engine.Teardown(), KST_OK);
}

}  // namespace
