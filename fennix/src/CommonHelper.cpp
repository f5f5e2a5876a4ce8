#include "CommonHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

bool IsSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

QString Join(QString folder, QString name) {
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.chop(1);
  while (!name.isEmpty() && IsSeparator(name.front())) name.remove(0, 1);
  if (folder.isEmpty()) return name;
  if (IsSeparator(folder.back())) return folder + name;  // the root
  return folder + QLatin1Char('/') + name;
}

// A real folder of this user that no one else can enter; tightened to 0700
// when it is ours but open to others.
bool IsPrivateFolder(const QByteArray& path) {
  struct stat st;
  if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) return false;
  return true;
}

}  // namespace

QString CommonHelper::GetUserFolder() {
  // Qt answers an empty path when TMPDIR names no folder: never a folder
  // relative to wherever the program was started from.
  const QString system = QDir::tempPath();
  if (system.isEmpty() || QDir::isRelativePath(system)) return QString();
  const QString shared = Join(system, QStringLiteral("NubraStudio-%1").arg(geteuid()));
  const QByteArray bytes = QFile::encodeName(shared);
  if ((mkdir(bytes.constData(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(bytes)) return shared;
  return QString();
}

namespace {

constexpr char kRunPrefix[] = "run-";

// The run folders this process made, by the user folder they lie in, each
// with the descriptor that holds its lock: a folder whose lock anyone can
// take belongs to a process that has ended.
struct RunFolder {
  QString user, path;
  int lock = -1;
};
QMutex g_runLock;
std::vector<RunFolder> g_runs;
// The folder of this process only, when there is no private user folder.
std::unique_ptr<QTemporaryDir> g_own;

// Opens the folder and takes its lock without waiting: the descriptor, or -1
// when another process holds it (or the folder cannot be opened).
int LockFolder(const QByteArray& path) {
  const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Removes the run folders in user that no running process holds (left by
// a run that crashed); those of running instances stay.
void RemoveEndedRuns(const QString& user) {
  const QStringList names =
      QDir(user).entryList({QString::fromLatin1(kRunPrefix) + "*"}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QString& name : names) {
    const QString path = Join(user, name);
    const QByteArray bytes = QFile::encodeName(path);
    if (!IsPrivateFolder(bytes)) continue;
    const int fd = LockFolder(bytes);
    if (fd < 0) continue;
    QDir(path).removeRecursively();
    close(fd);
  }
}

}  // namespace

QString CommonHelper::GetUserTempPath() {
  const QString user = GetUserFolder();
  QMutexLocker guard(&g_runLock);
  if (user.isEmpty()) {
    // No private user folder (TMPDIR names none, or someone else holds the
    // name): a folder of this process only, kept to its end.
    const QString system = QDir::tempPath();
    if (system.isEmpty() || QDir::isRelativePath(system)) return QString();
    if (!g_own) g_own.reset(new QTemporaryDir(Join(system, QStringLiteral("NubraStudio-XXXXXX"))));
    return g_own->isValid() ? g_own->path() : QString();
  }
  for (RunFolder& run : g_runs) {
    if (run.user != user) continue;
    if (QFileInfo(run.path).isDir()) return run.path;
    // Removed under the process (by the user): made again.
    close(run.lock);
    run = g_runs.back();
    g_runs.pop_back();
    break;
  }
  RemoveEndedRuns(user);
  // Made under another name and locked before it takes its run name: an
  // instance starting meanwhile never finds it unlocked and takes it for
  // one whose process has ended.
  QByteArray made = QFile::encodeName(Join(user, QStringLiteral("new-XXXXXX")));
  if (!mkdtemp(made.data())) return QString();
  const int lock = LockFolder(made);
  const QByteArray named = QFile::encodeName(Join(user, QString::fromLatin1(kRunPrefix))) +
                           made.mid(made.size() - 6);
  if (lock < 0 || rename(made.constData(), named.constData()) != 0) {
    if (lock >= 0) close(lock);
    rmdir(made.constData());
    return QString();
  }
  RunFolder run;
  run.user = user;
  run.path = QFile::decodeName(named);
  run.lock = lock;
  g_runs.push_back(run);
  return run.path;
}

bool CommonHelper::RemoveUserTempPath() {
  const QString user = GetUserFolder();
  QMutexLocker guard(&g_runLock);
  if (user.isEmpty()) {
    // The folder of this process only, if one was made.
    if (!g_own || !g_own->isValid()) return true;
    const bool removed = g_own->remove();
    g_own.reset();
    return removed;
  }
  for (size_t i = 0; i < g_runs.size(); ++i) {
    if (g_runs[i].user != user) continue;
    const bool removed = QDir(g_runs[i].path).removeRecursively();
    close(g_runs[i].lock);
    g_runs.erase(g_runs.begin() + static_cast<std::ptrdiff_t>(i));
    return removed;
  }
  return true;
}

QString CommonHelper::LinkFolderAndFileName(const QString& folder, const QString& name) { return Join(folder, name); }

QString CommonHelper::LinkFolderChildDirectory(const QString& folder, const QString& child) {
  return Join(folder, child);
}

QString CommonHelper::GetFileNameFormPath(const QString& path) {
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString CommonHelper::GetFolderFromPath(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QString();
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString CommonHelper::ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

bool CommonHelper::SetTextLabelElidedText(QLabel* label, const QString& text) {
  if (!label) return false;
  const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, label->width());
  label->setText(shown);
  label->setToolTip(shown == text ? QString() : text);
  return true;
}

bool CommonHelper::IsFileExist(const QString& path, bool* exists) {
  if (!exists) return false;
  *exists = !path.isEmpty() && QFileInfo(path).isFile();
  return *exists;
}

bool CommonHelper::LoadPictureWithin(const QString& path, const QSize& bound, Qt::AspectRatioMode mode, QImage* out,
                                     QSize* fullSize) {
  if (out == nullptr || bound.isEmpty()) return false;
  QImageReader reader(path);
  // A photo comes out the way the camera's recorded orientation shows it;
  // the size and the bound are those of the picture as shown, the scaled
  // size the reader takes is that of the picture as stored.
  reader.setAutoTransform(true);
  const bool quarterTurn = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize stored = reader.size();
  const QSize size = quarterTurn ? stored.transposed() : stored;
  if (fullSize) *fullSize = size;
  if (size.isEmpty()) return false;
  if (size.width() > bound.width() || size.height() > bound.height()) {
    const QSize scaled = size.scaled(bound, mode).expandedTo(QSize(1, 1));
    reader.setScaledSize(quarterTurn ? scaled.transposed() : scaled);
  }
  QImage picture;
  if (!reader.read(&picture) || picture.isNull()) return false;
  *out = picture;
  return true;
}
