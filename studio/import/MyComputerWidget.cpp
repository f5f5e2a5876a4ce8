#include "MyComputerWidget.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimerEvent>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CLanguageParser.h"
#include "FormRows.h"

namespace {
constexpr int kHistoryLimit = 10;
constexpr int kQuietMs = 200;

// The folder the page opens on and its desktop entry shows: the user's
// desktop, or the home folder where there is no desktop folder (the
// system names one whether or not it exists).
QString DesktopFolder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  return QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
}

QString HistoryButtonStyle(const char* name) {
  return QStringLiteral(
             "QPushButton{border-image:url(:/MediaEdit/Image/MediaEdit/%1_normal.png);}"
             "QPushButton:hover{border-image:url(:/MediaEdit/Image/MediaEdit/%1_hove.png);}"
             "QPushButton:pressed{border-image:url(:/MediaEdit/Image/MediaEdit/%1_press.png);}"
             "QPushButton:disabled{border-image:url(:/MediaEdit/Image/MediaEdit/%1_disable.png);}")
      .arg(name);
}
}  // namespace

bool FolderHistory::Add(const QString& path) {
  if (entries_.isEmpty()) {
    entries_.append(path);
    index_ = 0;
    return true;
  }
  if (entries_.last() == path) return false;
  if (index_ < entries_.size() - 1) {
    if (entries_.at(index_ + 1) == path) return false;
    entries_.erase(entries_.begin() + index_ + 1, entries_.end());
  }
  while (entries_.size() >= kHistoryLimit) entries_.removeFirst();
  entries_.append(path);
  index_ = entries_.size() - 1;
  return true;
}

QString FolderHistory::Back() {
  if (entries_.isEmpty() || index_ >= entries_.size() || index_ == 0) return QString();
  return entries_.at(--index_);
}

QString FolderHistory::Next() {
  if (entries_.isEmpty() || index_ >= entries_.size() - 1) return QString();
  return entries_.at(++index_);
}

bool FolderHistory::CanBack() const { return entries_.size() > 1 && index_ > 0 && index_ < entries_.size(); }

bool FolderHistory::CanNext() const { return entries_.size() > 1 && index_ < entries_.size() - 1; }

void MyComputerListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QListView::selectionChanged(selected, deselected);
  if (timerId_ != 0) killTimer(timerId_);
  timerId_ = startTimer(kQuietMs);
}

void MyComputerListView::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timerId_) {
    QListView::timerEvent(event);
    return;
  }
  killTimer(timerId_);
  timerId_ = 0;
  emit Sig_SelectionChange();
}

