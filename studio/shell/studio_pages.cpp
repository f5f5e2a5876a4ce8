// The pages and dialogs of the program as it stands: the start page and the
// export dialog are the real ones; the workshop page, the my-movies and
// community pages are plain pages for now; the help and import dialogs, the
// about dialog and the logout thread are not there yet, so their actions do
// nothing.
#include "studio_pages.h"

#include <QDialog>
#include <QThread>

#include "ExportIncludeTitleDlg.h"
#include "MainStartPage.h"
#include "media_edit_studio.h"

namespace StudioPages {

RollbackPageBase* CreateStartPage(QWidget* stack) { return new MainStartPage(stack); }

RollbackPageBase* CreateMediaEditPage(QWidget* stack, MediaEditStudio*) {
  return new StudioPlaceholderPage(kPageTypeMediaEdit, stack);
}

QWidget* CreateMediaOwnPage(QWidget* stack) { return new QWidget(stack); }

QWidget* CreateMediaZemblePage(QWidget* stack) { return new QWidget(stack); }

QWidget* CreateCheckVersionFm(MediaEditStudio*) { return nullptr; }
QDialog* CreateHelpGuideFm(MediaEditStudio*) { return nullptr; }
QDialog* CreateImportDialog(MediaEditStudio*) { return nullptr; }
QDialog* CreateExportDialog(MediaEditStudio* window) { return new ExportIncludeTitleDlg(window); }
QThread* CreateQuitThread() { return nullptr; }

void ShowClientPanel(RollbackPageBase* startPage, bool show) {
  if (auto* page = qobject_cast<MainStartPage*>(startPage)) page->ShowClientPanel(show);
}
void PauseBackgroundMovie(RollbackPageBase* startPage, bool pause) {
  if (auto* page = qobject_cast<MainStartPage*>(startPage)) page->PauseBackgroundMovie(pause);
}

void NewEdit(RollbackPageBase*) {}
void ResetEdit(RollbackPageBase*) {}
bool AddResFile(RollbackPageBase*, const QString&) { return false; }
void ShowEditPreview(RollbackPageBase*) {}
void StartAddResFile(RollbackPageBase*, QStringList) {}

void ShowImportComputerPage(QDialog*) {}
void ResetImportCameraPage(QDialog*) {}
void InitExport(QDialog* exportDlg, int type, bool transcode) {
  if (auto* dialog = qobject_cast<ExportIncludeTitleDlg*>(exportDlg)) dialog->InitExport(type, transcode);
}

void ReleaseCloudClient() {}

}  // namespace StudioPages
