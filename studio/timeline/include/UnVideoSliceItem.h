// The mouse and hover behaviour every slice item shares: the hover state, the
// resize cursor over the two handles and the start of a handle drag, which
// the scene then carries out.
#ifndef STUDIO_UNVIDEOSLICEITEM_H
#define STUDIO_UNVIDEOSLICEITEM_H

#include "SliceItemBase.h"

class UnVideoSliceItem : public SliceItemBase {
  Q_OBJECT

 public:
  UnVideoSliceItem(const SliceInfo* info, QObject* scene);

  // The 10-pixel bands at the left (side 0) and right (side 1) edges of the slice rectangle.
  bool IsInHandleArea(int side, QPointF point) override;

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  // The frame and handles drawn over a bar of the given slice rectangle;
  // rightHandleShift moves the right handle (1 for the flat bars).
  void DrawFrameAndHandles(QPainter* painter, const QRectF& slice, double rightHandleShift);
};

#endif  // STUDIO_UNVIDEOSLICEITEM_H
