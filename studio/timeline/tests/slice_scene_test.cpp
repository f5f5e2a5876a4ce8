// The timeline scene over the real editing engine with clips of the media
// set: drops from the media library (synthesised drag-and-drop events on the
// view), the opening and ending clips, cut, delete, subtitles placed at the
// play position, and the layout's scale and width. After every step the
// engine is read back: its slices of each kind are the track lists, in order.
// Offscreen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTimer>
#include <QDir>
#include <QStyleOptionGraphicsItem>
#include <QTemporaryDir>

#include <string>
#include <thread>
#include <vector>

#include "EditOperator.h"
#include "EditTimePos.h"
#include "SliceItemBase.h"
#include "QUSBManager.h"
#include "SliceScene.h"
#include "SliceView.h"
#include "TimeRulerItem.h"
#include "TimelineModel.h"
#include "slice_builders.h"
#include "engine_call_log.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace {

using slice_test::Media;
using slice_test::Music;
using slice_test::Text;
using slice_test::Video;

// Scene y inside each track band.
constexpr double kVideoY = 50, kMusicY = 110, kSubtitleY = 150;

struct Kind {
  int kind;
  int track;
};
constexpr Kind kKinds[] = {{SliceInfo::kVideo, SliceScene::kVideoTrack},
                           {SliceInfo::kMusic, SliceScene::kMusicTrack},
                           {SliceInfo::kSubtitle, SliceScene::kSubtitleTrack}};

class SliceSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    op_ = EditOperator::GetInstance();
    ASSERT_NE(op_, nullptr);
    ASSERT_TRUE(op_->HasHandle());
    scene_ = new SliceScene();
    view_ = new SliceView(scene_);
    view_->resize(800, 220);
    scene_->SetSceneHeight(196);
  }
  void TearDown() override {
    delete view_;
    delete scene_;
    EditOperator::ReleaseInstance();
  }

  // The engine's slices of every kind are the track lists, field by field.
  ::testing::AssertionResult MirrorsEngine() {
    for (const Kind& k : kKinds) {
      int count = -1;
      if (!op_->Edt_GetSliceCount(k.kind, &count)) return ::testing::AssertionFailure() << "count of kind " << k.kind;
      const QList<SliceItemBase*>& items = scene_->TrackItems(k.track);
      if (count != items.size())
        return ::testing::AssertionFailure() << "kind " << k.kind << ": engine " << count << ", track " << items.size();
      for (int i = 0; i < count; ++i) {
        SliceInfo engine;
        if (!op_->GetSlice(k.kind, i, &engine)) return ::testing::AssertionFailure() << "read " << i;
        const SliceInfo& item = items[i]->GetSliceInfo();
        const bool same = engine.strFilePath == item.strFilePath && engine.nSliceBeginTime == item.nSliceBeginTime &&
                          engine.nSliceTimeLen == item.nSliceTimeLen && engine.fPlaySpeed == item.fPlaySpeed &&
                          (k.kind == SliceInfo::kVideo || engine.nGlobalStartTime == item.nGlobalStartTime);
        if (!same)
          return ::testing::AssertionFailure() << "kind " << k.kind << " index " << i << ": engine "
                                               << Tag(engine) << ", item " << Tag(item);
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The ruler as drawn has a tick, a light line its whole height, at x.
  bool RulerTickAt(int x) {
    TimeRulerItem* ruler = scene_->Ruler();
    const QRectF area = ruler->boundingRect();
    QImage image(static_cast<int>(area.width()), static_cast<int>(area.height()), QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionGraphicsItem option;
    ruler->paint(&painter, &option, nullptr);
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
      const QRgb c = image.pixel(x, y);
      if (qRed(c) <= 150 || qGreen(c) <= 150 || qBlue(c) <= 150) return false;
    }
    return true;
  }

  static std::string Tag(const SliceInfo& s) {
    QString name = s.nSliceType == SliceInfo::kSubtitle ? s.strFilePath : QFileInfo(s.strFilePath).baseName().left(3);
    return name.toStdString() + "@" + std::to_string(s.nSliceBeginTime) + "/" + std::to_string(s.nSliceTimeLen) +
           (s.nSliceType == SliceInfo::kVideo ? "" : "+" + std::to_string(s.nGlobalStartTime));
  }
  std::vector<std::string> Tags(int track) {
    std::vector<std::string> tags;
    for (SliceItemBase* item : scene_->TrackItems(track)) tags.push_back(Tag(item->GetSliceInfo()));
    return tags;
  }

  // A drag from the media library over the view, ending in a drop at the scene point.
  void Drop(QPointF at, int kind, const char* file, uint32_t length) {
    QMimeData mime;
    mime.setProperty("DragType", 0);
    mime.setProperty("SliceType", kind);
    mime.setProperty("FilePath", Media(file));
    mime.setProperty("FileTimeLen", length);
    mime.setProperty("SliceBeginTimeStamp", 0);
    mime.setProperty("SliceTimeLen", length);
    mime.setProperty("VideoTransType", 0);
    const QPoint p = view_->mapFromScene(at);
    const Qt::DropActions actions = Qt::MoveAction | Qt::CopyAction;
    QDragEnterEvent enter(p, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_->viewport(), &enter);
    QDragMoveEvent move(p, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_->viewport(), &move);
    QDropEvent drop(p, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_->viewport(), &drop);
  }

  // The left button pressed, dragged through the points and released, on the view.
  void Mouse(QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    const QPoint p = view_->mapFromScene(at);
    QMouseEvent event(type, p, view_->viewport()->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
    QCoreApplication::sendEvent(view_->viewport(), &event);
  }
  void Drag(std::initializer_list<QPointF> points) {
    auto it = points.begin();
    Mouse(QEvent::MouseButtonPress, *it, Qt::LeftButton);
    QPointF last = *it;
    for (++it; it != points.end(); ++it) Mouse(QEvent::MouseMove, last = *it, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, last, Qt::NoButton);
  }
  SliceItemBase* Item(int track, int index) { return scene_->TrackItems(track).value(index); }

  EditOperator* op_ = nullptr;
  SliceScene* scene_ = nullptr;
  SliceView* view_ = nullptr;
};

TEST_F(SliceSceneTest, DropsLandWhereTheyPointAndInTheEngine) {
  QSignalSpy inserted(scene_, &SliceScene::Sig_InsertDropFileSucc);
  QSignalSpy picture(scene_, &SliceScene::Sig_Jpg2Video);
  const int video = SliceScene::kVideoTrack;

  Drop({100, kVideoY}, SliceInfo::kVideo, "v25_720p_snd.mp4", 2);  // empty track: first
  ASSERT_EQ(Tags(video), (std::vector<std::string>{"v25@0/2"}));
  ASSERT_TRUE(MirrorsEngine());
  // The first clip leaves the stopped preview paused on its first picture, the head at second 0.
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  EXPECT_TRUE(scene_->PlayHead()->isVisible());
  EXPECT_EQ(scene_->PlayHead()->scenePos(), QPointF(0, 0));

  Drop({10, kVideoY}, SliceInfo::kVideo, "v30_720p.mp4", 1);  // over the clip: before it
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v30@0/1", "v25@0/2"}));
  EXPECT_TRUE(MirrorsEngine());
  Drop({400, kVideoY}, SliceInfo::kVideo, "v60_720p_snd.mp4", 1);  // beyond the last, no ending clip: appended
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v30@0/1", "v25@0/2", "v60@0/1"}));
  EXPECT_TRUE(MirrorsEngine());
  EXPECT_EQ(inserted.count(), 3);

  Drop({400, kVideoY}, SliceInfo::kVideo, "v48_720p.mp4", 1);  // the engine refuses the file
  EXPECT_EQ(Tags(video).size(), 3u);
  EXPECT_EQ(inserted.count(), 3);
  EXPECT_TRUE(MirrorsEngine());

  // Music goes one second past the latest music end, wherever it is dropped.
  Drop({600, kMusicY}, SliceInfo::kMusic, "music_plain.mp3", 2);
  Drop({20, kMusicY}, SliceInfo::kMusic, "music_plain.mp3", 2);
  EXPECT_EQ(Tags(SliceScene::kMusicTrack), (std::vector<std::string>{"mus@0/2+0", "mus@0/2+3"}));
  EXPECT_EQ(inserted.count(), 5);
  EXPECT_TRUE(MirrorsEngine());

  // A picture becomes a clip elsewhere: the scene only asks for it.
  Drop({10, kVideoY}, SliceInfo::kStillPicture, "photo_640x480.jpg", 0);
  ASSERT_EQ(picture.count(), 1);
  EXPECT_EQ(picture[0][1].toInt(), 0);
  EXPECT_TRUE(picture[0][2].toBool());
  // A video dropped on the music band has no place.
  Drop({20, kMusicY}, SliceInfo::kVideo, "v25_720p_snd.mp4", 2);
  EXPECT_EQ(Tags(video).size(), 3u);
  EXPECT_EQ(inserted.count(), 5);
  EXPECT_TRUE(MirrorsEngine());
}

TEST_F(SliceSceneTest, NewVideoGoesBetweenOpeningAndEndingClips) {
  SliceInfo opening = Video("v30_720p.mp4", 0, 1);
  SliceInfo ending = Video("v60_720p_snd.mp4", 0, 1);
  ASSERT_TRUE(scene_->ChangeFrontSlice(&opening));
  ASSERT_TRUE(scene_->ChangeTailSlice(&ending));
  const int video = SliceScene::kVideoTrack;
  EXPECT_EQ(Item(video, 0)->GetSliceInfo().nVideoFrontTailType, 1u);
  EXPECT_EQ(Item(video, 1)->GetSliceInfo().nVideoFrontTailType, 2u);

  Drop({10, kVideoY}, SliceInfo::kVideo, "v25_720p_snd.mp4", 2);  // over the opening clip: right after it
  Drop({600, kVideoY}, SliceInfo::kVideo, "v30_1080p_snd.mp4", 1);  // beyond the end: before the ending clip
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v30@0/1", "v25@0/2", "v30@0/1", "v60@0/1"}));
  SliceInfo more = Video("v25_720p_snd.mp4", 1, 1);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&more));
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v30@0/1", "v25@0/2", "v30@0/1", "v25@1/1", "v60@0/1"}));
  EXPECT_TRUE(MirrorsEngine());

  // The same ending clip again changes nothing; none removes the opening clip.
  SliceInfo same = ending;
  EXPECT_TRUE(scene_->ChangeTailSlice(&same));
  EXPECT_TRUE(scene_->ChangeFrontSlice(nullptr));
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v25@0/2", "v30@0/1", "v25@1/1", "v60@0/1"}));
  EXPECT_TRUE(MirrorsEngine());
}

TEST_F(SliceSceneTest, CutSplitsAtThePlayPositionOrChangesNothing) {
  const int video = SliceScene::kVideoTrack, music = SliceScene::kMusicTrack;
  SliceInfo clip = Video("v25_720p_snd.mp4", 0, 2);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&clip));
  auto at = [](uint32_t time, uint32_t sliceTime, uint32_t sliceIndex) {
    KST_PLAY_POSITION p{};
    p.time = time;
    p.sliceTime = sliceTime;
    p.sliceIndex = sliceIndex;
    return p;
  };
  EXPECT_FALSE(scene_->CutSelectedSliceAt(at(0, 0, 0)));        // at the very start
  EXPECT_FALSE(scene_->CutSelectedSliceAt(at(1000, 1000, 1)));  // the play position is in another slice
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v25@0/2"}));
  ASSERT_TRUE(scene_->CutSelectedSliceAt(at(1000, 1000, 0)));
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v25@0/1", "v25@1/1"}));
  int index = -1;
  EXPECT_EQ(scene_->GetSelectedItem(&index), Item(video, 1));
  EXPECT_TRUE(MirrorsEngine());

  SliceInfo tune = Music(5, 0, 2);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&tune));  // selected
  EXPECT_FALSE(scene_->CutSelectedSliceAt(at(5000, 0, 0)));  // its start
  EXPECT_FALSE(scene_->CutSelectedSliceAt(at(7000, 0, 0)));  // its end
  ASSERT_TRUE(scene_->CutSelectedSliceAt(at(6900, 0, 0)));   // whole seconds: 6
  EXPECT_EQ(Tags(music), (std::vector<std::string>{"mus@0/1+5", "mus@1/1+6"}));
  EXPECT_EQ(scene_->GetSelectedItem(&index), Item(music, 1));
  EXPECT_TRUE(MirrorsEngine());
}

