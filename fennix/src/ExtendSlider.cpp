/*
 * A slider between two labels in one row. Each of the three sits in a container of its own, so the
 * setters can change the margins around one part without touching the others.
 */
#include "ExtendSlider.h"

#include <QHBoxLayout>
#include <QLabel>

#include "CCustomSlider.h"

namespace {

// A container holding one widget in a layout whose margins stay settable.
QHBoxLayout* Box(QWidget* owner, QHBoxLayout* row, QWidget* content, int stretch) {
  auto* container = new QWidget(owner);
  auto* box = new QHBoxLayout(container);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->addWidget(content);
  row->addWidget(container, stretch);
  // The container owns this layout; the caller keeps the pointer just to change its margins later.
  return box;
}

}  // namespace

ExtendSlider::ExtendSlider(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Made without a parent: adding it to the layout in Box hands it to the container.
  left_ = new QLabel;
  left_->setObjectName(QStringLiteral("pLeftLabel"));
  slider_ = new CCustomSlider;
  slider_->setObjectName(QStringLiteral("pSlider"));
  right_ = new QLabel;
  right_->setObjectName(QStringLiteral("pRightLabel"));
  leftBox_ = Box(this, row, left_, 0);
  // The one part with a stretch, so extra width goes to the slider.
  centerBox_ = Box(this, row, slider_, 1);
  rightBox_ = Box(this, row, right_, 0);
}

void ExtendSlider::SetLeftContainerMargins(int l, int t, int r, int b) { leftBox_->setContentsMargins(l, t, r, b); }
void ExtendSlider::SetCenterContainerMargins(int l, int t, int r, int b) { centerBox_->setContentsMargins(l, t, r, b); }
void ExtendSlider::SetRightContainerMargins(int l, int t, int r, int b) { rightBox_->setContentsMargins(l, t, r, b); }
