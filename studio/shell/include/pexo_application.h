// CPexoApplication: the program's application object. It loads the skin
// plug-in (whose loading registers the language tables, pictures and style
// sheets), keeps the program to one instance per user, starts and stops
// logging and installs the crash handler.
//
// One instance per user: the first start listens on a local socket in the
// user's own runtime folder ($XDG_RUNTIME_DIR, owner-only); a later start that
// can connect to it sets IsRunning and leaves. Nothing is ever sent over the
// connection, and the running instance closes it at once without waiting on
// it, so a second start leaves the running instance as it was.
//
// GUI thread only.
#ifndef PEXO_APPLICATION_H
#define PEXO_APPLICATION_H

#include <QApplication>
#include <QString>

class QLocalServer;

class CPexoApplication : public QApplication {
  Q_OBJECT

 public:
  // name is the application name and names the instance socket.
  CPexoApplication(int& argc, char** argv, const QString& name);
  ~CPexoApplication() override;

  // True when another instance of this user was running at construction.
  bool IsRunning() const { return running_; }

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

  // The instance socket of name for this user: <runtime folder>/name, empty
  // when the user has no private runtime folder (no single-instance check).
  static QString InstanceSocketPath(const QString& name);

 public slots:
  void slotNewConnection();
  void slotAboutQuit();

 private:
  bool running_ = false;
  QString name_;
  QLocalServer* server_ = nullptr;
};

#endif  // PEXO_APPLICATION_H
