// The Video page over the real editing engine: a card folder with clips,
// their ".THM" pictures, a companion "_THM" clip, a photo and a broken file;
// only the videos get tiles, each with its ".THM" picture and its duration.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "EditOperator.h"
#include "VideoListWidget.h"
#include "studio_test.h"

namespace {

QString Media(const char* relative) { return QString::fromStdString(studio_test::MediaPath(relative)); }

TEST(CameraVideoListTest, OnlyVideosGetTilesWithTheirThmPictures) {
  EditOperator* engine = EditOperator::GetInstance();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->HasHandle());
  {
    QTemporaryDir card;
    const QString folder = card.filePath("DCIM/100NBRA/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString clip = Media("kestrin/v30_720p.mp4");
    ASSERT_TRUE(QFile::copy(clip, folder + "CLIP0001.MP4"));
    ASSERT_TRUE(QFile::copy(clip, folder + "CLIP0001_THM.MP4"));
    ASSERT_TRUE(QFile::copy(clip, folder + "A.B.MP4"));
    ASSERT_TRUE(QFile::copy(Media("kestrin/photo_640x480.jpg"), folder + "PHOTO.MP4"));
    // A frame rate the engine does not take: refused, no tile.
    ASSERT_TRUE(QFile::copy(Media("kestrin/v20_720p.mp4"), folder + "CLIP0002.MP4"));
    { QFile bad(folder + "BAD.MP4"); ASSERT_TRUE(bad.open(QIODevice::WriteOnly)); bad.write("not a movie"); }
    ASSERT_TRUE(QImage(160, 90, QImage::Format_RGB32).save(folder + "CLIP0001.THM", "JPG"));
    ASSERT_TRUE(QImage(320, 180, QImage::Format_RGB32).save(folder + "A.THM", "JPG"));
    EXPECT_EQ(VideoListWidget::ThumbnailPathOf(folder + "A.B.MP4"), folder + "A.THM");

    VideoListWidget page;
    page.SetEngine(engine);
    ASSERT_TRUE(page.Init());
    EXPECT_FALSE(page.SetFiles({}));
    EXPECT_FALSE(page.ClearSelection());
    ASSERT_TRUE(page.SetFiles({folder + "CLIP0001.MP4", folder + "CLIP0001_THM.MP4", folder + "PHOTO.MP4",
                               folder + "BAD.MP4", folder + "CLIP0002.MP4", folder + "A.B.MP4"}));
    QEventLoop loop;
    QObject::connect(&page, &VideoListWidget::signalAnalyzeDone, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(page.Tiles().size(), 2);
    EXPECT_EQ(page.Tiles()[0]->GetFilePath(), folder + "CLIP0001.MP4");
    EXPECT_EQ(page.Tiles()[1]->GetFilePath(), folder + "A.B.MP4");
    for (VideoResItem* tile : page.Tiles()) {
      // The 16:9 pictures keep their shape within the tile's 230 x 129.
      EXPECT_EQ(tile->Picture().size(), QSize(160, 90).scaled(230, 129, Qt::KeepAspectRatio));
      EXPECT_EQ(tile->BandText(), "00:01");  // the clip lasts one second
    }
    QVector<QString> selected;
    page.GetSelectedFiles(&selected);
    EXPECT_TRUE(selected.isEmpty());
    page.Tiles()[1]->SetSelected(true);
    page.GetSelectedFiles(&selected);
    EXPECT_EQ(selected, QVector<QString>{folder + "A.B.MP4"});
    EXPECT_TRUE(page.ClearSelection());
  }
  EditOperator::ReleaseInstance();
}

}  // namespace
