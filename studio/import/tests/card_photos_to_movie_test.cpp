// Photos a camera stored turned, taken the way a user takes them: from a
// camera card (a temporary folder tree, through the disk watcher's source
// hook) through the import dialog's photo tab into the media library, each
// onto the timeline through the picture dialog, and exported through the
// export dialog with one of them as the cover. Offscreen, with the real
// engine; the movie is checked against ffmpeg's upright decoding of each
// photo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "CAppData.h"
#include "CameraResItem.h"
#include "EditOperator.h"
#include "ExportIncludeTitleDlg.h"
#include "ExportIncludeTitleWidget.h"
#include "JpgToVideoDlg.h"
#include "MediaEditPage.h"
#include "MediaEditStudio.h"
#include "MediaListContainer.h"
#include "MediaResItem.h"
#include "OpenFileDlg.h"
#include "PhotoListWidget.h"
#include "QUSBManager.h"
#include "SSportCameraWidget.h"
#include "SliceInfo.h"
#include "TimelineModel.h"
#include "glimra.h"
#include "library_environment.h"
#include "modal_answerer.h"
#include "sonvik.h"
#include "studio_file_dialog_test.h"
#include "studio_qt_test.h"
#include "studio_start.h"
#include "studio_test.h"
#include "studio_window_test.h"

namespace {

using studio_test::Bytes;
using studio_test::QtWaitUntil;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// Every photo of the set shows a 320 x 192 picture upright.
constexpr int kW = 320, kH = 192;
constexpr size_t kFrame = static_cast<size_t>(kW) * kH * 3 / 2;

// Lowest PSNR over the three planes of two kW x kH 4:2:0 pictures.
double PicturePsnr(const uint8_t* a, const uint8_t* b) {
  const size_t luma = static_cast<size_t>(kW) * kH, chroma = luma / 4;
  return std::min({studio_test::Psnr(a, b, luma), studio_test::Psnr(a + luma, b + luma, chroma),
                   studio_test::Psnr(a + luma + chroma, b + luma + chroma, chroma)});
}

// ffmpeg's upright decoding of the set's photo with orientation tag o,
// taken into the movie's video range.
Bytes Upright(const studio_test::TempDir& dir, int o) {
  const std::string out = dir.File("upright" + std::to_string(o) + ".yuv");
  if (studio_test::RunFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuvj420p", "-s", "320x192", "-i",
                              studio_test::MediaPath("oriented/o" + std::to_string(o) + ".yuv"), "-vf",
                              "scale=in_range=pc:out_range=tv", "-f", "rawvideo", "-pix_fmt", "yuv420p", out}) != 0)
    return {};
  return studio_test::ReadBytes(out);
}

class CardPhotosToMovie : public StudioWindowTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StudioWindowTest::SetUp());
    // The clips the picture dialog makes go below the test's folder, the
    // movie to its own folder.
    ASSERT_TRUE(QDir().mkpath(Dir("movies")));
    ASSERT_TRUE(CAppData::CreateInstance()->SetCurrentMediaPath(Dir("movies")));
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
  }

  static void Press(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center()); }
};

