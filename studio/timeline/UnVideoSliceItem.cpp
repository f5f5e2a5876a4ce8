/*
 * Gives a timeline slice its mouse behaviour and its selection look. Hover events keep hovered_
 * current, a left press on an end handle of a selected slice marks that end as dragged, and a
 * release clears both marks. DrawFrameAndHandles turns selected_ and hovered_ into the frame and
 * the handles.
 */
#include "UnVideoSliceItem.h"

#include <QCursor>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

UnVideoSliceItem::UnVideoSliceItem(const SliceInfo* info, QObject*) : SliceItemBase(info) {}

// Side 0 is the left band, any other value the right one, each 10 px wide. On a 12 px slice they
// span 0 to 10 and 2 to 12, so callers that test side 0 first give the overlap to the left handle.
bool UnVideoSliceItem::IsInHandleArea(int side, QPointF point) {
  const QRectF s = GetSliceRect();
  const QRectF band = side == 0 ? QRectF(s.left(), s.top(), 10, s.height()) : QRectF(s.right() - 10, s.top(), 10, s.height());
  return band.contains(point);
}

void UnVideoSliceItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF p = event->pos();
  if (!GetSliceRect().contains(p) || !selected_) return;
  if (IsInHandleArea(0, p)) {
    pressPoint_ = event->scenePos();
    leftDrag_ = true;
    setCursor(Qt::SizeHorCursor);
  } else if (IsInHandleArea(1, p)) {
    pressPoint_ = event->scenePos();
    rightDrag_ = true;
    setCursor(Qt::SizeHorCursor);
  }
}

void UnVideoSliceItem::mouseMoveEvent(QGraphicsSceneMouseEvent*) {}

void UnVideoSliceItem::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {
  leftDrag_ = false;
  rightDrag_ = false;
  setCursor(Qt::ArrowCursor);
}

void UnVideoSliceItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
  hovered_ = GetSliceRect().contains(event->pos());
  update();
}

void UnVideoSliceItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
  const QPointF p = event->pos();
  setCursor(IsInHandleArea(0, p) || IsInHandleArea(1, p) ? Qt::SizeHorCursor : Qt::ArrowCursor);
  const bool hovered = GetSliceRect().contains(p);
  if (hovered != hovered_) {
    hovered_ = hovered;
    update();
  }
}

void UnVideoSliceItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*) {
  hovered_ = false;
  update();
}

void UnVideoSliceItem::DrawFrameAndHandles(QPainter* painter, const QRectF& slice, double rightHandleShift) {
  if (slice.width() >= 4 && (selected_ || hovered_)) {
    painter->save();
    QPen pen(QColor(244, 155, 0), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The 2 px pen is centred on its path, so the 1 px inset keeps the stroke inside: a 100 px
    // slice has its path from 1 to 99 and paint from 0 to 100.
    painter->drawRect(QRectF(1, 1, slice.width() - 2, slice.height() - 2));
    painter->restore();
  }
  if (slice.width() >= 10 && selected_) {
    painter->drawImage(QRectF(0, 0, 10, slice.height()), handlePicture_);
    painter->drawImage(QRectF(slice.width() - 10 + rightHandleShift, 0, 10, slice.height()), handlePicture_);
  }
}
