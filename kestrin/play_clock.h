// The preview's one clock, in timeline milliseconds. While sound plays, the
// audio output sets it from the position of the samples the device has
// played (what was queued minus what is still queued): the sound leads and
// the pictures are paced against it. Between those settings, and when no
// sound is played at all (no device, a stretch without sound, the queue run
// dry), it runs on from the last setting on a monotonic clock: the system
// layer's stopwatch, so that tests can move it.
#ifndef KESTRIN_PLAY_CLOCK_H
#define KESTRIN_PLAY_CLOCK_H

#include <mutex>

#include "plat.h"

#include "kst_signal.h"

class CPeriodicTimer;

class CKstPlayClock {
 public:
  CKstPlayClock() = default;
  ~CKstPlayClock();
  CKstPlayClock(const CKstPlayClock&) = delete;
  CKstPlayClock& operator=(const CKstPlayClock&) = delete;
  // Makes the stopwatch anew (on the system layer's time source now) and
  // resets the clock; false when it cannot be made.
  bool Make();

  // Not started: the first frame of a run starts it at its own time.
  void Reset();
  bool Started() const;
  // Starts the clock at pos unless it runs already; the clock's time then.
  double Start(double pos);
  // The time now (0 before the start); frozen while paused.
  double Now() const;
  // Holds the clock where it is, or lets it run on from there.
  void Pause(bool paused);
  // The played-sample position of the sound output: the clock is set to it,
  // unless paused.
  void SetPlayedPosition(double pos);
  // When the clock, running on, reaches pos (max() while paused or not started).
  KstClock::time_point WhenAt(double pos) const;

 private:
  double Elapsed() const;  // ms on the stopwatch
  double NowLocked(double now) const;

  CPeriodicTimer* watch_ = nullptr;
  mutable std::mutex lock_;
  bool started_ = false, paused_ = false;
  double anchor_ = 0;           // the clock's time at anchorAt_
  double anchorAt_ = 0;         // stopwatch ms
};

#endif  // KESTRIN_PLAY_CLOCK_H
