// The worker pools with synthetic jobs: the frame pool keeps the output turn
// in submission order, drops nothing and wakes progress waiters at their row;
// the slice pool runs every job of a batch and keeps a row behind the row
// above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hevc/hevc_pool.h"

namespace {

// Frame jobs: each announces its picture, may wait at a gate, then records
// itself under the output turn.
struct FrameBench {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<int> order;
  std::vector<int> open;      // gates the test has opened
  std::vector<int> waiting;   // jobs waiting for their turn
  std::vector<int> gated;     // jobs that wait for their gate
  HevcFramePool* pool = nullptr;
};

struct FrameJob {
  FrameBench* bench;
  int id;
};

bool RunFrameJob(void* user, int32_t worker, void* job) {
  FrameBench* b = static_cast<FrameBench*>(user);
  const FrameJob* j = static_cast<FrameJob*>(job);
  HevcFramePool_PictureStarted(b->pool, worker);
  {
    std::unique_lock<std::mutex> hold(b->lock);
    if (std::count(b->gated.begin(), b->gated.end(), j->id)) {
      b->cv.wait(hold, [&] { return std::count(b->open.begin(), b->open.end(), j->id) > 0; });
    }
    b->waiting.push_back(j->id);
    b->cv.notify_all();
  }
  HevcFramePool_WaitTurn(b->pool, worker);
  {
    std::lock_guard<std::mutex> hold(b->lock);
    b->order.push_back(j->id);
    b->cv.notify_all();
  }
  HevcFramePool_PassTurn(b->pool, worker);
  return j->id % 5 == 4;  // some jobs report failure; the worker stays usable
}

}  // namespace

TEST(HevcPool, FrameWorkersKeepSubmissionOrderAndDropNothing) {
  for (int workers : {1, 2, 3, 8}) {
    auto pool = std::make_unique<HevcFramePool>();
    FrameBench bench;
    bench.pool = pool.get();
    std::atomic<int32_t> abort{0};
    ASSERT_EQ(HevcFramePool_Start(pool.get(), workers, RunFrameJob, &bench, &abort), 0);
    std::vector<FrameJob> jobs(40);
    for (int i = 0; i < 40; ++i) {
      jobs[i] = {&bench, i};
      ASSERT_EQ(HevcFramePool_Submit(pool.get(), &jobs[i]), 0);  // waits, never refuses
    }
    HevcFramePool_WaitIdle(pool.get());
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[i] = i;
    EXPECT_EQ(bench.order, expected) << workers;
    HevcFramePool_Stop(pool.get());
  }
}

TEST(HevcPool, LaterJobFinishingFirstWaitsForItsTurn) {
  auto pool = std::make_unique<HevcFramePool>();
  FrameBench bench;
  bench.pool = pool.get();
  bench.gated = {0};
  ASSERT_EQ(HevcFramePool_Start(pool.get(), 2, RunFrameJob, &bench, nullptr), 0);
  FrameJob a{&bench, 0}, b{&bench, 1};
  ASSERT_EQ(HevcFramePool_Submit(pool.get(), &a), 0);
  ASSERT_EQ(HevcFramePool_Submit(pool.get(), &b), 0);
  {
    std::unique_lock<std::mutex> hold(bench.lock);
    bench.cv.wait(hold, [&] { return std::count(bench.waiting.begin(), bench.waiting.end(), 1) > 0; });
    EXPECT_TRUE(bench.order.empty());  // job 1 is done but may not go before job 0
    bench.open.push_back(0);
    bench.cv.notify_all();
  }
  HevcFramePool_WaitIdle(pool.get());
  EXPECT_EQ(bench.order, (std::vector<int>{0, 1}));
  HevcFramePool_Stop(pool.get());
}

TEST(HevcPool, AbortWakesAWorkerWaitingForItsTurn) {
  auto pool = std::make_unique<HevcFramePool>();
  FrameBench bench;
  bench.pool = pool.get();
  bench.gated = {0};
  std::atomic<int32_t> abort{0};
  ASSERT_EQ(HevcFramePool_Start(pool.get(), 2, RunFrameJob, &bench, &abort), 0);
  FrameJob a{&bench, 0}, b{&bench, 1};
  ASSERT_EQ(HevcFramePool_Submit(pool.get(), &a), 0);
  ASSERT_EQ(HevcFramePool_Submit(pool.get(), &b), 0);
  {
    std::unique_lock<std::mutex> hold(bench.lock);
    bench.cv.wait(hold, [&] { return std::count(bench.waiting.begin(), bench.waiting.end(), 1) > 0; });
  }
  abort.store(1);
  HevcFramePool_WakeAll(pool.get());
  {
    std::unique_lock<std::mutex> hold(bench.lock);
    bench.cv.wait(hold, [&] { return !bench.order.empty(); });
    EXPECT_EQ(bench.order.front(), 1);  // it went on without its turn
    bench.open.push_back(0);
    bench.cv.notify_all();
  }
  FrameJob c{&bench, 2};
  EXPECT_EQ(HevcFramePool_Submit(pool.get(), &c), -1);  // nothing is taken after an abort
  HevcFramePool_Stop(pool.get());
  EXPECT_EQ(bench.order.size(), 2u);
}

