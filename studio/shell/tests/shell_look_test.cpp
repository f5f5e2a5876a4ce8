// What the user sees of the shell, with the skin plug-in's tables, pictures
// and main window style sheet: the first-use guide covers the whole window
// at every size with its button drawn inside it, the help dialog's title
// reads on the dialog, and the program's two built-in movies are in the
// program folder, readable by ffprobe and by the program's file player.
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "CGuideFm.h"
#include "CHelpGuideFm.h"
#include "CommonHelper.h"
#include "OrlenkProxy.h"
#include "shell_env.h"
#include "skin_tables.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace {

double Channel(int v) {
  const double c = v / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double Contrast(QColor a, QColor b) {
  const auto lum = [](QColor c) {
    return 0.2126 * Channel(c.red()) + 0.7152 * Channel(c.green()) + 0.0722 * Channel(c.blue());
  };
  const double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString MainSheet() { return CommonHelper::ReadAll(":/Qss/Qss/MainWnd.css"); }

TEST(ShellLook, TheGuideCoversTheWindowAtEverySizeWithItsButtonDrawn) {
  ShellEnv env;
  SkinTables tables(CLanguageParser::kChinese, true);
  QWidget window;
  window.setStyleSheet(MainSheet());
  window.resize(640, 480);
  window.show();
  auto* guide = new CGuideFm(&window);
  guide->FitToParent();
  guide->show();
  guide->raise();
  auto* button = guide->findChild<QPushButton*>("PB_OpenGuide");
  ASSERT_NE(button, nullptr);
  // Made while the window is small, then the window grows (as the main
  // window does after it is made) and shrinks.
  for (const QSize size : {QSize(640, 480), QSize(1280, 800), QSize(1000, 700)}) {
    SCOPED_TRACE(size.width());
    window.resize(size);
    QApplication::processEvents();
    EXPECT_EQ(guide->geometry(), QRect(QPoint(0, 0), size));
    const QRect place(button->mapTo(&window, QPoint(0, 0)), button->size());
    EXPECT_TRUE(window.rect().contains(place));
    // The button's picture is drawn: the orange callout, not the dark layer.
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int orange = 0;
    for (int y = place.top(); y <= place.bottom(); ++y)
      for (int x = place.left(); x <= place.right(); ++x) {
        const QColor c(picture.pixel(x, y));
        orange += c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 80;
      }
    EXPECT_GT(orange, place.width() * place.height() / 3);
  }
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(guide->isVisible());
}

// The guide over a window whose part has a native window of its own (as the
// start page's movie area has), drawn by a real X server: the layer darkens
// the window and its button's picture shows.
TEST(ShellLookX11, TheGuideOverANativeAreaDrawsItsButtonOnAScreen) {
  ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb") << "this program runs on a private X server (run_on_virtual_display.sh)";
  ShellEnv env;
  SkinTables tables(CLanguageParser::kChinese, true);
  QWidget window;
  window.setStyleSheet(MainSheet());
  window.resize(600, 400);
  auto* area = new QWidget(&window);
  area->setGeometry(0, 0, 600, 400);
  area->setAutoFillBackground(true);
  QPalette white = area->palette();
  white.setColor(QPalette::Window, Qt::white);
  area->setPalette(white);
  area->winId();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* guide = new CGuideFm(&window);
  guide->FitToParent();
  guide->show();
  guide->raise();
  auto* button = guide->findChild<QPushButton*>("PB_OpenGuide");
  ASSERT_NE(button, nullptr);
  const QRect place(button->mapTo(&window, QPoint(0, 0)), button->size());
  // What the X server shows, grabbed until the guide's paint has reached it.
  QImage screen;
  int orange = 0;
  studio_test::QtWaitUntil(
      [&] {
        screen = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        orange = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
          for (int x = place.left(); x <= place.right(); ++x) {
            const QColor c(screen.pixel(x, y));
            orange += c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 80;
          }
        return orange > place.width() * place.height() / 3;
      },
      5000);
  EXPECT_GT(orange, place.width() * place.height() / 3);
  // White under a 60 % black ground.
  const QColor layer(screen.pixel(100, 300));
  EXPECT_GT(layer.red(), 70);
  EXPECT_LT(layer.red(), 140);
}

TEST(ShellLook, TheHelpDialogsTitleReadsOnTheDialog) {
  ShellEnv env;
  for (int language : {CLanguageParser::kChinese, CLanguageParser::kEnglish, CLanguageParser::kGerman}) {
    SCOPED_TRACE(language);
    SkinTables tables(language, true);
    QWidget window;
    window.setStyleSheet(MainSheet());
    CHelpGuideFm dialog(&window);
    dialog.show();
    QApplication::processEvents();
    auto* title = dialog.findChild<QLabel*>("LB_TopTitle");
    ASSERT_NE(title, nullptr);
    ASSERT_FALSE(title->text().isEmpty());
    EXPECT_GE(title->contentsRect().width(), title->fontMetrics().horizontalAdvance(title->text()));
    const QImage picture = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area(title->mapTo(&dialog, QPoint(0, 0)), title->size());
    // The dialog's face just left of the title.
    const QColor face(picture.pixel(area.left() - 4, area.center().y()));
    EXPECT_GE(Contrast(title->palette().color(QPalette::WindowText), face), 4.5);
    int standing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) standing += Contrast(QColor(picture.pixel(x, y)), face) >= 3.0;
    EXPECT_GT(standing, 30);
  }
}

TEST(ShellLook, TheBuiltInMoviesAreInTheProgramFolderAndOpen) {
  const struct {
    const char* file;
    double seconds;
  } movies[] = {{"StartPageBkgMoive.mp4", 6.0}, {"Help/HelpGuide.mp4", 16.0}};
  for (const auto& m : movies) {
    SCOPED_TRACE(m.file);
    const std::string path = std::string(STUDIO_PROGRAM_DIR) + "/" + m.file;
    std::string out;
    ASSERT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=codec_name,width,height:format=duration", "-of", "default=nw=1",
                                       path},
                                      &out),
              0)
        << out;
    EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
    const size_t at = out.find("duration=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(at + 9)), m.seconds, 0.2);

    // The start page and the help dialog open them with the program's
    // file player, as a video.
    OrlenkProxy player;
    ASSERT_TRUE(player.Init());
    ASSERT_TRUE(player.OpenWithType(QString::fromStdString(path), 1));
    EXPECT_NEAR(player.GetFileTime(), m.seconds, 1.0);
    player.Close();
    player.Release();
  }
}

}  // namespace
