// How quiet the engine's threads are: the wake-ups they count (KstWakeups)
// over a span of time.
#ifndef KESTRIN_TESTS_IDLE_WAKEUPS_H
#define KESTRIN_TESTS_IDLE_WAKEUPS_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "kst_signal.h"

// The fewest wake-ups over one span, of up to `spans` spans one after
// another; it stops at the first span with at most `allowed`. A thread that
// has just finished its work on a busy machine may still be on its way to
// its wait when a span starts, but a thread that polls wakes in every span,
// however many are tried. The span is the measurement itself, not a pause
// that something is assumed to have finished in.
inline uint64_t FewestWakeups(std::chrono::milliseconds span, uint64_t allowed, int spans = 10) {
  uint64_t fewest = UINT64_MAX;
  for (int i = 0; i < spans && fewest > allowed; ++i) {
    const uint64_t before = KstWakeups();
    std::this_thread::sleep_for(span);
    fewest = std::min(fewest, KstWakeups() - before);
  }
  return fewest;
}

#endif  // KESTRIN_TESTS_IDLE_WAKEUPS_H