TEST_F(SliceSceneTest, DeletingVideoRemovesAndShiftsSubtitlesByItsTimelineLength) {
  QSignalSpy noSlice(scene_, &SliceScene::Sig_FileHaveNoSlice);
  const int video = SliceScene::kVideoTrack, subs = SliceScene::kSubtitleTrack;
  SliceInfo a = Video("v25_720p_snd.mp4", 0, 2), b = Video("v25_720p_snd.mp4", 0, 1, 0.5f),
            c = Video("v30_720p.mp4", 0, 1);
  for (SliceInfo* s : {&a, &b, &c}) ASSERT_TRUE(scene_->AddSliceAtEnd(s));
  const char* texts[] = {"s1", "s2", "s3", "s4", "s5"};
  for (uint32_t i = 0; i < 5; ++i) {
    SliceInfo t = Text(texts[i], i + 1, 1);
    ASSERT_TRUE(scene_->AddSliceAtEnd(&t));
  }
  ASSERT_TRUE(MirrorsEngine());

  // The half-speed second clip spans 2 s to 4 s on the timeline.
  scene_->SelectItem(Item(video, 1), false, false);
  ASSERT_TRUE(scene_->On_DelSelectedSlice());
  EXPECT_EQ(Tags(subs), (std::vector<std::string>{"s1@0/1+1", "s5@0/1+3"}));
  EXPECT_EQ(noSlice.count(), 0);  // the first clip still uses the file
  EXPECT_TRUE(MirrorsEngine());

  scene_->SelectItem(Item(video, 0), false, false);
  ASSERT_TRUE(scene_->On_DelSelectedSlice());
  ASSERT_EQ(noSlice.count(), 1);
  EXPECT_EQ(noSlice[0][0].toString(), Media("v25_720p_snd.mp4"));
  EXPECT_EQ(Tags(subs), (std::vector<std::string>{"s5@0/1+1"}));
  scene_->SelectItem(Item(video, 0), false, false);
  ASSERT_TRUE(scene_->On_DelSelectedSlice());
  EXPECT_TRUE(scene_->TrackItems(video).isEmpty());
  EXPECT_FALSE(scene_->PlayHead()->isVisible());
  EXPECT_TRUE(MirrorsEngine());
  EXPECT_FALSE(scene_->On_DelSelectedSlice());  // nothing selected
}

TEST_F(SliceSceneTest, SubtitleAtThePlayPositionKeepsTheTrackInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> existing;  // start, length
    uint32_t at;
    int index;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"empty track: 50 s", {}, 3, 0, {" @0/50+3"}},
      {"before the first: up to it", {{10, 5}}, 3, 0, {" @0/7+3", "a@0/5+10"}},
      {"at a start: reused, text kept", {{10, 5}}, 10, 0, {"a@0/5+10"}},
      {"inside: split", {{10, 5}, {30, 5}}, 12, 1, {"a@0/2+10", " @0/3+12", "b@0/5+30"}},
      {"inside near its end: up to the next", {{10, 5}, {30, 5}}, 14, 1, {"a@0/4+10", " @0/16+14", "b@0/5+30"}},
      {"in a gap: up to the next", {{10, 5}, {30, 5}}, 18, 1, {"a@0/5+10", " @0/12+18", "b@0/5+30"}},
      {"after the last: appended, 50 s", {{10, 5}, {30, 5}}, 40, 2, {"a@0/5+10", "b@0/5+30", " @0/50+40"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(scene_->ClearScene());
    const char* names[] = {"a", "b"};
    for (size_t i = 0; i < c.existing.size(); ++i) {
      SliceInfo t = Text(names[i], c.existing[i].first, c.existing[i].second);
      ASSERT_TRUE(scene_->AddSliceAtEnd(&t));
    }
    int index = -1;
    ASSERT_EQ(scene_->AddSubtitleAt(c.at, &index), 1);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(Tags(SliceScene::kSubtitleTrack), c.after);
    EXPECT_TRUE(MirrorsEngine());
  }
  // Finishing with a text stores it; finishing with an empty text keeps the
  // subtitle with one blank (the input ends on a click elsewhere too), and
  // blanks typed stay as typed.
  EXPECT_TRUE(scene_->On_AddSubtitleFinished(0, "hello"));
  EXPECT_EQ(Tags(SliceScene::kSubtitleTrack)[0], "hello@0/5+10");
  const struct {
    const char* typed;
    const char* stored;
  } finished[] = {{"", " "}, {"   ", "   "}};
  for (const auto& f : finished) {
    SCOPED_TRACE(f.typed);
    const int count = scene_->TrackItems(SliceScene::kSubtitleTrack).size();
    EXPECT_TRUE(scene_->On_AddSubtitleFinished(count - 1, f.typed));
    ASSERT_EQ(scene_->TrackItems(SliceScene::kSubtitleTrack).size(), count);
    EXPECT_EQ(Tags(SliceScene::kSubtitleTrack).back(), std::string(f.stored) + "@0/50+40");
    EXPECT_TRUE(MirrorsEngine());
  }
  EXPECT_EQ(Tags(SliceScene::kSubtitleTrack).size(), 3u);
  EXPECT_FALSE(scene_->On_AddSubtitleFinished(3, "none"));
  EXPECT_TRUE(MirrorsEngine());
}

