// A flat coloured bar of the music or subtitle track with its text: the
// shared geometry and drawing of AudioSliceItem and SubtitleSliceItem.
#ifndef STUDIO_FLATSLICEITEM_H
#define STUDIO_FLATSLICEITEM_H

#include <QColor>

#include "UnVideoSliceItem.h"

class FlatSliceItem : public UnVideoSliceItem {
  Q_OBJECT

 public:
  static constexpr double kHeight = 24;

  FlatSliceItem(const SliceInfo* info, QObject* scene);

  QRectF boundingRect() const override;
  QRectF GetSliceRect() override;
  void DrawItem(QPainter* painter) override;
  unsigned int GetMinSliceWidth() override { return 0; }

 protected:
  virtual QColor BodyColor() const = 0;
  virtual QString BarText() const = 0;
};

#endif  // STUDIO_FLATSLICEITEM_H
