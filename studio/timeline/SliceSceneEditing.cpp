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
#include "EditOperator.h"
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
  SliceItemBase* item = nullptr;
  switch (info->nSliceType) {
    case SliceInfo::kVideo: {
      auto* video = new VideoSliceItem(info, this);
      connect(video, &VideoSliceItem::Sig_EnableSwitchEffect, this, &SliceScene::On_EnableSwitchEffect);
      item = video;
      break;
    }
    case SliceInfo::kMusic:
      item = new AudioSliceItem(info, this);
      break;
    case SliceInfo::kSubtitle:
      item = new SubtitleSliceItem(info, this);
      break;
    default:
      return false;
  }
  const int before = tracks_[track].size();
  const bool added = AddItem(track, index, item, true);
  // An item that did not reach the track is not the scene's.
  if (!added && tracks_[track].size() == before) delete item;
  return added;
}

bool SliceScene::AddItem(int track, int index, SliceItemBase* item, bool insertIntoEngine) {
  if (!item || !tracks_.contains(track) || TrackOfKind(item->GetSliceType()) != track) return false;
  QList<SliceItemBase*>& items = tracks_[track];
  if (index < 0 || index > items.size()) return false;
  EditOperator* op = EditOperator::GetInstance();
  if (insertIntoEngine && (!op || !op->Edt_InsertSlice_2(item->GetSliceType(), index, &item->GetSliceInfo())))
    return false;
  addItem(item);
  items.insert(index, item);
  WatchSliceFiles();
  ApplyItemWidth(item);
  LayoutItems();
  SelectItem(item, true, false);
  if (item->GetSliceType() == SliceInfo::kVideo && (index == 0 || items.size() == 1)) {
    // The preview shows the first picture: started and paused at once.
    if (op && op->GetPlayStatus() == EditOperator::kStopped && !(op->Edt_Play() && op->Edt_Pause())) return false;
    SetPlayPositionToSlice(SliceInfo::kVideo, index);
  }
  return true;
}

bool SliceScene::RemoveFromEngine(int track, int index) {
  EditOperator* op = EditOperator::GetInstance();
  int kind = static_cast<int>(EditOperator::ConvertSliceType(tracks_[track][index]->GetSliceType()));
  return op && op->Edt_DeletSlice(index, &kind);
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
  EditOperator* op = EditOperator::GetInstance();
  SliceItemBase* item = items[index];
  const bool isVideo = item->GetSliceType() == SliceInfo::kVideo;
  SliceInfo removed = item->GetSliceInfo();
  SliceItemBase* next = nullptr;
  if (isVideo) {
    if (op) op->Edt_GetSliceInfor_2(SliceInfo::kVideo, index, &removed);
    if (item->IsSelected()) next = index + 1 < items.size() ? items[index + 1] : index > 0 ? items[index - 1] : nullptr;
  }
  // The item leaves its track only once the engine has let the slice go.
  if (!RemoveFromEngine(track, index)) {
    busy_ = false;
    return false;
  }
  DetachItem(track, index);
  if (isVideo) {
    // Subtitles follow the movie: those starting inside the removed span go,
    // later ones move earlier by the slice's length on the timeline.
    const uint32_t start = removed.nGlobalStartTime;
    const uint32_t len = PlayingSeconds(removed);
    QList<SliceItemBase*>& subs = tracks_[kSubtitleTrack];
    for (int i = subs.size() - 1; i >= 0; --i) {
      const uint32_t s = subs[i]->GetSliceInfo().nGlobalStartTime;
      if (s >= start && s <= start + len) RemoveItem(kSubtitleTrack, i);
    }
    for (SliceItemBase* sub : subs) {
      SliceInfo info = sub->GetSliceInfo();
      if (info.nGlobalStartTime <= start + len) continue;
      info.nGlobalStartTime -= len;
      if (ModifySliceInfo(sub, &info)) sub->setPos(TimeToX(static_cast<int>(info.nGlobalStartTime)), kSubtitleRowY);
    }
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
      if (tracks_[t][i]->GetSliceInfo().strFilePath == path) RemoveItem(t, i);
  }
  return true;
}

bool SliceScene::ClearScene() {
  busy_ = true;
  bool all = true;
  for (int t : kTracks) {
    for (int i = tracks_[t].size() - 1; i >= 0; --i) {
      // A slice the engine keeps keeps its item, so both sides still agree.
      if (RemoveFromEngine(t, i))
        DetachItem(t, i);
      else
        all = false;
    }
  }
  ruler_->SetRulerData(sceneRect().width(), {});
  if (tracks_[kVideoTrack].isEmpty()) playHead_->hide();
  busy_ = false;
  return all;
}

