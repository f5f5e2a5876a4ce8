// The edit page over the real editing engine, media library, preview and
// timeline: imports of clips, photos and music (progress, duplicates, the
// failure list), library files and drags onto the timeline, the engine's
// refusal shown, picture clips made, reused and placed, a cancelled clip,
// a vanished file, the opening and ending clips, the keys. Offscreen; one
// case draws the page under Xvfb and keeps the picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QAbstractEventDispatcher>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPluginLoader>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CAppData.h"
#include "CHintMsgDlg.h"
#include "CImportMediaListErrorFm.h"
#include "CLanguageParser.h"
#include "CWidgetsExhibitStand.h"
#include "CommonHelper.h"
#include "EditOperator.h"
#include "EditTimePos.h"
#include "EditWndContainer.h"
#include "JpgToVideoDlg.h"
#include "MediaEditPage.h"
#include "MediaLibraryModel.h"
#include "MediaListContainer.h"
#include "MediaResItem.h"
#include "ProgressWnd.h"
#include "modal_answerer.h"
#include "SliceInfo.h"
#include "SliceItemBase.h"
#include "SliceScene.h"
#include "SliceView.h"
#include "WritableFolders.h"
#include "PreviewWndContainer.h"
#include "slice_builders.h"
#include "TimelineModel.h"
#include "glimra.h"
#include "library_environment.h"
#include "shell_env.h"
#include "sonvik.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Media(const char* name) { return Q(studio_test::MediaPath(std::string("kestrin/") + name)); }

using studio_test::QtWaitUntil;


const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

class EditPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GLM_SetBackend(GLM_BACKEND_RECORDING);
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(16u << 20, 0);
    op_ = EditOperator::GetInstance();
    ASSERT_TRUE(op_ && op_->HasHandle());
    page_ = new MediaEditPage();
    page_->resize(1280, 720);
    page_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_));
  }
  void TearDown() override {
    delete page_;
    if (op_) {
      op_->Edt_Stop();
      op_->Mux_Stop(1);
      op_->DeleteAllSlice();
    }
    EditOperator::ReleaseInstance();
    GLM_SetBackend(GLM_BACKEND_SDL);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }

  bool Import(QList<QString> files) { return page_->On_StartAddResFile(files); }

  QStringList LibraryPaths() const {
    QStringList paths;
    for (MediaResItem* item : page_->pResLibContainer->GetResItems()) paths << item->GetResInfo()->strFilePath;
    return paths;
  }

  // The library's files its tiles show (the built-in clips and the clips
  // made of pictures are listed, hidden).
  QStringList ShownPaths() const {
    QStringList paths;
    const MediaLibraryModel* library = page_->pResLibContainer->Model();
    for (int row = 0; row < library->Count(); ++row)
      if (!library->IsHidden(row)) paths << library->Record(row)->strFilePath;
    return paths;
  }

  int Count(int kind) {
    int count = -1;
    op_->Edt_GetSliceCount(kind, &count);
    return count;
  }

  SliceInfo Slice(int kind, int index) {
    SliceInfo s;
    EXPECT_TRUE(op_->GetSlice(kind, index, &s)) << kind << " " << index;
    return s;
  }

  QString Copy(const QString& from, const std::string& name) {
    const QString to = Q(dir_.File(name));
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(from, to));
    return to;
  }

  EditOperator* op_ = nullptr;
  MediaEditPage* page_ = nullptr;
  studio_test::TempDir dir_;
};

TEST_F(EditPageTest, FormIsBuiltAndKeysStayOnThePage) {
  EXPECT_EQ(page_->GetPageType(), 21);
  EXPECT_EQ(page_->objectName(), "MediaEditWidget");
  for (int i = 0; i < page_->pSplit->count(); ++i) EXPECT_FALSE(page_->pSplit->isCollapsible(i));
  EXPECT_GE(page_->pResLibContainer->width(), 180);
  EXPECT_LE(page_->pResLibContainer->width(), 340);
  EXPECT_EQ(page_->pTimeLineEditContainer->height(), 206);

  // A parent that counts the keys reaching it: none does.
  struct Parent : QWidget {
    int keys = 0;
    void keyPressEvent(QKeyEvent*) override { ++keys; }
  } parent;
  page_->setParent(&parent);
  ASSERT_TRUE(page_->AddResFileToEditLineAt(Media("v30_720p.mp4"), -1, true));
  const int subtitles = Count(SliceInfo::kSubtitle);
  studio_test::ModalAnswerer answerer(20);
  struct Key {
    int key;
    Qt::KeyboardModifiers modifiers;
    int newSubtitles;
  };
  for (const Key& k : {Key{Qt::Key_A, Qt::NoModifier, 0}, Key{Qt::Key_T, Qt::NoModifier, 1},
                       Key{Qt::Key_T, Qt::ControlModifier, 0}, Key{Qt::Key_Escape, Qt::NoModifier, 0}}) {
    const int before = Count(SliceInfo::kSubtitle);
    QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers);
    QCoreApplication::sendEvent(page_, &press);
    // A second subtitle at the same play position is refused by the timeline.
    EXPECT_EQ(Count(SliceInfo::kSubtitle) - before, k.newSubtitles) << k.key;
  }
  EXPECT_EQ(Count(SliceInfo::kSubtitle), subtitles + 1);
  EXPECT_EQ(parent.keys, 0);
  page_->setParent(nullptr);
}

