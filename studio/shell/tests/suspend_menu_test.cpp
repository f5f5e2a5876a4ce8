// The main menu: its entries by edition, their texts from the language table
// (or the built-in defaults), and the one signal each entry emits.
#include <QAction>
#include <QSignalSpy>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "CSuspendMenu.h"
#include "skin_tables.h"

namespace {

// The values double as indexes into the spies array of the test, so both must keep the same order.
enum Signal { kConfig, kStudy, kFeedback, kAboutMe };

TEST(SuspendMenu, EntriesByEditionTextsAndSignals) {
  struct Case {
    const char* name;
    int language;
    bool skin;  // without the skin every text is the built-in default
    std::vector<QString> texts;
    std::vector<Signal> emits;
  };
  // The texts and emits of a case run in menu order and must have equal lengths, since one index
  // reads both.
  const Case cases[] = {
      {"English table: settings and about", CLanguageParser::kEnglish, true, {"Setting", "About"}, {kConfig, kAboutMe}},
      {"Chinese, no table: four entries with the defaults", CLanguageParser::kChinese, false,
       {"设置", "帮助", "反馈", "关于"}, {kConfig, kStudy, kFeedback, kAboutMe}},
      {"Italian, no table: two entries with the defaults", CLanguageParser::kItalian, false, {"设置", "关于"},
       {kConfig, kAboutMe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tables stand before the menu is made, and as locals are destroyed in reverse order, the
    // menu is gone before the plug-in is unloaded.
    SkinTables tables(c.language, c.skin);
    CSuspendMenu menu;
    QSignalSpy config(&menu, &CSuspendMenu::signalConfig), study(&menu, &CSuspendMenu::signalStudy),
        feedback(&menu, &CSuspendMenu::signalFeedback), aboutMe(&menu, &CSuspendMenu::signalAboutMe);
    QSignalSpy* spies[] = {&config, &study, &feedback, &aboutMe};

    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), static_cast<int>(c.texts.size()));
    for (int i = 0; i < actions.size(); ++i) {
      EXPECT_EQ(actions[i]->text(), c.texts[i]) << i;
      EXPECT_FALSE(actions[i]->isSeparator());
      EXPECT_EQ(actions[i]->parent(), &menu);
      // The spies keep counting over the whole loop, so each entry is judged by the rise since
      // this snapshot. In the English case entry 1 emits kAboutMe (3): only spies[3] may rise, by
      // exactly one.
      std::vector<int> before;
      for (QSignalSpy* spy : spies) before.push_back(spy->count());
      actions[i]->trigger();
      for (int s = 0; s < 4; ++s) EXPECT_EQ(spies[s]->count() - before[s], s == c.emits[i] ? 1 : 0) << i << " " << s;
    }
  }
}

}  // namespace
