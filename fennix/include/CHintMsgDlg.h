// The modal message box: a hint text with an OK button, and with mode 2 a
// cancel button too. exec() gives 1 for OK and 0 for cancel, the title bar's
// close button or Escape.
#ifndef FENNIX_CHINTMSGDLG_H
#define FENNIX_CHINTMSGDLG_H

#include "CShadowFrame.h"

class QLabel;
class QPushButton;
class CTopTitleFm;

namespace Fennix {

class CHintMsgDlg : public CShadowFrame {
  Q_OBJECT

 public:
  explicit CHintMsgDlg(QWidget* parent = nullptr);

  void setHintText(const QString& text);
  void setOkBtnText(const QString& text);
  void setCancleBtnText(const QString& text);
  // 2: OK and cancel (a question); any other mode: OK alone (a notice).
  void showBtn(int mode);

  QString hintText() const;
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  CTopTitleFm* titleBar() const { return title_; }

 private:
  CTopTitleFm* title_;
  QLabel* text_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace Fennix

#endif  // FENNIX_CHINTMSGDLG_H
