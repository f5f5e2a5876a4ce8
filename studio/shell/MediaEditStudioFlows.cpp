// The main window's actions: exit, the user area, the menu's entries, import
// and export.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QThread>

#include "CAppData.h"
#include "CConfigFm.h"
#include "CEllipseWidget.h"
#include "CLanguageParser.h"
#include "CLoadingTipFm.h"
#include "CSuspendMenu.h"
#include "MediaEditStudio.h"
#include "StudioPages.h"
#include "TimelineModel.h"
#include "log_printf.h"

bool MediaEditStudio::On_Exit() {
  if (editOpen_ && !AskGiveUpEdit()) return false;
  ClearThumbnailFolder();
  // A logout still under way uses the cloud client, which the program's
  // shutdown deletes: give it a bounded time to end first.
  if (quitThread_ && quitThread_->isRunning() && !quitThread_->wait(kLogoutWaitMs)) {
    NS_LOG_ERROR("logout still running after %d ms", kLogoutWaitMs);
  }
  accept();
  return true;
}

bool MediaEditStudio::IsLogoutRunning() const { return quitThread_ && quitThread_->isRunning(); }

void MediaEditStudio::SetLoginState(bool loggedIn) {
  ui_.pBtnLogin->setVisible(!loggedIn);
  ui_.pBtnLogout->setVisible(loggedIn);
  ui_.pLabelUserName->setVisible(loggedIn);
}

void MediaEditStudio::ShowLoadingTip(const QString& text, bool show) {
  if (!loadingTip_) return;
  if (show) loadingTip_->setShowText(text);
  loadingTip_->startBuffer(show);
}

bool MediaEditStudio::On_Login() {
  // The login dialog comes with the cloud service client; until then the
  // button does nothing.
  return true;
}

bool MediaEditStudio::On_Logout() {
  if (quitThread_) {
    ShowLoadingTip(LanguageText("IDS_TarnixStudio_Logouting", "正在注销，请稍候 ..."), true);
    quitThread_->start();
  }
  ui_.pLabelUserPhoto->SetBackgroundPixmap(QPixmap(":/MainWnd/Image/MainWnd/nologin_head.png.png"));
  return true;
}

void MediaEditStudio::On_QuitThreadFinshed() {
  ShowLoadingTip(QString(), false);
  SetLoginState(false);
}

bool MediaEditStudio::On_ShowSetting() {
  if (menu_) menu_->close();
  auto* dialog = new CConfigFm(this);
  dialog->exec();
  delete dialog;
  return true;
}

bool MediaEditStudio::On_ShowFeedback() {
  CAppData* settings = CAppData::GetInstance();
  // The feedback dialog comes with the cloud service client; without a login
  // the entry asks for one.
  if (!settings || !settings->IsLogin()) On_Login();
  return true;
}

bool MediaEditStudio::On_AboutMe() {
  if (!checkVersionFm_) checkVersionFm_ = StudioPages::CreateCheckVersionFm(this);
  if (checkVersionFm_) checkVersionFm_->show();
  return true;
}

bool MediaEditStudio::On_Study() {
  QDialog* dialog = StudioPages::CreateHelpGuideFm(this);
  if (dialog) {
    dialog->exec();
    delete dialog;
  }
  return true;
}

void MediaEditStudio::On_ImportBtnClicked() {
  if (!importDlg_) {
    importDlg_ = StudioPages::CreateImportDialog(this);
    if (!importDlg_) return;
    StudioPages::ShowImportComputerPage(importDlg_);
    StudioPages::ConnectImportDialog(importDlg_, this);
  }
  importDlg_->show();
  importDlg_->showMaximized();
  StudioPages::ResetImportCameraPage(importDlg_);
}

void MediaEditStudio::On_ImportFiles(QVector<QString> files) {
  QStringList list;
  for (const QString& file : files) list.append(file);
  StudioPages::StartAddResFile(mediaEditPage_, list);
}

void MediaEditStudio::MakeExportDialog() {
  if (exportDlg_) return;
  exportDlg_ = StudioPages::CreateExportDialog(this, mediaEditPage_);
  if (!exportDlg_) return;
  StudioPages::ConnectExportDialog(exportDlg_, this, mediaEditPage_);
}

bool MediaEditStudio::On_ContinueEditOrExport() {
  RollbackPageBase* current = CurrentPage();
  if (!current) return false;
  if (current->GetPageType() != kPageTypeMediaEdit) return true;
  if (!timeline_ || timeline_->Count(TimelineModel::kVideoTrack) <= 0) return false;
  MakeExportDialog();
  if (!exportDlg_) return false;
  StudioPages::InitExport(exportDlg_, 2, false);
  exportDlg_->exec();
  return true;
}

void MediaEditStudio::On_ExportSuccess(QString) {
  // The movie joins the my-movies page once that page is part of the program.
}

void MediaEditStudio::On_ExportEnd() {
  if (mediaEditPage_ && mediaEditPage_->isVisible()) StudioPages::ShowEditPreview(mediaEditPage_);
  if (mainStartPage_ && mainStartPage_->isVisible()) StudioPages::PauseBackgroundMovie(mainStartPage_, false);
}
