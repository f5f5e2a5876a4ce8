// Periodic timers and stopwatches.
//
// Both periodic modes run the callback on a thread of the timer's own that
// sleeps to absolute deadlines (so the period does not drift with the time the
// callback takes). The event mode additionally keeps the process-wide timer
// resolution request of the timer device while any event timer runs.
#include "plat.h"

#include <chrono>
#include <new>

namespace {

// Counts nanoseconds of the steady clock, which changes to the wall clock do not move. Deadlines
// are in the same unit, so WaitUntil can turn one straight back into a time point.
class SteadyTimeSource : public PlatTimeSource {
 public:
  uint64_t Frequency() override { return 1000000000ull; }
  uint64_t Counter() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t deadline) override {
    std::chrono::steady_clock::time_point at{std::chrono::nanoseconds(deadline)};
    cv.wait_until(lock, at);
  }
};

// The built-in device has no resolution to request: sleeps are as precise as
// the kernel makes them.
class BuiltInTimerDevice : public PlatTimerDevice {
 public:
  bool GetCaps(uint32_t* minPeriodMs, uint32_t* maxPeriodMs) override {
    *minPeriodMs = 1;
    *maxPeriodMs = 1000000;
    return true;
  }
  bool BeginPeriod(uint32_t) override { return true; }
  void EndPeriod(uint32_t) override {}
};

SteadyTimeSource g_steady;
BuiltInTimerDevice g_builtInDevice;
std::mutex g_sourceMutex;
PlatTimeSource* g_source = &g_steady;
PlatTimerDevice* g_device = &g_builtInDevice;

// Process-wide state of the event timers.
std::mutex g_eventMutex;
uint32_t g_eventTimers = 0;       // event timers running
uint32_t g_eventResolution = 0;   // what BeginPeriod requested for them

PlatTimeSource* CurrentSource() {
  std::lock_guard<std::mutex> lk(g_sourceMutex);
  return g_source;
}

}  // namespace

// One timer or stopwatch, depending on the mode that Start sets. The time source is fixed at
// creation, so Plat_SetTimeSource affects only timers made later, and a source must outlive the
// timers that use it.
class CPeriodicTimer {
 public:
  explicit CPeriodicTimer(PlatTimeSource* source) : source_(source) {}
  ~CPeriodicTimer() { Stop(); }

  bool Start(int mode, uint32_t period, PlatTimerCallback callback, void* user);
  int Stop();
  int SetPeriod(uint32_t period);
  int Mark();
  int Restart();
  int Elapsed(uint32_t* ms);

 private:
  bool StartEvent();
  bool StartThread();
  bool StartLoopThread();
  void ThreadLoop();
  void JoinThread();

  PlatTimeSource* source_;

  uint32_t mode_ = 3;  // 0 event, 1 thread, 2 stopwatch, 3 none
  PlatTimerCallback callback_ = nullptr;
  void* user_ = nullptr;
  uint32_t period_ = 40;
  bool stop_ = false;
  bool eventCounted_ = false;
  PlatThread thread_ = nullptr;
  bool rearm_ = false;
  uint64_t frequency_ = 0;
  uint64_t start_ = 0;

  std::mutex mutex_;  // guards stop_, rearm_ and period_ against the timer thread
  std::condition_variable wake_;
};

bool CPeriodicTimer::Start(int mode, uint32_t period, PlatTimerCallback callback, void* user) {
  switch (mode) {
    case PLAT_TIMER_EVENT:
      period_ = period;
      callback_ = callback;
      user_ = user;
      // When the device refuses or the thread cannot be created, a plain thread timer is tried
      // instead; mode_ then says THREAD and no resolution request is held for it.
      if (StartEvent()) return true;
      return StartThread();
    case PLAT_TIMER_THREAD:
      period_ = period;
      callback_ = callback;
      user_ = user;
      return StartThread();
    case PLAT_TIMER_STOPWATCH:
      frequency_ = source_->Frequency();
      if (frequency_ == 0) return false;
      mode_ = PLAT_TIMER_STOPWATCH;
      return true;
    default:
      return false;
  }
}

