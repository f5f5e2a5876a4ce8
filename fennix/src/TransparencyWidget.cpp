/*
 * Fills itself with a colour that may be translucent, then lets QFrame draw over it.
 */
#include "TransparencyWidget.h"

#include <QPainter>

TransparencyWidget::TransparencyWidget(QWidget* parent) : QFrame(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void TransparencyWidget::SetGroundColor(const QColor& colour) {
  ground_ = colour;
  update();
}

void TransparencyWidget::paintEvent(QPaintEvent* event) {
  // The temporary painter ends with this statement, before QFrame opens its own on the same
  // widget.
  QPainter(this).fillRect(rect(), ground_);
  QFrame::paintEvent(event);
}
