#include "OpenFileDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "CHintMsgDlg.h"
#include "CLanguageParser.h"
#include "CommonHelper.h"
#include "FormRows.h"
#include "MyComputerWidget.h"
#include "QUSBManager.h"
#include "SDCardPages.h"
#include "SSportCameraWidget.h"
#include "TimelapseTipsDlg.h"

namespace {

QSpacerItem* Expanding() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

}  // namespace

BkgMaskFrame::BkgMaskFrame(QWidget* parent) : QFrame(parent) {}

void BkgMaskFrame::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  emit Sig_PressMaskFrame();
}

OpenFileDlg::OpenFileDlg(QWidget* parent, TimelapseOperator* tracker)
    : ShadowFrameDlg(parent, true), choice_(tracker) {
  BuildForm();
  Init();
  setAllowPressMoveDlg(false);
}

void OpenFileDlg::BuildForm() {
  setObjectName(QStringLiteral("OpenFileDlg"));
  setWindowModality(Qt::ApplicationModal);
  resize(870, 527);
  verticalLayout = FormRows::AddBox<QVBoxLayout>(this, 0, QMargins(10, 10, 10, 10), "verticalLayout");

  FormRows::TitleRowLook titleLook;
  titleLook.height = 44;
  const FormRows::TitleRow title = FormRows::AddTitleRow(this, verticalLayout, titleLook);
  pTitleContainer = title.container;
  horizontalLayout = title.layout;
  pLabelTitle = title.title;
  pBtnClose = title.close;

  FormRows::BarLook deviceLook;
  deviceLook.height = 50;
  deviceLook.spacing = 76;
  deviceLook.margins = QMargins(0, 0, 0, 0);
  deviceLook.layoutName = "horizontalLayout_2";
  const FormRows::Bar devices = FormRows::AddBar(this, verticalLayout, "pDeviceTypeContainer", deviceLook);
  pDeviceTypeContainer = devices.container;
  horizontalLayout_2 = devices.layout;
  horizontalLayout_2->addItem(Expanding());
  pModeBtnGroup = new QButtonGroup(this);
  pModeBtnGroup->setObjectName(QStringLiteral("pModeBtnGroup"));
  pModeBtnGroup->setExclusive(true);
  pBtnSDevice = FormRows::AddChild<QPushButton>(pDeviceTypeContainer, horizontalLayout_2, "pBtnSDevice");
  pBtnMyComputer = FormRows::AddChild<QPushButton>(pDeviceTypeContainer, horizontalLayout_2, "pBtnMyComputer");
  for (QPushButton* button : {pBtnSDevice, pBtnMyComputer}) {
    button->setCheckable(true);
    button->setFixedSize(86, 50);
    pModeBtnGroup->addButton(button);
  }
  horizontalLayout_2->addItem(Expanding());

  pStackedWidget = FormRows::AddChild<QStackedWidget>(this, verticalLayout, "pStackedWidget");

  FormRows::BarLook bottomLook;
  bottomLook.height = 62;
  bottomLook.spacing = 24;
  bottomLook.margins = QMargins(0, 0, 26, 0);
  bottomLook.layoutName = "horizontalLayout_3";
  const FormRows::Bar bottom = FormRows::AddBar(this, verticalLayout, "pBottomContainer", bottomLook);
  pBottomContainer = bottom.container;
  horizontalLayout_3 = bottom.layout;
  horizontalLayout_3->addItem(Expanding());
  pCheckBoxImportTimelapse =
      FormRows::AddChild<QCheckBox>(pBottomContainer, horizontalLayout_3, "pCheckBoxImportTimelapse");
  pBtnTimelapseTips = FormRows::AddChild<QPushButton>(pBottomContainer, horizontalLayout_3, "pBtnTimelapseTips");
  pBtnTimelapseTips->setFixedSize(20, 20);
  pBtnImport = FormRows::AddChild<QPushButton>(pBottomContainer, horizontalLayout_3, "pBtnImport");
  pBtnCancel = FormRows::AddChild<QPushButton>(pBottomContainer, horizontalLayout_3, "pBtnCancel");
  for (QPushButton* button : {pBtnImport, pBtnCancel}) button->setFixedSize(120, 40);
}

void OpenFileDlg::SetEngine(EditOperator* engine) {
  if (camera_) camera_->SetEngine(engine);
}