// Photos held upright, upside down and turned a quarter either way. Each
// clip the picture dialog makes (its first effect, the one it offers) runs
// five seconds at 30 pictures a second and grows from the photo's top left
// corner to the whole photo: its last picture is the whole photo, upright.
// So is the cover, the movie's first picture.
TEST_F(CardPhotosToMovie, TurnedPhotosComeOutUpright) {
  studio_test::ModalAnswerer answerer(20);
  const int orientations[] = {1, 3, 6, 8};
  const QString card = Dir("card"), folder = card + "/DCIM/100MEDIA";
  ASSERT_TRUE(QDir().mkpath(folder));
  QStringList photos;
  for (int o : orientations) {
    photos << QString("%1/NBRA%2.JPG").arg(folder).arg(o, 4, 10, QChar('0'));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(studio_test::MediaPath("oriented/o" + std::to_string(o) + ".jpg")),
                            photos.last()));
  }
  disks_ = {card};

  // A new movie, then the import entry: with the card in, the camera page;
  // the photo tab lists the card's photos, each chosen with a click.
  ASSERT_TRUE(window_->On_CreateNewMovie(0, "Turned"));
  auto* page = qobject_cast<MediaEditPage*>(window_->WorkshopPageWidget());
  ASSERT_NE(page, nullptr);
  window_->On_ImportBtnClicked();
  auto* dlg = window_->findChild<OpenFileDlg*>();
  ASSERT_TRUE(dlg != nullptr && dlg->isVisible());
  ASSERT_EQ(dlg->CurrentPage(), 0);
  SSportCameraWidget* camera = dlg->CameraBrowser();
  // The card is read once the dialog is on the screen: its pages follow.
  PhotoListWidget* tiles = nullptr;
  ASSERT_TRUE(QtWaitUntil([&] { return (tiles = camera->findChild<PhotoListWidget*>()) != nullptr; }, 60000));
  ASSERT_TRUE(QtWaitUntil([&] { return !camera->IsLoading(); }, 60000));
  Press(camera->findChild<QPushButton*>("pBtnPhoto"));
  ASSERT_TRUE(QtWaitUntil([&] { return tiles->Tiles().size() == photos.size(); }, 60000)) << tiles->Tiles().size();
  for (CameraResItem* tile : tiles->Tiles()) Press(tile);
  ASSERT_TRUE(dlg->pBtnImport->isEnabled());
  dlg->pBtnImport->click();
  auto library = [&] {
    QStringList paths;
    for (MediaResItem* item : page->pResLibContainer->GetResItems()) paths << item->GetResInfo()->strFilePath;
    return paths;
  };
  ASSERT_TRUE(QtWaitUntil([&] { return library().size() == photos.size(); }, 60000)) << library().join('|').toStdString();
  QStringList sorted = library();
  sorted.sort();
  ASSERT_EQ(sorted, photos);

  // Each photo onto the timeline in the card's order: the library tile's
  // add button opens the picture dialog, whose OK makes the clip.
  EditOperator* op = window_->Timeline()->Engine();
  auto videoSlices = [op] {
    int count = -1;
    op->Edt_GetSliceCount(SliceInfo::kVideo, &count);
    return count;
  };
  // A new movie starts with the program folder's opening and closing clips
  // when it has them; the test's own program folder has none.
  ASSERT_EQ(videoSlices(), 0) << "opening or closing clips in "
                              << QCoreApplication::applicationDirPath().toStdString();
  for (int i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE(photos[i].toStdString());
    MediaResItem* item = nullptr;
    for (MediaResItem* candidate : page->pResLibContainer->GetResItems())
      if (candidate->GetResInfo()->strFilePath == photos[i]) item = candidate;
    ASSERT_NE(item, nullptr);
    auto* add = item->findChild<QPushButton*>("pBtnAdd");
    ASSERT_NE(add, nullptr);
    add->click();
    JpgToVideoDlg* picture = page->PictureDialog();
    ASSERT_TRUE(picture != nullptr && picture->isVisible());
    ASSERT_EQ(picture->JpgPath(), photos[i]);
    ASSERT_EQ(picture->EffectType(), 1);
    picture->findChild<QPushButton*>("pBtnOK")->click();
    ASSERT_TRUE(QtWaitUntil([&] { return videoSlices() == i + 1 && page->ClipBeingMade().isEmpty(); }, 600000));
  }
  ASSERT_TRUE(answerer.hints.isEmpty()) << answerer.hints.join('|').toStdString();

  // The export dialog from the window's export button: the cover is the
  // card's photo turned a quarter to the right, the name typed, the export
  // run to the completed page and the dialog closed there.
  const QString cover = photos[2];
  bool completed = false;
  QString movie;
  QTimer exporter;
  QObject::connect(&exporter, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<ExportIncludeTitleDlg*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    exporter.stop();
    QTimer files;
    bool chosen = false;
    QObject::connect(&files, &QTimer::timeout, [&] {
      if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        files.stop();
        chosen = true;
        studio_test::ChooseFile(chooser, cover);
      }
    });
    files.start(20);
    dialog->findChild<QPushButton*>("pBtnSelectCoverFromPhoto")->click();
    files.stop();
    EXPECT_TRUE(chosen);
    auto* title = dialog->findChild<QLineEdit*>("pTitleEdit");
    title->clear();
    QTest::keyClicks(title, "Turned");
    dialog->OptionsPage()->findChild<QPushButton*>("pShareBtn")->click();
    EXPECT_TRUE(dialog->ExportStarted()) << "the cover or the name was not taken";
    completed = QtWaitUntil([&] { return dialog->CurrentPage() == ExportIncludeTitleDlg::kCompletedPage; }, 600000);
    movie = dialog->GetExportFilePath();
    dialog->findChild<QPushButton*>("pBtnClose")->click();
  });
  exporter.start(20);
  ASSERT_TRUE(window_->On_ContinueEditOrExport());
  exporter.stop();
  ASSERT_TRUE(completed) << answerer.hints.join('|').toStdString();
  ASSERT_EQ(movie, Dir("movies") + "/Turned.mp4");
  ASSERT_TRUE(QFile::exists(movie));

  // The picture dialog's clips are made at the movie's full height in the
  // photo's upright shape (5:3): 1800 x 1080, which the movie takes.
  std::string probed;
  ASSERT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=width,height", "-of", "csv=p=0", movie.toStdString()},
                                    &probed),
            0);
  EXPECT_EQ(probed.substr(0, probed.find_last_not_of("\n") + 1), "1800,1080");
  // The movie's pictures brought down to the photos' own size.
  const std::string raw = dir_.File("movie.yuv");
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", movie.toStdString(), "-vf", "scale=320:192:flags=area", "-f", "rawvideo",
                                    "-pix_fmt", "yuv420p", raw}),
            0);
  const Bytes pictures = studio_test::ReadBytes(raw);
  // Each clip's 150 pictures, the cover in the place of the movie's first.
  constexpr int kPerClip = 150;
  ASSERT_EQ(pictures.size(), kFrame * kPerClip * photos.size());
  {
    SCOPED_TRACE("cover");
    const Bytes reference = Upright(dir_, 6);
    ASSERT_EQ(reference.size(), kFrame);
    EXPECT_GE(PicturePsnr(pictures.data(), reference.data()), 30.0);
  }
  for (int i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE(orientations[i]);
    const Bytes reference = Upright(dir_, orientations[i]);
    ASSERT_EQ(reference.size(), kFrame);
    const uint8_t* last = pictures.data() + ((i + 1) * kPerClip - 1) * kFrame;
    // A picture turned or mirrored the wrong way scores near 10 dB.
    EXPECT_GE(PicturePsnr(last, reference.data()), 30.0);
  }
}

}  // namespace
