// The pages and dialogs of the program as it stands: the start page, the
// workshop (edit) page, the export dialog and the help guide are the real
// ones, as are the my-movies and community pages and the publish dialog.
#include "StudioPages.h"

#include <QDialog>
#include <QFile>
#include <QThread>

#include "CAppData.h"
#include "CHelpGuideFm.h"
#include "CJsInterface.h"
#include "CMediaOwnPage.h"
#include "CMediaShareFm.h"
#include "CMediaZemblePage.h"
#include "EditOperator.h"
#include "EditWndContainer.h"
#include "ExportIncludeTitleDlg.h"
#include "MainStartPage.h"
#include "MakeMP4Operator.h"
#include "MediaEditPage.h"
#include "MediaEditStudio.h"
#include "OpenFileDlg.h"
#include "TimelapseOperator.h"
#include "TimelapseSpeedDialog.h"
#include "TimelineModel.h"
#include "account_dialogs.h"
#include "app_account_host.h"

namespace {

// The page or dialog as the class this file made it: anything else is a
// fault of the program, never a page to leave unwired.
template <class T>
T* Made(QObject* object, const char* what) {
  auto* made = qobject_cast<T*>(object);
  if (!made) qFatal("StudioPages: the %s is not the one made here", what);
  return made;
}

// The engine adapter of the edit's timeline, which every page reaches the
// engine through; null before the workshop page is connected.
EditOperator* EngineOf(MediaEditStudio* window) {
  TimelineModel* timeline = window ? window->Timeline() : nullptr;
  return timeline ? timeline->Engine() : nullptr;
}

}  // namespace

