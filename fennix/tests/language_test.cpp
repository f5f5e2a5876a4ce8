// The language lookup over small test tables registered as resources under
// ":/LanguageParser/" (English and Chinese well-formed, German broken, Italian
// missing), and the language choice of LanguageSetting.xml.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "CLanguageParser.h"
#include "LanguageSetting.h"
#include "studio_test.h"

namespace {

const QString kDefault = QStringLiteral("默认");

TEST(LanguageParser, EnglishTableAnswersItsKeysAndDefaultsTheRest) {
  CLanguageParser* parser = CLanguageParser::GetInstance();
  ASSERT_TRUE(parser->LoadStringFile(CLanguageParser::kEnglish));
  EXPECT_FALSE(CLanguageParser::IsDomesticEdition());
  const struct {
    const char* key;
    bool found;
    QString text;
  } cases[] = {
      {"IDS_Global_OK", true, QStringLiteral("OK")},
      {"IDS_TarnixStudio_Video", true, QStringLiteral("Video")},  // a repeated key: the first entry
      {"IDS_TarnixStudio_LoginTitle", true, QStringLiteral("登录到Nubra运动")},
      {"IDS_TarnixStudio_ImportErrorInfo", true, QStringLiteral(" file(s) failed & more")},
      {"IDS_TarnixStudio_AboutBrief", true, QString()},  // present and empty
      {"IDS_TarnixStudio_Font_ST", false, kDefault},
      {"IDS_Global_Cancel", false, kDefault},  // only in an element that is not a String
      {nullptr, false, kDefault},
  };
  for (const auto& c : cases) {
    QString text = QStringLiteral("stale");
    EXPECT_EQ(CLanguageParser::FindString(c.key, text, kDefault), c.found) << (c.key ? c.key : "null");
    EXPECT_EQ(text, c.text) << (c.key ? c.key : "null");
    EXPECT_EQ(parser->FindStringByID(c.key, kDefault), c.text) << (c.key ? c.key : "null");
  }
}

TEST(LanguageParser, ChoiceOfTableAndEdition) {
  CLanguageParser* parser = CLanguageParser::GetInstance();
  const struct {
    int type;
    bool loads;
    bool domestic;
    QString ok;  // the text of IDS_Global_OK afterwards
  } cases[] = {
      {CLanguageParser::kChinese, true, true, QStringLiteral("确定")},
      {CLanguageParser::kGerman, false, false, kDefault},   // broken table: every key defaults
      {CLanguageParser::kItalian, false, false, kDefault},  // no table
      {0, true, false, QStringLiteral("OK")},                // unknown type: English
      {77, true, false, QStringLiteral("OK")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parser->LoadStringFile(c.type), c.loads) << c.type;
    EXPECT_EQ(CLanguageParser::IsDomesticEdition(), c.domestic) << c.type;
    EXPECT_EQ(parser->FindStringByID("IDS_Global_OK", kDefault), c.ok) << c.type;
  }
}

TEST(LanguageSetting, TypeFromTheFirstLanguageTypeChild) {
  const struct {
    const char* content;  // null: no file
    unsigned int type;
  } cases[] = {
      {nullptr, 2},
      {"<Setting><LanguageType type=\"1\"/></Setting>", 1},
      {"<Setting>\n  <Other/>\n  <LanguageType type=\"3\"/>\n</Setting>", 3},
      {"<Setting><LanguageType/></Setting>", 0},
      {"<Setting><LanguageType type=\"abc\"/></Setting>", 0},
      {"<Setting><LanguageType type=\"-1\"/></Setting>", 0},
      {"<Setting><!-- chosen --><LanguageType type=\"1\"/></Setting>", 2},
      {"<Setting>text<LanguageType type=\"1\"/></Setting>", 2},
      {"<Setting><LanguageType type=\"4\"/><LanguageType type=\"1\"/></Setting>", 4},
      {"<Setting><Group><LanguageType type=\"1\"/></Group></Setting>", 2},
      {"<Setting><languagetype type=\"1\"/></Setting>", 2},
      {"<Setting><LanguageType type=\"1\">", 2},  // not well-formed
      {"", 2},
  };
  for (const auto& c : cases) {
    studio_test::TempDir dir;
    if (c.content) {
      QFile f(QString::fromStdString(dir.File("LanguageSetting.xml")));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.content);
    }
    EXPECT_EQ(ReadLanguageSettingType(QString::fromStdString(dir.path())), c.type) << (c.content ? c.content : "none");
  }
}

}  // namespace
