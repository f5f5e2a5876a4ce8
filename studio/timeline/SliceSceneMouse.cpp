#include "SliceScene.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QTimer>

#include <algorithm>

#include "AudioSliceItem.h"
#include "CommonHelper.h"
#include "TimelineModel.h"
#include "EditTimePos.h"
#include "SliceBkgItem.h"
#include "SliceItemBase.h"
#include "SliceLayoutEntry.h"
#include "SliceView.h"
#include "SubtitleSliceItem.h"
#include "TimeRulerItem.h"
#include "VideoSliceItem.h"
#include "SliceSceneTracks.h"

using namespace slice_scene;

namespace {

// How far beside the play head's line a press still takes the head, in
// scene pixels each way: its line is one pixel wide.
constexpr double kPlayHeadReach = 5;

bool IsFixedClip(SliceItemBase* item) { return IsFrontTail(item, 1) || IsFrontTail(item, 2); }

}  // namespace

bool SliceScene::NearPlayHead(QPointF point) const {
  if (!playHead_->isVisible()) return false;
  const QRectF head = playHead_->sceneBoundingRect();
  const double line = playHead_->scenePos().x() + EditTimePos::kMarkX;
  return std::abs(point.x() - line) <= kPlayHeadReach && point.y() >= head.top() && point.y() <= head.bottom();
}

bool SliceScene::IsPlayHeadAt(QPointF point) const {
  return NearPlayHead(point) || itemAt(point, QTransform()) == ruler_;
}

double SliceScene::RowOf(int track) const {
  return track == kVideoTrack ? kVideoRowY : track == kMusicTrack ? kMusicRowY : kSubtitleRowY;
}

void SliceScene::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  QGraphicsScene::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QPointF p = event->scenePos();
  // The play head taken: the drag that follows carries it. A press on the
  // ruler away from the head moves the head there first.
  if (IsPlayHeadAt(p)) {
    playHeadDragPoint_ = p;
    playHeadDrag_ = true;
    if (!NearPlayHead(p)) emit Sig_SetPlayPositionByScenePos(p);
    return;
  }
  SliceItemBase* item = SliceItemAt(p);
  if (!item) return;
  auto* video = qobject_cast<VideoSliceItem*>(item);
  const bool inSlice = item->mapRectToScene(item->GetSliceRect()).contains(p);
  const bool inTransition = video && video->mapRectToScene(video->GetTransitionRect()).contains(p);
  if (!item->IsSelected() && (!video || inSlice)) {
    SelectItem(item, true, false);
  } else if (video && item->IsSelected() && inSlice && video->IsTransitionSelected()) {
    SelectItem(item, true, false);
    return;
  } else if (inTransition) {
    SelectItem(item, true, true);
    return;
  }
  const QPointF local = item->mapFromScene(p);
  if (item->IsInHandleArea(0, local) || item->IsInHandleArea(1, local)) {
    item->setZValue(3);
    lastTrimPoint_ = p;
    trimItem_ = item;
    leftTrim_ = item->IsInHandleArea(0, local);
    rightTrim_ = !leftTrim_;
    trimmed_ = false;
  } else if (inSlice && !tracks_[kVideoTrack].isEmpty()) {
    item->setZValue(3);
    targetItem_ = nullptr;
    targetBefore_ = true;
    lastMovePoint_ = p;
    startPosition_ = item->scenePos();
    movingItem_ = item;
    moving_ = true;
  }
}

void SliceScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  QGraphicsScene::mouseMoveEvent(event);
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPointF p = event->scenePos();
  if (playHeadDrag_) {
    if (std::abs(p.x() - playHeadDragPoint_.x()) >= 3 && !seeking_ && SetPlayPositionByScenePos(p))
      playHeadDragPoint_ = p;
  }
  auto pausedIfPlaying = [this] { return model_->PauseIfPlaying(); };
  if ((leftTrim_ || rightTrim_) && trimItem_) {
    if (IsFixedClip(trimItem_)) {
      leftTrim_ = rightTrim_ = false;
      trimItem_ = nullptr;
    } else if (pausedIfPlaying() && TrimStep(lastTrimPoint_, p)) {
      lastTrimPoint_ = p;
      trimmed_ = true;
    }
  }
  if (moving_ && movingItem_) {
    if (IsFixedClip(movingItem_)) {
      moving_ = false;
      movingItem_ = nullptr;
    } else if (pausedIfPlaying() && MoveStep(lastMovePoint_, p)) {
      lastMovePoint_ = p;
    }
  }
}

void SliceScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  QGraphicsScene::mouseReleaseEvent(event);
  playHeadDrag_ = false;
  if ((leftTrim_ || rightTrim_) && trimItem_) FinishTrim();
  leftTrim_ = rightTrim_ = false;
  trimItem_ = nullptr;
  trimmed_ = false;
  if (moving_ && movingItem_) {
    if (movingItem_->GetSliceType() == SliceInfo::kVideo)
      FinishVideoMove();
    else
      FinishFlatMove();
    marker_->hide();
  }
  moving_ = false;
  movingItem_ = nullptr;
  targetItem_ = nullptr;
}

void SliceScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  QGraphicsScene::mouseDoubleClickEvent(event);
  if (event->button() != Qt::LeftButton) return;
  SliceItemBase* item = SliceItemAt(event->scenePos());
  if (item && item->GetSliceType() == SliceInfo::kSubtitle)
    emit Sig_ModifySubtitle(tracks_[kSubtitleTrack].indexOf(item));
}

bool SliceScene::OverlapsOthers(int track, SliceItemBase* item, double x) {
  QRectF stretched = item->sceneBoundingRect();
  if (x < stretched.left()) stretched.setLeft(x);
  if (x > stretched.right()) stretched.setRight(x);
  for (SliceItemBase* other : tracks_[track]) {
    if (other == item) continue;
    const QRectF r = other->sceneBoundingRect();
    if ((x > r.left() && x < r.right()) || (r.left() >= stretched.left() && r.right() <= stretched.right())) return true;
  }
  return false;
}

void SliceScene::ShiftLeftEdge(SliceItemBase* item, double side, double full, double oldWidth, double newWidth) {
  const bool heldAtLimit = (side == oldWidth && oldWidth == newWidth) || (full == oldWidth && oldWidth == newWidth);
  if (!heldAtLimit) item->moveBy(oldWidth - newWidth, 0);
}

bool SliceScene::TrimStep(QPointF last, QPointF pointer) {
  SliceItemBase* item = trimItem_;
  const double x = pointer.x();
  if (!(x > kOriginX && x < sceneRect().width() - kEndMargin)) return false;
  const bool left = leftTrim_;
  const double pps = GetPixelsPerSecond();
  double dx = x - last.x();
  if (left) dx = -dx;
  const double oldWidth = item->boundingRect().width();
  double newWidth = oldWidth + dx;
  SliceInfo rec = item->GetSliceInfo();
  const int kind = item->GetSliceType();
  const int track = TrackOfKind(kind);
  const float speed = rec.fPlaySpeed > 0 ? rec.fPlaySpeed : 1.0f;
  const uint32_t end = rec.nSliceBeginTime + rec.nSliceTimeLen;
  const double edge = left ? item->sceneBoundingRect().left() : item->sceneBoundingRect().right();
  if (kind == SliceInfo::kSubtitle) {
    if (std::abs(dx) < 1 || tracks_[kVideoTrack].isEmpty()) return false;
    if (newWidth < item->GetMinSliceWidth()) return false;
    if (dx > 0 && (OverlapsOthers(track, item, edge) || OverlapsOthers(track, item, left ? edge - dx : edge + dx)))
      return false;
    const uint32_t newLen = static_cast<uint32_t>(newWidth / pps);
    if (!model_->Trim(track, tracks_[track].indexOf(item), left, newLen)) return false;
    item->SetSliceWidth(newWidth);
    if (left) item->moveBy(oldWidth - newWidth, 0);
    return true;
  }
  const bool isVideo = kind == SliceInfo::kVideo;
  if (std::abs(dx) < (isVideo ? 2 : 1)) return false;
  if (!isVideo && tracks_[kVideoTrack].isEmpty()) return false;
  const double full = TimeToWidth(static_cast<uint32_t>(rec.nFileTimeLen / speed));
  const double room = left ? end : rec.nFileTimeLen - rec.nSliceBeginTime;
  const double side = isVideo ? pps * room / speed : pps * room;
  newWidth = std::min({newWidth, side, full});
  if (newWidth < item->GetMinSliceWidth()) return false;
  if (isVideo && newWidth <= TimeToWidth(2)) return false;
  if (!isVideo && dx > 0 &&
      (OverlapsOthers(track, item, edge) || OverlapsOthers(track, item, left ? edge - dx : edge + dx)))
    return false;
  const uint32_t newLen = static_cast<uint32_t>(isVideo ? speed * newWidth / pps : newWidth / pps);
  if (!model_->Trim(track, tracks_[track].indexOf(item), left, newLen)) return false;
  if (isVideo)
    item->SetVideoSliceWidth(newWidth, false, left ? 1 : 2);
  else
    item->SetSliceWidth(newWidth);
  if (left) ShiftLeftEdge(item, side, full, oldWidth, newWidth);
  return true;
}

