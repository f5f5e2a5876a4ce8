/*
 * Reads the language number from the first LanguageType element under the root of
 * LanguageSetting.xml, and answers 2 when the file cannot be opened or parsed or the search finds
 * no such element.
 */
#include "LanguageSetting.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>

unsigned int ReadLanguageSettingType(const QString& programFolder) {
  const unsigned int kDefault = 2;
  QFile file(QDir(programFolder).filePath(QStringLiteral("LanguageSetting.xml")));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return kDefault;
  QDomDocument doc;
  const bool parsed = doc.setContent(&file, false);
  file.close();
  if (!parsed) return kDefault;
  for (QDomNode n = doc.documentElement().firstChild(); !n.isNull(); n = n.nextSibling()) {
    if (!n.isElement()) return kDefault;
    // A missing or non-numeric type gives 0, as toUInt does on failure.
    if (n.nodeName() == QLatin1String("LanguageType"))
      return n.toElement().attribute(QStringLiteral("type")).toUInt(nullptr, 10);
  }
  return kDefault;
}
