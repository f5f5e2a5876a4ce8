// Threading building blocks of the cloud services: a recursive lock with a
// scoped guard, the GUID text of an upload, and a small pool that runs
// queued tasks on a bounded number of threads.
#ifndef STUDIO_CLOUD_THREADING_H
#define STUDIO_CLOUD_THREADING_H

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// A lock the same thread may take again.
class i_mutex {
 public:
  i_mutex() = default;
  virtual ~i_mutex() = default;
  int Lock() {
    m_.lock();
    return 0;
  }
  int Unlock() {
    m_.unlock();
    return 0;
  }

 private:
  std::recursive_mutex m_;
};

// Locks a non-null mutex for its lifetime; Release unlocks early, once.
class i_mutex_guard {
 public:
  explicit i_mutex_guard(i_mutex* m) : m_(m) {
    if (m_ != nullptr) m_->Lock();
  }
  ~i_mutex_guard() { Release(); }
  void Release() {
    if (m_ != nullptr) m_->Unlock();
    m_ = nullptr;
  }
  i_mutex_guard(const i_mutex_guard&) = delete;
  i_mutex_guard& operator=(const i_mutex_guard&) = delete;

 private:
  i_mutex* m_;
};

// A new random identifier "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}" (38
// characters, the third group in lowercase hex, the others uppercase); the
// empty text when no random bytes could be had. Any thread.
std::string MakeGuidString();

// A unit of work for the pool.
class i_task {
 public:
  virtual ~i_task() = default;
  virtual void Run() = 0;
  // Asks a running task to end early (the pool passes 1).
  virtual void Stop(int reason) = 0;
};

class i_thread_pool;

// One worker of a pool: runs queued tasks until the queue is empty.
class i_thread_base {
 public:
  i_thread_base() = default;
  virtual ~i_thread_base();
  // 0, or -1 when the thread cannot be started.
  int Start();
  // Asks the current task to stop and waits for the thread; harmless twice.
  int Stop();
  void SetTask(i_task* task);
  void SetPool(i_thread_pool* pool);
  void SetIndex(int index) { index_ = index; }
  void SetStopFlag(bool stop);
  bool IsStopped();

 private:
  void Run();

  std::mutex flagLock_;
  bool stop_ = true;
  std::thread thread_;
  int index_ = 0;
  i_mutex taskLock_;
  i_task* task_ = nullptr;
  i_mutex poolLock_;
  i_thread_pool* pool_ = nullptr;
};

// Runs tasks first in, first out on at most maxWorkers threads. Use: add
// the tasks, StartWorkers, WaitAllFinished, then StopAll (or destroy).
class i_thread_pool {
 public:
  explicit i_thread_pool(int maxWorkers) : max_(maxWorkers) {}
  ~i_thread_pool() { StopAll(); }
  // Takes ownership of the task.
  int AddTask(i_task* task);
  // The first queued task (the caller owns it), or null.
  i_task* PopTask();
  int GetTaskCount();
  // Starts min(queued tasks, maximum) workers; 0.
  int StartWorkers();
  // Returns once every worker has ended.
  int WaitAllFinished();
  bool AllWorkersStopped();
  // Stops and deletes every worker, then deletes the tasks still queued.
  int StopAll();

 private:
  friend class i_thread_base;
  void WorkerEnded();

  int max_;
  i_mutex queueLock_;
  std::deque<i_task*> queue_;
  i_mutex workerLock_;
  std::map<int, i_thread_base*> workers_;
  std::mutex endLock_;
  std::condition_variable ended_;
  unsigned endCount_ = 0;
};

#endif  // STUDIO_CLOUD_THREADING_H
