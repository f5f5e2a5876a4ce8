// The main window: its form, construction, sections, page navigation and the
// frame's own title bar. The account, menu, import and export actions are in
// MediaEditStudioFlows.cpp.
#include "MediaEditStudio.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "CAppData.h"
#include "CEllipseWidget.h"
#include "CGuideFm.h"
#include "CHintMsgDlg.h"
#include "CLanguageParser.h"
#include "CLoadingTipFm.h"
#include "CSuspendMenu.h"
#include "CommonHelper.h"
#include "EditOperator.h"
#include "FormRows.h"
#include "StudioPages.h"
#include "TimelineModel.h"

namespace {


QPushButton* MakeButton(const char* name, QWidget* parent, int width, int height) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  if (width > 0) button->setFixedWidth(width);
  if (height > 0) button->setFixedHeight(height);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QSpacerItem* FixedSpacer(int width) { return new QSpacerItem(width, 20, QSizePolicy::Fixed, QSizePolicy::Minimum); }
QSpacerItem* Stretch() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

}  // namespace

void Ui_TarnixStudioMainWnd::setupUi(QDialog* window) {
  if (window->objectName().isEmpty()) window->setObjectName("TarnixStudioMainWnd");
  window->resize(1024, 710);
  window->setMinimumSize(1024, 710);
  window->setWindowTitle("MediaEditStudio");

  auto* verticalLayout = FormRows::AddBox<QVBoxLayout>(window, 0, QMargins(1, 1, 1, 1), "verticalLayout");

  pTitleContainer = new QFrame(window);
  pTitleContainer->setObjectName("pTitleContainer");
  pTitleContainer->setFixedHeight(61);
  pTitleContainer->setFrameShape(QFrame::StyledPanel);
  pTitleContainer->setFrameShadow(QFrame::Raised);
  auto* horizontalLayout = FormRows::AddBox<QHBoxLayout>(pTitleContainer, 0, QMargins(0, 0, 0, 0), "horizontalLayout");

  auto* verticalLayout_2 = new QVBoxLayout();
  verticalLayout_2->setObjectName("verticalLayout_2");
  verticalLayout_2->setSpacing(0);
  const QMargins defaults = verticalLayout_2->contentsMargins();
  verticalLayout_2->setContentsMargins(14, 14, defaults.right(), 12);
  pLabelLogo = FormRows::AddChild<QLabel>(pTitleContainer, verticalLayout_2, "pLabelLogo");
  pLabelLogo->setFixedSize(121, 36);
  horizontalLayout->addLayout(verticalLayout_2);
  horizontalLayout->addItem(FixedSpacer(52));

  auto* pClientBtnHLayout = new QHBoxLayout();
  pClientBtnHLayout->setObjectName("pClientBtnHLayout");
  pClientBtnHLayout->setSpacing(36);
  pBtnMediaEdit = MakeButton("pBtnMediaEdit", pTitleContainer, 90, 61);
  pBtnMediaLibrary = MakeButton("pBtnMediaLibrary", pTitleContainer, 90, 61);
  pBtnZemble = MakeButton("pBtnZemble", pTitleContainer, 90, 61);
  pClientBtnHLayout->addWidget(pBtnMediaEdit);
  pClientBtnHLayout->addWidget(pBtnMediaLibrary);
  pClientBtnHLayout->addWidget(pBtnZemble);
  horizontalLayout->addLayout(pClientBtnHLayout);
  horizontalLayout->addItem(Stretch());

  auto* pMenuHLayout = FormRows::AddBox<QHBoxLayout>(nullptr, 0, QMargins(0, 0, 44, 0), "pMenuHLayout");
  pLabelUserPhoto = new CEllipseWidget(pTitleContainer);
  pLabelUserPhoto->setObjectName("pLabelUserPhoto");
  pLabelUserPhoto->setFixedSize(46, 46);
  pLabelUserName = new QLabel("TextLabel", pTitleContainer);
  pLabelUserName->setObjectName("pLabelUserName");
  pBtnLogout = MakeButton("pBtnLogout", pTitleContainer, 36, 0);
  pBtnLogin = MakeButton("pBtnLogin", pTitleContainer, 36, 0);
  pMenuHLayout->addWidget(pLabelUserPhoto);
  pMenuHLayout->addItem(FixedSpacer(10));
  pMenuHLayout->addWidget(pLabelUserName);
  pMenuHLayout->addItem(FixedSpacer(18));
  pMenuHLayout->addWidget(pBtnLogout);
  pMenuHLayout->addWidget(pBtnLogin);
  horizontalLayout->addLayout(pMenuHLayout);

  auto* verticalLayout_3 = new QVBoxLayout();
  verticalLayout_3->setObjectName("verticalLayout_3");
  verticalLayout_3->setSpacing(6);
  const QMargins defaults3 = verticalLayout_3->contentsMargins();
  verticalLayout_3->setContentsMargins(0, defaults3.top(), defaults3.right(), 0);
  auto* pBtnsHLayout = new QHBoxLayout();
  pBtnsHLayout->setObjectName("pBtnsHLayout");
  pBtnsHLayout->setSpacing(14);
  const QMargins defaultsB = pBtnsHLayout->contentsMargins();
  pBtnsHLayout->setContentsMargins(defaultsB.left(), 8, 8, defaultsB.bottom());
  pBtnMenu = MakeButton("pBtnMenu", pTitleContainer, 20, 20);
  pBtnMin = MakeButton("pBtnMin", pTitleContainer, 20, 20);
  pBtnMax = MakeButton("pBtnMax", pTitleContainer, 20, 20);
  pBtnClose = MakeButton("pBtnClose", pTitleContainer, 20, 20);
  pBtnMax->setCheckable(true);
  pBtnMin->setToolTip(LanguageText("IDS_MainWnd_Minimize", "最小化"));
  pBtnClose->setToolTip(LanguageText("IDS_Global_Close", "关闭"));
  pBtnsHLayout->addWidget(pBtnMenu);
  pBtnsHLayout->addItem(new QSpacerItem(2, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
  pBtnsHLayout->addWidget(pBtnMin);
  pBtnsHLayout->addWidget(pBtnMax);
  pBtnsHLayout->addWidget(pBtnClose);
  verticalLayout_3->addLayout(pBtnsHLayout);
  verticalLayout_3->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  horizontalLayout->addLayout(verticalLayout_3);
  verticalLayout->addWidget(pTitleContainer);

  pNavigateBar = new QWidget(window);
  pNavigateBar->setObjectName("pNavigateBar");
  pNavigateBar->setFixedHeight(44);
  auto* horizontalLayout_3 =
      FormRows::AddBox<QHBoxLayout>(pNavigateBar, 6, QMargins(20, 7, 20, 7), "horizontalLayout_3");
  pBtnReturnLastPage = MakeButton("pBtnReturnLastPage", pNavigateBar, 30, 30);
  pLabelMovieTitle = new QLabel(pNavigateBar);
  pLabelMovieTitle->setObjectName("pLabelMovieTitle");
  pBtnContinueOrShare = MakeButton("pBtnContinueOrShare", pNavigateBar, 120, 28);
  horizontalLayout_3->addWidget(pBtnReturnLastPage);
  horizontalLayout_3->addItem(Stretch());
  horizontalLayout_3->addWidget(pLabelMovieTitle);
  horizontalLayout_3->addItem(Stretch());
  horizontalLayout_3->addWidget(pBtnContinueOrShare);
  verticalLayout->addWidget(pNavigateBar);

  pClientStackedWidget = FormRows::AddChild<QStackedWidget>(window, verticalLayout, "pClientStackedWidget");
}

MediaEditStudio::MediaEditStudio(QWidget* parent, Qt::WindowFlags flags) : ResizeDialog(parent, flags) {
  ui_.setupUi(this);
  QMetaObject::connectSlotsByName(this);
  setWindowFlags(flags | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint);
  const bool domestic = CLanguageParser::IsDomesticEdition();
  setStyleSheet(CommonHelper::ReadAll(domestic ? ":/Qss/Qss/MainWnd.css" : ":/Qss/Qss/MainWnd_Overseas.css"));
  setWindowTitle("Tarnix");
  setWindowIcon(QIcon(":/MainWnd/Image/MainWnd/Icon.ico"));
  currentSection_ = kSectionNone;
  InitPages();

  ui_.pLabelUserPhoto->SetBackgroundPixmap(QPixmap(":/MainWnd/Image/MainWnd/nologin_head.png.png"));
  ui_.pLabelUserPhoto->SetOverlayPixmap(QPixmap(":/MainWnd/Image/MainWnd/user_image_mask.png"));
  ui_.pBtnMediaEdit->setCheckable(true);
  ui_.pBtnMediaLibrary->setCheckable(true);
  ui_.pBtnZemble->setCheckable(true);
  ui_.pBtnMax->setCheckable(true);
  On_ShowMediaEditPage();
  ui_.pBtnLogout->setCursor(Qt::PointingHandCursor);
  ui_.pBtnLogin->setCursor(Qt::PointingHandCursor);
  if (domestic) ShowGuideIfFirstUse();
  if (domestic) {
    ui_.pBtnZemble->show();
  } else {
    ui_.pBtnZemble->hide();
    ui_.pLabelUserPhoto->hide();
    ui_.pLabelUserName->hide();
    ui_.pBtnLogin->hide();
    ui_.pBtnLogout->hide();
  }
}

MediaEditStudio::~MediaEditStudio() = default;

// Only the start page, which the window opens on, is built here: the other
// pages (the workshop's with the engine, my movies, the community's web
// view) and the cloud checks would keep the window from showing for a
// second or more; they follow once it has drawn itself (BuildDeferredParts),
// or at their first use before that.
void MediaEditStudio::InitPages() {
  ClearThumbnailFolder();
  QStackedWidget* stack = ui_.pClientStackedWidget;
  mainStartPage_ = StudioPages::CreateStartPage(stack);
  stack->addWidget(mainStartPage_);
  stack->setCurrentWidget(mainStartPage_);
  pageHistory_.append(mainStartPage_);

  menu_ = new CSuspendMenu(this);
  menu_->setObjectName("m_pMenu");
  menu_->hide();
  loadingTip_ = new CLoadingTipFm(this);
  quitThread_ = StudioPages::CreateQuitThread();
  SetLoginState(false);
  InitStyleSheets();
  InitConnections();
  InitTexts();
}

void MediaEditStudio::InitStyleSheets() {
  ui_.pNavigateBar->setStyleSheet(
      "QWidget#pNavigateBar{background-color:rgb(59,59,59);border-bottom:1px solid rgb(37,37,37);}");
  ui_.pBtnReturnLastPage->setStyleSheet(
      "QPushButton{border-image:url(:/Common/Image/Common/icn_back_normal.png);}"
      "QPushButton:hover{border-image:url(:/Common/Image/Common/icn_back_hover.png);}"
      "QPushButton:pressed{border-image:url(:/Common/Image/Common/icn_back_press.png);}");
  ui_.pLabelMovieTitle->setStyleSheet(QString::fromUtf8(
      "QLabel{font-family:\"微软雅黑\";font-size:16px;font-weight:normal;color:rgb(255,255,255);}"));
  ui_.pBtnContinueOrShare->setStyleSheet(QString::fromUtf8(
      "QPushButton{border-image:url(:/Common/Image/Common/but_03_bg_normal.png);"
      "font-family:\"微软雅黑\";font-size:14px;font-weight:normal;color:rgb(255,255,255);}"
      "QPushButton:hover{border-image:url(:/Common/Image/Common/but_03_bg_hover.png);"
      "font-family:\"微软雅黑\";font-size:14px;font-weight:normal;color:rgb(255,255,255);}"
      "QPushButton:pressed{border-image:url(:/Common/Image/Common/but_03_bg_press.png);"
      "font-family:\"微软雅黑\";font-size:14px;font-weight:normal;color:rgb(255,255,255);}"
      "QPushButton:disabled{border-image:url(:/Common/Image/Common/but_03_bg_disable.png);"
      "color:rgb(193,193,193);}"));
}

void MediaEditStudio::InitConnections() {
  connect(ui_.pBtnMin, &QPushButton::clicked, this, &MediaEditStudio::On_ShowMinimized);
  connect(ui_.pBtnMax, &QPushButton::clicked, this, &MediaEditStudio::On_ShowMaximized);
  connect(ui_.pBtnClose, &QPushButton::clicked, this, &MediaEditStudio::On_Exit);
  connect(ui_.pBtnMediaEdit, &QPushButton::clicked, this, &MediaEditStudio::On_ShowMediaEditPage);
  connect(ui_.pBtnMediaLibrary, &QPushButton::clicked, this, &MediaEditStudio::On_ShowMediaOwnPage);
  connect(ui_.pBtnZemble, &QPushButton::clicked, this, &MediaEditStudio::On_ShowMediaZemblePage);
  connect(ui_.pBtnMenu, &QPushButton::clicked, this, &MediaEditStudio::On_ShowMenu);
  StudioPages::ConnectStartPage(mainStartPage_, this);
  connect(ui_.pBtnReturnLastPage, &QPushButton::clicked, this, &MediaEditStudio::On_GoToLastPage);
  connect(ui_.pBtnContinueOrShare, &QPushButton::clicked, this, &MediaEditStudio::On_ContinueEditOrExport);
  connect(menu_, &CSuspendMenu::signalConfig, this, &MediaEditStudio::On_ShowSetting);
  connect(menu_, &CSuspendMenu::signalFeedback, this, &MediaEditStudio::On_ShowFeedback);
  connect(menu_, &CSuspendMenu::signalAboutMe, this, &MediaEditStudio::On_AboutMe);
  connect(menu_, &CSuspendMenu::signalStudy, this, &MediaEditStudio::On_Study);
  connect(ui_.pBtnLogin, &QPushButton::clicked, this, &MediaEditStudio::On_Login);
  connect(ui_.pBtnLogout, &QPushButton::clicked, this, &MediaEditStudio::On_Logout);
  if (quitThread_) connect(quitThread_, &QThread::finished, this, &MediaEditStudio::On_QuitThreadFinshed);
}

RollbackPageBase* MediaEditStudio::WorkshopPage() {
  if (!mediaEditPage_) {
    QStackedWidget* stack = ui_.pClientStackedWidget;
    mediaEditPage_ = StudioPages::CreateMediaEditPage(stack, this);
    stack->addWidget(mediaEditPage_);
    StudioPages::ConnectMediaEditPage(mediaEditPage_, this);
  }
  return mediaEditPage_;
}

void MediaEditStudio::MakeCommunityPages() {
  if (mediaOwnPage_) return;
  WorkshopPage();
  QStackedWidget* stack = ui_.pClientStackedWidget;
  mediaOwnPage_ = StudioPages::CreateMediaOwnPage(stack);
  mediaZemblePage_ = StudioPages::CreateMediaZemblePage(stack);
  stack->addWidget(mediaOwnPage_);
  stack->addWidget(mediaZemblePage_);
  StudioPages::ConnectCommunityPages(mediaOwnPage_, mediaZemblePage_, this);
}

QWidget* MediaEditStudio::OwnPage() {
  MakeCommunityPages();
  return mediaOwnPage_;
}

QWidget* MediaEditStudio::ZemblePage() {
  MakeCommunityPages();
  return mediaZemblePage_;
}

void MediaEditStudio::BuildDeferredParts() {
  if (deferredBuilt_) return;
  deferredBuilt_ = true;
  MakeCommunityPages();
  if (!checkVersionFm_) checkVersionFm_ = StudioPages::CreateCheckVersionFm(this);
  if (CLanguageParser::IsDomesticEdition()) StartAccountAtLaunch();
}

TimelineModel* MediaEditStudio::Timeline() const { return timeline_.data(); }

void MediaEditStudio::SetTimelineModel(TimelineModel* model) {
  if (timeline_) {
    disconnect(timeline_, nullptr, this, nullptr);
    if (EditOperator* engine = timeline_->Engine()) disconnect(engine, nullptr, this, nullptr);
  }
  timeline_ = model;
  if (model) {
    // The engine adapter says when the number of video slices changed.
    if (EditOperator* engine = model->Engine())
      connect(engine, &EditOperator::Sig_VideoSliceNumChange, this, &MediaEditStudio::On_VideoSliceNumChange);
    // One refresh per change of the video track's rows.
    auto videoRows = [this](const QModelIndex& parent) {
      if (timeline_ && parent == timeline_->TrackIndex(TimelineModel::kVideoTrack)) On_VideoSliceNumChange();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, videoRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, videoRows);
    connect(model, &QAbstractItemModel::modelReset, this, &MediaEditStudio::On_VideoSliceNumChange);
    // Any change of the edit makes it worth asking about before it is
    // replaced, until it is exported again.
    auto changed = [this] { editChangedSinceExport_ = true; };
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model, &QAbstractItemModel::rowsMoved, this, changed);
    connect(model, &QAbstractItemModel::dataChanged, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    connect(model, &QAbstractItemModel::layoutChanged, this, changed);
  }
  On_VideoSliceNumChange();
}

void MediaEditStudio::InitTexts() {
  ui_.pBtnMediaEdit->setText(LanguageText("IDS_TarnixStudio_Workshop", "工作坊"));
  ui_.pBtnMediaLibrary->setText(LanguageText("IDS_TarnixStudio_MyMovieLibrary", "我的影片"));
  ui_.pBtnZemble->setText(LanguageText("IDS_TarnixStudio_Zemble", "Nubra运动"));
  ui_.pBtnLogin->setText(LanguageText("IDS_TarnixStudio_Login", "登录"));
  ui_.pBtnLogout->setText(LanguageText("IDS_TarnixStudio_Logout", "注销"));
}

QWidget* MediaEditStudio::StartPageWidget() const { return mainStartPage_; }
QWidget* MediaEditStudio::WorkshopPageWidget() { return WorkshopPage(); }

RollbackPageBase* MediaEditStudio::PageOfType(int pageType) const {
  if (pageType == kPageTypeStart) return mainStartPage_;
  if (pageType == kPageTypeMediaEdit) return mediaEditPage_;
  return nullptr;
}

RollbackPageBase* MediaEditStudio::CurrentPage() const {
  if (!ui_.pClientStackedWidget) return nullptr;
  return qobject_cast<RollbackPageBase*>(ui_.pClientStackedWidget->currentWidget());
}

bool MediaEditStudio::On_ShowMinimized() {
  showMinimized();
  return true;
}

bool MediaEditStudio::On_ShowMaximized() {
  if (maximised_) {
    setGeometry(normalGeometry_);
    maximised_ = false;
  } else {
    normalGeometry_ = geometry();
    setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    maximised_ = true;
  }
  ui_.pBtnMax->setChecked(maximised_);
  return true;
}

void MediaEditStudio::SetSectionButtons(QPushButton* active) {
  for (QPushButton* button : {ui_.pBtnMediaEdit, ui_.pBtnMediaLibrary, ui_.pBtnZemble}) {
    button->setChecked(button == active);
    button->setCursor(button == active ? Qt::ArrowCursor : Qt::PointingHandCursor);
  }
}

bool MediaEditStudio::AskGiveUpEdit() {
  return ShowHintDialog(LanguageText("IDS_TarnixStudio_GiveUpMediaEdit", "你确定要放弃影片编辑吗？"), 2,
                        LanguageText("IDS_Global_OK", "确定"), LanguageText("IDS_Global_Cancel", "取消")) == 1;
}

bool MediaEditStudio::On_ShowMediaEditPage() {
  if (currentSection_ == kSectionWorkshop) {
    ui_.pBtnMediaEdit->setChecked(true);
    return false;
  }
  currentSection_ = kSectionWorkshop;
  // The start page; when it is on view already (the window's first
  // switch), the navigation bar still follows it.
  if (!On_GoToNextPage(kPageTypeStart, QVector<QString>())) UpdateNavigationBar();
  SetSectionButtons(ui_.pBtnMediaEdit);
  return true;
}

bool MediaEditStudio::SwitchToOtherSection(int section, QPushButton* button, QWidget* page) {
  if (currentSection_ == section) {
    button->setChecked(true);
    return false;
  }
  if (editOpen_) {
    // Refused: the section before stays, with its button.
    button->setChecked(false);
    if (!AskGiveUpEdit()) return false;
  }
  currentSection_ = section;
  ui_.pNavigateBar->hide();
  ui_.pClientStackedWidget->setCurrentWidget(page);
  SetSectionButtons(button);
  // The workshop is cleared: nothing is previewed until the next edit opens.
  if (timeline_ && timeline_->PlayStatus() != EditOperator::kStopped) timeline_->Stop();
  StudioPages::ResetEdit(mediaEditPage_);
  editOpen_ = false;
  pageHistory_.clear();
  return true;
}

bool MediaEditStudio::On_ShowMediaOwnPage() {
  return SwitchToOtherSection(kSectionOwn, ui_.pBtnMediaLibrary, OwnPage());
}

bool MediaEditStudio::On_ShowMediaZemblePage() {
  return SwitchToOtherSection(kSectionZemble, ui_.pBtnZemble, ZemblePage());
}

bool MediaEditStudio::On_ShowMenu() {
  const QPoint at = ui_.pBtnMenu->parentWidget()->mapTo(this, ui_.pBtnMenu->pos());
  const QPoint global = mapToGlobal(at) + QPoint(-8, 20);
  if (menu_) menu_->exec(global);
  return true;
}

bool MediaEditStudio::On_CreateNewMovie(int, QString name) {
  editOpen_ = true;
  movieName_ = name;
  On_GoToNextPage(kPageTypeMediaEdit, QVector<QString>());
  return true;
}

void MediaEditStudio::On_GotoStartPage() { On_GoToNextPage(kPageTypeStart, QVector<QString>()); }

bool MediaEditStudio::On_GoToNextPage(int pageType, QVector<QString> files) {
  if (!ui_.pClientStackedWidget) return false;
  RollbackPageBase* current = CurrentPage();
  if (pageType == kPageTypeMediaEdit) WorkshopPage();
  RollbackPageBase* target = PageOfType(pageType);
  if (!target || target == current) return false;
  if (target == mainStartPage_) {
    editOpen_ = false;
    pageHistory_.clear();
    // The edit is left: nothing is previewed until the next one opens.
    if (timeline_ && timeline_->PlayStatus() != EditOperator::kStopped) timeline_->Stop();
  }
  if (target == mediaEditPage_) {
    StudioPages::NewEdit(mediaEditPage_);
    if (!files.isEmpty()) StudioPages::AddResFile(mediaEditPage_, files.first());
  }
  ui_.pClientStackedWidget->setCurrentWidget(target);
  pageHistory_.append(target);
  UpdateNavigationBar();
  return true;
}

bool MediaEditStudio::On_GoToLastPage() {
  RollbackPageBase* current = CurrentPage();
  if (!current) return false;
  const int i = pageHistory_.indexOf(current);
  if (i <= 0) return false;
  RollbackPageBase* target = pageHistory_.at(i - 1);
  if (current == mediaEditPage_) {
    if (!AskGiveUpEdit()) return false;
    target = mainStartPage_;
    StudioPages::ResetEdit(mediaEditPage_);
  }
  if (target == mediaEditPage_) StudioPages::ShowEditPreview(mediaEditPage_);
  ui_.pClientStackedWidget->setCurrentWidget(target);
  pageHistory_.remove(i, pageHistory_.size() - i);
  editOpen_ = pageHistory_.size() > 1;
  UpdateNavigationBar();
  return true;
}

bool MediaEditStudio::UpdateNavigationBar() {
  RollbackPageBase* current = CurrentPage();
  if (!current) return false;
  if (current == mediaEditPage_) {
    ui_.pBtnContinueOrShare->setText(LanguageText("IDS_TarnixStudio_ExportMovie", "导出影片"));
    ui_.pBtnContinueOrShare->setVisible(true);
    if (!On_VideoSliceNumChange()) return false;
  }
  ui_.pLabelMovieTitle->setText(movieName_);
  ui_.pNavigateBar->setVisible(current != mainStartPage_);
  return true;
}

bool MediaEditStudio::On_VideoSliceNumChange() {
  ui_.pBtnContinueOrShare->setEnabled(timeline_ && timeline_->Count(TimelineModel::kVideoTrack) > 0);
  return true;
}

int MediaEditStudio::ShowHintDialog(const QString& text, int buttonMode, const QString& okText,
                                    const QString& cancelText) {
  auto* dialog = new Fennix::CHintMsgDlg(this);
  dialog->setHintText(text);
  dialog->setOkBtnText(okText);
  dialog->setCancleBtnText(cancelText);
  dialog->showBtn(buttonMode);
  const int result = dialog->exec();
  delete dialog;
  return result;
}

void MediaEditStudio::ShowGuideIfFirstUse() {
  CAppData* settings = CAppData::GetInstance();
  if (settings && settings->GetExportGuideStatus() > 0) return;
  auto* guide = new CGuideFm(this);
  connect(guide, &CGuideFm::signalShowHelpGuide, this, &MediaEditStudio::On_Study);
  guide->FitToParent();
  guide->show();
  guide->raise();
}

bool MediaEditStudio::TitleContainerHolds(const QPoint& globalPosition) const {
  const QRect area(ui_.pTitleContainer->mapToGlobal(QPoint(0, 0)), ui_.pTitleContainer->size());
  return area.contains(globalPosition);
}

void MediaEditStudio::mousePressEvent(QMouseEvent* event) {
  ResizeDialog::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && !maximised_ && !dragging_ && TitleContainerHolds(event->globalPos())) {
    dragOffset_ = event->globalPos() - geometry().topLeft();
    dragging_ = true;
  }
}

void MediaEditStudio::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) && !maximised_ && dragging_) move(event->globalPos() - dragOffset_);
  ResizeDialog::mouseMoveEvent(event);
}

