/*
 * Builds the message box as one column of title bar, wrapped hint text and centred buttons, and
 * ties its controls to the dialog's result. The title and button texts are looked up once, during
 * construction, so a language table loaded later does not change an existing box. Callers set the
 * hint and button mode before exec().
 */
#include "CHintMsgDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CLanguageParser.h"
#include "CTopTitleFm.h"

namespace Fennix {

CHintMsgDlg::CHintMsgDlg(QWidget* parent) : CShadowFrame(parent) {
  setModal(true);
  // The shadow lies inside the widget, so both sides of it are added: 380 + 2 * 6 = 392 by 212.
  setMinimumSize(380 + 2 * kShadowWidth, 200 + 2 * kShadowWidth);
  title_ = new CTopTitleFm(this);
  title_->setFixedHeight(40);
  title_->SetTitleText(CLanguageParser::GetInstance()->FindStringByID("IDS_Global_Information",
                                                                       QString::fromUtf8("提示")));
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("pLabelHint"));
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignCenter);
  ok_ = new QPushButton(CLanguageParser::GetInstance()->FindStringByID("IDS_Global_OK", QString::fromUtf8("确定")),
                        this);
  ok_->setObjectName(QStringLiteral("pBtnOk"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(
      CLanguageParser::GetInstance()->FindStringByID("IDS_Global_Cancel", QString::fromUtf8("取消")), this);
  cancel_->setObjectName(QStringLiteral("pBtnCancel"));
  for (QPushButton* b : {ok_, cancel_}) b->setFixedSize(96, 32);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  column->addWidget(title_);
  column->addWidget(text_, 1);
  column->addLayout(buttons);
  column->addSpacing(12);

  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(title_, &CTopTitleFm::signalClickedCloseBtn, this, &QDialog::reject);
  // Starts as a notice with OK alone; a question needs showBtn(2) from the caller.
  showBtn(0);
}

void CHintMsgDlg::setHintText(const QString& text) { text_->setText(text); }
QString CHintMsgDlg::hintText() const { return text_->text(); }
void CHintMsgDlg::setOkBtnText(const QString& text) { ok_->setText(text); }
void CHintMsgDlg::setCancleBtnText(const QString& text) { cancel_->setText(text); }

void CHintMsgDlg::showBtn(int mode) {
  ok_->setVisible(true);
  // Hiding the button does not block rejection: Escape and the title bar's close button still end
  // the box with 0.
  cancel_->setVisible(mode == 2);
}

}  // namespace Fennix