// The opening clip dissolves into the first clip: the timeline is the
// engine's, a second shorter than the clips' lengths. The opening keeps its
// two seconds (the last is the dissolve), the clip's own pictures take the
// one after; a press on the ruler seeks to the time drawn there, the end too.
TEST_F(SliceSceneTest, OpeningDissolveLaysOutAndSeeksAsTheEngine) {
  SliceInfo opening = Video("v25_720p_snd.mp4", 0, 2);
  ASSERT_TRUE(scene_->ChangeFrontSlice(&opening));
  SliceInfo clip = Video("v25_720p_snd.mp4", 0, 2);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&clip));
  scene_->SetScaleLevel(8);  // 20 pixels a second
  std::vector<uint32_t> starts;
  uint32_t total = 0;
  ASSERT_TRUE(op_->GetVideoTimeline(&starts, &total));
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 2000}));
  EXPECT_EQ(total, 3000u);
  EXPECT_EQ(op_->GetTotalTimeLen(), 3u);
  SliceItemBase* first = Item(SliceScene::kVideoTrack, 0);
  SliceItemBase* second = Item(SliceScene::kVideoTrack, 1);
  EXPECT_EQ(first->GetSliceWidth(), 40);
  EXPECT_EQ(second->GetSliceWidth(), 20);
  EXPECT_EQ(second->scenePos().x(), 47);
  EXPECT_TRUE(MirrorsEngine());

  // Presses at 2 s, 1 s and the end (3 s, which the engine takes as its last
  // picture): each seeks, and the play head stands where it was pressed.
  for (double x : {47.0, 27.0, 67.0}) {
    SCOPED_TRACE(x);
    ASSERT_TRUE(scene_->SetPlayPositionByScenePos({x, 10}));
    EXPECT_EQ(scene_->PlayHead()->scenePos().x() + EditTimePos::kMarkX, x);
  }
}

// A speed change goes through the model as the tool bar writes it: the
// clip's item, the items after it and the seeks follow the engine's starts.
TEST_F(SliceSceneTest, SpeedChangeMovesTheItemsAfterTheClip) {
  SliceInfo first = Video("v25_720p_snd.mp4", 0, 2);
  SliceInfo second = Video("v25_720p_snd.mp4", 0, 2);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&first));
  ASSERT_TRUE(scene_->AddSliceAtEnd(&second));
  scene_->SetScaleLevel(8);  // 20 pixels a second
  ASSERT_EQ(Item(SliceScene::kVideoTrack, 1)->scenePos().x(), 47);
  ASSERT_TRUE(RulerTickAt(47));

  scene_->SelectItem(Item(SliceScene::kVideoTrack, 0), false, false);
  SliceInfo faster = Item(SliceScene::kVideoTrack, 0)->GetSliceInfo();
  faster.fPlaySpeed = 2.0f;
  ASSERT_TRUE(scene_->Model()->Modify(SliceScene::kVideoTrack, 0, faster));
  ASSERT_TRUE(scene_->On_UpdateSelectedSliceInfo(true));

  std::vector<uint32_t> starts;
  uint32_t total = 0;
  ASSERT_TRUE(op_->GetVideoTimeline(&starts, &total));
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 1000}));
  EXPECT_EQ(Item(SliceScene::kVideoTrack, 0)->GetSliceWidth(), 20);
  EXPECT_EQ(Item(SliceScene::kVideoTrack, 1)->scenePos().x(), 27);
  EXPECT_TRUE(MirrorsEngine());
  // The ruler's tick of the second clip moved with it.
  EXPECT_TRUE(RulerTickAt(27));
  EXPECT_FALSE(RulerTickAt(47));
  // A press where the second clip is now drawn seeks into it.
  ASSERT_TRUE(scene_->SetPlayPositionByScenePos({47, 10}));
  EXPECT_EQ(scene_->PlayHead()->scenePos().x() + EditTimePos::kMarkX, 47);
}

