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

bool SliceScene::AddSliceAtEnd(SliceInfo* info) {
  if (!info) return false;
  const int track = TrackOfKind(info->nSliceType);
  if (!track) return false;
  const QList<SliceItemBase*>& items = tracks_[track];
  int index = items.size();
  if (track == kVideoTrack) {
    const int ending = ItemIndexWithFrontTail(2);
    if (ending >= 0) index = ending;
  }
  return CreateItem(track, index, info);
}

bool SliceScene::InsertSliceRelative(int, int index, bool before, SliceInfo* info) {
  if (!info) return false;
  return CreateItem(TrackOfKind(info->nSliceType), before ? index : index + 1, info);
}

bool SliceScene::CreateItem(int track, int index, SliceInfo* info) {
  if (!info || !tracks_.contains(track) || TrackOfKind(info->nSliceType) != track) return false;
  if (index < 0 || index > tracks_[track].size()) return false;
  if (!model_->Insert(index, *info)) return false;
  return SelectInserted(track, index);
}

bool SliceScene::SelectInserted(int track, int index) {
  const QList<SliceItemBase*>& items = tracks_[track];
  if (index < 0 || index >= items.size()) return false;
  SelectItem(items[index], true, false);
  if (track == kVideoTrack && (index == 0 || items.size() == 1)) {
    // The preview shows the first picture: started and paused at once.
    if (!model_->ShowFirstPicture()) return false;
    SetPlayPositionToSlice(SliceInfo::kVideo, index);
  }
  return true;
}

void SliceScene::DetachItem(int track, int index) {
  SliceItemBase* item = tracks_[track].takeAt(index);
  WatchSliceFiles();
  if (item == movingItem_) {
    movingItem_ = nullptr;
    moving_ = false;
  }
  if (item == trimItem_) {
    trimItem_ = nullptr;
    leftTrim_ = rightTrim_ = false;
  }
  if (item == targetItem_) targetItem_ = nullptr;
  removeItem(item);
  delete item;
}

bool SliceScene::RemoveItem(int track, int index) {
  if (!tracks_.contains(track)) return true;
  QList<SliceItemBase*>& items = tracks_[track];
  if (index < 0 || index >= items.size()) return true;
  busy_ = true;
  SliceItemBase* item = items[index];
  SliceItemBase* next = nullptr;
  if (item->GetSliceType() == SliceInfo::kVideo && item->IsSelected())
    next = index + 1 < items.size() ? items[index + 1] : index > 0 ? items[index - 1] : nullptr;
  // The model keeps the subtitles over the same pictures.
  if (!model_->Remove(track, index)) {
    busy_ = false;
    return false;
  }
  LayoutItems();
  if (next) {
    SelectItem(next, true, false);
    SetPlayPositionToSlice(SliceInfo::kVideo, tracks_[kVideoTrack].indexOf(next));
  } else {
    SeekAgainToCurrentPosition();
  }
  if (tracks_[kVideoTrack].isEmpty()) playHead_->hide();
  busy_ = false;
  return true;
}

bool SliceScene::RemoveItemsOfFile(const QString& path) {
  if (path.isEmpty()) return false;
  for (int t : kTracks) {
    for (int i = tracks_[t].size() - 1; i >= 0; --i)
      if (i < tracks_[t].size() && tracks_[t][i]->GetSliceType() != SliceInfo::kSubtitle &&
          tracks_[t][i]->GetSliceInfo().strFilePath == path)
        RemoveItem(t, i);
  }
  return true;
}

bool SliceScene::ClearScene() {
  busy_ = true;
  const bool all = model_->Clear();
  ruler_->SetRulerData(sceneRect().width(), {});
  if (tracks_[kVideoTrack].isEmpty()) playHead_->hide();
  busy_ = false;
  return all;
}

bool SliceScene::ModifySliceInfo(SliceItemBase* item, SliceInfo* info) {
  if (!item || !info) return false;
  const int track = TrackOfKind(item->GetSliceType());
  return model_->Modify(track, tracks_.value(track).indexOf(item), *info);
}

int SliceScene::ItemIndexWithFrontTail(uint32_t type) const { return model_->FrontTailRow(type); }

bool SliceScene::AddFrontTailClip(const char* file, uint32_t transType, uint32_t frontTail, int index) {
  const QString path = CommonHelper::LinkFolderAndFileName(QCoreApplication::applicationDirPath(), file);
  KST_MEDIA_INFOR media{};
  if (!model_->MediaInfo(path, &media) || media.container != KST_MEDIA_VIDEO_FILE) return false;
  SliceInfo info;
  info.nSliceType = SliceInfo::kVideo;
  info.strFilePath = path;
  info.nFileTimeLen = info.nSliceTimeLen = (media.duration + 500u) / 1000u;
  info.nSliceBeginTime = 0;
  info.nVideoKeyFrameNum = media.videoCount > 0 ? media.video[0].keyFrames : 0;
  info.fPlaySpeed = 1.0f;
  info.nTransType = transType;
  info.nVideoFrontTailType = frontTail;
  info.nVideoVolume = info.nAudioVolume = 128;
  return CreateItem(kVideoTrack, std::min(index, TrackItems(kVideoTrack).size()), &info);
}

