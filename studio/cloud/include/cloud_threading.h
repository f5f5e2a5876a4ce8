// Threading building blocks of the cloud services, beside the Qt threads of
// the rest of the program: a lock the same thread may take again with a
// scoped guard, and a pool that runs queued tasks on a bounded number of
// threads. Use of the pool: add every task, StartWorkers, WaitAllFinished,
// then StopAll (or destroy the pool). The threads are the system layer's
// (Plat_CreateThread), the locks its re-entrant locks.
#ifndef STUDIO_CLOUD_THREADING_H
#define STUDIO_CLOUD_THREADING_H

#include <deque>
#include <map>

#include "plat.h"
#include "plat_signal.h"

// A re-entrant lock: the thread that holds it may take it again (and leaves
// it as often). Lock and Unlock return 0.
class i_mutex {
 public:
  i_mutex();
  virtual ~i_mutex();
  int Lock();
  int Unlock();
  i_mutex(const i_mutex&) = delete;
  i_mutex& operator=(const i_mutex&) = delete;

 private:
  PlatLock lock_;
};

// Holds a non-null mutex from construction; Release leaves it once and
// forgets it, so a second Release, or the destructor after one, does
// nothing. The destructor leaves a lock still held.
class i_mutex_guard {
 public:
  explicit i_mutex_guard(i_mutex* mutex);
  ~i_mutex_guard();
  void Release();
  i_mutex_guard(const i_mutex_guard&) = delete;
  i_mutex_guard& operator=(const i_mutex_guard&) = delete;

 private:
  i_mutex* mutex_;
};

// A unit of work for the pool; the pool owns a task from AddTask on and
// deletes it once it ran (or, never run, at StopAll).
class i_task {
 public:
  virtual ~i_task() = default;
  // The task's work, on a worker thread.
  virtual void Run() = 0;
  // Asks the running task to end early, from another thread (workers pass 1).
  virtual void Stop(int reason) = 0;
};

class i_thread_pool;

// One worker of a pool: takes tasks from its pool's queue and runs them, one
// after the other, until the queue is empty or it is stopped.
class i_thread_base {
 public:
  i_thread_base() = default;
  // Stops the worker as Stop does.
  virtual ~i_thread_base();
  // Starts the worker's thread: 0, or -1 when the thread cannot be made.
  int Start();
  // Sets the stop flag, asks the current task (if any) to stop, waits for
  // the thread without time-out and forgets it; 0. Harmless twice.
  int Stop();
  void SetTask(i_task* task);
  void SetPool(i_thread_pool* pool);
  void SetIndex(int index) { index_ = index; }
  int Index() const { return index_; }
  void SetStopFlag(bool stop);
  bool IsStopped();

 private:
  static unsigned ThreadMain(void* self);
  void Run();

  i_mutex flagLock_;
  bool stop_ = true;
  PlatThread thread_ = nullptr;
  int index_ = 0;
  i_mutex taskLock_;
  i_task* task_ = nullptr;  // the task running; the worker owns it meanwhile
  i_mutex poolLock_;
  i_thread_pool* pool_ = nullptr;  // not owned
};

// Runs tasks first in, first out on at most a given number of workers.
class i_thread_pool {
 public:
  explicit i_thread_pool(int maxWorkers);
  // StopAll first.
  ~i_thread_pool();
  // Appends a task; the pool owns it. 0.
  int AddTask(i_task* task);
  // Takes the first queued task out (the caller owns it); null when none.
  i_task* PopTask();
  int GetTaskCount();
  // Starts the smaller of the queued tasks' number and the maximum of
  // workers, numbered from 0; a worker whose thread cannot be made ends the
  // starting. 0.
  int StartWorkers();
  // Returns once every worker has ended (each ends when the queue is
  // empty); 0.
  int WaitAllFinished();
  // True when there is no worker or every worker's stop flag is set.
  bool AllWorkersStopped();
  // Stops and deletes every worker (a running task is asked to stop and its
  // worker waited for), then deletes the tasks still queued, unrun; 0. A
  // task must not call the pool's worker operations.
  int StopAll();
  // The indices of the workers started and not yet deleted.
  std::map<int, bool> Workers();

 private:
  friend class i_thread_base;
  // An ending worker's report: wakes WaitAllFinished.
  void WorkerEnded();

  int max_;
  i_mutex queueLock_;
  std::deque<i_task*> queue_;
  i_mutex workerLock_;
  std::map<int, i_thread_base*> workers_;
  PlatSignal ended_;  // notified by each ending worker
};

#endif  // STUDIO_CLOUD_THREADING_H
