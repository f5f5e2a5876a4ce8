/*
 * Lets a dialog be resized by dragging a strip of kBorder pixels along its edges. A press records
 * the edges hit, the pointer and the geometry; moves work from that record until the release
 * clears the edges. With the left button up, moves set the cursor shape instead.
 */
#include "ResizeDialog.h"

#include <QMouseEvent>

ResizeDialog::ResizeDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
  // Without tracking, moves arrive just while a button is held and the cursor would not change
  // over the edges.
  setMouseTracking(true);
}

Qt::Edges ResizeDialog::EdgesAt(const QPoint& p) const {
  Qt::Edges e;
  if (isMaximized() || isFullScreen()) return e;
  if (p.x() < kBorder) e |= Qt::LeftEdge;
  if (p.x() >= width() - kBorder) e |= Qt::RightEdge;
  if (p.y() < kBorder) e |= Qt::TopEdge;
  if (p.y() >= height() - kBorder) e |= Qt::BottomEdge;
  return e;
}

void ResizeDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    edges_ = EdgesAt(event->pos());
    pressGlobal_ = event->globalPos();
    pressGeometry_ = geometry();
  }
  QDialog::mousePressEvent(event);
}

void ResizeDialog::mouseMoveEvent(QMouseEvent* event) {
  if (edges_ && (event->buttons() & Qt::LeftButton)) {
    const QPoint d = event->globalPos() - pressGlobal_;
    // Starts from the geometry at the press, not the current one, so stopping at the least size
    // adds no drift when the pointer comes back.
    QRect g = pressGeometry_;
    // Leaves at least a pixel between opposite strips.
    const QSize least = minimumSize().expandedTo(QSize(2 * kBorder + 1, 2 * kBorder + 1));
    // QRect's right() is left + width - 1. With the right at 399 and a least width of 200, the
    // left stops at 399 - 200 + 1 = 200, and the right edge stays put.
    if (edges_ & Qt::LeftEdge) g.setLeft(qMin(g.left() + d.x(), g.right() - least.width() + 1));
    if (edges_ & Qt::RightEdge) g.setRight(qMax(g.right() + d.x(), g.left() + least.width() - 1));
    if (edges_ & Qt::TopEdge) g.setTop(qMin(g.top() + d.y(), g.bottom() - least.height() + 1));
    if (edges_ & Qt::BottomEdge) g.setBottom(qMax(g.bottom() + d.y(), g.top() + least.height() - 1));
    setGeometry(g);
  } else if (!(event->buttons() & Qt::LeftButton)) {
    const Qt::Edges e = EdgesAt(event->pos());
    // Corners come first, since the single-edge tests below would match them too.
    if ((e & Qt::LeftEdge && e & Qt::TopEdge) || (e & Qt::RightEdge && e & Qt::BottomEdge))
      setCursor(Qt::SizeFDiagCursor);
    else if ((e & Qt::RightEdge && e & Qt::TopEdge) || (e & Qt::LeftEdge && e & Qt::BottomEdge))
      setCursor(Qt::SizeBDiagCursor);
    else if (e & (Qt::LeftEdge | Qt::RightEdge))
      setCursor(Qt::SizeHorCursor);
    else if (e & (Qt::TopEdge | Qt::BottomEdge))
      setCursor(Qt::SizeVerCursor);
    else
      unsetCursor();
  }
  QDialog::mouseMoveEvent(event);
}

void ResizeDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) edges_ = Qt::Edges();
  QDialog::mouseReleaseEvent(event);
}
