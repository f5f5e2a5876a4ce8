// A plain filled rectangle: the scene's background, its track bands and the
// insertion marker.
#ifndef STUDIO_SLICEBKGITEM_H
#define STUDIO_SLICEBKGITEM_H

#include <QColor>
#include <QGraphicsObject>

class SliceBkgItem : public QGraphicsObject {
  Q_OBJECT

 public:
  SliceBkgItem(double width, double height, QColor color, QGraphicsItem* parent = nullptr);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  void SetBkgSize(double width, double height);

 private:
  double width_;
  double height_;
  QColor color_;
};

#endif  // STUDIO_SLICEBKGITEM_H
