// The media library over the real editing engine and the program's thumbnail
// thread (with the stand-in player of fake_thumb_player.h for videos): tiles
// of clips, photos and music with their thumbnails, badges and marks drawn
// from the skin plug-in; the list's kind order, de-duplication, hidden
// built-in clips, removal, selection, the Delete key, drops from outside, and
// the drag payload read by the timeline; the library's model under the tiles.
// Offscreen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPluginLoader>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "CAppData.h"
#include "CWidgetsExhibitStand.h"
#include "EditOperator.h"
#include "ItemOverlayWidget.h"
#include "MediaLibraryModel.h"
#include "MediaListContainer.h"
#include "MediaResItem.h"
#include "SliceScene.h"
#include "SliceView.h"
#include "library_environment.h"
#include "shell_env.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Media(const char* name) { return Q(studio_test::MediaPath(std::string("kestrin/") + name)); }


::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

MediaResInfo Record(int kind, const QString& path, uint32_t seconds = 0) {
  MediaResInfo r;
  r.nType = kind;
  r.strFilePath = path;
  r.nTimeLen = seconds;
  return r;
}

QImage ThumbOf(MediaResItem& item) { return item.pThumbLabel->pixmap(Qt::ReturnByValue).toImage(); }

bool White(QRgb c) { return qGray(c) > 230; }

void Mouse(QWidget* target, QEvent::Type type, QPoint at) {
  QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

// A press and release without a move between them.
void Click(QWidget* target) {
  Mouse(target, QEvent::MouseButtonPress, QPoint(30, 30));
  Mouse(target, QEvent::MouseButtonRelease, QPoint(30, 30));
}

class MediaLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = CAppData::CreateInstance();
    ASSERT_NE(app_, nullptr);
    ASSERT_NE(EditOperator::GetInstance(), nullptr);
  }
  // A file of the test's own folder: a white photo, or a stand-in video.
  QString WhitePhoto(const char* name, int w = 640, int h = 480) {
    QImage white(w, h, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QString path = Q(dir_.File(name));
    EXPECT_TRUE(white.save(path, "JPG"));
    return path;
  }
  QString FakeVideo(const char* name, const char* text) {
    const QString path = Q(dir_.File(name));
    EXPECT_TRUE(studio_test::WriteBytes(path.toStdString(), text, strlen(text)));
    return path;
  }
  // Waits (running the event loop) until the cache holds the file.
  bool WaitForThumbnail(const QString& path) {
    QImage image;
    return studio_test::WaitUntil([&] {
      QCoreApplication::processEvents();
      return app_->GetMediaPic(path, &image);
    }, std::chrono::seconds(20));
  }

  CAppData* app_ = nullptr;
  studio_test::TempDir dir_;
};

