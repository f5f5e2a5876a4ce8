#include "PrivateDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ossary.h"

namespace shell {

namespace {

bool OwnedWithMode(const QByteArray& path, mode_t type, mode_t mode) {
  struct stat st;
  if (stat(path.constData(), &st) != 0) return false;
  if ((st.st_mode & S_IFMT) != type || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 07777) != mode && chmod(path.constData(), mode) != 0) return false;
  return true;
}

}  // namespace

bool MakePrivateDir(const QString& path) {
  if (path.isEmpty()) return false;
  const QString parent = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(parent)) return false;
  const QByteArray native = QFile::encodeName(path);
  if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  return OwnedWithMode(native, S_IFDIR, 0700);
}

bool MakePrivateFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  close(fd);
  return OwnedWithMode(native, S_IFREG, 0600);
}

bool OwnedByUser(const QString& path) {
  struct stat st;
  return stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == geteuid();
}

bool ReplaceableFile(const QString& path) {
  struct stat st;
  if (lstat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool SaveFileAtomically(const QString& path, const QByteArray& bytes) {
  if (path.isEmpty() || !ReplaceableFile(path)) return false;
  QSaveFile file(path);
  // Never straight into the file: a failed write must leave the old one.
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (fchmod(file.handle(), 0600) != 0 || file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    file.commit();  // removes the temporary file
    return false;
  }
  return file.commit();
}

void LogError(const QString& text) { Ossary_Write(OSSARY_ERROR, "PLUG", (text + "\n").toUtf8().constData()); }

void LogInfo(const QString& text) { Ossary_Write(OSSARY_INFO, "PLUG", (text + "\n").toUtf8().constData()); }

}  // namespace shell
