#include "SubtitleInputEdit.h"

void SubtitleInputEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  emit Sig_EditFocusOut();
}