bool SliceScene::MoveStep(QPointF last, QPointF pointer) {
  SliceItemBase* item = movingItem_;
  const double dx = pointer.x() - last.x();
  if (std::abs(dx) < 1) return false;
  const QRectF r = item->sceneBoundingRect().translated(dx, 0);
  if (!(r.left() > kOriginX && r.right() < sceneRect().width() - kEndMargin)) return false;
  item->moveBy(dx, 0);
  const QPointF p = r.topLeft();
  const int track = TrackOfKind(item->GetSliceType());
  SliceItemBase* target = nullptr;
  bool before = true;
  bool found = false;
  auto firstBeyond = [&](const QList<SliceItemBase*>& items) {
    for (SliceItemBase* o : items)
      if (o->mapRectToScene(o->GetSliceRect()).right() > p.x()) return o;
    return static_cast<SliceItemBase*>(nullptr);
  };
  QList<SliceItemBase*> others = tracks_[track];
  others.removeAll(item);
  if (TrackBand(track).contains(p)) {
    found = true;
    if (track == kVideoTrack) {
      QList<SliceItemBase*> ordinary;
      for (SliceItemBase* o : others)
        if (!IsFixedClip(o)) ordinary.append(o);
      if (!ordinary.isEmpty()) {
        target = firstBeyond(ordinary);
        if (!target) {
          // After the last ordinary clip: before the ending clip, or the end.
          target = ordinary.last();
          before = false;
        }
      } else if (others.isEmpty()) {
        target = nullptr;
      } else {
        const int ending = ItemIndexWithFrontTail(2);
        if (ending >= 0) {
          target = tracks_[kVideoTrack][ending];
        } else {
          target = others.last();
          before = false;
        }
      }
    } else if (!others.isEmpty()) {
      target = firstBeyond(others);
      if (!target) {
        target = others.last();
        before = false;
      }
    }
  }
  if (!found) {
    marker_->hide();
    return true;
  }
  targetItem_ = target;
  targetBefore_ = before;
  if (target)
    ShowInsertionMarker(track, tracks_[track].indexOf(target), before);
  else
    marker_->hide();
  return true;
}

void SliceScene::SeekToPlayHead() {
  if (!playHead_->isVisible()) return;
  int seconds = 0;
  if (XToTime(playHead_->scenePos().x() + EditTimePos::kMarkX, &seconds)) SetPlayPositionByGlobalTime(seconds);
}

void SliceScene::FinishTrim() {
  SliceItemBase* item = trimItem_;
  item->setZValue(2);
  const int track = TrackOfKind(item->GetSliceType());
  const double width = ItemWidthFor(item->GetSliceInfo());
  if (item->GetSliceType() == SliceInfo::kVideo) {
    item->SetVideoSliceWidth(width, true, 0);
    LayoutItems();
  } else {
    item->SetSliceWidth(width);
    item->setPos(TimeToX(static_cast<int>(item->GetSliceInfo().nGlobalStartTime)), RowOf(track));
  }
  if (trimmed_) SeekToPlayHead();
}

void SliceScene::FinishVideoMove() {
  SliceItemBase* item = movingItem_;
  item->setZValue(2);
  QList<SliceItemBase*>& items = tracks_[kVideoTrack];
  const int oldIndex = items.indexOf(item);
  QList<SliceItemBase*> others = items;
  others.removeAll(item);
  const int at = targetItem_ ? others.indexOf(targetItem_) : -1;
  // After the target is right after it: before an ending clip that follows.
  const int newIndex = at < 0 ? -1 : targetBefore_ ? at : at + 1;
  if (newIndex < 0 || newIndex == oldIndex) {
    item->setPos(startPosition_);
    return;
  }
  if (!model_->Move(kVideoTrack, oldIndex, newIndex, item->GetSliceInfo())) {
    item->setPos(startPosition_);
    return;
  }
  LayoutItems();
  SeekToPlayHead();
}

void SliceScene::FinishFlatMove() {
  SliceItemBase* item = movingItem_;
  item->setZValue(2);
  const int track = TrackOfKind(item->GetSliceType());
  QList<SliceItemBase*>& items = tracks_[track];
  const QRectF r = item->sceneBoundingRect();
  for (SliceItemBase* other : items) {
    if (other != item && other->sceneBoundingRect().intersects(r)) {
      item->setPos(startPosition_);
      return;
    }
  }
  int seconds = 0;
  if (!XToTime(item->scenePos().x(), &seconds)) {
    item->setPos(startPosition_);
    return;
  }
  const int oldIndex = items.indexOf(item);
  const int targetIndex = targetItem_ ? items.indexOf(targetItem_) : -1;
  const bool sameOrder = items.size() == 1 || (targetBefore_ && targetIndex == oldIndex + 1) ||
                         (!targetBefore_ && targetIndex >= 0 && oldIndex == targetIndex + 1);
  SliceInfo rec = item->GetSliceInfo();
  rec.nGlobalStartTime = static_cast<uint32_t>(seconds);
  if (sameOrder) {
    if (ModifySliceInfo(item, &rec))
      item->setPos(TimeToX(seconds), RowOf(track));
    else
      item->setPos(startPosition_);
    return;
  }
  if (!targetItem_) {
    LayoutItems();
    return;
  }
  QList<SliceItemBase*> others = items;
  others.removeAll(item);
  const int newIndex = targetBefore_ ? others.indexOf(targetItem_) : others.size();
  if (!model_->Move(track, oldIndex, newIndex, rec)) {
    item->setPos(startPosition_);
    return;
  }
  item->setPos(TimeToX(seconds), RowOf(track));
}
