// A frame that paints a translucent dark ground over whatever lies below it.
#ifndef FENNIX_TRANSPARENCYWIDGET_H
#define FENNIX_TRANSPARENCYWIDGET_H

#include <QColor>
#include <QFrame>

class TransparencyWidget : public QFrame {
  Q_OBJECT

 public:
  explicit TransparencyWidget(QWidget* parent = nullptr);

  // The ground colour with its opacity (alpha).
  void SetGroundColor(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor ground_{0, 0, 0, 153};
};

#endif  // FENNIX_TRANSPARENCYWIDGET_H
