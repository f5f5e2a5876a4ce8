#include "cloud_threading.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

std::string MakeGuidString() {
  unsigned char b[16];
  // OpenSSL's generator is safe from any thread and seeds itself.
  if (RAND_bytes(b, sizeof b) != 1) return std::string();
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // variant 1
  char text[64];
  snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02x%02x-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

i_thread_base::~i_thread_base() { Stop(); }

int i_thread_base::Start() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    return -1;
  }
  return 0;
}

int i_thread_base::Stop() {
  SetStopFlag(true);
  if (thread_.joinable()) {
    {
      i_mutex_guard guard(&taskLock_);
      if (task_ != nullptr) task_->Stop(1);
    }
    thread_.join();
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
  std::lock_guard<std::mutex> guard(flagLock_);
  stop_ = stop;
}

bool i_thread_base::IsStopped() {
  std::lock_guard<std::mutex> guard(flagLock_);
  return stop_;
}

void i_thread_base::Run() {
  while (!IsStopped()) {
    i_mutex_guard poolGuard(&poolLock_);
    if (pool_ == nullptr) {
      SetStopFlag(true);
      break;
    }
    i_task* task = pool_->PopTask();
    poolGuard.Release();
    if (task == nullptr) {
      SetStopFlag(true);
      break;
    }
    // The task becomes visible to Stop before it runs (a stop that came
    // first is seen here instead), and it runs outside the task lock so
    // that Stop can reach it while it works.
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
  SetStopFlag(true);
  i_mutex_guard poolGuard(&poolLock_);
  if (pool_ != nullptr) pool_->WorkerEnded();
}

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
    while (workers_.count(index) != 0) ++index;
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

void i_thread_pool::WorkerEnded() {
  std::lock_guard<std::mutex> guard(endLock_);
  ++endCount_;
  ended_.notify_all();
}

int i_thread_pool::WaitAllFinished() {
  std::unique_lock<std::mutex> lock(endLock_);
  while (true) {
    // A worker sets its stop flag before it counts its end, so an end after
    // `seen` was taken either shows in the check or wakes the wait.
    const unsigned seen = endCount_;
    lock.unlock();
    const bool done = AllWorkersStopped();
    lock.lock();
    if (done) break;
    ended_.wait(lock, [&] { return endCount_ != seen; });
  }
  return 0;
}

bool i_thread_pool::AllWorkersStopped() {
  i_mutex_guard guard(&workerLock_);
  for (auto& w : workers_)
    if (!w.second->IsStopped()) return false;
  return true;
}

int i_thread_pool::StopAll() {
  {
    i_mutex_guard guard(&workerLock_);
    for (auto& w : workers_) delete w.second;  // the destructor stops and waits
    workers_.clear();
  }
  i_mutex_guard guard(&queueLock_);
  for (i_task* task : queue_) delete task;
  queue_.clear();
  return 0;
}
