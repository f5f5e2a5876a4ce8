#include "CSharePlayPage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

CSharePlayPage::CSharePlayPage(QWidget* parent) : QWidget(parent) {
  playButton_ = new QPushButton(this);
  playButton_->setObjectName("PB_pPlayBtn");
  playButton_->setFixedSize(kPlayButtonSize, kPlayButtonSize);
  playButton_->hide();
  connect(playButton_, &QPushButton::clicked, this, &CSharePlayPage::OnPlayButton);
}

void CSharePlayPage::SetPlayButtonPinned(bool pinned) {
  pinned_ = pinned;
  playButton_->setVisible(pinned || underMouse());
}

void CSharePlayPage::SetCoverImage(const QImage& image) {
  cover_ = image;
  update();
}

void CSharePlayPage::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (cover_.isNull()) return;
  const QSize fitted = cover_.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, cover_);
}

void CSharePlayPage::resizeEvent(QResizeEvent* event) {
  playButton_->move((width() - kPlayButtonSize) / 2, (height() - kPlayButtonSize) / 2);
  QWidget::resizeEvent(event);
}

void CSharePlayPage::enterEvent(QEvent* event) {
  playButton_->show();
  QWidget::enterEvent(event);
}

void CSharePlayPage::leaveEvent(QEvent* event) {
  if (!pinned_) playButton_->hide();
  QWidget::leaveEvent(event);
}

void CSharePlayPage::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) OnPlayButton();
  QWidget::mouseReleaseEvent(event);
}

void CSharePlayPage::OnPlayButton() {
  if (!playing_) emit signalClickPlayBtn();
}