bool CPeriodicTimer::StartEvent() {
  {
    std::lock_guard<std::mutex> lk(g_eventMutex);
    // Only the first event timer asks the device; later ones share its request. The floor of 10 is
    // applied before the upper limit, so a range of 1 to 1000 requests 10, while 2 to 5 requests
    // 5.
    if (g_eventTimers == 0) {
      uint32_t lo = 0, hi = 0;
      if (!g_device->GetCaps(&lo, &hi)) return false;
      uint32_t resolution = lo;
      if (resolution < 10) resolution = 10;
      if (resolution > hi) resolution = hi;
      if (!g_device->BeginPeriod(resolution)) return false;
      g_eventResolution = resolution;
    }
    ++g_eventTimers;  // counted before the thread starts so a failure can undo it
    eventCounted_ = true;
  }
  // SetPeriod restarts a timer whose JoinThread left stop_ set; without this reset the new thread
  // would leave its loop at once.
  stop_ = false;
  if (!StartLoopThread()) {
    std::lock_guard<std::mutex> lk(g_eventMutex);
    eventCounted_ = false;
    if (--g_eventTimers == 0) g_device->EndPeriod(g_eventResolution);
    return false;
  }
  mode_ = PLAT_TIMER_EVENT;
  return true;
}

bool CPeriodicTimer::StartThread() {
  stop_ = false;
  rearm_ = false;
  if (!StartLoopThread()) return false;
  mode_ = PLAT_TIMER_THREAD;
  return true;
}

// The timer thread runs at the priority of the thread that starts the timer.
bool CPeriodicTimer::StartLoopThread() {
  static const int kCallerPriority = PLAT_PRIORITY_CALLER;
  thread_ = Plat_CreateThread(
      &kCallerPriority,
      [](void* timer) -> unsigned {
        static_cast<CPeriodicTimer*>(timer)->ThreadLoop();
        return 0;
      },
      this);
  return thread_ != nullptr;
}

void CPeriodicTimer::ThreadLoop() {
  const uint64_t frequency = source_->Frequency();
  if (frequency == 0) return;
  std::unique_lock<std::mutex> lk(mutex_);
  uint64_t next = source_->Counter();  // the first tick comes at once
  while (!stop_) {
    if (rearm_) {
      rearm_ = false;
      next = source_->Counter();
    }
    // A wait can end early, through a notify or a spurious wakeup, so each turn looks at stop_,
    // rearm_ and the counter again before it ticks.
    uint64_t now = source_->Counter();
    if (now < next) {
      source_->WaitUntil(lk, wake_, next);
      continue;
    }
    PlatTimerCallback callback = callback_;
    void* user = user_;
    // The period in counter units: 40 ms at 10 MHz is 40 * 10000000 / 1000 = 400000. A period of 0
    // counts as 1 ms, so the deadline still moves forward.
    const uint64_t step = static_cast<uint64_t>(period_ ? period_ : 1) * frequency / 1000;
    // The callback runs without the lock, so a slow one does not keep SetPeriod or JoinThread from
    // changing the shared fields.
    lk.unlock();
    if (callback) callback(user);
    lk.lock();
    next += step;
    // With a period of 40 ms and a tick due at 40 but made at 440, next becomes 80, and 120 <= 440
    // moves it to 480: one tick, not eleven. A tick made at 70 keeps 80, so a small delay does not
    // shift the schedule. now was read before the callback, whose own duration is therefore seen
    // on the next turn.
    if (next + step <= now) next = now + step;  // ticks missed while busy are dropped
  }
}

void CPeriodicTimer::JoinThread() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    // Set under the lock so that the thread cannot test stop_, miss the notify and then sleep
    // until its deadline.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_) {
    Plat_WaitThread(thread_);  // waits for a running callback
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
}

