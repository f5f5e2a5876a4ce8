// The engine adapter over the real editing engine (libkestrin.so) on clips and
// music of the media set: slice round trips in seconds and milliseconds,
// insert order, deletes, play states and the position poll, the engine's
// callbacks arriving as queued signals on the GUI thread, the thumbnail
// store, the timeline lengths and the error texts. Offscreen.
//
// Engine calls that answer KST_ERR_SUPPORT today (the preview's position,
// key-frame pictures, text measuring, export) skip their cases until the
// engine builds them.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QSignalSpy>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "studio_qt_test.h"
#include "CLanguageParser.h"
#include "EditOperator.h"
#include "SliceEngineRecord.h"
#include "ossary.h"
#include "slice_builders.h"
#include "studio_test.h"

namespace {

using slice_test::Media;
using slice_test::Music;
using slice_test::Text;
using slice_test::Video;

using studio_test::QtWaitUntil;

// The adapter's timers and their intervals.
QList<int> TimerIntervals(QObject* object) {
  QList<int> intervals;
  for (const auto& t : QAbstractEventDispatcher::instance()->registeredTimers(object)) intervals.append(t.interval);
  return intervals;
}

class EditOperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    op_ = EditOperator::GetInstance();
    ASSERT_NE(op_, nullptr);
    ASSERT_TRUE(op_->HasHandle());
  }
  void TearDown() override { EditOperator::ReleaseInstance(); }

  bool Insert(SliceInfo s, int index = -1) { return op_->InsertSlice(s.nSliceType, index, &s); }
  int Count(int kind) {
    int n = -1;
    EXPECT_TRUE(op_->Edt_GetSliceCount(kind, &n));
    return n;
  }
  SliceInfo Read(int kind, int index) { return slice_test::Read(op_, kind, index); }

  EditOperator* op_ = nullptr;
};

TEST_F(EditOperatorTest, OneInstanceUntilReleased) {
  EXPECT_EQ(EditOperator::GetInstance(), op_);
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kStopped);
  unsigned int w = 1, h = 1;
  EXPECT_TRUE(op_->GetPictureSize(&w, &h));
  EXPECT_EQ(w + h, 0u);
  EditOperator::ReleaseInstance();
  op_ = EditOperator::GetInstance();
  ASSERT_NE(op_, nullptr);
  EXPECT_TRUE(op_->HasHandle());
}

TEST_F(EditOperatorTest, SlicesRoundTripThroughTheEngine) {
  SliceInfo v = Video("v25_720p_snd.mp4", 1, 1);
  v.fPlaySpeed = 0.5f;
  v.nTransType = 0;  // the engine clears transitions of slices under 2 s
  v.nVideoVolume = 64;
  ASSERT_TRUE(Insert(v));
  SliceInfo item;  // an item's own record: the studio-only fields survive the reload
  item.nVideoKeyFrameNum = 9;
  item.nVideoFrontTailType = 1;
  ASSERT_TRUE(op_->GetSlice(SliceInfo::kVideo, 0, &item));
  EXPECT_EQ(item.nSliceType, SliceInfo::kVideo);
  EXPECT_EQ(item.strFilePath, v.strFilePath);
  EXPECT_EQ(item.nFileTimeLen, 2u);
  EXPECT_EQ(item.nSliceBeginTime, 1u);
  EXPECT_EQ(item.nSliceTimeLen, 1u);
  EXPECT_EQ(item.fPlaySpeed, 0.5f);
  EXPECT_EQ(item.nVideoVolume, 64);
  EXPECT_EQ(item.nGlobalStartTime, 0u);
  EXPECT_EQ(item.nVideoKeyFrameNum, 9u);
  EXPECT_EQ(item.nVideoFrontTailType, 1u);

  SliceInfo m = Music(7, 1, 1);
  m.nAudioVolume = 100;
  m.bAudioLightOut = true;
  ASSERT_TRUE(Insert(m));
  const SliceInfo mr = Read(SliceInfo::kMusic, 0);
  EXPECT_EQ(mr.strFilePath, m.strFilePath);
  EXPECT_EQ(mr.nFileTimeLen, 2u);  // 2063 ms
  EXPECT_EQ(mr.nGlobalStartTime, 7u);
  EXPECT_EQ(mr.nSliceBeginTime, 1u);
  EXPECT_EQ(mr.nSliceTimeLen, 1u);
  EXPECT_EQ(mr.nAudioVolume, 100);
  EXPECT_TRUE(mr.bAudioLightOut);

  for (const QString& words : {QStringLiteral("A"), QStringLiteral("你好，世界")}) {
    SliceInfo t = Text(words, 3, 2);
    t.nSubtitleEffect = 4;
    t.nSubtitleFontType = 10;
    t.nSubtitleFontSize = 48;
    t.nSubtitleXPercent = 20;
    t.nSubtitleYPercent = 85;
    ASSERT_TRUE(Insert(t)) << words.toStdString();
    const SliceInfo tr = Read(SliceInfo::kSubtitle, Count(SliceInfo::kSubtitle) - 1);
    EXPECT_EQ(tr.strFilePath, words);
    EXPECT_EQ(tr.nGlobalStartTime, 3u);
    EXPECT_EQ(tr.nSliceTimeLen, 2u);
    EXPECT_EQ(tr.nSubtitleEffect, 4u);
    EXPECT_EQ(tr.nSubtitleFontType, 10u);
    EXPECT_EQ(tr.nSubtitleFontSize, 48u);
    EXPECT_EQ(tr.nSubtitleXPercent, 20u);
    EXPECT_EQ(tr.nSubtitleYPercent, 85u);
  }

  // Refused before the engine: no text, a kind the engine does not keep.
  SliceInfo empty = Text(QString(), 0, 1);
  EXPECT_FALSE(Insert(empty));
  SliceInfo still = Video("v25_720p_snd.mp4", 0, 1);
  still.nSliceType = SliceInfo::kStillPicture;
  EXPECT_FALSE(Insert(still));
  EXPECT_FALSE(op_->GetSlice(4, 0, &item));
  EXPECT_EQ(Count(SliceInfo::kVideo), 1);
  EXPECT_EQ(Count(SliceInfo::kSubtitle), 2);
}

