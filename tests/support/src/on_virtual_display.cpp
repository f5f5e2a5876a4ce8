// Runs a test program on a private X server of its own: the one way the
// tests get an X server (virtual_display.h), for programs that a test entry
// runs whole. Usage: studio_on_virtual_display <program> [arguments...]
// The program's output passes through, and its exit status is this one's.
// No server is a failure (status 1, with the server's answer), never a skip.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdio>

#include "virtual_display.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: studio_on_virtual_display <program> [arguments...]\n");
    return 2;
  }
  VirtualDisplay display;
  if (display.Name().isEmpty()) {
    std::fprintf(stderr, "no virtual X server: %s\n", display.Failure().c_str());
    return 1;
  }
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display.Name());
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.setInputChannelMode(QProcess::ForwardedInputChannel);
  program.start(args.at(1), args.mid(2));
  if (!program.waitForStarted(-1)) {
    std::fprintf(stderr, "%s could not be started: %s\n", qPrintable(args.at(1)), qPrintable(program.errorString()));
    return 1;
  }
  program.waitForFinished(-1);
  if (program.exitStatus() == QProcess::CrashExit) {
    std::fprintf(stderr, "%s crashed\n", qPrintable(args.at(1)));
    return 1;
  }
  return program.exitCode();
}
