// The pages, dialogs and logout thread the main window's tests give it: pages
// of the right types that note what the window asks of them, a kept import
// dialog and export dialog that stand in for the real ones, and a logout
// thread that runs until a test lets it end.
#ifndef SHELL_TESTS_FAKE_PAGES_H
#define SHELL_TESTS_FAKE_PAGES_H

#include <QDialog>
#include <QStringList>
#include <QVector>

#include "StudioPages.h"

struct FakeLog {
  int newEdit = 0;
  int resetEdit = 0;
  int showEditPreview = 0;
  QStringList added;      // AddResFile
  QStringList analysed;   // StartAddResFile
  int importDialogs = 0;  // import dialogs made
  int computerPage = 0;   // ShowImportComputerPage
  int cameraReset = 0;
  int exportDialogs = 0;
  QVector<int> exportTypes;   // InitExport's type, per export
  bool logoutThread = false;  // CreateQuitThread makes one (it runs until EndLogout)
  bool helpDialogs = false;   // CreateHelpGuideFm makes a dialog
  int helpRuns = 0;
  int connectedPages = 0;          // ConnectStartPage and ConnectMediaEditPage
  int connectedExportDialogs = 0;  // ConnectExportDialog
  int connectedCommunityPages = 0;  // ConnectCommunityPages
  int shareDialogs = 0;             // publish dialogs made
  QStringList shared;               // StartShare: "path|name"
  QStringList ownAdded;             // AddOwnMediaFile
  int communityReloads = 0;
  int communityResets = 0;
  int communitySharePages = 0;
  // The workshop and export steps of publishing, in order: "new",
  // "add <path> <index> <before>", "export <type>", "reset", "delete all".
  QStringList steps;
  bool refuseTimeline = false;  // AddResFileToEditLineAt refuses the file
  // The movie the export dialog reports: set, an export is accepted (exec
  // returns 1) and names it; empty, every export is rejected.
  QString exportedMovie;
};

// What the fakes noted since the last Reset.
FakeLog& Fakes();
// Lets the logout threads made so far end.
void EndLogout();
// Clears the notes and deletes the logout threads made so far (they outlive
// their window, as the program's does).
void ResetFakes();

// The import dialog: its signal carries the chosen files.
class FakeImportDialog : public QDialog {
  Q_OBJECT

 public:
  using QDialog::QDialog;
 signals:
  void Sig_ImportFile(QVector<QString> files);
};

// The publish dialog: its signals are the real one's.
class FakeShareDialog : public QDialog {
  Q_OBJECT

 public:
  using QDialog::QDialog;
 signals:
  void signalShareSucToShowZemble();
  void signalShareFmToLogin();
  void signalShareFmClose();
};

// ShareRouteOf in the fakes: the real decision (ShareByPath::RouteOf) on
// names: "refused" in the file name is no movie, "foreign" one that this
// program did not export; anything else is the program's own.

#endif  // SHELL_TESTS_FAKE_PAGES_H