namespace {

// A picture's progress on worker 0, reported in steps the test lets the job
// take; then the job holds its worker until the test lets it end.
struct ProgressBench {
  std::mutex lock;
  std::condition_variable cv;
  int step = 0;
  int announced = 0;           // waiter threads about to wait
  std::vector<int32_t> woken;  // the values whose waiters returned, in order
  std::atomic<int32_t> progress{-1};
  HevcFramePool* pool = nullptr;
};

constexpr int32_t kProgressSteps[] = {20, 60, 0x7FFFFFFF};

bool RunProgressJob(void* user, int32_t worker, void*) {
  ProgressBench* b = static_cast<ProgressBench*>(user);
  HevcFramePool_PictureStarted(b->pool, worker);
  for (int i = 0; i < 3; ++i) {
    {
      std::unique_lock<std::mutex> hold(b->lock);
      b->cv.wait(hold, [&] { return b->step > i; });
    }
    // The last value is stored before it is reported, as a finished
    // picture's is.
    if (kProgressSteps[i] == 0x7FFFFFFF) b->progress.store(0x7FFFFFFF);
    HevcFramePool_ReportProgress(b->pool, worker, &b->progress, kProgressSteps[i]);
  }
  {
    std::unique_lock<std::mutex> hold(b->lock);
    b->cv.wait(hold, [&] { return b->step > 3; });
  }
  HevcFramePool_WaitTurn(b->pool, worker);
  HevcFramePool_PassTurn(b->pool, worker);
  return false;
}

}  // namespace

// Waiters for different rows of a picture sleep until their row is reported,
// each then and none before; the completion of the picture wakes its waiters
// while the worker is still busy with it.
TEST(HevcPool, ProgressWakesEachWaiterWhenItsRowIsReported) {
  auto pool = std::make_unique<HevcFramePool>();
  ProgressBench bench;
  bench.pool = pool.get();
  ASSERT_EQ(HevcFramePool_Start(pool.get(), 2, RunProgressJob, &bench, nullptr), 0);
  int job = 0;
  ASSERT_EQ(HevcFramePool_Submit(pool.get(), &job), 0);
  const int32_t wanted[] = {0x7FFFFFFF, 50, 10, 60};
  std::vector<std::thread> waiters;
  for (int32_t value : wanted) {
    waiters.emplace_back([&bench, value] {
      {
        std::lock_guard<std::mutex> hold(bench.lock);
        ++bench.announced;
        bench.cv.notify_all();
      }
      HevcFramePool_WaitProgress(bench.pool, 0, &bench.progress, value);
      std::lock_guard<std::mutex> hold(bench.lock);
      bench.woken.push_back(value);
      bench.cv.notify_all();
    });
  }
  const std::vector<int32_t> expected[] = {{10}, {10, 50, 60}, {10, 50, 60, 0x7FFFFFFF}};
  {
    std::unique_lock<std::mutex> hold(bench.lock);
    bench.cv.wait(hold, [&] { return bench.announced == 4; });
    for (int i = 0; i < 3; ++i) {
      bench.step = i + 1;
      bench.cv.notify_all();
      const size_t count = expected[i].size();
      EXPECT_TRUE(bench.cv.wait_for(hold, std::chrono::seconds(20), [&] { return bench.woken.size() >= count; }))
          << "step " << i;
      std::vector<int32_t> woken = bench.woken;
      std::sort(woken.begin(), woken.end());
      EXPECT_EQ(woken, expected[i]) << "step " << i;
    }
    bench.step = 4;  // the job ends, which wakes any waiter left
    bench.cv.notify_all();
  }
  for (std::thread& t : waiters) t.join();
  HevcFramePool_WaitIdle(pool.get());
  HevcFramePool_Stop(pool.get());
}

namespace {

struct RowBench {
  HevcSlicePool* pool;
  int columns;
  std::mutex lock;
  std::vector<int> progress;  // per row: columns done
  std::atomic<int> violations{0};
  int earlyRow = -1;          // a row that ends before its first column
};

int32_t RowJob(void* user, void* args, int32_t job, int32_t thread) {
  (void)args;
  (void)thread;
  RowBench* b = static_cast<RowBench*>(user);
  if (job == b->earlyRow) {
    {
      std::lock_guard<std::mutex> hold(b->lock);
      b->progress[job] = b->columns;
    }
    HevcSlicePool_ReportRow(b->pool, job, 0x7FFFFFFF);
    return job * 3;
  }
  for (int c = 0; c < b->columns; ++c) {
    HevcSlicePool_WaitRow(b->pool, job, 2);
    {
      std::lock_guard<std::mutex> hold(b->lock);
      // The row above is two columns ahead, or done.
      if (job > 0 && b->progress[job - 1] < std::min(c + 2, b->columns)) ++b->violations;
      b->progress[job] = c + 1;
    }
    HevcSlicePool_ReportRow(b->pool, job, c + 1 == b->columns ? 0x7FFFFFFF : 1);
  }
  return job * 3;
}

int32_t Plain(void*, void*, int32_t job, int32_t) { return job + 100; }

}  // namespace

