// The language lookup: the texts of the chosen language table, read from the
// skin's resources (":/LanguageParser/Language_*.xml"), by key, with a
// default given at every call for a key the table lacks.
#ifndef FENNIX_CLANGUAGEPARSER_H
#define FENNIX_CLANGUAGEPARSER_H

#include <QHash>
#include <QMutex>
#include <QString>

class QIODevice;

class CLanguageParser {
 public:
  // Language types of LoadStringFile.
  enum LanguageType {
    kChinese = 1,  // Language_zh_chs.xml, the domestic edition
    kEnglish = 2,  // Language_en.xml, the default
    kGerman = 3,   // Language_German.xml
    kItalian = 4,  // Language_Italian.xml
  };

  // The process-wide lookup, made on first use; never null.
  static CLanguageParser* GetInstance();

  // Reads the table of the language type from ":/LanguageParser/". An unknown
  // type reads the English table. Returns false when the table is missing or
  // not a well-formed table; the lookup then answers every key with its
  // default. The type is kept either way (it decides IsDomesticEdition).
  bool LoadStringFile(int languageType);
  // The same with the table read from an open device (null: the table is
  // missing); LoadStringFile reads its resource through it.
  bool LoadStringTable(int languageType, QIODevice* table);

  // text := the key's text in the loaded table, else defaultText. True when
  // the table held the key.
  static bool FindString(const char* key, QString& text, const QString& defaultText);
  // The key's text, else defaultText.
  QString FindStringByID(const char* key, const QString& defaultText);

  // True in the Chinese edition: the loaded language is Chinese.
  static bool IsDomesticEdition();

  // The resource path of a language type's table.
  static QString TablePath(int languageType);

 private:
  CLanguageParser() = default;
  bool Lookup(const char* key, QString* text);

  mutable QMutex lock_;
  QHash<QString, QString> texts_;
  int type_ = kEnglish;
};

// The program's one text lookup: the key's text in the loaded table, else
// defaultText (UTF-8 in the first form). Any thread.
QString LanguageText(const char* key, const char* defaultText);
QString LanguageText(const char* key, const QString& defaultText);

#endif  // FENNIX_CLANGUAGEPARSER_H
