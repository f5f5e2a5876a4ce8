// Shows a file in the desktop's file manager: the freedesktop FileManager1
// ShowItems call over D-Bus with the file's URI, so the manager opens its
// folder with the file selected. When no bus is there, or no file manager
// answers the call, the folder itself is opened through QDesktopServices.
// Paths travel only as URIs inside messages, never through a command line.
//
// GUI thread; the call is asynchronous and never blocks the caller.
#ifndef STUDIO_FOLDEROPENER_H
#define STUDIO_FOLDEROPENER_H

#include <QDBusConnection>
#include <QString>

class FolderOpener {
 public:
  static constexpr int kCallTimeoutMs = 5000;

  // Asks the file manager on bus to show the file at path; falls back to
  // opening the file's folder. False only for an empty path.
  static bool ShowFile(const QString& path, const QDBusConnection& bus = QDBusConnection::sessionBus());
};

#endif  // STUDIO_FOLDEROPENER_H
