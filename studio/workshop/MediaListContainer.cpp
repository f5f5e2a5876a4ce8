/*
 * Shows the media library as a list of tiles and reports clicks, deletions and dropped files as
 * signals, leaving the reaction to whoever is connected. items_ holds every tile in list order,
 * hiddenItems_ the subset that is not on screen, and the grid pMediaList only the shown ones, so
 * adding and removing must keep all three in step. A file goes through AddResFile, which has the
 * engine read it, to AddResItem, which picks its place by type. The file path is the key for
 * finding a tile.
 */
#include "MediaListContainer.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QUrl>

#include "CWidgetsExhibitStand.h"
#include "CommonHelper.h"
#include "EditOperator.h"
#include "MediaResItem.h"
#include "appdata.h"

namespace {

// Paths relative to the application's folder; IsFrontTailFile joins them to it before comparing.
const char* const kFrontTailFiles[] = {"FrontTailEffect/Front_1.mp4", "FrontTailEffect/Front_2.mp4",
                                       "FrontTailEffect/Front_3.mp4", "FrontTailEffect/Tail_1.mp4",
                                       "FrontTailEffect/Tail_2.mp4"};

// A drag that the list takes: files from outside the library.
bool AcceptsDrag(const QMimeData* data, QObject* source) {
  // A drag from another program has a null source. Both casts then give null, so it is taken as
  // long as it carries URLs.
  if (data == nullptr || !data->hasUrls()) return false;
  return qobject_cast<MediaListContainer*>(source) == nullptr && qobject_cast<MediaResItem*>(source) == nullptr;
}

}  // namespace

MediaListContainer::MediaListContainer(QWidget* parent) : QWidget(parent) {
  SetupUi();
  Init();
}

// Hidden tiles are created without a parent and never handed to the grid, so nothing else would
// delete them.
MediaListContainer::~MediaListContainer() { qDeleteAll(hiddenItems_); }

void MediaListContainer::SetupUi() {
  setObjectName("MediaListContainer");
  resize(230, 446);
  setStyleSheet(QString());
  setWindowTitle("Form");
  setAcceptDrops(true);
  gridLayout = new QGridLayout(this);
  gridLayout->setObjectName("gridLayout");
  gridLayout->setSpacing(0);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  pListToolbarWidget = new QWidget(this);
  pListToolbarWidget->setObjectName("pListToolbarWidget");
  pListToolbarWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  pListToolbarWidget->setFixedHeight(72);
  gridLayout_2 = new QGridLayout(pListToolbarWidget);
  gridLayout_2->setObjectName("gridLayout_2");
  horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  gridLayout_2->addItem(horizontalSpacer, 0, 0);
  pBtnAddFile = new QPushButton(pListToolbarWidget);
  pBtnAddFile->setObjectName("pBtnAddFile");
  pBtnAddFile->setFixedSize(124, 44);
  pBtnAddFile->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Without focus on click, the button leaves the keyboard focus where it was.
  pBtnAddFile->setFocusPolicy(Qt::NoFocus);
  gridLayout_2->addWidget(pBtnAddFile, 0, 1);
  horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  gridLayout_2->addItem(horizontalSpacer_2, 0, 2);
  gridLayout->addWidget(pListToolbarWidget, 0, 0);
  pMediaList = new CWidgetsExhibitStand(this);
  pMediaList->setObjectName("pMediaList");
  pMediaList->setFrameShape(QFrame::StyledPanel);
  pMediaList->setFrameShadow(QFrame::Raised);
  pMediaList->setLineWidth(0);
  gridLayout->addWidget(pMediaList, 1, 0);
}

void MediaListContainer::Init() {
  pMediaList->setitemSize(QSize(MediaResItem::kWidth, MediaResItem::kHeight));
  pMediaList->setSpacing(6);
  pMediaList->setMinTBMargin(10);
  pMediaList->setMinLRMargin(10);
  pMediaList->SetScrollBarPolicy(0, Qt::ScrollBarAlwaysOff);
  pMediaList->SetScrollBarPolicy(1, Qt::ScrollBarAsNeeded);
  InitStyle();
  InitConnect();
}

