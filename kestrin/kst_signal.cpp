#include "kst_signal.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_wakeups{0};
}  // namespace

uint64_t KstWakeups() { return g_wakeups.load(std::memory_order_relaxed); }

void KstCountWakeup() { g_wakeups.fetch_add(1, std::memory_order_relaxed); }

uint64_t CKstSignal::Mark() const {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

void CKstSignal::Notify() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++count_;
  }
  changed_.notify_all();
}

void CKstSignal::WaitFrom(uint64_t mark) {
  std::unique_lock<std::mutex> hold(lock_);
  while (count_ == mark) {
    changed_.wait(hold);
    KstCountWakeup();
  }
}

bool CKstSignal::WaitFrom(uint64_t mark, KstClock::time_point until) {
  std::unique_lock<std::mutex> hold(lock_);
  while (count_ == mark) {
    const bool timedOut = changed_.wait_until(hold, until) == std::cv_status::timeout;
    KstCountWakeup();
    if (timedOut) return count_ != mark;
  }
  return true;
}
