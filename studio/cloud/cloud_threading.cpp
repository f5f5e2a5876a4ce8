#include "cloud_threading.h"

#include <algorithm>
#include <chrono>

i_mutex::i_mutex() { Plat_InitLock(&lock_); }
i_mutex::~i_mutex() { Plat_DeleteLock(&lock_); }

int i_mutex::Lock() {
  Plat_Lock(&lock_);
  return 0;
}

int i_mutex::Unlock() {
  Plat_Unlock(&lock_);
  return 0;
}

i_mutex_guard::i_mutex_guard(i_mutex* mutex) : mutex_(mutex) {
  if (mutex_) mutex_->Lock();
}

i_mutex_guard::~i_mutex_guard() { Release(); }

void i_mutex_guard::Release() {
  if (mutex_) mutex_->Unlock();
  mutex_ = nullptr;
}

// ---- Workers ----

i_thread_base::~i_thread_base() { Stop(); }

unsigned i_thread_base::ThreadMain(void* self) {
  static_cast<i_thread_base*>(self)->Run();
  return 0;
}

int i_thread_base::Start() {
  if (thread_) return -1;
  thread_ = Plat_CreateThread(nullptr, &i_thread_base::ThreadMain, this);
  return thread_ ? 0 : -1;
}

int i_thread_base::Stop() {
  SetStopFlag(true);
  if (thread_) {
    {
      i_mutex_guard guard(&taskLock_);
      if (task_) task_->Stop(1);
    }
    Plat_WaitThread(thread_);
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  return 0;
}

void i_thread_base::SetTask(i_task* task) {
  i_mutex_guard guard(&taskLock_);
  task_ = task;
}

void i_thread_base::SetPool(i_thread_pool* pool) {
  i_mutex_guard guard(&poolLock_);
  pool_ = pool;
}

void i_thread_base::SetStopFlag(bool stop) {
  i_mutex_guard guard(&flagLock_);
  stop_ = stop;
}

bool i_thread_base::IsStopped() {
  i_mutex_guard guard(&flagLock_);
  return stop_;
}

void i_thread_base::Run() {
  while (!IsStopped()) {
    i_mutex_guard poolGuard(&poolLock_);
    i_task* task = pool_ ? pool_->PopTask() : nullptr;
    poolGuard.Release();
    if (!task) {
      // No pool, or its queue is empty: the worker's work is done.
      SetStopFlag(true);
      break;
    }
    // The task is entered as the current one before it runs, so that Stop
    // reaches it; it runs outside the task lock, or a Stop from another
    // thread would wait on that lock for the very task it is to end. A stop
    // that came before is seen here and the task is not begun.
    {
      i_mutex_guard guard(&taskLock_);
      if (IsStopped()) {
        delete task;
        break;
      }
      task_ = task;
    }
    task->Run();
    {
      i_mutex_guard guard(&taskLock_);
      task_ = nullptr;
    }
    delete task;
  }
  // The flag is set before the pool hears of the end: a waiter woken by it
  // sees this worker stopped.
  SetStopFlag(true);
  i_mutex_guard poolGuard(&poolLock_);
  if (pool_) pool_->WorkerEnded();
}

// ---- The pool ----

i_thread_pool::i_thread_pool(int maxWorkers) : max_(maxWorkers) {}

i_thread_pool::~i_thread_pool() { StopAll(); }

int i_thread_pool::AddTask(i_task* task) {
  i_mutex_guard guard(&queueLock_);
  queue_.push_back(task);
  return 0;
}

i_task* i_thread_pool::PopTask() {
  i_mutex_guard guard(&queueLock_);
  if (queue_.empty()) return nullptr;
  i_task* task = queue_.front();
  queue_.pop_front();
  return task;
}

int i_thread_pool::GetTaskCount() {
  i_mutex_guard guard(&queueLock_);
  return static_cast<int>(queue_.size());
}

int i_thread_pool::StartWorkers() {
  const int n = std::min(GetTaskCount(), max_);
  i_mutex_guard guard(&workerLock_);
  int index = 0;
  while (static_cast<int>(workers_.size()) < n) {
    while (workers_.count(index)) ++index;
    auto* worker = new i_thread_base();
    worker->SetIndex(index);
    worker->SetTask(nullptr);
    worker->SetPool(this);
    worker->SetStopFlag(false);
    if (worker->Start() != 0) {
      delete worker;
      break;
    }
    workers_[index] = worker;
    ++index;
  }
  return 0;
}

void i_thread_pool::WorkerEnded() { ended_.Notify(); }

int i_thread_pool::WaitAllFinished() {
  for (;;) {
    // The mark is taken before the look: a worker that ends after it wakes
    // the wait, one that ended before shows in the look. The wait is still
    // bounded, so a check is never put off longer than 2 s.
    const uint64_t mark = ended_.Mark();
    if (AllWorkersStopped()) break;
    ended_.WaitFrom(mark, PlatClock::now() + std::chrono::milliseconds(2000));
  }
  return 0;
}

bool i_thread_pool::AllWorkersStopped() {
  i_mutex_guard guard(&workerLock_);
  for (auto& worker : workers_)
    if (!worker.second->IsStopped()) return false;
  return true;
}

std::map<int, bool> i_thread_pool::Workers() {
  i_mutex_guard guard(&workerLock_);
  std::map<int, bool> indices;
  for (auto& worker : workers_) indices[worker.first] = worker.second->IsStopped();
  return indices;
}

int i_thread_pool::StopAll() {
  {
    i_mutex_guard guard(&workerLock_);
    for (auto& worker : workers_) delete worker.second;  // stops it and waits for its thread
    workers_.clear();
  }
  i_mutex_guard guard(&queueLock_);
  for (i_task* task : queue_) delete task;
  queue_.clear();
  return 0;
}