TEST_F(EditOperatorTest, MillisecondsRoundAndWriteBackWhole) {
  // A slice of 1.999 s in the engine reads as 2 s and is written back as 2000 ms.
  SliceEngineRecord raw(KST_SLICE_VIDEO);
  const QByteArray path = Media("v25_720p_snd.mp4").toUtf8();
  std::memcpy(raw.buffer, path.constData(), static_cast<size_t>(path.size()));
  raw.video.pathLength = static_cast<uint32_t>(path.size());
  raw.video.inPoint = 0;
  raw.video.duration = 1999;
  raw.video.volume = 128;
  raw.video.speed = 1.0f;
  ASSERT_TRUE(op_->Edt_InsertSlice(-1, raw.Record()));
  SliceInfo s = Read(SliceInfo::kVideo, 0);
  EXPECT_EQ(s.nSliceTimeLen, 2u);
  s.nVideoVolume = 30;
  ASSERT_TRUE(op_->ModifySlice(SliceInfo::kVideo, 0, &s));
  SliceEngineRecord back(KST_SLICE_VIDEO);
  ASSERT_TRUE(op_->Edt_GetSliceRecord(0, back.Record()));
  EXPECT_EQ(back.video.duration, 2000u);
  EXPECT_EQ(back.video.volume, 30u);

  // Modifying moves the following video slice on the timeline; the engine's
  // positions reach the reloaded records.
  ASSERT_TRUE(Insert(Video("v30_720p.mp4", 0, 1)));
  EXPECT_EQ(Read(SliceInfo::kVideo, 1).nGlobalStartTime, 2u);
  s = Read(SliceInfo::kVideo, 0);
  s.nSliceTimeLen = 1;
  ASSERT_TRUE(op_->ModifySlice(SliceInfo::kVideo, 0, &s));
  EXPECT_EQ(Read(SliceInfo::kVideo, 1).nGlobalStartTime, 1u);
  // A refused change (a speed the engine does not take) reports false.
  s.fPlaySpeed = 5.0f;
  EXPECT_FALSE(op_->ModifySlice(SliceInfo::kVideo, 0, &s));
  EXPECT_EQ(Read(SliceInfo::kVideo, 0).fPlaySpeed, 1.0f);
}

TEST_F(EditOperatorTest, LongPathsRoundTripAndTooLongOnesNeverReachTheEngine) {
  // Folders of long names, linked to the clip, make a path of an exact length.
  studio_test::TempDir dir;
  auto linkOfLength = [&](size_t total) {
    std::string folder = dir.path() + "/" + std::to_string(total);
    mkdir(folder.c_str(), 0700);
    const std::string file = "/c.mp4";
    while (folder.size() + file.size() < total) {
      const size_t name = std::min<size_t>(200, total - folder.size() - file.size() - 1);
      folder += "/" + std::string(name, 'd');
      mkdir(folder.c_str(), 0700);
    }
    const std::string path = folder + file;
    symlink(Media("v30_720p.mp4").toStdString().c_str(), path.c_str());
    return path;
  };
  // The decode library takes paths of up to 256 bytes.
  const std::string fits = linkOfLength(240);
  ASSERT_EQ(fits.size(), 240u);
  SliceInfo ok = Video("v30_720p.mp4", 0, 1);
  ok.strFilePath = QString::fromStdString(fits);
  ASSERT_TRUE(Insert(ok));
  EXPECT_EQ(Read(SliceInfo::kVideo, 0).strFilePath, ok.strFilePath);

  // Over 519 bytes: refused before the engine is asked.
  SliceInfo tooLong = ok;
  tooLong.strFilePath = QString::fromStdString(linkOfLength(520));
  ASSERT_EQ(tooLong.strFilePath.size(), 520);
  EXPECT_FALSE(Insert(tooLong));
  SliceInfo text = Text(QString(520, QLatin1Char('t')), 0, 1);
  EXPECT_FALSE(Insert(text));
  EXPECT_FALSE(op_->ModifySlice(SliceInfo::kVideo, 0, &tooLong));
  EXPECT_EQ(Count(SliceInfo::kVideo), 1);
  EXPECT_EQ(Read(SliceInfo::kVideo, 0).strFilePath, ok.strFilePath);
}

TEST_F(EditOperatorTest, InsertsAtTheIndexBothSidesUse) {
  // Slices told apart by file and in-point.
  auto tag = [&](const SliceInfo& s) {
    return QFileInfo(s.strFilePath).baseName().left(3).toStdString() + "@" + std::to_string(s.nSliceBeginTime) +
           "/" + std::to_string(s.nSliceTimeLen);
  };
  auto order = [&] {
    std::vector<std::string> tags;
    for (int i = 0; i < Count(SliceInfo::kVideo); ++i) tags.push_back(tag(Read(SliceInfo::kVideo, i)));
    return tags;
  };
  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 0, 1)));     // A
  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 1, 1)));     // B, appended
  ASSERT_TRUE(Insert(Video("v30_720p.mp4", 0, 1), 0));      // C first
  EXPECT_EQ(order(), (std::vector<std::string>{"v30@0/1", "v25@0/1", "v25@1/1"}));
  ASSERT_TRUE(Insert(Video("v60_720p_snd.mp4", 0, 1), 1));  // D at index 1
  EXPECT_EQ(order(), (std::vector<std::string>{"v30@0/1", "v60@0/1", "v25@0/1", "v25@1/1"}));
  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 0, 2), 3));  // E at the last index
  EXPECT_EQ(order(), (std::vector<std::string>{"v30@0/1", "v60@0/1", "v25@0/1", "v25@0/2", "v25@1/1"}));
  ASSERT_TRUE(Insert(Video("v60_720p_snd.mp4", 0, 1), 5));  // at the count: appended
  ASSERT_TRUE(Insert(Video("v30_720p.mp4", 0, 1), 99));      // beyond: appended
  EXPECT_EQ(order(), (std::vector<std::string>{"v30@0/1", "v60@0/1", "v25@0/1", "v25@0/2", "v25@1/1", "v60@0/1",
                                               "v30@0/1"}));
  // Music and text go to their own tracks.
  ASSERT_TRUE(Insert(Music(0, 0, 1)));
  ASSERT_TRUE(Insert(Text(QStringLiteral("x"), 0, 1)));
  EXPECT_EQ(Count(SliceInfo::kVideo), 7);
  // A file the engine cannot take.
  EXPECT_FALSE(Insert(Video("v48_720p.mp4", 0, 1)));
  EXPECT_EQ(Count(SliceInfo::kVideo), 7);
}

