// The time-lapse maker end to end with the real engine: JPEG series made by
// ffmpeg become MP4 movies whose frames, rate and length ffprobe reads back.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include <cmath>
#include <map>
#include <memory>

#include "CHintMsgDlg.h"
#include "CImportMediaListErrorFm.h"
#include "EditOperator.h"
#include "MakeMP4Operator.h"
#include "ProgressWnd.h"
#include "modal_answerer.h"
#include "shell_env.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace {

class MakerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { shell_.reset(new ShellEnv()); }
  void TearDown() override {
    EditOperator::ReleaseInstance();
    shell_.reset();
  }

 private:
  std::unique_ptr<ShellEnv> shell_;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MakerEnvironment);

QString RunTool(const char* program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(-1)) << program;
  EXPECT_EQ(p.exitCode(), 0) << program << " " << args.join(' ').toStdString() << "\n"
                              << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// n pictures w x h of a moving test picture: folder/p0000.jpg, ...
QVector<QString> MakeSeries(const QString& folder, int n, int w, int h) {
  QDir().mkpath(folder);
  RunTool(TIMELAPSE_FFMPEG, {"-v", "error", "-y", "-f", "lavfi", "-i", QString("testsrc2=size=%1x%2:rate=30").arg(w).arg(h),
                         "-frames:v", QString::number(n), "-q:v", "2", folder + "/p%04d.jpg"});
  QVector<QString> pictures;
  for (int i = 0; i < n; ++i) pictures.append(QString("%1/p%2.jpg").arg(folder).arg(i + 1, 4, 10, QChar('0')));
  return pictures;
}

struct Probe {
  int frames = 0;
  QString rate;
  double seconds = 0;
};

Probe ProbeMovie(const QString& movie) {
  const QString out = RunTool(TIMELAPSE_FFPROBE, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                              "stream=nb_read_frames,r_frame_rate:format=duration", "-of",
                                              "default=nw=1", movie});
  std::map<QString, QString> values;
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
    const int eq = line.indexOf('=');
    if (eq > 0) values[line.left(eq)] = line.mid(eq + 1).trimmed();
  }
  Probe p;
  p.frames = values["nb_read_frames"].toInt();
  p.rate = values["r_frame_rate"];
  p.seconds = values["duration"].toDouble();
  return p;
}

// PSNR of the brightness of two pictures (the movie keeps colour at a
// quarter of the resolution, so colour edges are compared only through it).
double Psnr(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 0;
  const QImage x = a.convertToFormat(QImage::Format_Grayscale8), y = b.convertToFormat(QImage::Format_Grayscale8);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < x.width(); ++i) sum += (p[i] - q[i]) * (p[i] - q[i]);
  }
  const double mse = sum / (x.width() * static_cast<double>(x.height()));
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class MakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EditOperator::GetInstance() && EditOperator::GetInstance()->HasHandle());
    maker_.reset(new MakeMP4Operator(EditOperator::GetInstance()));
  }
  void TearDown() override {
    const QString folder = maker_->RunFolder();
    maker_.reset();
    if (!folder.isEmpty()) {
      EXPECT_FALSE(QFileInfo::exists(folder)) << "the last run's folder stays after exit";
    }
    for (const QString& movie : delivered_)
      EXPECT_FALSE(QFileInfo::exists(QFileInfo(movie).path())) << "a delivered movie's folder stays after exit";
  }

  QString Dir(const QString& name) const { return QString::fromStdString(dir_.File(name.toStdString())); }

  // The preview run of pictures; its movie's path.
  QString Preview(const QVector<QString>& pictures, studio_test::ModalAnswerer* answerer) {
    QSignalSpy done(maker_.get(), &MakeMP4Operator::SigVideoFinished);
    EXPECT_TRUE(maker_->MakeVideo(pictures, false)) << answerer->hints.join('|').toStdString();
    EXPECT_TRUE(studio_test::QtWaitUntil([&] { return done.count() == 1; }, 120000));
    return done.isEmpty() ? QString() : done[0][1].toString();
  }

  studio_test::TempDir dir_;
  std::unique_ptr<MakeMP4Operator> maker_;
  QStringList delivered_;  // the final movies handed over
};