namespace StudioPages {

RollbackPageBase* CreateStartPage(QWidget* stack) { return new MainStartPage(stack); }

RollbackPageBase* CreateMediaEditPage(QWidget* stack, MediaEditStudio* window) {
  auto* page = new MediaEditPage(stack);
  page->SetStudioWnd(window);
  return page;
}

QWidget* CreateMediaOwnPage(QWidget* stack) {
  // The page, and the settings object's folder scan, take MP4 files as the
  // movies this program produced.
  if (CAppData* app = CAppData::GetInstance()) app->SetMediaEditFileTest(&CMediaOwnPage::IsProducedMovieFile);
  return new CMediaOwnPage(stack);
}

// The community page's web view waits until the page is first shown.
QWidget* CreateMediaZemblePage(QWidget* stack) { return new CMediaZemblePage(stack, true); }

QDialog* CreateShareDialog(MediaEditStudio* window) {
  auto* dialog = new CMediaShareFm(window);
  QObject::connect(dialog, &CMediaShareFm::signalShareSucToShowZemble, window,
                   &MediaEditStudio::On_ShowMediaZemblePageByShare);
  QObject::connect(dialog, &CMediaShareFm::signalShareFmToLogin, window, &MediaEditStudio::On_LoginByMediaShare);
  QObject::connect(dialog, &CMediaShareFm::signalShareFmClose, window, &MediaEditStudio::On_ShareDlgClose);
  return dialog;
}

QWidget* CreateCheckVersionFm(MediaEditStudio* window) {
  return new CCheckVersionFm(AppAccountHost::Instance(), window);
}
QDialog* CreateHelpGuideFm(MediaEditStudio* window) { return new CHelpGuideFm(window); }
QDialog* CreateImportDialog(MediaEditStudio* window) {
  // The dialog's camera page follows a disk tracker of its own.
  auto* tracker = new TimelapseOperator();
  auto* dialog = new OpenFileDlg(window, tracker);
  tracker->setParent(dialog);
  dialog->SetEngine(EngineOf(window));
  return dialog;
}
QDialog* CreateExportDialog(MediaEditStudio* window, RollbackPageBase* editPage) {
  auto* page = Made<MediaEditPage>(editPage, "workshop page");
  EditOperator* engine = page->pTimeLineEditContainer ? page->pTimeLineEditContainer->Model()->Engine() : nullptr;
  return new ExportIncludeTitleDlg(engine, window);
}
QThread* CreateQuitThread() { return new CQuitThread(); }

void ConnectStartPage(RollbackPageBase* startPage, MediaEditStudio* window) {
  auto* page = Made<MainStartPage>(startPage, "start page");
  QObject::connect(page, &MainStartPage::Sig_CreateNewMovie, window, &MediaEditStudio::On_CreateNewMovie);
  QObject::connect(page, &MainStartPage::Sig_UploadMovie, window, &MediaEditStudio::On_UploadMoive);
}

void ConnectMediaEditPage(RollbackPageBase* editPage, MediaEditStudio* window) {
  auto* page = Made<MediaEditPage>(editPage, "workshop page");
  QObject::connect(page, &MediaEditPage::Sig_ImportBtnClicked, window, &MediaEditStudio::On_ImportBtnClicked);
  if (page->pTimeLineEditContainer) window->SetTimelineModel(page->pTimeLineEditContainer->Model());
}

// Files go to the workshop page's import; a time-lapse series is made into a
// 1X preview movie, whose speed the user then sets in the speed dialog before
// the finished movie is imported like a file.
void ConnectImportDialog(QDialog* importDlg, MediaEditStudio* window) {
  auto* dialog = Made<OpenFileDlg>(importDlg, "import dialog");
  QObject::connect(dialog, &OpenFileDlg::Sig_ImportFile, window, &MediaEditStudio::On_ImportFiles);
  // The dialog owns the maker: it lives as long as the dialog, whose
  // series it makes, and its last movies go with it.
  auto* maker = new MakeMP4Operator(EngineOf(window));
  maker->setParent(dialog);
  QObject::connect(dialog, &OpenFileDlg::Sig_CreateTimelapse, window,
                   [maker](QVector<QString> pictures) { maker->MakeVideo(pictures, false); });
  QObject::connect(maker, &MakeMP4Operator::SigVideoFinished, window,
                   [window, maker](QVector<QString> pictures, QString videoPath) {
                     auto* speed = new TimelapseSpeedDialog(window);
                     speed->SetMovieMaker(maker);
                     speed->SetTimelapseFile(pictures, videoPath);
                     QObject::connect(speed, &TimelapseSpeedDialog::SigEditTimelapseFinish, window,
                                      [window](QString path) { window->On_ImportFiles({path}); });
                     speed->exec();
                     speed->deleteLater();
                   });
}

void ConnectExportDialog(QDialog* exportDlg, MediaEditStudio* window, RollbackPageBase* editPage) {
  auto* dialog = Made<ExportIncludeTitleDlg>(exportDlg, "export dialog");
  auto* page = Made<MediaEditPage>(editPage, "workshop page");
  QObject::connect(dialog, &ExportIncludeTitleDlg::Sig_CreateNewMovie, window, &MediaEditStudio::On_GotoStartPage);
  QObject::connect(dialog, &ExportIncludeTitleDlg::Sig_ExportSuccess, window, &MediaEditStudio::On_ExportSuccess);
  QObject::connect(dialog, &ExportIncludeTitleDlg::Sig_ExportEnd, window, &MediaEditStudio::On_ExportEnd);
  QObject::connect(dialog, &ExportIncludeTitleDlg::Sig_ChangeVideoFront, page, &MediaEditPage::On_ChangeVideoFront);
  QObject::connect(dialog, &ExportIncludeTitleDlg::Sig_ChangeVideoTail, page, &MediaEditPage::On_ChangeVideoTail);
  QObject::connect(dialog, &ExportIncludeTitleDlg::Sig_ShareMediaByExportSuccess, window,
                   &MediaEditStudio::On_ShareMediaFile);
}

void ConnectCommunityPages(QWidget* ownPage, QWidget* zemblePage, MediaEditStudio* window) {
  auto* own = Made<CMediaOwnPage>(ownPage, "my-movies page");
  auto* zemble = Made<CMediaZemblePage>(zemblePage, "community page");
  own->SetEngine(EngineOf(window));
  QObject::connect(own, &CMediaOwnPage::signalShareMediaFileByOwn, window, &MediaEditStudio::On_ShareMediaFile);
  QObject::connect(own, &CMediaOwnPage::signalTimelapseShare, window, &MediaEditStudio::On_ShareMediaByFilePath);
  QObject::connect(zemble, &CMediaZemblePage::signalZembleExport, window, &MediaEditStudio::On_ZembleExportSuccess);
  QObject::connect(zemble, &CMediaZemblePage::signalShareMediaFileByZemble, window,
                   &MediaEditStudio::On_ShareMediaFile);
  QObject::connect(zemble, &CMediaZemblePage::singalUploadFile, window, &MediaEditStudio::On_UploadMoive);
  // The bridge outlives the window: the connection ends with the window.
  QObject::connect(CJsInterface::GetInstance(), &CJsInterface::signalZembleLogin, window, &MediaEditStudio::On_Login);
}

void StartShare(QDialog* shareDlg, const QString& path, const QString& name) {
  auto* dialog = Made<CMediaShareFm>(shareDlg, "publish dialog");
  dialog->SetShareMedia(path, name);
  dialog->show();
  dialog->RefreshCategory();
}

ShareRoute ShareRouteOf(const QString& path, EditOperator* engine) {
  KST_MEDIA_INFOR info{};
  const bool movie = engine && engine->Edt_GetSourceMediaInfo(QFile::encodeName(path).constData(), &info) &&
                     info.container == KST_MEDIA_VIDEO_FILE;
  return ShareByPath::RouteOf(movie, CMediaOwnPage::IsProducedMovieFile(path), path);
}

void AddOwnMediaFile(QWidget* ownPage, const QString& path) {
  Made<CMediaOwnPage>(ownPage, "my-movies page")->AddOwnMediaFile(path);
}
void ReloadCommunityPage(QWidget* zemblePage) { Made<CMediaZemblePage>(zemblePage, "community page")->ReloadPage(); }
void ResetCommunityPage(QWidget* zemblePage) { Made<CMediaZemblePage>(zemblePage, "community page")->ResetWebView(); }
void LoadCommunitySharePage(QWidget* zemblePage) {
  Made<CMediaZemblePage>(zemblePage, "community page")->LoadSharePage();
}

void ShowClientPanel(RollbackPageBase* startPage, bool show) {
  if (auto* page = qobject_cast<MainStartPage*>(startPage)) page->ShowClientPanel(show);
}
void PauseBackgroundMovie(RollbackPageBase* startPage, bool pause) {
  if (auto* page = qobject_cast<MainStartPage*>(startPage)) page->PauseBackgroundMovie(pause);
}

void NewEdit(RollbackPageBase* editPage) {
  if (auto* page = qobject_cast<MediaEditPage*>(editPage)) page->NewEdit();
}
void ResetEdit(RollbackPageBase* editPage) {
  if (auto* page = qobject_cast<MediaEditPage*>(editPage)) page->ResetEdit();
}
bool AddResFile(RollbackPageBase* editPage, const QString& path) {
  auto* page = qobject_cast<MediaEditPage*>(editPage);
  return page && page->AddResFile(path);
}
bool AddResFileToEditLineAt(RollbackPageBase* editPage, const QString& path, int index, bool before) {
  auto* page = qobject_cast<MediaEditPage*>(editPage);
  return page && page->AddResFileToEditLineAt(path, index, before);
}
void DeleteAllSlice(RollbackPageBase* editPage) {
  auto* page = qobject_cast<MediaEditPage*>(editPage);
  if (!page || !page->pTimeLineEditContainer) return;
  if (EditOperator* engine = page->pTimeLineEditContainer->Model()->Engine()) engine->DeleteAllSlice();
}
void ShowEditPreview(RollbackPageBase* editPage) {
  if (auto* page = qobject_cast<MediaEditPage*>(editPage)) page->ShowEditPreview();
}
void StartAddResFile(RollbackPageBase* editPage, QStringList files) {
  QList<QString> list = files;
  if (auto* page = qobject_cast<MediaEditPage*>(editPage)) page->On_StartAddResFile(list);
}

void ShowImportComputerPage(QDialog* importDlg) { Made<OpenFileDlg>(importDlg, "import dialog")->ShowPage(1); }
void ResetImportCameraPage(QDialog* importDlg) { Made<OpenFileDlg>(importDlg, "import dialog")->ResetCameraPage(); }
void InitExport(QDialog* exportDlg, int type, bool transcode) {
  if (auto* dialog = qobject_cast<ExportIncludeTitleDlg*>(exportDlg)) dialog->InitExport(type, transcode);
}

QString GetExportFilePath(QDialog* exportDlg) {
  auto* dialog = qobject_cast<ExportIncludeTitleDlg*>(exportDlg);
  return dialog ? dialog->GetExportFilePath() : QString();
}

void ReleaseCloudClient() { CPlatformOperator::ReleaseInstance(); }

}  // namespace StudioPages