TEST_F(EditOperatorTest, PlayPauseStopAndThePositionPoll) {
  QSignalSpy status(op_, &EditOperator::Sig_PlayStatusChange);
  EXPECT_FALSE(op_->Edt_Play());  // no video slice: the engine refuses, nothing changes
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kStopped);
  EXPECT_TRUE(TimerIntervals(op_).isEmpty());
  EXPECT_EQ(status.count(), 0);

  // A seek is asked at once and answered when its picture is shown.
  QSignalSpy shown(op_, &EditOperator::Sig_PlayPositionShown);
  KST_PLAY_POSITION seek{};
  seek.mode = 1;
  seek.time = 500;
  EXPECT_TRUE(op_->Edt_SetPlayPosition(&seek));
  ASSERT_TRUE(QtWaitUntil([&] { return shown.count() == 1; }, 10000));
  EXPECT_EQ(shown.last(), (QList<QVariant>{500u, false}));  // nothing to seek in
  EXPECT_FALSE(op_->Edt_SetPlayPosition(nullptr));
  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 0, 2)));
  EXPECT_TRUE(op_->Edt_SetPlayPosition(&seek));
  ASSERT_TRUE(QtWaitUntil([&] { return shown.count() == 2; }, 10000));
  EXPECT_EQ(shown.last(), (QList<QVariant>{500u, true}));
  // The seek is reported just before its worker goes idle; until then play
  // and pause would go after it on the worker and be answered later, so the
  // engine's own answers below are asked once the worker is idle.
  op_->WaitSeeksDone();
  seek.mode = 2;  // only seeking by timeline time is taken
  EXPECT_FALSE(op_->Edt_SetPlayPosition(&seek));
  ASSERT_TRUE(op_->Edt_Play());
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPlaying);
  EXPECT_EQ(TimerIntervals(op_), QList<int>{EditOperator::kProgressIntervalMs});
  ASSERT_TRUE(op_->Edt_Play());  // a second play keeps one poll
  EXPECT_EQ(TimerIntervals(op_).size(), 1);
  ASSERT_TRUE(op_->Edt_Pause());
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  EXPECT_EQ(TimerIntervals(op_).size(), 1);  // one more report of the paused position is due
  EXPECT_FALSE(op_->Edt_Pause());            // already paused: refused, status kept
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPaused);
  ASSERT_TRUE(op_->Edt_Stop());
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kStopped);
  EXPECT_TRUE(TimerIntervals(op_).isEmpty());
  EXPECT_EQ(status.count(), 4);

}

// Logging into a file of a private folder for the life of the object.
class ScopedLogFile {
 public:
  ScopedLogFile() : env_("OSSARY_LOG_DIR", dir_.path().c_str()) {
    const std::string config =
        "log4j.rootLogger=INFO, f\n"
        "log4j.appender.f=org.apache.log4j.FileAppender\n"
        "log4j.appender.f.File=${OSSARY_LOG_DIR}/t.log\n"
        "log4j.appender.f.layout=org.apache.log4j.PatternLayout\n"
        "log4j.appender.f.layout.ConversionPattern=%m\n";
    const std::string properties = dir_.File("log4cxx.properties");
    EXPECT_TRUE(studio_test::WriteBytes(properties, config.data(), config.size()));
    EXPECT_EQ(Ossary_Init(properties.c_str()), OSSARY_OK);
  }
  ~ScopedLogFile() { Ossary_Shutdown(); }
  // What was logged so far.
  std::string Text() const {
    const studio_test::Bytes bytes = studio_test::ReadBytes(dir_.File("t.log"));
    return std::string(bytes.begin(), bytes.end());
  }
  // How often text occurs in the log.
  int Count(const std::string& text) const {
    const std::string log = Text();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

 private:
  studio_test::TempDir dir_;
  studio_test::ScopedEnv env_;
};

// A clip whose length is just short of whole seconds (a picture clip of
// 4.999 s) is as many seconds long in the studio as it plays, and goes onto
// the timeline and back whole, ended at the file's end.
TEST_F(EditOperatorTest, ClipsJustShortOfWholeSecondsKeepTheirLength) {
  studio_test::TempDir dir;
  const std::string clip = dir.File("photo_clip.mp4");
  // 150 pictures in 4.999 s, as the pictures-to-clip maker writes 5 s.
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30006/1000", "-frames:v", "150", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-video_track_timescale", "1000", clip}),
            0);
  KST_MEDIA_INFOR info{};
  ASSERT_TRUE(op_->Edt_GetSourceMediaInfo(clip.c_str(), &info));
  ASSERT_GT(info.duration, 4900u);
  ASSERT_LT(info.duration, 5000u);
  SliceInfo s;
  s.nSliceType = SliceInfo::kVideo;
  s.strFilePath = QString::fromStdString(clip);
  s.nFileTimeLen = s.nSliceTimeLen = (info.duration + 500) / 1000;
  EXPECT_EQ(s.nSliceTimeLen, 5u);
  ASSERT_TRUE(Insert(s));
  SliceEngineRecord back(KST_SLICE_VIDEO);
  ASSERT_TRUE(op_->Edt_GetSliceRecord(0, back.Record()));
  EXPECT_EQ(back.video.duration, info.duration);  // the whole clip
  SliceInfo read = Read(SliceInfo::kVideo, 0);
  EXPECT_EQ(read.nSliceTimeLen, 5u);
  EXPECT_EQ(read.nFileTimeLen, 5u);
  read.nVideoVolume = 64;
  ASSERT_TRUE(op_->ModifySlice(SliceInfo::kVideo, 0, &read));
  ASSERT_TRUE(op_->Edt_GetSliceRecord(0, back.Record()));
  EXPECT_EQ(back.video.duration, info.duration);
  // The movie's length is shown as every time is, in whole seconds truncated.
  EXPECT_EQ(op_->GetTotalTimeLen(), info.duration / 1000u);
}

