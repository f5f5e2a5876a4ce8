// The cloud services' lock, guard, worker and task pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cloud_threading.h"

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// What the tasks did, in the order they did it.
struct Journal {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> started;
  std::set<std::thread::id> threads;
  int running = 0;
  int mostAtOnce = 0;
  int deleted = 0;
  int stops = 0;

  template <class Pred>
  bool WaitFor(Pred done) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, kDeadline, done);
  }
};

// A task that notes its start, its thread and its end; a task with a gate
// holds its worker until that many tasks have run at once, or until it is asked
// to stop.
class RecordTask : public i_task {
 public:
  RecordTask(Journal* journal, int id, int gate = 0) : j_(journal), id_(id), gate_(gate) {}
  ~RecordTask() override {
    std::lock_guard<std::mutex> hold(j_->lock);
    ++j_->deleted;
    j_->changed.notify_all();
  }
  void Run() override {
    std::unique_lock<std::mutex> hold(j_->lock);
    j_->started.push_back(id_);
    j_->threads.insert(std::this_thread::get_id());
    j_->mostAtOnce = std::max(j_->mostAtOnce, ++j_->running);
    j_->changed.notify_all();
    if (gate_ > 0) j_->changed.wait(hold, [this] { return stopped_ || j_->mostAtOnce >= gate_; });
    --j_->running;
    j_->changed.notify_all();
  }
  void Stop(int reason) override {
    std::lock_guard<std::mutex> hold(j_->lock);
    j_->stops += reason;
    stopped_ = true;
    j_->changed.notify_all();
  }

 private:
  Journal* j_;
  int id_;
  int gate_;
  bool stopped_ = false;
};

TEST(CloudThreading, TheLockIsReentrantAndKeepsOtherThreadsOut) {
  i_mutex m;
  EXPECT_EQ(m.Lock(), 0);
  EXPECT_EQ(m.Lock(), 0);  // the same thread again
  std::atomic<bool> taken{false};
  std::thread other([&] {
    m.Lock();
    taken = true;
    m.Unlock();
  });
  EXPECT_EQ(m.Unlock(), 0);
  // Still held once: the other thread waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  EXPECT_EQ(m.Unlock(), 0);
  other.join();
  EXPECT_TRUE(taken);
}

TEST(CloudThreading, TheGuardReleasesOnce) {
  i_mutex m;
  // Whether another thread can take the lock now.
  auto free = [&m] {
    bool got = false;
    std::thread probe([&] {
      i_mutex_guard guard(&m);
      got = true;
    });
    probe.join();
    return got;
  };
  {
    i_mutex_guard outer(&m);
    {
      i_mutex_guard inner(&m);
      inner.Release();
      inner.Release();  // nothing more to leave; the destructor neither
    }
    outer.Release();
    EXPECT_TRUE(free());
  }
  {
    i_mutex_guard held(&m);
  }  // the destructor leaves a lock still held
  EXPECT_TRUE(free());
  i_mutex_guard none(nullptr);
  none.Release();
}

