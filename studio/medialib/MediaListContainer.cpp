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

#include "CAppData.h"
#include "CWidgetsExhibitStand.h"
#include "CommonHelper.h"
#include "MediaLibraryModel.h"
#include "MediaResItem.h"
#include "log_printf.h"

namespace {

const char* const kFrontTailFiles[] = {"FrontTailEffect/Front_1.mp4", "FrontTailEffect/Front_2.mp4",
                                       "FrontTailEffect/Front_3.mp4", "FrontTailEffect/Tail_1.mp4",
                                       "FrontTailEffect/Tail_2.mp4"};

// A drag that the list takes: files from outside the library that their
// source lets it copy.
bool AcceptsDrag(const QMimeData* data, QObject* source, Qt::DropActions actions) {
  if (data == nullptr || !data->hasUrls() || !(actions & Qt::CopyAction)) return false;
  return qobject_cast<MediaListContainer*>(source) == nullptr && qobject_cast<MediaResItem*>(source) == nullptr;
}

// The answer to a drag over the list: a copy, never the move a file manager
// may propose (which would delete the user's files once they were dropped).
void AnswerDrag(QDropEvent* event) {
  if (AcceptsDrag(event->mimeData(), event->source(), event->possibleActions())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace

MediaListContainer::MediaListContainer(QWidget* parent) : QWidget(parent) {
  model_ = new MediaLibraryModel(nullptr, this);
  SetupUi();
  Init();
  connect(model_, &MediaLibraryModel::rowsInserted, this, &MediaListContainer::OnRowsInserted);
  connect(model_, &MediaLibraryModel::rowsAboutToBeRemoved, this, &MediaListContainer::OnRowsAboutToBeRemoved);
  connect(model_, &MediaLibraryModel::modelAboutToBeReset, this, &MediaListContainer::OnAboutToBeReset);
}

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

bool MediaListContainer::AddResFile(QString path, bool hidden) { return model_->AddFile(path, hidden); }

bool MediaListContainer::AddResItem(MediaResInfo* record, bool hidden) {
  return pMediaList != nullptr && record != nullptr && model_->Add(*record, hidden) >= 0;
}

void MediaListContainer::OnRowsInserted(const QModelIndex&, int first, int last) {
  for (int row = first; row <= last; ++row) {
    const MediaResInfo* record = model_->Record(row);
    MediaResItem* item = new MediaResItem();
    item->setObjectName("MediaResItem");
    item->SetIndex(model_, row);
    connect(item, &MediaResItem::signalItemClick, this, &MediaListContainer::slotItemClick);
    connect(item, &MediaResItem::signalAddBtnClick, this, &MediaListContainer::signalAddBtnClick);
    connect(item, &MediaResItem::signalDelBtnClick, this, &MediaListContainer::signalDelBtnClick);
    connect(item, &MediaResItem::signalDelItem, this, &MediaListContainer::signalDelFileClick);
    connect(item, &MediaResItem::signalFileNoFind, this, &MediaListContainer::slotFileNoFind);
    const bool atEnd = row == items_.size();
    items_.insert(row, item);
    if (model_->IsHidden(row)) {
      hiddenItems_.append(item);
    } else if (atEnd) {
      pMediaList->addChlidWidget(item, record->strFilePath);
    } else {
      // The grid holds the shown tiles only: its index is the number of
      // shown items in front of this one, so the grid keeps the list's order.
      int shownBefore = 0;
      for (int i = 0; i < row; ++i)
        if (!hiddenItems_.contains(items_[i])) ++shownBefore;
      pMediaList->insertChlidWidget(item, record->strFilePath, shownBefore);
    }
  }
}

void MediaListContainer::OnRowsAboutToBeRemoved(const QModelIndex&, int first, int last) {
  for (int row = last; row >= first && row < items_.size(); --row) {
    MediaResItem* item = items_.takeAt(row);
    if (hiddenItems_.contains(item))
      Forget(item);
    else
      pMediaList->reMoveChlidWidget(model_->Record(row)->strFilePath);
  }
}

void MediaListContainer::OnAboutToBeReset() {
  if (pMediaList) pMediaList->deleteAll();
  for (MediaResItem* item : hiddenItems_) item->deleteLater();
  hiddenItems_.clear();
  items_.clear();
}

bool MediaListContainer::IsFrontTailFile(QString path) {
  if (path.isEmpty()) return false;
  const QString folder = QCoreApplication::applicationDirPath();
  for (const char* name : kFrontTailFiles)
    if (path == CommonHelper::LinkFolderAndFileName(folder, name)) return true;
  return false;
}

bool MediaListContainer::IsFileInList(QString path) { return model_->Contains(path); }

void MediaListContainer::SetItemUsed(QString path, bool used) { model_->SetUsed(path, used); }

void MediaListContainer::Forget(MediaResItem* item) {
  if (hiddenItems_.removeOne(item)) item->deleteLater();
}

void MediaListContainer::DelResFile(QString path) {
  if (pMediaList == nullptr) return;
  model_->Remove(path);
  if (CAppData* app = CAppData::GetInstance()) app->RemoveMediaPic(path);
}

void MediaListContainer::ClearResList() { model_->Clear(); }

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
  for (MediaResItem* item : items_) {
    if (item->IsSelected()) {
      emit signalDelFileClick(item->GetResInfo()->strFilePath);
      break;
    }
  }
}

void MediaListContainer::dragEnterEvent(QDragEnterEvent* event) {
  QWidget::dragEnterEvent(event);
  AnswerDrag(event);
}

void MediaListContainer::dragMoveEvent(QDragMoveEvent* event) {
  QWidget::dragMoveEvent(event);
  AnswerDrag(event);
}

void MediaListContainer::dragLeaveEvent(QDragLeaveEvent* event) { QWidget::dragLeaveEvent(event); }

void MediaListContainer::dropEvent(QDropEvent* event) {
  QWidget::dropEvent(event);
  const QMimeData* data = event->mimeData();
  if (!AcceptsDrag(data, event->source(), event->possibleActions())) {
    event->ignore();
    return;
  }
  QList<QString> paths;
  for (const QUrl& url : data->urls()) {
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) paths.append(path);
  }
  NS_LOG_INFO("%d of %d dropped files are local", static_cast<int>(paths.size()), static_cast<int>(data->urls().size()));
  // The drop is taken as a copy: the source keeps its files.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  if (paths.isEmpty()) return;
  // The import runs after the drop has been answered: its progress window
  // is modal, and a modal loop inside the drop would keep the source (another
  // program) waiting for the end of the drop all through the import.
  QMetaObject::invokeMethod(
      this,
      [this, paths] {
        QList<QString> files = paths;
        emit Sig_DropFiles(files);
      },
      Qt::QueuedConnection);
}
