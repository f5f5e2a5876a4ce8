// The engine's one way for a thread to wait: the system layer's counting
// signal (plat_signal.h). A waiter takes the count (Mark) before it looks at
// what it waits for, and waits only while the count is still the one it
// took, so a notification between the look and the wait is never lost. Frame
// pools notify the signals of the stages that read or write them; a command
// to a stage (a new play state, a seek, an edit) notifies the stage's own
// signal.
#ifndef KESTRIN_KST_SIGNAL_H
#define KESTRIN_KST_SIGNAL_H

#include <cstdint>

#include "plat_signal.h"

using KstClock = PlatClock;
using CKstSignal = PlatSignal;

// Times any thread of the engine came back from a wait that had blocked
// (notified, timed out or spurious), since the process started. An idle
// engine adds almost nothing to it.
inline uint64_t KstWakeups() { return Plat_SignalWakeups(); }
// Counts one wake-up of a wait made outside CKstSignal.
inline void KstCountWakeup() { Plat_CountWakeup(); }

#endif  // KESTRIN_KST_SIGNAL_H
