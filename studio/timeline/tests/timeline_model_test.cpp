// The timeline model's editing rules over the real editing engine, with no
// scene: insert, move, delete (the subtitles following the movie), cut, trim,
// subtitles and transitions. After every step the engine is read back: its
// slices of each kind are the model's rows, in order, field by field, and a
// refused edit leaves both as they were. One export of an edited timeline is
// checked with ffprobe: the movie's length is what the rules made of it.
// Offscreen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "EditOperator.h"
#include "TimelineModel.h"
#include "engine_call_log.h"
#include "slice_builders.h"
#include "studio_test.h"

namespace {

using slice_test::Media;
using slice_test::Music;
using slice_test::Video;

// A subtitle in the engine's font 6 at size 20.
SliceInfo Text(const char* text, uint32_t start, uint32_t len) {
  SliceInfo s = slice_test::Text(text, start, len);
  s.nSubtitleFontType = 6;
  s.nSubtitleFontSize = 20;
  return s;
}

constexpr int kVideo = TimelineModel::kVideoTrack;
constexpr int kMusic = TimelineModel::kMusicTrack;
constexpr int kText = TimelineModel::kSubtitleTrack;

KST_PLAY_POSITION At(uint32_t timeMs, uint32_t sliceTimeMs = 0, uint32_t sliceIndex = 0) {
  KST_PLAY_POSITION p{};
  p.time = timeMs;
  p.sliceTime = sliceTimeMs;
  p.sliceIndex = sliceIndex;
  return p;
}

// "name@in/len" for a video, "+start" added for music and subtitles.
std::string Tag(const SliceInfo& s) {
  const QString name = s.nSliceType == SliceInfo::kSubtitle ? s.strFilePath : s.strFilePath.section('/', -1).left(3);
  return name.toStdString() + "@" + std::to_string(s.nSliceBeginTime) + "/" + std::to_string(s.nSliceTimeLen) +
         (s.nSliceType == SliceInfo::kVideo ? "" : "+" + std::to_string(s.nGlobalStartTime));
}

class TimelineModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    op_ = EditOperator::GetInstance();
    ASSERT_NE(op_, nullptr);
    ASSERT_TRUE(op_->HasHandle());
    model_ = new TimelineModel(op_);
  }
  void TearDown() override {
    delete model_;
    if (op_) {
      op_->Mux_Stop(0);
      op_->Edt_Stop();
    }
    EditOperator::ReleaseInstance();
  }

  // The engine's slices of a track, read back, as tags.
  std::vector<std::string> Engine(int track) {
    std::vector<std::string> tags;
    const int kind = TimelineModel::KindOfTrack(track);
    int count = -1;
    EXPECT_TRUE(op_->Edt_GetSliceCount(kind, &count));
    for (int i = 0; i < count; ++i) {
      SliceInfo s;
      EXPECT_TRUE(op_->GetSlice(kind, i, &s));
      tags.push_back(Tag(s));
    }
    return tags;
  }
  std::vector<std::string> Rows(int track) {
    std::vector<std::string> tags;
    for (const SliceInfo& s : model_->Slices(track)) tags.push_back(Tag(s));
    return tags;
  }
  // Every track's rows are the engine's slices, and the tree says the same.
  ::testing::AssertionResult MirrorsEngine() {
    for (int t : {kVideo, kMusic, kText}) {
      const std::vector<std::string> rows = Rows(t), engine = Engine(t);
      if (rows != engine) {
        auto join = [](const std::vector<std::string>& tags) {
          std::string all;
          for (const std::string& tag : tags) all += tag + " ";
          return all;
        };
        return ::testing::AssertionFailure() << "track " << t << ": rows " << join(rows) << "engine " << join(engine);
      }
      const QModelIndex parent = model_->TrackIndex(t);
      if (model_->rowCount(parent) != model_->Count(t)) return ::testing::AssertionFailure() << "rowCount of " << t;
      for (int i = 0; i < model_->Count(t); ++i) {
        const QModelIndex at = model_->index(i, 0, parent);
        if (at.parent() != parent || at.data(TimelineModel::LengthRole).toUInt() != model_->Slices(t)[i].nSliceTimeLen)
          return ::testing::AssertionFailure() << "index " << i << " of track " << t;
      }
    }
    return ::testing::AssertionSuccess();
  }

  EditOperator* op_ = nullptr;
  TimelineModel* model_ = nullptr;
};

