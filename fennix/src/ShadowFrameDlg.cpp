#include "ShadowFrameDlg.h"

#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>

ShadowFrameDlg::ShadowFrameDlg(QWidget* parent, bool allowPressMove) : QDialog(parent), allowMove_(allowPressMove) {
  setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setContentsMargins(kShadowWidth, kShadowWidth, kShadowWidth, kShadowWidth);
}

void ShadowFrameDlg::setAllowPressMoveDlg(bool allow) {
  allowMove_ = allow;
  if (!allow) dragging_ = false;
}

void ShadowFrameDlg::SetFaceColor(const QColor& colour) {
  face_ = colour;
  update();
}

void ShadowFrameDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (placed_ || event->spontaneous()) return;
  placed_ = true;
  if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
    const QPoint centre = owner->mapToGlobal(owner->rect().center());
    move(centre - rect().center());
  }
}

void ShadowFrameDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The shadow: rings of falling opacity around the face.
  for (int i = 0; i < kShadowWidth; ++i) {
    QColor c(0, 0, 0, 10 + 50 * i / kShadowWidth);
    p.setPen(c);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(i + 0.5, i + 0.5, -i - 0.5, -i - 0.5), kShadowWidth - i,
                      kShadowWidth - i);
  }
  p.fillRect(rect().adjusted(kShadowWidth, kShadowWidth, -kShadowWidth, -kShadowWidth), face_);
}

void ShadowFrameDlg::mousePressEvent(QMouseEvent* event) {
  if (allowMove_ && event->button() == Qt::LeftButton) {
    dragging_ = true;
    dragOffset_ = event->globalPos() - frameGeometry().topLeft();
  }
  QDialog::mousePressEvent(event);
}

void ShadowFrameDlg::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton)) move(event->globalPos() - dragOffset_);
  QDialog::mouseMoveEvent(event);
}

void ShadowFrameDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}
