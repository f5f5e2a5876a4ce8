// Sizes that follow a widget's text: every language's texts show whole. The
// pages keep their designed sizes as the least and grow where a language's
// text needs more.
#ifndef STUDIO_TEXTFIT_H
#define STUDIO_TEXTFIT_H

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

#include "CSkinButton.h"

namespace text_fit {

// The width the button's centred text needs with padding on each side.
inline int SkinButtonTextWidth(const CSkinButton* button, int padding) {
  return QFontMetrics(button->CenterFont()).horizontalAdvance(button->CenterText()) + 2 * padding;
}

// Fixes the button's width to at least least, wider when its text needs it.
inline void FitSkinButton(CSkinButton* button, int least, int padding) {
  button->setFixedWidth(std::max(least, SkinButtonTextWidth(button, padding)));
}

// The width the label's text needs in the font its style sheet gives.
inline int LabelTextWidth(QLabel* label) {
  label->ensurePolished();
  const QMargins m = label->contentsMargins();
  return label->fontMetrics().horizontalAdvance(label->text()) + m.left() + m.right() + 2 * label->margin();
}

}  // namespace text_fit

#endif  // STUDIO_TEXTFIT_H