TEST_F(MakerTest, EachSpeedStepGivesTheMovieItsFramesAndLength) {
  studio_test::ModalAnswerer answerer(10);
  const QVector<QString> pictures = MakeSeries(Dir("series"), 100, 320, 240);
  const QString preview = Preview(pictures, &answerer);
  ASSERT_FALSE(preview.isEmpty());
  EXPECT_TRUE(QFileInfo(preview).fileName().contains(QRegExp("^Timelapse_\\d{14}\\.mp4$"))) << preview.toStdString();
  const Probe p = ProbeMovie(preview);
  EXPECT_EQ(p.frames, 100);
  EXPECT_EQ(p.rate.toStdString(), "30/1");
  EXPECT_NEAR(p.seconds, 100 / 30.0, 0.05);
  EXPECT_EQ(maker_->Duration(), 3333);

  const struct {
    float speed;
    int durationMs;
    int frames;
  } steps[] = {{2, 1666, 50}, {4, 833, 32}, {0.5f, 6666, 181}, {0.25f, 13332, 400}, {1, 3333, 100}};
  // The preview's folder goes with the next run; each final movie, handed
  // to the library, stays until the maker goes.
  const QString previewFolder = QFileInfo(preview).path();
  for (const auto& s : steps) {
    maker_->ChangePlaySpeed(s.speed, s.durationMs);
    QSignalSpy done(maker_.get(), &MakeMP4Operator::SigEditFinished);
    ASSERT_TRUE(maker_->MakeVideo(pictures, true)) << s.speed;
    ASSERT_TRUE(studio_test::QtWaitUntil([&] { return done.count() == 1; }, 120000)) << s.speed;
    const QString movie = done[0][0].toString();
    EXPECT_FALSE(QFileInfo::exists(previewFolder)) << "a superseded preview's folder stays";
    for (const QString& earlier : delivered_) EXPECT_TRUE(QFileInfo::exists(earlier)) << "a delivered movie went";
    delivered_.append(movie);
    const Probe q = ProbeMovie(movie);
    EXPECT_EQ(q.frames, s.frames) << s.speed;
    EXPECT_EQ(q.rate.toStdString(), "30/1") << s.speed;
    EXPECT_NEAR(q.seconds, s.frames / 30.0, 0.05) << s.speed;
  }
  EXPECT_TRUE(answerer.hints.isEmpty());
  EXPECT_TRUE(answerer.failureLists.isEmpty());

  // The end of another picture-to-clip job, outside a run, is not this maker's.
  QSignalSpy edits(maker_.get(), &MakeMP4Operator::SigEditFinished);
  emit EditOperator::GetInstance()->SigJPEG2MP4End();
  QCoreApplication::processEvents();
  EXPECT_EQ(edits.count(), 0);
}

// While a run feeds the engine, the engine's progress of its picture job is
// read every 500 ms, and every read is answered; the poll ends with the run.
TEST_F(MakerTest, TheEnginesProgressIsReadWhileARunFeeds) {
  studio_test::ModalAnswerer answerer(10);
  const QVector<QString> pictures = MakeSeries(Dir("poll"), 60, 320, 240);
  QList<int> intervals;
  int pollsInRun = -1;
  // The first thing the run's progress loop does: a poll falls due.
  QTimer::singleShot(0, maker_.get(), [&] {
    for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(maker_.get()))
      intervals.append(timer.interval);
    studio_test::ElapseQtTimers(maker_.get());
    pollsInRun = maker_->ProgressPolls();
  });
  const QString movie = Preview(pictures, &answerer);
  ASSERT_FALSE(movie.isEmpty());
  EXPECT_EQ(intervals, QList<int>{MakeMP4Operator::kProgressPollMs});
  EXPECT_EQ(pollsInRun, 1);
  EXPECT_GE(maker_->ProgressPolls(), 1);
  EXPECT_EQ(maker_->FailedProgressPolls(), 0);
  EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(maker_.get()).isEmpty());
  EXPECT_EQ(ProbeMovie(movie).frames, 60);
}

