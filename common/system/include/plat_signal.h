// The one way a thread of the libraries waits for something another thread
// does: a signal that counts its notifications. A waiter takes the count
// (Mark) before it looks at what it waits for, and waits only while the count
// is still the one it took, so a notification between the look and the wait
// is never lost. Whoever changes what a waiter looks at (a queue gaining a
// frame or room, a pause flag, a stop) notifies the waiter's signal; nothing
// wakes on a period.
//
// Thread safety: every member may be called from any thread.
#ifndef STUDIO_PLAT_SIGNAL_H
#define STUDIO_PLAT_SIGNAL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

using PlatClock = std::chrono::steady_clock;

class PlatSignal {
 public:
  PlatSignal() = default;
  PlatSignal(const PlatSignal&) = delete;
  PlatSignal& operator=(const PlatSignal&) = delete;

  uint64_t Mark() const;
  // Counts a notification and wakes every waiter.
  void Notify();
  // Waits until a notification after mark; returns at once when one came.
  void WaitFrom(uint64_t mark);
  // As WaitFrom, but no longer than until; true when a notification came.
  bool WaitFrom(uint64_t mark, PlatClock::time_point until);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

// Times a thread of this library came back from a wait of a PlatSignal that
// had blocked (notified, timed out or spurious), since it was loaded. Each
// library that compiles the system layer in keeps its own count.
uint64_t Plat_SignalWakeups();
// Counts one wake-up of a wait made outside PlatSignal.
void Plat_CountWakeup();

#endif  // STUDIO_PLAT_SIGNAL_H
