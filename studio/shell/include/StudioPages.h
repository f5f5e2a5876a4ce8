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
#include "StudioPlaceholderPage.h"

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

// Wiring, called once per page or dialog by the window.
void ConnectStartPage(RollbackPageBase* startPage, MediaEditStudio* window);
void ConnectMediaEditPage(RollbackPageBase* editPage, MediaEditStudio* window);
void ConnectImportDialog(QDialog* importDlg, MediaEditStudio* window);
// The export dialog's front and tail choices go to the workshop page.
void ConnectExportDialog(QDialog* exportDlg, MediaEditStudio* window, RollbackPageBase* editPage);

// The start page.
void ShowClientPanel(RollbackPageBase* startPage, bool show);
void PauseBackgroundMovie(RollbackPageBase* startPage, bool pause);

// The workshop page.
void NewEdit(RollbackPageBase* editPage);
void ResetEdit(RollbackPageBase* editPage);
bool AddResFile(RollbackPageBase* editPage, const QString& path);
void ShowEditPreview(RollbackPageBase* editPage);
void StartAddResFile(RollbackPageBase* editPage, QStringList files);

// The import dialog: opens its computer page (at its first use only).
void ShowImportComputerPage(QDialog* importDlg);
// Returns the import dialog's camera page to its video tab.
void ResetImportCameraPage(QDialog* importDlg);
// Prepares the export dialog (type 2: plain export; 1: share export).
void InitExport(QDialog* exportDlg, int type, bool transcode);

// Deletes the cloud service client; the program's shutdown calls it.
void ReleaseCloudClient();

}  // namespace StudioPages

#endif  // STUDIO_PAGES_H
