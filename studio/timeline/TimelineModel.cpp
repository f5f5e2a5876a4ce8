#include "TimelineModel.h"

#include <QDebug>

#include <algorithm>

#include "EditOperator.h"
#include "SliceLayoutEntry.h"

namespace {

constexpr int kTracks[] = {TimelineModel::kVideoTrack, TimelineModel::kMusicTrack, TimelineModel::kSubtitleTrack};
// internalId of a track row; a slice row's is its track's row + 1.
constexpr quintptr kTrackId = 0;

}  // namespace

TimelineModel::TimelineModel(EditOperator* engine, QObject* parent)
    : QAbstractItemModel(parent), engine_(engine), useInstance_(engine == nullptr) {
  FollowEngine();
}

TimelineModel::~TimelineModel() = default;

EditOperator* TimelineModel::Engine() const {
  if (!useInstance_) return engine_.data();
  EditOperator* op = EditOperator::GetInstance();
  if (op != engine_) const_cast<TimelineModel*>(this)->engine_ = op, const_cast<TimelineModel*>(this)->FollowEngine();
  return op;
}

void TimelineModel::FollowEngine() {
  EditOperator* op = engine_.data();
  if (!op) return;
  connect(op, &EditOperator::Sig_UpdatePlayProgress, this, &TimelineModel::PlayProgress, Qt::UniqueConnection);
  connect(op, &EditOperator::Sig_PlayStatusChange, this, &TimelineModel::PlayStatusChanged, Qt::UniqueConnection);
}

// ---- QAbstractItemModel ----

int TimelineModel::TrackRow(int track) {
  switch (track) {
    case kVideoTrack:
      return 0;
    case kMusicTrack:
      return 1;
    case kSubtitleTrack:
      return 2;
    default:
      return -1;
  }
}

int TimelineModel::TrackAtRow(int row) { return row >= 0 && row < 3 ? kTracks[row] : 0; }

QModelIndex TimelineModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) return row < 3 ? createIndex(row, 0, kTrackId) : QModelIndex();
  if (parent.internalId() != kTrackId) return {};
  const int track = TrackAtRow(parent.row());
  if (row >= Count(track)) return {};
  return createIndex(row, 0, static_cast<quintptr>(parent.row() + 1));
}

QModelIndex TimelineModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == kTrackId) return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, kTrackId);
}

int TimelineModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return 3;
  if (parent.internalId() != kTrackId) return 0;
  return Count(TrackAtRow(parent.row()));
}

int TimelineModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TimelineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (index.internalId() == kTrackId) {
    if (role == KindRole) return KindOfTrack(TrackAtRow(index.row()));
    return {};
  }
  const QList<SliceInfo>& rows = Slices(TrackAtRow(static_cast<int>(index.internalId() - 1)));
  if (index.row() >= rows.size()) return {};
  const SliceInfo& s = rows[index.row()];
  const bool text = s.nSliceType == SliceInfo::kSubtitle;
  switch (role) {
    case Qt::DisplayRole:
      return s.strFilePath;
    case KindRole:
      return s.nSliceType;
    case FilePathRole:
      return text ? QVariant() : QVariant(s.strFilePath);
    case TextRole:
      return text ? QVariant(s.strFilePath) : QVariant();
    case StartRole:
      return s.nGlobalStartTime;
    case InPointRole:
      return s.nSliceBeginTime;
    case LengthRole:
      return s.nSliceTimeLen;
    case FileLengthRole:
      return s.nFileTimeLen;
    case SpeedRole:
      return s.fPlaySpeed;
    case TransitionRole:
      return s.nTransType;
    case FrontTailRole:
      return s.nVideoFrontTailType;
    default:
      return {};
  }
}

QHash<int, QByteArray> TimelineModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
  names.insert(KindRole, "kind");
  names.insert(FilePathRole, "filePath");
  names.insert(TextRole, "text");
  names.insert(StartRole, "start");
  names.insert(InPointRole, "inPoint");
  names.insert(LengthRole, "length");
  names.insert(FileLengthRole, "fileLength");
  names.insert(SpeedRole, "speed");
  names.insert(TransitionRole, "transition");
  names.insert(FrontTailRole, "frontTail");
  return names;
}

// ---- Rows ----