// A worker on its own: without a pool it ends at once; with one, it runs the
// queued tasks in order and ends when the queue is empty; Stop asks its
// running task to stop and waits for it.
TEST(CloudThreading, AWorkerRunsItsPoolsTasksUntilTheQueueIsEmpty) {
  {
    i_thread_base alone;
    alone.SetStopFlag(false);
    ASSERT_EQ(alone.Start(), 0);
    EXPECT_EQ(alone.Stop(), 0);
    EXPECT_TRUE(alone.IsStopped());
    EXPECT_EQ(alone.Stop(), 0);  // twice is harmless
  }
  Journal j;
  i_thread_pool pool(0);  // starts no worker of its own
  for (int i = 0; i < 5; ++i) pool.AddTask(new RecordTask(&j, i));
  {
    i_thread_base worker;
    worker.SetIndex(7);
    worker.SetPool(&pool);
    worker.SetStopFlag(false);
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(j.WaitFor([&] { return j.deleted == 5; }));
    worker.Stop();
    EXPECT_EQ(worker.Index(), 7);
    EXPECT_TRUE(worker.IsStopped());
  }
  EXPECT_EQ(j.started, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(j.stops, 0);

  Journal k;
  pool.AddTask(new RecordTask(&k, 0, 2));  // waits for a second one that never comes
  pool.AddTask(new RecordTask(&k, 1));
  i_thread_base worker;
  worker.SetPool(&pool);
  worker.SetStopFlag(false);
  ASSERT_EQ(worker.Start(), 0);
  ASSERT_TRUE(k.WaitFor([&] { return !k.started.empty(); }));
  EXPECT_EQ(worker.Stop(), 0);
  EXPECT_EQ(k.stops, 1);
  EXPECT_EQ(k.started, std::vector<int>{0});  // stopped: the next is not begun
  EXPECT_EQ(pool.GetTaskCount(), 1);
}

// Tasks are the pool's from AddTask on: run or not, each is deleted once;
// Run and Stop come from the pool's threads.
TEST(CloudThreading, TasksAreTakenInQueueOrderAndDeletedOnce) {
  Journal j;
  {
    i_thread_pool pool(1);  // one worker: tasks start in the queue's order
    for (int i = 0; i < 10; ++i) EXPECT_EQ(pool.AddTask(new RecordTask(&j, i)), 0);
    EXPECT_EQ(pool.GetTaskCount(), 10);
    i_task* first = pool.PopTask();
    ASSERT_NE(first, nullptr);
    first->Run();  // popped: the caller's
    delete first;
    EXPECT_EQ(pool.GetTaskCount(), 9);
    EXPECT_EQ(pool.StartWorkers(), 0);
    EXPECT_EQ(pool.WaitAllFinished(), 0);
    EXPECT_EQ(pool.GetTaskCount(), 0);
    EXPECT_EQ(pool.PopTask(), nullptr);
  }
  EXPECT_EQ(j.started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(j.deleted, 10);
}

TEST(CloudThreading, ThePoolStartsAtMostItsMaximumAndStopAllDropsTheQueue) {
  {
    i_thread_pool pool(3);
    EXPECT_EQ(pool.StartWorkers(), 0);  // nothing queued: no worker
    EXPECT_TRUE(pool.Workers().empty());
    EXPECT_TRUE(pool.AllWorkersStopped());
    EXPECT_EQ(pool.WaitAllFinished(), 0);
  }
  {
    // Ten tasks, three workers: the first three hold their workers until
    // all three run at once, so each worker is seen working.
    Journal j;
    i_thread_pool pool(3);
    for (int i = 0; i < 10; ++i) pool.AddTask(new RecordTask(&j, i, i < 3 ? 3 : 0));
    ASSERT_EQ(pool.StartWorkers(), 0);
    const std::map<int, bool> workers = pool.Workers();
    ASSERT_EQ(workers.size(), 3u);
    EXPECT_EQ(workers.begin()->first, 0);
    EXPECT_EQ(workers.rbegin()->first, 2);
    EXPECT_EQ(pool.WaitAllFinished(), 0);
    EXPECT_TRUE(pool.AllWorkersStopped());
    std::lock_guard<std::mutex> hold(j.lock);
    EXPECT_EQ(j.started.size(), 10u);
    EXPECT_EQ(std::set<int>(j.started.begin(), j.started.end()).size(), 10u);
    EXPECT_EQ(std::set<int>(j.started.begin(), j.started.begin() + 3), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(j.mostAtOnce, 3);
    EXPECT_EQ(j.threads.size(), 3u);
    EXPECT_EQ(j.deleted, 10);
  }
  {
    // StopAll: the running task is asked to stop and waited for, the queued
    // ones are deleted unrun.
    Journal j;
    i_thread_pool pool(1);
    pool.AddTask(new RecordTask(&j, 0, 2));
    for (int i = 1; i < 4; ++i) pool.AddTask(new RecordTask(&j, i));
    ASSERT_EQ(pool.StartWorkers(), 0);
    ASSERT_TRUE(j.WaitFor([&] { return !j.started.empty(); }));
    EXPECT_FALSE(pool.AllWorkersStopped());
    EXPECT_EQ(pool.StopAll(), 0);
    EXPECT_TRUE(pool.Workers().empty());
    EXPECT_EQ(pool.GetTaskCount(), 0);
    std::lock_guard<std::mutex> hold(j.lock);
    EXPECT_EQ(j.stops, 1);
    EXPECT_EQ(j.started, std::vector<int>{0});
    EXPECT_EQ(j.deleted, 4);
  }
}

}  // namespace