bool SliceScene::ModifySliceInfo(SliceItemBase* item, SliceInfo* info) {
  EditOperator* op = EditOperator::GetInstance();
  if (!op || !item || !info) return false;
  const int index = tracks_.value(TrackOfKind(item->GetSliceType())).indexOf(item);
  if (index < 0 || !op->Edt_ModifySliceInfor_2(item->GetSliceType(), index, info)) {
    qDebug() << "SliceScene::ModifySliceInfo() fail";
    return false;
  }
  item->SetSliceInfo(info, false);
  return true;
}

int SliceScene::ItemIndexWithFrontTail(uint32_t type) const {
  const QList<SliceItemBase*>& videos = TrackItems(kVideoTrack);
  for (int i = videos.size() - 1; i >= 0; --i)
    if (IsFrontTail(videos[i], type)) return i;
  return -1;
}

bool SliceScene::AddFrontTailClip(const char* file, uint32_t transType, uint32_t frontTail, int index) {
  EditOperator* op = EditOperator::GetInstance();
  if (!op) return false;
  const QString path = CommonHelper::LinkFolderAndFileName(QCoreApplication::applicationDirPath(), file);
  KST_MEDIA_INFOR media{};
  if (!op->Edt_GetSourceMediaInfo(path.toLocal8Bit().constData(), &media) || media.container != KST_MEDIA_VIDEO_FILE)
    return false;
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

bool SliceScene::FileStillUsed(const QString& path) const {
  for (int t : kTracks) {
    for (SliceItemBase* item : TrackItems(t))
      if (item->GetSliceInfo().strFilePath == path) return true;
  }
  return false;
}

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
  const int track = TrackOfKind(kind);
  const SliceInfo original = item->GetSliceInfo();
  SliceInfo first = original;
  SliceInfo second = original;
  const uint32_t playSeconds = position.time / 1000;
  uint32_t offset = 0;
  if (kind == SliceInfo::kVideo) {
    if (position.sliceIndex != static_cast<uint32_t>(index)) return false;
    // The engine computes where a video slice starts on the timeline.
    SliceInfo engine = original;
    if (EditOperator* op = EditOperator::GetInstance()) op->Edt_GetSliceInfor_2(kind, index, &engine);
    first.nGlobalStartTime = second.nGlobalStartTime = engine.nGlobalStartTime;
    offset = position.sliceTime / 1000;
    const uint32_t sinceStart = playSeconds - engine.nGlobalStartTime;
    if (original.fPlaySpeed == 2.0f)
      offset = sinceStart * 2;
    else if (original.fPlaySpeed == 0.5f)
      offset = sinceStart / 2;
    else if (original.fPlaySpeed == 0.25f)
      offset = sinceStart / 4;
  } else {
    const uint32_t s = original.nGlobalStartTime;
    if (!(s < playSeconds && playSeconds < s + original.nSliceTimeLen)) return false;
    offset = playSeconds - s;
    second.nGlobalStartTime = playSeconds;
  }
  if (offset == 0 || offset >= original.nSliceTimeLen) return false;
  first.nSliceTimeLen = offset;
  second.nSliceTimeLen = original.nSliceTimeLen - offset;
  second.nSliceBeginTime = first.nSliceBeginTime + offset;
  if (kind == SliceInfo::kVideo) second.nGlobalStartTime = first.nGlobalStartTime + offset;
  if (!ModifySliceInfo(item, &second)) return false;
  ApplyItemWidth(item);
  const int before = tracks_[track].size();
  if (!CreateItem(track, index, &first) && tracks_[track].size() == before) {
    // The first part did not reach the engine: the slice gets its whole length back.
    SliceInfo whole = original;
    ModifySliceInfo(item, &whole);
    ApplyItemWidth(item);
    LayoutItems();
    return false;
  }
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
  const int track = TrackOfKind(item->GetSliceType());
  const int count = tracks_[track].size();
  if (!RemoveItem(track, index) || tracks_[track].size() == count) return false;
  if (!FileStillUsed(path)) emit Sig_FileHaveNoSlice(path);
  return true;
}

int SliceScene::AddSubtitleAtPlayPos(int* index) {
  PauseIfPlaying();
  KST_PLAY_POSITION position;
  if (!ReadPlayPosition(&position)) return 0;
  const uint32_t movieEnd = static_cast<uint32_t>((static_cast<uint64_t>(position.total) + 999) / 1000);
  return AddSubtitleAt(position.time / 1000, index, movieEnd);
}

