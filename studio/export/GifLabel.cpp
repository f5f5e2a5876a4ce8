#include "GifLabel.h"

#include <QMovie>

GifLabel::GifLabel(QWidget* parent) : QLabel(parent) {}

void GifLabel::Rest() {
  QMovie* shown = movie();
  if (!shown) return;
  shown->stop();
  shown->jumpToFrame(0);
}

void GifLabel::enterEvent(QEvent* event) {
  QLabel::enterEvent(event);
  if (QMovie* shown = movie()) shown->start();
}

void GifLabel::hideEvent(QHideEvent* event) {
  QLabel::hideEvent(event);
  Rest();
}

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
  Rest();
}
