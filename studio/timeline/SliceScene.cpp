#include "SliceScene.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "AudioSliceItem.h"
#include "CommonHelper.h"
#include "EditOperator.h"
#include "TimelineModel.h"
#include "EditTimePos.h"
#include "QUSBManager.h"
#include "SliceBkgItem.h"
#include "SliceItemBase.h"
#include "SliceLayoutEntry.h"
#include "SliceView.h"
#include "SubtitleSliceItem.h"
#include "TimeRulerItem.h"
#include "VideoSliceItem.h"
#include "SliceSceneTracks.h"

using namespace slice_scene;

SliceScene::SliceScene(QObject* parent, TimelineModel* model)
    : QGraphicsScene(parent), model_(model ? model : new TimelineModel(nullptr, this)) {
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
  connect(model_, &TimelineModel::PlayProgress, this, &SliceScene::On_UpdatePlayProgress);
  connect(model_, &TimelineModel::rowsInserted, this, &SliceScene::OnRowsInserted);
  connect(model_, &TimelineModel::rowsAboutToBeRemoved, this, &SliceScene::OnRowsAboutToBeRemoved);
  connect(model_, &TimelineModel::rowsRemoved, this, [this] { LayoutItems(); });
  connect(model_, &TimelineModel::rowsMoved, this, &SliceScene::OnRowsMoved);
  connect(model_, &TimelineModel::dataChanged, this, &SliceScene::OnDataChanged);
  // The files of the slices are checked every two seconds: a file that
  // goes where no watcher sees it (a network folder, a disk that says
  // nothing) is named all the same, and again at every check until its
  // slices are removed. Beside it the files are watched, so a change the
  // system reports brings the check at once.
  fileCheck_ = new QTimer(this);
  fileCheck_->setObjectName("fileCheckTimer");
  connect(fileCheck_, &QTimer::timeout, this, &SliceScene::On_DetectInvalidFileTimer);
  fileCheck_->start(kFileCheckMs);
  fileWatch_ = new QFileSystemWatcher(this);
  connect(fileWatch_, &QFileSystemWatcher::fileChanged, this, &SliceScene::On_SliceFileChanged, Qt::QueuedConnection);
  // A card pulled out while the timeline uses its clips: the file watch may
  // hear nothing of files whose disk is gone, the disk watcher does, and the
  // check then names the clips that went with it.
  if (QUSBManager* disks = QUSBManager::GetInstance())
    connect(disks, &QUSBManager::signalDiskChanged, this, &SliceScene::On_SliceFileChanged, Qt::QueuedConnection);
  // A model that already holds slices shows them.
  for (int t : kTracks)
    if (model_->Count(t) > 0) OnRowsInserted(model_->TrackIndex(t), 0, model_->Count(t) - 1);
}

int SliceScene::TrackOfParent(const QModelIndex& parent) const {
  if (!parent.isValid() || parent.parent().isValid()) return 0;
  for (int t : kTracks)
    if (model_->TrackIndex(t) == parent) return t;
  return 0;
}

SliceItemBase* SliceScene::MakeItem(const SliceInfo& info) {
  switch (info.nSliceType) {
    case SliceInfo::kVideo: {
      auto* video = new VideoSliceItem(&info, this, model_);
      connect(video, &VideoSliceItem::Sig_EnableSwitchEffect, this, &SliceScene::On_EnableSwitchEffect);
      return video;
    }
    case SliceInfo::kMusic:
      return new AudioSliceItem(&info, this);
    case SliceInfo::kSubtitle:
      return new SubtitleSliceItem(&info, this);
    default:
      return nullptr;
  }
}

void SliceScene::OnRowsInserted(const QModelIndex& parent, int first, int last) {
  const int track = TrackOfParent(parent);
  if (!track) return;
  QList<SliceItemBase*>& items = tracks_[track];
  for (int i = first; i <= last; ++i) {
    SliceItemBase* item = MakeItem(model_->Slices(track).at(i));
    if (!item) continue;
    addItem(item);
    items.insert(i, item);
    ApplyItemWidth(item);
  }
  WatchSliceFiles();
  LayoutItems();
}

void SliceScene::OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
  const int track = TrackOfParent(parent);
  if (!track) return;
  for (int i = last; i >= first; --i)
    if (i < tracks_[track].size()) DetachItem(track, i);
}

void SliceScene::OnRowsMoved(const QModelIndex& parent, int start, int end, const QModelIndex&, int row) {
  const int track = TrackOfParent(parent);
  if (!track || start != end) return;
  QList<SliceItemBase*>& items = tracks_[track];
  const int to = row > start ? row - 1 : row;
  if (start < items.size() && to < items.size()) items.move(start, to);
  LayoutItems();
}

