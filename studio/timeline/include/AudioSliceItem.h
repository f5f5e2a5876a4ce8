// The bar of one music slice on the music track, showing the file's name.
#ifndef STUDIO_AUDIOSLICEITEM_H
#define STUDIO_AUDIOSLICEITEM_H

#include "FlatSliceItem.h"

class AudioSliceItem : public FlatSliceItem {
  Q_OBJECT

 public:
  AudioSliceItem(const SliceInfo* info, QObject* scene) : FlatSliceItem(info, scene) {}
  int GetSliceType() override { return SliceInfo::kMusic; }

 protected:
  QColor BodyColor() const override { return QColor(53, 176, 131); }
  QString BarText() const override;
};

#endif  // STUDIO_AUDIOSLICEITEM_H
