#include "CPexoApplication.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPluginLoader>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CAppData.h"
#include "CommonHelper.h"
#include "CrashHandler.h"
#include "PrivateDir.h"
#include "ossary.h"

namespace {

const int kProbeMs = 200;  // how long a start waits for a running instance
const int kSendMs = 1000;  // how long a later start waits to hand over its message
const int kPeerMs = 500;   // how long the running instance listens to a later start
// A later start's message: raise the window.
const char kRaiseMessage[] = "raise\n";
const qint64 kMaxMessageBytes = 64;

// The write end of the pipe the quit signals go through; -1 before set-up.
volatile sig_atomic_t g_signalFd = -1;

// Runs in the signal's context: only write(2), which is async-signal-safe.
void OnQuitSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (g_signalFd >= 0) {
    const ssize_t n = write(g_signalFd, &byte, 1);
    (void)n;  // a full pipe has a quit pending already
  }
  errno = saved;
}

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
      // Another instance answers: ask it to show its window, then leave (the
      // probe closes as the constructor returns).
      running_ = true;
      probe.write(kRaiseMessage);
      probe.waitForBytesWritten(kSendMs);
      probe.disconnectFromServer();
      if (probe.state() != QLocalSocket::UnconnectedState) probe.waitForDisconnected(kSendMs);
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
  if (signalNotifier_) {
    // Back to the default: a signal after this point ends the process.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) std::signal(sig, SIG_DFL);
    g_signalFd = -1;
    delete signalNotifier_;
    signalNotifier_ = nullptr;
    close(signalFds_[0]);
    close(signalFds_[1]);
  }
}

QString CPexoApplication::InstanceSocketPath(const QString& name) {
  // The user's own folder, the one that holds each instance's temporary
  // folder: one user is the same for both. It is given only when it belongs
  // to this user and nobody else may enter it, so no other user can answer
  // for this user's instance or take its socket.
  const QString folder = CommonHelper::GetUserFolder();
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

void CPexoApplication::InstallStartCrashHandler() { InstallCrashDumpHandler("Tarnix_"); }

void CPexoApplication::slotNewConnection() {
  if (!server_) return;
  // A later start sends one short message. It is read as it arrives, never
  // waited for: a peer that sends nothing or keeps the connection open must
  // not stall the GUI thread, and it is dropped after kPeerMs.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine() && socket->bytesAvailable() < kMaxMessageBytes) return;  // more to come
      if (socket->readLine(kMaxMessageBytes) == QByteArray(kRaiseMessage)) {
        shell::LogInfo("a later start asks for the window");
        emit raiseRequested();
      }
      socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kPeerMs, socket, [socket] { socket->abort(); });
  }
}

bool CPexoApplication::InstallQuitSignals() {
  if (signalNotifier_) return true;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return false;
  signalFds_[0] = fds[0];
  signalFds_[1] = fds[1];
  g_signalFd = fds[1];
  signalNotifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, &CPexoApplication::On_QuitSignal);
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  bool ok = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ok = sigaction(sig, &action, nullptr) == 0 && ok;
  return ok;
}

void CPexoApplication::On_QuitSignal() {
  unsigned char sig = 0;
  while (read(signalFds_[0], &sig, 1) == 1) {
    shell::LogInfo(QString("signal %1: the program ends").arg(sig));
    quitting_ = true;
  }
  // Every event loop ends, a modal dialog's included; the program then
  // releases its parts in order as after its window was closed.
  if (quitting_) QCoreApplication::exit(0);
}

void CPexoApplication::slotAboutQuit() { UninitLog(); }