void SliceScene::OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
  const int track = TrackOfParent(topLeft.parent());
  if (!track) return;
  const QList<SliceInfo>& rows = model_->Slices(track);
  QList<SliceItemBase*>& items = tracks_[track];
  bool lengthChanged = false;
  for (int i = topLeft.row(); i <= bottomRight.row() && i < items.size() && i < rows.size(); ++i) {
    const uint32_t before = PlayingSeconds(items[i]->GetSliceInfo());
    items[i]->SetSliceInfo(&rows[i], true);
    lengthChanged = lengthChanged || PlayingSeconds(rows[i]) != before;
  }
  // A video slice whose time on the timeline changed (a speed change, a
  // trim) moves every item after it and the ruler: lay them out again from
  // the engine's starts, whichever edit changed the row.
  if (lengthChanged && track == kVideoTrack) {
    RecalcAllItemsLength();
    LayoutItems();
  }
}

void SliceScene::On_SliceFileChanged() {
  On_DetectInvalidFileTimer();
  WatchSliceFiles();
}

void SliceScene::WatchSliceFiles() {
  QStringList wanted;
  for (int t : {kVideoTrack, kMusicTrack}) {
    for (SliceItemBase* item : tracks_[t]) {
      const QString& path = item->GetSliceInfo().strFilePath;
      if (!wanted.contains(path) && QFileInfo(path).isFile()) wanted.append(path);
    }
  }
  QStringList gone;
  for (const QString& path : fileWatch_->files())
    if (!wanted.contains(path)) gone.append(path);
  if (!gone.isEmpty()) fileWatch_->removePaths(gone);
  QStringList fresh;
  for (const QString& path : wanted)
    if (!fileWatch_->files().contains(path)) fresh.append(path);
  if (!fresh.isEmpty()) fileWatch_->addPaths(fresh);
}

SliceScene::~SliceScene() = default;

int SliceScene::TrackOfKind(int kind) { return TimelineModel::TrackOfKind(kind); }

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

void SliceScene::FollowEngineTimeline() {
  const QList<SliceItemBase*>& videos = tracks_[kVideoTrack];
  std::vector<uint32_t> starts;
  uint32_t total = 0;
  if (!model_->VideoTimeline(&starts, &total) || starts.size() != static_cast<size_t>(videos.size())) {
    videoStarts_.clear();
    videoTotal_ = 0;
    return;
  }
  videoStarts_ = starts;
  videoTotal_ = total;
  const double pps = GetPixelsPerSecond();
  for (int i = 0; i < videos.size(); ++i) {
    const uint32_t end = i + 1 < videos.size() ? starts[i + 1] : total;
    if (end <= starts[i]) continue;
    const double width = pps * (end - starts[i]) / 1000.0;
    if (std::fabs(videos[i]->GetSliceWidth() - width) > 0.01) videos[i]->SetVideoSliceWidth(width, true, 0);
  }
}

uint32_t SliceScene::SeekTime(uint32_t ms) const {
  // The track's last picture lies before its end.
  return videoTotal_ > 0 && ms >= videoTotal_ ? videoTotal_ - 1 : ms;
}

bool SliceScene::LayoutItems() {
  FollowEngineTimeline();
  double width = 0;
  if (!ComputeSceneWidth(&width)) return false;
  if (sceneRect().width() != width) {
    // sceneRectChanged lays out again with the new width.
    setSceneRect(0, 0, width, sceneHeight_);
    return true;
  }
  std::vector<SliceLayoutEntry> segments;
  const QList<SliceItemBase*> videos = tracks_.value(kVideoTrack);
  for (int i = 0; i < videos.size(); ++i) {
    const bool known = static_cast<size_t>(i) < videoStarts_.size();
    segments.push_back({videos[i]->boundingRect().width(), videos[i]->GetSliceInfo(), known ? static_cast<int64_t>(videoStarts_[i]) : int64_t{-1}});
  }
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
  if (!model_->Seek(SeekTime(static_cast<uint32_t>(seconds) * 1000u))) {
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
    if (model_->Seek(SeekTime(static_cast<uint32_t>(seconds) * 1000u)))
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
  const int status = model_->PlayStatus();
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

void SliceScene::PauseIfPlaying() { model_->PauseIfPlaying(); }

bool SliceScene::ReadPlayPosition(KST_PLAY_POSITION* position) { return model_->PlayPosition(position); }

bool SliceScene::SeekAgainToCurrentPosition() { return model_->SeekAgain(); }

bool SliceScene::On_UpdateSelectedSliceInfo(bool) {
  int index = 0;
  SliceItemBase* item = GetSelectedItem(&index);
  if (!item) return false;
  // The model's change of the row lays the items out again where its length changed.
  return model_->Reload(TrackOfKind(item->GetSliceType()), index);
}

bool SliceScene::On_UpdateAllVideoSliceInfo() {
  PauseIfPlaying();
  if (!GetSelectedItem(nullptr)) return false;
  if (!model_->ReloadTrack(kVideoTrack)) return false;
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
