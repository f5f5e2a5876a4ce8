// The pages, dialogs and workers the main window makes, and the operations it
// asks of them, in one place. The program links StudioPages.cpp; a page or
// dialog that the program does not hold yet is a plain page of its page type
// (StudioPlaceholderPage) or null, and the window's action on it then does
// nothing. The Connect functions wire each page's or dialog's signals by
// pointer to member: a signal the page's class lacks does not compile, and a
// page of another class than the one made here stops the program.
#ifndef STUDIO_PAGES_H
#define STUDIO_PAGES_H

#include <QStringList>

#include "RollbackPageBase.h"
#include "ShareByPath.h"
#include "StudioPlaceholderPage.h"

class EditOperator;
class MediaEditStudio;
class QDialog;
class QThread;

namespace StudioPages {

// Pages, made with the page stack as parent.
RollbackPageBase* CreateStartPage(QWidget* stack);                                 // MainStartPage
RollbackPageBase* CreateMediaEditPage(QWidget* stack, MediaEditStudio* window);  // MediaEditPage
QWidget* CreateMediaOwnPage(QWidget* stack);                                       // CMediaOwnPage
QWidget* CreateMediaZemblePage(QWidget* stack);                                    // CMediaZemblePage

// Dialogs and workers, made with the window as parent; null when missing.
QWidget* CreateCheckVersionFm(MediaEditStudio* window);  // about and version dialog
QDialog* CreateHelpGuideFm(MediaEditStudio* window);     // help guide, run modally and deleted
QDialog* CreateImportDialog(MediaEditStudio* window);    // OpenFileDlg, kept
// ExportIncludeTitleDlg, kept; it exports through the engine adapter of the
// workshop page's timeline.
QDialog* CreateExportDialog(MediaEditStudio* window, RollbackPageBase* editPage);
QThread* CreateQuitThread();                             // CQuitThread, no parent

// The publish dialog (CMediaShareFm), made on first use and kept; its
// signals go to the window.
QDialog* CreateShareDialog(MediaEditStudio* window);

// Wiring, called once per page or dialog by the window.
void ConnectStartPage(RollbackPageBase* startPage, MediaEditStudio* window);
void ConnectMediaEditPage(RollbackPageBase* editPage, MediaEditStudio* window);
void ConnectImportDialog(QDialog* importDlg, MediaEditStudio* window);
// The export dialog's front and tail choices go to the workshop page; its
// publish request goes to the window.
void ConnectExportDialog(QDialog* exportDlg, MediaEditStudio* window, RollbackPageBase* editPage);
// The produced-movies page's and the community page's requests, and the
// script bridge's login request, go to the window.
void ConnectCommunityPages(QWidget* ownPage, QWidget* zemblePage, MediaEditStudio* window);

// The publish dialog: the movie to publish, then shown with fresh categories.
void StartShare(QDialog* shareDlg, const QString& path, const QString& name);
// How a movie file is published (ShareByPath::RouteOf): the engine's reading
// of the file (through the adapter given; none reads it as no movie) and the
// mark of this program's export decide.
using ShareByPath::ShareRoute;
using ShareByPath::kShareDirect;
using ShareByPath::kShareExportFirst;
using ShareByPath::kShareRefused;
ShareRoute ShareRouteOf(const QString& path, EditOperator* engine);

// The produced-movies page: a movie an export has just written.
void AddOwnMediaFile(QWidget* ownPage, const QString& path);
// The community page: reload signed in after a login, start over after a
// logout, show the share page after a publish.
void ReloadCommunityPage(QWidget* zemblePage);
void ResetCommunityPage(QWidget* zemblePage);
void LoadCommunitySharePage(QWidget* zemblePage);

// The start page.
void ShowClientPanel(RollbackPageBase* startPage, bool show);
void PauseBackgroundMovie(RollbackPageBase* startPage, bool pause);

// The workshop page.
void NewEdit(RollbackPageBase* editPage);
void ResetEdit(RollbackPageBase* editPage);
bool AddResFile(RollbackPageBase* editPage, const QString& path);
// Puts the file into the media list and on the timeline at the slice index
// (before it, or after it); false when the list or the timeline refused it
// (the page has shown why).
bool AddResFileToEditLineAt(RollbackPageBase* editPage, const QString& path, int index, bool before);
// Deletes every slice the engine still holds for the edit.
void DeleteAllSlice(RollbackPageBase* editPage);
void ShowEditPreview(RollbackPageBase* editPage);
void StartAddResFile(RollbackPageBase* editPage, QStringList files);

// The import dialog: opens its computer page (at its first use only).
void ShowImportComputerPage(QDialog* importDlg);
// Returns the import dialog's camera page to its video tab.
void ResetImportCameraPage(QDialog* importDlg);
// Prepares the export dialog (type 2: plain export; 1: share export).
void InitExport(QDialog* exportDlg, int type, bool transcode);
// The output path of the export dialog's last export (empty before one).
QString GetExportFilePath(QDialog* exportDlg);

// Deletes the cloud service client; the program's shutdown calls it.
void ReleaseCloudClient();

}  // namespace StudioPages

#endif  // STUDIO_PAGES_H