void MediaListContainer::InitStyle() {
  pListToolbarWidget->setStyleSheet("#pListToolbarWidget{background-color: rgb(30, 30, 30);}");
  pBtnAddFile->setStyleSheet(
      "QPushButton#pBtnAddFile{border-image: url(:/MediaEdit/Image/MediaEdit/add_01_normal.png);}"
      "QPushButton#pBtnAddFile:hover{border-image: url(:/MediaEdit/Image/MediaEdit/add_01_hover.png);}"
      "QPushButton#pBtnAddFile:pressed{border-image: url(:/MediaEdit/Image/MediaEdit/add_01_press.png);}");
  pMediaList->setStyleSheet("#pMediaList{border: 0px;}QWidget#ExhibitStand{background: rgb(30, 30, 30); border: 0px;}");
  if (QScrollBar* bar = pMediaList->GetScrollBar(1))
    bar->setStyleSheet(
        "QScrollBar:vertical{border: 4px solid rgb(30, 30, 30); background: rgb(30, 30, 30); width: 16px; "
        "margin: 4px 0 4px 0;}"
        "QScrollBar::handle:vertical{border-image: url(:/MediaEdit/Image/MediaEdit/scroll_bar_v_bkg_2.png); "
        "min-height: 20px;}"
        "QScrollBar::add-line:vertical{border: 0px; background: rgb(30, 30, 30); height: 10px; "
        "subcontrol-position: bottom; subcontrol-origin: margin;}"
        "QScrollBar::sub-line:vertical{border: 0px; background: rgb(30, 30, 30); height: 10px; "
        "subcontrol-position: top; subcontrol-origin: margin;}"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{background: none;}");
}

void MediaListContainer::InitConnect() {
  connect(pBtnAddFile, &QPushButton::clicked, this, &MediaListContainer::Sig_AddFiles);
}

// Returns false, with nothing added, for an empty path, without the engine adapter, when the
// engine cannot read the file, or when its details make no record.
bool MediaListContainer::AddResFile(QString path, bool hidden) {
  if (path.isEmpty()) return false;
  EditOperator* op = EditOperator::GetInstance();
  if (op == nullptr) return false;
  KST_MEDIA_INFOR info{};
  const QByteArray name = path.toLocal8Bit();
  if (!op->Edt_GetSourceMediaInfo(name.constData(), &info)) return false;
  MediaResInfo record;
  if (!MediaResInfo::FromEngineInfo(path, info, &record)) return false;
  return AddResItem(&record, hidden);
}

// A path that is already listed counts as success: no second tile is made, and the existing one
// stays shown or hidden as it was, whatever the hidden argument says.
bool MediaListContainer::AddResItem(MediaResInfo* record, bool hidden) {
  if (pMediaList == nullptr || record == nullptr) return false;
  int firstMusic = -1, firstPicture = -1;
  for (int i = 0; i < items_.size(); ++i) {
    const MediaResInfo* info = items_[i]->GetResInfo();
    if (info->strFilePath == record->strFilePath) return true;
    if (firstMusic < 0 && info->nType == MediaResInfo::kAudio) firstMusic = i;
    if (firstPicture < 0 && info->nType == MediaResInfo::kPicture) firstPicture = i;
  }
  MediaResItem* item = new MediaResItem();
  item->setObjectName("MediaResItem");
  item->SetResInfo(record);
  connect(item, &MediaResItem::signalItemClick, this, &MediaListContainer::slotItemClick);
  connect(item, &MediaResItem::signalAddBtnClick, this, &MediaListContainer::signalAddBtnClick);
  connect(item, &MediaResItem::signalDelBtnClick, this, &MediaListContainer::signalDelBtnClick);
  connect(item, &MediaResItem::signalDelItem, this, &MediaListContainer::signalDelFileClick);
  connect(item, &MediaResItem::signalFileNoFind, this, &MediaListContainer::slotFileNoFind);

  // Keeps the list grouped as videos, music, pictures. With video, video, music, picture in the
  // list, firstMusic is 2 and firstPicture is 3: a new video goes in at 2 and new music at 3. A
  // picture keeps -1 and is appended, as is a file with no later group to stand in front of.
  int position = -1;
  if (record->nType == MediaResInfo::kVideo)
    position = firstMusic >= 0 ? firstMusic : firstPicture;
  else if (record->nType == MediaResInfo::kAudio)
    position = firstPicture;
  if (position >= 0) {
    items_.insert(position, item);
    if (hidden) {
      hiddenItems_.append(item);
    } else {
      // The grid holds the shown tiles only: its index is the number of
      // shown items in front of this one, so the grid keeps the list's order.
      int shownBefore = 0;
      // For example, with position 3 and a hidden tile at index 1, only the tiles at 0 and 2
      // count, so the new one goes into the grid at 2.
      for (int i = 0; i < position; ++i)
        if (!hiddenItems_.contains(items_[i])) ++shownBefore;
      pMediaList->insertChlidWidget(item, record->strFilePath, shownBefore);
    }
  } else {
    items_.append(item);
    if (hidden)
      hiddenItems_.append(item);
    else
      pMediaList->addChlidWidget(item, record->strFilePath);
  }
  return true;
}

// The match is exact text, so the same file under another spelling of its path is not recognised.
bool MediaListContainer::IsFrontTailFile(QString path) {
  if (path.isEmpty()) return false;
  const QString folder = QCoreApplication::applicationDirPath();
  for (const char* name : kFrontTailFiles)
    if (path == CommonHelper::LinkFolderAndFileName(folder, name)) return true;
  return false;
}

bool MediaListContainer::IsFileInList(QString path) {
  for (MediaResItem* item : items_)
    if (item->GetResInfo()->strFilePath == path) return true;
  return false;
}

// Stopping at the first match is enough, because AddResItem lets each path in only once. An
// unknown path changes nothing.
void MediaListContainer::SetItemUsed(QString path, bool used) {
  for (MediaResItem* item : items_) {
    if (item->GetResInfo()->strFilePath == path) {
      item->SetUsed(used);
      return;
    }
  }
}

// Acts only on a hidden tile; a shown one is left to the grid. deleteLater puts the deletion off
// until control is back in the event loop, so code still running for the tile can finish.
void MediaListContainer::Forget(MediaResItem* item) {
  if (hiddenItems_.removeOne(item)) item->deleteLater();
}

void MediaListContainer::DelResFile(QString path) {
  if (pMediaList == nullptr) return;
  // Runs backwards so that removeAt does not shift the tiles still to be visited. The tile leaves
  // items_ before it is deleted or taken off the grid, so the list keeps no pointer to it.
  for (int i = items_.size() - 1; i >= 0; --i) {
    MediaResItem* item = items_[i];
    if (item->GetResInfo()->strFilePath != path) continue;
    items_.removeAt(i);
    if (hiddenItems_.contains(item))
      Forget(item);
    else
      pMediaList->reMoveChlidWidget(path);
  }
  // Runs even if no tile had this path.
  if (CAppData* app = CAppData::GetInstance()) app->RemoveMediaPic(path);
}

// deleteAll reaches only the tiles in the grid, so the hidden ones are deleted separately. items_
// holds both kinds and is just emptied.
void MediaListContainer::ClearResList() {
  if (pMediaList) pMediaList->deleteAll();
  for (MediaResItem* item : hiddenItems_) item->deleteLater();
  hiddenItems_.clear();
  items_.clear();
}

// The pointer is only compared, never followed. One that matches no tile clears the selection and
// sends no signal.
void MediaListContainer::slotItemClick(void* clicked) {
  for (MediaResItem* item : items_) {
    if (item == clicked) {
      item->SetSelected(true);
      emit Sig_SelectItem(item->GetResInfo()->strFilePath, item->GetResInfo()->nType);
    } else {
      item->SetSelected(false);
    }
  }
}

void MediaListContainer::slotFileNoFind(QString path) { emit signalFileNoFind(path, this); }

void MediaListContainer::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Delete) {
    QWidget::keyPressEvent(event);
    return;
  }
  // The key only asks for the deletion; the tile goes when DelResFile is called. The loop ends
  // right after the signal, since a connected slot may already have changed items_.
  for (MediaResItem* item : items_) {
    if (item->IsSelected()) {
      emit signalDelFileClick(item->GetResInfo()->strFilePath);
      break;
    }
  }
}

void MediaListContainer::dragEnterEvent(QDragEnterEvent* event) {
  QWidget::dragEnterEvent(event);
  // Decided after the base class call, so this answer is the one that stands.
  if (AcceptsDrag(event->mimeData(), event->source()))
    event->accept();
  else
    event->ignore();
}

void MediaListContainer::dragMoveEvent(QDragMoveEvent* event) {
  QWidget::dragMoveEvent(event);
  // The same test as on entering, so the answer does not change while the drag moves over the
  // list.
  if (AcceptsDrag(event->mimeData(), event->source()))
    event->accept();
  else
    event->ignore();
}

void MediaListContainer::dragLeaveEvent(QDragLeaveEvent* event) { QWidget::dragLeaveEvent(event); }

void MediaListContainer::dropEvent(QDropEvent* event) {
  QWidget::dropEvent(event);
  const QMimeData* data = event->mimeData();
  if (data == nullptr || !data->hasUrls()) return;
  QList<QString> paths;
  for (const QUrl& url : data->urls()) {
    // toLocalFile gives an empty string for a URL that is not a local file, such as a web link, so
    // those are left out. If nothing remains, the signal still goes out with an empty list.
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) paths.append(path);
  }
  emit Sig_DropFiles(paths);
}
