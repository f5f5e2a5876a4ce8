// A private X server for the program's tests: Xvfb on a free display, told
// by the server itself (-displayfd), stopped with the object. The install
// script installs Xvfb, so a display without a name (no server, or one that
// did not start) fails the test that needs it.
#pragma once

#include <QProcess>
#include <QString>

class VirtualDisplay {
 public:
  VirtualDisplay() {
    server_.setProgram("Xvfb");
    server_.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    server_.start();
    if (!server_.waitForStarted(10000)) return;
    while (!server_.canReadLine() && server_.waitForReadyRead(20000)) {
    }
    const QByteArray number = server_.readLine().trimmed();
    if (!number.isEmpty()) name_ = ":" + QString::fromLatin1(number);
  }
  ~VirtualDisplay() {
    server_.terminate();
    if (!server_.waitForFinished(10000)) server_.kill();
  }
  const QString& Name() const { return name_; }

 private:
  QProcess server_;
  QString name_;
};