bool OpenFileDlg::Init() {
  if (!usb_) usb_ = QUSBManager::GetInstance();
  if (!usb_) return false;
  usb_->InitUSBData();
  if (!pStackedWidget) return false;
  if (!computer_) {
    computer_ = new MyComputerWidget(pStackedWidget);
    pStackedWidget->addWidget(computer_);
  }
  if (!camera_) {
    camera_ = new SSportCameraWidget(pStackedWidget);
    pStackedWidget->addWidget(camera_);
  }
  pStackedWidget->setCurrentWidget(computer_);
  if (!noConnect_) {
    noConnect_ = new SDNoConnectWnd(pStackedWidget);
    if (!noConnect_->Init()) return false;
    pStackedWidget->addWidget(noConnect_);
  }
  if (!noPhoto_) {
    noPhoto_ = new SDNoPhotoWnd(pStackedWidget);
    if (!noPhoto_->Init()) return false;
    pStackedWidget->addWidget(noPhoto_);
  }
  // Enter imports what is chosen and does nothing else: the import button
  // is the dialog's default (a disabled one takes no Enter), and no other
  // button, focused or not, takes its place.
  for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
  pBtnImport->setDefault(true);
  InitStyle();
  InitConnect();
  InitText();
  return true;
}

void OpenFileDlg::InitStyle() {
  const QString font = QStringLiteral("font-family:\"微软雅黑\";");
  pLabelTitle->setStyleSheet("QLabel{" + font + "font-size:14px;font-weight:normal;color:rgb(255,255,255);}");
  pBtnClose->setStyleSheet(QStringLiteral(
      "QPushButton{border-image:url(:/Common/Image/Common/pop_up_box_close_normal.png);}"
      "QPushButton:hover{border-image:url(:/Common/Image/Common/pop_up_box_close_hover.png);}"
      "QPushButton:pressed{border-image:url(:/Common/Image/Common/pop_up_box_close_press.png);}"));
  const QString tab =
      "QPushButton{" + font +
      "font-size:14px;color:#333333;border-image:url(:/MediaExport/Image/MediaExport/BtnTransBkg.png);}"
      "QPushButton:hover{color:#b85000;border-image:url(:/MediaEdit/Image/MediaEdit/bg_select_1_navigation.png);}"
      "QPushButton:checked{color:#a84a00;border-image:url(:/MediaEdit/Image/MediaEdit/bg_select_1_navigation.png);}"
      "QPushButton:pressed{color:#a84a00;border-image:url(:/MediaEdit/Image/MediaEdit/bg_select_1_navigation.png);}";
  pBtnSDevice->setStyleSheet(tab);
  pBtnMyComputer->setStyleSheet(tab);
  pBtnTimelapseTips->setStyleSheet(QStringLiteral(
      "QPushButton{border-image:url(:/MediaEdit/Image/MediaEdit/question_normal.png);}"
      "QPushButton:hover{border-image:url(:/MediaEdit/Image/MediaEdit/question_hover.png);}"
      "QPushButton:pressed{border-image:url(:/MediaEdit/Image/MediaEdit/question_press.png);}"));
  pBtnImport->setStyleSheet("QPushButton{" + font +
                            "font-size:14px;color:white;border-image:url(:/Common/Image/Common/but_01_bg_normal.png);}"
                            "QPushButton:hover{border-image:url(:/Common/Image/Common/but_01_bg_hover.png);}"
                            "QPushButton:pressed{border-image:url(:/Common/Image/Common/but_01_bg_press.png);}"
                            "QPushButton:disabled{border-image:url(:/Common/Image/Common/but_01_bg_disable.png);}");
  pBtnCancel->setStyleSheet("QPushButton{" + font +
                            "font-size:14px;color:white;border-image:url(:/Common/Image/Common/but_02_bg_normal.png);}"
                            "QPushButton:hover{border-image:url(:/Common/Image/Common/but_01_bg_hover.png);}"
                            "QPushButton:pressed{border-image:url(:/Common/Image/Common/but_01_bg_press.png);}");
  const QString box = QStringLiteral(":/MainWnd/Image/MainWnd/");
  pCheckBoxImportTimelapse->setStyleSheet(
      "QCheckBox{" + font + "font-size:12px;color:rgb(51,51,51);}QCheckBox:disabled{color:grey;}" +
      "QCheckBox::indicator{width:20px;height:20px;}" +
      "QCheckBox::indicator:unchecked{image:url(" + box + "select_box_normal.png);}" +
      "QCheckBox::indicator:unchecked:hover{image:url(" + box + "select_box_hover.png);}" +
      "QCheckBox::indicator:unchecked:pressed{image:url(" + box + "select_normal.png);}" +
      "QCheckBox::indicator:unchecked:disabled{image:url(" + box + "select_box_normal.png);}" +
      "QCheckBox::indicator:checked{image:url(" + box + "select_normal.png);}" +
      "QCheckBox::indicator:checked:hover{image:url(" + box + "select_hover.png);}" +
      "QCheckBox::indicator:checked:pressed{image:url(" + box + "select_box_normal.png);}" +
      "QCheckBox::indicator:checked:disabled{image:url(" + box + "select_normal.png);}");
}

