// A label that shows what its owner sets on it (an animated picture through
// a QMovie) and reports a click: a press on it followed by a release, with no
// leave in between, of any mouse button. The animation plays while the
// pointer is over the label and otherwise rests on its first frame, so an
// idle window is never woken by it.
#ifndef STUDIO_GIFLABEL_H
#define STUDIO_GIFLABEL_H

#include <QLabel>

class GifLabel : public QLabel {
  Q_OBJECT

 public:
  explicit GifLabel(QWidget* parent = nullptr);

 signals:
  void Sig_Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Rest();

  bool pressed_ = false;
};

#endif  // STUDIO_GIFLABEL_H
