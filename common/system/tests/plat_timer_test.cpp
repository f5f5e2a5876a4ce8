// Timers and stopwatches driven by a fake time source: the tests move the
// clock and wait until the timer thread has settled, never for real time.
#include "plat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "studio_test.h"

namespace {

// A counter that moves only when the test says so: 10 MHz, so conversions to
// milliseconds are exercised. Each time a timer thread goes to wait, the clock
// notes the deadline, so a test can wait until the thread has done every tick
// that is due and is waiting for a later one.
class FakeClock : public PlatTimeSource {
 public:
  static constexpr uint64_t kHz = 10000000;
  uint64_t Frequency() override { return frequency; }
  uint64_t Counter() override { return now.load(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t deadline) override {
    {
      std::lock_guard<std::mutex> lk(mutex_);
      ++waits_;
      lastDeadline_ = deadline;
    }
    waited_.notify_all();
    // The timer re-reads the counter after a short wait; the fake clock does
    // not wake it when it moves.
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  void AdvanceMs(uint64_t ms) { now += ms * kHz / 1000; }

  // For a single timer thread: waits until it has gone to wait again since
  // this call began, for a deadline after the current count. Every tick due by
  // now has then been made, and no other comes until the clock moves. False
  // when that does not happen within ten seconds.
  bool Settled() {
    std::unique_lock<std::mutex> lk(mutex_);
    const uint64_t mark = waits_;
    return waited_.wait_for(lk, std::chrono::seconds(10),
                            [&] { return waits_ > mark && lastDeadline_ > now.load(); });
  }

  std::atomic<uint64_t> now{0};
  uint64_t frequency = kHz;

 private:
  std::mutex mutex_;
  std::condition_variable waited_;
  uint64_t waits_ = 0, lastDeadline_ = 0;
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
  struct Step {
    const char* what;
    uint32_t newPeriodMs;  // 0 keeps the period
    uint64_t advanceMs;
    int ticks;
  } const steps[] = {
      {"first tick at once", 0, 0, 1},
      {"not before the period", 0, 39, 1},
      {"one period", 0, 1, 2},
      {"ten periods at once: the missed ticks are dropped", 0, 400, 3},
      {"a new period re-arms the timer: a tick at once", 10, 0, 4},
      {"not before the new period", 0, 9, 4},
      {"the new period", 0, 1, 5},
  };
  for (const Step& step : steps) {
    if (step.newPeriodMs) {
      EXPECT_EQ(Plat_SetTimerPeriod(t, step.newPeriodMs), 0) << step.what;
    }
    clock_.AdvanceMs(step.advanceMs);
    ASSERT_TRUE(clock_.Settled()) << step.what;
    EXPECT_EQ(ticks.load(), step.ticks) << step.what;
  }
  EXPECT_EQ(Plat_DestroyTimer(t), 0);  // joins the timer thread
  const int after = ticks.load();
  clock_.AdvanceMs(100);
  EXPECT_EQ(ticks.load(), after);  // no thread is left to call back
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
  EXPECT_TRUE(studio_test::WaitUntil([&] { return ticks >= 2; }));  // both fire at once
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
