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

namespace {

// Band rectangles (y, height) and item rows of the tracks.
constexpr double kVideoBandY = 24, kVideoBandH = 59, kVideoRowY = 28;
constexpr double kMusicBandY = 93, kMusicBandH = 34, kMusicRowY = 98;
constexpr double kSubtitleBandY = 137, kSubtitleBandH = 34, kSubtitleRowY = 142;
// Room after the content: the scene keeps this much beyond its last item.
constexpr double kTrailingRoom = 170;
constexpr int kTracks[] = {SliceScene::kVideoTrack, SliceScene::kMusicTrack, SliceScene::kSubtitleTrack};
// Length of a new subtitle with nothing after it, seconds.
constexpr uint32_t kNewSubtitleLen = 50;

bool IsFrontTail(SliceItemBase* item, uint32_t type) {
  return item && item->GetSliceInfo().nVideoFrontTailType == type;
}

}  // namespace

SliceScene::SliceScene(QObject* parent) : QGraphicsScene(parent) {
  for (int t : kTracks) tracks_.insert(t, {});
  connect(this, &QGraphicsScene::sceneRectChanged, this, &SliceScene::On_SceneRectChanged);
  const QRectF r = sceneRect();
  background_ = new SliceBkgItem(r.width(), r.height(), QColor(81, 81, 81));
  background_->setZValue(0);
  addItem(background_);
  videoBand_ = new SliceBkgItem(r.width(), kVideoBandH, QColor(59, 59, 59));
  musicBand_ = new SliceBkgItem(r.width(), kMusicBandH, QColor(59, 59, 59));
  subtitleBand_ = new SliceBkgItem(r.width(), kSubtitleBandH, QColor(59, 59, 59));
  for (SliceBkgItem* band : {videoBand_, musicBand_, subtitleBand_}) {
    band->setZValue(1);
    addItem(band);
  }
  videoBand_->setPos(0, kVideoBandY);
  musicBand_->setPos(0, kMusicBandY);
  subtitleBand_->setPos(0, kSubtitleBandY);
  marker_ = new SliceBkgItem(4, 20, QColor(43, 166, 244));
  marker_->setZValue(3);
  marker_->hide();
  addItem(marker_);
  ruler_ = new TimeRulerItem(this);
  ruler_->setPos(0, 0);
  ruler_->setZValue(1);
  addItem(ruler_);
  playHead_ = new EditTimePos();
  playHead_->setZValue(4);
  playHead_->hide();
  addItem(playHead_);
  if (EditOperator* op = EditOperator::GetInstance())
    connect(op, &EditOperator::Sig_UpdatePlayProgress, this, &SliceScene::On_UpdatePlayProgress);
  fileCheck_ = new QTimer(this);
  connect(fileCheck_, &QTimer::timeout, this, &SliceScene::On_DetectInvalidFileTimer);
  fileCheck_->start(kFileCheckMs);
}

SliceScene::~SliceScene() = default;

int SliceScene::TrackOfKind(int kind) {
  switch (kind) {
    case SliceInfo::kVideo:
    case SliceInfo::kStillPicture:
      return kVideoTrack;
    case SliceInfo::kMusic:
      return kMusicTrack;
    case SliceInfo::kSubtitle:
      return kSubtitleTrack;
    default:
      return 0;
  }
}

const QList<SliceItemBase*>& SliceScene::TrackItems(int track) const {
  static const QList<SliceItemBase*> none;
  auto it = tracks_.constFind(track);
  return it == tracks_.constEnd() ? none : *it;
}

bool SliceScene::SetSceneHeight(unsigned int height) {
  if (height == 0) return false;
  sceneHeight_ = height;
  LayoutItems();
  return true;
}

void SliceScene::SetScaleLevel(unsigned int level) {
  if (level < 1 || level > 10 || static_cast<int>(level) == scaleLevel_) return;
  scaleLevel_ = static_cast<int32_t>(level);
  RecalcAllItemsLength();
  LayoutItems();
}

