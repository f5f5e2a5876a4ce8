// The import dialog from the main window's import entry to the media library,
// under Qt's offscreen platform with the real engine: a temporary folder tree
// stands in for a camera card (through the disk watcher's source hook), and a
// JPEG series made by ffmpeg for a folder of time-lapse photos.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

#include "CameraResItem.h"
#include "EditOperator.h"
#include "MediaEditStudio.h"
#include "MediaResItem.h"
#include "MyComputerWidget.h"
#include "OpenFileDlg.h"
#include "PhotoListWidget.h"
#include "QUSBManager.h"
#include "SSportCameraWidget.h"
#include "TimelapseSpeedDialog.h"
#include "VideoListWidget.h"
#include "VideoResItem.h"
#include "glimra.h"
#include "library_environment.h"
#include "modal_answerer.h"
#include "sonvik.h"
#include "studio_start.h"
#include "studio_qt_test.h"
#include "studio_test.h"
#include "studio_window_test.h"

namespace {

using studio_test::QtWaitUntil;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

void Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start(IMPORT_FFMPEG, QStringList{"-v", "error", "-y"} + args);
  ASSERT_TRUE(p.waitForFinished(-1));
  ASSERT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << "\n" << p.readAllStandardError().toStdString();
}

// What ffprobe reads of a movie's pictures: frames counted, and the rate.
QString ProbeFrames(const QString& movie) {
  QProcess p;
  p.start(IMPORT_FFPROBE, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_frames,r_frame_rate", "-of", "csv=p=0", movie});
  EXPECT_TRUE(p.waitForFinished(-1));
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class ImportToLibrary : public StudioWindowTest {
 protected:
  // The movies the time-lapse maker makes go below the test's folder.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StudioWindowTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
  }

  // Opens the import dialog from the main window's import entry.
  OpenFileDlg* OpenImport() {
    window_->On_ImportBtnClicked();
    auto* dlg = window_->findChild<OpenFileDlg*>();
    EXPECT_TRUE(dlg != nullptr && dlg->isVisible());
    return dlg;
  }

  // The files the library shows, in its order.
  QStringList Library() const {
    QStringList paths;
    for (MediaResItem* item : window_->findChildren<MediaResItem*>()) paths << item->GetResInfo()->strFilePath;
    return paths;
  }

  static void Press(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center()); }
};

TEST_F(ImportToLibrary, ChosenCameraClipsAndPhotosReachTheLibrary) {
  studio_test::ModalAnswerer answerer(20);
  const QString card = Dir("card"), media = card + "/DCIM/100MEDIA";
  ASSERT_TRUE(QDir().mkpath(media));
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
          media + "/CLIP0003.MP4"});
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", "-f", "image2", media + "/CLIP0003.THM"});
  for (const char* name : {"/NBRA0001.JPG", "/IMG0002.JPG"})
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", media + name});
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", card + "/X.jpeg"});
  disks_ = {card};

  // With a card in, the dialog opens on the camera page's video tab.
  OpenFileDlg* dlg = OpenImport();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->CurrentPage(), 0);
  SSportCameraWidget* camera = dlg->CameraBrowser();
  ASSERT_EQ(dlg->pStackedWidget->currentWidget(), camera);
  // The card is read once the dialog is on the screen: its pages follow.
  VideoListWidget* videos = nullptr;
  ASSERT_TRUE(QtWaitUntil([&] { return (videos = camera->findChild<VideoListWidget*>()) != nullptr; }, 60000));
  ASSERT_TRUE(QtWaitUntil([&] { return !camera->IsLoading() && videos->Tiles().size() == 1; }, 60000))
      << videos->Tiles().size() << " video tiles";
  EXPECT_FALSE(dlg->pBtnImport->isEnabled());
  Press(videos->Tiles()[0]);
  EXPECT_TRUE(dlg->pBtnImport->isEnabled());
  dlg->pBtnImport->click();
  EXPECT_FALSE(dlg->isVisible());
  ASSERT_TRUE(QtWaitUntil([&] { return Library().size() == 1; }, 60000));
  EXPECT_EQ(Library(), QStringList({media + "/CLIP0003.MP4"}));

  // Again: the choice is gone; the photo tab shows the camera's own photo.
  dlg = OpenImport();
  EXPECT_FALSE(dlg->pBtnImport->isEnabled());
  auto* photos = camera->findChild<PhotoListWidget*>();
  ASSERT_NE(photos, nullptr);
  Press(camera->findChild<QPushButton*>("pBtnPhoto"));
  ASSERT_EQ(photos->Tiles().size(), 1);
  Press(photos->Tiles()[0]);
  ASSERT_TRUE(dlg->pBtnImport->isEnabled());
  dlg->pBtnImport->click();
  ASSERT_TRUE(QtWaitUntil([&] { return Library().size() == 2; }, 60000));
  EXPECT_EQ(Library(), QStringList({media + "/CLIP0003.MP4", media + "/NBRA0001.JPG"}));
  EXPECT_TRUE(answerer.hints.isEmpty()) << answerer.hints.join('|').toStdString();
  EXPECT_TRUE(answerer.failureLists.isEmpty()) << answerer.failureLists.join('|').toStdString();
}