// The play head dragged over the paused preview, the picture drawn again
// (as a subtitle's new style does) and Play: no seek reaches the engine on
// the GUI thread, the last seek is the drag's end, and the play follows it.
TEST_F(SliceSceneTest, PlayHeadDragSeeksOffTheGuiThreadAndPlayFollows) {
  SliceInfo first = Video("v25_720p_snd.mp4", 0, 2);
  SliceInfo second = Video("v25_720p_snd.mp4", 0, 2);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&first));
  ASSERT_TRUE(scene_->AddSliceAtEnd(&second));
  scene_->SetScaleLevel(8);  // 20 pixels a second from x 7
  ASSERT_TRUE(scene_->Model()->ShowFirstPicture());
  ASSERT_TRUE(scene_->PlayHead()->isVisible());
  QSignalSpy shown(op_, &EditOperator::Sig_PlayPositionShown);
  engine_call_log::Clear();

  const double grip = scene_->PlayHead()->sceneBoundingRect().center().x();
  Drag({{grip, 5}, {27, 5}, {47, 5}, {67, 5}});
  EXPECT_EQ(scene_->PlayHead()->scenePos().x() + EditTimePos::kMarkX, 67);
  ASSERT_TRUE(scene_->Model()->SeekAgain());
  ASSERT_TRUE(scene_->Model()->Play());
  ASSERT_TRUE(studio_test::QtWaitUntil([&] {
    const auto calls = engine_call_log::Calls();
    return !calls.empty() && calls.back().name == "play";
  }, 20000));

  const auto calls = engine_call_log::Calls();
  // Each seek waiting behind a running one is replaced by the newer one:
  // the drag and the redraw cost one to four seeks.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_LE(calls.size(), 5u);
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name + " " + std::to_string(call.timeMs));
    if (call.name == "seek") {
      EXPECT_NE(call.thread, std::this_thread::get_id());
    }
  }
  // The drag's end, then the play.
  EXPECT_EQ(calls[calls.size() - 2].name, "seek");
  EXPECT_EQ(calls[calls.size() - 2].timeMs, 3000u);
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return !shown.isEmpty() && shown.last().at(0).toUInt() == 3000u; }, 10000));
  EXPECT_TRUE(shown.last().at(1).toBool());
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPlaying);
}

// The play head is taken by a press a few pixels beside its line (over the
// ruler and over a clip alike) and by a press anywhere on the ruler, which
// moves it there first: each drag carries the head to the drag's end, and a
// clip pressed beside the head stays where it was. A press farther from the
// head over a clip takes the clip, not the head.
TEST_F(SliceSceneTest, APressNearThePlayHeadOrOnTheRulerDragsIt) {
  SliceInfo first = Video("v25_720p_snd.mp4", 0, 2);
  SliceInfo second = Video("v25_720p_snd.mp4", 0, 2);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&first));
  ASSERT_TRUE(scene_->AddSliceAtEnd(&second));
  scene_->SetScaleLevel(8);  // 20 pixels a second from x 7: the clips span 7-47 and 47-87
  ASSERT_TRUE(scene_->Model()->ShowFirstPicture());
  QSignalSpy rulerPress(scene_, QOverload<QPointF>::of(&SliceScene::Sig_SetPlayPositionByScenePos));
  const auto line = [this] { return scene_->PlayHead()->scenePos().x() + EditTimePos::kMarkX; };
  ASSERT_EQ(line(), 7);
  // One after the other, each from where the one before left the head.
  const struct {
    const char* what;
    double press, y;      // the press
    double to;            // where the drag ends
    double head;          // where the head is then
    bool rulerAnnounced;  // the press was announced as a ruler press
  } cases[] = {
      {"4 px right of the line, on the ruler", 11, 10, 47, 47, false},
      {"4 px left of the line, over a clip", 43, kVideoY, 27, 27, false},
      {"on the ruler 40 px away", 67, 10, 87, 87, true},
      {"a click over a clip 20 px away", 67, kVideoY, 67, 87, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rulerPress.clear();
    SliceItemBase* under = scene_->SliceItemAt({c.press, c.y});
    const QPointF underAt = under ? under->scenePos() : QPointF();
    Drag({{c.press, c.y}, {(c.press + c.to) / 2, c.y}, {c.to, c.y}});
    EXPECT_EQ(line(), c.head);
    EXPECT_EQ(rulerPress.count(), c.rulerAnnounced ? 1 : 0);
    if (under) {
      EXPECT_EQ(under->scenePos(), underAt) << "the clip under the press moved";
    }
  }
}

TEST_F(SliceSceneTest, ScaleWidthsAndSceneWidth) {
  SliceInfo clip = Video("v25_720p_snd.mp4", 0, 2, 0.5f);  // 4 s on the timeline
  SliceInfo tune = Music(20, 0, 2);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&clip));
  ASSERT_TRUE(scene_->AddSliceAtEnd(&tune));
  SliceItemBase* v = Item(SliceScene::kVideoTrack, 0);
  SliceItemBase* m = Item(SliceScene::kMusicTrack, 0);
  struct Case {
    unsigned level;
    double pps, videoWidth, musicX, sceneWidth;
  };
  const Case cases[] = {
      {8, 20, 80, 407, 800},    // music ends at 447: content + 192 = 639, below the view
      {10, 60, 240, 1207, 1519},  // music ends at 1327
      {0, 60, 240, 1207, 1519},   // refused: unchanged
      {11, 60, 240, 1207, 1519},
      {1, 2, 8, 47, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    scene_->SetScaleLevel(c.level);
    EXPECT_EQ(scene_->GetPixelsPerSecond(), c.pps);
    EXPECT_EQ(v->GetSliceWidth(), c.videoWidth);
    EXPECT_EQ(m->scenePos(), QPointF(c.musicX, 98));
    EXPECT_EQ(scene_->sceneRect().width(), c.sceneWidth);
  }
  scene_->SetScaleLevel(8);
  struct Probe {
    double x;
    bool valid;
    int seconds;
  };
  for (const Probe& p : {Probe{7, true, 0}, Probe{17, true, 0}, Probe{18, true, 1}, Probe{6, false, 0},
                         Probe{786, false, 0}}) {
    int s = -1;
    EXPECT_EQ(scene_->XToTime(p.x, &s), p.valid) << p.x;
    if (p.valid) {
      EXPECT_EQ(s, p.seconds) << p.x;
    }
  }
  // Widening the view widens the scene; narrowing it keeps the scene's width.
  view_->show();
  view_->resize(1000, 220);
  EXPECT_GE(scene_->sceneRect().width(), 1000);
  view_->resize(500, 220);
  EXPECT_GE(scene_->sceneRect().width(), 1000);
}

