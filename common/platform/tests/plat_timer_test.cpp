#include "plat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A counter that moves only when the test says so: 10 MHz, so conversions to
// milliseconds are exercised.
class FakeClock : public PlatTimeSource {
 public:
  static constexpr uint64_t kHz = 10000000;
  uint64_t Frequency() override { return frequency; }
  uint64_t Counter() override { return now.load(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t) override {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  void AdvanceMs(uint64_t ms) { now += ms * kHz / 1000; }

  std::atomic<uint64_t> now{0};
  uint64_t frequency = kHz;
};

class FakeDevice : public PlatTimerDevice {
 public:
  bool GetCaps(uint32_t* lo, uint32_t* hi) override {
    *lo = minPeriod;
    *hi = maxPeriod;
    return true;
  }
  bool BeginPeriod(uint32_t r) override {
    begins.push_back(r);
    return true;
  }
  void EndPeriod(uint32_t r) override { ends.push_back(r); }
  uint32_t minPeriod = 1, maxPeriod = 1000;
  std::vector<uint32_t> begins, ends;
};

class PlatTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Plat_SetTimeSource(&clock_);
    Plat_SetTimerDevice(&device_);
  }
  void TearDown() override {
    Plat_SetTimeSource(nullptr);
    Plat_SetTimerDevice(nullptr);
  }
  FakeClock clock_;
  FakeDevice device_;
};

// Waits in real time for a condition that a timer thread makes true.
template <typename F>
bool Eventually(F condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

void Count(void* user) { ++*static_cast<std::atomic<int>*>(user); }

TEST_F(PlatTimerTest, StopwatchMeasuresFromTheLastMark) {
  clock_.AdvanceMs(5000);
  CPeriodicTimer* sw = Plat_CreateTimer(PLAT_TIMER_STOPWATCH, 0, nullptr, nullptr);
  ASSERT_NE(sw, nullptr);
  uint32_t ms = 0;
  EXPECT_EQ(Plat_TimerElapsed(sw, &ms), 0);
  EXPECT_EQ(ms, 5000u);  // before any mark: from counter 0
  EXPECT_EQ(Plat_TimerMark(sw), 0);
  clock_.AdvanceMs(1234);
  clock_.now += 9999;  // less than a millisecond more
  EXPECT_EQ(Plat_TimerElapsed(sw, &ms), 0);
  EXPECT_EQ(ms, 1234u);
  EXPECT_EQ(Plat_TimerRestart(sw), 0);
  EXPECT_EQ(Plat_TimerElapsed(sw, &ms), 0);
  EXPECT_EQ(ms, 0u);
  clock_.now -= 1;  // a counter below the start is a failure
  EXPECT_EQ(Plat_TimerElapsed(sw, &ms), 1);
  EXPECT_EQ(Plat_TimerElapsed(sw, nullptr), 1);
  EXPECT_EQ(Plat_DestroyTimer(sw), 0);
}

TEST_F(PlatTimerTest, StopwatchCallsFailOnOtherTimers) {
  EXPECT_EQ(Plat_TimerMark(nullptr), 1);
  EXPECT_EQ(Plat_TimerRestart(nullptr), 1);
  EXPECT_EQ(Plat_TimerElapsed(nullptr, nullptr), 1);
  EXPECT_EQ(Plat_SetTimerPeriod(nullptr, 10), 1);
  EXPECT_EQ(Plat_DestroyTimer(nullptr), 1);
  EXPECT_EQ(Plat_CreateTimer(7, 40, nullptr, nullptr), nullptr);

  std::atomic<int> ticks{0};
  CPeriodicTimer* t = Plat_CreateTimer(PLAT_TIMER_EVENT, 40, Count, &ticks);
  ASSERT_NE(t, nullptr);
  uint32_t ms;
  EXPECT_EQ(Plat_TimerMark(t), 1);
  EXPECT_EQ(Plat_TimerElapsed(t, &ms), 1);
  EXPECT_EQ(Plat_DestroyTimer(t), 0);

  clock_.frequency = 0;  // no counter: a stopwatch cannot start
  EXPECT_EQ(Plat_CreateTimer(PLAT_TIMER_STOPWATCH, 0, nullptr, nullptr), nullptr);
}

TEST_F(PlatTimerTest, ThreadTimerTicksAtOnceThenEveryPeriod) {
  std::atomic<int> ticks{0};
  CPeriodicTimer* t = Plat_CreateTimer(PLAT_TIMER_THREAD, 40, Count, &ticks);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(Eventually([&] { return ticks == 1; }));
  clock_.AdvanceMs(39);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), 1);
  clock_.AdvanceMs(1);
  EXPECT_TRUE(Eventually([&] { return ticks == 2; }));
  clock_.AdvanceMs(400);  // ten periods at once: the missed ticks are dropped
  EXPECT_TRUE(Eventually([&] { return ticks >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), 3);

  // A new period re-arms the timer: it fires at once and then every 10 ms.
  EXPECT_EQ(Plat_SetTimerPeriod(t, 10), 0);
  EXPECT_TRUE(Eventually([&] { return ticks == 4; }));
  clock_.AdvanceMs(10);
  EXPECT_TRUE(Eventually([&] { return ticks == 5; }));
  EXPECT_EQ(Plat_DestroyTimer(t), 0);
  const int after = ticks.load();
  clock_.AdvanceMs(100);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), after);  // no callback after destroy returned
}

TEST_F(PlatTimerTest, EventTimersShareOneResolutionRequest) {
  device_.minPeriod = 1;  // raised to 10 ms
  std::atomic<int> ticks{0};
  CPeriodicTimer* a = Plat_CreateTimer(PLAT_TIMER_EVENT, 40, Count, &ticks);
  ASSERT_NE(a, nullptr);
  device_.minPeriod = 25;  // a second timer does not ask again
  CPeriodicTimer* b = Plat_CreateTimer(PLAT_TIMER_EVENT, 20, Count, &ticks);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(device_.begins, std::vector<uint32_t>{10});
  EXPECT_TRUE(Eventually([&] { return ticks >= 2; }));  // both fire at once
  EXPECT_EQ(Plat_SetTimerPeriod(b, 5), 0);  // restarts b; the request stays
  EXPECT_EQ(device_.begins, std::vector<uint32_t>{10});
  EXPECT_EQ(Plat_DestroyTimer(a), 0);
  EXPECT_TRUE(device_.ends.empty());
  EXPECT_EQ(Plat_DestroyTimer(b), 0);
  EXPECT_EQ(device_.ends, std::vector<uint32_t>{10});

  // The resolution is clamped to the device's range.
  device_.begins.clear();
  device_.ends.clear();
  device_.minPeriod = 2;
  device_.maxPeriod = 5;
  CPeriodicTimer* c = Plat_CreateTimer(PLAT_TIMER_EVENT, 40, Count, &ticks);
  ASSERT_NE(c, nullptr);
  Plat_DestroyTimer(c);
  EXPECT_EQ(device_.begins, std::vector<uint32_t>{5});
  EXPECT_EQ(device_.ends, std::vector<uint32_t>{5});
}

}  // namespace