TEST_F(ImportToLibrary, ATimelapseFolderBecomesAMovieInTheLibrary) {
  studio_test::ModalAnswerer answerer(20);
  const QString photos = Dir("photos"), series = photos + "/series";
  ASSERT_TRUE(QDir().mkpath(series));
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-frames:v", "100", "-q:v", "2", series + "/p%04d.jpg"});

  // The speed dialog over the 1X preview: the user steps up to 2X and
  // confirms.
  QStringList speeds;
  QTimer speedAnswer;
  QObject::connect(&speedAnswer, &QTimer::timeout, [&] {
    auto* speed = qobject_cast<TimelapseSpeedDialog*>(QApplication::activeModalWidget());
    if (!speed) return;
    Press(speed->findChild<QPushButton*>("pBtnAdd"));
    speeds << QString::number(speed->speed().speed());
    Press(speed->findChild<QPushButton*>("pBtnOk"));
  });
  speedAnswer.start(20);

  // No card: the computer page. The time-lapse box, then the folder clicked.
  OpenFileDlg* dlg = OpenImport();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->CurrentPage(), 1);
  Press(dlg->pCheckBoxImportTimelapse);
  ASSERT_TRUE(dlg->pCheckBoxImportTimelapse->isChecked());
  MyComputerWidget* computer = dlg->ComputerBrowser();
  computer->ShowFolder(photos, true);
  auto* list = computer->findChild<QAbstractItemView*>("pListViewCurDir");
  auto* model = qobject_cast<QFileSystemModel*>(list->model());
  ASSERT_NE(model, nullptr);
  QModelIndex row;
  ASSERT_TRUE(QtWaitUntil(
      [&] {
        row = model->index(series);
        return row.isValid() && row.parent() == list->rootIndex() && list->visualRect(row).isValid();
      },
      20000));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(row).center());
  ASSERT_TRUE(QtWaitUntil([&] { return dlg->pBtnImport->isEnabled() && list->selectionModel()->hasSelection(); },
                          10000));
  dlg->pBtnImport->click();  // the preview run, the speed dialog and the final run

  ASSERT_TRUE(QtWaitUntil([&] { return Library().size() == 1; }, 120000))
      << "hints: " << answerer.hints.join('|').toStdString();
  EXPECT_EQ(speeds, QStringList({"2"}));
  const QString movie = Library()[0];
  EXPECT_TRUE(movie.startsWith(Dir("tmp") + "/") && movie.endsWith(".mp4")) << movie.toStdString();
  // 100 pictures at 2X: 50 frames at 30 per second.
  EXPECT_EQ(ProbeFrames(movie).toStdString(), "30/1,50");
  EXPECT_TRUE(answerer.hints.isEmpty()) << answerer.hints.join('|').toStdString();
  EXPECT_TRUE(answerer.failureLists.isEmpty());
}

}  // namespace
