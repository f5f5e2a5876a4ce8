/*
 * A modal window with a text, a percentage, a progress bar and a cancel button. SetProgress keeps
 * the bar and the percentage in step. The button and reject both end in Sig_Cancel and leave the
 * window open, so the receiver has to stop the work and close it.
 */
#include "ProgressWnd.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "CLanguageParser.h"

ProgressWnd::ProgressWnd(QWidget* parent) : Fennix::CShadowFrame(parent) {
  setModal(true);
  // The shadow width is added on both sides, leaving 420 by 130 for the rest.
  setFixedSize(420 + 2 * kShadowWidth, 130 + 2 * kShadowWidth);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("pLabelText"));
  percent_ = new QLabel(QStringLiteral("0%"), this);
  percent_->setObjectName(QStringLiteral("pLabelPercent"));
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(8);
  cancel_ = new QPushButton(
      CLanguageParser::GetInstance()->FindStringByID("IDS_Global_Cancel", QString::fromUtf8("取消")), this);
  cancel_->setObjectName(QStringLiteral("pBtnCancel"));
  cancel_->setFixedSize(96, 32);

  auto* top = new QHBoxLayout;
  top->addWidget(text_, 1);
  top->addWidget(percent_);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(cancel_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->addLayout(top);
  column->addWidget(bar_);
  column->addStretch(1);
  column->addLayout(bottom);

  connect(cancel_, &QPushButton::clicked, this, &ProgressWnd::Sig_Cancel);
}

void ProgressWnd::SetText(const QString& text) { text_->setText(text); }
QString ProgressWnd::Text() const { return text_->text(); }

void ProgressWnd::SetProgress(int percent) {
  // QProgressBar ignores values outside its range, so without the clamp 130 would leave the bar
  // where it was while the label showed 130%.
  percent = qBound(0, percent, 100);
  bar_->setValue(percent);
  percent_->setText(QStringLiteral("%1%").arg(percent));
}

int ProgressWnd::Progress() const { return bar_->value(); }

// Escape arrives here in a dialog. The base reject is not called, as it would hide the window
// before the work has stopped.
void ProgressWnd::reject() { emit Sig_Cancel(); }
