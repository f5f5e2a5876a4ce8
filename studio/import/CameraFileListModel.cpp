#include "CameraFileListModel.h"

CameraFileListModel::CameraFileListModel(Selection mode, QObject* parent) : QAbstractListModel(parent), mode_(mode) {}

int CameraFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant CameraFileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const Row& r = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case PathRole:
      return r.path;
    case ThumbnailRole:
      return r.thumbnail;
    case PicturesRole:
      return QVariant::fromValue(r.pictures);
    case GroupRole:
      return r.group;
    case SelectedRole:
      return r.selected;
    default:
      return {};
  }
}

QHash<int, QByteArray> CameraFileListModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(PathRole, "path");
  names.insert(ThumbnailRole, "thumbnail");
  names.insert(PicturesRole, "pictures");
  names.insert(GroupRole, "group");
  names.insert(SelectedRole, "selected");
  return names;
}

int CameraFileListModel::Insert(Row row) {
  const int at = Count();
  beginInsertRows(QModelIndex(), at, at);
  rows_.append(std::move(row));
  endInsertRows();
  return at;
}

int CameraFileListModel::AddFile(const QString& path, const QString& thumbnail, int group) {
  if (path.isEmpty()) return -1;
  Row row;
  row.path = path;
  row.thumbnail = thumbnail;
  row.group = group;
  return Insert(std::move(row));
}

int CameraFileListModel::AddFiles(const QVector<QString>& paths, const QVector<QString>& thumbnails, int group) {
  QVector<Row> added;
  for (int i = 0; i < paths.size(); ++i) {
    if (paths[i].isEmpty()) continue;
    Row row;
    row.path = paths[i];
    if (i < thumbnails.size()) row.thumbnail = thumbnails[i];
    row.group = group;
    added.append(std::move(row));
  }
  if (added.isEmpty()) return 0;
  const int at = Count();
  beginInsertRows(QModelIndex(), at, at + added.size() - 1);
  rows_ += added;
  endInsertRows();
  return added.size();
}

int CameraFileListModel::AddSeries(const QVector<QString>& pictures) {
  if (pictures.isEmpty() || pictures.first().isEmpty()) return -1;
  Row row;
  row.path = pictures.first();
  row.thumbnail = pictures.first();
  row.pictures = pictures;
  return Insert(std::move(row));
}

bool CameraFileListModel::SetThumbnail(const QString& path, const QString& thumbnail) {
  const int row = RowOf(path);
  if (row < 0) return false;
  if (rows_[row].thumbnail == thumbnail) return true;
  rows_[row].thumbnail = thumbnail;
  const QModelIndex at = index(row);
  emit dataChanged(at, at, {ThumbnailRole});
  return true;
}

bool CameraFileListModel::Remove(int row) {
  if (row < 0 || row >= Count()) return false;
  const bool selected = rows_[row].selected;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.remove(row);
  endRemoveRows();
  if (selected) emit Sig_SelectionChanged();
  return true;
}

void CameraFileListModel::Clear() {
  const bool selected = !SelectedFiles().isEmpty();
  beginResetModel();
  rows_.clear();
  endResetModel();
  if (selected) emit Sig_SelectionChanged();
}

int CameraFileListModel::RowOf(const QString& path) const {
  for (int i = 0; i < Count(); ++i)
    if (rows_[i].path == path) return i;
  return -1;
}

QString CameraFileListModel::Path(int row) const { return row >= 0 && row < Count() ? rows_[row].path : QString(); }

void CameraFileListModel::ChangeSelection(int row, bool selected) {
  if (rows_[row].selected == selected) return;
  rows_[row].selected = selected;
  const QModelIndex at = index(row);
  emit dataChanged(at, at, {SelectedRole});
}

bool CameraFileListModel::SetSelected(int row, bool selected) {
  if (row < 0 || row >= Count()) return false;
  if (rows_[row].selected == selected) return true;
  if (selected && mode_ == Selection::kOne)
    for (int i = 0; i < Count(); ++i)
      if (i != row) ChangeSelection(i, false);
  ChangeSelection(row, selected);
  emit Sig_SelectionChanged();
  return true;
}

bool CameraFileListModel::IsSelected(int row) const { return row >= 0 && row < Count() && rows_[row].selected; }

bool CameraFileListModel::ClearSelection() {
  if (rows_.isEmpty()) return false;
  bool changed = false;
  for (int i = 0; i < Count(); ++i) {
    changed = changed || rows_[i].selected;
    ChangeSelection(i, false);
  }
  if (changed) emit Sig_SelectionChanged();
  return true;
}

QVector<QString> CameraFileListModel::SelectedFiles() const {
  QVector<QString> files;
  for (const Row& r : rows_) {
    if (!r.selected) continue;
    if (r.pictures.isEmpty()) files.append(r.path);
    else files += r.pictures;
  }
  return files;
}
