// The main window's actions: exit, the user area, the menu's entries, import
// and export.
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QThread>

#include "CAppData.h"
#include "CConfigFm.h"
#include "CEllipseWidget.h"
#include "CHintMsgDlg.h"
#include "CLanguageParser.h"
#include "CLoadingTipFm.h"
#include "CommonHelper.h"
#include "CSuspendMenu.h"
#include "MediaEditStudio.h"
#include "ShareByPath.h"
#include "StudioPages.h"
#include "TimelineModel.h"
#include "account_dialogs.h"
#include "app_account_host.h"
#include "log_printf.h"

// Runs the main window's user actions: leaving, logging in and out, opening dialogs, importing,
// exporting and sharing movies. Dialogs kept in members are built on first use and reused, with
// their signals connected in that same step. Sharing goes through On_ShareMediaByFilePath, which
// either passes the movie straight to On_ShareMediaFile or first exports it with RunShareExport.
// That export borrows the workshop's timeline, so editOpen_ and editChangedSinceExport_ decide
// whether the user is asked first. The sharePending_ flag carries a share across a login. On exit,
// a refusal to give up the edit returns before anything is cleared.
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
  // The text is set only when showing, so a caller that hides the tip can pass an empty string.
  if (!loadingTip_) return;
  if (show) loadingTip_->setShowText(text);
  loadingTip_->startBuffer(show);
}

bool MediaEditStudio::On_Login() {
  // The widget is built and connected once; connecting on each call would make one login run
  // On_LoginSuccess several times.
  if (!loginWidget_) {
    loginWidget_ = new LoginWidget(AppAccountHost::Instance(), this);
    connect(loginWidget_, &LoginWidget::signalLoginSuccess, this, &MediaEditStudio::On_LoginSuccess);
    connect(loginWidget_, &LoginWidget::signalStartTerminalVerify, this, &MediaEditStudio::On_TerminalVerify);
    connect(loginWidget_, &LoginWidget::signalClickCloseBtn, this, &MediaEditStudio::On_ClickCloseLoginBtn);
  }
  loginWidget_->ResetLoginState();
  loginWidget_->show();
  return true;
}

void MediaEditStudio::StartAccountAtLaunch() {
  if (auto* about = qobject_cast<CCheckVersionFm*>(checkVersionFm_)) about->CheckVersionAtStart();
  // The automatic login, only with a service configured and a saved login.
  AppAccountHost* host = AppAccountHost::Instance();
  QString user, password;
  // The saved login is read only if a service host exists, because the left test ends the
  // condition first.
  if (host->ServiceHosts().isEmpty() || !host->LoadSavedLogin(user, password)) return;
  // On_Login must come first: it creates the loginWidget_ that the next line uses without a null
  // test.
  On_Login();
  loginWidget_->LoginWithSaved(user, password);
}

// Reached by the login widget's signal and directly from On_TerminalVerify, so whatever must
// follow a login belongs here.
void MediaEditStudio::On_LoginSuccess() {
  UserLoginInfo user;
  if (CAppData* settings = CAppData::GetInstance()) settings->GetLoginInfo(user);
  SetLoginState(true);
  ui_.pLabelUserName->setText(user.indexCode);
  // The default picture stands in until On_DownloadHeadFinished replaces it; if no image arrives,
  // it stays.
  ui_.pLabelUserPhoto->SetBackgroundPixmap(QPixmap(":/MainWnd/Image/MainWnd/default_login_head.png"));
  if (!headThread_) {
    headThread_ = new DownloadHeadThread(this);
    connect(headThread_, &DownloadHeadThread::signalDownloadHeadFinished, this, &MediaEditStudio::On_DownloadHeadFinished);
  }
  headThread_->StartDownload();
  StudioPages::ReloadCommunityPage(ZemblePage());
  // Brings back the share dialog that On_LoginByMediaShare hid. The flag is cleared even when
  // there is no dialog, so a later login does not reopen an old share.
  if (sharePending_ && shareDlg_) shareDlg_->show();
  sharePending_ = false;
}

void MediaEditStudio::On_TerminalVerify(QString user, QString password, QString checkCode) {
  Fennix::CHintMsgDlg ask(this);
  ask.setHintText(LanguageText("IDS_TarnixStudio_VerifyHintText",
                               "您的账户已开启终端绑定，需要验证身份后才能正常使用，是否现在验证？"));
  ask.setOkBtnText(LanguageText("IDS_TarnixStudio_VerifyOkBtnText", "现在验证"));
  ask.setCancleBtnText(LanguageText("IDS_Global_Cancel", "取消"));
  ask.showBtn(2);
  // Any result but 1 ends here, with no verification and no change to the login state shown.
  if (ask.exec() != 1) return;
  CInputTerminalVerify verify(AppAccountHost::Instance(), this);
  verify.BeginVerify(user, password, checkCode);
  if (verify.exec() == QDialog::Accepted) On_LoginSuccess();
}

