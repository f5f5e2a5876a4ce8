// The list of a camera tab as a model: one row per tile, in the order the
// tiles came (a photo, one picture of a burst, or a time-lapse series whose
// row stands for its first picture and holds the whole series), with what the
// tile shows and whether it is selected. The tab widgets are views over it:
// they make a tile for each row and send the user's selection here, and the
// import takes the selection from here. GUI thread only.
#ifndef STUDIO_IMPORT_CAMERAFILELISTMODEL_H
#define STUDIO_IMPORT_CAMERAFILELISTMODEL_H

#include <QAbstractListModel>
#include <QString>
#include <QVector>

class CameraFileListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // Roles of a row; Qt::DisplayRole is the path.
  enum Role {
    PathRole = Qt::UserRole + 1,  // the file (a series: its first picture)
    ThumbnailRole,                // the picture the tile shows; empty until known
    PicturesRole,                 // a series' pictures (QVector<QString>); empty for a file
    GroupRole,                    // the burst the picture belongs to; 0 outside bursts
    SelectedRole,                 // bool
  };
  // kMany: any set of rows is selected; kOne: selecting a row deselects the others.
  enum class Selection { kMany, kOne };

  explicit CameraFileListModel(Selection mode = Selection::kMany, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Adds a row for a file at the end; its row, -1 for an empty path.
  int AddFile(const QString& path, const QString& thumbnail = QString(), int group = 0);
  // Adds a row for each file at the end in one insertion, with the
  // thumbnails given (by position; missing ones stay empty); the number of
  // rows added (files with an empty path are left out).
  int AddFiles(const QVector<QString>& paths, const QVector<QString>& thumbnails = {}, int group = 0);
  // Adds a row for a series (its first picture stands for it); its row, -1
  // for an empty series.
  int AddSeries(const QVector<QString>& pictures);
  // Sets the thumbnail of the file's row; false when the file is not listed.
  bool SetThumbnail(const QString& path, const QString& thumbnail);
  bool Remove(int row);
  void Clear();

  int Count() const { return rows_.size(); }
  // The first row of the file; -1 when it is not listed.
  int RowOf(const QString& path) const;
  QString Path(int row) const;
  Selection Mode() const { return mode_; }

  // Selects or deselects a row (kOne: selecting deselects the others);
  // false for a row that does not exist.
  bool SetSelected(int row, bool selected);
  bool IsSelected(int row) const;
  // Deselects every row; false when there are no rows.
  bool ClearSelection();
  // The files of the selected rows in row order; a selected series gives its
  // pictures in their order.
  QVector<QString> SelectedFiles() const;

 signals:
  // The selection changed (by a view or a call).
  void Sig_SelectionChanged();

 private:
  struct Row {
    QString path;
    QString thumbnail;
    QVector<QString> pictures;
    int group = 0;
    bool selected = false;
  };

  int Insert(Row row);
  void ChangeSelection(int row, bool selected);

  Selection mode_;
  QVector<Row> rows_;
};

#endif  // STUDIO_IMPORT_CAMERAFILELISTMODEL_H
