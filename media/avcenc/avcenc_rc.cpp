// Rate control: one QP per picture (internal scale, H.264 QP - 12) from a
// rate buffer measured in seconds that is steered towards two thirds full.
#include <cmath>

#include "avcenc/avcenc_internal.h"

namespace media {

namespace {

inline int32_t ClampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline float ClampF(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
constexpr float kLowBpp = 5.0f / 99.0f;

// A float turned into an int32 by truncation, kept inside the int32 range.
inline int32_t TruncI(double v) {
  // Only NaN differs from itself. The limits are tested first because converting an out-of-range
  // value is undefined in C++.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

void AvcEncRc_Bounds(AvcEncRateControl* rc, const AvcEncParam* p, uint32_t paddedW, uint32_t paddedFullH,
                     int32_t* classQp) {
  // Bits per luma sample, which picks the starting QP class: 100000 bit/s for 176x144 at 25
  // pictures/s is about 0.158, between t0 and t1, so 16.
  const double bpp = static_cast<double>(p->bitRate) / (static_cast<double>(paddedW) * paddedFullH * p->frameRate);
  double t0, t1, t2;
  if (paddedW <= 176)
    t0 = 0.1, t1 = 0.3, t2 = 0.6;
  else if (paddedW <= 352)
    t0 = 0.2, t1 = 0.6, t2 = 1.2;
  else
    t0 = 0.6, t1 = 1.4, t2 = 2.4;
  *classQp = bpp <= t0 ? 20 : bpp <= t1 ? 16 : bpp <= t2 ? 12 : 8;
  rc->minQpBound = 4;
  rc->maxQp = bpp > kLowBpp ? 38 : 31;
  int32_t seconds = static_cast<int32_t>(p->bufferSeconds > 60 ? 60 : p->bufferSeconds < 1 ? 1 : p->bufferSeconds);
  // The floors come after the 1 .. 60 clamp: a request for 1 second becomes 8 in mode 0, and 4 in
  // mode 1 at a low bpp.
  if (p->rateMode == 0 && seconds < 8) seconds = 8;
  if (bpp <= kLowBpp && seconds < 4) seconds = 4;
  rc->bufferSeconds = static_cast<float>(seconds);
}

int32_t AvcEncRc_Init(AvcEncRateControl* rc, const AvcEncParam* p, uint32_t paddedW, uint32_t paddedFullH) {
  int32_t classQp;
  AvcEncRc_Bounds(rc, p, paddedW, paddedFullH, &classQp);
  rc->mode = static_cast<int32_t>(p->rateMode);
  rc->idrInterval = static_cast<int32_t>(p->idrInterval);
  rc->bFrames = static_cast<int32_t>(p->bFrames);
  rc->minQp = static_cast<int32_t>(p->minQp);
  rc->idrShare = 0;
  int32_t start = classQp - 2;
  if (rc->mode == 0 && start < rc->minQp) start = rc->minQp - 2;
  start = ClampI(start, rc->minQpBound, rc->maxQp);
  rc->qp = start;
  rc->frameRate = p->frameRate;
  rc->byteRate = static_cast<int32_t>(p->bitRate / 8);
  rc->frameTime = 1.0f / rc->frameRate;
  rc->avgBytes = static_cast<float>(rc->byteRate) * rc->frameTime;
  // One frame time without B pictures; two B pictures would give 3 / 2 = 1.5 frame times.
  rc->pTime = rc->frameTime * (rc->bFrames + 1) / (rc->bFrames * 0.5f + 1.0f);
  rc->upper = 0.875f * rc->bufferSeconds;
  rc->lower = 0.125f * rc->bufferSeconds;
  rc->target = rc->bufferSeconds * 0.6666667f;
  rc->fullness = rc->target;
  rc->correction = 1.0f;
  rc->budget = TruncI(rc->avgBytes);
  // The model takes bytes times QP as constant, so PictureQp gets a QP by dividing this product by
  // a byte budget.
  rc->complexity = rc->avgBytes * static_cast<float>(start);
  rc->lastIdrBytes = TruncI(1.5 * rc->avgBytes);
  rc->lastIdrQp = start;
  return start;
}

// Picks the fullness to aim at after this picture, turns the difference into bytes, and those into
// a QP whose change is limited by the distance from the target. Fullness grows with time and falls
// with coded bytes, so a low value calls for a higher QP.
static int32_t PictureQp(AvcEncRateControl* rc) {
  float b = rc->fullness < 0.0f ? 0.0f : rc->fullness;
  const float dev = std::fabs(b - rc->target) / rc->bufferSeconds;
  const int32_t up = dev > 0.06f ? 8 : dev > 0.01f ? 4 : dev > 0.005f ? 1 : 0;
  const int32_t down = dev > 0.08f ? 4 : dev > 0.06f ? 2 : dev > 0.01f ? 1 : 0;
  if (b > rc->upper) {
    b -= std::fmin(5.0f * (b - rc->upper) / (rc->frameRate * rc->upper), 0.5f * rc->frameTime);
  } else if (b >= rc->lower && b > 0.0f) {
    // A fullness of exactly 0 must not get here, since b is a divisor; it takes the last branch.
    b += std::fmin(3.5f * (rc->target - b) / (b * rc->frameRate), 0.5f * rc->frameTime);
  } else if (b > 0.0f) {
    b += std::fmin(5.0f * (rc->target - b) / (b * rc->frameRate), 0.6f * rc->frameTime);
  } else {
    b += 0.5f * rc->frameTime;
  }
  const float m = ClampF(b, rc->lower, rc->upper);
  int32_t o;
  if (m > 0.0f) {
    // At the target b stays put, so the budget is one frame time of bytes, avgBytes. Just after
    // Init that asks for about start + 1, but a deviation of 0 allows no step and start stands.
    o = TruncI((static_cast<double>(rc->fullness) + rc->frameTime - m) * rc->byteRate);
    if (o < 0.2f * rc->avgBytes) o = TruncI(rc->avgBytes) / 5;
    if (o > 4.0f * rc->avgBytes) o = TruncI(rc->avgBytes) * 4;
  } else {
    o = rc->budget / 2;
  }
  // Fewer than five bytes per picture leave a budget of 0: count it as one
  // byte, which asks for the largest QP instead of dividing by zero.
  if (o < 1) o = 1;
  int32_t v = TruncI(rc->complexity / o + rc->correction);
  if (v > rc->qp + up) v = rc->qp + up;
  if (v < rc->qp - down) v = rc->qp - down;
  v = ClampI(v, rc->minQpBound, rc->maxQp);
  rc->qp = v;
  // Bytes the model expects at the QP really chosen, for EndPicture to compare with. The clamp
  // keeps v at 4 or more, so the division is defined.
  rc->budget = TruncI(rc->complexity) / v;
  if (rc->budget < 1) rc->budget = 1;
  return v;
}

int32_t AvcEncRc_StartPicture(AvcEncRateControl* rc, int kind) {
  int32_t q = PictureQp(rc);
  // This step and the limits below change only the returned QP; rc->qp keeps the value the next
  // step limits count from.
  if (kind == 0 && rc->mode == 1) ++q;
  if (rc->mode == 0 && q < rc->minQp) q = rc->minQp;
  // IDR pictures stop at 30 (their excess is charged to the P pictures of
  // the period); P pictures may use the whole range up to maxQp, since with
  // hard content a lower ceiling leaves the stream well above the bit rate.
  const int32_t ceiling = kind == 0 && rc->maxQp > 30 ? 30 : rc->maxQp;
  // The ceiling follows the minQp floor and so wins: minQp 35 still gives an IDR picture at most
  // 30.
  if (q > ceiling) q = ceiling;
  q = ClampI(q, rc->minQpBound, rc->maxQp);
  rc->atCeiling = q >= ceiling ? 1 : 0;
  return q;
}

// Needs the qp, budget and atCeiling left by StartPicture for the same picture.
void AvcEncRc_EndPicture(AvcEncRateControl* rc, int32_t bytes, int kind) {
  float s = static_cast<float>(bytes);
  if (kind == 0) {
    rc->lastIdrBytes = bytes;
    rc->lastIdrQp = rc->qp;
    rc->idrShare = 0;
    const float cap = 1.25f * rc->avgBytes;
    if (rc->idrInterval > 1 && s > cap) {
      const int32_t nP = (rc->idrInterval - 1) / (rc->bFrames + 1);
      if (nP > 0) {
        // With idrInterval 15, no B pictures and avgBytes 1000, a 5000-byte IDR picture is charged
        // 1250; the other 3750 spread over 14 P pictures as 267 each.
        rc->idrShare = TruncI(s - cap) / (nP + (rc->bFrames * nP) / 2);
        s = cap;
      }
    }
  } else {
    s += static_cast<float>(rc->idrShare);
  }
  // At 50000 bytes/s and 25 pictures/s, 4000 bytes cost 0.08 s against 0.04 s gained, so fullness
  // drops by 0.04.
  rc->fullness += (kind == 0 ? rc->frameTime : rc->pTime) - s / static_cast<float>(rc->byteRate);
  rc->fullness = ClampF(rc->fullness, -0.5f * rc->bufferSeconds, rc->bufferSeconds);
  const float budget = static_cast<float>(rc->budget < 1 ? 1 : rc->budget);
  // Moves a fifth of the way to the QP error: 1500 bytes on a budget of 1000 at QP 20 point to QP
  // 30, which adds 2.
  rc->correction = 0.2f * (s * rc->qp / budget - rc->qp) + 0.8f * rc->correction;
  rc->correction = ClampF(rc->correction, -2.0f, 4.0f);
  rc->rateLimited = rc->atCeiling && rc->fullness < rc->lower ? 1 : 0;
}

int32_t AvcEncRc_OnOverflow(AvcEncRateControl* rc) {
  int32_t step = TruncI(3.0 * rc->lastIdrBytes / (2.0 * rc->avgBytes)) + rc->lastIdrQp - rc->qp;
  const int32_t n = rc->qp < 8 ? 7 : rc->qp < 12 ? 6 : rc->qp < 16 ? 5 : rc->qp < 20 ? 4 : 3;
  // From QP 20 up both limits are 3, so the step is exactly 3; below that a large last IDR picture
  // can raise it to 7.
  step = ClampI(step, 3, n);
  rc->qp = rc->qp + step < rc->maxQp ? rc->qp + step : rc->maxQp;
  // Just under the target, so the next PictureQp barely undoes the raise: at 25 pictures/s it may
  // drop one step with a 1-second buffer, none with 8 seconds.
  rc->fullness = rc->target - rc->frameTime;
  return rc->qp;
}

}  // namespace media