TEST_F(EditPageTest, ImportAddsKnownKindsListsRefusedFilesAndSkipsDuplicates) {
  const QString broken = Q(dir_.File("broken.mp4"));
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x5a'));
  }
  studio_test::ModalAnswerer answerer(20);
  // Files already in the library only: the window opens and closes at once.
  ASSERT_TRUE(page_->AddResFile(Media("v30_720p.mp4")));
  ASSERT_TRUE(Import({Media("v30_720p.mp4")}));
  ASSERT_NE(page_->Progress(), nullptr);
  EXPECT_FALSE(page_->Progress()->isVisible());
  EXPECT_TRUE(answerer.failureLists.isEmpty());

  QList<int> progress;
  QProgressBar* bar = page_->Progress()->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  QObject::connect(bar, &QProgressBar::valueChanged, [&progress](int v) { progress << v; });
  ASSERT_TRUE(Import({Media("v30_720p.mp4"), Media("photo_640x480.jpg"), broken, Media("music_id3v2.mp3"),
                      Media("v20_720p.mp4")}));
  EXPECT_FALSE(page_->Progress()->isVisible());
  EXPECT_EQ(LibraryPaths(), QStringList({Media("v30_720p.mp4"), Media("music_id3v2.mp3"), Media("photo_640x480.jpg")}));
  // Four files analysed (the duplicate skipped): 25, 50, 75, 100.
  EXPECT_EQ(progress, QList<int>({25, 50, 75, 100}));
  EXPECT_EQ(page_->FailedPaths(), QVector<QString>({broken, Media("v20_720p.mp4")}));
  ASSERT_EQ(answerer.failureLists.size(), 1);
  EXPECT_TRUE(answerer.failureLists[0].contains("broken.mp4"));
  EXPECT_TRUE(answerer.failureLists[0].contains("v20_720p.mp4"));
  EXPECT_FALSE(answerer.failureLists[0].contains(QDir::separator() + QString("broken.mp4")));
}

