// The plain frameless shadow dialog, movable by pressing into it.
#ifndef FENNIX_CSHADOWFRAME_H
#define FENNIX_CSHADOWFRAME_H

#include "ShadowFrameDlg.h"

namespace Fennix {

class CShadowFrame : public ShadowFrameDlg {
  Q_OBJECT

 public:
  explicit CShadowFrame(QWidget* parent = nullptr) : ShadowFrameDlg(parent, true) {}
};

}  // namespace Fennix

#endif  // FENNIX_CSHADOWFRAME_H
