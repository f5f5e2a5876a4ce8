/*
 * Loads a language table from XML into a hash and answers key lookups from it. Each load replaces
 * the whole table together with its type, and the lookups and the edition test take the same
 * mutex, so other threads see either the old state or the new one.
 */
#include "CLanguageParser.h"

#include <QFile>
#include <QMutexLocker>
#include <QXmlStreamReader>

CLanguageParser* CLanguageParser::GetInstance() {
  static CLanguageParser instance;
  return &instance;
}

QString CLanguageParser::TablePath(int languageType) {
  switch (languageType) {
    case kChinese: return QStringLiteral(":/LanguageParser/Language_zh_chs.xml");
    case kGerman: return QStringLiteral(":/LanguageParser/Language_German.xml");
    case kItalian: return QStringLiteral(":/LanguageParser/Language_Italian.xml");
    default: return QStringLiteral(":/LanguageParser/Language_en.xml");
  }
}

bool CLanguageParser::LoadStringFile(int languageType) {
  QFile file(TablePath(languageType));
  // A file that fails to open is passed on as null, so the type is still recorded and the old
  // texts are cleared.
  return LoadStringTable(languageType, file.open(QIODevice::ReadOnly) ? &file : nullptr);
}

bool CLanguageParser::LoadStringTable(int languageType, QIODevice* table) {
  QHash<QString, QString> texts;
  bool ok = false;
  if (table != nullptr) {
    // <Language><String Key="...">text</String>...</Language>; the first
    // entry of a key counts.
    QXmlStreamReader xml(table);
    if (xml.readNextStartElement() && xml.name() == QLatin1String("Language")) {
      while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("String")) {
          const QString key = xml.attributes().value(QLatin1String("Key")).toString();
          // A child element inside a String raises a reader error here, which makes the whole
          // table fail.
          const QString text = xml.readElementText();
          if (!key.isEmpty() && !texts.contains(key)) texts.insert(key, text);
        } else {
          xml.skipCurrentElement();
        }
      }
      ok = !xml.hasError();
    }
  }
  // Parsing filled a local hash, so the lock is held only for the swap and lookups do not wait for
  // the reading.
  QMutexLocker guard(&lock_);
  type_ = languageType;
  texts_ = ok ? texts : QHash<QString, QString>();
  return ok;
}

bool CLanguageParser::Lookup(const char* key, QString* text) {
  if (!key) return false;
  QMutexLocker guard(&lock_);
  auto it = texts_.constFind(QString::fromUtf8(key));
  if (it == texts_.constEnd()) return false;
  *text = it.value();
  return true;
}

bool CLanguageParser::FindString(const char* key, QString& text, const QString& defaultText) {
  if (GetInstance()->Lookup(key, &text)) return true;
  text = defaultText;
  return false;
}

QString CLanguageParser::FindStringByID(const char* key, const QString& defaultText) {
  QString text;
  // A key stored with an empty text counts as found and gives the empty text, not the default.
  return Lookup(key, &text) ? text : defaultText;
}

QString LanguageText(const char* key, const char* defaultText) {
  return CLanguageParser::GetInstance()->FindStringByID(key, QString::fromUtf8(defaultText));
}

QString LanguageText(const char* key, const QString& defaultText) {
  return CLanguageParser::GetInstance()->FindStringByID(key, defaultText);
}

bool CLanguageParser::IsDomesticEdition() {
  CLanguageParser* p = GetInstance();
  QMutexLocker guard(&p->lock_);
  return p->type_ == kChinese;
}
