#include "GifLabel.h"

GifLabel::GifLabel(QWidget* parent) : QLabel(parent) {}

void GifLabel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  pressed_ = true;
}

void GifLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (!pressed_) return;
  pressed_ = false;
  emit Sig_Clicked();
}

void GifLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  pressed_ = false;
}
