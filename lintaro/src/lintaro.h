// The skin plug-in object. The library's two compiled resource sets (the
// language tables, and the pictures with the style sheets) register when the
// library is loaded and unregister when it is unloaded; the object itself only
// tells the skin's name.
#pragma once

#include <QObject>

#include "skin_interface.h"

class Lintaro : public QObject, public ISkinInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ISkinInterface_iid)
  Q_INTERFACES(ISkinInterface)

 public:
  QString GetSkinName() const override;
};