// Files dragged from another program onto the library, over its tiles and
// over its empty ground: the drop is taken as a copy at once, and the files
// become tiles through the import.
TEST_F(EditPageTest, FilesDroppedOnTheLibraryBecomeTiles) {
  studio_test::ModalAnswerer answerer(20);
  MediaListContainer* library = page_->pResLibContainer;
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  const struct {
    QList<QUrl> files;
    QWidget* over;
    int tiles;
  } drops[] = {
      {{QUrl::fromLocalFile(Media("v30_720p.mp4")), QUrl::fromLocalFile(Media("photo_640x480.jpg"))},
       library->pMediaList,
       2},
      {{QUrl::fromLocalFile(Media("music_id3v2.mp3"))}, nullptr, 3},  // over the first tile
  };
  for (const auto& drop : drops) {
    QWidget* over = drop.over ? drop.over : library->GetResItems().value(0);
    ASSERT_NE(over, nullptr);
    QMimeData files;
    files.setUrls(drop.files);
    // Delivered as the window delivers a drag from outside: to the widget
    // under the pointer, passed up to the one that takes it.
    const QPoint at = over->rect().center();
    QDragEnterEvent enter(at, actions, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(over, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(at, actions, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(over, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(dropped.dropAction(), Qt::CopyAction);
    ASSERT_TRUE(QtWaitUntil([&] { return library->GetResItems().size() == drop.tiles; }, 30000))
        << LibraryPaths().join(", ").toStdString();
  }
  EXPECT_EQ(LibraryPaths(), QStringList({Media("v30_720p.mp4"), Media("music_id3v2.mp3"), Media("photo_640x480.jpg")}));
  EXPECT_TRUE(answerer.failureLists.isEmpty());
}

// A clip cut short behind its index comes into the library with the length
// that lies in the file and a notice, which stands in the list the page
// shows at the end; an H.265 clip comes in as it is.
TEST_F(EditPageTest, ImportShortensCutClipsAndTakesH265) {
  const studio_test::Bytes whole =
      studio_test::ReadBytes(studio_test::MediaPath("input/clip_front_index.mp4"));
  ASSERT_FALSE(whole.empty());
  const QString cut = Q(dir_.File("cut.mp4"));
  ASSERT_TRUE(studio_test::WriteBytes(cut.toStdString(), whole.data(), whole.size() * 6 / 10));
  const QString h265 = Q(studio_test::MediaPath("input/clip_h265.mp4"));
  studio_test::ModalAnswerer answerer(20);
  ASSERT_TRUE(Import({cut, h265}));
  EXPECT_EQ(LibraryPaths(), QStringList({cut, h265}));
  const MediaResInfo* taken = page_->pResLibContainer->GetResItems()[0]->GetResInfo();
  EXPECT_GE(taken->nTimeLen, 1u);
  EXPECT_LT(taken->nTimeLen, 4u);
  EXPECT_EQ(page_->pResLibContainer->GetResItems()[1]->GetResInfo()->nTimeLen, 4u);
  EXPECT_TRUE(page_->FailedPaths().isEmpty());
  const auto& problems = page_->ImportProblems();
  ASSERT_EQ(problems.size(), 1);
  EXPECT_EQ(problems[0].name, "cut.mp4");
  EXPECT_FALSE(problems[0].refused);
  ASSERT_EQ(answerer.failureLists.size(), 1);
  EXPECT_TRUE(answerer.failureLists[0].contains("cut.mp4"));
  EXPECT_FALSE(answerer.failureLists[0].contains("clip_h265.mp4"));
}

TEST_F(EditPageTest, TenFilesShowTheProgressOfSinglePrecisionRatios) {
  QList<QString> photos;
  for (int i = 0; i < 10; ++i) photos << Copy(Media("photo_640x480.jpg"), "p" + std::to_string(i) + ".jpg");
  studio_test::ModalAnswerer answerer(20);
  ASSERT_TRUE(Import({photos[0]}));  // makes the progress window
  QList<int> progress;
  QObject::connect(page_->Progress()->findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                   [&progress](int v) { progress << v; });
  photos.removeFirst();
  for (int i = 10; i < 11; ++i) photos << Copy(Media("photo_640x480.jpg"), "p" + std::to_string(i) + ".jpg");
  ASSERT_TRUE(Import(photos));
  progress.removeAll(0);
  EXPECT_EQ(progress, QList<int>({10, 20, 30, 40, 50, 60, 69, 80, 89, 100}));
  EXPECT_EQ(LibraryPaths().size(), 11);
}

// The engine's picture-to-clip job reports to everyone: the end of a job the
// page did not start (the time-lapse maker's, whose movie the page then
// imports) neither closes the import's progress window it shows nor
// touches the engine.
TEST_F(EditPageTest, AnotherPictureJobsEndLeavesTheImportsProgressOpen) {
  studio_test::ModalAnswerer answerer(20);
  ASSERT_TRUE(Import({Copy(Media("photo_640x480.jpg"), "first.jpg")}));  // makes the progress window
  bool shownAfterTheEnd = false;
  QTimer::singleShot(0, page_, [&] {
    ASSERT_TRUE(page_->Progress()->isVisible());
    emit op_->Sig_JPEG2MP4Progress(100);
    shownAfterTheEnd = page_->Progress()->isVisible();
  });
  ASSERT_TRUE(Import({Copy(Media("photo_640x480.jpg"), "second.jpg")}));
  EXPECT_TRUE(shownAfterTheEnd);
  EXPECT_FALSE(page_->Progress()->isVisible());
  EXPECT_EQ(LibraryPaths().size(), 2);
}

TEST_F(EditPageTest, LibraryFilesGoToTheirTracks) {
  studio_test::ModalAnswerer answerer(20);
  for (const char* name : {"v30_720p.mp4", "music_id3v2.mp3", "photo_640x480.jpg"})
    ASSERT_TRUE(page_->AddResFile(Media(name))) << name;
  const int musicLen = static_cast<int>(page_->pResLibContainer->GetResItems()[1]->GetResInfo()->nTimeLen);

  EXPECT_TRUE(page_->On_AddResFileToEditLine(Media("v30_720p.mp4")));
  EXPECT_TRUE(page_->On_AddResFileToEditLine(Media("music_id3v2.mp3")));
  EXPECT_TRUE(page_->On_AddResFileToEditLine(Media("music_id3v2.mp3")));
  EXPECT_EQ(Count(SliceInfo::kVideo), 1);
  ASSERT_EQ(Count(SliceInfo::kMusic), 2);
  EXPECT_EQ(Slice(SliceInfo::kMusic, 0).nGlobalStartTime, 0u);
  // The next music starts one second after the last one ends.
  EXPECT_EQ(static_cast<int>(Slice(SliceInfo::kMusic, 1).nGlobalStartTime), musicLen + 1);

  // A picture opens the picture dialog and makes no slice yet.
  EXPECT_TRUE(page_->On_AddResFileToEditLine(Media("photo_640x480.jpg")));
  ASSERT_NE(page_->PictureDialog(), nullptr);
  EXPECT_TRUE(page_->PictureDialog()->isVisible());
  EXPECT_EQ(page_->PictureDialog()->Mode(), JpgToVideoDlg::kInsertedPicture);
  EXPECT_EQ(Count(SliceInfo::kVideo), 1);

  // A file the library does not hold: nothing happens.
  EXPECT_TRUE(page_->On_AddResFileToEditLine(Media("v60_720p_snd.mp4")));
  EXPECT_EQ(Count(SliceInfo::kVideo), 1);
  EXPECT_TRUE(answerer.hints.isEmpty());
}

TEST_F(EditPageTest, TheEnginesRefusalIsReportedWithItsText) {
  studio_test::ModalAnswerer answerer(20);
  ASSERT_TRUE(page_->AddResFile(Media("v30_720p.mp4")));
  op_->DestroyHandle();
  EXPECT_FALSE(page_->On_AddResFileToEditLine(Media("v30_720p.mp4")));
  ASSERT_EQ(answerer.hints.size(), 1);
  EXPECT_EQ(answerer.hints[0], EditOperator::GetErrorText(KST_ERR_HANDLE));
  ASSERT_TRUE(op_->InitHandle());
}

// Music the engine cannot store (its sound goes to a PCM file in the
// engine's temporary folder, which here is a file, not a folder) is refused
// with the engine's own code, and the user reads that code's text.
TEST_F(EditPageTest, MusicTheEngineCannotStoreIsReportedWithItsText) {
  studio_test::ModalAnswerer answerer(20);
  ASSERT_TRUE(page_->AddResFile(Media("music_id3v2.mp3")));
  studio_test::ScopedEnv temp("TMPDIR", dir_.path().c_str());
  ASSERT_TRUE(op_->InitHandle());  // the engine's folder is now inside dir_
  const std::string folder = CommonHelper::GetUserTempPath().toStdString();
  ASSERT_EQ(folder.rfind(dir_.path(), 0), 0u);
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  ASSERT_TRUE(studio_test::WriteBytes(folder, "x", 1));
  EXPECT_FALSE(page_->On_AddResFileToEditLine(Media("music_id3v2.mp3")));
  EXPECT_EQ(Count(SliceInfo::kMusic), 0);
  ASSERT_EQ(answerer.hints.size(), 1);
  EXPECT_EQ(answerer.hints[0], EditOperator::GetErrorText(KST_ERR_RESOURCE));
  ASSERT_EQ(unlink(folder.c_str()), 0);
}

TEST_F(EditPageTest, DragsOntoTheTimelineAddClipsAndOpenThePictureDialog) {
  studio_test::ModalAnswerer answerer(20);
  ASSERT_TRUE(page_->AddResFile(Media("v30_720p.mp4")));
  ASSERT_TRUE(page_->AddResFile(Media("photo_640x480.jpg")));
  SliceView* view = page_->pTimeLineEditContainer->View();
  for (MediaResItem* item : page_->pResLibContainer->GetResItems()) {
    std::unique_ptr<QMimeData> mime(item->MakeDragData());
    const QPoint p = view->mapFromScene(QPointF(100, 50));
    QDragEnterEvent enter(p, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(p, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
    QDropEvent drop(p, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
  }
  ASSERT_EQ(Count(SliceInfo::kVideo), 1);
  EXPECT_EQ(Slice(SliceInfo::kVideo, 0).strFilePath, Media("v30_720p.mp4"));
  ASSERT_NE(page_->PictureDialog(), nullptr);
  EXPECT_TRUE(page_->PictureDialog()->isVisible());
  EXPECT_EQ(page_->PictureDialog()->JpgPath(), Media("photo_640x480.jpg"));
}

TEST_F(EditPageTest, ClipNamesFollowThePicturesPathAndTime) {
  const QString photo = Copy(Media("photo_640x480.jpg"), "beach.jpg");
  QDir().mkpath(Q(dir_.File("other")));
  const QString twin = Copy(Media("photo_640x480.jpg"), "other/beach.jpg");
  QString first, again, other, touched, bad;
  ASSERT_FALSE(page_->MakeEffectVideoPath(photo, 1, &first));
  EXPECT_TRUE(QFileInfo(first).fileName().startsWith("beach_"));
  EXPECT_TRUE(first.endsWith("_Effect 1.mp4"));
  // In a folder of this run that only this user may enter, below the
  // user's own temporary folder; it goes with the page.
  const QString folder = QFileInfo(first).absolutePath();
  EXPECT_TRUE(first.startsWith(CommonHelper::GetUserTempPath() + "/clips-")) << first.toStdString();
  struct stat st;
  ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  EXPECT_TRUE(page_->MakeEffectVideoPath(photo, 1, &again));
  EXPECT_EQ(again, first);
  // The same name and size in another folder, and the same file changed.
  EXPECT_FALSE(page_->MakeEffectVideoPath(twin, 1, &other));
  EXPECT_NE(other, first);
  {
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
  }
  EXPECT_FALSE(page_->MakeEffectVideoPath(photo, 1, &touched));
  EXPECT_NE(touched, first);
  for (int effect : {0, 6}) EXPECT_FALSE(page_->MakeEffectVideoPath(photo, effect, &bad)) << effect;
  delete page_;
  page_ = nullptr;
  EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(EditPageTest, PictureClipIsMadeThenReusedWhereItIsAskedFor) {
  studio_test::ModalAnswerer answerer(20);
  const QString photo = Copy(Media("photo_640x480.jpg"), "clip_source.jpg");
  ASSERT_TRUE(page_->AddResFileToEditLineAt(Media("v30_720p.mp4"), -1, true));
  ASSERT_TRUE(page_->AddResFileToEditLineAt(Media("v30_720p.mp4"), -1, true));
  ASSERT_EQ(Count(SliceInfo::kVideo), 2);

  // Dropped after the first slice: encoded, then placed at index 1.
  ASSERT_TRUE(page_->On_JpgDropOnEditLine(photo, 0, false));
  ASSERT_TRUE(page_->On_Jpg2VideoByEffectType(photo, 2));
  ASSERT_TRUE(answerer.hints.isEmpty()) << answerer.hints.join("|").toStdString();
  ASSERT_EQ(Count(SliceInfo::kVideo), 3);
  const SliceInfo placed = Slice(SliceInfo::kVideo, 1);
  EXPECT_TRUE(placed.strFilePath.endsWith("_Effect 2.mp4")) << placed.strFilePath.toStdString();
  EXPECT_TRUE(QFileInfo::exists(placed.strFilePath));
  // 150 pictures at 30 a second: five seconds, give or take a picture.
  KST_MEDIA_INFOR made{};
  ASSERT_TRUE(op_->Edt_GetSourceMediaInfo(placed.strFilePath.toLocal8Bit().constData(), &made));
  EXPECT_NEAR(static_cast<double>(made.duration), 5000.0, 34.0);
  EXPECT_TRUE(page_->ClipBeingMade().isEmpty());
  // The library shows the picture the user chose, under its own name, used
  // by the timeline; the clip made of it is a hidden row.
  const MediaLibraryModel* library = page_->pResLibContainer->Model();
  EXPECT_EQ(ShownPaths(), QStringList({Media("v30_720p.mp4"), photo}));
  EXPECT_TRUE(library->IsUsed(library->RowOf(photo)));
  EXPECT_TRUE(library->IsHidden(library->RowOf(placed.strFilePath)));

  // The same picture and effect again, dropped before the first slice: the
  // clip is reused at once and goes where it was dropped.
  bool progressShown = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] { progressShown |= page_->Progress()->isVisible(); });
  watch.start(1);
  ASSERT_TRUE(page_->On_JpgDropOnEditLine(photo, 0, true));
  ASSERT_TRUE(page_->On_Jpg2VideoByEffectType(photo, 2));
  ASSERT_EQ(Count(SliceInfo::kVideo), 4);
  EXPECT_EQ(Slice(SliceInfo::kVideo, 0).strFilePath, placed.strFilePath);

  // Chosen as the custom opening: it becomes the opening clip.
  ASSERT_TRUE(page_->On_CustomVideoFront());
  ASSERT_TRUE(page_->On_Jpg2VideoByEffectType(photo, 2));
  EXPECT_EQ(Count(SliceInfo::kVideo), 5);
  SliceItemBase* opening = page_->pTimeLineEditContainer->Scene()->TrackItems(SliceScene::kVideoTrack).value(0);
  ASSERT_NE(opening, nullptr);
  EXPECT_EQ(opening->GetSliceInfo().nVideoFrontTailType, 1u);
  EXPECT_EQ(opening->GetSliceInfo().strFilePath, placed.strFilePath);

  // With no marks left, the next reuse goes to the end.
  ASSERT_TRUE(page_->On_Jpg2VideoByEffectType(photo, 2));
  EXPECT_EQ(Count(SliceInfo::kVideo), 6);
  EXPECT_EQ(Slice(SliceInfo::kVideo, 5).strFilePath, placed.strFilePath);
  EXPECT_FALSE(progressShown);
  EXPECT_EQ(ShownPaths(), QStringList({Media("v30_720p.mp4"), photo}));

  // The picture removed from the library takes its clips off the timeline.
  ASSERT_TRUE(page_->On_DelResFile(photo));
  EXPECT_EQ(Count(SliceInfo::kVideo), 2);
  EXPECT_EQ(ShownPaths(), QStringList({Media("v30_720p.mp4")}));
  EXPECT_FALSE(library->Contains(placed.strFilePath));
}

// The picture dialog's OK with a temporary folder that cannot be written (a
// path under a plain file) makes no clip, adds nothing and names the folder,
// instead of saying nothing.
TEST_F(EditPageTest, APictureClipWithoutAWritableTemporaryFolderNamesIt) {
  studio_test::ModalAnswerer answerer(20);
  const QString photo = Copy(Media("photo_640x480.jpg"), "nowhere.jpg");
  const std::string file = dir_.File("plain");
  ASSERT_TRUE(studio_test::WriteBytes(file, "x", 1));
  const QString blocked = Q(file + "/tmp");
  {
    studio_test::ScopedEnv temp("TMPDIR", blocked.toLocal8Bit().constData());
    EXPECT_FALSE(page_->On_Jpg2VideoByEffectType(photo, 2));
  }
  ASSERT_EQ(answerer.hints.size(), 1);
  EXPECT_TRUE(answerer.hints[0].contains(blocked)) << answerer.hints[0].toStdString();
  EXPECT_EQ(answerer.hints[0], CannotWriteText(blocked));
  EXPECT_TRUE(page_->ClipBeingMade().isEmpty());
  EXPECT_EQ(Count(SliceInfo::kVideo), 0);
}

TEST_F(EditPageTest, CancelledClipLeavesNoFile) {
  studio_test::ModalAnswerer answerer(20);
  answerer.cancelProgress = true;
  const QString photo = Copy(Media("photo_1600x1200.jpg"), "cancelled.jpg");
  QString clip;
  ASSERT_FALSE(page_->MakeEffectVideoPath(photo, 3, &clip));
  ASSERT_TRUE(page_->On_Jpg2VideoByEffectType(photo, 3));
  EXPECT_FALSE(page_->Progress()->isVisible());
  EXPECT_TRUE(page_->ClipBeingMade().isEmpty());
  // The cancel stopped the engine's job; the worker is the last one that
  // could still write, and nothing is left once it has ended.
  EXPECT_TRUE(QtWaitUntil([this] { return !page_->PictureWorkerRunning(); }, 30000));
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(QFileInfo::exists(clip));
  EXPECT_FALSE(QFileInfo::exists(clip + ".part"));
  EXPECT_EQ(Count(SliceInfo::kVideo), 0);
}

// Files taken away together (as a card's, pulled out) lose their slices
// and their tiles, and one message names each file, where it was, and the
// slices the timeline loses with it by the times the ruler shows. A picture
// that went keeps the clip made of it on the timeline.
TEST_F(EditPageTest, VanishedFilesLoseTheirSlicesAndTilesAndAreNamed) {
  // In the English interface, left without a table again afterwards.
  struct English {
    English() { EXPECT_TRUE(CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish)); }
    ~English() { CLanguageParser::GetInstance()->LoadStringTable(CLanguageParser::kEnglish, nullptr); }
  } english;
  studio_test::ModalAnswerer answerer(20);
  const QString gone = Copy(Media("v30_720p.mp4"), "vanishing.mp4");
  const QString tune = Copy(Media("music_id3v2.mp3"), "vanishing.mp3");
  const QString unused = Copy(Media("v25_720p_snd.mp4"), "unused.mp4");
  const QString photo = Copy(Media("photo_640x480.jpg"), "vanishing.jpg");
  ASSERT_TRUE(page_->AddResFileToEditLineAt(gone, -1, true));
  ASSERT_TRUE(page_->AddResFileToEditLineAt(Media("v25_720p_snd.mp4"), -1, true));
  ASSERT_TRUE(page_->AddResFileToEditLineAt(gone, -1, true));
  ASSERT_TRUE(page_->AddResFileToEditLineAt(tune, -1, true));
  ASSERT_TRUE(page_->AddResFile(unused));
  ASSERT_TRUE(page_->AddResFile(photo));
  ASSERT_TRUE(page_->On_Jpg2VideoByEffectType(photo, 1));
  ASSERT_EQ(Count(SliceInfo::kVideo), 4);
  const QString clip = Slice(SliceInfo::kVideo, 3).strFilePath;
  std::vector<uint32_t> starts;
  uint32_t total = 0;
  ASSERT_TRUE(op_->GetVideoTimeline(&starts, &total));
  const SliceInfo music = Slice(SliceInfo::kMusic, 0);
  const auto at = [](uint32_t ms) { return QString::asprintf("00:00:%02u", ms / 1000); };
  // The timeline's own check of its source files finds them gone.
  for (const QString& file : {gone, tune, unused, photo}) ASSERT_TRUE(QFile::remove(file));
  EXPECT_TRUE(QtWaitUntil([&] { return Count(SliceInfo::kVideo) == 2 && !answerer.hints.isEmpty(); }));
  const QString folder = QDir::toNativeSeparators(Q(dir_.path()));
  // In the library's order: videos, music, pictures.
  const QString told =
      "The material file has been removed.\n" +
      QString("vanishing.mp4 (in %1) has been removed from the media library, along with the clip at %2, the clip at %3 "
                  "on the timeline.\n")
          .arg(folder, at(starts[0]), at(starts[2])) +
      QString("unused.mp4 (in %1) has been removed from the media library.\n").arg(folder) +
      QString("vanishing.mp3 (in %1) has been removed from the media library, along with the music at %2 on the "
                  "timeline.\n")
          .arg(folder, at(music.nGlobalStartTime * 1000)) +
      QString("vanishing.jpg (in %1) has been removed from the media library.").arg(folder);
  EXPECT_EQ(answerer.hints, QStringList({told}));
  EXPECT_EQ(Count(SliceInfo::kVideo), 2);
  EXPECT_EQ(Count(SliceInfo::kMusic), 0);
  EXPECT_EQ(Slice(SliceInfo::kVideo, 0).strFilePath, Media("v25_720p_snd.mp4"));
  EXPECT_EQ(Slice(SliceInfo::kVideo, 1).strFilePath, clip);
  EXPECT_EQ(ShownPaths(), QStringList({Media("v25_720p_snd.mp4")}));
}

// A picture's clip that went (its temporary file removed under the program)
// is named by the picture the user chose, never by the clip's own file name.
TEST_F(EditPageTest, AVanishedClipOfAPictureIsNamedByThePicture) {
  struct English {
    English() { EXPECT_TRUE(CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish)); }
    ~English() { CLanguageParser::GetInstance()->LoadStringTable(CLanguageParser::kEnglish, nullptr); }
  } english;
  studio_test::ModalAnswerer answerer(20);
  const QString photo = Copy(Media("photo_640x480.jpg"), "beach.jpg");
  ASSERT_TRUE(page_->AddResFile(photo));
  ASSERT_TRUE(page_->On_Jpg2VideoByEffectType(photo, 1));
  ASSERT_EQ(Count(SliceInfo::kVideo), 1);
  const QString clip = Slice(SliceInfo::kVideo, 0).strFilePath;
  ASSERT_NE(clip, photo);
  ASSERT_TRUE(QFile::remove(clip));
  EXPECT_TRUE(QtWaitUntil([&] { return Count(SliceInfo::kVideo) == 0 && !answerer.hints.isEmpty(); }));
  ASSERT_EQ(answerer.hints.size(), 1);
  EXPECT_TRUE(answerer.hints[0].contains("beach.jpg (in " + QDir::toNativeSeparators(Q(dir_.path())) + ")"))
      << answerer.hints[0].toStdString();
  EXPECT_FALSE(answerer.hints[0].contains(QFileInfo(clip).fileName())) << answerer.hints[0].toStdString();
}

// The timers registered for the objects below each root (the timeline's
// graphics objects included), as "class (name) every n ms".
QStringList RunningTimers(const QList<QObject*>& roots) {
  QList<QObject*> objects;
  for (QObject* root : roots) {
    objects.append(root);
    objects.append(root->findChildren<QObject*>());
  }
  for (int i = 0; i < objects.size(); ++i) {
    if (auto* scene = qobject_cast<QGraphicsScene*>(objects[i])) {
      for (QGraphicsItem* item : scene->items())
        if (QGraphicsObject* object = item->toGraphicsObject()) objects.append(object);
    }
  }
  QStringList found;
  for (QObject* object : objects) {
    for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(object))
      found << QString("%1 (%2) every %3 ms")
                   .arg(object->metaObject()->className(), object->objectName())
                   .arg(timer.interval);
  }
  return found;
}

// With nothing playing the edit page waits for the user: with the preview
// paused on its first picture (and a library picture that cannot be made),
// the only timers running are the timeline's file check every 2 s and the
// adapter's position poll, which a paused preview keeps until it is stopped.
TEST_F(EditPageTest, IdlePageRunsOnlyTheFileCheckAndThePausedPoll) {
  studio_test::ModalAnswerer answerer(20);
  for (const char* name : {"v30_720p.mp4", "music_id3v2.mp3"}) ASSERT_TRUE(page_->AddResFile(Media(name))) << name;
  ASSERT_TRUE(page_->On_AddResFileToEditLine(Media("v30_720p.mp4")));
  ASSERT_TRUE(page_->On_AddResFileToEditLine(Media("music_id3v2.mp3")));
  ASSERT_TRUE(page_->ShowEditPreview());
  ASSERT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);  // the first picture shown
  const QList<QObject*> roots = {page_, op_};
  const QString fileCheck = "QTimer (fileCheckTimer) every 2000 ms";
  const QString poll = QString("EditOperator () every %1 ms").arg(EditOperator::kProgressIntervalMs);
  auto sorted = [](QStringList list) {
    list.sort();
    return list;
  };
  const QStringList paused = sorted({fileCheck, poll});
  EXPECT_TRUE(QtWaitUntil([&] { return sorted(RunningTimers(roots)) == paused; }, 10000))
      << RunningTimers(roots).join("\n").toStdString();
  // And none starts again from what is still queued for the page.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(sorted(RunningTimers(roots)), paused);
  // Stopped, the poll ends; the file check goes on.
  ASSERT_TRUE(op_->Edt_Stop());
  EXPECT_EQ(RunningTimers(roots), QStringList{fileCheck});
}

// A movie of a fractional length (8.6 s) shows one total in every view and
// at every step: the time text after the edit, at the poll, after a seek
// into its last part second and at its end, each "/00:00:08"; the play head
// at the end stands where the time text says, on the timeline's eighth
// second, and the timeline's own length agrees.
TEST_F(EditPageTest, AFractionalMovieShowsOneTotalInEveryViewUpToItsEnd) {
  const std::string clip = dir_.File("movie_8600ms.mp4");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=8.6", "-c:v",
                                    "libx264", "-preset", "ultrafast", clip}),
            0);
  TimelineModel* model = page_->pTimeLineEditContainer->Model();
  SliceScene* scene = page_->pTimeLineEditContainer->Scene();
  auto* time = page_->pPreviewContainer->findChild<QLabel*>("pLabelTimeProgress");
  ASSERT_NE(time, nullptr);
  SliceInfo movie;
  movie.nSliceType = SliceInfo::kVideo;
  movie.strFilePath = Q(clip);
  movie.nFileTimeLen = movie.nSliceTimeLen = 9;  // the file's length to the nearest second: the whole clip
  ASSERT_TRUE(model->Append(movie));
  EXPECT_EQ(time->text().toStdString(), "00:00:00/00:00:08");
  EXPECT_EQ(model->TotalSeconds(), 8u);
  const auto head = [scene] { return scene->PlayHead()->scenePos().x() + EditTimePos::kMarkX; };
  QSignalSpy progress(model, &TimelineModel::PlayProgress);

  ASSERT_TRUE(page_->ShowEditPreview());
  ASSERT_TRUE(QtWaitUntil([&] { return !op_->Seeking(); }, 10000));
  EXPECT_EQ(studio_test::ElapseQtTimers(op_), 1);  // the paused poll
  EXPECT_EQ(time->text().toStdString(), "00:00:00/00:00:08");
  ASSERT_TRUE(model->Seek(8300));
  EXPECT_TRUE(QtWaitUntil([&] { return time->text() == "00:00:08/00:00:08" && head() == scene->TimeToX(8); }, 10000))
      << time->text().toStdString() << " at x " << head();

  // Played on to the end: the preview pauses there.
  ASSERT_TRUE(model->Play());
  std::thread engine([this] { EditOperator::PlayEndCallback(op_); });
  engine.join();
  ASSERT_TRUE(QtWaitUntil([&] { return model->PlayStatus() == EditOperator::kPaused && !op_->Seeking(); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(time->text().toStdString(), "00:00:08/00:00:08");
  EXPECT_EQ(head(), scene->TimeToX(8));
  ASSERT_FALSE(progress.isEmpty());
  for (const QList<QVariant>& report : progress) EXPECT_EQ(report.at(3).toUInt(), 8u);
}

#ifdef STUDIO_FRONT_TAIL_DIR
TEST_F(EditPageTest, OpeningAndEndingClipsAreReplacedAndRemoved) {
  const QString front = Q(STUDIO_FRONT_TAIL_DIR "/Front_2.mp4");
  const QString tail = Q(STUDIO_FRONT_TAIL_DIR "/Tail_1.mp4");
  ASSERT_TRUE(QFileInfo::exists(front) && QFileInfo::exists(tail));
  ASSERT_TRUE(page_->AddResFileToEditLineAt(Media("v30_720p.mp4"), -1, true));
  EXPECT_TRUE(page_->On_ChangeVideoFront(front));
  EXPECT_TRUE(page_->On_ChangeVideoTail(tail));
  ASSERT_EQ(Count(SliceInfo::kVideo), 3);
  EXPECT_EQ(Slice(SliceInfo::kVideo, 0).strFilePath, front);
  EXPECT_EQ(Slice(SliceInfo::kVideo, 2).strFilePath, tail);
  // The clips are in the library, hidden: no tile.
  EXPECT_TRUE(page_->pResLibContainer->IsFileInList(front));
  EXPECT_EQ(page_->pResLibContainer->pMediaList->findChildren<MediaResItem*>().size(), 1);

  EXPECT_TRUE(page_->On_ChangeVideoFront(QString()));
  EXPECT_EQ(Count(SliceInfo::kVideo), 2);
  EXPECT_EQ(Slice(SliceInfo::kVideo, 0).strFilePath, Media("v30_720p.mp4"));
  EXPECT_FALSE(page_->On_ChangeVideoTail(Q(dir_.File("missing.mp4"))));
  EXPECT_EQ(Count(SliceInfo::kVideo), 2);
}
#endif

// The page drawn on a real display, kept as a picture for people to look at.
class EditPageX11Test : public EditPageTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb") << "this program runs on a private X server (run_on_virtual_display.sh)";
    EditPageTest::SetUp();
  }
};

