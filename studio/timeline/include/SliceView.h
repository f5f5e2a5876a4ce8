// The view of the timeline scene. It shows no scroll bars of its own: the
// container keeps one horizontal scroll bar in step through the signals. The
// view widens the scene when it grows, and while a slice or the play head is
// dragged near its left or right edge it asks the container to scroll.
#ifndef STUDIO_SLICEVIEW_H
#define STUDIO_SLICEVIEW_H

#include <QGraphicsView>

class SliceScene;

class SliceView : public QGraphicsView {
  Q_OBJECT

 public:
  // Within this many pixels of an edge a drag scrolls.
  static constexpr int kScrollZone = 30;

  SliceView(SliceScene* scene, QWidget* parent = nullptr);

 signals:
  bool SignalScrollBarDrag();
  bool SignalContextMenu(QPoint iPos);
  bool Sig_HScrollBarOffset(int nOffset);
  bool Sig_HScrollBarRangeChanged(int min, int max);

 public slots:
  bool slotScrollBarHandleMove();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  SliceScene* scene_;
  bool itemDrag_ = false;
};

#endif  // STUDIO_SLICEVIEW_H
