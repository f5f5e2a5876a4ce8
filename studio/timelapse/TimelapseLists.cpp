#include "TimelapseLists.h"

bool PictureSampler::Take() {
  if (next_ > position_) {
    position_ += in_;
    return false;
  }
  if (next_ == period_) next_ = position_ = 0;
  next_ += out_;
  position_ += in_;
  return true;
}

namespace TimelapseLists {
namespace {

QVector<QString> Sample(const QVector<QString>& items, int outStep, int inStep) {
  QVector<QString> taken;
  if (outStep <= 0 || inStep <= 0) return taken;
  PictureSampler sampler(outStep, inStep);
  for (const QString& item : items)
    if (sampler.Take()) taken.append(item);
  return taken;
}

QVector<QString> Repeat(const QVector<QString>& pictures, int times) {
  QVector<QString> out;
  out.reserve(pictures.size() * times);
  for (const QString& p : pictures)
    for (int i = 0; i < times; ++i) out.append(p);
  return out;
}

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

QVector<QString> FastList(const QVector<QString>& pictures, float speed) {
  return Sample(pictures, static_cast<int>(speed * kFrameRate), kFrameRate);
}

QVector<QString> SlowList(const QVector<QString>& pictures, int durationMs) {
  const int n = pictures.size();
  const int seconds = durationMs / 1000;
  if (n == 0 || seconds <= 0) return {};
  const int target = seconds * kFrameRate;
  const QVector<QString> repeated = Repeat(pictures, CeilDiv(target, n));
  if (repeated.size() > target) return Sample(repeated, repeated.size() / seconds, kFrameRate);
  return repeated;
}

QVector<QString> OneSecondList(const QVector<QString>& pictures) {
  const int n = pictures.size();
  if (n == 0) return {};
  const QVector<QString> repeated = Repeat(pictures, CeilDiv(kOneSecondCount, n));
  if (repeated.size() <= kOneSecondCount) return repeated;
  return Sample(repeated, repeated.size(), kOneSecondCount);
}

QVector<QString> RunList(const QVector<QString>& pictures, float speed, int durationMs) {
  if (durationMs <= kOneSecondMs) return OneSecondList(pictures);
  if (speed > 1) return FastList(pictures, speed);
  if (speed < 1) return SlowList(pictures, durationMs);
  return pictures;
}

}  // namespace TimelapseLists
