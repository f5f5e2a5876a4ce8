// CPexoApplication: the program's application object. It loads the skin
// plug-in (whose loading registers the language tables, pictures and style
// sheets), keeps the program to one instance per user, starts and stops
// logging and installs the crash handler.
//
// One instance per user: the first start listens on a local socket in the
// user's own folder (CommonHelper::GetUserFolder, owner-only, which also
// holds each instance's temporary folder); a later start that
// can connect to it sends one line, "raise", sets IsRunning and leaves. The
// running instance reads that line as it arrives (never waiting on the peer,
// whose connection it drops after half a second) and emits raiseRequested.
//
// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, a terminal's Ctrl-C)
// end the program through its event loop once InstallQuitSignals ran: the
// handler only writes to a pipe, whose reading end the event loop watches.
//
// GUI thread only.
#ifndef PEXO_APPLICATION_H
#define PEXO_APPLICATION_H

#include <QApplication>
#include <QString>

class QLocalServer;
class QSocketNotifier;

class CPexoApplication : public QApplication {
  Q_OBJECT

 public:
  // name is the application name and names the instance socket.
  CPexoApplication(int& argc, char** argv, const QString& name);
  ~CPexoApplication() override;

  // True when another instance of this user was running at construction
  // (it was asked to raise its window).
  bool IsRunning() const { return running_; }

  // Makes SIGTERM, SIGINT and SIGHUP end every event loop (exit code 0), so
  // the program leaves exec() and releases its parts as after its window
  // closed. False when the pipe or a handler could not be set up.
  bool InstallQuitSignals();
  // True once a quit signal arrived.
  bool QuitBySignal() const { return quitting_; }

  // Loads <program folder>/skins/libLintaro.so; a missing or broken plug-in
  // leaves every text at its built-in default.
  void LoadSkinPlugin();
  // Adds <program folder>/plugins to Qt's library paths.
  void AddPluginLibraryPath();
  // Starts logging from <program folder>/log4cxx.properties; failures are not
  // reported.
  void InitLog();
  // Shuts logging down.
  void UninitLog();
  // Installs the crash handler with the report prefix "Tarnix_" + the
  // installed client version; the first use of CAppData.
  void InstallCrashHandler();
  // Installs the crash handler before anything else of the program runs
  // (before the application object, the skin and the settings, with the
  // prefix "Tarnix_"), so a crash in the start's first steps is reported
  // too; InstallCrashHandler later names the reports after the version.
  static void InstallStartCrashHandler();

  // The instance socket of name for this user: <user folder>/name, empty
  // when the user has no private folder (no single-instance check).
  static QString InstanceSocketPath(const QString& name);

 signals:
  // A later start asked for the running instance's window.
  void raiseRequested();

 public slots:
  void slotNewConnection();
  void slotAboutQuit();

 private:
  void On_QuitSignal();

  bool running_ = false;
  bool quitting_ = false;
  int signalFds_[2] = {-1, -1};
  QSocketNotifier* signalNotifier_ = nullptr;
  QString name_;
  QLocalServer* server_ = nullptr;
};

#endif  // PEXO_APPLICATION_H