// A trim that makes the movie shorter than the paused play position and its
// subtitles: the subtitles stay where the user put them (only a removed
// video slice takes those over it), the play head comes back to the last
// picture, the time text names the movie's length (the music past its end
// is no part of it), and the paused preview draws the picture there. Under
// Xvfb: the engine draws into the preview's real window.
TEST_F(EditPageX11Test, AnEditKeepsThePlayHeadInTheMovieAndTheSubtitlesWhereTheyAreAndRedrawsIt) {
  TimelineModel* model = page_->pTimeLineEditContainer->Model();
  auto* time = page_->pPreviewContainer->findChild<QLabel*>("pLabelTimeProgress");
  ASSERT_NE(time, nullptr);
  ASSERT_TRUE(model->Append(slice_test::Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model->Append(slice_test::Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model->Append(slice_test::Music(2, 0, 2)));
  ASSERT_TRUE(model->Append(slice_test::Text("across", 1, 3)));
  ASSERT_TRUE(model->Append(slice_test::Text("late", 3, 1)));
  ASSERT_TRUE(page_->ShowEditPreview());
  ASSERT_TRUE(model->Play());
  ASSERT_TRUE(QtWaitUntil([&] { return op_->ShownPictureCount() > 0; }, 20000));
  ASSERT_TRUE(model->Pause());
  ASSERT_TRUE(model->Seek(3500));
  ASSERT_TRUE(QtWaitUntil([&] { return time->text() == "00:00:03/00:00:04"; }, 10000)) << time->text().toStdString();
  const uint64_t shown = op_->ShownPictureCount();

  ASSERT_TRUE(model->Trim(TimelineModel::kVideoTrack, 1, false, 1));
  EXPECT_TRUE(QtWaitUntil([&] { return time->text() == "00:00:02/00:00:03"; }, 10000)) << time->text().toStdString();
  KST_PLAY_POSITION position{};
  ASSERT_TRUE(model->PlayPosition(&position));
  EXPECT_LT(position.time, 3000u);
  ASSERT_EQ(model->Count(TimelineModel::kSubtitleTrack), 2);
  const SliceInfo& across = model->Slices(TimelineModel::kSubtitleTrack).at(0);
  EXPECT_EQ(across.strFilePath, "across");
  EXPECT_EQ(across.nGlobalStartTime, 1u);
  EXPECT_EQ(across.nSliceTimeLen, 3u);
  const SliceInfo& late = model->Slices(TimelineModel::kSubtitleTrack).at(1);
  EXPECT_EQ(late.strFilePath, "late");
  EXPECT_EQ(late.nGlobalStartTime, 3u);
  EXPECT_EQ(late.nSliceTimeLen, 1u);
  EXPECT_EQ(Count(SliceInfo::kSubtitle), 2);
  EXPECT_TRUE(QtWaitUntil([&] { return op_->ShownPictureCount() > shown; }, 10000))
      << "the paused preview drew nothing after the edit";

  // Covered and uncovered (the window hidden and shown again), the paused
  // preview draws its picture again.
  const uint64_t beforeCover = op_->ShownPictureCount();
  page_->hide();
  page_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page_));
  EXPECT_TRUE(QtWaitUntil([&] { return op_->ShownPictureCount() > beforeCover; }, 10000))
      << "the uncovered preview stays empty";
}

