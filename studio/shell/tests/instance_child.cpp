// The program's start as the tests see it: the application object with the
// instance name "Tarnix". With the argument "crash-at-start" it installs the
// start's crash handler as the program's first step does and crashes at once. A second instance prints "second" and returns 0 at
// once, as the program does. The first starts logging and the crash handler,
// prints
//   first skin=<0|1> log=<0|1> server=<socket path or ->
// (the skin's language tables registered, a log line accepted) and then
// answers commands on stdin, one a line:
//   ping   "pong <connections accepted> <connections still open>"
//   raised "raised <times a later start asked for the window>"
//   crash  aborts (the crash handler reports it)
//   quit   leaves the event loop; then prints "log=<0|1>" (a log line still
//          accepted after the quit) and returns 0.
// End of input quits too.
#include <QByteArray>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "CPexoApplication.h"
#include "ossary.h"

// Two findings of the address checker that are not this program's: Qt 5.15's
// offscreen platform never frees its screen objects at exit (a leak of the
// platform plug-in), and Debian's log4cxx frees its rolling file appender's
// private part through a pointer of another type when logging shuts down.
// The menu, dialog, guide and settings are leak-checked in the in-process tests.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0:new_delete_type_mismatch=0";
}

namespace {

bool LogAccepted(const char* text) { return Ossary_Write(OSSARY_INFO, "instance_child", text) == OSSARY_OK; }

}  // namespace

int main(int argc, char** argv) {
  // "crash-at-start": the program's first step, then a crash before the
  // application object exists.
  if (argc > 1 && std::strcmp(argv[1], "crash-at-start") == 0) {
    CPexoApplication::InstallStartCrashHandler();
    std::raise(SIGSEGV);
    return 1;
  }
  CPexoApplication app(argc, argv, "Tarnix");
  if (app.IsRunning()) {
    std::printf("second\n");
    return 0;
  }
  app.InitLog();
  app.InstallCrashHandler();

  QLocalServer* server = app.findChild<QLocalServer*>();
  int accepted = 0, raised = 0;
  QObject::connect(&app, &CPexoApplication::raiseRequested, [&raised] { ++raised; });
  if (server) QObject::connect(server, &QLocalServer::newConnection, [&accepted] { ++accepted; });
  const bool skin = QFile::exists(":/LanguageParser/Language_en.xml");
  std::printf("first skin=%d log=%d server=%s\n", skin, LogAccepted("started"),
              server && server->isListening() ? server->fullServerName().toUtf8().constData() : "-");
  std::fflush(stdout);

  QByteArray input;
  QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      notifier.setEnabled(false);
      app.quit();
      return;
    }
    input.append(buffer, static_cast<int>(n));
    for (int end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
      const QByteArray command = input.left(end);
      input.remove(0, end + 1);
      if (command == "ping") {
        const int open = server ? server->findChildren<QLocalSocket*>().size() : 0;
        std::printf("pong %d %d\n", accepted, open);
        std::fflush(stdout);
      } else if (command == "raised") {
        std::printf("raised %d\n", raised);
        std::fflush(stdout);
      } else if (command == "crash") {
        std::abort();
      } else if (command == "quit") {
        app.quit();
      }
    }
  });
  app.exec();
  std::printf("log=%d\n", LogAccepted("after quit"));
  return 0;
}