// Played to the end of the timeline (the engine reports it from its own
// thread), the preview pauses there: the status and the play button say so,
// the last position is the end, and the next play starts from the beginning.
TEST_F(EditOperatorTest, PlayingToTheEndPausesThere) {
  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 0, 2)));
  QSignalSpy status(op_, &EditOperator::Sig_PlayStatusChange);
  QSignalSpy progress(op_, &EditOperator::Sig_UpdatePlayProgress);
  ASSERT_TRUE(op_->Edt_Play());
  std::thread engine([this] { EditOperator::PlayEndCallback(op_); });
  engine.join();
  ASSERT_TRUE(QtWaitUntil([&] { return op_->GetPlayStatus() == EditOperator::kPaused; }));
  EXPECT_EQ(status.count(), 2);  // playing, then paused at the end
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last().at(2).toUInt(), 2u);  // the play head at the end
  ASSERT_TRUE(op_->Edt_Play());  // the seek to the beginning, then the play, on the seek worker
  ASSERT_TRUE(QtWaitUntil([&] { return !op_->Seeking(); }));
  KST_PLAY_POSITION p{};
  ASSERT_TRUE(op_->Edt_GetPlayPosition(&p));
  EXPECT_LT(p.time, 1000u);  // from the beginning again
  ASSERT_TRUE(op_->Edt_Stop());
}

// A movie of a fractional length has one total, in whole seconds truncated
// as every other time the progress carries: an 8.6 s movie is 8 s in the
// poll while it plays and while it is paused, in the report of a seek past
// its last whole second, at its end and in the adapter's lengths, and the
// end is reported at that same second, never past it.
TEST_F(EditOperatorTest, AFractionalMovieHasOneTotalInEveryReport) {
  studio_test::TempDir dir;
  const std::string clip = dir.File("movie_8600ms.mp4");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=8.6", "-c:v",
                                    "libx264", "-preset", "ultrafast", clip}),
            0);
  SliceInfo s;
  s.nSliceType = SliceInfo::kVideo;
  s.strFilePath = QString::fromStdString(clip);
  s.nFileTimeLen = s.nSliceTimeLen = 9;  // the file's length to the nearest second: the whole clip
  ASSERT_TRUE(Insert(s));
  std::vector<uint32_t> starts;
  uint32_t totalMs = 0;
  ASSERT_TRUE(op_->GetVideoTimeline(&starts, &totalMs));
  ASSERT_GT(totalMs, 8500u);
  ASSERT_LT(totalMs, 9000u);
  EXPECT_EQ(op_->GetMovieTimeLen(), 8u);
  EXPECT_EQ(op_->GetTotalTimeLen(), 8u);

  QSignalSpy progress(op_, &EditOperator::Sig_UpdatePlayProgress);
  ASSERT_TRUE(op_->Edt_Play());
  ASSERT_TRUE(QtWaitUntil([&] { return !progress.isEmpty(); }, 10000));  // playing
  ASSERT_TRUE(op_->Edt_Pause());
  ASSERT_TRUE(QtWaitUntil([&] { return !op_->Seeking(); }));
  const int played = progress.count();
  EXPECT_EQ(studio_test::ElapseQtTimers(op_), 1);  // paused
  EXPECT_EQ(progress.count(), played + 1);
  KST_PLAY_POSITION seek{};
  seek.mode = 1;
  seek.time = 8300;
  ASSERT_TRUE(op_->Edt_SetPlayPosition(&seek));
  ASSERT_TRUE(QtWaitUntil([&] { return progress.count() > played + 1; }, 10000));
  EXPECT_EQ(progress.last().at(2).toUInt(), 8u);  // the seek's report
  ASSERT_TRUE(op_->Edt_Play());
  std::thread engine([this] { EditOperator::PlayEndCallback(op_); });
  engine.join();
  ASSERT_TRUE(QtWaitUntil([&] { return op_->GetPlayStatus() == EditOperator::kPaused; }));
  EXPECT_EQ(progress.last().at(2).toUInt(), 8u);  // the end: where the total says
  ASSERT_TRUE(op_->Edt_Stop());
  for (const QList<QVariant>& report : progress) {
    EXPECT_EQ(report.at(3).toUInt(), 8u);
    EXPECT_LE(report.at(2).toUInt(), report.at(3).toUInt());
  }
}

