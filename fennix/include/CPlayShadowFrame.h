// The players' frameless shadow dialog, movable by pressing into it.
#ifndef FENNIX_CPLAYSHADOWFRAME_H
#define FENNIX_CPLAYSHADOWFRAME_H

#include "PlayShadowFrameDlg.h"

namespace Fennix {

class CPlayShadowFrame : public PlayShadowFrameDlg {
  Q_OBJECT

 public:
  explicit CPlayShadowFrame(QWidget* parent = nullptr) : PlayShadowFrameDlg(parent, true) {}
};

}  // namespace Fennix

#endif  // FENNIX_CPLAYSHADOWFRAME_H