double SliceScene::GetPixelsPerSecond() const {
  static const double kPerLevel[] = {1, 2, 4, 5, 6, 8, 12, 15, 20, 30, 60};
  if (scaleLevel_ >= 0 && scaleLevel_ <= 10) return kPerLevel[scaleLevel_];
  return 60;
}

double SliceScene::TimeToWidth(unsigned int seconds) const { return GetPixelsPerSecond() * seconds; }

double SliceScene::TimeToX(int seconds) const { return GetPixelsPerSecond() * seconds + kOriginX; }

double SliceScene::ItemWidthFor(const SliceInfo& info) const { return TimeToWidth(PlayingSeconds(info)); }

void SliceScene::ApplyItemWidth(SliceItemBase* item) {
  const double width = ItemWidthFor(item->GetSliceInfo());
  if (item->GetSliceType() == SliceInfo::kVideo)
    item->SetVideoSliceWidth(width, true, 0);
  else
    item->SetSliceWidth(width);
}

bool SliceScene::ComputeSceneWidth(double* width) {
  if (scaleLevel_ < 1 || scaleLevel_ > 10) return false;
  SliceView* view = nullptr;
  for (QGraphicsView* v : views()) {
    if ((view = qobject_cast<SliceView*>(v))) break;
  }
  if (!view) return false;
  double videoTotal = 0;
  for (SliceItemBase* item : tracks_.value(kVideoTrack)) videoTotal += item->GetSliceWidth();
  double content = videoTotal;
  for (int t : {kMusicTrack, kSubtitleTrack}) {
    for (SliceItemBase* item : tracks_.value(t))
      content = std::max(content, TimeToX(static_cast<int>(item->GetSliceInfo().nGlobalStartTime)) + item->GetSliceWidth());
  }
  *width = std::max<double>(content + kOriginX + kTrailingRoom + kEndMargin, view->width());
  return true;
}

bool SliceScene::LayoutItems() {
  double width = 0;
  if (!ComputeSceneWidth(&width)) return false;
  if (sceneRect().width() != width) {
    // sceneRectChanged lays out again with the new width.
    setSceneRect(0, 0, width, sceneHeight_);
    return true;
  }
  std::vector<SliceLayoutEntry> segments;
  for (SliceItemBase* item : tracks_.value(kVideoTrack)) segments.push_back({item->boundingRect().width(), item->GetSliceInfo()});
  ruler_->SetRulerData(width, segments);
  ruler_->setPos(0, 0);
  ruler_->setZValue(2);
  ruler_->show();
  double x = kOriginX;
  for (SliceItemBase* item : tracks_.value(kVideoTrack)) {
    item->setPos(x, kVideoRowY);
    item->setZValue(2);
    item->show();
    x += item->GetSliceWidth();
  }
  for (int t : {kMusicTrack, kSubtitleTrack}) {
    const double row = t == kMusicTrack ? kMusicRowY : kSubtitleRowY;
    for (SliceItemBase* item : tracks_.value(t)) {
      item->setPos(TimeToX(static_cast<int>(item->GetSliceInfo().nGlobalStartTime)), row);
      item->setZValue(2);
      item->show();
    }
  }
  return true;
}

bool SliceScene::RecalcAllItemsLength() {
  for (int t : kTracks) {
    const QList<SliceItemBase*>& items = tracks_[t];
    for (int i = 0; i < items.size(); ++i) {
      ApplyItemWidth(items[i]);
      const SliceInfo& s = items[i]->GetSliceInfo();
      qDebug() << "SliceScene::RecalcAllItemsLength() nSliceIndex=" << i << "nSliceTimeLen=" << s.nSliceTimeLen
               << "fPlaySpeed=" << s.fPlaySpeed;
    }
  }
  return true;
}

bool SliceScene::On_SceneRectChanged(const QRectF& rect) {
  background_->SetBkgSize(rect.width(), rect.height());
  background_->setPos(0, 0);
  videoBand_->SetBkgSize(rect.width(), kVideoBandH);
  videoBand_->setPos(0, kVideoBandY);
  musicBand_->SetBkgSize(rect.width(), kMusicBandH);
  musicBand_->setPos(0, kMusicBandY);
  subtitleBand_->SetBkgSize(rect.width(), kSubtitleBandH);
  subtitleBand_->setPos(0, kSubtitleBandY);
  return LayoutItems();
}

