// The help dialog with its glossary and tutorial pages, offscreen, with a
// scripted player in place of the file player: the column's heights through
// cover, play, full screen and the end of play; the glossary's grid; the
// slider and time text; seeking; the cover picture. The texts follow the
// chosen language.
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CAppData.h"
#include "CCustomSlider.h"
#include "CHelpGuideFm.h"
#include "CHelpNounAreaPage.h"
#include "CHelpNounItemPage.h"
#include "CHelpPlayAreaPage.h"
#include "CHelpPlayPage.h"
#include "CHelpStopPage.h"
#include "CSharePlayPage.h"
#include "OrlenkBase.h"
#include "shell_env.h"
#include "skin_tables.h"
#include "studio_qt_test.h"

namespace {

int g_closes = 0;    // Close calls of the players made since the test began
int g_releases = 0;  // Release calls

// A playback controller whose status and times the test sets.
class ScriptedPlayer : public OrlenkBase {
 public:
  int status = kClosed;
  int played = 0;
  int length = 0;
  QString opened;
  std::vector<int> seeks;

  int GetPlayStatus() override { return status; }
  int GetCtrlType() override { return kVideoCtrl; }
  bool Init() override { return true; }
  bool Release() override {
    ++g_releases;
    return true;
  }
  bool Open(QString path) override {
    opened = path;
    status = kOpened;
    return true;
  }
  bool Close() override {
    ++g_closes;
    return true;
  }
  QString GetFilePath() override { return opened; }
  bool Play(void* window) override { return window != nullptr && Set(kPlaying); }
  bool Pause() override { return Set(kPaused); }
  bool Stop() override { return Set(kStopped); }
  int GetPlayedTime() override { return played; }
  int GetFileTime() override { return length; }
  bool SetPlayedTimeEx(int seconds) override {
    seeks.push_back(seconds);
    return true;
  }
  bool Set(int s) {
    status = s;
    emit Sig_PlayStatusChange();
    return true;
  }
};

ScriptedPlayer* g_player = nullptr;

// A parent that notes the keys its child passed on.
class KeyRecorder : public QWidget {
 public:
  std::vector<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

class HelpGuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_closes = g_releases = 0;
    CHelpPlayPage::SetPlayerFactory([]() -> std::unique_ptr<OrlenkBase> {
      auto player = std::make_unique<ScriptedPlayer>();
      g_player = player.get();
      return player;
    });
    ASSERT_NE(CAppData::CreateInstance(), nullptr);
  }
  void TearDown() override {
    CHelpPlayPage::SetPlayerFactory(nullptr);
    CHelpStopPage::SetThumbnailSource(nullptr, nullptr);
    g_player = nullptr;
    CAppData::ReleaseInstance();
  }
  // Runs the player's timer once.
  void Tick(CHelpPlayPage* page) {
    QTimerEvent tick(page->ProgressTimerId());
    QCoreApplication::sendEvent(page, &tick);
  }

  ShellEnv env_;
};

TEST_F(HelpGuideTest, ColumnHeightsFollowCoverPlayAndEnd) {
  CHelpGuideFm dialog;
  dialog.show();
  CHelpPlayAreaPage* area = dialog.PlayArea();
  EXPECT_EQ(dialog.size(), QSize(938, 654));
  EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(dialog.NounArea()->height(), 738);
  EXPECT_EQ(area->height(), 376);
  EXPECT_EQ(dialog.Content()->height(), 1114);
  EXPECT_EQ(area->Stack()->currentWidget(), area->StopPage());
  ASSERT_NE(g_player, nullptr);
  EXPECT_EQ(g_player->opened, CAppData::CreateInstance()->GetHelpGuideVideoPath());

  // The cover's play button.
  auto* play = area->StopPage()->findChild<QPushButton*>("PB_pPlayBtn");
  ASSERT_NE(play, nullptr);
  EXPECT_TRUE(play->isVisible());  // pinned
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_EQ(area->Stack()->currentWidget(), area->PlayPage());
  EXPECT_EQ(area->height(), 542);
  EXPECT_EQ(dialog.Content()->height(), 1280);
  EXPECT_EQ(g_player->status, OrlenkBase::kPlaying);
  EXPECT_TRUE(area->PlayPage()->findChild<QPushButton*>("PB_Play")->isChecked());
  EXPECT_NE(area->PlayPage()->ProgressTimerId(), 0);

  // The end of the file, announced from the player's thread.
  g_player->played = 30;
  g_player->length = 30;
  QMetaObject::invokeMethod(g_player, [] { g_player->Set(OrlenkBase::kEnded); }, Qt::QueuedConnection);
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return area->Stack()->currentWidget() == area->StopPage(); }));
  EXPECT_EQ(area->height(), 376);
  EXPECT_EQ(dialog.Content()->height(), 1114);
  EXPECT_EQ(area->PlayPage()->ProgressTimerId(), 0);
  EXPECT_EQ(g_player->status, OrlenkBase::kStopped);
  EXPECT_EQ(area->PlayPage()->findChild<CCustomSlider*>("Slider_PlayPro")->value(), 0);
}