TEST_F(TimelineModelTest, InsertMoveAndDeleteReachTheEngineAndTheRows) {
  QSignalSpy inserted(model_, &TimelineModel::rowsInserted);
  QSignalSpy moved(model_, &TimelineModel::rowsMoved);
  QSignalSpy removed(model_, &TimelineModel::rowsRemoved);
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model_->Insert(0, Video("v30_720p.mp4", 0, 1)));
  ASSERT_TRUE(model_->Insert(1, Video("v60_720p_snd.mp4", 0, 1)));
  EXPECT_EQ(Rows(kVideo), (std::vector<std::string>{"v30@0/1", "v60@0/1", "v25@0/2"}));
  EXPECT_TRUE(MirrorsEngine());
  ASSERT_EQ(inserted.count(), 3);
  EXPECT_EQ(inserted[2][1].toInt(), 1);

  // Refused edits change nothing: a file the engine cannot take, a row out
  // of range, a kind on another track, a picture that is no clip yet.
  EXPECT_FALSE(model_->Append(Video("v48_720p.mp4", 0, 1)));
  EXPECT_FALSE(model_->Insert(7, Video("v25_720p_snd.mp4", 0, 1)));
  SliceInfo picture = Video("v25_720p_snd.mp4", 0, 1);
  picture.nSliceType = SliceInfo::kStillPicture;
  EXPECT_FALSE(model_->Insert(0, picture));
  EXPECT_FALSE(model_->Modify(kMusic, 0, Video("v25_720p_snd.mp4", 0, 1)));
  EXPECT_FALSE(model_->Remove(kVideo, 3));
  EXPECT_FALSE(model_->Move(kVideo, 0, 3, model_->Slices(kVideo)[0]));
  EXPECT_EQ(inserted.count(), 3);
  EXPECT_TRUE(MirrorsEngine());

  // Moves both ways; the rows' move is announced once each.
  ASSERT_TRUE(model_->Move(kVideo, 0, 2, model_->Slices(kVideo)[0]));
  EXPECT_EQ(Rows(kVideo), (std::vector<std::string>{"v60@0/1", "v25@0/2", "v30@0/1"}));
  EXPECT_TRUE(MirrorsEngine());
  ASSERT_TRUE(model_->Move(kVideo, 2, 1, model_->Slices(kVideo)[2]));
  EXPECT_EQ(Rows(kVideo), (std::vector<std::string>{"v60@0/1", "v30@0/1", "v25@0/2"}));
  EXPECT_TRUE(MirrorsEngine());
  EXPECT_EQ(moved.count(), 2);
  // A music move carries its new start.
  ASSERT_TRUE(model_->Append(Music(0, 0, 1)));
  ASSERT_TRUE(model_->Append(Music(4, 0, 2)));
  SliceInfo later = model_->Slices(kMusic)[0];
  later.nGlobalStartTime = 8;
  ASSERT_TRUE(model_->Move(kMusic, 0, 1, later));
  EXPECT_EQ(Rows(kMusic), (std::vector<std::string>{"mus@0/2+4", "mus@0/1+8"}));
  EXPECT_TRUE(MirrorsEngine());

  ASSERT_TRUE(model_->Remove(kVideo, 1));
  EXPECT_EQ(Rows(kVideo), (std::vector<std::string>{"v60@0/1", "v25@0/2"}));
  EXPECT_TRUE(MirrorsEngine());
  EXPECT_TRUE(model_->FileUsed(Media("music_plain.mp3")));
  ASSERT_TRUE(model_->RemoveFile(Media("music_plain.mp3")));
  EXPECT_FALSE(model_->FileUsed(Media("music_plain.mp3")));
  EXPECT_EQ(removed.count(), 3);
  ASSERT_TRUE(model_->Clear());
  EXPECT_EQ(model_->Count(kVideo), 0);
  EXPECT_TRUE(MirrorsEngine());
}

