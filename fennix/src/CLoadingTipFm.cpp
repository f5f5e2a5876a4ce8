/*
 * Dims the parent widget and draws a twelve-spoke spinner with a line of text over it. startBuffer
 * runs the timer, each tick advances step_, and paintEvent turns step_ into the opacity of the
 * spokes.
 */
#include "CLoadingTipFm.h"

#include <QPainter>
#include <QTimer>

CLoadingTipFm::CLoadingTipFm(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
  hide();
}

void CLoadingTipFm::setShowText(const QString& text) {
  text_ = text;
  update();
}

void CLoadingTipFm::startBuffer(bool start) {
  if (!start) {
    timer_->stop();
    hide();
    return;
  }
  // The parent's size is taken at each start, so the overlay covers the parent as it is then.
  if (parentWidget()) setGeometry(parentWidget()->rect());
  raise();
  show();
  timer_->start();
}

bool CLoadingTipFm::isRunning() const { return timer_->isActive(); }

void CLoadingTipFm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(0, 0, 0, 60));
  const QPointF centre(width() / 2.0, height() / 2.0 - 12);
  for (int i = 0; i < 12; ++i) {
    p.save();
    p.translate(centre);
    p.rotate(30.0 * i);
    p.setPen(Qt::NoPen);
    // With step_ at 3, spoke 2 gets 255 * 12 / 12 = 255 and spoke 3 gets 255 * 1 / 12 = 21: the
    // bright head moves clockwise with a fading tail behind it.
    p.setBrush(QColor(245, 162, 0, 255 * ((i + 12 - step_) % 12 + 1) / 12));
    p.drawRoundedRect(QRectF(-2, -16, 4, 8), 2, 2);
    p.restore();
  }
  p.setPen(Qt::white);
  p.drawText(QRectF(0, centre.y() + 22, width(), 24), Qt::AlignHCenter | Qt::AlignTop, text_);
}
