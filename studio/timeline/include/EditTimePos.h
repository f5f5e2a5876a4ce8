// The play head: a 14 x 184 picture whose column x = 7 marks the play
// position. The scene moves, shows and hides it; the item only draws itself
// and remembers whether the left button is held on it.
#ifndef STUDIO_EDITTIMEPOS_H
#define STUDIO_EDITTIMEPOS_H

#include <QGraphicsObject>
#include <QImage>

class EditTimePos : public QGraphicsObject {
 public:
  static constexpr double kWidth = 14;
  static constexpr double kHeight = 184;
  // The column of the item that marks the play position.
  static constexpr double kMarkX = 7;

  EditTimePos();

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  bool IsPressed() const { return pressed_; }

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  bool pressed_ = false;
  QImage normal_;
  QImage selected_;
};

#endif  // STUDIO_EDITTIMEPOS_H
