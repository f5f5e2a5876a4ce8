#include "FolderOpener.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {

const char kService[] = "org.freedesktop.FileManager1";
const char kObject[] = "/org/freedesktop/FileManager1";
const char kInterface[] = "org.freedesktop.FileManager1";

}  // namespace

bool FolderOpener::ShowFile(const QString& path, const QDBusConnection& bus) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return true;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kInterface, "ShowItems");
  const QString uri = QString::fromLatin1(QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded());
  call << QStringList{uri} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* done) {
    // No file manager owns the name (or it failed): open the folder instead.
    if (done->isError()) QDesktopServices::openUrl(folder);
    done->deleteLater();
  });
  return true;
}