TEST_F(MediaLibraryTest, ThumbnailsArriveForPhotosAndClipsMusicGetsItsCover) {
  struct Case {
    int kind;
    QString path;
    QSize cached;  // the thumbnail the thread makes; empty: none asked for
  };
  const Case cases[] = {
      {MediaResInfo::kPicture, Media("photo_1600x1200.jpg"), QSize(230, 173)},
      {MediaResInfo::kVideo, FakeVideo("clip.mp4", "FAKEVIDEO 1280 720"), QSize(256, 144)},
      {MediaResInfo::kAudio, Media("music_id3v2.mp3"), QSize()},
  };
  for (const Case& c : cases) {
    MediaResItem item;
    MediaResInfo record = Record(c.kind, c.path, 10);
    item.SetResInfo(&record);
    ASSERT_FALSE(item.pThumbLabel->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(item.pThumbLabel->pixmap(Qt::ReturnByValue).size(), QSize(124, 70));
    if (c.cached.isEmpty()) {
      // Music: the cover at once, no request and no wait.
      EXPECT_FALSE(item.WaitsForThumbnail());
      QImage none;
      EXPECT_FALSE(app_->GetMediaPic(c.path, &none));
      continue;
    }
    EXPECT_TRUE(item.WaitsForThumbnail()) << c.path.toStdString();
    ASSERT_TRUE(WaitForThumbnail(c.path)) << c.path.toStdString();
    QImage cached;
    ASSERT_TRUE(app_->GetMediaPic(c.path, &cached));
    EXPECT_EQ(cached.size(), c.cached);
    // The thread's word that it is made brings it to the tile.
    EXPECT_TRUE(studio_test::WaitUntil([&] {
      QCoreApplication::processEvents();
      return !item.WaitsForThumbnail();
    }, std::chrono::seconds(5)));
    app_->RemoveMediaPic(c.path);
  }
}

// Files of the library that no picture can be read from (a damaged photo, a
// clip the player refuses, a photo cut off before its picture data): each
// tile hears from the thumbnail thread that its file cannot be read, stops
// waiting and shows the unreadable picture instead of the waiting one.
TEST_F(MediaLibraryTest, TileOfAnUnreadableFileShowsSoInsteadOfWaiting) {
  const QString whole = WhitePhoto("whole.jpg");
  QFile cut(whole);
  ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
  const QByteArray head = cut.read(20);
  cut.close();
  const QString truncated = Q(dir_.File("cut.jpg"));
  ASSERT_TRUE(studio_test::WriteBytes(truncated.toStdString(), head.constData(), static_cast<size_t>(head.size())));
  const struct {
    int kind;
    QString path;
  } cases[] = {
      {MediaResInfo::kPicture, FakeVideo("damaged.jpg", "no picture in here")},
      {MediaResInfo::kVideo, FakeVideo("damaged.mp4", "no video in here")},
      {MediaResInfo::kPicture, truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    MediaResItem item;
    MediaResInfo record = Record(c.kind, c.path);
    item.SetResInfo(&record);
    EXPECT_TRUE(item.WaitsForThumbnail());
    EXPECT_FALSE(item.IsUnreadable());
    ASSERT_TRUE(studio_test::WaitUntil([&] {
      QCoreApplication::processEvents();
      return item.IsUnreadable();
    }, std::chrono::seconds(20)));
    EXPECT_FALSE(item.WaitsForThumbnail());
    QImage none;
    EXPECT_FALSE(app_->GetMediaPic(c.path, &none));
    // The tile's centre shows the red ring of the unreadable picture, not
    // the grey waiting picture.
    const QImage tile = ThumbOf(item);
    const QImage unreadable = MediaResItem::UnreadablePicture();
    bool red = false;
    for (int x = 0; x < tile.width(); ++x) {
      const QRgb p = tile.pixel(x, tile.height() / 2);
      red = red || (qRed(p) > 180 && qGreen(p) < 100 && qBlue(p) < 100);
    }
    EXPECT_TRUE(red);
    EXPECT_EQ(tile.size(), unreadable.size());
    // Its tip names the file and says that it cannot be read.
    const QString name = QFileInfo(c.path).fileName();
    EXPECT_TRUE(item.toolTip().startsWith(name + "\n")) << item.toolTip().toStdString();
    EXPECT_GT(item.toolTip().size(), name.size() + 10);
  }
}

TEST_F(MediaLibraryTest, CachedThumbnailIsFittedIntoTheTile) {
  // White photos become 230 x 173 thumbnails, each whole in its shape between
  // black bands; in the 124 x 70 tile the thumbnail takes 93 x 70 from x = 15.
  const struct {
    const char* name;
    int w, h;
    std::vector<int> white, black;  // columns of row 40
  } cases[] = {
      {"landscape.jpg", 640, 480, {15, 60, 107}, {0, 14, 108, 123}},
      // Portrait: about 52 columns of white from x = 35, bands inside the thumbnail too.
      {"portrait.jpg", 480, 640, {40, 62, 82}, {0, 14, 25, 98, 108, 123}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString photo = WhitePhoto(c.name, c.w, c.h);
    ASSERT_TRUE(app_->RequestMediaPic(photo));
    ASSERT_TRUE(WaitForThumbnail(photo));
    MediaResItem item;
    MediaResInfo record = Record(MediaResInfo::kPicture, photo);
    item.SetResInfo(&record);
    EXPECT_FALSE(item.WaitsForThumbnail());
    const QImage tile = ThumbOf(item);
    for (int x : c.black) EXPECT_LT(qGray(tile.pixel(x, 40)), 30) << x;
    for (int x : c.white) EXPECT_TRUE(White(tile.pixel(x, 40))) << x;
  }
}

TEST_F(MediaLibraryTest, BadgesAndMarks) {
  const QString photo = WhitePhoto("white.jpg");
  ASSERT_TRUE(app_->RequestMediaPic(photo));
  ASSERT_TRUE(WaitForThumbnail(photo));
  EXPECT_EQ(MediaResItem::LengthText(3725), "01:02:05");
  EXPECT_EQ(MediaResItem::LengthText(125), "02:05");
  EXPECT_EQ(MediaResItem::LengthText(0), "00:00");
  // The kind is what draws the badge and the in-use mark; the white picture
  // under them shows where they went. The wide badge starts at x = 72, the
  // short one at x = 88; the in-use mark covers (5..20, 51..66).
  struct Case {
    int kind;
    uint32_t seconds;
    bool wide, shortBadge, mark;
  };
  const Case cases[] = {{MediaResInfo::kVideo, 3725, true, true, true},
                        {MediaResInfo::kVideo, 125, false, true, true},
                        {MediaResInfo::kAudio, 59, false, true, true},
                        {MediaResInfo::kPicture, 3725, false, false, false}};
  for (const Case& c : cases) {
    MediaResItem item;
    // Every kind over the white picture's cached thumbnail (music shows its cover).
    MediaResInfo record = Record(c.kind, photo, c.seconds);
    item.SetResInfo(&record);
    const QImage unused = ThumbOf(item);
    if (c.kind != MediaResInfo::kAudio) {
      EXPECT_EQ(!White(unused.pixel(82, 1)), c.wide) << c.kind << " " << c.seconds;
      EXPECT_EQ(!White(unused.pixel(98, 1)), c.shortBadge) << c.kind << " " << c.seconds;
    }
    item.SetUsed(true);
    EXPECT_EQ(ThumbOf(item).pixel(12, 58) != unused.pixel(12, 58), c.mark) << c.kind;
  }
}

TEST_F(MediaLibraryTest, ListKeepsKindOrderAndRefusesDuplicates) {
  MediaListContainer list;
  ASSERT_TRUE(list.AddResFile(Media("photo_640x480.jpg"), false));
  ASSERT_TRUE(list.AddResFile(Media("v30_720p.mp4"), false));
  ASSERT_TRUE(list.AddResFile(Media("music_id3v2.mp3"), false));
  ASSERT_TRUE(list.AddResFile(Media("photo_1600x1200.jpg"), false));
  ASSERT_TRUE(list.AddResFile(Media("music_id3v2.mp3"), false));     // listed: success, nothing added
  ASSERT_TRUE(list.AddResFile(Media("photo_640x480.jpg"), false));   // behind music and a picture
  EXPECT_FALSE(list.AddResFile(Q(dir_.File("none.mp4")), false));    // the engine cannot read it
  EXPECT_FALSE(list.AddResFile(QString(), false));
  const QString upper = Q(dir_.File("PHOTO.JPG")), lower = Q(dir_.File("photo.jpg"));
  ASSERT_TRUE(QFile::copy(Media("photo_640x480.jpg"), upper));
  ASSERT_TRUE(QFile::copy(Media("photo_640x480.jpg"), lower));
  ASSERT_TRUE(list.AddResFile(upper, false));
  ASSERT_TRUE(list.AddResFile(lower, false));  // another letter case is another file

  const QStringList want = {Media("v30_720p.mp4"), Media("music_id3v2.mp3"), Media("photo_640x480.jpg"),
                            Media("photo_1600x1200.jpg"), upper, lower};
  QStringList got, shown;
  for (MediaResItem* item : list.GetResItems()) got << item->GetResInfo()->strFilePath;
  EXPECT_EQ(got, want);
  for (int i = 0; i < list.pMediaList->chlidWidgetsCount(); ++i)
    shown << static_cast<MediaResItem*>(list.pMediaList->chlidWidgetAt(i))->GetResInfo()->strFilePath;
  EXPECT_EQ(shown, want);

  // The record of each kind, from the engine's media information.
  const MediaResInfo* video = list.GetResItems()[0]->GetResInfo();
  EXPECT_EQ(video->nType, MediaResInfo::kVideo);
  EXPECT_EQ(video->nTimeLen, 1u);  // 1.0 s
  // The key frames ffprobe counted when the media set was made.
  const studio_test::Bytes keys = studio_test::ReadBytes(studio_test::MediaPath("kestrin/v30_720p.mp4.keycount"));
  EXPECT_EQ(video->nKeyFrameNum, std::stoul(std::string(keys.begin(), keys.end())));
  EXPECT_EQ(list.GetResItems()[1]->GetResInfo()->nType, MediaResInfo::kAudio);
  EXPECT_EQ(list.GetResItems()[2]->GetResInfo()->nType, MediaResInfo::kPicture);
}

TEST_F(MediaLibraryTest, BuiltInClipsAreListedButNotShown) {
  MediaListContainer list;
  const QString front = QCoreApplication::applicationDirPath() + "/FrontTailEffect/Front_1.mp4";
  const QString tail = QCoreApplication::applicationDirPath() + "/FrontTailEffect/Tail_2.mp4";
  EXPECT_TRUE(list.IsFrontTailFile(front));
  EXPECT_TRUE(list.IsFrontTailFile(tail));
  EXPECT_FALSE(list.IsFrontTailFile(QCoreApplication::applicationDirPath() + "/FrontTailEffect/Front_4.mp4"));
  EXPECT_FALSE(list.IsFrontTailFile(QString()));

  MediaResInfo music = Record(MediaResInfo::kAudio, "/m/song.mp3", 60);
  MediaResInfo picture = Record(MediaResInfo::kPicture, "/m/a.jpg");
  MediaResInfo frontClip = Record(MediaResInfo::kVideo, front, 3);
  MediaResInfo tailClip = Record(MediaResInfo::kVideo, tail, 3);
  MediaResInfo clip = Record(MediaResInfo::kVideo, "/m/clip.mp4", 30);
  ASSERT_TRUE(list.AddResItem(&music, false));
  ASSERT_TRUE(list.AddResItem(&picture, false));
  ASSERT_TRUE(list.AddResItem(&frontClip, list.IsFrontTailFile(front)));
  ASSERT_TRUE(list.AddResItem(&tailClip, list.IsFrontTailFile(tail)));
  ASSERT_TRUE(list.AddResItem(&clip, false));
  EXPECT_TRUE(list.IsFileInList(front));
  EXPECT_TRUE(list.IsFileInList(tail));
  EXPECT_EQ(list.GetResItems().size(), 5);
  // The shown tiles keep the list's order: the clip in front of the music,
  // though two hidden clips stand before it in the list.
  ASSERT_EQ(list.pMediaList->chlidWidgetsCount(), 3);
  EXPECT_EQ(list.pMediaList->findChlidWidget(front), nullptr);
  QStringList shown;
  for (int i = 0; i < 3; ++i)
    shown << static_cast<MediaResItem*>(list.pMediaList->chlidWidgetAt(i))->GetResInfo()->strFilePath;
  EXPECT_EQ(shown, (QStringList{"/m/clip.mp4", "/m/song.mp3", "/m/a.jpg"}));

  list.DelResFile(front);  // a hidden item goes too (and is freed)
  EXPECT_FALSE(list.IsFileInList(front));
  list.ClearResList();
  EXPECT_TRUE(list.GetResItems().isEmpty());
  EXPECT_FALSE(list.IsFileInList(tail));
}

TEST_F(MediaLibraryTest, RemovalDropsTheTileAndTheCachedThumbnail) {
  MediaListContainer list;
  const QString photo = WhitePhoto("white.jpg");
  ASSERT_TRUE(list.AddResFile(photo, false));
  ASSERT_TRUE(list.AddResFile(Media("music_id3v2.mp3"), false));
  ASSERT_TRUE(WaitForThumbnail(photo));
  list.DelResFile(photo);
  QImage image;
  EXPECT_FALSE(app_->GetMediaPic(photo, &image));
  EXPECT_FALSE(list.IsFileInList(photo));
  EXPECT_EQ(list.pMediaList->chlidWidgetsCount(), 1);
  EXPECT_EQ(list.GetResItems().size(), 1);
}

TEST_F(MediaLibraryTest, ClicksSelectOneItemAndDeleteKeyNamesIt) {
  MediaListContainer list;
  MediaResInfo a = Record(MediaResInfo::kVideo, "/m/a.mp4", 5), b = Record(MediaResInfo::kAudio, "/m/b.mp3", 5);
  ASSERT_TRUE(list.AddResItem(&a, false));
  ASSERT_TRUE(list.AddResItem(&b, false));
  MediaResItem* first = list.GetResItems()[0];
  MediaResItem* second = list.GetResItems()[1];
  QSignalSpy selected(&list, &MediaListContainer::Sig_SelectItem);
  QSignalSpy deleted(&list, &MediaListContainer::signalDelFileClick);

  Click(first);
  Click(second);
  Click(second);
  ASSERT_EQ(selected.count(), 3);
  EXPECT_EQ(selected[0], (QList<QVariant>{"/m/a.mp4", 1}));
  EXPECT_EQ(selected[2], (QList<QVariant>{"/m/b.mp3", 2}));
  EXPECT_FALSE(first->IsSelected());
  EXPECT_TRUE(second->IsSelected());

  QTest::keyClick(&list, Qt::Key_Delete);
  QTest::keyClick(second, Qt::Key_Delete);  // the selected tile itself
  QTest::keyClick(first, Qt::Key_Delete);   // not selected: goes on to the list
  QTest::keyClick(&list, Qt::Key_A);
  ASSERT_EQ(deleted.count(), 3);
  for (const QList<QVariant>& d : deleted) EXPECT_EQ(d[0].toString(), "/m/b.mp3");
}

TEST_F(MediaLibraryTest, HoverShowsTheButtonsWhichTheListRelays) {
  MediaListContainer list;
  MediaResInfo a = Record(MediaResInfo::kVideo, "/m/a.mp4", 5);
  ASSERT_TRUE(list.AddResItem(&a, false));
  list.show();
  MediaResItem* item = list.GetResItems()[0];
  ItemOverlayWidget* overlay = item->findChild<ItemOverlayWidget*>();
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(overlay->isVisible());
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QCoreApplication::sendEvent(item, &enter);
  QCoreApplication::sendEvent(overlay, &enter);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(overlay->pBtnAdd->isVisible());
  EXPECT_TRUE(overlay->pBtnDel->isVisible());
  EXPECT_EQ(overlay->geometry(), item->rect());

  QSignalSpy add(&list, &MediaListContainer::signalAddBtnClick);
  QSignalSpy del(&list, &MediaListContainer::signalDelBtnClick);
  QSignalSpy selected(&list, &MediaListContainer::Sig_SelectItem);
  overlay->pBtnAdd->click();
  overlay->pBtnDel->click();
  Click(overlay);  // a click on the overlay selects the tile
  ASSERT_EQ(add.count(), 1);
  ASSERT_EQ(del.count(), 1);
  EXPECT_EQ(add[0][0].toString(), "/m/a.mp4");
  EXPECT_EQ(del[0][0].toString(), "/m/a.mp4");
  EXPECT_EQ(selected.count(), 1);
  EXPECT_TRUE(item->IsSelected());

  QCoreApplication::sendEvent(overlay, &leave);
  QCoreApplication::sendEvent(item, &leave);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_FALSE(overlay->pBtnAdd->isVisibleTo(overlay));
}

TEST_F(MediaLibraryTest, DroppedLocalFilesAreHandedOn) {
  MediaListContainer list;
  QList<QList<QString>> dropped;
  QObject::connect(&list, &MediaListContainer::Sig_DropFiles, [&dropped](QList<QString>& paths) {
    dropped << paths;
    return true;
  });
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/m/a.mp4"), QUrl("https://example.org/b.mp4"), QUrl::fromLocalFile("/m/c.jpg"),
                 QUrl::fromLocalFile("/m/d.mp3")});
  QMimeData text;
  text.setText("/m/a.mp4");
  const Qt::DropActions actions = Qt::MoveAction | Qt::CopyAction;
  QDragEnterEvent enterText(QPoint(50, 50), actions, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&list, &enterText);
  EXPECT_FALSE(enterText.isAccepted());
  QDragEnterEvent enterFiles(QPoint(50, 50), actions, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&list, &enterFiles);
  EXPECT_TRUE(enterFiles.isAccepted());
  // A copy, whatever the source proposes; a source that only lets its files
  // be moved is refused.
  EXPECT_EQ(enterFiles.dropAction(), Qt::CopyAction);
  QDragEnterEvent moveOnly(QPoint(50, 50), Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&list, &moveOnly);
  EXPECT_FALSE(moveOnly.isAccepted());
  QDropEvent drop(QPoint(50, 50), actions, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&list, &drop);
  // Taken as a copy; the files are handed on once the drop has returned.
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  EXPECT_TRUE(dropped.isEmpty());
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return !dropped.isEmpty(); }, 5000));
  ASSERT_EQ(dropped.size(), 1);
  EXPECT_EQ(dropped[0], (QList<QString>{"/m/a.mp4", "/m/c.jpg", "/m/d.mp3"}));
}

