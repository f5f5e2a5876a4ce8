#include "TimeRulerItem.h"

#include <QPainter>

TimeRulerItem::TimeRulerItem(QObject*) { setAcceptDrops(true); }

bool TimeRulerItem::SetRulerData(double width, const std::vector<SliceLayoutEntry>& segments) {
  if (!(width > 0)) return false;
  segments_ = segments;
  prepareGeometryChange();
  width_ = width;
  return true;
}

QRectF TimeRulerItem::boundingRect() const { return QRectF(0, 0, width_, kHeight); }

QString TimeRulerItem::TimeLabel(uint32_t t) {
  return QString::asprintf("%02u:%02u:%02u", t / 3600, (t % 3600) / 60, t % 60);
}

std::vector<uint32_t> TimeRulerItem::SegmentStartTimes(const std::vector<SliceLayoutEntry>& segments) {
  std::vector<uint32_t> starts;
  uint32_t t = 0;
  for (const SliceLayoutEntry& segment : segments) {
    // The engine's start, to the nearest second, where it is known.
    if (segment.startMs >= 0) t = static_cast<uint32_t>((segment.startMs + 500) / 1000);
    starts.push_back(t);
    t += PlayingSeconds(segment.slice);
  }
  return starts;
}

void TimeRulerItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->fillRect(QRectF(0, 0, width_, kHeight), QColor(81, 81, 81));
  QPen pen(QColor(216, 216, 216), 1);
  pen.setJoinStyle(Qt::MiterJoin);
  painter->setPen(pen);
  QFont font(QString::fromUtf8("微软雅黑"));
  font.setPixelSize(10);
  painter->setFont(font);
  const std::vector<uint32_t> starts = SegmentStartTimes(segments_);
  double x = kOriginX;
  for (size_t i = 0; i < segments_.size(); ++i) {
    const float w = static_cast<float>(segments_[i].width);
    painter->drawLine(QPointF(x, 0), QPointF(x, kHeight - 1));
    if (w >= 50 || i + 1 == segments_.size())
      painter->drawText(QRectF(x + 5, 6, 50, 8), Qt::AlignCenter, TimeLabel(starts[i]));
    x += w;
  }
}