MyComputerWidget::MyComputerWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MyComputerWidget"));
  resize(767, 540);
  setWindowModality(Qt::ApplicationModal);
  verticalLayout_2 = FormRows::AddBox<QVBoxLayout>(this, 6, QMargins(11, 11, 11, 11), "verticalLayout_2");

  FormRows::BarLook pathLook;
  pathLook.height = 40;
  pathLook.spacing = 6;
  pathLook.margins = QMargins(10, 3, 0, 3);
  pathLook.layoutName = "horizontalLayout";
  const FormRows::Bar path = FormRows::AddBar(this, verticalLayout_2, "pPathWidget", pathLook);
  pPathWidget = path.container;
  horizontalLayout = path.layout;
  pBtnsFrame = FormRows::AddChild<QFrame>(pPathWidget, horizontalLayout, "pBtnsFrame");
  pBtnsFrame->setFixedSize(72, 36);
  pBtnsFrame->setFrameShape(QFrame::StyledPanel);
  pBtnsFrame->setFrameShadow(QFrame::Raised);
  horizontalLayout_2 = FormRows::AddBox<QHBoxLayout>(pBtnsFrame, 0, QMargins(0, 0, 0, 0), "horizontalLayout_2");
  pBtnLastFolder = FormRows::AddChild<QPushButton>(pBtnsFrame, horizontalLayout_2, "pBtnLastFolder");
  pBtnLastFolder->setFixedSize(36, 36);
  pBtnNextFolder = FormRows::AddChild<QPushButton>(pBtnsFrame, horizontalLayout_2, "pBtnNextFolder");
  pBtnNextFolder->setFixedSize(36, 36);
  pLineEditDirPath = FormRows::AddChild<QLineEdit>(pPathWidget, horizontalLayout, "pLineEditDirPath");
  pLineEditDirPath->setFixedHeight(28);
  pLineEditDirPath->setReadOnly(true);
  // It only shows where the list stands: it takes no focus and no caret,
  // and looks like a display rather than a field to type in.
  pLineEditDirPath->setFocusPolicy(Qt::NoFocus);
  pLineEditDirPath->setCursor(Qt::ArrowCursor);
  pComboBoxFilter = FormRows::AddChild<QComboBox>(pPathWidget, horizontalLayout, "pComboBoxFilter");
  pComboBoxFilter->setFixedSize(140, 28);

  pSplitter = new QSplitter(Qt::Horizontal, this);
  pSplitter->setObjectName(QStringLiteral("pSplitter"));
  pFileSourceFrame = FormRows::AddChild<QFrame>(pSplitter, "pFileSourceFrame");
  pFileSourceFrame->setMinimumWidth(50);
  pFileSourceFrame->setMaximumWidth(500);
  pFileSourceFrame->setFrameShape(QFrame::StyledPanel);
  pFileSourceFrame->setFrameShadow(QFrame::Raised);
  pFileSourceFrame->setLineWidth(0);
  verticalLayout = FormRows::AddBox<QVBoxLayout>(pFileSourceFrame, 0, QMargins(0, 0, 0, 0), "verticalLayout");
  pTreeWidgetFavorite = FormRows::AddChild<QTreeWidget>(pFileSourceFrame, verticalLayout, "pTreeWidgetFavorite");
  pTreeWidgetFavorite->setFixedHeight(50);
  pTreeWidgetFavorite->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  pTreeWidgetFavorite->setLineWidth(0);
  pTreeWidgetFavorite->setIndentation(20);
  pTreeWidgetFavorite->setRootIsDecorated(true);
  pTreeWidgetFavorite->setItemsExpandable(true);
  pTreeWidgetFavorite->setExpandsOnDoubleClick(true);
  pTreeWidgetFavorite->setHeaderHidden(true);
  auto* favourites = new QTreeWidgetItem(pTreeWidgetFavorite);
  new QTreeWidgetItem(favourites);
  pTreeViewFileSystem = FormRows::AddChild<QTreeView>(pFileSourceFrame, verticalLayout, "pTreeViewFileSystem");
  pTreeViewFileSystem->setLineWidth(0);
  pTreeViewFileSystem->setIndentation(20);
  pListViewCurDir = FormRows::AddChild<MyComputerListView>(pSplitter, "pListViewCurDir");
  verticalLayout_2->addWidget(pSplitter);
  Init();
}

MyComputerWidget::~MyComputerWidget() = default;

