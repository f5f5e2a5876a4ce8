// A picture clipped to the ellipse of the widget's rectangle, with an overlay
// picture (a frame or mask) drawn on top; both are scaled to the widget.
#ifndef FENNIX_CELLIPSEWIDGET_H
#define FENNIX_CELLIPSEWIDGET_H

#include <QPixmap>
#include <QWidget>

class CEllipseWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CEllipseWidget(QWidget* parent = nullptr);

  void SetBackgroundPixmap(const QPixmap& picture);
  void SetOverlayPixmap(const QPixmap& picture);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap background_;
  QPixmap overlay_;
};

#endif  // FENNIX_CELLIPSEWIDGET_H
