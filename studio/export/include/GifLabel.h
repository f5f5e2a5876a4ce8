// A label that shows what its owner sets on it (an animated picture through
// a QMovie) and reports a click: a press on it followed by a release, with no
// leave in between, of any mouse button.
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
  void leaveEvent(QEvent* event) override;

 private:
  bool pressed_ = false;
};

#endif  // STUDIO_GIFLABEL_H
