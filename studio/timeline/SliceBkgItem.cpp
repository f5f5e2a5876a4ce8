#include "SliceBkgItem.h"

#include <QPainter>

SliceBkgItem::SliceBkgItem(double width, double height, QColor color, QGraphicsItem*)
    : width_(width), height_(height), color_(color) {
  setAcceptDrops(true);
}

QRectF SliceBkgItem::boundingRect() const { return QRectF(0, 0, width_, height_); }

void SliceBkgItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->fillRect(boundingRect(), color_);
}

void SliceBkgItem::SetBkgSize(double width, double height) {
  // The bounding rectangle changes with the size.
  prepareGeometryChange();
  width_ = width;
  height_ = height;
  update();
}
