#include "WritableFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "CAppData.h"
#include "CLanguageParser.h"
#include "CommonHelper.h"

bool CanWriteIn(const QString& folder) {
  if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-probe-XXXXXX")));
  return probe.open();  // removed as it goes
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
  if (!temp.isEmpty()) found.append({temp, QStringLiteral("temporary files")});
  CAppData* app = CAppData::GetInstance();
  if (!app) return found;
  const struct {
    QString folder;
    const char* use;
  } folders[] = {{app->GetConfigPath(), "settings"},
                 {app->GetTempPath(), "temporary pictures"},
                 {app->GetCurrentMediaPath(), "movies"}};
  for (const auto& f : folders) {
    if (!CanWriteIn(f.folder))
      found.append({f.folder.isEmpty() ? QDir::homePath() : f.folder, QString::fromLatin1(f.use)});
  }
  return found;
}

QString CannotWriteText(const QString& folder) {
  return LanguageText("IDS_TarnixStudio_CannotWriteFolder",
                      "无法写入 %1。在该文件夹可写之前，需要它的内容无法生成。")
      .arg(QDir::toNativeSeparators(folder));
}