bool SliceScene::XToTime(double x, int* seconds) const {
  if (x < kOriginX || x > sceneRect().width() - kEndMargin) return false;
  const double pps = GetPixelsPerSecond();
  int s = static_cast<int>((x - kOriginX) / pps);
  if ((x - kOriginX - s * pps) / pps > 0.5) ++s;
  *seconds = s;
  return true;
}

bool SliceScene::MovePlayHeadToX(double x) {
  if (x < kOriginX || x > sceneRect().width() - kEndMargin) return false;
  if (!playHead_->isVisible()) playHead_->show();
  playHead_->setPos(x - EditTimePos::kMarkX, 0);
  return true;
}

bool SliceScene::SetPlayPositionByGlobalTime(int seconds) {
  EditOperator* op = EditOperator::GetInstance();
  KST_PLAY_POSITION position{};
  position.mode = 1;
  position.time = static_cast<uint32_t>(seconds) * 1000u;
  if (!op || !op->Edt_SetPlayPosition(&position)) {
    qDebug() << "SliceScene::SetPlayPositionByGlobalTime() fail nGlobalTimeStamp=" << seconds;
    return false;
  }
  return MovePlayHeadToX(TimeToX(seconds));
}

bool SliceScene::SetPlayPositionByScenePos(QPointF point) {
  seeking_ = true;
  bool moved = false;
  int seconds = 0;
  if (XToTime(point.x(), &seconds)) {
    EditOperator* op = EditOperator::GetInstance();
    KST_PLAY_POSITION position{};
    position.mode = 1;
    position.time = static_cast<uint32_t>(seconds) * 1000u;
    if (op && op->Edt_SetPlayPosition(&position))
      moved = MovePlayHeadToX(TimeToX(seconds));
    else
      qDebug() << "SliceScene::SetPlayPositionByScenePos() fail nGlobalTimeStamp=" << seconds;
  }
  seeking_ = false;
  return moved;
}

bool SliceScene::On_UpdatePlayProgress(int, unsigned int, unsigned int nGlobalTimeStamp, unsigned int) {
  if (playHeadDrag_) return false;
  return MovePlayHeadToX(TimeToX(static_cast<int>(nGlobalTimeStamp)));
}

bool SliceScene::SetPlayPositionToSlice(int kind, int index) {
  const int track = kind == 4 ? kVideoTrack : TrackOfKind(kind);
  const QList<SliceItemBase*>& items = TrackItems(track);
  if (index < 0 || index >= items.size()) return false;
  EditOperator* op = EditOperator::GetInstance();
  const int status = op ? op->GetPlayStatus() : EditOperator::kStopped;
  if (status == EditOperator::kPlaying || status == EditOperator::kPaused) {
    SetPlayPositionByScenePos(items[index]->scenePos());
    return true;
  }
  playHead_->hide();
  return false;
}

SliceItemBase* SliceScene::GetSelectedItem(int* index) {
  for (int t : kTracks) {
    const QList<SliceItemBase*>& items = tracks_[t];
    for (int i = 0; i < items.size(); ++i) {
      if (!items[i]->IsSelected()) continue;
      if (index) *index = i;
      return items[i];
    }
  }
  return nullptr;
}

void SliceScene::SelectItem(SliceItemBase* item, bool emitSignal, bool transition) {
  if (!item) return;
  item->SetSelected(true, transition);
  for (int t : kTracks) {
    for (SliceItemBase* other : tracks_[t])
      if (other != item && other->IsSelected()) other->SetSelected(false, false);
  }
  if (!emitSignal) return;
  const int index = tracks_.value(TrackOfKind(item->GetSliceType())).indexOf(item);
  emit Sig_SliceSelected(item->GetSliceType(), index, static_cast<int>(item->GetSliceInfo().nVideoFrontTailType));
  if (transition && item->GetSliceType() == SliceInfo::kVideo) emit Sig_SliceSelected(4, index, 0);
}