int TimelineModel::TrackOfKind(int kind) {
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

int TimelineModel::KindOfTrack(int track) {
  switch (track) {
    case kVideoTrack:
      return SliceInfo::kVideo;
    case kMusicTrack:
      return SliceInfo::kMusic;
    case kSubtitleTrack:
      return SliceInfo::kSubtitle;
    default:
      return 0;
  }
}

QModelIndex TimelineModel::TrackIndex(int track) const {
  const int row = TrackRow(track);
  return row < 0 ? QModelIndex() : index(row, 0);
}

QModelIndex TimelineModel::SliceIndex(int track, int row) const { return index(row, 0, TrackIndex(track)); }

QList<SliceInfo>* TimelineModel::Rows(int track) {
  switch (track) {
    case kVideoTrack:
      return &video_;
    case kMusicTrack:
      return &music_;
    case kSubtitleTrack:
      return &subtitles_;
    default:
      return nullptr;
  }
}

const QList<SliceInfo>& TimelineModel::Slices(int track) const {
  static const QList<SliceInfo> none;
  QList<SliceInfo>* rows = const_cast<TimelineModel*>(this)->Rows(track);
  return rows ? *rows : none;
}

int TimelineModel::FrontTailRow(uint32_t type) const {
  for (int i = video_.size() - 1; i >= 0; --i)
    if (video_[i].nVideoFrontTailType == type) return i;
  return -1;
}

bool TimelineModel::FileUsed(const QString& path) const {
  for (int t : kTracks) {
    for (const SliceInfo& s : Slices(t))
      if (s.nSliceType != SliceInfo::kSubtitle && s.strFilePath == path) return true;
  }
  return false;
}

bool TimelineModel::InsertRow(int track, int row, const SliceInfo& info) {
  QList<SliceInfo>* rows = Rows(track);
  if (!rows || row < 0 || row > rows->size() || TrackOfKind(info.nSliceType) != track ||
      info.nSliceType == SliceInfo::kStillPicture)
    return false;
  EditOperator* op = Engine();
  SliceInfo copy = info;
  if (!op || !op->InsertSlice(info.nSliceType, row, &copy)) return false;
  beginInsertRows(TrackIndex(track), row, row);
  rows->insert(row, info);
  endInsertRows();
  FollowEdit();
  return true;
}

bool TimelineModel::DeleteInEngine(int track, int row) {
  EditOperator* op = Engine();
  int kind = static_cast<int>(EditOperator::ConvertSliceType(KindOfTrack(track)));
  return op && op->Edt_DeleteSlice(row, &kind);
}

void TimelineModel::TakeRow(int track, int row) {
  beginRemoveRows(TrackIndex(track), row, row);
  Rows(track)->removeAt(row);
  endRemoveRows();
  FollowEdit();
}

void TimelineModel::FollowEdit() {
  if (followPending_) return;
  followPending_ = true;
  QMetaObject::invokeMethod(this, &TimelineModel::ShowEditedPicture, Qt::QueuedConnection);
}

// After the edits of one turn of the event loop (a cut is a change and an
// insert): a paused preview shows the picture under the play head again (the
// engine's window is left without one by an edit), and a play head the edit
// left past the movie's end goes to its last picture; the position reported
// moves the play head and the time text. Subtitles stay where the user put
// them: a shorter movie (a faster clip, a trim) leaves them in place, so an
// undone change finds them as they were; only a removed video slice takes
// along the subtitles over it (Remove).
void TimelineModel::ShowEditedPicture() {
  followPending_ = false;
  EditOperator* op = Engine();
  if (!op) return;
  std::vector<uint32_t> starts;
  uint32_t total = 0;
  if (!op->GetVideoTimeline(&starts, &total)) return;
  if (total == 0 || op->GetPlayStatus() != EditOperator::kPaused) return;
  // The time alone: at the end of a played preview, or past the end of the
  // movie the edit made shorter, no slice lies under it.
  uint32_t at = 0;
  const bool known = op->PlayTime(&at);
  const uint32_t last = total > kLastPictureMs ? total - kLastPictureMs : 0;
  KST_PLAY_POSITION position{};
  position.mode = 1;
  position.time = known ? std::min(at, last) : last;
  op->Edt_SetPlayPosition(&position);
}

void TimelineModel::SetRow(int track, int row, const SliceInfo& info) {
  (*Rows(track))[row] = info;
  const QModelIndex at = SliceIndex(track, row);
  emit dataChanged(at, at);
}

// ---- Editing rules ----

bool TimelineModel::Insert(int row, const SliceInfo& info) { return InsertRow(TrackOfKind(info.nSliceType), row, info); }

bool TimelineModel::Append(const SliceInfo& info) {
  const int track = TrackOfKind(info.nSliceType);
  int row = Count(track);
  if (track == kVideoTrack) {
    const int ending = FrontTailRow(2);
    if (ending >= 0) row = ending;
  }
  return InsertRow(track, row, info);
}

bool TimelineModel::Remove(int track, int row) {
  QList<SliceInfo>* rows = Rows(track);
  if (!rows || row < 0 || row >= rows->size()) return false;
  const bool isVideo = track == kVideoTrack;
  SliceInfo removed = rows->at(row);
  // A video slice's start is the engine's.
  if (isVideo && Engine()) Engine()->GetSlice(SliceInfo::kVideo, row, &removed);
  // The row leaves only once the engine has let the slice go.
  if (!DeleteInEngine(track, row)) return false;
  TakeRow(track, row);
  if (!isVideo) return true;
  const uint32_t start = removed.nGlobalStartTime;
  const uint32_t len = PlayingSeconds(removed);
  for (int i = subtitles_.size() - 1; i >= 0; --i) {
    const uint32_t s = subtitles_[i].nGlobalStartTime;
    if (s >= start && s <= start + len) Remove(kSubtitleTrack, i);
  }
  for (int i = 0; i < subtitles_.size(); ++i) {
    SliceInfo info = subtitles_[i];
    if (info.nGlobalStartTime <= start + len) continue;
    info.nGlobalStartTime -= len;
    Modify(kSubtitleTrack, i, info);
  }
  return true;
}

bool TimelineModel::RemoveFile(const QString& path) {
  if (path.isEmpty()) return false;
  bool all = true;
  for (int t : {kVideoTrack, kMusicTrack}) {
    for (int i = Count(t) - 1; i >= 0; --i)
      if (Slices(t)[i].strFilePath == path && !Remove(t, i)) all = false;
  }
  return all;
}

bool TimelineModel::Clear() {
  bool all = true;
  for (int t : kTracks) {
    for (int i = Count(t) - 1; i >= 0; --i) {
      // A slice the engine keeps keeps its row, so both sides still agree.
      if (DeleteInEngine(t, i))
        TakeRow(t, i);
      else
        all = false;
    }
  }
  return all;
}

bool TimelineModel::Modify(int track, int row, const SliceInfo& info) {
  if (row < 0 || row >= Count(track) || TrackOfKind(info.nSliceType) != track) return false;
  EditOperator* op = Engine();
  SliceInfo copy = info;
  if (!op || !op->ModifySlice(info.nSliceType, row, &copy)) {
    qDebug() << "TimelineModel::Modify() fail";
    return false;
  }
  SliceInfo stored = info;
  // The engine gives no transition to a clip too short for one: the row
  // keeps the transition the engine holds, not the one asked for.
  SliceInfo held;
  if (track == kVideoTrack && op->GetSlice(info.nSliceType, row, &held)) stored.nTransType = held.nTransType;
  SetRow(track, row, stored);
  FollowEdit();
  return true;
}

bool TimelineModel::Trim(int track, int row, bool leftEdge, uint32_t length) {
  if (row < 0 || row >= Count(track)) return false;
  SliceInfo rec = Slices(track)[row];
  if (length == 0) return false;
  if (track == kSubtitleTrack) {
    if (leftEdge)
      rec.nGlobalStartTime =
          static_cast<uint32_t>(std::max<int64_t>(0, int64_t(rec.nGlobalStartTime) + rec.nSliceTimeLen - length));
    rec.nSliceBeginTime = 0;
    rec.nSliceTimeLen = rec.nFileTimeLen = length;
    return Modify(track, row, rec);
  }
  if (length > rec.nFileTimeLen) return false;
  const uint32_t end = rec.nSliceBeginTime + rec.nSliceTimeLen;
  if (leftEdge) {
    if (end < length) return false;
    if (track != kVideoTrack)
      rec.nGlobalStartTime =
          static_cast<uint32_t>(std::max<int64_t>(0, int64_t(rec.nGlobalStartTime) + rec.nSliceTimeLen - length));
    rec.nSliceBeginTime = end - length;
  } else if (rec.nFileTimeLen - rec.nSliceBeginTime < length) {
    return false;
  }
  rec.nSliceTimeLen = length;
  return Modify(track, row, rec);
}

bool TimelineModel::Cut(int track, int row, const KST_PLAY_POSITION& position) {
  if (row < 0 || row >= Count(track)) return false;
  const SliceInfo original = Slices(track)[row];
  const int kind = original.nSliceType;
  SliceInfo first = original;
  SliceInfo second = original;
  const uint32_t playSeconds = position.time / 1000;
  uint32_t offset = 0;
  if (kind == SliceInfo::kVideo) {
    if (position.sliceIndex != static_cast<uint32_t>(row)) return false;
    // The engine computes where a video slice starts on the timeline.
    SliceInfo engine = original;
    if (EditOperator* op = Engine()) op->GetSlice(kind, row, &engine);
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
  if (kind == SliceInfo::kSubtitle) {
    // A text has no source: each part starts at its own beginning.
    second.nSliceBeginTime = 0;
    first.nFileTimeLen = first.nSliceTimeLen;
    second.nFileTimeLen = second.nSliceTimeLen;
  }
  if (!Modify(track, row, second)) return false;
  if (!InsertRow(track, row, first)) {
    // The first part did not reach the engine: the slice gets its whole length back.
    Modify(track, row, original);
    return false;
  }
  return true;
}

bool TimelineModel::Move(int track, int from, int to, const SliceInfo& info) {
  QList<SliceInfo>* rows = Rows(track);
  if (!rows || from < 0 || from >= rows->size() || to < 0 || to >= rows->size() ||
      TrackOfKind(info.nSliceType) != track)
    return false;
  if (from == to) return Modify(track, from, info);
  // The slice is inserted at its new place before it leaves the old one, so
  // an insert the engine refuses (a source file gone meanwhile) loses nothing.
  EditOperator* op = Engine();
  if (!op) return false;
  const int insertAt = to > from ? to + 1 : to;
  const int oldNow = to > from ? from : from + 1;
  SliceInfo copy = info;
  if (!op->InsertSlice(info.nSliceType, insertAt, &copy)) return false;
  int engineKind = static_cast<int>(EditOperator::ConvertSliceType(info.nSliceType));
  if (!op->Edt_DeleteSlice(oldNow, &engineKind)) {
    engineKind = static_cast<int>(EditOperator::ConvertSliceType(info.nSliceType));
    op->Edt_DeleteSlice(insertAt, &engineKind);
    return false;
  }
  const QModelIndex parent = TrackIndex(track);
  beginMoveRows(parent, from, from, parent, insertAt);
  rows->move(from, to);
  endMoveRows();
  SetRow(track, to, info);
  FollowEdit();
  return true;
}

int TimelineModel::AddSubtitleAt(uint32_t t, int* row) {
  if (!row) return 0;
  const QList<SliceInfo>& subs = subtitles_;
  const int count = subs.size();
  uint32_t len = kNewSubtitleLen;
  int insertAt = 0;
  int reuse = -1;
  int shorten = -1;
  for (int i = 0; i < count; ++i) {
    const SliceInfo& cur = subs[i];
    const uint32_t s = cur.nGlobalStartTime;
    const uint32_t e = s + cur.nSliceTimeLen;
    const bool hasNext = i + 1 < count;
    const uint32_t n = hasNext ? subs[i + 1].nGlobalStartTime : 0;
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
    *row = reuse;
    return 1;
  }
  if (shorten >= 0) {
    SliceInfo info = subs[shorten];
    info.nSliceTimeLen = info.nFileTimeLen = t - info.nGlobalStartTime;
    if (!Modify(kSubtitleTrack, shorten, info)) return 0;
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
  if (!InsertRow(kSubtitleTrack, insertAt, fresh)) return 0;
  *row = insertAt;
  return 1;
}

bool TimelineModel::SetSubtitleText(int row, const QString& text) {
  if (row < 0 || row >= subtitles_.size()) return false;
  EditOperator* op = Engine();
  SliceInfo info = subtitles_[row];
  if (!op || !op->GetSlice(SliceInfo::kSubtitle, row, &info)) return false;
  // The engine holds no empty text: a subtitle finished without one keeps
  // its place on the timeline with one blank, for the user to fill later.
  info.strFilePath = text.isEmpty() ? QStringLiteral(" ") : text;
  return Modify(kSubtitleTrack, row, info);
}

bool TimelineModel::SetTransition(int row, uint32_t type) {
  if (row < 0 || row >= video_.size() || type > 2) return false;
  SliceInfo info = video_[row];
  info.nTransType = type;
  return Modify(kVideoTrack, row, info) && video_[row].nTransType == type;
}

bool TimelineModel::SetTransitionForAll(uint32_t type) {
  bool all = true;
  for (int i = 0; i < video_.size(); ++i)
    if (!SetTransition(i, type)) all = false;
  return all;
}

bool TimelineModel::ReplaceFrontTail(const SliceInfo* info, uint32_t type) {
  const int current = FrontTailRow(type);
  if (current < 0 && !info) return true;
  if (current >= 0 && info && info->strFilePath == video_[current].strFilePath) return true;
  if (current >= 0 && !Remove(kVideoTrack, current)) return false;
  if (!info) return true;
  SliceInfo clip = *info;
  clip.nVideoFrontTailType = type;
  if (type == 1) clip.nTransType = 2;
  return InsertRow(kVideoTrack, type == 1 ? 0 : video_.size(), clip);
}

bool TimelineModel::Reload(int track, int row) {
  if (row < 0 || row >= Count(track)) return false;
  EditOperator* op = Engine();
  SliceInfo info = Slices(track)[row];
  if (!op || !op->GetSlice(info.nSliceType, row, &info)) return false;
  SetRow(track, row, info);
  return true;
}

bool TimelineModel::ReloadTrack(int track) {
  for (int i = 0; i < Count(track); ++i)
    if (!Reload(track, i)) return false;
  return true;
}

// ---- Time base and preview ----

bool TimelineModel::VideoTimeline(std::vector<uint32_t>* starts, uint32_t* total) const {
  EditOperator* op = Engine();
  return op && op->GetVideoTimeline(starts, total);
}

int32_t TimelineModel::AudioEndTime() const {
  EditOperator* op = Engine();
  return op ? op->GetAudioEndTime() : -1;
}

uint32_t TimelineModel::TotalSeconds() const {
  EditOperator* op = Engine();
  return op ? op->GetMovieTimeLen() : 0;
}

bool TimelineModel::MediaInfo(const QString& path, KST_MEDIA_INFOR* info) const {
  EditOperator* op = Engine();
  return op && op->Edt_GetSourceMediaInfo(path.toLocal8Bit().constData(), info);
}

int TimelineModel::PlayStatus() const {
  EditOperator* op = Engine();
  return op ? op->GetPlayStatus() : EditOperator::kStopped;
}

bool TimelineModel::Play() {
  EditOperator* op = Engine();
  return op && op->Edt_Play();
}

bool TimelineModel::Pause() {
  EditOperator* op = Engine();
  return op && op->Edt_Pause();
}

bool TimelineModel::Stop() {
  EditOperator* op = Engine();
  return op && op->Edt_Stop();
}

bool TimelineModel::PauseIfPlaying() { return PlayStatus() != EditOperator::kPlaying || Pause(); }

bool TimelineModel::ShowFirstPicture() {
  if (PlayStatus() != EditOperator::kStopped) return true;
  // An empty timeline (a new movie, before its first clip) has no picture:
  // the engine refuses to play it, and the preview stays empty.
  EditOperator* op = Engine();
  int videos = 0;
  if (!op || !op->Edt_GetSliceCount(SliceInfo::kVideo, &videos)) return false;
  if (videos == 0) return true;
  return Play() && Pause();
}

bool TimelineModel::Seek(uint32_t ms) {
  EditOperator* op = Engine();
  KST_PLAY_POSITION position{};
  position.mode = 1;
  position.time = ms;
  return op && op->Edt_SetPlayPosition(&position);
}

bool TimelineModel::SeekAgain() {
  EditOperator* op = Engine();
  return op && op->SeekAgain();
}

bool TimelineModel::PlayPosition(KST_PLAY_POSITION* position) const {
  EditOperator* op = Engine();
  *position = KST_PLAY_POSITION{};
  return op && op->Edt_GetPlayPosition(position);
}

bool TimelineModel::SetPlayWindow(void* window) {
  EditOperator* op = Engine();
  return op && op->Edt_SetPlayWindow(window);
}

bool TimelineModel::PictureSize(unsigned int* width, unsigned int* height) const {
  EditOperator* op = Engine();
  return op && op->GetPictureSize(width, height);
}

bool TimelineModel::GrabPicture(KST_JPEG_PARAM* request) {
  EditOperator* op = Engine();
  return op && op->Edt_GetJPEG(request);
}

bool TimelineModel::TextSize(const QString& text, uint32_t fontSize, unsigned int* width, unsigned int* height) const {
  EditOperator* op = Engine();
  return op && op->Edt_GetTextRect(text, fontSize, width, height);
}

void TimelineModel::RequestKeyFrames(const QString& path) {
  EditOperator* op = Engine();
  if (!op) return;
  KST_PICK_JPEG_PARAM request{};
  request.start = 0;
  request.end = 0xFFFFFFFFu;
  op->Edt_PickJpegInFile(path, &request);
}

bool TimelineModel::Thumbnail(const QString& path, uint32_t timeMs, QImage* out) const {
  EditOperator* op = Engine();
  return op && op->GetThumbnail(path, timeMs, out);
}

bool TimelineModel::HasKeyFrames(const QString& path) const {
  EditOperator* op = Engine();
  return op && op->HasThumbnails(path);
}
