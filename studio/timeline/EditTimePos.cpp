#include "EditTimePos.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>

EditTimePos::EditTimePos()
    : normal_(":/MediaEdit/Image/MediaEdit/EditTimePos_Normal.png"),
      selected_(":/MediaEdit/Image/MediaEdit/EditTimePos_Selected.png") {}

QRectF EditTimePos::boundingRect() const { return QRectF(0, 0, kWidth, kHeight); }

void EditTimePos::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->drawImage(boundingRect(), pressed_ ? normal_ : selected_);
}

void EditTimePos::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // Accepted whatever the button, so that the release comes here too.
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

void EditTimePos::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {
  pressed_ = false;
  update();
}
