// The media library on the left of the edit page: an add button above a
// scrolling grid of media items (MediaResItem). It is a view over the
// library's model (MediaLibraryModel), which holds the records: one tile per
// row, in the model's kind order (videos, then music, then pictures), made
// and removed as the rows come and go. A file already listed is not added
// again; one item at a time is selected. Built-in opening and closing clips
// become hidden rows: listed (the timeline looks them up) but not shown.
// Files dropped from outside are handed on as Sig_DropFiles.
// GUI thread only.
#ifndef STUDIO_MEDIALISTCONTAINER_H
#define STUDIO_MEDIALISTCONTAINER_H

#include <QList>
#include <QString>
#include <QVector>
#include <QWidget>

#include "MediaResInfo.h"

class QGridLayout;
class QPushButton;
class QSpacerItem;
class CWidgetsExhibitStand;
class MediaResItem;
class MediaLibraryModel;
class QModelIndex;

class MediaListContainer : public QWidget {
  Q_OBJECT

 public:
  explicit MediaListContainer(QWidget* parent = nullptr);
  ~MediaListContainer() override;

  // The records the tiles show.
  MediaLibraryModel* Model() const { return model_; }
  // Reads the file's media information through the engine and adds a row;
  // false for an empty path, no engine, a failed probe or a kind the library
  // does not take. A file already listed counts as added.
  bool AddResFile(QString path, bool hidden);
  // Adds a row for a ready record (see AddResFile).
  bool AddResItem(MediaResInfo* record, bool hidden);
  // True for the five built-in opening and closing clips of the program folder.
  bool IsFrontTailFile(QString path);
  bool IsFileInList(QString path);
  void SetItemUsed(QString path, bool used);
  // Removes the path's row and drops its cached thumbnail.
  void DelResFile(QString path);
  void ClearResList();
  QVector<MediaResItem*> GetResItems() const { return items_; }

  QGridLayout* gridLayout;
  QWidget* pListToolbarWidget;
  QGridLayout* gridLayout_2;
  QSpacerItem* horizontalSpacer;
  QPushButton* pBtnAddFile;
  QSpacerItem* horizontalSpacer_2;
  CWidgetsExhibitStand* pMediaList;

 signals:
  void Sig_SelectItem(QString path, int kind);
  void signalAddBtnClick(QString path);
  void signalDelBtnClick(QString path);
  void signalDelFileClick(QString path);
  void signalFileNoFind(QString path, void* list);
  bool Sig_AddFiles();
  bool Sig_DropFiles(QList<QString>& paths);

 public slots:
  void slotItemClick(void* item);
  void slotFileNoFind(QString path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void SetupUi();
  void Init();
  void InitStyle();
  void InitConnect();
  // Takes the item out of the vector's bookkeeping for good: a shown tile is
  // the grid's to delete, a hidden one (never given to the grid) is deleted here.
  void Forget(MediaResItem* item);
  // The tiles follow the model's rows.
  void OnRowsInserted(const QModelIndex& parent, int first, int last);
  void OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
  void OnAboutToBeReset();

  MediaLibraryModel* model_ = nullptr;

  QVector<MediaResItem*> items_;
  QVector<MediaResItem*> hiddenItems_;
};

#endif  // STUDIO_MEDIALISTCONTAINER_H
