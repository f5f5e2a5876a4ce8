// The interface of the skin plug-in: the program loads the plug-in for its
// resources (language tables, pictures, style sheets) and may ask the plug-in
// object for the skin's name.
#pragma once

#include <QtPlugin>
#include <QString>

class ISkinInterface {
 public:
  virtual ~ISkinInterface() = default;
  // The skin's name, "Lintaro" for the plug-in of this program.
  virtual QString GetSkinName() const = 0;
};

#define ISkinInterface_iid "com.Korrun.MediaEdit.ISkinInterface1.1"
Q_DECLARE_INTERFACE(ISkinInterface, ISkinInterface_iid)