TEST_F(MediaLibraryTest, DragOfAVanishedFileIsReportedOnEveryMove) {
  MediaListContainer list;
  MediaResInfo gone = Record(MediaResInfo::kVideo, Q(dir_.File("gone.mp4")), 5);
  ASSERT_TRUE(list.AddResItem(&gone, false));
  MediaResItem* item = list.GetResItems()[0];
  QSignalSpy missing(&list, &MediaListContainer::signalFileNoFind);
  Mouse(item, QEvent::MouseButtonPress, QPoint(30, 30));
  Mouse(item, QEvent::MouseMove, QPoint(35, 30));
  Mouse(item, QEvent::MouseMove, QPoint(40, 30));
  ASSERT_EQ(missing.count(), 2);
  EXPECT_EQ(missing[0][0].toString(), gone.strFilePath);
  EXPECT_EQ(missing[0][1].value<void*>(), static_cast<void*>(&list));
}

TEST_F(MediaLibraryTest, DragPayloadLandsOnTheTimeline) {
  MediaListContainer list;
  ASSERT_TRUE(list.AddResFile(Media("v30_720p.mp4"), false));
  ASSERT_TRUE(list.AddResFile(Media("music_id3v2.mp3"), false));
  SliceScene scene;
  SliceView view(&scene);
  view.resize(800, 220);
  scene.SetSceneHeight(196);
  struct Case {
    int index;
    double y;
    int kind;
  };
  for (const Case& c : {Case{0, 50, SliceInfo::kVideo}, Case{1, 110, SliceInfo::kMusic}}) {
    MediaResItem* item = list.GetResItems()[c.index];
    std::unique_ptr<QMimeData> mime(item->MakeDragData());
    const QPoint p = view.mapFromScene(QPointF(100, c.y));
    const Qt::DropActions actions = Qt::MoveAction;
    QDragEnterEvent enter(p, actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &enter);
    QDragMoveEvent move(p, actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &move);
    QDropEvent drop(p, actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &drop);
    SliceInfo slice;
    ASSERT_TRUE(EditOperator::GetInstance()->GetSlice(c.kind, 0, &slice)) << c.kind;
    EXPECT_EQ(slice.strFilePath, item->GetResInfo()->strFilePath);
    EXPECT_EQ(slice.nFileTimeLen, item->GetResInfo()->nTimeLen);
  }
  // A picture goes as a picture to be made into a clip.
  MediaResInfo photo = Record(MediaResInfo::kPicture, "/m/a.jpg");
  MediaResItem tile;
  tile.SetResInfo(&photo);
  std::unique_ptr<QMimeData> mime(tile.MakeDragData());
  EXPECT_EQ(mime->property("SliceType").toInt(), SliceInfo::kStillPicture);
  EXPECT_EQ(mime->property("DragType").toInt(), 0);
  EditOperator::GetInstance()->DeleteAllSlice();
}