// A stopped preview shows the timeline's first picture by playing and
// pausing at once; an empty timeline (a new movie before its first clip) has
// none to show and is left as it is, with no play the engine would refuse.
TEST_F(TimelineModelTest, TheFirstPictureOfAnEmptyTimelineAsksTheEngineForNothing) {
  engine_call_log::Clear();
  EXPECT_TRUE(model_->ShowFirstPicture());
  EXPECT_TRUE(engine_call_log::Calls().empty());
  EXPECT_EQ(model_->PlayStatus(), EditOperator::kStopped);
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  EXPECT_TRUE(model_->ShowFirstPicture());
  const auto calls = engine_call_log::Calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& call) { return call.name == "play"; }));
  EXPECT_EQ(model_->PlayStatus(), EditOperator::kPaused);
}

TEST_F(TimelineModelTest, DeletingAVideoTakesItsSubtitlesAlong) {
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model_->Append(Video("v60_720p_snd.mp4", 0, 1)));
  for (uint32_t start : {1u, 3u, 5u}) ASSERT_TRUE(model_->Append(Text(std::to_string(start).c_str(), start, 1)));
  // The first clip spans seconds 0..2: the subtitle at 1 goes, the later
  // ones move two seconds earlier.
  ASSERT_TRUE(model_->Remove(kVideo, 0));
  EXPECT_EQ(Rows(kText), (std::vector<std::string>{"3@0/1+1", "5@0/1+3"}));
  EXPECT_TRUE(MirrorsEngine());
}

// Only a removed video slice takes subtitles along. An edit that makes the
// movie shorter (a faster clip, a trim) leaves every subtitle where the user
// put it, also once the event loop has turned, so undoing the edit finds
// them as they were.
TEST_F(TimelineModelTest, AShorterMovieKeepsItsSubtitles) {
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model_->Append(Text("across", 1, 2)));
  ASSERT_TRUE(model_->Append(Text("late", 3, 2)));
  ASSERT_TRUE(model_->ShowFirstPicture());
  const std::vector<std::string> subtitles{"across@0/2+1", "late@0/2+3"};
  struct Step {
    const char* what;
    float speed;     // of the first clip
    uint32_t trim;   // the second clip's length
    uint32_t total;  // ms
  };
  const Step steps[] = {
      {"first clip 2X", 2.0f, 2, 3000},
      {"second clip trimmed too", 2.0f, 1, 2000},
      {"first clip 1X again", 1.0f, 1, 3000},
      {"all undone", 1.0f, 2, 4000},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    SliceInfo first = model_->Slices(kVideo)[0];
    first.fPlaySpeed = step.speed;
    ASSERT_TRUE(model_->Modify(kVideo, 0, first));
    ASSERT_TRUE(model_->Trim(kVideo, 1, false, step.trim));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    std::vector<uint32_t> starts;
    uint32_t total = 0;
    ASSERT_TRUE(model_->VideoTimeline(&starts, &total));
    EXPECT_EQ(total, step.total);
    EXPECT_EQ(Rows(kText), subtitles);
    EXPECT_TRUE(MirrorsEngine());
  }
}

TEST_F(TimelineModelTest, CutSplitsASliceAtThePlayPositionOrChangesNothing) {
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model_->Append(Music(3, 0, 2)));
  ASSERT_TRUE(model_->Append(Text("hello", 0, 4)));
  struct Case {
    const char* what;
    int track;
    KST_PLAY_POSITION at;
    bool cut;
  };
  const Case refused[] = {
      {"video at its start", kVideo, At(0, 0, 0), false},
      {"video, position in another slice", kVideo, At(1000, 1000, 1), false},
      {"music at its start", kMusic, At(3000), false},
      {"music past its end", kMusic, At(5000), false},
      {"subtitle at its end", kText, At(4000), false},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(model_->Cut(c.track, 0, c.at), c.cut) << c.what;
    EXPECT_EQ(model_->Count(c.track), 1) << c.what;
  }
  EXPECT_TRUE(MirrorsEngine());

  ASSERT_TRUE(model_->Cut(kVideo, 0, At(1000, 1000, 0)));
  EXPECT_EQ(Rows(kVideo), (std::vector<std::string>{"v25@0/1", "v25@1/1"}));
  ASSERT_TRUE(model_->Cut(kMusic, 0, At(4000)));
  EXPECT_EQ(Rows(kMusic), (std::vector<std::string>{"mus@0/1+3", "mus@1/1+4"}));
  ASSERT_TRUE(model_->Cut(kText, 0, At(1000)));
  EXPECT_EQ(Rows(kText), (std::vector<std::string>{"hello@0/1+0", "hello@0/3+1"}));
  EXPECT_TRUE(MirrorsEngine());
}

