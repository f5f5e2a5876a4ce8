// A multi-line text edit with a default text shown while it is empty and a
// maximum count of characters; the default text is never part of its text.
#ifndef STUDIO_COMMUNITY_CTEXTEDIT_H
#define STUDIO_COMMUNITY_CTEXTEDIT_H

#include <QTextEdit>

class CTextEdit : public QTextEdit {
  Q_OBJECT

 public:
  explicit CTextEdit(QWidget* parent = nullptr);

  void setDefaultText(const QString& text);
  void setMaxTextCount(int count);
  // The typed text only.
  QString getEditText() const;
  void clearEditText();

 signals:
  void signalEditTextChange();
  void signalFocusIn();
  void signalFocusOut();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void OnTextChanged();

  int maxCount_ = -1;
  bool trimming_ = false;
};

#endif  // STUDIO_COMMUNITY_CTEXTEDIT_H
