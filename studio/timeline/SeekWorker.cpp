#include "SeekWorker.h"

#include <utility>

SeekWorker::SeekWorker(SeekCall seek, QObject* parent) : QObject(parent), seek_(std::move(seek)) {
  thread_ = std::thread([this] { Run(); });
}

SeekWorker::~SeekWorker() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
    items_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void SeekWorker::Seek(uint32_t timeMs) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!items_.empty() && items_.back().seek) {
      items_.back().timeMs = timeMs;  // overtaken before it started
      return;
    }
    Item item;
    item.seek = true;
    item.timeMs = timeMs;
    items_.push_back(std::move(item));
  }
  wake_.notify_one();
}

void SeekWorker::Post(std::function<void()> step) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    Item item;
    item.step = std::move(step);
    items_.push_back(std::move(item));
  }
  wake_.notify_one();
}

void SeekWorker::Cancel() {
  std::unique_lock<std::mutex> guard(lock_);
  items_.clear();
  idle_.wait(guard, [this] { return !running_; });
}

void SeekWorker::WaitIdle() {
  std::unique_lock<std::mutex> guard(lock_);
  idle_.wait(guard, [this] { return !running_ && items_.empty(); });
}

bool SeekWorker::Busy() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_ || !items_.empty();
}

bool SeekWorker::LatestWanted(uint32_t* timeMs) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->seek) {
      *timeMs = it->timeMs;
      return true;
    }
  }
  if (!running_ || !runningSeek_) return false;
  *timeMs = runningTimeMs_;
  return true;
}

void SeekWorker::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return quit_ || !items_.empty(); });
    if (quit_) return;
    Item item = std::move(items_.front());
    items_.pop_front();
    running_ = true;
    runningSeek_ = item.seek;
    runningTimeMs_ = item.timeMs;
    guard.unlock();
    Shown shown;
    bool ok = false;
    if (item.seek)
      ok = seek_ && seek_(item.timeMs, &shown);
    else if (item.step)
      item.step();
    // A seek is told before the worker goes idle, so that whoever waits for
    // it (WaitIdle) finds its report already queued.
    if (item.seek) {
      emit PositionShown(item.timeMs, ok, shown.sliceIndex, shown.sliceTimeMs, shown.timeMs, shown.totalMs);
    }
    guard.lock();
    running_ = false;
    idle_.notify_all();
  }
}
