/*
 * Lets a thread sleep until something has changed, without losing a change that comes just before
 * it sleeps. Mark reads a counter, Notify raises it under the same lock, and WaitFrom returns once
 * it differs from the mark. Take the mark before testing the condition: a Notify in between then
 * makes WaitFrom return at once. Wakeups from all signals add to one process-wide count.
 */
#include "plat_signal.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_wakeups{0};
}  // namespace

uint64_t Plat_SignalWakeups() { return g_wakeups.load(std::memory_order_relaxed); }

void Plat_CountWakeup() { g_wakeups.fetch_add(1, std::memory_order_relaxed); }

uint64_t PlatSignal::Mark() const {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

void PlatSignal::Notify() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++count_;
  }
  changed_.notify_all();
}

void PlatSignal::WaitFrom(uint64_t mark) {
  std::unique_lock<std::mutex> hold(lock_);
  while (count_ == mark) {
    changed_.wait(hold);
    Plat_CountWakeup();
  }
}

bool PlatSignal::WaitFrom(uint64_t mark, PlatClock::time_point until) {
  std::unique_lock<std::mutex> hold(lock_);
  while (count_ == mark) {
    const bool timedOut = changed_.wait_until(hold, until) == std::cv_status::timeout;
    Plat_CountWakeup();
    // A Notify may land between the timeout and retaking the lock, so the count decides the
    // result.
    if (timedOut) return count_ != mark;
  }
  return true;
}