void MediaEditStudio::On_DownloadHeadFinished(int) {
  // The signal's number is ignored; whether the thread holds an image decides.
  if (!headThread_ || !headThread_->HasHeadImage()) return;
  // The aspect ratio is not kept, so the picture always fills the label's square: a 96x48 image is
  // squeezed to 48x48.
  ui_.pLabelUserPhoto->SetBackgroundPixmap(
      QPixmap::fromImage(headThread_->GetHeadImage()).scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Logout has two halves. This one stops the picture download, starts the thread and resets the
// picture at once; the buttons, user name and community page change only in On_QuitThreadFinshed.
bool MediaEditStudio::On_Logout() {
  if (headThread_) {
    headThread_->StopDownload();
    headThread_->ClearHeadPixmap();
  }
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
  StudioPages::ResetCommunityPage(ZemblePage());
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
  // Without a login the entry asks for one.
  if (!settings || !settings->IsLogin()) return On_Login();
  CFeedbackFm dialog(AppAccountHost::Instance(), this);
  dialog.exec();
  return true;
}

bool MediaEditStudio::On_AboutMe() {
  if (!checkVersionFm_) checkVersionFm_ = StudioPages::CreateCheckVersionFm(this);
  // The form is kept between openings and also serves the version check at launch, so it is reset
  // before each showing.
  if (auto* about = qobject_cast<CCheckVersionFm*>(checkVersionFm_)) about->ResetToAbout();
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
    // The dialog and the time-lapse maker reach the engine through the
    // adapter of the workshop's timeline.
    WorkshopPage();
    // If creation fails the pointer stays null and the next click tries again. The page setup and
    // connections belong to this block, so they are done once per dialog.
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
  StudioPages::StartAddResFile(WorkshopPage(), list);
}

void MediaEditStudio::MakeExportDialog() {
  if (exportDlg_) return;
  exportDlg_ = StudioPages::CreateExportDialog(this, WorkshopPage());
  if (!exportDlg_) return;
  StudioPages::ConnectExportDialog(exportDlg_, this, mediaEditPage_);
}

// Returns false with no current page, an empty video track or no export dialog. On a page other
// than the workshop it does nothing and returns true; after the dialog closes it returns true
// whatever the dialog's result.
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

void MediaEditStudio::On_ExportSuccess(QString movie) {
  // Only this handler marks the edit as exported; On_ZembleExportSuccess adds its movie to the own
  // page but leaves the flag alone.
  editChangedSinceExport_ = false;
  StudioPages::AddOwnMediaFile(OwnPage(), movie);
}

bool MediaEditStudio::On_ZembleExportSuccess(QString movie) {
  StudioPages::AddOwnMediaFile(OwnPage(), movie);
  return true;
}

void MediaEditStudio::On_ShareMediaFile(QString path) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) return;
  if (mainStartPage_ && mainStartPage_->isVisible()) StudioPages::PauseBackgroundMovie(mainStartPage_, true);
  if (!shareDlg_) {
    shareDlg_ = StudioPages::CreateShareDialog(this);
    if (!shareDlg_) return;
  }
  // baseName() stops at the first dot, so "trip.final.mp4" is shared under the name "trip".
  StudioPages::StartShare(shareDlg_, path, QFileInfo(path).baseName());
}

bool MediaEditStudio::On_ShareMediaByFilePath(QString path) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
  // Paused before the route is chosen, since the work below may take long; On_ShareDlgClose and
  // On_ExportEnd start it again.
  if (mainStartPage_ && mainStartPage_->isVisible()) StudioPages::PauseBackgroundMovie(mainStartPage_, true);
  WorkshopPage();  // its timeline's engine adapter reads the movie
  const StudioPages::ShareRoute route = StudioPages::ShareRouteOf(path, timeline_ ? timeline_->Engine() : nullptr);
  if (route == StudioPages::kShareRefused) {
    ShowHintDialog(QString("%1%2").arg(QFileInfo(path).fileName(),
                                       LanguageText("IDS_TarnixStudio_MediaZembleShareError", " 文件不支持")),
                   0, LanguageText("IDS_Global_OK", "确定"), QString());
    return false;
  }
  if (route == StudioPages::kShareDirect) {
    On_ShareMediaFile(path);
    return true;
  }
  // The share export runs through a temporary edit in the workshop, which
  // replaces the edit there: work the user has not exported is given up
  // only when they agree.
  if (ShareByPath::MustAskBeforeReplacing(editOpen_, ShareByPath::HoldsUserWork(timeline_), editChangedSinceExport_) &&
      !AskGiveUpEdit())
    return false;
  // An empty result stands for every way the export can end without a movie: no dialog or
  // workshop, a movie the timeline refused, a dialog result of 0, or a file not found on disk.
  const QString exported = RunShareExport(path);
  if (exported.isEmpty()) {
    ShowHintDialog(LanguageText("IDS_TarnixStudio_MediaShareSendError", "发布失败！"), 0,
                   LanguageText("IDS_Global_OK", "确定"), QString());
    return false;
  }
  On_ShareMediaFile(exported);
  return true;
}

