// The engine's one way for a thread to wait: a signal that counts its
// notifications. A waiter takes the count (Mark) before it looks at what it
// waits for, and waits only while the count is still the one it took, so a
// notification between the look and the wait is never lost. Frame pools
// notify the signals of the stages that read or write them; a command to a
// stage (a new play state, a seek, an edit) notifies the stage's own signal.
#ifndef KESTRIN_KST_SIGNAL_H
#define KESTRIN_KST_SIGNAL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

using KstClock = std::chrono::steady_clock;

class CKstSignal {
 public:
  CKstSignal() = default;
  CKstSignal(const CKstSignal&) = delete;
  CKstSignal& operator=(const CKstSignal&) = delete;

  uint64_t Mark() const;
  // Counts a notification and wakes every waiter.
  void Notify();
  // Waits until a notification after mark; returns at once when one came.
  void WaitFrom(uint64_t mark);
  // As WaitFrom, but no longer than until; true when a notification came.
  bool WaitFrom(uint64_t mark, KstClock::time_point until);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

// Times any thread of the engine came back from a wait that had blocked
// (notified, timed out or spurious), since the process started. An idle
// engine adds almost nothing to it.
uint64_t KstWakeups();
// Counts one wake-up of a wait made outside CKstSignal.
void KstCountWakeup();

#endif  // KESTRIN_KST_SIGNAL_H
