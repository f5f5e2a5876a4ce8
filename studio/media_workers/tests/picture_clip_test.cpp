// Pictures to clips: the picture's band and prepared size (a table with the
// degenerate pictures that are refused and the sizes that are capped), the
// prepared picture's file name, a photo made into a 5-second MP4 clip by the
// real engine and checked with ffprobe, the failures that end a run with
// Sig_InputFail, and a cancel that leaves no clip behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>
#include <QTest>

#include <string>

#include "CommonHelper.h"
#include "Jpg2VideoThread.h"
#include "PictureClipGeometry.h"
#include "workshop_media_support.h"

namespace {

using workshop_test::Media;
using workshop_test::Q;

TEST(PictureClipGeometry, BandAndTargetSize) {
  struct Case {
    QSize picture;
    QRect band;
    QSize target;  // empty: refused
  };
  const Case cases[] = {
      {{1280, 720}, {0, 0, 1280, 720}, {1920, 1080}},
      {{640, 480}, {0, 0, 640, 480}, {1920, 1440}},
      {{1000, 800}, {0, 0, 1000, 800}, {1350, 1080}},
      {{3000, 1000}, {0, 0, 3000, 1000}, {3240, 1080}},
      {{4000, 3000}, {0, 0, 4000, 3000}, {4000, 3000}},
      {{1920, 1080}, {0, 0, 1920, 1080}, {1920, 1080}},
      {{1080, 1920}, {0, 656, 1080, 607}, {1922, 1080}},
      {{2000, 1001}, {0, 0, 2000, 1001}, {2158, 1080}},
      // Degenerate pictures are refused.
      {{1, 2000}, {0, 1000, 1, 0}, {}},
      {{2000, 1}, {0, 0, 2000, 1}, {}},
      {{1, 1}, {0, 0, 1, 1}, {}},
      {{3, 5}, {0, 2, 3, 1}, {}},
      // Sizes that would pass kMaxTargetSide are shrunk to it, keeping shape.
      {{2000, 2}, {0, 0, 2000, 2}, {8192, 8}},
      {{20000, 1000}, {0, 0, 20000, 1000}, {8192, 410}},
      {{12000, 9000}, {0, 0, 12000, 9000}, {8192, 6144}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
    const QRect band = PictureClipGeometry::PortraitBand(c.picture);
    EXPECT_EQ(band, c.band);
    EXPECT_EQ(PictureClipGeometry::IsDegenerate(band), c.target.isEmpty());
    EXPECT_EQ(PictureClipGeometry::TargetSize(band.size()), c.target);
  }
  EXPECT_EQ(PictureClipGeometry::CameraBand({4608, 3456}), QRect(0, 432, 4608, 2592));
  EXPECT_EQ(PictureClipGeometry::CameraBand({4608, 3457}), QRect(0, 0, 4608, 3457));
}

TEST(PictureClipFiles, PreparedPictureTakesTheFirstFreeOrDeletableName) {
  studio_test::TempDir dir;
  const QString folder = Q(dir.path());
  const QString beach = "/photos/beach.party.jpg";
  const QString first = folder + "/beach.party_0.jpg";
  EXPECT_EQ(Jpg2VideoThread::PreparedPicturePath(folder, beach), first);
  // A deletable file of that name is replaced.
  ASSERT_TRUE(studio_test::WriteBytes(first.toStdString(), std::vector<uint8_t>(10, 1)));
  EXPECT_EQ(Jpg2VideoThread::PreparedPicturePath(folder, beach), first);
  EXPECT_FALSE(QFileInfo::exists(first));
  // One that cannot be deleted (here a folder holding a file) is passed over.
  ASSERT_TRUE(QDir(folder).mkpath("beach.party_0.jpg/x"));
  EXPECT_EQ(Jpg2VideoThread::PreparedPicturePath(folder, beach), folder + "/beach.party_1.jpg");
}

class PictureClipTest : public workshop_test::EngineTest {
 protected:
  // A picture of the size under a name of this test's own (the prepared
  // picture goes to the user temp folder, which other runs share).
  QString MakePicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    const QString path = Q(dir_.File("pic_" + std::to_string(getpid()) + "_" + std::to_string(w) + "x" +
                                      std::to_string(h) + ".jpg"));
    EXPECT_TRUE(image.save(path, "JPG"));
    return path;
  }
  // Starts the engine's job writing clip, as the edit page does.
  void StartJob(const QString& clip, uint32_t effect) {
    ASSERT_EQ(op_->Mux_Start(QFile::encodeName(clip).constData(), 1), KST_OK);
    KST_PIC_PARA para{};
    para.frameRate = 30;
    para.duration = 5000;
    para.count = 1;
    para.effect = effect;
    ASSERT_TRUE(op_->Mux_SetPicPara(&para));
  }
  QString Prepared(const QString& picture) {
    return CommonHelper::LinkFolderAndFileName(CommonHelper::GetUserTempPath(),
                                               QFileInfo(picture).completeBaseName() + "_0.jpg");
  }

  studio_test::TempDir dir_;
};

TEST_F(PictureClipTest, PhotoBecomesFiveSecondClip) {
  const QString photo = Q(dir_.File("photo_" + std::to_string(getpid()) + ".jpg"));
  ASSERT_TRUE(QFile::copy(Media("photo_640x480.jpg"), photo));
  const QString clip = Q(dir_.File("photo_Effect 1.mp4"));
  StartJob(clip, 1);

  Jpg2VideoThread thread;
  thread.SetEngine(op_);
  QSignalSpy ok(&thread, &Jpg2VideoThread::Sig_InputSucc), fail(&thread, &Jpg2VideoThread::Sig_InputFail);
  QSignalSpy progress(op_, &EditOperator::Sig_JPEG2MP4Progress);
  thread.SetJpgPath(photo);
  ASSERT_TRUE(thread.SetStop(false));
  thread.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isFinished() && !ok.isEmpty(); }, 120000));
  EXPECT_TRUE(fail.isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !progress.isEmpty() && progress.last().at(0).toInt() == 100; }, 5000));
  op_->Mux_Stop(1);

  // The prepared picture: 640 x 480 brought up to 1920 x 1440.
  const QString prepared = Prepared(photo);
  EXPECT_EQ(QImageReader(prepared).size(), QSize(1920, 1440));
  QFile::remove(prepared);

  std::string out;
  ASSERT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                     "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames:format="
                                     "duration",
                                     "-of", "default=nw=1", clip.toStdString()},
                                    &out),
            0);
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
  EXPECT_NE(out.find("r_frame_rate=30/1"), std::string::npos) << out;
  EXPECT_NE(out.find("nb_read_frames=150"), std::string::npos) << out;
  EXPECT_NE(out.find("codec_name=aac"), std::string::npos) << out;
  // The engine cuts the large 4:3 picture to its 16:9 band.
  EXPECT_NE(out.find("width=1920\nheight=1080"), std::string::npos) << out;
  const size_t d = out.find("duration=");
  ASSERT_NE(d, std::string::npos);
  EXPECT_NEAR(std::stod(out.substr(d + 9)), 5.0, 0.1) << out;
  EXPECT_FALSE(QFileInfo::exists(clip + ".part"));
}