TEST_F(SliceSceneTest, MouseMovesReorderAndRepositionSlices) {
  scene_->SetScaleLevel(10);  // 60 pixels a second
  QSignalSpy selected(scene_, &SliceScene::Sig_SliceSelected);
  SliceInfo ending = Video("v60_720p_snd.mp4", 0, 1), a = Video("v25_720p_snd.mp4", 0, 2), b = Video("v30_720p.mp4", 0, 1);
  ASSERT_TRUE(scene_->ChangeTailSlice(&ending));
  ASSERT_TRUE(scene_->AddSliceAtEnd(&a));  // x 7..127, its last second 67..127
  ASSERT_TRUE(scene_->AddSliceAtEnd(&b));  // x 127..187
  const int video = SliceScene::kVideoTrack, music = SliceScene::kMusicTrack;
  ASSERT_EQ(Tags(video), (std::vector<std::string>{"v25@0/2", "v30@0/1", "v60@0/1"}));

  // A press on the last second picks the transition into the next clip.
  selected.clear();
  Drag({{100, kVideoY}});
  ASSERT_EQ(selected.count(), 2);
  EXPECT_EQ(selected[1], (QList<QVariant>{4, 0, 0}));

  // A press on the clip itself picks the clip again; a drag then moves it.
  Drag({{40, kVideoY}});
  EXPECT_EQ(selected.last(), (QList<QVariant>{1, 0, 0}));
  // Dragged past the end, the clip lands before the ending clip.
  Drag({{40, kVideoY}, {140, kVideoY}, {240, kVideoY}});
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v30@0/1", "v25@0/2", "v60@0/1"}));
  EXPECT_TRUE(MirrorsEngine());
  // The ending clip does not move.
  Drag({{200, kVideoY}, {100, kVideoY}, {20, kVideoY}});
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v30@0/1", "v25@0/2", "v60@0/1"}));
  EXPECT_TRUE(MirrorsEngine());

  SliceInfo m1 = Music(5, 0, 2), m2 = Music(10, 0, 2), far = Text("far", 40, 1);  // the text widens the scene
  ASSERT_TRUE(scene_->AddSliceAtEnd(&far));
  ASSERT_TRUE(scene_->AddSliceAtEnd(&m1));  // x 307..427
  ASSERT_TRUE(scene_->AddSliceAtEnd(&m2));  // x 607..727
  // Dropped onto its neighbour, a music slice goes back.
  Drag({{340, kMusicY}, {500, kMusicY}, {640, kMusicY}});
  EXPECT_EQ(Tags(music), (std::vector<std::string>{"mus@0/2+5", "mus@0/2+10"}));
  EXPECT_EQ(Item(music, 0)->scenePos(), QPointF(307, 98));
  // Past it, the order changes in the engine too, at the whole second under the slice.
  Drag({{340, kMusicY}, {600, kMusicY}, {940, kMusicY}});
  EXPECT_EQ(Tags(music), (std::vector<std::string>{"mus@0/2+10", "mus@0/2+15"}));
  EXPECT_TRUE(MirrorsEngine());
  // Without leaving its place in the order it only changes its start.
  Drag({{940, kMusicY}, {1000, kMusicY}});
  EXPECT_EQ(Tags(music), (std::vector<std::string>{"mus@0/2+10", "mus@0/2+16"}));
  EXPECT_TRUE(MirrorsEngine());
}

TEST_F(SliceSceneTest, HandleTrimsWriteTheEngine) {
  scene_->SetScaleLevel(10);
  SliceInfo clip = Video("v25_720p_snd.mp4", 0, 2), tune = Music(5, 0, 2);
  SliceInfo s1 = Text("a", 10, 2), s2 = Text("b", 14, 2);
  for (SliceInfo* s : {&clip, &tune, &s1, &s2}) ASSERT_TRUE(scene_->AddSliceAtEnd(s));
  const int video = SliceScene::kVideoTrack, music = SliceScene::kMusicTrack, subs = SliceScene::kSubtitleTrack;

  // A two-second clip can neither grow past its file nor shrink to 2 s or less.
  Drag({{62, kVideoY}, {40, kVideoY}, {10, kVideoY}});
  EXPECT_EQ(Tags(video), (std::vector<std::string>{"v25@0/2"}));
  // Music trimmed at its left end keeps its end on the timeline, and grows back.
  Drag({{310, kMusicY}, {340, kMusicY}, {370, kMusicY}});
  EXPECT_EQ(Tags(music), (std::vector<std::string>{"mus@1/1+6"}));
  EXPECT_EQ(Item(music, 0)->scenePos(), QPointF(367, 98));
  EXPECT_TRUE(MirrorsEngine());
  Drag({{370, kMusicY}, {310, kMusicY}});
  EXPECT_EQ(Tags(music), (std::vector<std::string>{"mus@0/2+5"}));
  EXPECT_TRUE(MirrorsEngine());
  // A subtitle stretches freely until it would run into the next one.
  Drag({{722, kSubtitleY}, {782, kSubtitleY}});
  EXPECT_EQ(Tags(subs), (std::vector<std::string>{"a@0/3+10", "b@0/2+14"}));
  Drag({{782, kSubtitleY}, {902, kSubtitleY}});
  EXPECT_EQ(Tags(subs), (std::vector<std::string>{"a@0/3+10", "b@0/2+14"}));
  EXPECT_TRUE(MirrorsEngine());
}

