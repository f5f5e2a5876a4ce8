// The skin plug-in's language tables for the life of a test: loads the
// build's plug-in (when asked) and picks a language; unloads it afterwards
// so that the next test starts without tables.
#ifndef SHELL_TESTS_SKIN_TABLES_H
#define SHELL_TESTS_SKIN_TABLES_H

#include <QPluginLoader>

#include <gtest/gtest.h>

#include "CLanguageParser.h"

class SkinTables {
 public:
  SkinTables(int languageType, bool loadSkin) {
    if (loadSkin) {
      loader_.setFileName(LINTARO_PLUGIN);
      loader_.setLoadHints(QLibrary::LoadHints());  // so that unload really unloads
      EXPECT_TRUE(loader_.load()) << loader_.errorString().toStdString();
    }
    CLanguageParser::GetInstance()->LoadStringFile(languageType);
  }
  ~SkinTables() {
    if (loader_.isLoaded()) loader_.unload();
  }
  SkinTables(const SkinTables&) = delete;
  SkinTables& operator=(const SkinTables&) = delete;

 private:
  QPluginLoader loader_;
};

#endif  // SHELL_TESTS_SKIN_TABLES_H
