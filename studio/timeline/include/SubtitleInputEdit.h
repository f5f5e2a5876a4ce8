// The one-line edit of the subtitle input; it reports losing the focus.
#ifndef STUDIO_SUBTITLEINPUTEDIT_H
#define STUDIO_SUBTITLEINPUTEDIT_H

#include <QLineEdit>

class SubtitleInputEdit : public QLineEdit {
  Q_OBJECT

 public:
  using QLineEdit::QLineEdit;

 signals:
  bool Sig_EditFocusOut();

 protected:
  void focusOutEvent(QFocusEvent* event) override;
};

#endif  // STUDIO_SUBTITLEINPUTEDIT_H