TEST_F(HelpGuideTest, GlossaryInTwoColumnsInTheChosenLanguage) {
  const struct {
    int language;
    const char *title, *glossary, *tutorial, *second, *last;
  } cases[] = {
      {CLanguageParser::kEnglish, "Help", "Glossary", "Quick start: video tutorial", "Nubra Sports",
       "Encodes the edit made in Tarnix into a new video file."},
      {CLanguageParser::kChinese, "帮助教程", "名词解释", "快速入门－视频教程", "Nubra运动",
       "经过Tarnix的编辑再次编码成视频的过程。"},
      {CLanguageParser::kGerman, "Hilfe", "Begriffe", "Schnellstart: Videoanleitung", "Nubra Sport",
       "Kodiert die in Tarnix bearbeitete Fassung in eine neue Videodatei."},
      {CLanguageParser::kItalian, "Guida", "Glossario", "Avvio rapido: video tutorial", "Nubra Sport",
       "Codifica il montaggio fatto in Tarnix in un nuovo file video."},
  };
  const QRegularExpression han("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    SkinTables tables(c.language, true);
    CHelpGuideFm dialog;
    EXPECT_EQ(dialog.findChild<QLabel*>("LB_TopTitle")->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(dialog.NounArea()->findChild<QLabel*>("LB_NounTitle")->text(), QString::fromUtf8(c.glossary));
    EXPECT_EQ(dialog.PlayArea()->StopPage()->findChild<QLabel*>("LB_Title")->text(), QString::fromUtf8(c.tutorial));
    const auto& items = dialog.NounArea()->Items();
    ASSERT_EQ(items.size(), 14);
    auto* grid = dialog.NounArea()->findChild<QGridLayout*>("pLayout_Noun");
    struct Cell {
      int entry, row, column;
    };
    for (const Cell& cell : {Cell{1, 0, 0}, Cell{2, 0, 1}, Cell{3, 1, 0}, Cell{13, 6, 0}, Cell{14, 6, 1}}) {
      CHelpNounItemPage* item = items[cell.entry - 1];
      EXPECT_EQ(grid->itemAtPosition(cell.row, cell.column)->widget(), item) << cell.entry;
      EXPECT_EQ(item->maximumHeight(), 94);
    }
    EXPECT_EQ(items[0]->findChild<QLabel*>("LB_NounTitle")->text(), QStringLiteral("Tarnix"));
    EXPECT_EQ(items[1]->findChild<QLabel*>("LB_NounTitle")->text(), QString::fromUtf8(c.second));
    EXPECT_EQ(items[13]->findChild<QTextEdit*>("TE_NounContent")->toPlainText(), QString::fromUtf8(c.last));
    // Outside Chinese, no text of the dialog is left in Chinese.
    if (c.language == CLanguageParser::kChinese) continue;
    for (QLabel* label : dialog.findChildren<QLabel*>())
      EXPECT_FALSE(han.match(label->text()).hasMatch()) << label->objectName().toStdString();
    for (QTextEdit* edit : dialog.findChildren<QTextEdit*>())
      EXPECT_FALSE(han.match(edit->toPlainText()).hasMatch()) << edit->toPlainText().toStdString();
  }
}

TEST(HelpNounArea, HeightByNumberOfEntries) {
  const std::pair<int, int> cases[] = {{1, 162}, {2, 162}, {3, 258}, {13, 738}, {14, 738}};
  for (const auto& c : cases) {
    EXPECT_EQ(CHelpNounAreaPage::HeightFor(c.first), c.second) << c.first;
  }
  CHelpNounAreaPage page;
  QSignalSpy reported(&page, &CHelpNounAreaPage::signalChangeHeight);
  page.LoadNouns();
  ASSERT_EQ(reported.count(), 1);
  EXPECT_EQ(reported.at(0).at(0).toInt(), 738);
  EXPECT_EQ(page.maximumHeight(), 738);
}

TEST_F(HelpGuideTest, FullScreenMaximisesTheDialogAndTheEndOfPlayLeavesIt) {
  CHelpGuideFm dialog;
  dialog.show();
  CHelpPlayAreaPage* area = dialog.PlayArea();
  CHelpPlayPage* page = area->PlayPage();
  area->slotPlayHelpVideo();
  auto* layout = page->findChild<QVBoxLayout*>("pLayout");
  EXPECT_EQ(layout->contentsMargins(), QMargins(73, 27, 73, 40));

  QTest::mouseClick(page->findChild<QPushButton*>("PB_FullScreen"), Qt::LeftButton);
  EXPECT_TRUE(page->IsFullScreen());
  EXPECT_TRUE(page->isWindow());
  EXPECT_TRUE(dialog.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(dialog.Scroller()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(dialog.Scroller()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));

  // Escape leaves full screen.
  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_FALSE(page->IsFullScreen());
  EXPECT_FALSE(page->isWindow());
  EXPECT_FALSE(dialog.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(dialog.Scroller()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(layout->contentsMargins(), QMargins(80, 10, 80, 10));
  EXPECT_EQ(page->minimumHeight(), 454);

  // The end of play in full screen: windowed first, then the cover.
  page->slotClickFullScreen();
  ASSERT_TRUE(page->IsFullScreen());
  std::vector<std::string> order;
  QObject::connect(area, &CHelpPlayAreaPage::signalShowMaximized,
                   [&](bool on) { order.push_back(on ? "maximise" : "normal"); });
  QObject::connect(area, &CHelpPlayAreaPage::signalChangePlayHeight,
                   [&](int h) { order.push_back("height " + std::to_string(h)); });
  g_player->Set(OrlenkBase::kEnded);
  EXPECT_EQ(order, (std::vector<std::string>{"normal", "height 376"}));
  EXPECT_FALSE(page->isWindow());
  EXPECT_EQ(dialog.Content()->height(), 1114);
}

TEST_F(HelpGuideTest, EscapeOutsideFullScreenGoesOnAndCloseAccepts) {
  KeyRecorder holder;
  auto* page = new CHelpPlayPage(&holder);
  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_EQ(holder.keys, std::vector<int>{Qt::Key_Escape});
  EXPECT_FALSE(page->IsFullScreen());

  CHelpGuideFm dialog;
  QTimer::singleShot(0, [&] { QTest::mouseClick(dialog.findChild<QPushButton*>("PB_Close"), Qt::LeftButton); });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

TEST(HelpPlayTime, SliderAndTimeText) {
  struct Case {
    int played, total;
    int slider;
    const char* text;
  };
  const Case cases[] = {
      {1, 0, 0, "00:01/00:00"},               // nothing open
      {1, 4, 16383, "00:01/00:04"},
      {2, 4, 32767, "00:02/00:04"},
      {4, 4, 65535, "00:04/00:04"},
      {5, 4, 65535, "00:05/00:04"},           // one second past the end: held at the end
      {3599, 3599, 65535, "59:59/59:59"},
      {61, 3900, 1025, "0:01:01/1:05:00"},    // a 65-minute file
      {3600, 3900, 60493, "1:00:00/1:05:00"},
      {36000, 36001, 65533, "10:00:00/10:00:01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CHelpPlayPage::SliderValue(c.played, c.total), c.slider) << c.played << "/" << c.total;
    EXPECT_EQ(CHelpPlayPage::TimeText(c.played, c.total), QString(c.text)) << c.played << "/" << c.total;
  }
}

TEST_F(HelpGuideTest, TheTimerMovesTheSliderUnlessTheHandleIsHeldAndUserMovesSeek) {
  CHelpPlayPage page;
  page.show();
  auto* slider = page.findChild<CCustomSlider*>("Slider_PlayPro");
  auto* time = page.findChild<QLabel*>("LB_PlayTime");
  EXPECT_EQ(time->text(), "00:00/00:00");
  EXPECT_EQ(slider->maximum(), 65535);
  g_player->length = 100;
  page.StartPlay();

  g_player->played = 49;
  Tick(&page);
  EXPECT_EQ(slider->value(), 32767);
  EXPECT_EQ(time->text(), "00:50/01:40");
  EXPECT_TRUE(g_player->seeks.empty());  // the timer's own move does not seek

  // Holding the handle: the timer leaves the slider; every move seeks.
  emit slider->Sig_MousePress();
  g_player->played = 59;
  Tick(&page);
  EXPECT_EQ(slider->value(), 32767);
  EXPECT_EQ(time->text(), "00:50/01:40");
  slider->setValue(655);
  slider->setValue(65535);
  EXPECT_EQ(g_player->seeks, (std::vector<int>{0, 100}));
  emit slider->Sig_MouseRelease();
  Tick(&page);
  EXPECT_EQ(time->text(), "01:00/01:40");

  // A press on the groove makes the following jump seek, once.
  g_player->seeks.clear();
  emit slider->Sig_GroovePress();
  slider->setValue(13107);  // a fifth
  EXPECT_EQ(g_player->seeks, (std::vector<int>{20}));
  Tick(&page);
  slider->setValue(100);  // a key or the wheel after the tick
  EXPECT_EQ(g_player->seeks, (std::vector<int>{20}));
}

TEST_F(HelpGuideTest, ThePlayButtonFollowsThePlayer) {
  CHelpPlayPage page;
  page.show();
  auto* button = page.findChild<QPushButton*>("PB_Play");
  EXPECT_TRUE(button->isCheckable());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(g_player->status, OrlenkBase::kPlaying);
  EXPECT_TRUE(button->isChecked());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(g_player->status, OrlenkBase::kPaused);
  EXPECT_FALSE(button->isChecked());
}

TEST_F(HelpGuideTest, ThePlayerClosesWithThePage) {
  auto page = std::make_unique<CHelpPlayPage>();
  bool gone = false;
  QObject::connect(g_player, &QObject::destroyed, [&] { gone = true; });
  EXPECT_EQ(g_closes, 0);
  page.reset();
  EXPECT_TRUE(gone);
  EXPECT_EQ(g_closes, 1);
  EXPECT_EQ(g_releases, 1);
}

TEST_F(HelpGuideTest, WithoutAPlayerNothingPlaysAndTheTimeStaysAtZero) {
  CHelpPlayPage::SetPlayerFactory(nullptr);
  CHelpPlayPage page;
  page.StartPlay();
  Tick(&page);
  EXPECT_EQ(page.findChild<QLabel*>("LB_PlayTime")->text(), "00:01/00:00");
  EXPECT_EQ(page.findChild<CCustomSlider*>("Slider_PlayPro")->value(), 0);
  EXPECT_FALSE(page.findChild<QPushButton*>("PB_Play")->isChecked());
}

TEST_F(HelpGuideTest, TheCoverIsTheTutorialsThumbnailCachedOrAnnounced) {
  const QString tutorial = CAppData::CreateInstance()->GetHelpGuideVideoPath();
  QImage cached(230, 173, QImage::Format_RGB32);
  cached.fill(Qt::red);
  QStringList requested;
  bool ready = false;
  CHelpStopPage::SetThumbnailSource(
      [&](const QString& path, QImage* out) {
        if (!ready || path != tutorial) return false;
        *out = cached;
        return true;
      },
      [&](const QString& path) {
        requested << path;
        return true;
      });

  CHelpStopPage page;
  auto* cover = page.findChild<CSharePlayPage*>("FM_PlayPic");
  EXPECT_EQ(requested, QStringList{tutorial});
  EXPECT_TRUE(cover->CoverImage().isNull());
  ready = true;
  emit CAppData::CreateInstance()->signalMediaPicReady("/elsewhere/other.mp4");
  EXPECT_TRUE(cover->CoverImage().isNull());
  emit CAppData::CreateInstance()->signalMediaPicReady(tutorial);
  EXPECT_EQ(cover->CoverImage(), cached);

  // Cached already: taken at once, nothing requested.
  requested.clear();
  CHelpStopPage again;
  EXPECT_TRUE(requested.isEmpty());
  EXPECT_EQ(again.findChild<CSharePlayPage*>("FM_PlayPic")->CoverImage(), cached);
}

}  // namespace