SliceItemBase* SliceScene::SliceItemAt(QPointF point) {
  if (!sceneRect().contains(point)) return nullptr;
  QGraphicsItem* top = itemAt(point, QTransform());
  if (top == background_ || top == ruler_ || top == videoBand_ || top == musicBand_ || top == subtitleBand_) return nullptr;
  for (int t : kTracks) {
    for (SliceItemBase* item : tracks_[t])
      if (item->sceneBoundingRect().contains(point)) return item;
  }
  return nullptr;
}

bool SliceScene::IsPlayHeadAt(QPointF point) { return itemAt(point, QTransform()) == playHead_; }

void SliceScene::PauseIfPlaying() {
  EditOperator* op = EditOperator::GetInstance();
  if (op && op->GetPlayStatus() == EditOperator::kPlaying) op->Edt_Pause();
}

bool SliceScene::ReadPlayPosition(KST_PLAY_POSITION* position) {
  EditOperator* op = EditOperator::GetInstance();
  *position = KST_PLAY_POSITION{};
  return op && op->Edt_GetPlayPosition(position);
}

bool SliceScene::SeekAgainToCurrentPosition() {
  KST_PLAY_POSITION position;
  if (!ReadPlayPosition(&position)) return false;
  position.mode = 1;
  return EditOperator::GetInstance()->Edt_SetPlayPosition(&position);
}

bool SliceScene::On_UpdateSelectedSliceInfo(bool bRepaintUI) {
  EditOperator* op = EditOperator::GetInstance();
  int index = 0;
  SliceItemBase* item = GetSelectedItem(&index);
  if (!op || !item) return false;
  SliceInfo info = item->GetSliceInfo();
  const uint32_t oldLen = PlayingSeconds(info);
  if (!op->Edt_GetSliceInfor_2(item->GetSliceType(), index, &info)) return false;
  item->SetSliceInfo(&info, bRepaintUI);
  if (item->GetSliceType() == SliceInfo::kVideo && PlayingSeconds(info) != oldLen) {
    RecalcAllItemsLength();
    LayoutItems();
  }
  return true;
}

bool SliceScene::On_UpdateAllVideoSliceInfo() {
  EditOperator* op = EditOperator::GetInstance();
  if (!op) return false;
  PauseIfPlaying();
  if (!GetSelectedItem(nullptr)) return false;
  int count = 0;
  if (!op->Edt_GetSliceCount(SliceInfo::kVideo, &count)) return false;
  const QList<SliceItemBase*>& videos = tracks_[kVideoTrack];
  for (int i = 0; i < count && i < videos.size(); ++i) {
    SliceInfo info = videos[i]->GetSliceInfo();
    if (!op->Edt_GetSliceInfor_2(SliceInfo::kVideo, i, &info)) return false;
    videos[i]->SetSliceInfo(&info, false);
    qDebug() << "SliceScene::On_UpdateAllVideoSliceInfo() nSilceIndex=" << i << "nSliceTimeLen=" << info.nSliceTimeLen;
  }
  RecalcAllItemsLength();
  LayoutItems();
  return true;
}

bool SliceScene::On_DetectInvalidFileTimer() {
  if (busy_) return false;
  for (int t : {kVideoTrack, kMusicTrack}) {
    for (SliceItemBase* item : tracks_[t]) {
      const QString& path = item->GetSliceInfo().strFilePath;
      if (!QFileInfo(path).isFile()) {
        emit Sig_FileInvalid(path);
        return true;
      }
    }
  }
  return true;
}

bool SliceScene::On_PlayOrPause() { return true; }

// ---- Editing ----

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
  info.nFileTimeLen = info.nSliceTimeLen = media.duration / 1000;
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
  return AddSubtitleAt(position.time / 1000, index);
}

