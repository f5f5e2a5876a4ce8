// The bar of one subtitle on the subtitle track, showing its text.
#ifndef STUDIO_SUBTITLESLICEITEM_H
#define STUDIO_SUBTITLESLICEITEM_H

#include "FlatSliceItem.h"

class SubtitleSliceItem : public FlatSliceItem {
  Q_OBJECT

 public:
  SubtitleSliceItem(const SliceInfo* info, QObject* scene) : FlatSliceItem(info, scene) {}
  int GetSliceType() override { return SliceInfo::kSubtitle; }

 protected:
  QColor BodyColor() const override { return QColor(19, 95, 189); }
  QString BarText() const override { return m_stSliceInfo.strFilePath; }
};

#endif  // STUDIO_SUBTITLESLICEITEM_H