void OpenFileDlg::InitConnect() {
  connect(pBtnClose, &QPushButton::clicked, this, &OpenFileDlg::On_Cancel);
  connect(pBtnCancel, &QPushButton::clicked, this, &OpenFileDlg::On_Cancel);
  connect(pBtnSDevice, &QPushButton::clicked, this, &OpenFileDlg::On_ShowSSportsCamera);
  connect(pBtnMyComputer, &QPushButton::clicked, this, &OpenFileDlg::On_ShowMyComputer);
  connect(pBtnTimelapseTips, &QPushButton::clicked, this, &OpenFileDlg::On_TimelapseTips);
  connect(pBtnImport, &QPushButton::clicked, this, &OpenFileDlg::On_ImportSelectFiles);
  connect(pCheckBoxImportTimelapse, &QCheckBox::stateChanged, this, &OpenFileDlg::On_TimelapseCheckStateChanged);
  connect(usb_, &QUSBManager::signalDiskChanged, this, &OpenFileDlg::OnSDChanged);
  connect(computer_, &MyComputerWidget::Sig_SelectFile, this, &OpenFileDlg::On_SelectComputerFile);
  connect(camera_, &SSportCameraWidget::Sig_ItemSelected, this, &OpenFileDlg::On_ItemSelected);
}

void OpenFileDlg::InitText() {
  pLabelTitle->setText(LanguageText("IDS_TarnixStudio_Import", "导入"));
  pBtnSDevice->setText(LanguageText("IDS_TarnixStudio_SSportsCamera", "运动相机"));
  pBtnMyComputer->setText(LanguageText("IDS_TarnixStudio_MyComputer", "我的电脑"));
  pCheckBoxImportTimelapse->setText(LanguageText("IDS_TarnixStudio_ImportTimelapseFiles", "导入延时摄影文件夹"));
  pBtnImport->setText(LanguageText("IDS_TarnixStudio_ImportSelectFiles", "导入"));
  pBtnCancel->setText(LanguageText("IDS_Global_Cancel", "取消"));
}

void OpenFileDlg::MarkPage(int page) {
  // An exclusive group keeps one button checked: lift it while both go off.
  pModeBtnGroup->setExclusive(false);
  pBtnSDevice->setChecked(page == 0);
  pBtnMyComputer->setChecked(page == 1);
  pModeBtnGroup->setExclusive(true);
  pBtnTimelapseTips->setVisible(page == 1);
  pCheckBoxImportTimelapse->setVisible(page == 1);
  currentPage_ = page;
}

void OpenFileDlg::ShowPage(int page) {
  cameraDue_ = false;
  if (page == 0) {
    if (!camera_ || !noConnect_ || !noPhoto_) return;
    switch (choice_.ScanCamera()) {
      case ImportChoice::CameraState::kNoDisk:
        pStackedWidget->setCurrentWidget(noConnect_);
        camera_->ReleaseMediaPages();
        break;
      case ImportChoice::CameraState::kMedia:
        camera_->InitMediaPages();
        pStackedWidget->setCurrentWidget(camera_);
        break;
      case ImportChoice::CameraState::kNoMedia:
        pStackedWidget->setCurrentWidget(noPhoto_);
        camera_->ReleaseMediaPages();
        break;
    }
    MarkPage(0);
  } else if (page == 1) {
    if (!computer_) return;
    pStackedWidget->setCurrentWidget(computer_);
    computer_->SetFolderMode(false);
    pCheckBoxImportTimelapse->setChecked(false);
    MarkPage(1);
  }
  pBtnImport->setEnabled(SelectedOutcome().kind != ImportChoice::Outcome::kNothing);
}

ImportChoice::Outcome OpenFileDlg::SelectedOutcome() const {
  QVector<QString> files;
  if (currentPage_ == 0 && camera_ && pStackedWidget->currentWidget() == camera_) {
    int tab = 0;
    camera_->GetSelectedFiles(&tab, &files);
    return ImportChoice::FromCamera(tab, files);
  }
  if (currentPage_ == 1 && computer_) {
    computer_->GetSelectedFiles(&files);
    return ImportChoice::FromComputer(files, pCheckBoxImportTimelapse->isChecked());
  }
  return ImportChoice::Outcome();
}