int SliceScene::AddSubtitleAt(uint32_t t, int* index, uint32_t movieEnd) {
  if (!index) return 0;
  const QList<SliceItemBase*>& subs = tracks_[kSubtitleTrack];
  const int count = subs.size();
  uint32_t len = kNewSubtitleLen;
  int insertAt = 0;
  int reuse = -1;
  int shorten = -1;
  for (int i = 0; i < count; ++i) {
    const SliceInfo& cur = subs[i]->GetSliceInfo();
    const uint32_t s = cur.nGlobalStartTime;
    const uint32_t e = s + cur.nSliceTimeLen;
    const bool hasNext = i + 1 < count;
    const uint32_t n = hasNext ? subs[i + 1]->GetSliceInfo().nGlobalStartTime : 0;
    if (t < s && i == 0) {
      insertAt = 0;
      len = s - t;
      break;
    }
    if (t == s) {
      reuse = i;
      break;
    }
    if (s < t && t < e) {
      shorten = i;
      insertAt = i + 1;
      len = e - t;
      if (len <= 2) len = hasNext ? n - t : kNewSubtitleLen;
      break;
    }
    if (t >= e && t < n) {
      insertAt = i + 1;
      len = n - t;
      break;
    }
    if (!hasNext && t >= e) {
      // After the last subtitle: appended, so the track stays in time order.
      insertAt = count;
      len = kNewSubtitleLen;
      break;
    }
  }
  // A subtitle shows over the movie: it ends with the movie at the latest,
  // and lasts at least a second.
  if (movieEnd > 0) len = std::max<uint32_t>(1, std::min(len, movieEnd > t ? movieEnd - t : 0));
  if (reuse >= 0) {
    // A subtitle starting right here is reused as it is, text included.
    subs[reuse]->update();
    *index = reuse;
    return 1;
  }
  if (shorten >= 0) {
    SliceItemBase* cut = subs[shorten];
    SliceInfo info = cut->GetSliceInfo();
    info.nSliceTimeLen = info.nFileTimeLen = t - info.nGlobalStartTime;
    if (!ModifySliceInfo(cut, &info)) return 0;
    cut->SetSliceWidth(GetPixelsPerSecond() * info.nSliceTimeLen);
    cut->update();
  }
  SliceInfo fresh;
  fresh.nSliceType = SliceInfo::kSubtitle;
  fresh.strFilePath = " ";
  fresh.nSliceBeginTime = 0;
  fresh.nGlobalStartTime = t;
  fresh.nSliceTimeLen = fresh.nFileTimeLen = len;
  fresh.nSubtitleEffect = 0;
  fresh.nSubtitleFontType = 6;
  fresh.nSubtitleFontSize = 72;
  fresh.nSubtitleXPercent = 3;
  fresh.nSubtitleYPercent = 70;
  if (!CreateItem(kSubtitleTrack, insertAt, &fresh)) return 0;
  *index = insertAt;
  return 1;
}

bool SliceScene::On_AddSubtitleFinished(int nSubtitleIndex, QString strSubtitleText) {
  const QList<SliceItemBase*>& subs = tracks_[kSubtitleTrack];
  EditOperator* op = EditOperator::GetInstance();
  if (!op || nSubtitleIndex < 0 || nSubtitleIndex >= subs.size()) return false;
  PauseIfPlaying();
  if (strSubtitleText.trimmed().isEmpty()) {
    // A subtitle left without text shows nothing: it leaves the timeline.
    const int count = subs.size();
    return RemoveItem(kSubtitleTrack, nSubtitleIndex) && subs.size() < count;
  }
  SliceItemBase* item = subs[nSubtitleIndex];
  SliceInfo info = item->GetSliceInfo();
  if (!op->Edt_GetSliceInfor_2(SliceInfo::kSubtitle, nSubtitleIndex, &info)) return false;
  info.strFilePath = strSubtitleText;
  if (!op->Edt_ModifySliceInfor_2(SliceInfo::kSubtitle, nSubtitleIndex, &info)) return false;
  item->SetSliceInfo(&info, true);
  SetPlayPositionByGlobalTime(static_cast<int>(info.nGlobalStartTime));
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
      EditOperator* op = EditOperator::GetInstance();
      const int32_t end = op ? op->GetAudioEndTime() : -1;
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
