/*
 * Paints the background clipped to an ellipse, then the overlay; either may be null and is then
 * skipped, and each setter schedules a repaint.
 */
#include "CEllipseWidget.h"

#include <QPainter>
#include <QPainterPath>

CEllipseWidget::CEllipseWidget(QWidget* parent) : QWidget(parent) {}

void CEllipseWidget::SetBackgroundPixmap(const QPixmap& picture) {
  background_ = picture;
  update();
}

void CEllipseWidget::SetOverlayPixmap(const QPixmap& picture) {
  overlay_ = picture;
  update();
}

void CEllipseWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  if (!background_.isNull()) {
    QPainterPath ellipse;
    ellipse.addEllipse(QRectF(rect()));
    p.save();
    p.setClipPath(ellipse);
    p.drawPixmap(rect(), background_);
    // Drops the clip, so the overlay also reaches the corners outside the ellipse.
    p.restore();
  }
  if (!overlay_.isNull()) p.drawPixmap(rect(), overlay_);
}
