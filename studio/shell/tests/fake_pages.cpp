#include "fake_pages.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include "MediaEditStudio.h"

#include <memory>
#include <vector>

namespace {

// The logout threads run until the gate opens; a started thread runs on
// until then, whatever the window does.
QMutex gateLock;
QWaitCondition gateOpened;
bool gateOpen = false;

class GatedThread : public QThread {
 protected:
  void run() override {
    QMutexLocker hold(&gateLock);
    while (!gateOpen) gateOpened.wait(&gateLock);
  }
};

void SetGate(bool open) {
  QMutexLocker hold(&gateLock);
  gateOpen = open;
  if (open) gateOpened.wakeAll();
}

FakeLog log;
std::vector<std::unique_ptr<QThread>> threads;

}  // namespace

FakeLog& Fakes() { return log; }

void EndLogout() { SetGate(true); }

void ResetFakes() {
  SetGate(true);
  for (auto& thread : threads) thread->wait();
  threads.clear();
  SetGate(false);
  log = FakeLog();
}

namespace StudioPages {

RollbackPageBase* CreateStartPage(QWidget* stack) { return new StudioPlaceholderPage(kPageTypeStart, stack); }
RollbackPageBase* CreateMediaEditPage(QWidget* stack, MediaEditStudio*) {
  return new StudioPlaceholderPage(kPageTypeMediaEdit, stack);
}
QWidget* CreateMediaOwnPage(QWidget* stack) { return new QWidget(stack); }
QWidget* CreateMediaZemblePage(QWidget* stack) { return new QWidget(stack); }
QWidget* CreateCheckVersionFm(MediaEditStudio*) { return nullptr; }

QDialog* CreateHelpGuideFm(MediaEditStudio* window) {
  if (!log.helpDialogs) return nullptr;
  ++log.helpRuns;
  auto* dialog = new QDialog(window);
  QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
  return dialog;
}

QDialog* CreateImportDialog(MediaEditStudio* window) {
  ++log.importDialogs;
  return new FakeImportDialog(window);
}

QDialog* CreateExportDialog(MediaEditStudio* window, RollbackPageBase*) {
  ++log.exportDialogs;
  return new QDialog(window);
}

QThread* CreateQuitThread() {
  if (!log.logoutThread) return nullptr;
  threads.push_back(std::make_unique<GatedThread>());
  return threads.back().get();
}

void ConnectStartPage(RollbackPageBase*, MediaEditStudio*) { ++log.connectedPages; }
void ConnectMediaEditPage(RollbackPageBase*, MediaEditStudio*) { ++log.connectedPages; }
void ConnectImportDialog(QDialog* dialog, MediaEditStudio* window) {
  QObject::connect(qobject_cast<FakeImportDialog*>(dialog), &FakeImportDialog::Sig_ImportFile, window,
                   &MediaEditStudio::On_ImportFiles);
}
void ConnectExportDialog(QDialog*, MediaEditStudio*, RollbackPageBase*) { ++log.connectedExportDialogs; }
QDialog* CreateShareDialog(MediaEditStudio* window) {
  ++log.shareDialogs;
  auto* dialog = new FakeShareDialog(window);
  QObject::connect(dialog, &FakeShareDialog::signalShareSucToShowZemble, window,
                   &MediaEditStudio::On_ShowMediaZemblePageByShare);
  QObject::connect(dialog, &FakeShareDialog::signalShareFmToLogin, window, &MediaEditStudio::On_LoginByMediaShare);
  QObject::connect(dialog, &FakeShareDialog::signalShareFmClose, window, &MediaEditStudio::On_ShareDlgClose);
  return dialog;
}
void ConnectCommunityPages(QWidget*, QWidget*, MediaEditStudio*) { ++log.connectedCommunityPages; }
void StartShare(QDialog* dialog, const QString& path, const QString& name) {
  log.shared.append(path + "|" + name);
  dialog->show();
}
ShareRoute ShareRouteOf(const QString& path, EditOperator*) {
  return ShareByPath::RouteOf(!path.contains("refused"), !path.contains("foreign"), path);
}
void AddOwnMediaFile(QWidget*, const QString& path) { log.ownAdded.append(path); }
void ReloadCommunityPage(QWidget*) { ++log.communityReloads; }
void ResetCommunityPage(QWidget*) { ++log.communityResets; }
void LoadCommunitySharePage(QWidget*) { ++log.communitySharePages; }
void ShowClientPanel(RollbackPageBase*, bool) {}
void PauseBackgroundMovie(RollbackPageBase*, bool) {}
void NewEdit(RollbackPageBase*) {
  ++log.newEdit;
  log.steps.append("new");
}
void ResetEdit(RollbackPageBase*) {
  ++log.resetEdit;
  log.steps.append("reset");
}
bool AddResFileToEditLineAt(RollbackPageBase*, const QString& path, int index, bool before) {
  log.steps.append(QString("add %1 %2 %3").arg(path).arg(index).arg(before));
  return !log.refuseTimeline;
}
void DeleteAllSlice(RollbackPageBase*) { log.steps.append("delete all"); }
bool AddResFile(RollbackPageBase*, const QString& path) {
  log.added.append(path);
  return true;
}
void ShowEditPreview(RollbackPageBase*) { ++log.showEditPreview; }
void StartAddResFile(RollbackPageBase*, QStringList files) { log.analysed += files; }
void ShowImportComputerPage(QDialog*) { ++log.computerPage; }
void ResetImportCameraPage(QDialog*) { ++log.cameraReset; }
void InitExport(QDialog* dialog, int type, bool) {
  log.exportTypes.append(type);
  log.steps.append(QString("export %1").arg(type));
  QMetaObject::invokeMethod(dialog, log.exportedMovie.isEmpty() ? "reject" : "accept", Qt::QueuedConnection);
}
QString GetExportFilePath(QDialog*) { return log.exportedMovie; }
void ReleaseCloudClient() {}

}  // namespace StudioPages
