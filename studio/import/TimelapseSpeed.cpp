#include "TimelapseSpeed.h"

namespace {
// A short series keeps the final movie long enough to be seen.
constexpr int kShortSeries = 32;
}  // namespace

void TimelapseSpeed::SetPictureCount(int count) {
  speed_ = 1;
  pictureCount_ = count < 0 ? 0 : count;
  duration_ = pictureCount_ * 1000 / 30;
}

bool TimelapseSpeed::StepDown() {
  if (speed_ <= 0.25f) {
    speed_ = 0.25f;
    return false;
  }
  speed_ /= 2;
  duration_ *= 2;
  if (pictureCount_ <= kShortSeries) {
    if (speed_ == 0.5f) duration_ = 1000;
    if (speed_ == 0.25f) duration_ = 3000;
  }
  return true;
}

bool TimelapseSpeed::StepUp() {
  if (speed_ >= 4) {
    speed_ = 4;
    return false;
  }
  speed_ *= 2;
  duration_ /= 2;
  if (pictureCount_ <= kShortSeries && (speed_ == 0.5f || speed_ == 1)) duration_ = 1000;
  return true;
}

int TimelapseSpeed::TotalSeconds() const { return duration_ < 1000 ? 1 : duration_ / 1000; }

int TimelapseSpeed::FinalMilliseconds(int previewMilliseconds) const {
  const unsigned played = previewMilliseconds < 0 ? 0u : unsigned(previewMilliseconds);
  unsigned final = played;
  if (speed_ == 0.25f) final = played << 2;
  else if (speed_ == 0.5f) final = played << 1;
  else if (speed_ == 2) final = played >> 1;
  else if (speed_ == 4) final = played >> 2;
  return int(final);
}

QString TimelapseSpeed::Label() const {
  if (speed_ == 0.25f) return "1/4X";
  if (speed_ == 0.5f) return "1/2X";
  if (speed_ == 2) return "2X";
  if (speed_ == 4) return "4X";
  return "1X";
}

QString TimelapseSpeed::FormatTime(int seconds) {
  if (seconds < 0) seconds = 0;
  const int h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  return h > 0 ? QString::asprintf("%02d:%02d:%02d", h, m, s) : QString::asprintf("%02d:%02d", m, s);
}
