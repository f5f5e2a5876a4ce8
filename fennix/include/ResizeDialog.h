// A dialog that the user resizes at its borders with the mouse, for windows
// without a system frame. Subclasses that handle the mouse themselves pass
// their events on to these handlers.
#ifndef FENNIX_RESIZEDIALOG_H
#define FENNIX_RESIZEDIALOG_H

#include <QDialog>
#include <QPoint>
#include <QRect>

class ResizeDialog : public QDialog {
  Q_OBJECT

 public:
  // Width of the band along the borders that resizes.
  static constexpr int kBorder = 5;

  explicit ResizeDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Edges (Qt::Edges) under a position in widget coordinates.
  Qt::Edges EdgesAt(const QPoint& position) const;

  Qt::Edges edges_;
  QPoint pressGlobal_;
  QRect pressGeometry_;
};

#endif  // FENNIX_RESIZEDIALOG_H
