#include "private_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace shell