int CPeriodicTimer::Stop() {
  // Returns 0 when something was stopped and 1 when nothing was running. mode_ goes back to 3, so
  // the destructor's own Stop after Plat_DestroyTimer does nothing.
  switch (mode_) {
    case PLAT_TIMER_EVENT: {
      JoinThread();
      // Taken only after the join, so no other event timer is held up while a callback finishes.
      std::lock_guard<std::mutex> lk(g_eventMutex);
      if (eventCounted_) {
        eventCounted_ = false;
        // The last event timer gives back the resolution that was requested, whatever the device's
        // range is by now.
        if (--g_eventTimers == 0) g_device->EndPeriod(g_eventResolution);
      }
      break;
    }
    case PLAT_TIMER_THREAD:
      JoinThread();
      break;
    case PLAT_TIMER_STOPWATCH:
      frequency_ = 0;
      break;
    default:
      return 1;
  }
  mode_ = 3;
  return 0;
}

int CPeriodicTimer::SetPeriod(uint32_t period) {
  if (mode_ == PLAT_TIMER_EVENT) {
    // An event timer is stopped and started afresh, so it ticks at once and then at the new
    // period. If it is the only one, its resolution request is ended and made again; otherwise the
    // shared request stays.
    Stop();
    period_ = period;
    if (StartEvent() || StartThread()) return 0;
    return 1;
  }
  std::lock_guard<std::mutex> lk(mutex_);
  period_ = period;
  if (mode_ == PLAT_TIMER_THREAD) {
    // Makes the thread drop its old deadline: it ticks at once and counts the new period from
    // there. Without the notify it would first sleep out the old period.
    rearm_ = true;
    wake_.notify_all();
  }
  return 0;
}

int CPeriodicTimer::Mark() {
  if (mode_ != PLAT_TIMER_STOPWATCH) return 1;
  // Until the first mark start_ is 0, so Elapsed measures from counter 0.
  start_ = source_->Counter();
  return 0;
}

int CPeriodicTimer::Restart() {
  if (mode_ != PLAT_TIMER_STOPWATCH) return 1;
  frequency_ = source_->Frequency();
  start_ = source_->Counter();
  return 0;
}

int CPeriodicTimer::Elapsed(uint32_t* ms) {
  if (mode_ != PLAT_TIMER_STOPWATCH || frequency_ == 0 || !ms) return 1;
  uint64_t now = source_->Counter();
  // The unsigned difference would wrap to a huge value if the counter were below the start.
  if (now < start_) return 1;
  // Whole seconds and the remainder are converted apart. At 10 MHz, 12349999 counts give 1 * 1000
  // + 2349999 * 1000 / 10000000 = 1234 ms.
  uint64_t d = now - start_;
  // Exact floor(d * 1000 / frequency) without overflowing 64 bits.
  *ms = static_cast<uint32_t>((d / frequency_) * 1000 + (d % frequency_) * 1000 / frequency_);
  return 0;
}

void Plat_SetTimeSource(PlatTimeSource* source) {
  std::lock_guard<std::mutex> lk(g_sourceMutex);
  g_source = source ? source : &g_steady;
}

void Plat_SetTimerDevice(PlatTimerDevice* device) {
  // g_eventMutex rather than g_sourceMutex, because StartEvent and Stop use g_device under it.
  std::lock_guard<std::mutex> lk(g_eventMutex);
  g_device = device ? device : &g_builtInDevice;
}

CPeriodicTimer* Plat_CreateTimer(int mode, uint32_t periodMs, PlatTimerCallback callback,
                                 void* user) {
  CPeriodicTimer* timer = new (std::nothrow) CPeriodicTimer(CurrentSource());
  if (!timer) return nullptr;
  if (!timer->Start(mode, periodMs, callback, user)) {
    delete timer;
    return nullptr;
  }
  return timer;
}

int Plat_DestroyTimer(CPeriodicTimer* timer) {
  if (!timer) return 1;
  int r = timer->Stop();
  delete timer;
  return r;
}

int Plat_SetTimerPeriod(CPeriodicTimer* timer, uint32_t periodMs) {
  return timer ? timer->SetPeriod(periodMs) : 1;
}
int Plat_TimerMark(CPeriodicTimer* timer) { return timer ? timer->Mark() : 1; }
int Plat_TimerRestart(CPeriodicTimer* timer) { return timer ? timer->Restart() : 1; }
int Plat_TimerElapsed(CPeriodicTimer* timer, uint32_t* ms) {
  return timer ? timer->Elapsed(ms) : 1;
}