void MediaEditStudio::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_) {
    dragging_ = false;
    if (geometry().top() < 0) move(x(), 1);
  }
  setCursor(Qt::ArrowCursor);
  ResizeDialog::mouseReleaseEvent(event);
}

void MediaEditStudio::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && TitleContainerHolds(event->globalPos())) On_ShowMaximized();
}

void MediaEditStudio::keyPressEvent(QKeyEvent*) {
  // Keys that reach the window are dropped: Escape must not close the main
  // window and Enter must not press a default button.
}

void MediaEditStudio::paintEvent(QPaintEvent*) {
  // Plain widget painting, so that the style sheet draws the frame.
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  // The window stands drawn: what it deferred is built once this paint is
  // through.
  if (!deferredScheduled_) {
    deferredScheduled_ = true;
    QTimer::singleShot(0, this, &MediaEditStudio::BuildDeferredParts);
  }
}

void MediaEditStudio::moveEvent(QMoveEvent* event) {
  ResizeDialog::moveEvent(event);
  if (mainStartPage_ && mainStartPage_->isVisible()) StudioPages::ShowClientPanel(mainStartPage_, true);
}

void MediaEditStudio::closeEvent(QCloseEvent* event) {
  if (!On_Exit()) event->ignore();
}

void ClearThumbnailFolder() {
  const QString folder = QDir::toNativeSeparators(CommonHelper::GetUserTempPath()) + QDir::separator() +
                         "Thumbnail" + QDir::separator();
  QDir dir(folder);
  if (!dir.exists()) return;
  for (const QString& name : dir.entryList(QDir::Files)) dir.remove(name);
}