TEST_F(MakerTest, OnePictureFillsOneSecondAndLooksLikeItsPhoto) {
  studio_test::ModalAnswerer answerer(10);
  const QVector<QString> pictures = MakeSeries(Dir("one"), 1, 640, 480);
  const QString movie = Preview(pictures, &answerer);
  ASSERT_FALSE(movie.isEmpty());
  const Probe p = ProbeMovie(movie);
  EXPECT_EQ(p.frames, 32);
  EXPECT_EQ(p.rate.toStdString(), "30/1");
  const QString frame = Dir("frame.png");
  RunTool(TIMELAPSE_FFMPEG, {"-v", "error", "-y", "-i", movie, "-frames:v", "1", frame});
  const double psnr = Psnr(QImage(frame), QImage(pictures[0]));
  EXPECT_GT(psnr, 32.0);
  RecordProperty("psnr_db", QString::number(psnr, 'f', 2).toStdString());
}

TEST_F(MakerTest, CancelLeavesNoMovieAndNoFolder) {
  studio_test::ModalAnswerer answerer(10);
  answerer.cancelProgress = true;
  const QVector<QString> pictures = MakeSeries(Dir("cancel"), 40, 320, 240);
  QSignalSpy done(maker_.get(), &MakeMP4Operator::SigVideoFinished);
  EXPECT_FALSE(maker_->MakeVideo(pictures, false));
  const QString movie = maker_->OutputPath();
  ASSERT_FALSE(movie.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(movie));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(movie).path()));
  EXPECT_EQ(done.count(), 0);
  EXPECT_TRUE(answerer.hints.isEmpty());
}

// TMPDIR naming no folder: the run does not start, and no folder is made
// where the program was started from.
TEST_F(MakerTest, NoTemporaryFolderStartsNothing) {
  studio_test::ModalAnswerer answerer(10);
  const QVector<QString> pictures = MakeSeries(Dir("notemp"), 4, 320, 240);
  const QString notAFolder = Dir("no/such/folder");
  const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
  const QByteArray saved = qgetenv("TMPDIR");
  const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  qputenv("TMPDIR", QFile::encodeName(notAFolder));
  const bool made = maker_->MakeVideo(pictures, false);
  if (wasSet) {
    qputenv("TMPDIR", saved);
  } else {
    qunsetenv("TMPDIR");
  }
  EXPECT_FALSE(made);
  EXPECT_TRUE(maker_->RunFolder().isEmpty());
  EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

TEST_F(MakerTest, RefusedPicturesAreListedAndTheMovieHoldsTheRest) {
  studio_test::ModalAnswerer answerer(10);
  const QVector<QString> pictures = MakeSeries(Dir("broken"), 40, 320, 240);
  // Picture 10 cut to its first 300 bytes: its header but not its picture.
  QFile cut(pictures[10]);
  ASSERT_TRUE(cut.resize(300));
  const QString movie = Preview(pictures, &answerer);
  ASSERT_FALSE(movie.isEmpty());
  ASSERT_EQ(maker_->FailedPictures(), QVector<QString>{pictures[10]});
  ASSERT_EQ(answerer.failureLists.size(), 1);
  EXPECT_TRUE(answerer.failureLists[0].contains("p0011.jpg"));
  EXPECT_EQ(ProbeMovie(movie).frames, 39);

  // The last picture refused: the engine cannot complete the movie, so the
  // run ends with a hint and no movie instead of waiting for ever. The last
  // picture's answer comes after the window closes on its count; the run
  // still reports it before it returns.
  {
    QFile last(pictures[39]);
    ASSERT_TRUE(last.resize(300));
    QSignalSpy done(maker_.get(), &MakeMP4Operator::SigVideoFinished);
    answerer.hints.clear();
    EXPECT_FALSE(maker_->MakeVideo(pictures, false));
    EXPECT_EQ(answerer.hints.size(), 1);
    EXPECT_EQ(done.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(maker_->OutputPath()));
  }

  // Every picture refused: one hint, no movie, and the run answers false.
  for (const QString& p : pictures) {
    QFile f(p);
    ASSERT_TRUE(f.resize(300));
  }
  QSignalSpy done(maker_.get(), &MakeMP4Operator::SigVideoFinished);
  answerer.hints.clear();
  EXPECT_FALSE(maker_->MakeVideo(pictures, false));
  EXPECT_EQ(answerer.hints.size(), 1);
  EXPECT_EQ(done.count(), 0);
  EXPECT_FALSE(QFileInfo::exists(maker_->OutputPath()));
}

}  // namespace
