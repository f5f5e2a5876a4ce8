// A private X server for the program's tests: Xvfb on a free display, told
// by the server itself (-displayfd), stopped with the object. The install
// script installs Xvfb, so a display without a name (no server, or one that
// did not start) fails the test that needs it; Failure() then says why, with
// the server's own messages and how it ended.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <string>

class VirtualDisplay {
 public:
  VirtualDisplay() {
    server_.setProgram("Xvfb");
    server_.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    QElapsedTimer clock;
    clock.start();
    server_.start();
    if (!server_.waitForStarted(kWaitMs)) {
      failure_ = "Xvfb could not be started: " + server_.errorString().toStdString();
      return;
    }
    // The server writes its display number once it accepts clients. On a
    // loaded machine that can take a while; a server that ends first or stays
    // silent is reported with what it said.
    while (!server_.canReadLine()) {
      const qint64 left = kWaitMs - clock.elapsed();
      if (left <= 0 || !server_.waitForReadyRead(static_cast<int>(left))) break;
    }
    const QByteArray number = server_.readLine().trimmed();
    if (!number.isEmpty()) {
      name_ = ":" + QString::fromLatin1(number);
      return;
    }
    if (server_.state() == QProcess::NotRunning) {
      failure_ = server_.exitStatus() == QProcess::CrashExit
                     ? "Xvfb crashed after " + std::to_string(clock.elapsed()) + " ms"
                     : "Xvfb ended with status " + std::to_string(server_.exitCode()) + " after " +
                           std::to_string(clock.elapsed()) + " ms";
    } else {
      failure_ = "Xvfb gave no display number in " + std::to_string(clock.elapsed()) + " ms";
    }
    failure_ += ", without a display number; it said:\n" + server_.readAllStandardError().toStdString();
  }
  ~VirtualDisplay() {
    server_.terminate();
    if (!server_.waitForFinished(10000)) server_.kill();
  }
  // The display's name (":N"), empty when no server could be had.
  const QString& Name() const { return name_; }
  // Why there is no display: the server's answer and how it ended.
  const std::string& Failure() const { return failure_; }

 private:
  static constexpr qint64 kWaitMs = 60000;
  QProcess server_;
  QString name_;
  std::string failure_;
};
