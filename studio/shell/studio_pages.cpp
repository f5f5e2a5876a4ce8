// The pages and dialogs of the program as it stands: the start page, the
// workshop page, the my-movies and community pages are plain pages for now;
// the help, import and export dialogs, the about dialog and the logout thread
// are not there yet, so their actions do nothing.
#include "studio_pages.h"

#include <QDialog>
#include <QThread>

namespace StudioPages {

RollbackPageBase* CreateStartPage(QWidget* stack) { return new StudioPlaceholderPage(kPageTypeStart, stack); }

RollbackPageBase* CreateMediaEditPage(QWidget* stack, MediaEditStudio*) {
  return new StudioPlaceholderPage(kPageTypeMediaEdit, stack);
}

QWidget* CreateMediaOwnPage(QWidget* stack) { return new QWidget(stack); }

QWidget* CreateMediaZemblePage(QWidget* stack) { return new QWidget(stack); }

QWidget* CreateCheckVersionFm(MediaEditStudio*) { return nullptr; }
QDialog* CreateHelpGuideFm(MediaEditStudio*) { return nullptr; }
QDialog* CreateImportDialog(MediaEditStudio*) { return nullptr; }
QDialog* CreateExportDialog(MediaEditStudio*) { return nullptr; }
QThread* CreateQuitThread() { return nullptr; }

void ShowClientPanel(RollbackPageBase*, bool) {}
void PauseBackgroundMovie(RollbackPageBase*, bool) {}

void NewEdit(RollbackPageBase*) {}
void ResetEdit(RollbackPageBase*) {}
bool AddResFile(RollbackPageBase*, const QString&) { return false; }
void ShowEditPreview(RollbackPageBase*) {}
void StartAddResFile(RollbackPageBase*, QStringList) {}

void ShowImportComputerPage(QDialog*) {}
void ResetImportCameraPage(QDialog*) {}
void InitExport(QDialog*, int, bool) {}

void ReleaseCloudClient() {}

}  // namespace StudioPages
