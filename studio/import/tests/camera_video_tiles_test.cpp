// The Video and Time Lapse pages' tile, the time-lapse list over a card with
// two series, and the time-lapse tips, with the skin loaded (pictures and
// language tables) and stand-in program services.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPluginLoader>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "AnalyzeExif.h"
#include "CLanguageParser.h"
#include "CameraMediaServices.h"
#include "CameraResItem.h"
#include "TimelapseListWidget.h"
#include "TimelapseTipsDlg.h"
#include "VideoResItem.h"
#include "exif_fixture.h"

using namespace exif_fixture;

namespace {

class FakeServices : public CameraMediaServices {
 public:
  bool GetMediaPic(const QString& path, QImage* out) override {
    asked.append(path);
    if (!ready.contains(path)) return false;
    *out = ready.value(path);
    return true;
  }
  bool RequestMediaPic(const QString& path) override {
    requested.append(path);
    return true;
  }
  int GetTimelapseTipsStatus() override { return tipsStatus; }
  void SetTimelapseTipsStatus(int status) override { tipsStatus = status; }
  void PlayVideo(QWidget*, const QString& path, const QString&) override { played.append(path); }

  QMap<QString, QImage> ready;
  QStringList asked, requested, played;
  int tipsStatus = 0;
};

class CameraVideoTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    skin_ = new QPluginLoader(LINTARO_PLUGIN);
    ASSERT_TRUE(skin_->load()) << skin_->errorString().toStdString();
    CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish);
  }
  void SetUp() override { CameraMediaServices::Install(&services_); }
  void TearDown() override { CameraMediaServices::Install(nullptr); }

  static QPluginLoader* skin_;
  FakeServices services_;
};
QPluginLoader* CameraVideoTest::skin_ = nullptr;

