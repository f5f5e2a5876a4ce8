// A slider that tells its owner about value changes (its own included),
// handle presses and releases, and presses on the groove, which move the
// value to the pressed place.
#ifndef FENNIX_CCUSTOMSLIDER_H
#define FENNIX_CCUSTOMSLIDER_H

#include <QSlider>

class CCustomSlider : public QSlider {
  Q_OBJECT

 public:
  explicit CCustomSlider(QWidget* parent = nullptr);

 signals:
  // Every value change, set by the program or by the user.
  void Sig_ChangeValue(int value);
  // The left button went down on the handle.
  void Sig_MousePress();
  // The user drags the handle to value.
  void Sig_SliderMoved(int value);
  // The left button came up after a press on the handle.
  void Sig_MouseRelease();
  // The left button went down on the groove; the value is already there.
  void Sig_GroovePress();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRect HandleRect() const;
  int ValueAt(const QPoint& position) const;

  bool handlePressed_ = false;
};

#endif  // FENNIX_CCUSTOMSLIDER_H
