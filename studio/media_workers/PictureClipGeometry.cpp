/*
 * Integer arithmetic on picture sizes, with no state: the band functions pick the part of a
 * picture to keep, and TargetSize turns a band's size into even dimensions.
 */
#include "PictureClipGeometry.h"

#include <algorithm>
#include <cstdint>

QRect PictureClipGeometry::CameraBand(const QSize& size) {
  if (!IsCameraPicture(size)) return QRect(QPoint(0, 0), size);
  return QRect(0, 432, 4608, 2592);
}

QRect PictureClipGeometry::PortraitBand(const QSize& size) {
  const int w = size.width(), h = size.height();
  if (w >= h) return QRect(QPoint(0, 0), size);
  // 1080 x 1920 gives 607 rows, starting at row 656.
  const int band = static_cast<int>(static_cast<int64_t>(w) * 9 / 16);
  return QRect(0, (h - band) / 2, w, band);
}

namespace {
int64_t Even(int64_t v) { return v % 2 ? v + 1 : v; }
}  // namespace

QSize PictureClipGeometry::TargetSize(const QSize& band) {
  if (IsDegenerate(QRect(QPoint(0, 0), band))) return QSize();
  const int64_t w = band.width(), h = band.height();
  int64_t tw = w, th = h;
  if (!(w >= kTargetWidth && h >= kTargetHeight)) {
    // Whole quotients, so near sizes tie and go by height: 640 x 480 (3 against 2) becomes 1920 x
    // 1440, 1000 x 700 (1 against 1) becomes 1542 x 1080.
    if (kTargetWidth / w > kTargetHeight / h) {
      tw = kTargetWidth;
      th = h * kTargetWidth / w;
    } else {
      tw = w * kTargetHeight / h;
      th = kTargetHeight;
    }
  }
  tw = Even(tw);
  th = Even(th);
  const int64_t longer = std::max(tw, th);
  if (longer > kMaxTargetSide) {
    // kMaxTargetSide is even, so the longer side lands on it exactly.
    tw = std::max<int64_t>(kMinSide, Even(tw * kMaxTargetSide / longer));
    // A 20000 x 2 band arrives here as 10800000 x 1080; its height would divide to 0 without the
    // floor.
    th = std::max<int64_t>(kMinSide, Even(th * kMaxTargetSide / longer));
  }
  return QSize(static_cast<int>(tw), static_cast<int>(th));
}
