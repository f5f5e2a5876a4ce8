// The frameless shadow dialog of the players: a dark face, and a fixed size
// given with the shadow included.
#ifndef FENNIX_PLAYSHADOWFRAMEDLG_H
#define FENNIX_PLAYSHADOWFRAMEDLG_H

#include "ShadowFrameDlg.h"

class PlayShadowFrameDlg : public ShadowFrameDlg {
  Q_OBJECT

 public:
  // allowPressMove as for ShadowFrameDlg.
  explicit PlayShadowFrameDlg(QWidget* parent = nullptr, bool allowPressMove = true);

  // Fixes the outer size, shadow included, at width x height.
  void SetShadowFixedSize(int width, int height);
};

#endif  // FENNIX_PLAYSHADOWFRAMEDLG_H