// The poll runs every 500 ms from play to stop: paused, the preview keeps
// reporting its unchanged position until Edt_Stop; a seek of the paused
// preview reports the new position at once, without waiting for the poll.
TEST_F(EditOperatorTest, PositionPollRunsFromPlayUntilStop) {
  ScopedLogFile log;
  // Two clips without sound, so that no sound device is opened.
  ASSERT_TRUE(Insert(Video("v30_720p.mp4", 0, 1)));
  ASSERT_TRUE(Insert(Video("v30_720p.mp4", 0, 1)));
  QSignalSpy progress(op_, &EditOperator::Sig_UpdatePlayProgress);
  ASSERT_TRUE(op_->Edt_Play());
  EXPECT_EQ(TimerIntervals(op_), QList<int>{EditOperator::kProgressIntervalMs});
  // Playing, the poll reports once the engine has shown a picture.
  ASSERT_TRUE(QtWaitUntil([&] { return !progress.isEmpty(); }, 10000));
  ASSERT_TRUE(op_->Edt_Pause());
  EXPECT_EQ(TimerIntervals(op_), QList<int>{EditOperator::kProgressIntervalMs});
  ASSERT_TRUE(QtWaitUntil([&] { return !op_->Seeking(); }));
  // Paused, each interval brings a report of the same position.
  progress.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(studio_test::ElapseQtTimers(op_), 1);
  ASSERT_EQ(progress.count(), 3) << "a failed position read: " << log.Count("Edt_GetPlayPosition() fail");
  for (const QList<QVariant>& report : progress) {
    EXPECT_EQ(report, progress.first());
    EXPECT_EQ(report.at(3).toUInt(), 2u);
  }
  EXPECT_EQ(TimerIntervals(op_), QList<int>{EditOperator::kProgressIntervalMs});

  KST_PLAY_POSITION seek{};
  seek.mode = 1;
  seek.time = 1500;
  progress.clear();
  ASSERT_TRUE(op_->Edt_SetPlayPosition(&seek));
  ASSERT_TRUE(QtWaitUntil([&] { return !progress.isEmpty(); }, 10000));
  EXPECT_EQ(progress.last().at(2).toUInt(), 1u);  // whole seconds
  progress.clear();
  EXPECT_EQ(studio_test::ElapseQtTimers(op_), 1);
  ASSERT_EQ(progress.count(), 1);
  EXPECT_EQ(progress.last().at(2).toUInt(), 1u);  // still there

  // The stop ends the poll; a stopped preview reports nothing.
  ASSERT_TRUE(op_->Edt_Stop());
  EXPECT_TRUE(TimerIntervals(op_).isEmpty());
  progress.clear();
  EXPECT_EQ(studio_test::ElapseQtTimers(op_), 0);
  ASSERT_TRUE(op_->Edt_SetPlayPosition(&seek));
  ASSERT_TRUE(QtWaitUntil([&] { return !op_->Seeking(); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(progress.isEmpty());
  EXPECT_TRUE(TimerIntervals(op_).isEmpty());
}

// Inserting a video slice (not music or text), or deleting one, tells the
// main window that the number of video slices may have changed.
TEST_F(EditOperatorTest, VideoSliceNumberChangesAreSignalled) {
  QSignalSpy changed(op_, &EditOperator::Sig_VideoSliceNumChange);
  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 0, 1)));
  EXPECT_EQ(changed.count(), 1);
  ASSERT_TRUE(Insert(Music(0, 0, 1)));
  ASSERT_TRUE(Insert(Text(QStringLiteral("t"), 0, 1)));
  EXPECT_EQ(changed.count(), 1);
  int kind = SliceInfo::kVideo;
  EXPECT_FALSE(op_->Edt_DeleteSlice(3, &kind));  // refused: no change
  EXPECT_EQ(changed.count(), 1);
  kind = SliceInfo::kVideo;
  ASSERT_TRUE(op_->Edt_DeleteSlice(0, &kind));
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(EditOperatorTest, DeletingTheLastVideoStopsThePreview) {
  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 0, 1)));
  ASSERT_TRUE(Insert(Music(0, 0, 1)));
  ASSERT_TRUE(op_->Edt_Play());
  QSignalSpy status(op_, &EditOperator::Sig_PlayStatusChange);
  int kind = SliceInfo::kMusic;
  ASSERT_TRUE(op_->Edt_DeleteSlice(0, &kind));
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kPlaying);
  kind = SliceInfo::kVideo;
  EXPECT_FALSE(op_->Edt_DeleteSlice(3, &kind));  // no such slice
  ASSERT_TRUE(op_->Edt_DeleteSlice(0, &kind));
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kStopped);
  EXPECT_TRUE(TimerIntervals(op_).isEmpty());
  EXPECT_EQ(status.count(), 1);
  EXPECT_EQ(Count(SliceInfo::kVideo), 0);

  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 0, 1)));
  ASSERT_TRUE(Insert(Video("v30_720p.mp4", 0, 1)));
  ASSERT_TRUE(Insert(Music(0, 0, 1)));
  ASSERT_TRUE(Insert(Text(QStringLiteral("t"), 0, 1)));
  EXPECT_TRUE(op_->EnumAllSlice());
  EXPECT_TRUE(op_->DeleteAllSlice());
  for (int k : {SliceInfo::kVideo, SliceInfo::kMusic, SliceInfo::kSubtitle}) EXPECT_EQ(Count(k), 0) << k;
}

TEST_F(EditOperatorTest, TimelineAndMusicEnds) {
  EXPECT_EQ(op_->GetAudioEndTime(), -1);
  EXPECT_EQ(op_->GetTotalTimeLen(), 0u);
  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 0, 2)));
  ASSERT_TRUE(Insert(Video("v30_720p.mp4", 0, 1)));
  EXPECT_EQ(op_->GetTotalTimeLen(), 3u);
  ASSERT_TRUE(Insert(Music(18, 0, 2)));  // ends at 20 s
  ASSERT_TRUE(Insert(Music(9, 1, 1)));   // ends at 10 s
  EXPECT_EQ(op_->GetAudioEndTime(), 21);
  EXPECT_EQ(op_->GetTotalTimeLen(), 20u);
  ASSERT_TRUE(Insert(Text(QStringLiteral("late"), 30, 2)));
  EXPECT_EQ(op_->GetTotalTimeLen(), 32u);
}

// A receiver on the GUI thread that notes each signal and the thread it ran on.
struct Witness : QObject {
  std::vector<std::string> events;
  bool allOnGuiThread = true;
  void Note(const std::string& e) {
    allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
    events.push_back(e);
  }
  void Watch(EditOperator* op) {
    connect(op, &EditOperator::Sig_PlayEnd, this, [this] { Note("end"); });
    connect(op, &EditOperator::Sig_EditError, this, [this](int c) { Note("error " + std::to_string(c)); });
    connect(op, &EditOperator::SigJPEG2MP4End, this, [this] { Note("clip end"); });
    connect(op, &EditOperator::Sig_JPEG2MP4Progress, this, [this](int p) { Note("progress " + std::to_string(p)); });
    connect(op, &EditOperator::Sig_NewThumbnail, this,
            [this](const QString& p) { Note("thumb " + QFileInfo(p).fileName().toStdString()); });
  }
};