TEST_F(TimelineModelTest, TrimMovesTheDraggedEdge) {
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model_->Append(Music(5, 0, 2)));
  ASSERT_TRUE(model_->Append(Text("hi", 2, 4)));
  struct Case {
    const char* what;
    int track;
    bool left;
    uint32_t length;
    bool ok;
    const char* after;
  };
  const Case cases[] = {
      {"video right edge in", kVideo, false, 1, true, "v25@0/1"},
      {"video right edge out again", kVideo, false, 2, true, "v25@0/2"},
      {"video left edge in: the end stays", kVideo, true, 1, true, "v25@1/1"},
      {"video beyond its file", kVideo, true, 3, false, "v25@1/1"},
      {"video right edge beyond the file's end", kVideo, false, 2, false, "v25@1/1"},
      {"video to nothing", kVideo, false, 0, false, "v25@1/1"},
      {"music left edge: its end stays on the timeline", kMusic, true, 1, true, "mus@1/1+6"},
      {"music right edge out", kMusic, false, 1, true, "mus@1/1+6"},
      {"subtitle left edge", kText, true, 2, true, "hi@0/2+4"},
      {"subtitle right edge", kText, false, 5, true, "hi@0/5+4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_->Trim(c.track, 0, c.left, c.length), c.ok) << c.what;
    EXPECT_EQ(Rows(c.track).at(0), c.after) << c.what;
    EXPECT_TRUE(MirrorsEngine()) << c.what;
  }
}

TEST_F(TimelineModelTest, SubtitlesArePlacedBetweenTheOthersAndTakeTheirText) {
  int row = -1;
  ASSERT_EQ(model_->AddSubtitleAt(10, &row), 1);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(Rows(kText), (std::vector<std::string>{" @0/50+10"}));
  // Inside it: it ends here, the new one takes the rest.
  ASSERT_EQ(model_->AddSubtitleAt(20, &row), 1);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(Rows(kText), (std::vector<std::string>{" @0/10+10", " @0/40+20"}));
  // Before the first: up to it.
  ASSERT_EQ(model_->AddSubtitleAt(4, &row), 1);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(Rows(kText).front(), " @0/6+4");
  // Right at one's start: that one, nothing new.
  ASSERT_EQ(model_->AddSubtitleAt(20, &row), 1);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(model_->Count(kText), 3);
  EXPECT_TRUE(MirrorsEngine());

  ASSERT_TRUE(model_->SetSubtitleText(2, "hello"));
  EXPECT_EQ(Rows(kText).back(), "hello@0/40+20");
  EXPECT_EQ(model_->SliceIndex(kText, 2).data(TimelineModel::TextRole).toString(), "hello");
  // No text: the subtitle stays, with one blank; blanks typed stay as typed.
  ASSERT_TRUE(model_->SetSubtitleText(0, ""));
  EXPECT_EQ(Rows(kText).front(), " @0/6+4");
  ASSERT_TRUE(model_->SetSubtitleText(0, "  "));
  EXPECT_EQ(Rows(kText).front(), "  @0/6+4");
  EXPECT_EQ(model_->Count(kText), 3);
  EXPECT_FALSE(model_->SetSubtitleText(5, "x"));
  EXPECT_TRUE(MirrorsEngine());
}

