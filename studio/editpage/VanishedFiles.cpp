#include "VanishedFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "CLanguageParser.h"

namespace {

// A time on the timeline as the ruler writes it.
QString RulerTime(uint32_t ms) {
  const uint32_t s = ms / 1000;
  return QString::asprintf("%02u:%02u:%02u", s / 3600, s % 3600 / 60, s % 60);
}

}  // namespace

QString VanishedFilesText(const QVector<VanishedFile>& files) {
  QStringList lines;
  for (const VanishedFile& file : files) {
    const QFileInfo info(file.path);
    const QString name = info.fileName(), folder = QDir::toNativeSeparators(info.absolutePath());
    QStringList slices;
    for (uint32_t start : file.clips)
      slices << LanguageText("IDS_TarnixStudio_GoneClipAt", "%1 处的视频片段").arg(RulerTime(start));
    for (uint32_t start : file.music)
      slices << LanguageText("IDS_TarnixStudio_GoneMusicAt", "%1 处的音乐").arg(RulerTime(start));
    if (slices.isEmpty()) {
      lines << LanguageText("IDS_TarnixStudio_FileGoneFromLibrary", "%1（位于 %2）已从素材库中移除。").arg(name, folder);
      continue;
    }
    QString list = slices.takeFirst();
    for (const QString& next : slices) list = LanguageText("IDS_TarnixStudio_GoneAnd", "%1、%2").arg(list, next);
    lines << LanguageText("IDS_TarnixStudio_FileGoneWithSlices", "%1（位于 %2）已从素材库中移除，时间线上的%3也随之删除。")
                 .arg(name, folder, list);
  }
  return lines.join(QLatin1Char('\n'));
}
