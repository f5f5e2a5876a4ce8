/*
 * A label whose font and text colour are set in one call, which refuses a pixel size below 1
 * before changing anything.
 */
#include "TextLabel.h"

TextLabel::TextLabel(QWidget* parent) : QLabel(parent) {}

bool TextLabel::SetFontCfg(const QColor& colour, const QString& family, int pixelSize, bool bold) {
  if (pixelSize < 1) return false;
  QFont f = font();
  f.setFamily(family);
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  setFont(f);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
  return true;
}
