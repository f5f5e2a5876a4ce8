// The media library as a list model: one row per imported file, in kind
// order (videos, then music, then pictures; within a kind, in the order they
// came). It holds the files' records and owns the library's call into the
// editing engine (through EditOperator): the probe that makes a record of a
// file. A file is listed once. Hidden rows (the built-in opening and ending
// clips, and the clips made of pictures) are listed for the timeline to look
// up but shown by no tile; a picture's clips count as the picture where the
// library shows whether the timeline uses a file. The
// list's tiles (MediaResItem in MediaListContainer) are views over the rows.
// GUI thread only.
#ifndef STUDIO_MEDIALIBRARYMODEL_H
#define STUDIO_MEDIALIBRARYMODEL_H

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "MediaResInfo.h"

class EditOperator;

class MediaLibraryModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // Roles of a row; Qt::DisplayRole is the file path.
  enum Role {
    PathRole = Qt::UserRole + 1,  // the full path
    KindRole,                     // MediaResInfo kind
    LengthRole,                   // whole seconds
    KeyFramesRole,                // key frames of a video
    HiddenRole,                   // listed but shown by no tile
    UsedRole,                     // some slice of the timeline comes from the file
  };

  // engine: the adapter the probe goes to; null uses the process-wide
  // instance (EditOperator::GetInstance) at each probe.
  explicit MediaLibraryModel(EditOperator* engine = nullptr, QObject* parent = nullptr);
  ~MediaLibraryModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Probes the file through the engine and adds its record. False for an
  // empty path, no engine, a failed probe or a kind the library does not
  // take; a file already listed counts as added.
  bool AddFile(const QString& path, bool hidden);
  // Adds a copy of a ready record at its kind's place; its row (the row it
  // has when already listed), -1 for an empty path.
  int Add(const MediaResInfo& record, bool hidden);
  // Removes the file's row; false when it is not listed.
  bool Remove(const QString& path);
  void Clear();

  int Count() const { return static_cast<int>(rows_.size()); }
  int RowOf(const QString& path) const;
  bool Contains(const QString& path) const { return RowOf(path) >= 0; }
  // The record of a row or of a file; null when there is none. The record
  // stays where it is until its row is removed.
  const MediaResInfo* Record(int row) const;
  const MediaResInfo* Find(const QString& path) const { return Record(RowOf(path)); }
  bool IsHidden(int row) const;
  bool IsUsed(int row) const;
  // Marks whether the timeline uses the file; false when it is not listed.
  // A picture counts as used while one of its clips is.
  bool SetUsed(const QString& path, bool used);
  // Notes that the listed clip was made of the picture; false when the clip
  // is not listed. The picture's mark follows its clips' from then on.
  bool SetClipOfPicture(const QString& clip, const QString& picture);
  // The clips listed as made of the picture, in row order.
  QStringList ClipsOfPicture(const QString& picture) const;
  // The picture a listed clip was made of; empty for any other file.
  QString PictureOfClip(const QString& clip) const;

 private:
  struct Entry {
    MediaResInfo info;
    bool hidden = false;
    bool used = false;
    QString picture;  // a clip made of a picture: that picture's path
  };

  // Sets a row's mark and tells the views.
  void Mark(int row, bool used);

  EditOperator* Engine() const;

  QPointer<EditOperator> engine_;
  bool useInstance_ = false;
  // Entries live on the heap, so a record keeps its address while rows move.
  std::vector<std::unique_ptr<Entry>> rows_;
};

#endif  // STUDIO_MEDIALIBRARYMODEL_H