TEST_F(EditPageX11Test, PageWithLibraryAndTimeline) {
  studio_test::ModalAnswerer answerer(20);
  for (const char* name : {"v30_720p.mp4", "v25_720p_snd.mp4", "music_id3v2.mp3", "photo_640x480.jpg"})
    ASSERT_TRUE(page_->AddResFile(Media(name))) << name;
  ASSERT_TRUE(page_->On_AddResFileToEditLine(Media("v30_720p.mp4")));
  ASSERT_TRUE(page_->On_AddResFileToEditLine(Media("v25_720p_snd.mp4")));
  ASSERT_TRUE(page_->On_AddResFileToEditLine(Media("music_id3v2.mp3")));
  // The page is exposed (SetUp) and its slices placed: drawn with what is
  // queued for it.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  const QImage picture = page_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(picture.isNull());
  ASSERT_TRUE(QDir().mkpath(ARTEFACT_DIR));
  EXPECT_TRUE(picture.save(QString(ARTEFACT_DIR) + "/edit_page.png"));
  // Not one flat colour: the library, the timeline and the tool bar are drawn.
  int colours = 0;
  const QRgb first = picture.pixel(0, 0);
  for (int y = 0; y < picture.height(); y += 7)
    for (int x = 0; x < picture.width(); x += 7) colours += picture.pixel(x, y) != first;
  EXPECT_GT(colours, picture.width() * picture.height() / 49 / 10);
}

}  // namespace