bool OpenFileDlg::ResetCameraPage() {
  if (!camera_ || !pBtnImport) return false;
  camera_->ResetMediaPages();
  pBtnImport->setEnabled(false);
  return true;
}

void OpenFileDlg::showEvent(QShowEvent* event) {
  ShadowFrameDlg::showEvent(event);
  if (!choice_.HasDisk()) {
    ShowPage(1);
    return;
  }
  // With a disk in, the dialog comes up on the camera page at once, and the
  // card is walked and its pages are made once the dialog is on the screen:
  // done here, before the window is mapped, they kept it off the screen for
  // seconds with a card of a few dozen files. The user may turn to the
  // computer page meanwhile.
  if (!camera_) return;
  pStackedWidget->setCurrentWidget(camera_);
  MarkPage(0);
  pBtnImport->setEnabled(false);
  cameraDue_ = true;
  QTimer::singleShot(0, this, [this] {
    if (cameraDue_ && isVisible()) ShowPage(0);
  });
}

bool OpenFileDlg::On_Cancel() {
  done(0);
  return true;
}

bool OpenFileDlg::On_ShowSSportsCamera() {
  ShowPage(0);
  return true;
}

bool OpenFileDlg::On_ShowMyComputer() {
  ShowPage(1);
  return true;
}

bool OpenFileDlg::On_TimelapseTips() {
  if (!mask_) {
    mask_ = new BkgMaskFrame(this);
    connect(mask_, &BkgMaskFrame::Sig_PressMaskFrame, this, &OpenFileDlg::On_PressMaskFrame);
    mask_->setStyleSheet(QStringLiteral("QFrame{background-color:rgba(0,0,0,51);}"));
  }
  mask_->move(0, 0);
  mask_->resize(width(), height());
  mask_->show();
  mask_->raise();
  if (!tips_) {
    tips_ = new TimelapseTipsDlg(this);
    tips_->setAllowPressMoveDlg(false);
    connect(tips_, &TimelapseTipsDlg::Sig_Close, this, &OpenFileDlg::On_PressMaskFrame);
  }
  // The tips are a window of their own: show them first (a first showing
  // centres them), then put their bottom-right corner on the dialog's.
  tips_->show();
  tips_->move(mapToGlobal(QPoint(width() - tips_->width(), height() - tips_->height())));
  return true;
}

bool OpenFileDlg::On_ImportSelectFiles() {
  const ImportChoice::Outcome outcome = SelectedOutcome();
  switch (outcome.kind) {
    case ImportChoice::Outcome::kNothing:
      break;
    case ImportChoice::Outcome::kNoPictures: {
      auto* hint = new Fennix::CHintMsgDlg(this);
      hint->setHintText(LanguageText("IDS_TarnixStudio_FolderNoPhoto", "文件夹中图片素材为空"));
      hint->showBtn(0);
      hint->exec();
      delete hint;
      break;
    }
    case ImportChoice::Outcome::kImportFiles:
      done(1);
      emit Sig_ImportFile(outcome.files);
      break;
    case ImportChoice::Outcome::kMakeTimelapse:
      done(1);
      emit Sig_CreateTimelapse(outcome.files);
      break;
  }
  return true;
}

bool OpenFileDlg::On_TimelapseCheckStateChanged(int state) {
  if (computer_) {
    if (state == Qt::Unchecked)
      computer_->SetFolderMode(false);
    else if (state == Qt::Checked)
      computer_->SetFolderMode(true);
  }
  pBtnImport->setEnabled(true);
  return true;
}

bool OpenFileDlg::OnSDChanged() {
  if (currentPage_ != 0) return true;
  if (!choice_.HasDisk()) {
    const QString folder = QDir::toNativeSeparators(CommonHelper::GetUserTempPath()) + QDir::separator() +
                           QStringLiteral("Thumbnail") + QDir::separator();
    QDir dir(folder);
    if (dir.exists()) {
      for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
    }
  }
  ShowPage(0);
  return true;
}

bool OpenFileDlg::On_PressMaskFrame() {
  if (mask_ && tips_) {
    mask_->hide();
    tips_->hide();
  }
  return true;
}

bool OpenFileDlg::On_SelectComputerFile(int flags) {
  pBtnImport->setEnabled(ImportChoice::ComputerImportAllowed(flags, pCheckBoxImportTimelapse->isChecked()));
  return true;
}

bool OpenFileDlg::On_ItemSelected() {
  if (!camera_) return true;
  pBtnImport->setEnabled(currentPage_ == 0 && SelectedOutcome().kind != ImportChoice::Outcome::kNothing);
  return true;
}
