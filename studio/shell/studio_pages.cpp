// The pages and dialogs of the program as it stands: the start page, the
// workshop (edit) page, the export dialog and the help guide are the real
// ones; the my-movies and community pages are plain pages for now; the import
// dialog, the about dialog and the logout thread are not there yet, so their
// actions do nothing.
#include "studio_pages.h"

#include <QDialog>
#include <QThread>

#include "ExportIncludeTitleDlg.h"
#include "MainStartPage.h"
#include "MediaEditPage.h"
#include "help_guide_fm.h"
#include "media_edit_studio.h"

namespace StudioPages {

RollbackPageBase* CreateStartPage(QWidget* stack) { return new MainStartPage(stack); }

RollbackPageBase* CreateMediaEditPage(QWidget* stack, MediaEditStudio* window) {
  auto* page = new MediaEditPage(stack);
  page->SetStudioWnd(window);
  return page;
}

QWidget* CreateMediaOwnPage(QWidget* stack) { return new QWidget(stack); }

QWidget* CreateMediaZemblePage(QWidget* stack) { return new QWidget(stack); }

QWidget* CreateCheckVersionFm(MediaEditStudio*) { return nullptr; }
QDialog* CreateHelpGuideFm(MediaEditStudio* window) { return new CHelpGuideFm(window); }
QDialog* CreateImportDialog(MediaEditStudio*) { return nullptr; }
QDialog* CreateExportDialog(MediaEditStudio* window) { return new ExportIncludeTitleDlg(window); }
QThread* CreateQuitThread() { return nullptr; }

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
void ShowEditPreview(RollbackPageBase* editPage) {
  if (auto* page = qobject_cast<MediaEditPage*>(editPage)) page->ShowEditPreview();
}
void StartAddResFile(RollbackPageBase* editPage, QStringList files) {
  QList<QString> list = files;
  if (auto* page = qobject_cast<MediaEditPage*>(editPage)) page->On_StartAddResFile(list);
}

void ShowImportComputerPage(QDialog*) {}
void ResetImportCameraPage(QDialog*) {}
void InitExport(QDialog* exportDlg, int type, bool transcode) {
  if (auto* dialog = qobject_cast<ExportIncludeTitleDlg*>(exportDlg)) dialog->InitExport(type, transcode);
}

void ReleaseCloudClient() {}

}  // namespace StudioPages
