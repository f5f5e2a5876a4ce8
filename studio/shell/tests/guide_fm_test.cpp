// The first-use guide: when the main window shows it, and what pressing its
// button stores and asks for.
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "CAppData.h"
#include "CGuideFm.h"
#include "shell_env.h"
#include "skin_tables.h"

namespace {

// A new start of the program: the settings are written and read afresh.
CAppData* Restart() {
  CAppData::ReleaseInstance();
  return CAppData::CreateInstance();
}

class GuideFmTest : public ::testing::Test {
 protected:
  // A start of the program: its settings object is made first.
  void SetUp() override { ASSERT_NE(CAppData::CreateInstance(), nullptr); }
  void TearDown() override { CAppData::ReleaseInstance(); }
  ShellEnv env_;
};

TEST_F(GuideFmTest, ShownAtStartInTheDomesticEditionUntilTheStatusIsAboveZero) {
  struct Case {
    int language;
    bool storeStatus;
    int status;
    bool wanted;
  };
  const Case cases[] = {
      {CLanguageParser::kChinese, false, 0, true},   // first start: no status stored
      {CLanguageParser::kChinese, true, -1, true},
      {CLanguageParser::kChinese, true, 0, true},
      {CLanguageParser::kChinese, true, 1, false},
      {CLanguageParser::kChinese, true, 2, false},
      {CLanguageParser::kEnglish, false, 0, false},  // other editions never
      {CLanguageParser::kGerman, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.language << " " << c.storeStatus << " " << c.status);
    QFile::remove(QString::fromStdString(env_.Config()) + "/AppConfig.ini");
    SkinTables tables(c.language, false);
    CAppData* settings = Restart();
    ASSERT_NE(settings, nullptr);
    if (c.storeStatus) {
      settings->SetExportGuideStatus(c.status);
      Restart();
    }
    EXPECT_EQ(CGuideFm::IsWantedAtStart(), c.wanted);
  }
}

TEST_F(GuideFmTest, TheButtonStoresTheStatusClosesTheLayerAndThenAsksForTheHelpGuide) {
  SkinTables tables(CLanguageParser::kChinese, false);
  QWidget window;
  window.resize(900, 640);
  window.show();
  ASSERT_TRUE(CGuideFm::IsWantedAtStart());

  CGuideFm* guide = new CGuideFm(&window);
  guide->FitToParent();
  EXPECT_EQ(guide->size(), window.size());
  guide->show();
  guide->raise();
  ASSERT_TRUE(guide->isVisible());

  // Leaving the program without pressing the button: shown again next time.
  Restart();
  EXPECT_TRUE(CGuideFm::IsWantedAtStart());

  int asked = 0;
  QObject::connect(guide, &CGuideFm::signalShowHelpGuide, [&] {
    ++asked;
    // By the time the help guide opens, the status is stored and the layer gone.
    EXPECT_EQ(CAppData::CreateInstance()->GetExportGuideStatus(), 1);
    EXPECT_FALSE(guide->isVisible());
  });
  QPushButton* button = guide->findChild<QPushButton*>("PB_OpenGuide");
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(guide->isVisible());
  EXPECT_EQ(guide->parentWidget(), &window);  // closed, still the window's child

  Restart();
  EXPECT_FALSE(CGuideFm::IsWantedAtStart());
}

TEST(GuideFm, FitsItsParentOnlyWhenItHasOne) {
  CGuideFm alone;
  const QSize built = alone.size();
  alone.FitToParent();
  EXPECT_EQ(alone.size(), built);
}

}  // namespace
