#include "SliceView.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include "SliceScene.h"

SliceView::SliceView(SliceScene* scene, QWidget* parent) : QGraphicsView(scene, parent), scene_(scene) {
  setAcceptDrops(true);
  setMouseTracking(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(horizontalScrollBar(), &QScrollBar::sliderMoved, this, &SliceView::slotScrollBarHandleMove);
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &SliceView::Sig_HScrollBarRangeChanged);
}

void SliceView::resizeEvent(QResizeEvent* event) {
  if (scene_ && event->size().width() > scene_->sceneRect().width())
    scene_->setSceneRect(0, 0, event->size().width(), scene_->GetSceneHeight());
  QGraphicsView::resizeEvent(event);
}

void SliceView::mousePressEvent(QMouseEvent* event) {
  itemDrag_ = false;
  if (scene_ && event->button() == Qt::LeftButton) {
    const QPointF p = mapToScene(event->pos());
    itemDrag_ = scene_->SliceItemAt(p) != nullptr || scene_->IsPlayHeadAt(p);
  }
  QGraphicsView::mousePressEvent(event);
}

void SliceView::mouseMoveEvent(QMouseEvent* event) {
  if (itemDrag_) {
    const int w = width();
    const int x = event->pos().x();
    if (x - w + kScrollZone > 0) {
      emit SignalScrollBarDrag();
      emit Sig_HScrollBarOffset(x - w + kScrollZone);
    }
    if (x - kScrollZone < 0) {
      emit SignalScrollBarDrag();
      emit Sig_HScrollBarOffset(x - kScrollZone);
    }
  }
  QGraphicsView::mouseMoveEvent(event);
}

void SliceView::mouseReleaseEvent(QMouseEvent* event) {
  itemDrag_ = false;
  QGraphicsView::mouseReleaseEvent(event);
}

void SliceView::contextMenuEvent(QContextMenuEvent* event) { emit SignalContextMenu(event->pos()); }

bool SliceView::slotScrollBarHandleMove() {
  emit SignalScrollBarDrag();
  return true;
}
