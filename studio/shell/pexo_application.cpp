#include "pexo_application.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPluginLoader>
#include <QStandardPaths>

#include "appdata.h"
#include "crash_handler.h"
#include "ossary.h"

namespace {

const int kProbeMs = 200;  // how long a start waits for a running instance

}  // namespace

CPexoApplication::CPexoApplication(int& argc, char** argv, const QString& name)
    : QApplication(argc, argv), name_(name) {
  QCoreApplication::setApplicationName(name);
  LoadSkinPlugin();

  // Without a private folder for the socket this instance runs unchecked,
  // as the first one.
  const QString socketPath = InstanceSocketPath(name);
  if (!socketPath.isEmpty()) {
    QLocalSocket probe;
    probe.connectToServer(socketPath, QIODevice::ReadWrite);
    if (probe.waitForConnected(kProbeMs)) {
      // Another instance answers: say nothing and leave (the probe closes as
      // the constructor returns).
      running_ = true;
      return;
    }
    server_ = new QLocalServer(this);
    connect(server_, &QLocalServer::newConnection, this, &CPexoApplication::slotNewConnection);
    if (!server_->listen(socketPath) && server_->serverError() == QAbstractSocket::AddressInUseError) {
      // A socket left behind by an instance that did not close it (a crash).
      QLocalServer::removeServer(socketPath);
      server_->listen(socketPath);
    }
  }
  connect(this, &QCoreApplication::aboutToQuit, this, &CPexoApplication::slotAboutQuit);
  AddPluginLibraryPath();
}

CPexoApplication::~CPexoApplication() {
  if (server_) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
}

QString CPexoApplication::InstanceSocketPath(const QString& name) {
  // Qt gives the runtime folder only when it belongs to this user and nobody
  // else may enter it, so no other user can answer for this user's instance
  // or take its socket.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty() || name.isEmpty()) return QString();
  return folder + "/" + name;
}

void CPexoApplication::LoadSkinPlugin() {
  QPluginLoader loader(QCoreApplication::applicationDirPath() + "/skins/libLintaro.so");
  // Loading alone registers the skin's resources; the library stays loaded
  // after the loader goes (Qt's default load hints keep it).
  if (!loader.isLoaded()) loader.load();
}

void CPexoApplication::AddPluginLibraryPath() {
  // The program's own folder, never one relative to the current directory.
  QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + "/plugins");
}

void CPexoApplication::InitLog() {
  Ossary_Init(QFile::encodeName(QCoreApplication::applicationDirPath() + "/log4cxx.properties").constData());
}

void CPexoApplication::UninitLog() { Ossary_Shutdown(); }

void CPexoApplication::InstallCrashHandler() {
  QString prefix = "Tarnix_";
  if (CAppData* settings = CAppData::GetInstance()) prefix += settings->GetClientVersion();
  InstallCrashDumpHandler(prefix.toUtf8().constData());
}

void CPexoApplication::slotNewConnection() {
  if (!server_) return;
  // A later start only checks that this instance is there and sends nothing.
  // Close its connection at once instead of waiting on it: a peer that keeps
  // it open must not stall the GUI thread.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    socket->abort();
    socket->deleteLater();
  }
}

void CPexoApplication::slotAboutQuit() { UninitLog(); }
