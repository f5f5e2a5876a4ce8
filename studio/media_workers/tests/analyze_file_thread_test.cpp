// The media analysis worker over the real engine: clips, photos, music, a
// broken file, a refused frame rate, a refused sample rate and a missing file
// in one list (one signal per file with its index and the list's length,
// records against ffprobe's facts, refused files with zeroed records and
// listed by the failure dialog, the finish signal last); an empty list; a
// stop that drops the rest of its run before a new run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTextEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

#include "AnalyzeFileThread.h"
#include "CImportMediaListErrorFm.h"
#include "CLanguageParser.h"
#include "studio_qt_test.h"
#include "workshop_media_support.h"

namespace {

using studio_test::QtWaitUntil;
using workshop_test::Media;
using workshop_test::Q;

// One Sig_FileInfoReady as the owner saw it, with the record it carried.
struct Seen {
  QString path;
  bool failed;
  int index, count;
  KST_MEDIA_INFOR record;
};

// An owner that notes every result as it arrives and the finish signal.
class Owner : public QObject {
 public:
  explicit Owner(AnalyzeFileThread* thread) {
    connect(thread, &AnalyzeFileThread::Sig_FileInfoReady, this,
            [this](QString path, bool failed, int index, int count, const KST_MEDIA_INFOR& media) {
              seen.push_back({path, failed, index, count, media});
            });
    connect(thread, &AnalyzeFileThread::Sig_AnalyzeFinish, this, [this] {
      ++finished;
      filesAtFinish = static_cast<int>(seen.size());
    });
  }
  std::vector<Seen> seen;
  int finished = 0;
  int filesAtFinish = -1;
};

QJsonObject Probe(const QString& path) {
  QFile f(path + ".json");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// ffprobe's duration of the first stream of a kind, in ms (the format's when
// the stream gives none).
double ProbeDurationMs(const QJsonObject& probe, const char* kind) {
  for (const auto& s : probe["streams"].toArray()) {
    const QJsonObject o = s.toObject();
    if (o["codec_type"].toString() == kind && o.contains("duration")) return o["duration"].toString().toDouble() * 1000;
  }
  return probe["format"].toObject()["duration"].toString().toDouble() * 1000;
}

class AnalyzeFileThreadTest : public workshop_test::EngineTest {};

TEST_F(AnalyzeFileThreadTest, EachFileSignalledWithItsRecordThenFinish) {
  studio_test::TempDir dir;
  const QString broken = Q(dir.File("broken.mp4")), missing = Q(dir.File("missing.mp4"));
  const std::vector<uint8_t> junk(4096, 0x5A);
  ASSERT_TRUE(studio_test::WriteBytes(broken.toStdString(), junk));

  struct Case {
    QString path;
    bool failed;
    uint32_t container;  // for accepted files
    const char* kind;    // stream whose duration the record carries
  };
  const std::vector<Case> cases = {
      {Media("v30_720p.mp4"), false, KST_MEDIA_VIDEO_FILE, "video"},
      {broken, true, 0, nullptr},
      {Media("photo_640x480.jpg"), false, KST_MEDIA_JPEG, nullptr},
      {QString(), true, 0, nullptr},  // an empty entry: skipped, its index used up
      {Media("music_id3v2.mp3"), false, KST_MEDIA_MP3, "audio"},
      {Media("music_plain.mp3"), true, 0, nullptr},  // 22.05 kHz: a sample rate the engine does not take
      {Media("v25_720p_snd.mp4"), false, KST_MEDIA_VIDEO_FILE, "video"},
      {Media("v20_720p.mp4"), true, 0, nullptr},  // a frame rate the engine does not take
      {missing, true, 0, nullptr},
  };
  QStringList files;
  for (const auto& c : cases) files << c.path;

  AnalyzeFileThread thread;
  thread.SetEngine(op_);
  Owner owner(&thread);
  ASSERT_TRUE(thread.SetFileList(files));
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.IsRunning());
  ASSERT_TRUE(QtWaitUntil([&] { return owner.finished > 0; }, 30000));
  EXPECT_FALSE(thread.IsRunning());

  EXPECT_EQ(owner.finished, 1);
  EXPECT_EQ(owner.filesAtFinish, static_cast<int>(cases.size()) - 1);
  ASSERT_EQ(owner.seen.size(), cases.size() - 1);
  KST_MEDIA_INFOR zero;
  std::memset(&zero, 0, sizeof(zero));
  size_t n = 0;
  for (int i = 0; i < static_cast<int>(cases.size()); ++i) {
    const Case& c = cases[i];
    if (c.path.isEmpty()) continue;
    const Seen& s = owner.seen[n++];
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(s.path, c.path);
    EXPECT_EQ(s.index, i);
    EXPECT_EQ(s.count, static_cast<int>(cases.size()));
    EXPECT_EQ(s.failed, c.failed);
    if (c.failed) {
      EXPECT_EQ(std::memcmp(&s.record, &zero, sizeof(zero)), 0);
      continue;
    }
    EXPECT_EQ(s.record.container, c.container);
    if (c.kind) {
      EXPECT_NEAR(s.record.duration, ProbeDurationMs(Probe(c.path), c.kind), 60.0);
    }
    if (c.container == KST_MEDIA_VIDEO_FILE) {
      QFile keys(c.path + ".keycount");
      ASSERT_TRUE(keys.open(QIODevice::ReadOnly));
      EXPECT_EQ(s.record.video[0].keyFrames, keys.readAll().trimmed().toUInt());
      EXPECT_EQ(s.record.video[0].width, 1280);
      EXPECT_EQ(s.record.video[0].height, 720);
    }
  }
  // The refused files' names, in order, as the failure dialog lists them.
  QVector<QString> refused;
  for (const Seen& s : owner.seen)
    if (s.failed) refused << QFileInfo(s.path).fileName();
  CImportMediaListErrorFm failures;
  failures.SetFailedFiles(refused);
  EXPECT_EQ(failures.TE_ErrorInfo->toPlainText(), "broken.mp4\nmusic_plain.mp3\nv20_720p.mp4\nmissing.mp4");
  EXPECT_TRUE(failures.LB_ErrorInfo->text().startsWith("4"));
}

// An empty list, or no adapter to ask: the run only finishes.
TEST_F(AnalyzeFileThreadTest, EmptyListOrNoEngineOnlyFinishes) {
  for (bool withEngine : {true, false}) {
    SCOPED_TRACE(withEngine ? "empty list" : "no engine");
    AnalyzeFileThread thread;
    if (withEngine) thread.SetEngine(op_);
    Owner owner(&thread);
    thread.SetFileList(withEngine ? QStringList() : QStringList{Media("v30_720p.mp4")});
    thread.Start();
    ASSERT_TRUE(QtWaitUntil([&] { return owner.finished > 0; }, 5000));
    EXPECT_EQ(owner.finished, 1);
    EXPECT_TRUE(owner.seen.empty());
  }
}

// A stop drops everything of its run not yet delivered, its finish too; the
// object then runs a new list. Runs go one after the other on the worker, so
// once the new run has finished, all the stopped run could have sent is in.
// Stop ends the run at once and says so: its finish is emitted before Stop
// returns, nothing more of the run arrives, and a new run follows.
TEST_F(AnalyzeFileThreadTest, StopFinishesTheRunAtOnceAndANewRunFollows) {
  const QStringList files = {Media("photo_640x480.jpg"), Media("v30_720p.mp4"), Media("music_id3v2.mp3")};
  AnalyzeFileThread thread;
  thread.SetEngine(op_);
  Owner owner(&thread);
  // Stopped from inside the first delivery: the finish comes from the stop,
  // nothing after it.
  QObject stopper;
  int finishedAtStop = -1;
  QObject::connect(&thread, &AnalyzeFileThread::Sig_FileInfoReady, &stopper, [&] {
    thread.Stop();
    finishedAtStop = owner.finished;
  });
  thread.SetFileList(files);
  thread.Start();
  ASSERT_TRUE(QtWaitUntil([&] { return !owner.seen.empty(); }, 10000));
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(finishedAtStop, 1);
  QObject::disconnect(&thread, nullptr, &stopper, nullptr);
  thread.Stop();  // nothing under way: no second finish
  EXPECT_EQ(owner.finished, 1);

  thread.SetFileList({files[1]});
  thread.Start();
  ASSERT_TRUE(QtWaitUntil([&] { return owner.finished > 1; }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(owner.finished, 2);
  ASSERT_EQ(owner.seen.size(), 2u);
  EXPECT_EQ(owner.seen[0].path, files[0]);
  EXPECT_EQ(owner.seen[0].record.container, KST_MEDIA_JPEG);
  EXPECT_EQ(owner.seen[1].path, files[1]);
  EXPECT_EQ(owner.seen[1].index, 0);
  EXPECT_EQ(owner.seen[1].count, 1);
  EXPECT_EQ(owner.seen[1].record.container, KST_MEDIA_VIDEO_FILE);

  // A stop before any delivery: the run gives its finish and no file.
  Owner quiet(&thread);
  thread.SetFileList(files);
  thread.Start();
  thread.Stop();
  EXPECT_EQ(quiet.finished, 1);
  EXPECT_TRUE(quiet.seen.empty());
  Owner last(&thread);
  thread.SetFileList({files[2]});
  thread.Start();
  ASSERT_TRUE(QtWaitUntil([&] { return last.finished > 0; }, 10000));
  QCoreApplication::processEvents();
  ASSERT_EQ(quiet.seen.size(), 1u);  // quiet hears the last run as well
  EXPECT_EQ(quiet.seen[0].path, files[2]);
  EXPECT_EQ(quiet.finished, 2);
  EXPECT_EQ(last.finished, 1);
}

// The threads of the process now.
int ThreadCount() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

// A finished import leaves no thread behind: the worker exists only while a
// run is under way, and a later run gets one again.
TEST_F(AnalyzeFileThreadTest, NoThreadOutlivesTheRun) {
  const int before = ThreadCount();
  AnalyzeFileThread thread;
  thread.SetEngine(op_);
  Owner owner(&thread);
  EXPECT_EQ(ThreadCount(), before) << "no thread before a run";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    thread.SetFileList({Media("v30_720p.mp4"), Media("photo_640x480.jpg")});
    thread.Start();
    ASSERT_TRUE(QtWaitUntil([&] { return owner.finished == run; }, 10000));
    EXPECT_TRUE(QtWaitUntil([&] { return ThreadCount() <= before; }, 10000))
        << ThreadCount() << " threads, " << before << " before the run";
  }
  EXPECT_EQ(owner.seen.size(), 4u);
}

}  // namespace

namespace {

QString InputMedia(const char* name) { return QString::fromStdString(studio_test::MediaPath(std::string("input/") + name)); }

// What the import makes of each file from the engine's answer: taken, taken
// shortened (a clip cut short behind its index), refused as unreadable (a
// clip cut before its first picture is whole); an H.265 clip is taken; a
// clip of 16-bit PCM sound in QuickTime is taken without its sound. The
// failure dialog lists each problem with its reason.
TEST_F(AnalyzeFileThreadTest, VerdictsOnClipsCutShortAndH265) {
  studio_test::TempDir dir;
  const studio_test::Bytes whole = studio_test::ReadBytes(InputMedia("clip_front_index.mp4").toStdString());
  ASSERT_FALSE(whole.empty());
  const QString half = Q(dir.File("half.mp4")), stub = Q(dir.File("stub.mp4"));
  ASSERT_TRUE(studio_test::WriteBytes(half.toStdString(), whole.data(), whole.size() / 2));
  // The stub ends 64 bytes into the media data: no picture in it is whole.
  size_t mdat = 0;
  while (mdat + 8 <= whole.size() && std::memcmp(&whole[mdat + 4], "mdat", 4) != 0) {
    mdat += static_cast<size_t>(whole[mdat]) << 24 | whole[mdat + 1] << 16 | whole[mdat + 2] << 8 | whole[mdat + 3];
  }
  ASSERT_LT(mdat + 72, whole.size());
  ASSERT_TRUE(studio_test::WriteBytes(stub.toStdString(), whole.data(), mdat + 72));

  using V = AnalyzeFileThread::Verdict;
  struct Case {
    QString path;
    V verdict;
  };
  const std::vector<Case> cases = {
      {InputMedia("clip_front_index.mp4"), V::kTaken},
      {half, V::kTakenShortened},
      {stub, V::kRefusedUnreadable},
      {InputMedia("clip_h265.mp4"), V::kTaken},
      {Media("music_id3v2.mp3"), V::kTaken},
      {Q(studio_test::MediaPath("writers/pcm.mov")), V::kTakenWithoutSound},
  };
  QStringList files;
  for (const auto& c : cases) files << c.path;
  AnalyzeFileThread thread;
  thread.SetEngine(op_);
  Owner owner(&thread);
  thread.SetFileList(files);
  thread.Start();
  ASSERT_TRUE(QtWaitUntil([&] { return owner.finished > 0; }, 30000));
  ASSERT_EQ(owner.seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path.toStdString());
    const Seen& s = owner.seen[i];
    EXPECT_EQ(AnalyzeFileThread::Judge(s.failed, s.record), cases[i].verdict);
    EXPECT_EQ(AnalyzeFileThread::Refused(cases[i].verdict), cases[i].verdict == V::kRefusedUnreadable);
  }
  const KST_MEDIA_INFOR& shortened = owner.seen[1].record;
  EXPECT_GT(shortened.duration, 1000u);
  EXPECT_LT(shortened.duration, owner.seen[0].record.duration);

  // The dialog: the refused count, and one line per file with its reason.
  CImportMediaListErrorFm failures;
  failures.SetProblems({{"stub.mp4", "unreadable", true}, {"h265.mp4", "H.265", true}, {"half.mp4", "ends early", false}});
  EXPECT_TRUE(failures.LB_ErrorInfo->text().startsWith("2"));
  const QString dash = QString(" ") + QChar(0x2014) + " ";
  EXPECT_EQ(failures.TE_ErrorInfo->toPlainText(),
            "stub.mp4" + dash + "unreadable\nh265.mp4" + dash + "H.265\nhalf.mp4" + dash + "ends early");
  // Only notices: their count and the notice sentence.
  failures.SetProblems({{"<b>half</b>.mp4", "ends early", false}});
  EXPECT_TRUE(failures.LB_ErrorInfo->text().startsWith("1"));
  EXPECT_FALSE(failures.LB_ErrorInfo->text().contains(
      CLanguageParser::GetInstance()->FindStringByID("IDS_TarnixStudio_ImportErrorInfo", QString("x"))));
  EXPECT_EQ(failures.TE_ErrorInfo->toPlainText(), "<b>half</b>.mp4" + dash + "ends early");
}

}  // namespace
