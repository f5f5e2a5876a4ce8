// The worker pools with synthetic jobs: the frame pool keeps the output turn
// in submission order and drops nothing; the slice pool runs every job of a
// batch and keeps a row behind the row above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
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

struct RowBench {
  HevcSlicePool* pool;
  int columns;
  std::mutex lock;
  std::vector<int> progress;  // per row: columns done
  std::atomic<int> violations{0};
};

int32_t RowJob(void* user, void* args, int32_t job, int32_t thread) {
  (void)args;
  (void)thread;
  RowBench* b = static_cast<RowBench*>(user);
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
