// The computer page of the import dialog: favourites (the desktop), a folder
// tree and the current folder's list, with back and next over the folders
// visited. In file mode the user picks files and folders; in folder mode one
// folder of time-lapse pictures.
#ifndef STUDIO_IMPORT_MYCOMPUTERWIDGET_H
#define STUDIO_IMPORT_MYCOMPUTERWIDGET_H

#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QListView>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

// The visited folders, oldest first, at most ten.
class FolderHistory {
 public:
  // Records path as the current folder; false when nothing changed (the
  // buttons then stay as they are).
  bool Add(const QString& path);
  // Steps back or on; the folder to show, or empty when there is none.
  QString Back();
  QString Next();
  bool CanBack() const;
  bool CanNext() const;
  const QStringList& entries() const { return entries_; }
  int index() const { return index_; }

 private:
  QStringList entries_;
  int index_ = 0;
};

class MyComputerListView : public QListView {
  Q_OBJECT

 public:
  using QListView::QListView;

 signals:
  // A selection that has stayed unchanged for 200 ms.
  bool Sig_SelectionChange();

 protected:
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int timerId_ = 0;
};

class MyComputerWidget : public QWidget {
  Q_OBJECT

 public:
  explicit MyComputerWidget(QWidget* parent = nullptr);
  ~MyComputerWidget() override;

  void SetFolderMode(bool folderMode);
  void GetSelectedFiles(QVector<QString>* out);
  // Shows a folder in the list, the tree and the path line.
  void ShowFolder(const QString& path, bool addToHistory);
  const FolderHistory& history() const { return history_; }

 signals:
  // Bit 0: at least one file selected; bit 1: at least one folder.
  bool Sig_SelectFile(int flags);

 public slots:
  bool On_FilterChange(int index);
  bool On_UpdateCurrentTab(const QModelIndex& index);
  bool On_DoubleClickedListItem(const QModelIndex& index);
  bool On_SelectionChange();
  bool On_ShowDesktop();
  bool On_ShowLastFolder();
  bool On_ShowNextFolder();
  bool On_FavoriteTreeItemClicked(QTreeWidgetItem* item, int column);

 private:
  bool Init();
  void InitStyle();
  bool InitConnections();
  void InitTexts();
  void AddToHistory(const QString& path);
  void UpdateHistoryButtons();

  QVBoxLayout* verticalLayout_2 = nullptr;
  QWidget* pPathWidget = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QFrame* pBtnsFrame = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QPushButton* pBtnLastFolder = nullptr;
  QPushButton* pBtnNextFolder = nullptr;
  QLineEdit* pLineEditDirPath = nullptr;
  QComboBox* pComboBoxFilter = nullptr;
  QSplitter* pSplitter = nullptr;
  QFrame* pFileSourceFrame = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QTreeWidget* pTreeWidgetFavorite = nullptr;
  QTreeView* pTreeViewFileSystem = nullptr;
  MyComputerListView* pListViewCurDir = nullptr;

  QFileIconProvider iconProvider_;
  QFileSystemModel folderModel_;
  QFileSystemModel fileModel_;
  bool folderMode_ = false;
  FolderHistory history_;
};

#endif