// A source file that vanishes after its slice went in makes the engine refuse
// any new insert of it: cut and move must then leave both sides as they were.
TEST_F(SliceSceneTest, RefusedInsertsLoseNoSlice) {
  scene_->SetScaleLevel(10);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString copy = dir.filePath("gone.mp4");
  ASSERT_TRUE(QFile::copy(Media("v25_720p_snd.mp4"), copy));
  SliceInfo gone = Video("v25_720p_snd.mp4", 0, 2), other = Video("v30_720p.mp4", 0, 1);
  gone.strFilePath = copy;
  ASSERT_TRUE(scene_->AddSliceAtEnd(&gone));   // x 7..127
  ASSERT_TRUE(scene_->AddSliceAtEnd(&other));  // x 127..187
  // The pictures the inserts asked for are shown before the file goes: a
  // seek whose file vanished under it waits seconds for a picture, and the
  // scene's queued calls (the file check among them) wait behind the seeks.
  QCoreApplication::processEvents();
  KST_PLAY_POSITION shown{};
  ASSERT_TRUE(op_->Edt_GetPlayPosition(&shown));
  // The slices' files are watched: the removal itself brings the file
  // check, which names the vanished file; so does each later check.
  QSignalSpy invalid(scene_, &SliceScene::Sig_FileInvalid);
  ASSERT_TRUE(QFile::remove(copy));
  const int video = SliceScene::kVideoTrack;
  const std::vector<std::string> before = Tags(video);
  ASSERT_TRUE(!invalid.isEmpty() || invalid.wait(60000)) << "the vanished file was not named";
  const int heard = invalid.count();  // the watcher's, perhaps a periodic check's too
  EXPECT_EQ(invalid[0][0].toString(), copy);
  scene_->On_DetectInvalidFileTimer();
  ASSERT_EQ(invalid.count(), heard + 1);
  EXPECT_EQ(invalid.last()[0].toString(), copy);

  Drag({{40, kVideoY}, {140, kVideoY}, {240, kVideoY}});  // would go after the other clip
  EXPECT_EQ(Tags(video), before);
  EXPECT_EQ(Item(video, 0)->scenePos(), QPointF(7, 28));
  EXPECT_TRUE(MirrorsEngine());

  scene_->SelectItem(Item(video, 0), false, false);
  KST_PLAY_POSITION at{};
  at.time = at.sliceTime = 1000;
  EXPECT_FALSE(scene_->CutSelectedSliceAt(at));
  EXPECT_EQ(Tags(video), before);
  EXPECT_EQ(Item(video, 0)->GetSliceWidth(), 120);
  EXPECT_TRUE(MirrorsEngine());
}

// A card pulled out while the timeline uses its clip: the clip's file goes
// without a word to the file watch (here the card's mount point is a link
// that is removed, which leaves the file itself alone), and the disk
// watcher's change brings the check that names it.
TEST_F(SliceSceneTest, AClipOfAPulledCardIsNamedWhenTheDiskGoes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString card = dir.filePath("card"), clip = card + "/clip.mp4";
  ASSERT_TRUE(QDir().mkpath(dir.filePath("stored")));
  ASSERT_TRUE(QFile::copy(Media("v25_720p_snd.mp4"), dir.filePath("stored/clip.mp4")));
  ASSERT_TRUE(QFile::link(dir.filePath("stored"), card));
  QVector<QString> disks{card};
  QUSBManager* usb = QUSBManager::GetInstance();
  usb->SetDiskSource([&disks] { return disks; });
  usb->InitUSBData();
  SliceInfo onCard = Video("v25_720p_snd.mp4", 0, 2);
  onCard.strFilePath = clip;
  ASSERT_TRUE(scene_->AddSliceAtEnd(&onCard));
  QCoreApplication::processEvents();  // the card's arrival has been heard
  // Only the disk watcher here: the periodic check is held back.
  auto* check = scene_->findChild<QTimer*>("fileCheckTimer");
  ASSERT_NE(check, nullptr);
  check->stop();
  QSignalSpy invalid(scene_, &SliceScene::Sig_FileInvalid);
  ASSERT_TRUE(QFile::remove(card));
  QCoreApplication::processEvents();
  EXPECT_TRUE(invalid.isEmpty());
  disks.clear();
  usb->InitUSBData();  // the mount table's change, as the kernel announces it
  EXPECT_TRUE(studio_test::WaitUntil([&] {
    QCoreApplication::processEvents();
    return !invalid.isEmpty();
  })) << "the pulled card's clip was not named";
  if (!invalid.isEmpty()) {
    EXPECT_EQ(invalid[0][0].toString(), clip);
  }
  usb->SetDiskSource(nullptr);
}

