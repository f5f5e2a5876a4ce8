// The 24-pixel band across the top of the timeline: a tick at the start of
// every video slice and, where there is room, the slice's start time in the
// finished movie. The segments carry the items' widths, so the ruler follows
// the scale and the speeds without scale logic of its own.
#ifndef STUDIO_TIMERULERITEM_H
#define STUDIO_TIMERULERITEM_H

#include <QGraphicsObject>

#include <vector>

#include "SliceLayoutEntry.h"

class TimeRulerItem : public QGraphicsObject {
 public:
  static constexpr double kHeight = 24;
  // Where the timeline's second 0 lies.
  static constexpr double kOriginX = 7;

  explicit TimeRulerItem(QObject* scene = nullptr);

  // False, keeping the old data, for a width not above 0.
  bool SetRulerData(double width, const std::vector<SliceLayoutEntry>& segments);
  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  // The start time on the finished movie of each segment, in whole seconds:
  // each slice's playing length is truncated on its own before it adds up.
  static std::vector<uint32_t> SegmentStartTimes(const std::vector<SliceLayoutEntry>& segments);
  // The label of a start time in whole seconds: "hh:mm:ss".
  static QString TimeLabel(uint32_t seconds);

 private:
  double width_ = 0;
  std::vector<SliceLayoutEntry> segments_;
};

#endif  // STUDIO_TIMERULERITEM_H