bool MyComputerWidget::Init() {
  folderModel_.setRootPath(QString());
  folderModel_.setReadOnly(true);
  folderModel_.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
  folderModel_.setResolveSymlinks(true);
  pTreeViewFileSystem->setModel(&folderModel_);
  pTreeViewFileSystem->setAnimated(false);
  pTreeViewFileSystem->setSortingEnabled(false);
  pTreeViewFileSystem->setUniformRowHeights(true);
  pTreeViewFileSystem->setHeaderHidden(true);
  for (int column = 1; column <= 3; ++column) pTreeViewFileSystem->hideColumn(column);

  fileModel_.setRootPath(QString());
  fileModel_.setReadOnly(true);
  fileModel_.setFilter(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
  fileModel_.setIconProvider(&iconProvider_);
  fileModel_.setNameFilterDisables(false);
  fileModel_.setResolveSymlinks(true);

  pListViewCurDir->setViewMode(QListView::ListMode);
  pListViewCurDir->setTextElideMode(Qt::ElideNone);
  pListViewCurDir->setResizeMode(QListView::Adjust);
  pListViewCurDir->setWordWrap(true);
  pListViewCurDir->setWrapping(true);
  pListViewCurDir->setDragDropMode(QAbstractItemView::NoDragDrop);
  pListViewCurDir->setSelectionBehavior(QAbstractItemView::SelectRows);
  pListViewCurDir->setModel(&fileModel_);
  pListViewCurDir->setSelectionMode(QAbstractItemView::ExtendedSelection);

  pSplitter->setStretchFactor(0, 2);
  pSplitter->setStretchFactor(1, 5);
  pComboBoxFilter->hide();
  pTreeWidgetFavorite->topLevelItem(0)->setExpanded(true);

  InitStyle();
  InitConnections();
  InitTexts();
  ShowFolder(DesktopFolder(), true);
  return true;
}

void MyComputerWidget::InitStyle() {
  pBtnsFrame->setStyleSheet(
      QStringLiteral("QFrame#pBtnsFrame{border-image:url(:/MediaEdit/Image/MediaEdit/icn_next_bg.png);}"));
  pBtnLastFolder->setStyleSheet(HistoryButtonStyle("icn_back_02"));
  pBtnNextFolder->setStyleSheet(HistoryButtonStyle("icn_next_02"));
  pLineEditDirPath->setStyleSheet(QStringLiteral(
      "QLineEdit{background:#EFEFEF;font-family:\"微软雅黑\";font-size:12px;font-weight:normal;"
      "color:rgb(51,51,51);border:1px solid #EFEFEF;border-radius:2px;}"));
  pTreeWidgetFavorite->topLevelItem(0)->child(0)->setIcon(
      0, QIcon(QStringLiteral(":/MediaEdit/Image/MediaEdit/icn_desktop.png")));
}

bool MyComputerWidget::InitConnections() {
  return connect(pComboBoxFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                 &MyComputerWidget::On_FilterChange) &&
         connect(pTreeWidgetFavorite, &QTreeWidget::itemClicked, this, &MyComputerWidget::On_FavoriteTreeItemClicked) &&
         connect(pTreeViewFileSystem, &QTreeView::clicked, this, &MyComputerWidget::On_UpdateCurrentTab) &&
         connect(pListViewCurDir, &QListView::doubleClicked, this, &MyComputerWidget::On_DoubleClickedListItem) &&
         connect(pListViewCurDir, &MyComputerListView::Sig_SelectionChange, this,
                 &MyComputerWidget::On_SelectionChange) &&
         connect(pBtnLastFolder, &QPushButton::clicked, this, &MyComputerWidget::On_ShowLastFolder) &&
         connect(pBtnNextFolder, &QPushButton::clicked, this, &MyComputerWidget::On_ShowNextFolder);
}

void MyComputerWidget::InitTexts() {
  const bool sorting = pTreeWidgetFavorite->isSortingEnabled();
  pTreeWidgetFavorite->setSortingEnabled(false);
  QTreeWidgetItem* favourites = pTreeWidgetFavorite->topLevelItem(0);
  favourites->setText(0, LanguageText("IDS_Global_Favorite", "收藏夹"));
  favourites->child(0)->setText(0, LanguageText("IDS_Global_Desktop", "桌面"));
  pTreeWidgetFavorite->setSortingEnabled(sorting);
  pBtnLastFolder->setToolTip(LanguageText("IDS_Global_Backward", "后退"));
  pBtnNextFolder->setToolTip(LanguageText("IDS_Global_Forward", "前进"));
  for (int i = pComboBoxFilter->count() - 1; i >= 0; --i) pComboBoxFilter->removeItem(i);
  pComboBoxFilter->addItem(LanguageText("IDS_TarnixStudio_AllFiles", "所有文件"));
  pComboBoxFilter->addItem(LanguageText("IDS_TarnixStudio_VideoFiles", "视频文件") +
                           " (*.mp4;*.mpg;*.mpeg;*.vob;*.ts;*.m2ts;*.avi)");
  pComboBoxFilter->addItem(LanguageText("IDS_TarnixStudio_AudioFiles", "音频文件") + " (*.mp3)");
  pComboBoxFilter->addItem(LanguageText("IDS_TarnixStudio_PhotoFiles", "图片文件") + " (*.jpg;*.jpeg)");
}

bool MyComputerWidget::On_FilterChange(int index) {
  QStringList filters;
  if (index == 1) filters << "*.mp4" << "*.mpg" << "*.mpeg" << "*.vob" << "*.ts" << "*.m2ts" << "*.avi";
  else if (index == 2) filters << "*.mp3";
  else if (index == 3) filters << "*.jpg" << "*.jpeg";
  fileModel_.setFilter(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
  fileModel_.setNameFilters(filters);
  return true;
}

void MyComputerWidget::SetFolderMode(bool folderMode) {
  if (folderMode) {
    fileModel_.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    pListViewCurDir->setSelectionMode(QAbstractItemView::SingleSelection);
  } else {
    fileModel_.setFilter(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    pListViewCurDir->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  pListViewCurDir->setSelectionRectVisible(!folderMode);
  pListViewCurDir->clearSelection();
  folderMode_ = folderMode;
}

void MyComputerWidget::ShowFolder(const QString& path, bool addToHistory) {
  if (path.isEmpty() || !QFileInfo(path).isDir()) return;
  if (addToHistory) AddToHistory(path);
  pListViewCurDir->setRootIndex(fileModel_.index(path));
  pLineEditDirPath->setText(QDir::toNativeSeparators(path));
  const QModelIndex folder = folderModel_.index(path);
  for (QModelIndex i = folder; i.isValid(); i = i.parent()) pTreeViewFileSystem->expand(i);
  pTreeViewFileSystem->setCurrentIndex(folder);
}

void MyComputerWidget::AddToHistory(const QString& path) {
  if (history_.Add(path)) UpdateHistoryButtons();
}

void MyComputerWidget::UpdateHistoryButtons() {
  if (history_.entries().isEmpty() || history_.index() >= history_.entries().size()) return;
  pBtnLastFolder->setEnabled(history_.CanBack());
  pBtnNextFolder->setEnabled(history_.CanNext());
}

bool MyComputerWidget::On_ShowLastFolder() {
  const QString path = history_.Back();
  if (path.isEmpty()) return true;
  ShowFolder(path, false);
  UpdateHistoryButtons();
  return true;
}

bool MyComputerWidget::On_ShowNextFolder() {
  const QString path = history_.Next();
  if (path.isEmpty()) return true;
  ShowFolder(path, false);
  UpdateHistoryButtons();
  return true;
}

bool MyComputerWidget::On_UpdateCurrentTab(const QModelIndex& index) {
  const QString path = folderModel_.filePath(index);
  pListViewCurDir->setRootIndex(fileModel_.index(path));
  AddToHistory(path);
  pLineEditDirPath->setText(QDir::toNativeSeparators(path));
  return true;
}

bool MyComputerWidget::On_DoubleClickedListItem(const QModelIndex& index) {
  if (fileModel_.isDir(index)) ShowFolder(fileModel_.filePath(index), true);
  return true;
}

bool MyComputerWidget::On_FavoriteTreeItemClicked(QTreeWidgetItem* item, int column) {
  if (item == nullptr || column != 0) return true;
  QTreeWidgetItem* top = pTreeWidgetFavorite->topLevelItem(0);
  if (top != nullptr && top->childCount() > 0 && item == top->child(0)) On_ShowDesktop();
  return true;
}

bool MyComputerWidget::On_ShowDesktop() {
  ShowFolder(DesktopFolder(), false);
  return true;
}

bool MyComputerWidget::On_SelectionChange() {
  const QModelIndexList rows = pListViewCurDir->selectionModel()->selectedRows(0);
  if (rows.isEmpty()) return true;
  int flags = 0;
  for (const QModelIndex& row : rows) {
    QFileInfo info(fileModel_.filePath(row));
    if (info.isSymLink()) info = QFileInfo(info.symLinkTarget());
    if (info.isFile()) flags |= 1;
    else if (info.isDir()) flags |= 2;
  }
  emit Sig_SelectFile(flags);
  return true;
}

void MyComputerWidget::GetSelectedFiles(QVector<QString>* out) {
  if (out == nullptr) return;
  out->clear();
  for (const QModelIndex& row : pListViewCurDir->selectionModel()->selectedRows(0)) {
    QString path = fileModel_.filePath(row);
    const QFileInfo info(path);
    if (info.isSymLink()) path = info.symLinkTarget();
    if (folderMode_ && fileModel_.isDir(row)) {
      const QDir folder(path);
      if (!folder.exists()) return;
      for (const QFileInfo& entry :
           folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        if (entry.isFile() && !entry.completeBaseName().isEmpty()) out->append(entry.absoluteFilePath());
      }
      continue;
    }
    out->append(path);
  }
}
