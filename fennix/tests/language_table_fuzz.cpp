// The language tables (<Language><String Key="...">text</String>...): each
// input read through CLanguageParser as a skin's table is read, then looked
// up. A table that reads leaves its first entry's text under its key.
#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "CLanguageParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QBuffer table(&bytes);
  if (!table.open(QIODevice::ReadOnly)) return 0;
  CLanguageParser* parser = CLanguageParser::GetInstance();
  const bool read = parser->LoadStringTable(CLanguageParser::kEnglish, &table);
  (void)parser->FindStringByID("IDS_TarnixStudio_AboutUpdateText", QStringLiteral("-"));
  QString text;
  if (!read && CLanguageParser::FindString("IDS_TarnixStudio_AboutUpdateText", text, QString())) __builtin_trap();
  return 0;
}