void Press(QWidget* w) {
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 100), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void Release(QWidget* w) {
  QMouseEvent e(QEvent::MouseButtonRelease, QPointF(5, 100), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST_F(CameraVideoTest, BandTextAndPicturePlacement) {
  struct Duration {
    uint32_t seconds;
    const char* text;
  };
  for (const Duration& d : {Duration{3725, "01:02:05"}, Duration{65, "01:05"}, Duration{0, "00:00"},
                            Duration{59, "00:59"}}) {
    EXPECT_EQ(VideoResItem::DurationText(d.seconds), d.text);
  }
  struct Placement {
    QSize picture;
    QRect drawn;
  };
  for (const Placement& p : {Placement{{460, 130}, {0, 32, 230, 65}}, Placement{{100, 100}, {0, -50, 230, 230}},
                             Placement{{1080, 1920}, {78, 0, 73, 129}}}) {
    EXPECT_EQ(VideoResItem::VideoPictureRect(p.picture), p.drawn);
  }
}

// The .THM pictures of clips of every shape keep their shape on the tile:
// fitted whole into the 230 x 129 picture area, centred, the rest left to
// the tile's background; a portrait clip's picture stands upright and narrow.
TEST_F(CameraVideoTest, ThmPicturesKeepTheirShape) {
  QTemporaryDir dir;
  const struct {
    QSize thm;
    QRect drawn;  // where the picture's red lies on the tile
  } cases[] = {
      {{90, 160}, {79, 0, 72, 129}},    // portrait
      {{160, 120}, {29, 0, 172, 129}},  // 4:3
      {{160, 90}, {0, 0, 229, 129}},    // 16:9 fills the area (to a column)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thm.width());
    const QString thm = dir.filePath(QString("CLIP%1.THM").arg(c.thm.width()));
    QImage red(c.thm, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(thm, "JPG"));
    VideoResItem tile;
    tile.Init();
    CameraFileInfo info{dir.filePath(QString("CLIP%1.MP4").arg(c.thm.width())), 5};
    ASSERT_TRUE(tile.SetFileInfo(&info, thm));
    EXPECT_EQ(tile.Picture().size(), c.drawn.size());
    const QImage shown = tile.grab().toImage();
    auto isRed = [&](int x, int y) {
      const QRgb p = shown.pixel(x, y);
      return qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90;
    };
    const int y = 40;  // above the band along the bottom
    for (int x = 0; x < 230; ++x) {
      const bool inside = x >= c.drawn.left() + 2 && x <= c.drawn.right() - 2;
      const bool outside = x < c.drawn.left() - 1 || x > c.drawn.right() + 1;
      if (inside) {
        EXPECT_TRUE(isRed(x, y)) << x;
      } else if (outside) {
        EXPECT_FALSE(isRed(x, y)) << x;
      }
    }
  }
}

TEST_F(CameraVideoTest, VideoTilePicturesAndSelection) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("DCIM/100NBRA/");
  QDir().mkpath(folder);
  // CLIP0001: a .THM picture beside the video.
  ASSERT_TRUE(QImage(160, 120, QImage::Format_RGB32).save(folder + "CLIP0001.THM", "JPG"));
  // CLIP0002.A: no .THM, but a companion clip, whose picture the service makes later.
  QFile(folder + "CLIP0002_THM.MP4").open(QIODevice::WriteOnly);
  // CLIP0003: a .THM that is no JPEG.
  { QFile f(folder + "CLIP0003.THM"); f.open(QIODevice::WriteOnly); f.write("not a picture"); }

  VideoResItem withThm;
  withThm.Init();
  CameraFileInfo info{folder + "CLIP0001.MP4", 65};
  ASSERT_TRUE(withThm.SetFileInfo(&info, folder + "CLIP0001.THM"));
  EXPECT_EQ(withThm.Picture().size(), QSize(172, 129));  // 4:3 kept, between bands
  EXPECT_FALSE(withThm.IsWaitingForPicture());
  EXPECT_EQ(withThm.BandText(), "01:05");
  EXPECT_FALSE(withThm.SetFileInfo(nullptr, QString()));

  VideoResItem notJpeg;
  notJpeg.Init();
  info = {folder + "CLIP0003.MP4", 3725};
  ASSERT_TRUE(notJpeg.SetFileInfo(&info, folder + "CLIP0003.THM"));
  EXPECT_TRUE(notJpeg.Picture().isNull());
  EXPECT_FALSE(notJpeg.IsWaitingForPicture());
  notJpeg.grab();

  VideoResItem companion;
  companion.Init();
  info = {folder + "CLIP0002.A.MP4", 10};
  ASSERT_TRUE(companion.SetFileInfo(&info, folder + "CLIP0002.THM"));
  EXPECT_TRUE(companion.IsWaitingForPicture());
  EXPECT_EQ(services_.requested, QStringList{folder + "CLIP0002_THM.MP4"});
  const QImage defaultPicture(":/MediaEdit/Image/MediaEdit/default_image_first_frame.png");
  EXPECT_EQ(companion.Picture(), defaultPicture);
  // The tile waits for the services' notice: another file's changes nothing;
  // its own brings the picture.
  services_.ready.insert(folder + "CLIP0002_THM.MP4", QImage(200, 150, QImage::Format_RGB32));
  emit services_.Notices()->PictureReady(folder + "CLIP0009_THM.MP4");
  EXPECT_TRUE(companion.IsWaitingForPicture());
  EXPECT_EQ(companion.Picture(), defaultPicture);
  emit services_.Notices()->PictureReady(folder + "CLIP0002_THM.MP4");
  EXPECT_EQ(companion.Picture().size(), QSize(200, 150));
  EXPECT_FALSE(companion.IsWaitingForPicture());
  // A clip that gives no thumbnail keeps the default picture and waits no more.
  VideoResItem noPicture;
  noPicture.Init();
  info = {folder + "CLIP0004.MP4", 10};
  ASSERT_TRUE(noPicture.SetFileInfo(&info, folder + "CLIP0004.THM"));
  ASSERT_TRUE(noPicture.IsWaitingForPicture());
  emit services_.Notices()->PictureFailed(folder + "CLIP0004.MP4");
  EXPECT_FALSE(noPicture.IsWaitingForPicture());
  EXPECT_EQ(noPicture.Picture(), defaultPicture);

  QSignalSpy selected(&withThm, &VideoResItem::signalVideoItemSelect);
  Press(&withThm);
  EXPECT_TRUE(withThm.IsSelected());
  Press(&withThm);
  EXPECT_FALSE(withThm.IsSelected());
  EXPECT_EQ(selected.count(), 2);
  EXPECT_FALSE(withThm.slotPlayBtnClick());  // no file at the path: nothing plays
  EXPECT_TRUE(services_.played.isEmpty());
  QFile(folder + "CLIP0001.MP4").open(QIODevice::WriteOnly);
  EXPECT_TRUE(withThm.slotPlayBtnClick());  // a tile without parents still finds an owner (none)
  EXPECT_EQ(services_.played, QStringList{folder + "CLIP0001.MP4"});
}

TEST_F(CameraVideoTest, TimelapseTileReportsClicksOnly) {
  VideoResItem tile;
  tile.Init();
  tile.SetMediaType(CameraResItem::kTimelapse);
  QVector<QString> pictures;
  for (int i = 0; i < 120; ++i) pictures.append(QStringLiteral("/card/E002%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
  EXPECT_FALSE(tile.SetPictureList({}));
  ASSERT_TRUE(tile.SetPictureList(pictures));
  EXPECT_EQ(tile.BandText(), "120");
  QSignalSpy clicks(&tile, &VideoResItem::signalItemClick);
  Press(&tile);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&tile, &leave);
  Release(&tile);
  EXPECT_EQ(clicks.count(), 0);
  Press(&tile);
  Release(&tile);
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_FALSE(tile.IsSelected());  // the list selects
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&tile, &enter);
  EXPECT_TRUE(tile.findChild<QWidget*>("pBtnPlay")->isHidden());
}

QString WritePicture(const QString& path, int kind) {
  EXPECT_TRUE(WriteCameraPicture(path, kind, true, false));
  return path;
}

TEST_F(CameraVideoTest, TimelapseListShowsOneTilePerSeries) {
  QTemporaryDir dir;
  QVector<QString> pictures;
  for (int i = 1; i <= 3; ++i) pictures.append(WritePicture(dir.filePath(QStringLiteral("DCIM/100NBRA/E001%1.JPG").arg(i, 4, 10, QChar('0'))), 0x0A));
  pictures.append(WritePicture(dir.filePath("DCIM/100NBRA/E0020001.JPG"), 0x09));  // a burst
  pictures.append(WritePicture(dir.filePath("DCIM/100NBRA/E0030001.JPG"), 0x0A));  // a series of one

  QWidget page;
  page.resize(900, 600);
  TimelapseListWidget list(&page);
  list.resize(900, 600);
  ASSERT_TRUE(list.Init());
  EXPECT_FALSE(list.SetFiles(nullptr));
  const QVector<QString> none;
  EXPECT_FALSE(list.SetFiles(&none));
  EXPECT_FALSE(list.ClearSelection());
  ASSERT_TRUE(list.SetFiles(&pictures));
  QEventLoop loop;
  QObject::connect(&list, &TimelapseListWidget::signalScanDone, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_EQ(list.Tiles().size(), 2);
  EXPECT_EQ(list.Tiles()[0]->GetFilePath(), pictures[0]);
  EXPECT_EQ(list.Tiles()[0]->BandText(), "3");
  EXPECT_EQ(list.Tiles()[1]->BandText(), "1");
  EXPECT_EQ(list.Tiles()[0]->Picture().size(), QSize(230, 173));  // the first picture's EXIF thumbnail

  QVector<QString> selected;
  list.GetSelectedFiles(&selected);
  EXPECT_TRUE(selected.isEmpty());
  QSignalSpy changed(&list, &TimelapseListWidget::signalTimelapseItemSelected);
  Press(list.Tiles()[0]);
  Release(list.Tiles()[0]);
  Press(list.Tiles()[1]);
  Release(list.Tiles()[1]);
  EXPECT_FALSE(list.Tiles()[0]->IsSelected());
  EXPECT_TRUE(list.Tiles()[1]->IsSelected());
  EXPECT_EQ(changed.count(), 2);
  list.GetSelectedFiles(&selected);
  EXPECT_EQ(selected, QVector<QString>{pictures[4]});
  EXPECT_TRUE(list.ClearSelection());

  // The tips strip on every showing until it has been closed once.
  page.show();
  list.hide();
  list.show();
  QList<FirstShowTimelapseTipsDlg*> strips = list.findChildren<FirstShowTimelapseTipsDlg*>();
  EXPECT_EQ(strips.size(), 2);
  ASSERT_FALSE(strips.isEmpty());
  EXPECT_GE(strips[0]->width(), 440);
  EXPECT_EQ(strips[0]->pos(), QPoint((900 - strips[0]->width()) / 2, 600 - 66));
  // The hint whole, beside its link (the English ones are the longer).
  const QLabel* hint = strips[0]->findChild<QLabel*>("pLabelTips");
  const QPushButton* link = strips[0]->findChild<QPushButton*>("pBtnClose");
  ASSERT_NE(hint, nullptr);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(hint->text(), "Import the time lapse photos to convert them into a video.");
  EXPECT_GE(hint->width(), hint->fontMetrics().horizontalAdvance(hint->text()));
  EXPECT_LT(hint->geometry().right(), link->geometry().left());
  EXPECT_GE(link->width(), link->fontMetrics().horizontalAdvance(link->text()));
  strips[0]->findChild<QPushButton*>("pBtnClose")->click();
  EXPECT_EQ(services_.tipsStatus, 1);
  list.hide();
  list.show();
  EXPECT_EQ(list.findChildren<FirstShowTimelapseTipsDlg*>().size(), 2);
}

TEST_F(CameraVideoTest, TipsDialogReadsInEnglishAndClosesWithItsButton) {
  TimelapseTipsDlg dialog;
  EXPECT_EQ(dialog.size(), QSize(792, 552));
  EXPECT_EQ(dialog.findChild<QLabel*>("pLabelTip1")->text(), "Copy the time lapse photos to a saperate folder");
  EXPECT_EQ(dialog.findChild<QLabel*>("pLabelTip2")->text(), "Select the folder when you import.");
  EXPECT_EQ(dialog.findChild<QLabel*>("pLabelTitle")->text(), "How to Make Time Lapse Video");
  dialog.show();
  QSignalSpy closed(&dialog, &TimelapseTipsDlg::Sig_Close);
  dialog.findChild<QPushButton*>("pBtnClose")->click();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