bool SliceScene::AddDefaultFrontTail() {
  ClearScene();
  AddFrontTailClip("FrontTailEffect/Front_2.mp4", 2, 1, 0);
  AddFrontTailClip("FrontTailEffect/Tail_2.mp4", 0, 2, 1);
  return true;
}

bool SliceScene::ReplaceFrontTail(SliceInfo* info, uint32_t type) {
  const int current = ItemIndexWithFrontTail(type);
  if (current < 0 && !info) return true;
  if (current >= 0 && info && info->strFilePath == tracks_[kVideoTrack][current]->GetSliceInfo().strFilePath) return true;
  if (current >= 0 && !RemoveItem(kVideoTrack, current)) return false;
  if (!info) return true;
  info->nVideoFrontTailType = type;
  if (type == 1) info->nTransType = 2;
  return CreateItem(kVideoTrack, type == 1 ? 0 : tracks_[kVideoTrack].size(), info);
}

bool SliceScene::ChangeFrontSlice(SliceInfo* info) { return ReplaceFrontTail(info, 1); }

bool SliceScene::ChangeTailSlice(SliceInfo* info) { return ReplaceFrontTail(info, 2); }

bool SliceScene::FileStillUsed(const QString& path) const { return model_->FileUsed(path); }

bool SliceScene::On_CutSelectedSlice() {
  PauseIfPlaying();
  KST_PLAY_POSITION position;
  if (!ReadPlayPosition(&position)) return false;
  return CutSelectedSliceAt(position);
}

bool SliceScene::CutSelectedSliceAt(const KST_PLAY_POSITION& position) {
  int index = 0;
  SliceItemBase* item = GetSelectedItem(&index);
  if (!item) return false;
  const int kind = item->GetSliceType();
  const bool cut = model_->Cut(TrackOfKind(kind), index, position);
  // The first part took the slice's row; the item, now the second part, follows it.
  ApplyItemWidth(item);
  LayoutItems();
  if (!cut) return false;
  SelectItem(item, true, false);
  SetPlayPositionToSlice(kind, index + 1);
  return true;
}

bool SliceScene::On_DelSelectedSlice() {
  PauseIfPlaying();
  int index = 0;
  SliceItemBase* item = GetSelectedItem(&index);
  if (!item) return false;
  const QString path = item->GetSliceInfo().strFilePath;
  const bool subtitle = item->GetSliceType() == SliceInfo::kSubtitle;
  const int track = TrackOfKind(item->GetSliceType());
  const int count = tracks_[track].size();
  if (!RemoveItem(track, index) || tracks_[track].size() == count) return false;
  if (!subtitle && !FileStillUsed(path)) emit Sig_FileHaveNoSlice(path);
  return true;
}

int SliceScene::AddSubtitleAtPlayPos(int* index) {
  PauseIfPlaying();
  KST_PLAY_POSITION position;
  if (!ReadPlayPosition(&position)) return 0;
  return AddSubtitleAt(position.time / 1000, index);
}

int SliceScene::AddSubtitleAt(uint32_t t, int* index) {
  if (!index) return 0;
  const QList<SliceItemBase*>& subs = tracks_[kSubtitleTrack];
  const int count = subs.size();
  int row = -1;
  if (!model_->AddSubtitleAt(t, &row)) return 0;
  *index = row;
  if (subs.size() == count) {
    // A subtitle starting right here is reused as it is.
    subs[row]->update();
    return 1;
  }
  // One running here was shortened to end here.
  for (SliceItemBase* sub : subs) ApplyItemWidth(sub);
  LayoutItems();
  SelectInserted(kSubtitleTrack, row);
  return 1;
}

bool SliceScene::On_AddSubtitleFinished(int nSubtitleIndex, QString strSubtitleText) {
  const QList<SliceItemBase*>& subs = tracks_[kSubtitleTrack];
  if (nSubtitleIndex < 0 || nSubtitleIndex >= subs.size()) return false;
  PauseIfPlaying();
  // An empty text is stored as one blank (the model's rule): the subtitle
  // just added stays, even when the input ends without a word typed.
  if (!model_->SetSubtitleText(nSubtitleIndex, strSubtitleText)) return false;
  SetPlayPositionByGlobalTime(static_cast<int>(subs[nSubtitleIndex]->GetSliceInfo().nGlobalStartTime));
  return true;
}

bool SliceScene::On_EnableSwitchEffect() {
  auto* item = qobject_cast<VideoSliceItem*>(sender());
  const int index = tracks_[kVideoTrack].indexOf(item);
  if (!item || index < 0) return false;
  SelectItem(item, false, true);
  emit Sig_SliceSelected(4, index, 0);
  return true;
}

// ---- Dropping from the media library ----

