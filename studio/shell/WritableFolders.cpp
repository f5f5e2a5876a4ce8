#include "WritableFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "CAppData.h"
#include "CLanguageParser.h"
#include "CommonHelper.h"

namespace {

bool TakesNewFiles(const QString& folder) {
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-probe-XXXXXX")));
  return probe.open();  // removed as it goes
}

}  // namespace

bool CanWriteIn(const QString& folder) {
  if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
  return TakesNewFiles(folder);
}

bool CouldWriteIn(const QString& folder) {
  if (folder.isEmpty()) return false;
  QFileInfo at(QDir::cleanPath(QDir(folder).absolutePath()));
  while (!at.exists() && !at.isRoot()) at = QFileInfo(at.absolutePath());
  return at.isDir() && TakesNewFiles(at.absoluteFilePath());
}

QString UnwritableTemporaryFolder() {
  // The user's temporary folder is made under the system's; when it cannot
  // be, the system's is the one to name (as TMPDIR gives it when it names no
  // folder).
  const QString temp = CommonHelper::GetUserTempPath();
  if (!temp.isEmpty() && CanWriteIn(temp)) return QString();
  if (!temp.isEmpty()) return temp;
  QString system = QDir::tempPath();
  if (system.isEmpty()) system = qEnvironmentVariable("TMPDIR");
  return system;
}

QVector<UnwritableFolder> FindUnwritableFolders() {
  QVector<UnwritableFolder> found;
  const QString temp = UnwritableTemporaryFolder();
  if (!temp.isEmpty()) found.append({temp, QStringLiteral("temporary files"), CannotWriteText(temp)});
  CAppData* app = CAppData::GetInstance();
  if (!app) return found;
  const struct {
    QString folder;
    const char* use;
  } folders[] = {{app->GetConfigPath(), "settings"},
                 {app->GetTempPath(), "temporary pictures"},
                 {app->GetCurrentMediaPath(), "movies"}};
  for (const auto& f : folders) {
    if (CanWriteIn(f.folder)) continue;
    const QString folder = f.folder.isEmpty() ? QDir::homePath() : f.folder;
    const bool movies = f.folder == app->GetCurrentMediaPath();
    found.append({folder, QString::fromLatin1(f.use),
                  movies ? MovieFolderNotWritableText(folder) : CannotWriteText(folder)});
  }
  return found;
}

QString CannotWriteText(const QString& folder) {
  return LanguageText("IDS_TarnixStudio_CannotWriteFolder", "无法在 %1 中保存文件：该文件夹不可写入。")
      .arg(QDir::toNativeSeparators(folder));
}

QString MovieFolderNotWritableText(const QString& folder) {
  return LanguageText("IDS_TarnixStudio_MovieFolderNotWritable",
                      "无法将影片保存到 %1，因为该文件夹不可写入。请在“设置”中另选一个文件夹。")
      .arg(QDir::toNativeSeparators(folder));
}
