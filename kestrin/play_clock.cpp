/*
 * Keeps time as a pair, a clock value and the stopwatch reading it was set at; the present time is
 * the value plus what the stopwatch has gained since. Start, Pause and SetPlayedPosition rewrite
 * the pair under the lock, and NowLocked expects that lock held. Without a stopwatch from Make,
 * the clock stands at its last setting.
 */
#include "play_clock.h"

bool CKstPlayClock::Make() {
  std::lock_guard<std::mutex> hold(lock_);
  if (watch_) Plat_DestroyTimer(watch_);
  watch_ = Plat_CreateTimer(PLAT_TIMER_STOPWATCH, 0, nullptr, nullptr);
  if (watch_) Plat_TimerRestart(watch_);
  started_ = paused_ = false;
  anchor_ = anchorAt_ = 0;
  return watch_ != nullptr;
}

CKstPlayClock::~CKstPlayClock() {
  if (watch_) Plat_DestroyTimer(watch_);
}

double CKstPlayClock::Elapsed() const {
  uint32_t ms = 0;
  if (!watch_ || Plat_TimerElapsed(watch_, &ms) != 0) return 0;
  return ms;
}

void CKstPlayClock::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  // A pause outlasts the reset: the next Start then holds at its position until Pause(false).
  started_ = false;
  anchor_ = 0;
}

bool CKstPlayClock::Started() const {
  std::lock_guard<std::mutex> hold(lock_);
  return started_;
}

double CKstPlayClock::NowLocked(double now) const {
  if (!started_) return 0;
  if (paused_ || now < anchorAt_) return anchor_;
  return anchor_ + (now - anchorAt_);
}

double CKstPlayClock::Start(double pos) {
  std::lock_guard<std::mutex> hold(lock_);
  const double now = Elapsed();
  if (!started_) {
    started_ = true;
    anchor_ = pos;
    anchorAt_ = now;
  }
  return NowLocked(now);
}

double CKstPlayClock::Now() const {
  std::lock_guard<std::mutex> hold(lock_);
  return NowLocked(Elapsed());
}

void CKstPlayClock::Pause(bool paused) {
  std::lock_guard<std::mutex> hold(lock_);
  if (paused == paused_) return;
  const double now = Elapsed();
  // Taken before paused_ changes, since NowLocked reads it. Set to 1000 at reading 500, paused at
  // 700 and resumed at 900, the clock holds 1200 and shows 1250 at 950.
  anchor_ = NowLocked(now);
  anchorAt_ = now;
  paused_ = paused;
}

void CKstPlayClock::SetPlayedPosition(double pos) {
  std::lock_guard<std::mutex> hold(lock_);
  // Paused, the clock holds where the pause took it: a played position the
  // sound thread measured before the pause and reports after it is stale.
  if (paused_) return;
  started_ = true;
  anchor_ = pos;
  anchorAt_ = Elapsed();
}

KstClock::time_point CKstPlayClock::WhenAt(double pos) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_ || paused_) return KstClock::time_point::max();
  const KstClock::time_point now = KstClock::now();
  // Measured on the stopwatch but added to KstClock's time, so a later setting or pause outdates
  // the result.
  const double ahead = pos - NowLocked(Elapsed());
  if (ahead <= 0) return now;
  return now + std::chrono::duration_cast<KstClock::duration>(std::chrono::duration<double, std::milli>(ahead));
}