int SliceScene::AddSubtitleAt(uint32_t t, int* index) {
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
  if (strSubtitleText.isEmpty()) strSubtitleText = " ";
  const QList<SliceItemBase*>& subs = tracks_[kSubtitleTrack];
  EditOperator* op = EditOperator::GetInstance();
  if (!op || nSubtitleIndex < 0 || nSubtitleIndex >= subs.size()) return false;
  PauseIfPlaying();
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

// ---- Mouse editing ----

namespace {

// The top of the play head that starts a drag of it.
constexpr double kPlayHeadGrip = 24;

bool IsFixedClip(SliceItemBase* item) { return IsFrontTail(item, 1) || IsFrontTail(item, 2); }

}  // namespace

double SliceScene::RowOf(int track) const {
  return track == kVideoTrack ? kVideoRowY : track == kMusicTrack ? kMusicRowY : kSubtitleRowY;
}

void SliceScene::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  QGraphicsScene::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QPointF p = event->scenePos();
  QRectF grip = playHead_->sceneBoundingRect();
  grip.setHeight(kPlayHeadGrip);
  if (playHead_->isVisible() && grip.contains(p)) {
    playHeadDragPoint_ = p;
    playHeadDrag_ = true;
    return;
  }
  if (itemAt(p, QTransform()) == ruler_) {
    emit Sig_SetPlayPositionByScenePos(p);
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
  EditOperator* op = EditOperator::GetInstance();
  auto pausedIfPlaying = [op] { return !op || op->GetPlayStatus() != EditOperator::kPlaying || op->Edt_Pause(); };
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
    if (newLen == 0) return false;
    if (left)
      rec.nGlobalStartTime = static_cast<uint32_t>(std::max<int64_t>(0, int64_t(rec.nGlobalStartTime) + rec.nSliceTimeLen - newLen));
    rec.nSliceBeginTime = 0;
    rec.nSliceTimeLen = rec.nFileTimeLen = newLen;
    if (!ModifySliceInfo(item, &rec)) return false;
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
  if (newLen == 0 || newLen > rec.nFileTimeLen) return false;
  if (left) {
    if (end < newLen) return false;
    if (!isVideo)
      rec.nGlobalStartTime = static_cast<uint32_t>(std::max<int64_t>(0, int64_t(rec.nGlobalStartTime) + rec.nSliceTimeLen - newLen));
    rec.nSliceBeginTime = end - newLen;
  } else if (rec.nFileTimeLen - rec.nSliceBeginTime < newLen) {
    return false;
  }
  rec.nSliceTimeLen = newLen;
  if (!ModifySliceInfo(item, &rec)) return false;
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
  EditOperator* op = EditOperator::GetInstance();
  int kind = static_cast<int>(EditOperator::ConvertSliceType(SliceInfo::kVideo));
  if (!op || !op->Edt_DeletSlice(oldIndex, &kind)) {
    item->setPos(startPosition_);
    return;
  }
  if (!op->Edt_InsertSlice_2(SliceInfo::kVideo, newIndex, &item->GetSliceInfo())) {
    // The engine keeps the slice where it was; so does the track.
    op->Edt_InsertSlice_2(SliceInfo::kVideo, oldIndex, &item->GetSliceInfo());
    LayoutItems();
    return;
  }
  items.move(oldIndex, newIndex);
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
  EditOperator* op = EditOperator::GetInstance();
  int kind = static_cast<int>(EditOperator::ConvertSliceType(item->GetSliceType()));
  if (!op || !op->Edt_DeletSlice(oldIndex, &kind)) {
    item->setPos(startPosition_);
    return;
  }
  if (!op->Edt_InsertSlice_2(item->GetSliceType(), newIndex, &rec)) {
    // The slice goes back where it was, unchanged.
    op->Edt_InsertSlice_2(item->GetSliceType(), oldIndex, &item->GetSliceInfo());
    item->setPos(startPosition_);
    return;
  }
  items.move(oldIndex, newIndex);
  item->SetSliceInfo(&rec, false);
  item->setPos(TimeToX(seconds), RowOf(track));
}
