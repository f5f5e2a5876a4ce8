// The task pool, the lock guard and the upload identifiers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cloud_threading.h"

namespace {

struct Journal {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> started;
  int deleted = 0;
  int stops = 0;
};

class RecordTask : public i_task {
 public:
  RecordTask(Journal* j, int id, bool blocks) : j_(j), id_(id), blocks_(blocks) {}
  ~RecordTask() override {
    std::lock_guard<std::mutex> g(j_->lock);
    ++j_->deleted;
    j_->changed.notify_all();
  }
  void Run() override {
    std::unique_lock<std::mutex> g(j_->lock);
    j_->started.push_back(id_);
    j_->changed.notify_all();
    if (blocks_) j_->changed.wait(g, [&] { return stopped_; });
  }
  void Stop(int reason) override {
    std::lock_guard<std::mutex> g(j_->lock);
    j_->stops += reason;
    stopped_ = true;
    j_->changed.notify_all();
  }

 private:
  Journal* j_;
  int id_;
  bool blocks_;
  bool stopped_ = false;
};

TEST(CloudThreading, PoolRunsEveryTaskInQueueOrder) {
  Journal j;
  {
    i_thread_pool pool(1);  // one worker: the order tasks start in is the queue's
    pool.StartWorkers();  // nothing queued: no worker
    EXPECT_TRUE(pool.AllWorkersStopped());
    for (int i = 0; i < 10; ++i) pool.AddTask(new RecordTask(&j, i, false));
    EXPECT_EQ(pool.GetTaskCount(), 10);
    EXPECT_EQ(pool.StartWorkers(), 0);
    pool.WaitAllFinished();
    EXPECT_TRUE(pool.AllWorkersStopped());
    EXPECT_EQ(pool.GetTaskCount(), 0);
  }
  ASSERT_EQ(j.started.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(j.started[i], i);  // taken from the queue in order
  EXPECT_EQ(j.deleted, 10);
}

TEST(CloudThreading, StopAllStopsTheRunningTaskAndDropsTheQueue) {
  Journal j;
  i_thread_pool pool(1);
  pool.AddTask(new RecordTask(&j, 0, true));
  for (int i = 1; i < 4; ++i) pool.AddTask(new RecordTask(&j, i, false));
  pool.StartWorkers();
  {
    std::unique_lock<std::mutex> g(j.lock);
    j.changed.wait(g, [&] { return !j.started.empty(); });
  }
  pool.StopAll();
  EXPECT_EQ(j.stops, 1);
  EXPECT_EQ(j.started.front(), 0);
  EXPECT_EQ(j.started.size(), 1u);
  EXPECT_EQ(j.deleted, 4);  // run or not, every task is deleted
  EXPECT_EQ(pool.GetTaskCount(), 0);
}

TEST(CloudThreading, GuardReleasesOnceAndLockIsRecursive) {
  i_mutex m;
  {
    i_mutex_guard outer(&m);
    i_mutex_guard inner(&m);  // the same thread takes it again
    inner.Release();
    inner.Release();  // harmless
  }
  std::atomic<bool> taken{false};
  std::thread other([&] {
    i_mutex_guard g(&m);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
  i_mutex_guard none(nullptr);
}

TEST(CloudThreading, GuidsAreWellFormedAndUnique) {
  // "{8-4-4-4-12}", the third group in lowercase hex, the others uppercase.
  auto wellFormed = [](const std::string& g) {
    if (g.size() != 38 || g.front() != '{' || g.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
      const char c = g[i];
      if (i == 9 || i == 14 || i == 19 || i == 24) {
        if (c != '-') return false;
      } else if (i > 14 && i < 19) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
      } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
        return false;
      }
    }
    return true;
  };
  std::mutex lock;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const std::string g = MakeGuidString();
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(wellFormed(g)) << g;
        seen.insert(g);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
