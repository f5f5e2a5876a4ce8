/*
 * Turns mouse presses into slider moves and reports them to the owner. A left press is tested
 * against the handle's rectangle as the current style draws it: on the handle QSlider runs its
 * normal drag, elsewhere the value jumps and QSlider never sees the press, so no drag starts. The
 * value and move signals are forwarded from QSlider.
 */
#include "CCustomSlider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

CCustomSlider::CCustomSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  connect(this, &QSlider::valueChanged, this, &CCustomSlider::Sig_ChangeValue);
  connect(this, &QSlider::sliderMoved, this, &CCustomSlider::Sig_SliderMoved);
}

QRect CCustomSlider::HandleRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

// The handle's centre goes to the pressed point, so half its length is subtracted. With width 110,
// handle 10 and range 0..100, x = 55 gives 50 of span 100, value 50.
int CCustomSlider::ValueAt(const QPoint& position) const {
  const QRect handle = HandleRect();
  if (orientation() == Qt::Horizontal) {
    const int span = width() - handle.width();
    return QStyle::sliderValueFromPosition(minimum(), maximum(), position.x() - handle.width() / 2, span,
                                           invertedAppearance());
  }
  const int span = height() - handle.height();
  return QStyle::sliderValueFromPosition(minimum(), maximum(), position.y() - handle.height() / 2, span,
                                         !invertedAppearance());
}

void CCustomSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QSlider::mousePressEvent(event);
    return;
  }
  if (HandleRect().contains(event->pos())) {
    handlePressed_ = true;
    emit Sig_MousePress();
    QSlider::mousePressEvent(event);
    return;
  }
  // A press on the groove jumps to the pressed place rather than paging.
  setValue(ValueAt(event->pos()));
  event->accept();
  emit Sig_GroovePress();
}

void CCustomSlider::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && handlePressed_) {
    handlePressed_ = false;
    emit Sig_MouseRelease();
  }
}
