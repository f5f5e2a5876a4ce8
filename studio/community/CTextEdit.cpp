#include "CTextEdit.h"

#include <QTextCursor>

CTextEdit::CTextEdit(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  connect(this, &QTextEdit::textChanged, this, &CTextEdit::OnTextChanged);
}

void CTextEdit::setDefaultText(const QString& text) { setPlaceholderText(text); }

void CTextEdit::setMaxTextCount(int count) {
  maxCount_ = count;
  OnTextChanged();
}

QString CTextEdit::getEditText() const { return toPlainText(); }

void CTextEdit::clearEditText() { clear(); }

void CTextEdit::OnTextChanged() {
  if (trimming_) return;
  const QString text = toPlainText();
  if (maxCount_ >= 0 && text.size() > maxCount_) {
    // Typing or pasting past the limit keeps the first maxCount_ characters.
    trimming_ = true;
    setPlainText(text.left(maxCount_));
    moveCursor(QTextCursor::End);
    trimming_ = false;
  }
  emit signalEditTextChange();
}

void CTextEdit::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  emit signalFocusIn();
}

void CTextEdit::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  emit signalFocusOut();
}
