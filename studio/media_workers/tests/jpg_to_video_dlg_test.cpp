// The picture clip dialog: the modes and their texts, the preview animation
// (its 40 ms timer, the crop rectangles of the four effects, the last frame
// ending it), the bands of camera and portrait pictures, degenerate pictures
// refused, and OK and the hints.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <string>

#include "CAppData.h"
#include "CHintMsgDlg.h"
#include "CLanguageParser.h"
#include "JpgToVideoDlg.h"
#include "PictureClipGeometry.h"
#include "studio_file_dialog_test.h"
#include "studio_test.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString CLanguageParserText(const char* key, const char* defaultText) {
  return CLanguageParser::GetInstance()->FindStringByID(key, QString::fromUtf8(defaultText));
}

// Closes the hint that the next action opens and keeps its text.
class HintCatcher {
 public:
  HintCatcher() {
    QTimer::singleShot(0, [this] {
      if (auto* hint = qobject_cast<Fennix::CHintMsgDlg*>(QApplication::activeModalWidget())) {
        text = hint->hintText();
        hint->done(1);
      }
    });
  }
  QString text;
};

class JpgToVideoDlgTest : public ::testing::Test {
 protected:
  QString Picture(int w, int h) {
    // Rows that differ from one another, so a band shows where it was cut.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      std::fill(row, row + w, qRgb(y % 256, (y / 256) * 16, 90));
    }
    const QString path = Q(dir_.File(std::to_string(w) + "x" + std::to_string(h) + ".jpg"));
    EXPECT_TRUE(image.save(path, "JPG"));
    return path;
  }
  // Draws the next preview frame as the timer would.
  void Tick() {
    QTimerEvent tick(dlg_.TimerId());
    QCoreApplication::sendEvent(&dlg_, &tick);
  }
  bool Checked(int effect) {
    QPushButton* b[] = {dlg_.pBtnEffect_1, dlg_.pBtnEffect_2, dlg_.pBtnEffect_3, dlg_.pBtnEffect_4};
    return b[effect - 1]->isChecked();
  }

  studio_test::TempDir dir_;
  JpgToVideoDlg dlg_;
};

