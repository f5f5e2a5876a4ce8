/*
 * Paints a push button from a picture and a text colour per state. The setters store these by
 * state and ask for a repaint; paintEvent then picks the state through CurrentState and draws the
 * picture first, the text over it.
 */
#include "CSkinButton.h"

#include <QPainter>

CSkinButton::CSkinButton(QWidget* parent) : QPushButton(parent) {
  // Makes Qt repaint when the pointer enters or leaves, which the hover state in CurrentState
  // relies on.
  setAttribute(Qt::WA_Hover);
  setFlat(true);
}

void CSkinButton::SetBitmap(const QPixmap& normal, const QPixmap& pressed, const QPixmap& hover,
                            const QPixmap& disabled) {
  pictures_[kNormal] = normal;
  pictures_[kPressed] = pressed;
  pictures_[kHover] = hover;
  pictures_[kDisabled] = disabled;
  update();
}

void CSkinButton::SetBitmap(const QString& normal, const QString& pressed, const QString& hover,
                            const QString& disabled) {
  // An empty path becomes a null pixmap, which paintEvent replaces with the normal picture.
  auto load = [](const QString& path) { return path.isEmpty() ? QPixmap() : QPixmap(path); };
  SetBitmap(load(normal), load(pressed), load(hover), load(disabled));
}

// The colours come as normal, hover, pressed, while SetBitmap takes normal, pressed, hover.
void CSkinButton::SetCenterWndText(const QString& text, const QFont& font, const QColor& normal,
                                   const QColor& hover, const QColor& pressed, const QColor& disabled) {
  text_ = text;
  font_ = font;
  colours_[kNormal] = normal;
  colours_[kHover] = hover;
  colours_[kPressed] = pressed;
  colours_[kDisabled] = disabled;
  update();
}

void CSkinButton::SetSelected(bool selected) {
  selected_ = selected;
  update();
}

// The order decides when several states hold: a disabled button stays disabled even if selected,
// and a selected one looks pressed even under the pointer.
CSkinButton::State CSkinButton::CurrentState() const {
  if (!isEnabled()) return kDisabled;
  if (selected_ || isDown() || isChecked()) return kPressed;
  if (underMouse()) return kHover;
  return kNormal;
}

void CSkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const State state = CurrentState();
  const QPixmap& picture = pictures_[state].isNull() ? pictures_[kNormal] : pictures_[state];
  if (!picture.isNull()) p.drawPixmap(rect(), picture);
  if (!text_.isEmpty()) {
    p.setFont(font_);
    p.setPen(colours_[state].isValid() ? colours_[state] : palette().color(QPalette::ButtonText));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }
}
