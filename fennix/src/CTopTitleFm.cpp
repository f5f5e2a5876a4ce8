/*
 * A title row with a text label and a close button. A click on the button is passed on as
 * signalClickedCloseBtn and closes nothing here, so the receiver decides what happens.
 */
#include "CTopTitleFm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

CTopTitleFm::CTopTitleFm(QWidget* parent) : QWidget(parent) {
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("pLabelTitle"));
  close_ = new QPushButton(this);
  close_->setObjectName(QStringLiteral("pBtnClose"));
  close_->setFixedSize(24, 24);
  // Clicking or tabbing leaves the keyboard focus where it was.
  close_->setFocusPolicy(Qt::NoFocus);
  close_->setCursor(Qt::PointingHandCursor);
  close_->setStyleSheet(QStringLiteral(
      "QPushButton{border:none;image:url(:/Common/Image/Common/close_normal.png);}"
      "QPushButton:hover{image:url(:/Common/Image/Common/close_hover.png);}"
      "QPushButton:pressed{image:url(:/Common/Image/Common/close_press.png);}"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 8, 0);
  // The label takes all the spare width, which keeps the button at the right edge.
  row->addWidget(title_, 1);
  row->addWidget(close_);
  connect(close_, &QPushButton::clicked, this, &CTopTitleFm::signalClickedCloseBtn);
}

void CTopTitleFm::SetTitleText(const QString& text) { title_->setText(text); }

QString CTopTitleFm::TitleText() const { return title_->text(); }