TEST_F(EditOperatorTest, CallbacksFromEngineThreadsArriveQueuedInOrder) {
  Witness w;
  w.Watch(op_);
  std::thread engine([this] {
    EditOperator::PlayEndCallback(op_);
    EditOperator::ErrorCallback(KST_ERR_DEMUXER, op_);
    EditOperator::PicProgressCallback(0.5f, op_);
    EditOperator::PicProgressCallback(0.999f, op_);
    EditOperator::PicProgressCallback(1.0f, op_);
    // A null user does nothing.
    EditOperator::PlayEndCallback(nullptr);
    EditOperator::ErrorCallback(1, nullptr);
    EditOperator::PicProgressCallback(1.0f, nullptr);
    KST_DISPLAY_INFOR frame{nullptr, 0, 1280, 720};
    EditOperator::DisplayCallback(&frame, op_);
    EditOperator::DisplayCallback(&frame, nullptr);
  });
  engine.join();
  EXPECT_TRUE(w.events.empty());  // nothing runs on the engine's thread
  const std::vector<std::string> expected = {"end",          "error " + std::to_string(static_cast<int>(KST_ERR_DEMUXER)),
                                             "progress 50",  "progress 99",
                                             "clip end",     "progress 100"};
  ASSERT_TRUE(QtWaitUntil([&] { return w.events.size() >= expected.size(); }));
  EXPECT_EQ(w.events, expected);
  EXPECT_TRUE(w.allOnGuiThread);
  unsigned int width = 0, height = 0;
  op_->GetPictureSize(&width, &height);
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(height, 720u);
}

// A JPEG picture of one colour.
QByteArray Jpeg(const QColor& colour) {
  QImage image(256, 144, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 95);
  return bytes;
}

TEST_F(EditOperatorTest, ThumbnailStoreGivesTheNearestNotBelow) {
  // Pictures as the engine's snapshot thread hands them over, for a file the
  // engine never sees (so no job of its own adds pictures).
  const QByteArray path = QByteArrayLiteral("/nowhere/clip.mp4");
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  std::vector<QByteArray> jpegs;
  for (const QColor& c : colours) jpegs.push_back(Jpeg(c));
  auto deliver = [&](uint32_t time, int colour, bool last) {
    KST_KEYFRAME_JPEG k{};
    k.width = 256;
    k.height = 144;
    k.data = reinterpret_cast<uint8_t*>(jpegs[colour].data());
    k.length = static_cast<uint32_t>(jpegs[colour].size());
    k.time = time;
    k.last = last ? 1 : 0;
    k.path = path.constData();
    EditOperator::KeyFrameCallback(&k, op_);
  };
  auto colourAt = [&](uint32_t time) {
    QImage out;
    if (!op_->GetThumbnail(QString::fromUtf8(path), time, &out)) return -1;
    EXPECT_EQ(out.size(), QSize(EditOperator::kThumbWidth, EditOperator::kThumbHeight));
    const QColor c = out.pixelColor(45, 25);
    for (int i = 0; i < 4; ++i)
      if (qAbs(c.red() - colours[i].red()) < 16 && qAbs(c.green() - colours[i].green()) < 16 &&
          qAbs(c.blue() - colours[i].blue()) < 16)
        return i;
    return -2;
  };
  Witness w;
  w.Watch(op_);
  EXPECT_EQ(colourAt(0), -1);  // nothing stored yet
  std::thread snapshot([&] {
    deliver(1000, 0, false);
    deliver(3000, 1, false);
    deliver(3000, 2, false);  // the same time again: kept once, first picture stays
    deliver(5000, 2, false);
  });
  snapshot.join();
  const struct { uint32_t time; int colour; } before[] = {
      {0, 0}, {1000, 0}, {1001, 1}, {3000, 1}, {4999, 2}, {5000, 2}, {5001, -1}, {0xFFFFFFFFu, -1}};
  for (const auto& c : before) EXPECT_EQ(colourAt(c.time), c.colour) << c.time;

  KST_PICK_JPEG_PARAM request{};
  request.end = 0xFFFFFFFFu;
  op_->Edt_PickJpegInFile(QString::fromUtf8(path), &request);  // fills the request for the engine
  EXPECT_EQ(request.width, 256u);
  EXPECT_EQ(request.height, 144u);
  EXPECT_EQ(request.user, op_);
  EXPECT_EQ(request.cancel, 0u);
  deliver(7000, 3, true);  // the last picture of the file
  const struct { uint32_t time; int colour; } after[] = {{5001, 3}, {7000, 3}, {0xFFFFFFFFu, 3}, {2000, 1}};
  for (const auto& c : after) EXPECT_EQ(colourAt(c.time), c.colour) << c.time;
  // Every picture delivered: answered without the engine.
  EXPECT_EQ(op_->Edt_PickJpegInFile(QString::fromUtf8(path), &request), 1);
  EXPECT_EQ(op_->Edt_PickJpegInFile(QString(), &request), -1);
  EXPECT_EQ(op_->Edt_PickJpegInFile(QString::fromUtf8(path), nullptr), -1);
  ASSERT_TRUE(QtWaitUntil([&] { return w.events.size() >= 4; }));
  EXPECT_EQ(w.events, std::vector<std::string>(4, "thumb clip.mp4"));

}