TEST(HevcPool, SliceThreadsRunEveryJobAndRowsFollowTheRowAbove) {
  for (int threads : {1, 2, 4, 8}) {
    auto pool = std::make_unique<HevcSlicePool>();
    std::vector<int32_t> rows(64, 0);
    ASSERT_EQ(HevcSlicePool_Start(pool.get(), threads, rows.data(), 64), 0);
    for (int batch = 0; batch < 3; ++batch) {
      std::vector<int32_t> results(50, -1);
      HevcSlicePool_Execute(pool.get(), Plain, nullptr, nullptr, results.data(), 50, 50);
      for (int i = 0; i < 50; ++i) ASSERT_EQ(results[i], i + 100);
    }
    RowBench bench;
    bench.pool = pool.get();
    bench.columns = 12;
    bench.progress.assign(20, 0);
    HevcSlicePool_ResetRows(pool.get(), 64);
    std::vector<int32_t> results(20, -1);
    HevcSlicePool_Execute(pool.get(), RowJob, &bench, nullptr, results.data(), 20, 20);
    EXPECT_EQ(bench.violations.load(), 0) << threads;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i], i * 3);
    HevcSlicePool_Execute(pool.get(), Plain, nullptr, nullptr, nullptr, 0, 0);  // nothing to do
    HevcSlicePool_Stop(pool.get());
  }
}

namespace {

// The row-end notices of a batch: whether two overlapped, whether the count
// of finished rows ever fell or named a row that had not ended, and the last
// count.
struct NoticeBench {
  RowBench* rows = nullptr;
  std::atomic<int> inside{0};
  int overlaps = 0, fell = 0, unended = 0, last = 0, calls = 0;
};

void Notice(void* user, int32_t finished) {
  NoticeBench* n = static_cast<NoticeBench*>(user);
  if (n->inside.fetch_add(1) != 0) ++n->overlaps;
  ++n->calls;
  if (finished < n->last) ++n->fell;
  n->last = finished;
  {
    std::lock_guard<std::mutex> hold(n->rows->lock);
    for (int i = 0; i < finished; ++i) {
      const bool ended = static_cast<size_t>(i) < n->rows->progress.size() &&
                         n->rows->progress[static_cast<size_t>(i)] == n->rows->columns;
      if (!ended) ++n->unended;
    }
  }
  n->inside.fetch_sub(1);
}

}  // namespace

// The row-end notice is called one call at a time, with the leading rows of
// the batch that have ended (a row that ends early does not count before the
// rows above it, rows of an earlier, longer batch never count), and has seen
// every row of the batch when the batch returns.
TEST(HevcPool, RowEndNoticeSeesTheEndedRowsInOrderOneCallAtATime) {
  struct Case {
    int rows, earlyRow;
  };
  for (int threads : {1, 2, 4, 8}) {
    auto pool = std::make_unique<HevcSlicePool>();
    std::vector<int32_t> words(64, 0);
    ASSERT_EQ(HevcSlicePool_Start(pool.get(), threads, words.data(), 64), 0);
    for (const Case& k : {Case{24, -1}, Case{10, 4}, Case{17, 0}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " rows " + std::to_string(k.rows));
      RowBench bench;
      bench.pool = pool.get();
      bench.columns = 9;
      bench.progress.assign(static_cast<size_t>(k.rows), 0);
      bench.earlyRow = k.earlyRow;
      NoticeBench notices;
      notices.rows = &bench;
      HevcSlicePool_SetRowsFinished(pool.get(), Notice, &notices);
      HevcSlicePool_ResetRows(pool.get(), k.rows);
      std::vector<int32_t> results(static_cast<size_t>(k.rows), -1);
      HevcSlicePool_Execute(pool.get(), RowJob, &bench, nullptr, results.data(), k.rows, k.rows);
      HevcSlicePool_SetRowsFinished(pool.get(), nullptr, nullptr);
      EXPECT_EQ(bench.violations.load(), 0);
      EXPECT_EQ(notices.overlaps, 0);
      EXPECT_EQ(notices.fell, 0);
      EXPECT_EQ(notices.unended, 0);
      EXPECT_GT(notices.calls, 0);
      EXPECT_EQ(notices.last, k.rows);
    }
    HevcSlicePool_Stop(pool.get());
  }
}