QString MediaEditStudio::RunShareExport(const QString& path) {
  MakeExportDialog();
  if (!exportDlg_ || !WorkshopPage()) return QString();
  // Noted before the temporary edit begins, because the cleanup below depends on whether the user
  // had an edit open.
  const bool hadEdit = editOpen_;
  // Stays 0 if the timeline refuses the movie, so that case passes through the same cleanup and
  // then returns empty.
  int result = 0;
  // The movie between the default opening and ending clips; a movie the
  // timeline refuses is not exported (the page has said why).
  StudioPages::NewEdit(mediaEditPage_);
  if (StudioPages::AddResFileToEditLineAt(mediaEditPage_, path, 1, true)) {
    StudioPages::InitExport(exportDlg_, 1, true);
    result = exportDlg_->exec();
  }
  // The temporary edit is thrown away whatever the outcome.
  StudioPages::ResetEdit(mediaEditPage_);
  StudioPages::DeleteAllSlice(mediaEditPage_);
  if (hadEdit) {
    // The workshop's own edit is gone with it: the workshop starts over
    // from its start page.
    editOpen_ = false;
    movieName_.clear();
    // Only a user looking at the workshop is moved to the start page; on another page they stay
    // there and just the page history is emptied.
    if (CurrentPage() == mediaEditPage_)
      On_GoToNextPage(kPageTypeStart, QVector<QString>());
    else
      pageHistory_.clear();
  }
  // Tested after the cleanup, so no early return can leave the temporary edit in the workshop.
  if (result == 0) return QString();
  const QString exported = StudioPages::GetExportFilePath(exportDlg_);
  // The dialog's result alone is not enough: the file must exist before it is listed or shared.
  if (exported.isEmpty() || !QFileInfo(exported).isFile()) {
    NS_LOG_ERROR("the share export reported a movie it did not write: %s", qPrintable(exported));
    return QString();
  }
  // A movie the export has just written, like any other.
  StudioPages::AddOwnMediaFile(OwnPage(), exported);
  return exported;
}

// Writes out only when a file is picked. The first call starts in the media path from the
// settings, later ones in the folder of the last pick; cancelling leaves that folder unchanged.
bool MediaEditStudio::SelectMovieFile(QString& out) {
  if (movieFolder_.isEmpty()) {
    CAppData* settings = CAppData::GetInstance();
    if (!settings) return false;
    movieFolder_ = settings->GetCurrentMediaPath();
  }
  const QString path = QFileDialog::getOpenFileName(this, LanguageText("IDS_Global_OpenFile", "Open File"),
                                                    movieFolder_, tr("Media File (*.mp4);;ALL File (*.*)"));
  if (path.isEmpty()) return false;
  movieFolder_ = CommonHelper::GetFolderFromPath(path);
  out = path;
  return true;
}

bool MediaEditStudio::On_UploadMoive() {
  QString path;
  if (SelectMovieFile(path) && !path.isEmpty()) On_ShareMediaByFilePath(path);
  return false;
}

void MediaEditStudio::On_ShowMediaZemblePageByShare() {
  On_ShowMediaZemblePage();
  StudioPages::LoadCommunitySharePage(ZemblePage());
}

void MediaEditStudio::On_LoginByMediaShare() {
  // Set before the login opens, and cleared by whichever way it ends: On_LoginSuccess or
  // On_ClickCloseLoginBtn. Both show the share dialog again.
  sharePending_ = true;
  if (shareDlg_) shareDlg_->hide();
  On_Login();
}

void MediaEditStudio::On_ClickCloseLoginBtn() {
  if (sharePending_ && shareDlg_) shareDlg_->show();
  sharePending_ = false;
}

void MediaEditStudio::On_ShareDlgClose() {
  if (mainStartPage_ && mainStartPage_->isVisible()) StudioPages::PauseBackgroundMovie(mainStartPage_, false);
}

void MediaEditStudio::On_ExportEnd() {
  // Each page is touched only while visible, so a background movie does not start playing behind
  // another page.
  if (mediaEditPage_ && mediaEditPage_->isVisible()) StudioPages::ShowEditPreview(mediaEditPage_);
  if (mainStartPage_ && mainStartPage_->isVisible()) StudioPages::PauseBackgroundMovie(mainStartPage_, false);
}