// The list is a view over its model: the rows hold the records in kind
// order, each tile shows its row's record (not a copy of it), and the tiles
// come, change and go with the rows.
TEST_F(MediaLibraryTest, TilesAreViewsOverTheLibraryModelsRows) {
  MediaListContainer list;
  MediaLibraryModel* model = list.Model();
  QSignalSpy inserted(model, &MediaLibraryModel::rowsInserted);
  QSignalSpy changed(model, &MediaLibraryModel::dataChanged);
  const QString photo = WhitePhoto("white.jpg");
  MediaResInfo records[] = {Record(MediaResInfo::kPicture, photo), Record(MediaResInfo::kAudio, Media("music_plain.mp3"), 2),
                            Record(MediaResInfo::kVideo, Media("v25_720p_snd.mp4"), 2)};
  for (MediaResInfo& r : records) ASSERT_TRUE(list.AddResItem(&r, false));
  MediaResInfo builtIn = Record(MediaResInfo::kVideo, Media("v30_720p.mp4"), 1);
  ASSERT_TRUE(list.AddResItem(&builtIn, true));
  EXPECT_EQ(model->Add(records[1], false), 2);  // listed: its row, nothing added
  EXPECT_EQ(inserted.count(), 4);

  const QStringList order = {Media("v25_720p_snd.mp4"), Media("v30_720p.mp4"), Media("music_plain.mp3"), photo};
  ASSERT_EQ(model->rowCount(), order.size());
  ASSERT_EQ(list.GetResItems().size(), order.size());
  for (int row = 0; row < order.size(); ++row) {
    const QModelIndex at = model->index(row);
    EXPECT_EQ(at.data(MediaLibraryModel::PathRole).toString(), order[row]) << row;
    EXPECT_EQ(at.data(MediaLibraryModel::HiddenRole).toBool(), row == 1) << row;
    EXPECT_EQ(list.GetResItems()[row]->GetResInfo(), model->Record(row)) << "tile " << row << " holds a copy";
  }
  EXPECT_EQ(model->index(2).data(MediaLibraryModel::KindRole).toInt(), MediaResInfo::kAudio);
  EXPECT_EQ(model->index(0).data(MediaLibraryModel::LengthRole).toUInt(), 2u);
  EXPECT_EQ(list.pMediaList->chlidWidgetsCount(), 3);  // the built-in clip has no tile in the grid

  list.SetItemUsed(Media("music_plain.mp3"), true);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
  EXPECT_TRUE(model->index(2).data(MediaLibraryModel::UsedRole).toBool());
  list.GetResItems()[2]->SetUsed(false);  // a tile writes through the model
  EXPECT_FALSE(model->IsUsed(2));
  EXPECT_FALSE(model->SetUsed(Q(dir_.File("never.mp4")), true));

  list.DelResFile(Media("v25_720p_snd.mp4"));
  EXPECT_FALSE(list.IsFileInList(Media("v25_720p_snd.mp4")));
  ASSERT_EQ(list.GetResItems().size(), 3);
  EXPECT_EQ(list.GetResItems()[0]->GetResInfo()->strFilePath, Media("v30_720p.mp4"));
  EXPECT_EQ(list.pMediaList->chlidWidgetsCount(), 2);
  list.ClearResList();
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_TRUE(list.GetResItems().isEmpty());
  EXPECT_EQ(list.pMediaList->chlidWidgetsCount(), 0);
}

