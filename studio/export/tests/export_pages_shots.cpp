// The progress and completed pages drawn by a real X server (run under
// Xvfb through the xcb platform, with the skin plug-in's pictures and
// English texts): the bar's filled part ends where the percentage says, and
// both pictures are kept as test artefacts in <build>/tests/artefacts.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPluginLoader>
#include <QProgressBar>
#include <QTest>

#include <string>

#include "CLanguageParser.h"
#include "ExportCompletedWidget.h"
#include "ExportProgressWidget.h"
#include "studio_test.h"

namespace {

class ExportPagesShots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb") << "this program runs on a private X server (run_on_virtual_display.sh)";
    skin_.setFileName(LINTARO_PLUGIN);
    ASSERT_TRUE(skin_.load()) << skin_.errorString().toStdString();
    CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish);
    ASSERT_TRUE(QDir().mkpath(EXPORT_ARTEFACT_DIR));
  }
  // Shows the page in a window of the size, lets the X server draw it and
  // keeps the picture under name.
  QImage Shoot(QWidget* page, QSize size, const char* name) {
    page->resize(size);
    page->setStyleSheet("ExportProgressWidget, ExportCompletedWidget { background: white; }");
    page->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page));
    QCoreApplication::sendPostedEvents();  // pending layouts and style updates
    const QImage picture = page->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(picture.save(QString(EXPORT_ARTEFACT_DIR) + "/" + name));
    return picture;
  }

  QPluginLoader skin_;
};

TEST_F(ExportPagesShots, ProgressPageAt42Percent) {
  ExportProgressWidget page(nullptr);
  page.StartProgress(false);
  page.StopProgress();
  page.SetProgress(42);
  const QImage shot = Shoot(&page, QSize(800, 480), "export_progress_page.png");
  EXPECT_EQ(page.findChild<QLabel*>("pTipTextLabel")->text(), "Exporting the movie");

  auto* bar = page.findChild<QProgressBar*>("pProgressBar");
  const QRect area(bar->mapTo(&page, QPoint(0, 0)), bar->size());
  const int y = area.center().y();
  EXPECT_EQ(QColor(shot.pixel(area.left() + area.width() * 20 / 100, y)), QColor(79, 190, 24));
  EXPECT_EQ(QColor(shot.pixel(area.left() + area.width() * 70 / 100, y)), QColor(203, 203, 203));
}

TEST_F(ExportPagesShots, CompletedPage) {
  studio_test::TempDir dir;
  const std::string movie = dir.File("My first movie.mp4");
  ASSERT_TRUE(studio_test::WriteBytes(movie, "movie", 5));
  ExportCompletedWidget page;
  ASSERT_TRUE(page.SetExportSucc(QString::fromStdString(movie)));
  const QImage shot = Shoot(&page, QSize(800, 480), "export_completed_page.png");
  EXPECT_EQ(shot.size(), QSize(800, 480) * page.devicePixelRatioF());
}

}  // namespace