TEST_F(JpgToVideoDlgTest, FormAndStart) {
  EXPECT_EQ(dlg_.size(), QSize(JpgToVideoDlg::kWidth, JpgToVideoDlg::kHeight));
  EXPECT_EQ(dlg_.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(dlg_.Mode(), JpgToVideoDlg::kInsertedPicture);
  EXPECT_EQ(dlg_.TimerId(), -1);
  EXPECT_EQ(dlg_.pStackedWidget->currentIndex(), 0);
  EXPECT_TRUE(dlg_.pBtnGroupEffect->exclusive());
  EXPECT_EQ(dlg_.pBtnGroupEffect->buttons().size(), 4);
}

TEST(JpgToVideoDlgCrop, EffectsGrowFromTheirCorner) {
  struct Case {
    int effect;
    uint32_t frame;
    QRect crop;
  };
  const QSize hd(1920, 1080);
  const Case cases[] = {
      {1, 0, {0, 0, 1344, 756}},     {2, 0, {576, 0, 1344, 756}},  {3, 0, {0, 324, 1344, 756}},
      {4, 0, {576, 324, 1344, 756}}, {4, 125, {0, 0, 1920, 1080}}, {1, 125, {0, 0, 1920, 1080}},
      {5, 0, {0, 0, 1344, 756}},     {2, 63, {286, 0, 1634, 919}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "effect " << c.effect << " frame " << c.frame);
    EXPECT_EQ(JpgToVideoDlg::CropRect(hd, c.frame, c.effect), c.crop);
  }
}

TEST_F(JpgToVideoDlgTest, InsertedPictureStartsEffectOneAndOkHandsItOn) {
  const QString path = Picture(1920, 1080);
  ASSERT_TRUE(dlg_.SetMode(JpgToVideoDlg::kInsertedPicture, path));
  EXPECT_EQ(dlg_.pStackedWidget->currentIndex(), 1);
  EXPECT_TRUE(Checked(1));
  EXPECT_EQ(dlg_.EffectType(), 1);
  EXPECT_EQ(dlg_.pLabelTitle->text(),
            CLanguageParserText("IDS_TarnixStudio_CustomInsertPhoto", "自定义插入图片"));
  // The animation runs on a 40 ms timer.
  ASSERT_GT(dlg_.TimerId(), 0);
  bool found = false;
  for (const auto& t : QAbstractEventDispatcher::instance()->registeredTimers(&dlg_)) {
    if (t.timerId == dlg_.TimerId()) found = t.interval == JpgToVideoDlg::kFrameMs;
  }
  EXPECT_TRUE(found);

  // Effect 4: frames 0..125 drawn, then the timer stops on the last one.
  QTest::mouseClick(dlg_.pBtnEffect_4, Qt::LeftButton);
  EXPECT_TRUE(Checked(4));
  EXPECT_FALSE(Checked(1));
  EXPECT_EQ(dlg_.EffectType(), 4);
  for (uint32_t i = 0; i <= JpgToVideoDlg::kLastFrame; ++i) {
    ASSERT_GT(dlg_.TimerId(), 0) << i;
    Tick();
  }
  EXPECT_EQ(dlg_.TimerId(), 0);
  EXPECT_EQ(dlg_.FrameCount(), JpgToVideoDlg::kLastFrame + 1);
  EXPECT_EQ(dlg_.CurrentFrame().size(), dlg_.pPreviewWnd->size());
  // The last frame is the whole picture: its corners are the picture's.
  const QImage last = dlg_.CurrentFrame().toImage();
  const QImage whole = dlg_.SourcePicture().scaled(dlg_.pPreviewWnd->size(), Qt::IgnoreAspectRatio,
                                                   Qt::FastTransformation).toImage();
  EXPECT_EQ(last, whole);

  QSignalSpy chosen(&dlg_, &JpgToVideoDlg::Sig_Jpg2VideoByEffectType);
  dlg_.show();
  QTest::mouseClick(dlg_.pBtnOK, Qt::LeftButton);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0][0].toString(), path);
  EXPECT_EQ(chosen[0][1].toInt(), 4);
  EXPECT_EQ(dlg_.result(), 1);
  EXPECT_FALSE(dlg_.isVisible());
}

TEST_F(JpgToVideoDlgTest, CameraAndPortraitPicturesAnimateTheirBand) {
  struct Case {
    QSize picture;
    QRect band;
  };
  const Case cases[] = {{{4608, 3456}, {0, 432, 4608, 2592}},
                        {{1080, 1920}, {0, 656, 1080, 607}},
                        {{800, 600}, {0, 0, 800, 600}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
    const QString path = Picture(c.picture.width(), c.picture.height());
    ASSERT_TRUE(dlg_.SetMode(JpgToVideoDlg::kInsertedPicture, path));
    const QImage band = dlg_.SourcePicture().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(band, QImage(path).copy(c.band).convertToFormat(QImage::Format_RGB32));
  }
}

// A photo taken with the camera turned (its Exif orientation tag 6: stored
// on its side) shows upright, as the tile and the clip show it.
TEST_F(JpgToVideoDlgTest, ATurnedPhotoShowsUpright) {
  const QString path = Q(studio_test::MediaPath("oriented/o6.jpg"));
  ASSERT_TRUE(dlg_.SetMode(JpgToVideoDlg::kInsertedPicture, path));
  const QImage shown = dlg_.SourcePicture().toImage().convertToFormat(QImage::Format_RGB32);
  // The upright pattern is 320x192 with a red band along its top edge.
  ASSERT_EQ(shown.size(), QSize(320, 192));
  const QRgb top = shown.pixel(160, 2);
  EXPECT_GT(qRed(top), 180) << "the top edge is not the red band";
  EXPECT_LT(qBlue(top), 90);
}

TEST_F(JpgToVideoDlgTest, DegenerateAndMissingPicturesAreRefused) {
  const QString cases[] = {Picture(1, 2000), Picture(2000, 1), Q(dir_.File("missing.jpg")), QString()};
  for (const QString& path : cases) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_FALSE(dlg_.SetMode(JpgToVideoDlg::kInsertedPicture, path));
    EXPECT_LE(dlg_.TimerId(), 0);
    EXPECT_EQ(dlg_.pBtnGroupEffect->checkedButton(), nullptr);
  }
  // An effect clicked on a refused picture stays unchecked, and OK asks for an effect.
  QTest::mouseClick(dlg_.pBtnEffect_2, Qt::LeftButton);
  EXPECT_EQ(dlg_.pBtnGroupEffect->checkedButton(), nullptr);
  QSignalSpy chosen(&dlg_, &JpgToVideoDlg::Sig_Jpg2VideoByEffectType);
  HintCatcher hint;
  dlg_.On_OK();
  EXPECT_EQ(hint.text, CLanguageParserText("IDS_TarnixStudio_PleaseSelectEffect", "选择一个效果吧"));
  EXPECT_TRUE(chosen.isEmpty());
}