TEST_F(EditOperatorTest, ThumbnailStoreKeepsTheRecentFilesWithinItsBytes) {
  // Files the engine never sees, 40 key frames each, delivered one after
  // another as the snapshot thread does, well past the store's budget.
  const QByteArray jpeg = Jpeg(Qt::darkCyan);
  auto path = [](int file) { return QStringLiteral("/nowhere/file%1.mp4").arg(file); };
  auto deliverFile = [&](int file) {
    const QByteArray name = path(file).toUtf8();
    for (uint32_t i = 0; i < 40; ++i) {
      KST_KEYFRAME_JPEG k{};
      k.width = 256;
      k.height = 144;
      k.data = reinterpret_cast<uint8_t*>(const_cast<char*>(jpeg.constData()));
      k.length = static_cast<uint32_t>(jpeg.size());
      k.time = i * 1000;
      k.last = i == 39 ? 1 : 0;
      k.path = name.constData();
      EditOperator::KeyFrameCallback(&k, op_);
    }
  };
  deliverFile(0);
  const qint64 perFile = op_->ThumbnailBytes();
  ASSERT_GE(perFile, 40 * EditOperator::kThumbWidth * EditOperator::kThumbHeight);
  const int fit = static_cast<int>(EditOperator::kThumbnailStoreBytes / perFile);
  const int files = fit + 8;
  for (int f = 1; f < files; ++f) {
    deliverFile(f);
    ASSERT_LE(op_->ThumbnailBytes(), EditOperator::kThumbnailStoreBytes) << f;
  }
  KST_PICK_JPEG_PARAM request{};
  request.end = 0xFFFFFFFFu;
  for (int f = 0; f < files; ++f) {
    const bool kept = f >= files - fit;
    QImage out;
    EXPECT_EQ(op_->HasThumbnails(path(f)), kept) << f;
    EXPECT_EQ(op_->GetThumbnail(path(f), 20000, &out), kept) << f;
  }
  // A file that left is no longer done: the engine is asked for it again
  // (and refuses a file that does not exist) instead of being answered 1.
  EXPECT_NE(op_->Edt_PickJpegInFile(path(0), &request), 1);
  EXPECT_EQ(op_->Edt_PickJpegInFile(path(files - 1), &request), 1);

  // A file read is used again: it stays while the oldest other one leaves.
  const int oldest = files - fit;
  QImage out;
  ASSERT_TRUE(op_->GetThumbnail(path(oldest), 0, &out));
  deliverFile(files);
  EXPECT_TRUE(op_->HasThumbnails(path(oldest)));
  EXPECT_FALSE(op_->HasThumbnails(path(oldest + 1)));
  EXPECT_TRUE(op_->HasThumbnails(path(files)));
  EXPECT_LE(op_->ThumbnailBytes(), EditOperator::kThumbnailStoreBytes);
}

TEST_F(EditOperatorTest, EngineDeliversTheKeyFramesOfAFile) {
  const QString path = Media("v25_720p_snd.mp4");
  QSignalSpy thumbs(op_, &EditOperator::Sig_NewThumbnail);
  KST_PICK_JPEG_PARAM request{};
  request.end = 0xFFFFFFFFu;
  const int picked = op_->Edt_PickJpegInFile(path, &request);
  ASSERT_EQ(picked, 2) << "-1: the engine refused to deliver the key-frame pictures";
  ASSERT_TRUE(QtWaitUntil([&] { return op_->Edt_PickJpegInFile(path, &request) == 1; }, 20000));
  QImage first;
  EXPECT_TRUE(op_->GetThumbnail(path, 0, &first));
  EXPECT_EQ(first.size(), QSize(EditOperator::kThumbWidth, EditOperator::kThumbHeight));
  QImage last;
  EXPECT_TRUE(op_->GetThumbnail(path, 0xFFFFFFFFu, &last));
  EXPECT_GE(thumbs.count(), 1);
}

// The timeline's thumbnails of a clip that asks for a quarter turn and of a
// portrait clip: the picture turned as ffmpeg turns it, whole, black bands
// left and right in the stored 91 x 51 thumbnail.
TEST_F(EditOperatorTest, ThumbnailsOfTurnedAndPortraitClipsKeepTheirShape) {
  studio_test::TempDir dir;
  for (const char* name : {"rotate90.mp4", "portrait.mp4"}) {
    SCOPED_TRACE(name);
    const std::string clip = studio_test::MediaPath(std::string("turned/") + name);
    const QString path = QString::fromStdString(clip);
    KST_PICK_JPEG_PARAM request{};
    request.end = 0xFFFFFFFFu;
    ASSERT_EQ(op_->Edt_PickJpegInFile(path, &request), 2);
    ASSERT_TRUE(QtWaitUntil([&] { return op_->Edt_PickJpegInFile(path, &request) == 1; }, 60000));
    QImage first;
    ASSERT_TRUE(op_->GetThumbnail(path, 0, &first));
    ASSERT_EQ(first.size(), QSize(EditOperator::kThumbWidth, EditOperator::kThumbHeight));
    // ffmpeg's turned first picture, fitted whole into the same size.
    const std::string rgb = dir.File("first.rgb");
    ASSERT_EQ(studio_test::RunFfmpeg({"-i", clip, "-frames:v", "1", "-vf",
                                      "scale=91:51:force_original_aspect_ratio=decrease,pad=91:51:(ow-iw)/2:(oh-ih)/2",
                                      "-pix_fmt", "rgb24", "-f", "rawvideo", rgb}),
              0);
    const studio_test::Bytes want = studio_test::ReadBytes(rgb);
    ASSERT_EQ(want.size(), 91u * 51 * 3);
    const QImage got = first.convertToFormat(QImage::Format_RGB888);
    studio_test::Bytes have;
    for (int y = 0; y < got.height(); ++y) have.insert(have.end(), got.constScanLine(y), got.constScanLine(y) + 91 * 3);
    // Two scalings and a JPEG apart: about 19 dB; a picture turned the wrong
    // way, or stretched, scores below 10 dB.
    EXPECT_GT(studio_test::Psnr(have.data(), want.data(), have.size()), 15.0);
    for (int x : {2, 20, 70, 88}) EXPECT_LT(qGray(first.pixel(x, 25)), 30) << x;
  }
}