// A portrait picture is cut to its 16:9 band before it goes to the engine.
TEST_F(PictureClipTest, PortraitPictureIsPreparedAsItsBand) {
  const QString picture = MakePicture(1080, 1920);
  const QString clip = Q(dir_.File("portrait.mp4"));
  StartJob(clip, 0);
  Jpg2VideoThread thread;
  thread.SetEngine(op_);
  QSignalSpy ok(&thread, &Jpg2VideoThread::Sig_InputSucc);
  thread.SetJpgPath(picture);
  thread.SetStop(false);
  thread.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isFinished(); }, 120000));
  EXPECT_EQ(ok.size(), 1);
  op_->Mux_Stop(1);
  EXPECT_EQ(QImageReader(Prepared(picture)).size(), QSize(1922, 1080));
  QFile::remove(Prepared(picture));
  EXPECT_TRUE(QFileInfo::exists(clip));
}

TEST_F(PictureClipTest, FailuresEndTheRunWithInputFail) {
  struct Case {
    const char* what;
    QString picture;
    bool job;
    bool engine = true;
  };
  const Case cases[] = {
      {"missing picture", Q(dir_.File("missing.jpg")), true},
      {"1 px wide portrait", MakePicture(1, 2000), true},
      {"one row", MakePicture(2000, 1), true},
      {"no engine job", MakePicture(64, 48), false},
      {"no engine adapter", MakePicture(64, 48), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString clip = Q(dir_.File("fail.mp4"));
    if (c.job) StartJob(clip, 0);
    Jpg2VideoThread thread;
    if (c.engine) thread.SetEngine(op_);
    QSignalSpy ok(&thread, &Jpg2VideoThread::Sig_InputSucc), fail(&thread, &Jpg2VideoThread::Sig_InputFail);
    thread.SetJpgPath(c.picture);
    thread.SetStop(false);
    thread.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isFinished(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(fail.size(), 1);
    EXPECT_TRUE(ok.isEmpty());
    op_->Mux_Stop(1);
    EXPECT_FALSE(QFileInfo::exists(clip));
    EXPECT_FALSE(QFileInfo::exists(clip + ".part"));
    QFile::remove(Prepared(c.picture));
  }
}

// The edit page's cancel: the thread's stop flag (which stops the engine's
// job) and the removal of the clip being made. Whether the cancel comes
// before the picture reached the engine or while the engine encodes, no clip
// and no unfinished file stay, and a cancelled run reports no failure.
TEST_F(PictureClipTest, CancelLeavesNoClip) {
  for (bool whileEncoding : {false, true}) {
    SCOPED_TRACE(whileEncoding ? "while encoding" : "before the hand-over");
    const QString picture = MakePicture(1920, 1080);
    const QString clip = Q(dir_.File(whileEncoding ? "late.mp4" : "early.mp4"));
    StartJob(clip, 2);
    Jpg2VideoThread thread;
    thread.SetEngine(op_);
    QSignalSpy fail(&thread, &Jpg2VideoThread::Sig_InputFail);
    QSignalSpy progress(op_, &EditOperator::Sig_JPEG2MP4Progress);
    thread.SetJpgPath(picture);
    thread.SetStop(false);
    thread.start();
    if (whileEncoding) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !progress.isEmpty(); }, 60000));
      EXPECT_LT(progress.last().at(0).toInt(), 100);
    }
    ASSERT_TRUE(thread.SetStop(true));
    QFile::remove(clip);
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isFinished(); }, 120000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(fail.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(clip));
    EXPECT_FALSE(QFileInfo::exists(clip + ".part"));
    QFile::remove(Prepared(picture));
  }
}

}  // namespace