QRectF SliceScene::TrackBand(int track) const {
  const double w = sceneRect().width();
  switch (track) {
    case kVideoTrack:
      return QRectF(0, kVideoBandY, w, kVideoBandH);
    case kMusicTrack:
      return QRectF(0, kMusicBandY, w, kMusicBandH);
    case kSubtitleTrack:
      return QRectF(0, kSubtitleBandY, w, kSubtitleBandH);
    default:
      return QRectF();
  }
}

bool SliceScene::DropTarget(QPointF point, int* track, int* index, bool* before) {
  int found = 0;
  for (int t : kTracks) {
    if (TrackBand(t).contains(point)) {
      found = t;
      break;
    }
  }
  if (!found) return false;
  const QList<SliceItemBase*>& items = tracks_[found];
  int i = 0;
  bool b = true;
  if (!items.isEmpty()) {
    i = -1;
    for (int k = 0; k < items.size(); ++k) {
      if (items[k]->mapRectToScene(items[k]->GetSliceRect()).right() >= point.x()) {
        i = k;
        break;
      }
    }
    if (i < 0) {
      i = items.size() - 1;
      b = false;
    }
    if (found == kVideoTrack) {
      // New video goes between the opening and the ending clip; without an
      // ending clip, after the last item is simply the end.
      if (!b && IsFrontTail(items.last(), 2)) {
        i = items.size() - 1;
        b = true;
      }
      if (b && i == 0 && IsFrontTail(items[0], 1)) {
        if (items.size() > 1) {
          i = 1;
        } else {
          b = false;
        }
      }
    }
  }
  *track = found;
  *index = i;
  *before = b;
  return true;
}

void SliceScene::ShowInsertionMarker(int track, int index, bool before) {
  const QList<SliceItemBase*>& items = TrackItems(track);
  if (index > items.size()) return;
  SliceItemBase* item = index >= 0 && index < items.size() ? items[index] : nullptr;
  if (!item || item == movingItem_) {
    marker_->hide();
    return;
  }
  const double height = track == kVideoTrack ? 57 : 32;
  const double y = track == kVideoTrack ? 25 : track == kMusicTrack ? 94 : 138;
  const QRectF r = item->sceneBoundingRect();
  marker_->SetBkgSize(4, height);
  marker_->setPos((before ? r.left() : r.right()) - 2, y);
  marker_->show();
}

namespace {

bool PayloadValid(const QMimeData* mime) {
  if (!mime) return false;
  for (const char* name : {"DragType", "SliceType", "FilePath", "FileTimeLen", "SliceBeginTimeStamp", "SliceTimeLen"})
    if (!mime->property(name).isValid()) return false;
  return true;
}

}  // namespace

void SliceScene::dragMoveEvent(QGraphicsSceneDragDropEvent* event) {
  const QMimeData* mime = event->mimeData();
  int track = 0, index = 0;
  bool before = true;
  if (!PayloadValid(mime) || !TrackBand(TrackOfKind(mime->property("SliceType").toInt())).contains(event->scenePos())) {
    event->ignore();
    marker_->hide();
    return;
  }
  if (DropTarget(event->scenePos(), &track, &index, &before) && track == kVideoTrack)
    ShowInsertionMarker(track, index, before);
  else
    marker_->hide();
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void SliceScene::dragLeaveEvent(QGraphicsSceneDragDropEvent* event) {
  marker_->hide();
  if (PayloadValid(event->mimeData())) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void SliceScene::dropEvent(QGraphicsSceneDragDropEvent* event) {
  const QMimeData* mime = event->mimeData();
  if (!PayloadValid(mime)) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
  SliceInfo info;
  info.nSliceType = mime->property("SliceType").toInt();
  info.strFilePath = mime->property("FilePath").toString();
  info.nFileTimeLen = mime->property("FileTimeLen").toUInt();
  info.nSliceBeginTime = static_cast<uint32_t>(mime->property("SliceBeginTimeStamp").toInt());
  info.nSliceTimeLen = mime->property("SliceTimeLen").toUInt();
  info.nVideoKeyFrameNum = mime->property("VideoKeyFrameNum").toUInt();
  info.nTransType = static_cast<uint32_t>(mime->property("VideoTransType").toInt());
  info.nVideoVolume = info.nAudioVolume = 128;
  int track = 0, target = -1, index = -1;
  bool before = true;
  if (DropTarget(event->scenePos(), &track, &target, &before)) {
    index = before ? target : target + 1;
  } else {
    track = 0;
  }
  switch (info.nSliceType) {
    case SliceInfo::kVideo:
      if (CreateItem(track, index, &info)) emit Sig_InsertDropFileSucc(info.strFilePath);
      break;
    case SliceInfo::kMusic: {
      const int32_t end = model_->AudioEndTime();
      info.nGlobalStartTime = end >= 0 ? static_cast<uint32_t>(end) : 0;
      if (AddSliceAtEnd(&info)) emit Sig_InsertDropFileSucc(info.strFilePath);
      break;
    }
    case SliceInfo::kStillPicture:
      // The receiver inserts relative to the target (InsertSliceRelative), so
      // it gets the target itself, not the index already moved past it.
      emit Sig_Jpg2Video(info.strFilePath, target, before);
      break;
    default:
      break;
  }
  marker_->hide();
}