TEST_F(JpgToVideoDlgTest, CustomOpeningAsksForAPictureFirst) {
  ASSERT_TRUE(dlg_.SetMode(JpgToVideoDlg::kInsertedPicture, Picture(640, 360)));
  ASSERT_TRUE(dlg_.SetMode(JpgToVideoDlg::kCustomOpening, QString()));
  EXPECT_EQ(dlg_.Mode(), JpgToVideoDlg::kCustomOpening);
  EXPECT_TRUE(dlg_.JpgPath().isEmpty());
  EXPECT_EQ(dlg_.pStackedWidget->currentIndex(), 0);
  EXPECT_EQ(dlg_.pLabelTitle->text(), CLanguageParserText("IDS_TarnixStudio_CustomFront", "自定义片头"));
  EXPECT_EQ(dlg_.pBtnGroupEffect->checkedButton(), nullptr);
  {
    HintCatcher hint;
    QTest::mouseClick(dlg_.pBtnEffect_3, Qt::LeftButton);
    EXPECT_EQ(hint.text, CLanguageParserText("IDS_TarnixStudio_PleaseSelectAPhoto", "请选择一张图片"));
    EXPECT_EQ(dlg_.pBtnGroupEffect->checkedButton(), nullptr);
  }
  QSignalSpy chosen(&dlg_, &JpgToVideoDlg::Sig_Jpg2VideoByEffectType);
  HintCatcher hint;
  dlg_.On_OK();
  EXPECT_EQ(hint.text, CLanguageParserText("IDS_TarnixStudio_PleaseSelectAPhoto", "请选择一张图片"));
  EXPECT_TRUE(chosen.isEmpty());
}

// The custom opening: the picture is chosen in the file dialog (which starts
// in the configured media folder), then previewed with effect 1 and handed on.
TEST_F(JpgToVideoDlgTest, CustomOpeningPictureChosenInTheFileDialog) {
  studio_test::TempDir home;
  studio_test::ScopedEnv config("XDG_CONFIG_HOME", home.File("config").c_str());
  studio_test::ScopedEnv data("XDG_DATA_HOME", home.File("data").c_str());
  studio_test::ScopedEnv cache("XDG_CACHE_HOME", home.File("cache").c_str());
  studio_test::ScopedEnv user("HOME", home.path().c_str());
  const QString picture = Picture(1280, 720);
  ASSERT_TRUE(dlg_.SetMode(JpgToVideoDlg::kCustomOpening, QString()));

  QString startFolder;
  QTimer::singleShot(0, [&] {
    auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!files) return;
    startFolder = files->directory().absolutePath();
    studio_test::ChooseFile(files, picture);
  });
  EXPECT_TRUE(dlg_.On_SelectJpg());
  ASSERT_NE(CAppData::CreateInstance(), nullptr);
  EXPECT_EQ(startFolder, QDir(CAppData::CreateInstance()->GetCurrentMediaPath()).absolutePath());
  CAppData::ReleaseInstance();
  EXPECT_EQ(dlg_.JpgPath(), picture);
  EXPECT_EQ(dlg_.pStackedWidget->currentIndex(), 1);
  EXPECT_TRUE(Checked(1));
  EXPECT_GT(dlg_.TimerId(), 0);

  QSignalSpy chosen(&dlg_, &JpgToVideoDlg::Sig_Jpg2VideoByEffectType);
  EXPECT_TRUE(dlg_.On_OK());
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0][0].toString(), picture);
  EXPECT_EQ(chosen[0][1].toInt(), 1);
}

}  // namespace