TEST_F(TimelineModelTest, TransitionsReachTheEngine) {
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  auto engineTransition = [this](int row) {
    SliceInfo s;
    EXPECT_TRUE(op_->GetSlice(SliceInfo::kVideo, row, &s));
    return s.nTransType;
  };
  QSignalSpy changed(model_, &TimelineModel::dataChanged);
  ASSERT_TRUE(model_->SetTransition(0, KST_TRANSITION_DISSOLVE));
  EXPECT_EQ(engineTransition(0), KST_TRANSITION_DISSOLVE);
  EXPECT_EQ(model_->SliceIndex(kVideo, 0).data(TimelineModel::TransitionRole).toUInt(), KST_TRANSITION_DISSOLVE);
  EXPECT_EQ(changed.count(), 1);
  // A dissolve overlaps the two clips by a second.
  std::vector<uint32_t> starts;
  uint32_t total = 0;
  ASSERT_TRUE(model_->VideoTimeline(&starts, &total));
  EXPECT_EQ(total, 3000u);
  EXPECT_FALSE(model_->SetTransition(0, 3));
  EXPECT_FALSE(model_->SetTransition(2, 1));
  EXPECT_EQ(engineTransition(0), KST_TRANSITION_DISSOLVE);
  ASSERT_TRUE(model_->SetTransitionForAll(1));
  EXPECT_EQ(engineTransition(0), 1u);
  EXPECT_EQ(engineTransition(1), 1u);
  ASSERT_TRUE(model_->VideoTimeline(&starts, &total));
  EXPECT_EQ(total, 4000u);
}

// A clip shorter than two seconds takes no transition: the engine drops it,
// the movie keeps its length, and the row shows none, as the engine holds.
TEST_F(TimelineModelTest, AShortClipTakesNoTransition) {
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 1)));
  ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  for (uint32_t type : {1u, uint32_t(KST_TRANSITION_DISSOLVE)}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(model_->SetTransition(0, type));
    SliceInfo held;
    ASSERT_TRUE(op_->GetSlice(SliceInfo::kVideo, 0, &held));
    EXPECT_EQ(held.nTransType, 0u);
    EXPECT_EQ(model_->SliceIndex(kVideo, 0).data(TimelineModel::TransitionRole).toUInt(), 0u);
    std::vector<uint32_t> starts;
    uint32_t total = 0;
    ASSERT_TRUE(model_->VideoTimeline(&starts, &total));
    EXPECT_EQ(total, 3000u);
  }
}

TEST_F(TimelineModelTest, TheExportedMovieIsWhatTheEditsMade) {
  // Four two-second clips, 8 s.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(model_->Append(Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(model_->Cut(kVideo, 0, At(1000, 1000, 0)));  // A1 A2 B C D, 8 s
  ASSERT_TRUE(model_->Remove(kVideo, 0));                  // A2 B C D, 7 s
  ASSERT_TRUE(model_->Trim(kVideo, 3, false, 1));          // D ends after 1 s: 6 s
  ASSERT_TRUE(model_->Move(kVideo, 0, 3, model_->Slices(kVideo)[0]));  // B C D A2
  ASSERT_TRUE(model_->SetTransition(0, KST_TRANSITION_DISSOLVE));     // B dissolves into C: 5 s
  int row = -1;
  // A new subtitle runs its 50 s past the movie's end; the movie keeps its length.
  ASSERT_EQ(model_->AddSubtitleAt(1, &row), 1);
  ASSERT_TRUE(model_->SetSubtitleText(row, "hello"));
  EXPECT_EQ(Rows(kVideo), (std::vector<std::string>{"v25@0/2", "v25@0/2", "v25@0/1", "v25@1/1"}));
  EXPECT_EQ(Rows(kText), (std::vector<std::string>{"hello@0/50+1"}));
  ASSERT_TRUE(MirrorsEngine());
  std::vector<uint32_t> starts;
  uint32_t total = 0;
  ASSERT_TRUE(model_->VideoTimeline(&starts, &total));
  EXPECT_EQ(total, 5000u);
  EXPECT_EQ(model_->TotalSeconds(), 5u);

  studio_test::TempDir dir;
  const std::string movie = dir.File("edited.mp4");
  ASSERT_TRUE(model_->Stop());
  ASSERT_EQ(op_->Mux_Start(movie.c_str(), 0), 0u);
  float progress = 0;
  ASSERT_TRUE(studio_test::WaitUntil([&] { return !op_->Mux_GetProgress(&progress) || progress >= 1.0f; },
                                     std::chrono::minutes(2)));
  ASSERT_TRUE(op_->Mux_Stop(0));
  std::string out;
  ASSERT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie},
                                    &out),
            0);
  EXPECT_NEAR(std::stod(out), 5.0, 0.1) << out;
}

}  // namespace
