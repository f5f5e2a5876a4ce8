/*
 * A ShadowFrameDlg with a dark grey face; the fixed size it takes includes the shadow border.
 */
#include "PlayShadowFrameDlg.h"

PlayShadowFrameDlg::PlayShadowFrameDlg(QWidget* parent, bool allowPressMove) : ShadowFrameDlg(parent, allowPressMove) {
  SetFaceColor(QColor(49, 49, 49));
}

void PlayShadowFrameDlg::SetShadowFixedSize(int width, int height) { setFixedSize(width, height); }