// A file gone where no watcher sees it (here a folder behind a link that is
// removed, as a network folder that goes away): the check every two seconds
// names it, and again at every later check.
TEST_F(SliceSceneTest, AFileNoWatcherSeesIsNamedByTheCheckEveryTwoSeconds) {
  auto* check = scene_->findChild<QTimer*>("fileCheckTimer");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->interval(), 2000);
  EXPECT_FALSE(check->isSingleShot());
  EXPECT_TRUE(check->isActive());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString share = dir.filePath("share"), music = share + "/song.mp3";
  ASSERT_TRUE(QDir().mkpath(dir.filePath("stored")));
  ASSERT_TRUE(QFile::copy(Media("music_plain.mp3"), dir.filePath("stored/song.mp3")));
  ASSERT_TRUE(QFile::link(dir.filePath("stored"), share));
  SliceInfo song = Music(0, 0, 1);
  song.strFilePath = music;
  ASSERT_TRUE(scene_->AddSliceAtEnd(&song));
  QCoreApplication::processEvents();
  QSignalSpy invalid(scene_, &SliceScene::Sig_FileInvalid);
  ASSERT_TRUE(QFile::remove(share));
  ASSERT_TRUE(invalid.wait(10000)) << "the vanished file was not named";
  EXPECT_EQ(invalid[0][0].toString(), music);
  invalid.clear();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(studio_test::ElapseQtTimers(check), 1);
  ASSERT_EQ(invalid.count(), 2);
  EXPECT_EQ(invalid[1][0].toString(), music);
}

TEST_F(SliceSceneTest, DragsNearTheViewEdgesAskToScroll) {
  SliceInfo clip = Video("v25_720p_snd.mp4", 0, 2);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&clip));  // x 7..47
  view_->resize(600, 220);
  QSignalSpy offsets(view_, &SliceView::Sig_HScrollBarOffset);
  auto drag = [&](QPointF from, std::initializer_list<int> xs) {
    Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    const int y = view_->mapFromScene(from).y();
    for (int x : xs) {
      QMouseEvent move(QEvent::MouseMove, QPoint(x, y), view_->viewport()->mapToGlobal(QPoint(x, y)), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(view_->viewport(), &move);
    }
    Mouse(QEvent::MouseButtonRelease, from, Qt::NoButton);
  };
  drag({20, kVideoY}, {300, 590, 10});
  ASSERT_EQ(offsets.count(), 2);
  EXPECT_EQ(offsets[0][0].toInt(), 20);
  EXPECT_EQ(offsets[1][0].toInt(), -20);
  offsets.clear();
  drag({300, kVideoY}, {590, 10});  // began on empty track space
  EXPECT_EQ(offsets.count(), 0);
}

// The whole timeline as the user sees it, kept as timeline_three_clips.png in
// the test's working folder.
TEST_F(SliceSceneTest, ThreeClipTimelineOnScreen) {
  Drop({100, kVideoY}, SliceInfo::kVideo, "v25_720p_snd.mp4", 2);  // x 7..47
  Drop({400, kVideoY}, SliceInfo::kVideo, "v30_720p.mp4", 1);      // x 47..67
  Drop({400, kVideoY}, SliceInfo::kVideo, "v60_720p_snd.mp4", 1);  // x 67..87
  Drop({400, kMusicY}, SliceInfo::kMusic, "music_plain.mp3", 2);    // x 7..47
  SliceInfo text = Text("hello", 3, 4);                            // x 67..147, selected
  ASSERT_TRUE(scene_->AddSliceAtEnd(&text));
  ASSERT_TRUE(MirrorsEngine());
  view_->show();
  const QImage shot = view_->grab().toImage();
  shot.save("timeline_three_clips.png");
  auto at = [&](double x, double y) { return QColor(shot.pixel(view_->mapFromScene(QPointF(x, y)) + view_->viewport()->pos())); };
  EXPECT_EQ(at(500, 40), QColor(59, 59, 59)) << "empty video band";
  EXPECT_EQ(at(500, 88), QColor(81, 81, 81)) << "between the bands";
  EXPECT_EQ(at(30, 100), QColor(53, 176, 131)) << "music bar";
  EXPECT_EQ(at(100, 143), QColor(244, 155, 0)) << "the selected subtitle's frame";
  for (double x : {7.0, 47.0, 67.0}) EXPECT_EQ(at(x, 3), QColor(216, 216, 216)) << "ruler tick at " << x;
  EXPECT_EQ(at(87, 3), QColor(81, 81, 81)) << "no tick after the last clip";
}

TEST_F(SliceSceneTest, RulerPressAndSubtitleDoubleClickAreAnnounced) {
  SliceInfo clip = Video("v25_720p_snd.mp4", 0, 2), text = Text("a", 1, 2);
  ASSERT_TRUE(scene_->AddSliceAtEnd(&clip));
  ASSERT_TRUE(scene_->AddSliceAtEnd(&text));
  QSignalSpy ruler(scene_, QOverload<QPointF>::of(&SliceScene::Sig_SetPlayPositionByScenePos));
  QSignalSpy modify(scene_, &SliceScene::Sig_ModifySubtitle);
  Drag({{300, 10}});
  ASSERT_EQ(ruler.count(), 1);
  EXPECT_EQ(ruler[0][0].toPointF(), QPointF(300, 10));
  Mouse(QEvent::MouseButtonDblClick, {60, kSubtitleY}, Qt::LeftButton);
  ASSERT_EQ(modify.count(), 1);
  EXPECT_EQ(modify[0][0].toInt(), 0);
}

}  // namespace
