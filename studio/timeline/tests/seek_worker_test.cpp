// The seek worker without an engine or a window: a seek call that holds
// until the test lets it go shows which positions are dropped, the order of
// seeks and posted steps, and an end while a seek runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SeekWorker.h"
#include "studio_qt_test.h"

namespace {

// The engine's seek stand-in: records each call and holds it until released.
class HeldSeeks {
 public:
  bool Seek(uint32_t timeMs, SeekWorker::Shown* shown) {
    std::unique_lock<std::mutex> guard(lock_);
    log_.push_back("seek " + std::to_string(timeMs));
    ++started_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return released_ >= started_; });
    shown->timeMs = timeMs;
    return timeMs != kRefused;
  }
  void Step(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back(name);
  }
  // Waits (bounded) until n seeks have started.
  bool WaitStarted(int n) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return started_ >= n; });
  }
  void Release(int n) {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = n;
    changed_.notify_all();
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
  }

  static constexpr uint32_t kRefused = 999;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  int started_ = 0;
  int released_ = 0;
};

using Log = std::vector<std::string>;

struct WorkerCase {
  const char* name;
  // What is asked while the first seek (to 1) runs.
  std::function<void(SeekWorker&, HeldSeeks&)> ask;
  Log expected;
  std::vector<std::pair<uint32_t, bool>> shown;  // PositionShown, in order
};

TEST(SeekWorkerTest, DropsOvertakenSeeksAndKeepsTheOrderOfSteps) {
  const WorkerCase cases[] = {
      {"the latest of several waiting seeks runs",
       [](SeekWorker& w, HeldSeeks&) {
         w.Seek(2);
         w.Seek(3);
         w.Seek(4);
       },
       {"seek 1", "seek 4"},
       {{1, true}, {4, true}}},
      {"a step is never dropped and seeks do not pass it",
       [](SeekWorker& w, HeldSeeks& h) {
         w.Seek(2);
         w.Post([&h] { h.Step("play"); });
         w.Seek(3);
         w.Seek(5);
         w.Post([&h] { h.Step("pause"); });
       },
       {"seek 1", "seek 2", "play", "seek 5", "pause"},
       {{1, true}, {2, true}, {5, true}}},
      {"a refused seek is reported as refused",
       [](SeekWorker& w, HeldSeeks&) { w.Seek(HeldSeeks::kRefused); },
       {"seek 1", "seek 999"},
       {{1, true}, {HeldSeeks::kRefused, false}}},
  };
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeldSeeks held;
    std::vector<std::pair<uint32_t, bool>> shown;
    QObject receiver;
    SeekWorker worker([&held](uint32_t t, SeekWorker::Shown* s) { return held.Seek(t, s); });
    // Queued to this (the GUI) thread, as the program's receivers are.
    QObject::connect(&worker, &SeekWorker::PositionShown, &receiver,
                     [&](quint32 wanted, bool ok, int, quint32, quint32 timeMs, quint32) {
                       if (ok) {
                         EXPECT_EQ(timeMs, wanted);
                       }
                       shown.emplace_back(wanted, ok);
                     });
    EXPECT_FALSE(worker.Busy());
    uint32_t latest = 0;
    EXPECT_FALSE(worker.LatestWanted(&latest));
    worker.Seek(1);
    ASSERT_TRUE(held.WaitStarted(1));
    EXPECT_TRUE(worker.Busy());
    c.ask(worker, held);
    ASSERT_TRUE(worker.LatestWanted(&latest));
    EXPECT_EQ(latest, c.shown.back().first);
    held.Release(100);
    ASSERT_TRUE(studio_test::QtWaitUntil([&] { return shown.size() >= c.shown.size() && !worker.Busy(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(held.Log(), c.expected);
    EXPECT_EQ(shown, c.shown);
  }
}

// A seek is reported before the worker goes idle: a receiver on the worker's
// thread finds it still busy, and one on this thread has the report queued
// by the time WaitIdle returns (as Edt_GetPlayPosition relies on).
TEST(SeekWorkerTest, ReportsASeekBeforeGoingIdle) {
  HeldSeeks held;
  held.Release(100);
  SeekWorker worker([&held](uint32_t t, SeekWorker::Shown* s) { return held.Seek(t, s); });
  std::vector<bool> busyWhileReported;  // written on the worker's thread, read after WaitIdle
  QObject::connect(
      &worker, &SeekWorker::PositionShown, &worker,
      [&](quint32, bool, int, quint32, quint32, quint32) { busyWhileReported.push_back(worker.Busy()); },
      Qt::DirectConnection);
  QObject receiver;
  std::vector<uint32_t> shown;
  QObject::connect(&worker, &SeekWorker::PositionShown, &receiver,
                   [&](quint32 wanted, bool, int, quint32, quint32, quint32) { shown.push_back(wanted); });
  for (uint32_t t : {10u, 20u, HeldSeeks::kRefused}) {
    worker.Seek(t);
    worker.WaitIdle();
    QCoreApplication::processEvents();
    ASSERT_FALSE(shown.empty()) << t;
    EXPECT_EQ(shown.back(), t);
  }
  EXPECT_EQ(shown, (std::vector<uint32_t>{10, 20, HeldSeeks::kRefused}));
  EXPECT_EQ(busyWhileReported, (std::vector<bool>{true, true, true}));
}

// Ending the worker (or cancelling) while a seek runs: what waits is dropped,
// the running seek ends, and nothing runs after. The held seek is let go
// when the worker drops the waiting step, so the end surely came while it ran.
TEST(SeekWorkerTest, EndAndCancelWhileASeekRuns) {
  struct ReleaseWhenDropped {
    explicit ReleaseWhenDropped(HeldSeeks* h) : held(h) {}
    ~ReleaseWhenDropped() { held->Release(1); }
    HeldSeeks* held;
  };
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
    HeldSeeks held;
    auto worker = std::make_unique<SeekWorker>([&held](uint32_t t, SeekWorker::Shown* s) { return held.Seek(t, s); });
    worker->Seek(1);
    ASSERT_TRUE(held.WaitStarted(1));
    worker->Seek(2);
    worker->Post([&held, dropped = std::make_shared<ReleaseWhenDropped>(&held)] {
      held.Step("play");
    });
    if (destroy) {
      worker.reset();  // returns once the running seek has ended
      EXPECT_EQ(held.Log(), (Log{"seek 1"}));
      continue;
    }
    worker->Cancel();
    EXPECT_FALSE(worker->Busy());
    EXPECT_EQ(held.Log(), (Log{"seek 1"}));
    // A cancelled worker takes new seeks.
    held.Release(2);
    worker->Seek(7);
    worker->WaitIdle();
    EXPECT_FALSE(worker->Busy());
    EXPECT_EQ(held.Log(), (Log{"seek 1", "seek 7"}));
  }
}

}  // namespace