TEST_F(EditOperatorTest, WithoutAHandleNothingReachesTheEngine) {
  op_->DestroyHandle();
  EXPECT_FALSE(op_->HasHandle());
  SliceInfo v = Video("v25_720p_snd.mp4", 0, 1);
  int n = 0, kind = 1;
  KST_MEDIA_INFOR info{};
  KST_PLAY_POSITION position{};
  float progress = 0;
  EXPECT_FALSE(Insert(v));
  EXPECT_FALSE(op_->Edt_GetSliceCount(1, &n));
  EXPECT_FALSE(op_->Edt_DeleteSlice(0, &kind));
  EXPECT_FALSE(op_->Edt_GetSourceMediaInfo(Media("v25_720p_snd.mp4").toUtf8().constData(), &info));
  EXPECT_FALSE(op_->Edt_Play());
  EXPECT_FALSE(op_->Edt_Stop());
  EXPECT_FALSE(op_->Edt_GetPlayPosition(&position));
  EXPECT_FALSE(op_->Mux_GetProgress(&progress));
  EXPECT_EQ(op_->Mux_Start("/tmp/x.mp4", 0), KST_ERR_HANDLE);
  EXPECT_EQ(op_->GetPlayStatus(), EditOperator::kStopped);
  ASSERT_TRUE(op_->InitHandle() || op_->HasHandle());  // the engine's callbacks may not be built yet
  EXPECT_EQ(op_->Mux_Start(nullptr, 0), KST_ERR_PARAMETER);
}

TEST_F(EditOperatorTest, MediaInformationOfClipsAndMusic) {
  KST_MEDIA_INFOR info{};
  ASSERT_TRUE(op_->Edt_GetSourceMediaInfo(Media("v25_720p_snd.mp4").toUtf8().constData(), &info));
  EXPECT_EQ(info.container, KST_MEDIA_VIDEO_FILE);
  EXPECT_EQ(info.duration, 2000u);
  EXPECT_EQ(info.video[0].width, 1280u);
  KST_MEDIA_INFOR music{};
  ASSERT_TRUE(op_->Edt_GetSourceMediaInfo(Media("music_id3v2.mp3").toUtf8().constData(), &music));
  EXPECT_EQ(music.container, KST_MEDIA_MP3);
  EXPECT_FALSE(op_->Edt_GetSourceMediaInfo(Media("absent.mp4").toUtf8().constData(), &info));
  EXPECT_FALSE(op_->Edt_GetSourceMediaInfo(nullptr, &info));
}

TEST_F(EditOperatorTest, FailuresAndTheSliceDumpGoToTheLog) {
  ScopedLogFile logFile;
  ASSERT_TRUE(Insert(Video("v25_720p_snd.mp4", 1, 1)));
  ASSERT_TRUE(Insert(Music(4, 0, 1)));
  ASSERT_TRUE(Insert(Text(QStringLiteral("hi"), 2, 1)));
  EXPECT_FALSE(Insert(Video("v48_720p.mp4", 0, 1)));  // a rate the engine does not take
  const uint32_t code = op_->Mux_Start("/nowhere/out.mp4", 0);
  const std::string log = logFile.Text();
  const std::string expected[] = {
      "NS   INFO \t<EditOperator::Edt_InsertSlice>",
      "EditOperator::Edt_InsertSlice() fail nRet=80000001\n",
      "EditOperator::EnumAllSlice() begin\n",
      "VideoSlice:\n",
      "lstVideo[0] strFileName=v25_720p_snd.mp4 nSliceBeginTime=1 nSliceTimeLen=1 fPlaySpeed=1.000000 nTransType=0\n",
      "AudioSlice:\n",
      "lstAudio[0] strFileName=music_plain.mp3 nSliceBeginTime=0 nSliceTimeLen=1 nGlobalStartTime=4\n",
      "TextSlice:\n",
      "lstText[0] strText=hi nSliceBeginTime=0 nGlobalStartTime=2 nSliceTimeLen=1\n",
      "EditOperator::EnumAllSlice() end\n",
  };
  for (const std::string& line : expected) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  if (code == KST_OK) return;  // export built: no failure line
  EXPECT_NE(log.find("EditOperator::Mux_Start() nRet=" + std::to_string(static_cast<int>(code)) +
                     " pTgtPath=/nowhere/out.mp4\n"),
            std::string::npos)
      << log;
}

TEST(EditOperatorErrorText, EveryCodeHasItsKeyAndDefault) {
  const struct {
    uint32_t code;
    const char* name;      // the key's last part
    const char* fallback;  // built-in text
  } cases[] = {
      {0x80000000u, "HANDLE", "编辑库句柄错误或无效"},     {0x80000001u, "SUPPORT", "编辑库不支持"},
      {0x80000002u, "BUFOVER", "编辑库缓存已满"},          {0x80000003u, "CALLORDER", "编辑库函数调用顺序错误"},
      {0x80000004u, "PARAMETER", "编辑库参数错误"},        {0x80000005u, "NEEDMOREDATA", "编辑库需要更多的数据"},
      {0x80000006u, "RESOURCE", "编辑库资源申请失败"},     {0x80000007u, "STREAM", "编辑库码流出错"},
      {0x80000008u, "DEMUXER", "编辑库解析模块错误"},      {0x80000009u, "MUXER", "编辑库打包模块错误"},
      {0x8000000Au, "DECODER", "编辑库解码模块错误"},      {0x8000000Bu, "ENCODER", "编辑库编码模块错误"},
      {0x8000000Cu, "POSTPROC", "编辑库后处理错误"},       {0x8000000Du, "UNKNOW", "编辑库未知错误"},
      {0x800000FFu, "UNKNOW", "编辑库未知错误"},           {0u, "UNKNOW", "编辑库未知错误"},
  };
  // No table loaded (the Italian one is absent here): the built-in texts.
  CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kItalian);
  for (const auto& c : cases) EXPECT_EQ(EditOperator::GetErrorText(c.code), QString::fromUtf8(c.fallback)) << c.code;
  // The test table names each key's last part, except STREAM, which it lacks.
  ASSERT_TRUE(CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish));
  for (const auto& c : cases) {
    const QString expected = std::string(c.name) == "STREAM" ? QString::fromUtf8(c.fallback)
                                                             : QStringLiteral("table ") + c.name;
    EXPECT_EQ(EditOperator::GetErrorText(c.code), expected) << c.code;
  }
}

TEST(EditOperatorKinds, ConvertSliceType) {
  const int in[] = {0, 1, 2, 3, 4, 5, -1};
  const uint32_t out[] = {0, 1, 2, 3, 0, 0, 0};
  for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) EXPECT_EQ(EditOperator::ConvertSliceType(in[i]), out[i]);
}

}  // namespace
