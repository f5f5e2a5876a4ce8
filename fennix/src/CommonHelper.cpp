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

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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

QString CommonHelper::GetUserTempPath() {
  // Qt answers an empty path when TMPDIR names no folder: never a folder
  // relative to wherever the program was started from.
  const QString system = QDir::tempPath();
  if (system.isEmpty() || QDir::isRelativePath(system)) return QString();
  const QString shared = Join(system, QStringLiteral("NubraStudio-%1").arg(geteuid()));
  const QByteArray bytes = QFile::encodeName(shared);
  if ((mkdir(bytes.constData(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(bytes)) return shared;
  // Someone else holds the name: a folder of this process only, kept to its end.
  static QMutex lock;
  QMutexLocker guard(&lock);
  static std::unique_ptr<QTemporaryDir> own;
  if (!own) own.reset(new QTemporaryDir(Join(system, QStringLiteral("NubraStudio-XXXXXX"))));
  return own->isValid() ? own->path() : QString();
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