// The clips made of a picture are hidden rows; the picture's own row shows
// whether the timeline uses it: while any of its clips is used.
TEST(MediaLibraryModel, APictureCountsAsUsedWhileOneOfItsClipsIs) {
  MediaLibraryModel model;
  const QString photo = "/pictures/beach.jpg", other = "/pictures/hill.jpg";
  const QString first = "/run/clips/beach_1.mp4", second = "/run/clips/beach_2.mp4";
  ASSERT_GE(model.Add(Record(MediaResInfo::kPicture, photo), false), 0);
  ASSERT_GE(model.Add(Record(MediaResInfo::kPicture, other), false), 0);
  for (const QString& clip : {first, second}) {
    ASSERT_GE(model.Add(Record(MediaResInfo::kVideo, clip, 5), true), 0);
    ASSERT_TRUE(model.SetClipOfPicture(clip, photo));
  }
  EXPECT_FALSE(model.SetClipOfPicture("/run/clips/never.mp4", photo));
  EXPECT_EQ(model.ClipsOfPicture(photo), QStringList({first, second}));
  EXPECT_TRUE(model.ClipsOfPicture(other).isEmpty());
  const struct {
    QString clip;
    bool used;
    bool photoUsed;
  } steps[] = {{first, true, true}, {second, true, true}, {first, false, true}, {second, false, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.clip.toStdString() + (step.used ? " used" : " unused"));
    ASSERT_TRUE(model.SetUsed(step.clip, step.used));
    EXPECT_EQ(model.IsUsed(model.RowOf(photo)), step.photoUsed);
    EXPECT_FALSE(model.IsUsed(model.RowOf(other)));
  }
}

}  // namespace
