/*
 * Keeps a flat list of media records, one per path, and serves it to Qt views by role. AddFile has
 * the engine read a file and passes the record to Add, which picks the row by kind. Other calls
 * find their entry by path, since a row number shifts when entries before it come or go. Hidden
 * entries still count as rows; the views get the flag by role. A clip may name the picture it
 * belongs to, and its used mark then carries over to that picture.
 */
#include "MediaLibraryModel.h"

#include "EditOperator.h"

MediaLibraryModel::MediaLibraryModel(EditOperator* engine, QObject* parent)
    : QAbstractListModel(parent), engine_(engine), useInstance_(engine == nullptr) {}

MediaLibraryModel::~MediaLibraryModel() = default;

// The shared instance is looked up on each call and only when no engine was given; a given engine
// that reads null is not replaced by it.
EditOperator* MediaLibraryModel::Engine() const { return useInstance_ ? EditOperator::GetInstance() : engine_.data(); }

int MediaLibraryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant MediaLibraryModel::data(const QModelIndex& index, int role) const {
  // A valid index has no negative row, so only the upper bound is checked.
  if (!index.isValid() || index.row() >= Count()) return {};
  const Entry& e = *rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case PathRole:
      return e.info.strFilePath;
    case KindRole:
      return e.info.nType;
    case LengthRole:
      return e.info.nTimeLen;
    case KeyFramesRole:
      return e.info.nKeyFrameNum;
    case HiddenRole:
      return e.hidden;
    case UsedRole:
      return e.used;
    default:
      return {};
  }
}

QHash<int, QByteArray> MediaLibraryModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(PathRole, "path");
  names.insert(KindRole, "kind");
  names.insert(LengthRole, "length");
  names.insert(KeyFramesRole, "keyFrames");
  names.insert(HiddenRole, "hidden");
  names.insert(UsedRole, "used");
  return names;
}

bool MediaLibraryModel::AddFile(const QString& path, bool hidden) {
  if (path.isEmpty()) return false;
  EditOperator* op = Engine();
  if (op == nullptr) return false;
  KST_MEDIA_INFOR info{};
  // Held in a variable so that the pointer passed to the engine stays valid during the call.
  const QByteArray name = path.toLocal8Bit();
  if (!op->Edt_GetSourceMediaInfo(name.constData(), &info)) return false;
  MediaResInfo record;
  if (!MediaResInfo::FromEngineInfo(path, info, &record)) return false;
  // Also true for a path already listed, whose entry and hidden flag stay as they were.
  return Add(record, hidden) >= 0;
}

int MediaLibraryModel::Add(const MediaResInfo& record, bool hidden) {
  if (record.strFilePath.isEmpty()) return -1;
  const int listed = RowOf(record.strFilePath);
  if (listed >= 0) return listed;
  // Videos go before the first music, music before the first picture.
  int row = Count();
  // With rows video, music, picture, a new video goes to row 1, new music to row 2 and a new
  // picture to the end, row 3.
  for (int i = 0; i < Count(); ++i) {
    const int32_t kind = rows_[static_cast<size_t>(i)]->info.nType;
    const bool after = (record.nType == MediaResInfo::kVideo && (kind == MediaResInfo::kAudio || kind == MediaResInfo::kPicture)) ||
                       (record.nType == MediaResInfo::kAudio && kind == MediaResInfo::kPicture);
    if (after) {
      row = i;
      break;
    }
  }
  auto entry = std::make_unique<Entry>();
  entry->info = record;
  entry->hidden = hidden;
  beginInsertRows(QModelIndex(), row, row);
  rows_.insert(rows_.begin() + row, std::move(entry));
  endInsertRows();
  return row;
}

bool MediaLibraryModel::Remove(const QString& path) {
  const int row = RowOf(path);
  if (row < 0) return false;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
  return true;
}

void MediaLibraryModel::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

int MediaLibraryModel::RowOf(const QString& path) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->info.strFilePath == path) return static_cast<int>(i);
  return -1;
}

// The pointer stays good while other rows are added, because each entry is allocated on its own;
// it ends with Remove of that entry or Clear.
const MediaResInfo* MediaLibraryModel::Record(int row) const {
  return row >= 0 && row < Count() ? &rows_[static_cast<size_t>(row)]->info : nullptr;
}

bool MediaLibraryModel::IsHidden(int row) const { return row >= 0 && row < Count() && rows_[static_cast<size_t>(row)]->hidden; }

bool MediaLibraryModel::IsUsed(int row) const { return row >= 0 && row < Count() && rows_[static_cast<size_t>(row)]->used; }

bool MediaLibraryModel::SetUsed(const QString& path, bool used) {
  const int row = RowOf(path);
  if (row < 0) return false;
  // The clip is marked first because the loop below counts its new state.
  Mark(row, used);
  const QString& picture = rows_[static_cast<size_t>(row)]->picture;
  const int pictureRow = picture.isEmpty() ? -1 : RowOf(picture);
  if (pictureRow >= 0) {
    bool anyUsed = false;
    // A picture stays used while at least one of its clips is: with two used clips, clearing one
    // leaves the mark and clearing both removes it.
    for (const auto& e : rows_) anyUsed |= e->picture == picture && e->used;
    Mark(pictureRow, anyUsed);
  }
  return true;
}

void MediaLibraryModel::Mark(int row, bool used) {
  Entry& e = *rows_[static_cast<size_t>(row)];
  // Views are notified only of a real change.
  if (e.used == used) return;
  e.used = used;
  const QModelIndex at = index(row);
  emit dataChanged(at, at, {UsedRole});
}

// Stores the link without checking that the picture is listed. The picture's used mark follows at
// the clip's next SetUsed.
bool MediaLibraryModel::SetClipOfPicture(const QString& clip, const QString& picture) {
  const int row = RowOf(clip);
  if (row < 0) return false;
  rows_[static_cast<size_t>(row)]->picture = picture;
  return true;
}

QString MediaLibraryModel::PictureOfClip(const QString& clip) const {
  const int row = RowOf(clip);
  return row < 0 ? QString() : rows_[static_cast<size_t>(row)]->picture;
}

QStringList MediaLibraryModel::ClipsOfPicture(const QString& picture) const {
  QStringList clips;
  // Entries without a picture hold an empty path and would all match.
  if (picture.isEmpty()) return clips;
  for (const auto& e : rows_)
    if (e->picture == picture) clips.append(e->info.strFilePath);
  return clips;
}
