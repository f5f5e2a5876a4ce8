// The language choice of the program folder's "LanguageSetting.xml".
#ifndef FENNIX_LANGUAGESETTING_H
#define FENNIX_LANGUAGESETTING_H

#include <QString>

// The "type" attribute of the first "LanguageType" element among the
// document element's children, as a base-10 unsigned number (0 when it is
// empty or not a number). 2 (English) when the file is missing or not
// well-formed, or when a child that is not an element (a comment, a
// processing instruction, text) comes before the first "LanguageType".
unsigned int ReadLanguageSettingType(const QString& programFolder);

#endif  // FENNIX_LANGUAGESETTING_H
