// Path joining and splitting, whole-file reading, the file test, label
// eliding, the user's private temporary folder and pictures decoded within a
// bound.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CommonHelper.h"
#include "studio_test.h"

namespace {

TEST(CommonHelper, JoinsAndSplitsPaths) {
  const struct { const char* folder; const char* name; const char* joined; } joins[] = {
      {"/a/b", "c.mp4", "/a/b/c.mp4"},
      {"/a/b/", "c.mp4", "/a/b/c.mp4"},
      {"/a/b", "/c.mp4", "/a/b/c.mp4"},
      {"/a/b", "FrontTailEffect/Front_2.mp4", "/a/b/FrontTailEffect/Front_2.mp4"},
      {"/", "c", "/c"},
      {"", "c", "c"},
  };
  for (const auto& j : joins) {
    EXPECT_EQ(CommonHelper::LinkFolderAndFileName(j.folder, j.name), QString(j.joined)) << j.folder << j.name;
    EXPECT_EQ(CommonHelper::LinkFolderChildDirectory(j.folder, j.name), QString(j.joined)) << j.folder << j.name;
  }
  const struct { const char* path; const char* name; const char* folder; } splits[] = {
      {"/a/b/c.mp4", "c.mp4", "/a/b"},
      {"/c.mp4", "c.mp4", "/"},
      {"c.mp4", "c.mp4", ""},
      {"/a/b/", "", "/a/b"},
      {"", "", ""},
  };
  for (const auto& s : splits) {
    EXPECT_EQ(CommonHelper::GetFileNameFormPath(s.path), QString(s.name)) << s.path;
    EXPECT_EQ(CommonHelper::GetFolderFromPath(s.path), QString(s.folder)) << s.path;
  }
}

TEST(CommonHelper, ReadsFilesAndTellsWhetherTheyExist) {
  studio_test::TempDir dir;
  const QString file = QString::fromStdString(dir.File("t.css"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("QLabel{font-family:\"微软雅黑\";}");
  }
  EXPECT_EQ(CommonHelper::ReadAll(file), QStringLiteral("QLabel{font-family:\"微软雅黑\";}"));
  EXPECT_EQ(CommonHelper::ReadAll(file + "x"), QString());

  const struct { QString path; bool exists; } cases[] = {
      {file, true}, {file + "x", false}, {QString::fromStdString(dir.path()), false}, {QString(), false}};
  for (const auto& c : cases) {
    bool flag = !c.exists;
    EXPECT_EQ(CommonHelper::IsFileExist(c.path, &flag), c.exists) << c.path.toStdString();
    EXPECT_EQ(flag, c.exists) << c.path.toStdString();
  }
  EXPECT_FALSE(CommonHelper::IsFileExist(file, nullptr));
}

TEST(CommonHelper, ElidesLongTextsToTheLabelsWidth) {
  QLabel label;
  label.setFixedWidth(60);
  const QString longText(200, QLatin1Char('W'));
  ASSERT_TRUE(CommonHelper::SetTextLabelElidedText(&label, longText));
  EXPECT_NE(label.text(), longText);
  EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
  EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), 60);
  EXPECT_EQ(label.toolTip(), longText);
  ASSERT_TRUE(CommonHelper::SetTextLabelElidedText(&label, QStringLiteral("W")));
  EXPECT_EQ(label.text(), QStringLiteral("W"));
  EXPECT_EQ(label.toolTip(), QString());
  EXPECT_FALSE(CommonHelper::SetTextLabelElidedText(nullptr, longText));
}

TEST(CommonHelper, UserTempFolderIsPrivate) {
  studio_test::TempDir base;
  studio_test::ScopedEnv tmp("TMPDIR", base.path().c_str());
  const std::string expected = base.path() + "/NubraStudio-" + std::to_string(geteuid());
  // Made with mode 0700; an existing one of ours that others may enter is tightened.
  EXPECT_EQ(CommonHelper::GetUserFolder().toStdString(), expected);
  struct stat st;
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(chmod(expected.c_str(), 0777), 0);
  EXPECT_EQ(CommonHelper::GetUserFolder().toStdString(), expected);
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The run's temporary folder is a private one of its own inside it.
  const std::string run = CommonHelper::GetUserTempPath().toStdString();
  EXPECT_EQ(run.rfind(expected + "/run-", 0), 0u) << run;
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(CommonHelper::GetUserTempPath().toStdString(), run);
  ASSERT_TRUE(CommonHelper::RemoveUserTempPath());
  ASSERT_EQ(rmdir(expected.c_str()), 0);

  // A link in its place is never followed: a folder of this process is used.
  studio_test::TempDir elsewhere;
  ASSERT_EQ(symlink(elsewhere.path().c_str(), expected.c_str()), 0);
  EXPECT_EQ(CommonHelper::GetUserFolder().toStdString(), "");
  const std::string own = CommonHelper::GetUserTempPath().toStdString();
  EXPECT_NE(own, expected);
  EXPECT_EQ(own.rfind(base.path() + "/NubraStudio-", 0), 0u) << own;
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(CommonHelper::RemoveUserTempPath());
  EXPECT_NE(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(QDir(QString::fromStdString(elsewhere.path())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList());
  unlink(expected.c_str());
}

// Two instances of one user share the user's folder, each with a run folder
// of its own: one's end removes its own folder only, never the other's
// files, and a run folder no living process holds (a run that crashed) goes
// when the next run makes its own.
TEST(CommonHelper, EachRunRemovesOnlyItsOwnTemporaryFolder) {
  studio_test::TempDir base;
  studio_test::ScopedEnv tmp("TMPDIR", base.path().c_str());
  const std::string user = CommonHelper::GetUserFolder().toStdString();
  ASSERT_FALSE(user.empty());
  // Another instance's folder, held as a running process holds it, and one
  // of a run that ended without removing it.
  const std::string other = user + "/run-other0", crashed = user + "/run-ended0";
  for (const std::string& folder : {other, crashed}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(studio_test::WriteBytes(folder + "/picture.mp4", "x", 1));
  }
  const int held = open(other.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  const std::string run = CommonHelper::GetUserTempPath().toStdString();
  ASSERT_EQ(run.rfind(user + "/run-", 0), 0u) << run;
  ASSERT_TRUE(studio_test::WriteBytes(run + "/music.pcm", "x", 1));
  struct stat st;
  EXPECT_NE(stat(crashed.c_str(), &st), 0) << "the ended run's folder is left";
  EXPECT_TRUE(CommonHelper::RemoveUserTempPath());
  EXPECT_NE(stat(run.c_str(), &st), 0);
  EXPECT_EQ(stat((other + "/picture.mp4").c_str(), &st), 0) << "the other instance lost its file";
  EXPECT_EQ(stat(user.c_str(), &st), 0);
  close(held);
}

// A TMPDIR that names no folder (here a path under a plain file) gives no
// temporary folder at all, never one relative to the current folder.
TEST(CommonHelper, NoUserTempFolderWhenTheTemporaryFolderIsNoFolder) {
  studio_test::TempDir base, work;
  const std::string blocked = base.File("blocked");
  ASSERT_TRUE(studio_test::WriteBytes(blocked, "x", 1));
  studio_test::ScopedEnv tmp("TMPDIR", (blocked + "/tmp").c_str());
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(work.path())));
  const QString path = CommonHelper::GetUserTempPath();
  const QStringList made = QDir(QString::fromStdString(work.path())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  QDir::setCurrent(before);
  EXPECT_EQ(path.toStdString(), "");
  EXPECT_TRUE(made.isEmpty()) << made.join(' ').toStdString();
}

// JPEG files made by cjpeg: real photos at their own size or within the
// bound, and a 64 x 48 picture whose header claims 23000 x 23000, which is
// decoded small (or refused) and never costs the memory its claim would.
TEST(CommonHelper, PicturesAreDecodedWithinTheBound) {
  studio_test::TempDir dir;
  const struct {
    const char* name;
    QSize real, claim, bound;
    Qt::AspectRatioMode mode;
    QSize expected;  // empty: refused
  } cases[] = {
      {"own size", {640, 480}, {640, 480}, {1920, 1080}, Qt::KeepAspectRatio, {640, 480}},
      {"fitted", {640, 480}, {640, 480}, {320, 320}, Qt::KeepAspectRatio, {320, 240}},
      {"stretched", {640, 480}, {640, 480}, {230, 173}, Qt::IgnoreAspectRatio, {230, 173}},
      {"thumbnail of a claim", {64, 48}, {23000, 23000}, {230, 173}, Qt::IgnoreAspectRatio, {230, 173}},
      {"clip picture of a claim", {64, 48}, {23000, 23000}, {3840, 3840}, Qt::KeepAspectRatio, {3840, 3840}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".jpg");
    ASSERT_TRUE(studio_test::MakeJpegClaiming(path, c.real.width(), c.real.height(), c.claim.width(),
                                              c.claim.height()));
    QImage picture;
    QSize full;
    studio_test::LargestAllocation watch;
    const bool loaded = CommonHelper::LoadPictureWithin(QString::fromStdString(path), c.bound, c.mode, &picture, &full);
    const size_t largest = watch.Largest();
    EXPECT_EQ(full, c.claim);
    if (loaded) EXPECT_EQ(picture.size(), c.expected);
    else EXPECT_NE(c.claim, c.real);  // only a false claim may be refused
    // Four bytes a pixel: the decoder reads at 1/2, 1/4 or 1/8 of the size
    // (at most twice the bound a side, at least an eighth of the claim),
    // then scales to the bound.
    const size_t step = std::max<size_t>(4 * static_cast<size_t>(c.bound.width()) * c.bound.height(),
                                         static_cast<size_t>((c.claim.width() + 7) / 8) * ((c.claim.height() + 7) / 8));
    if (studio_test::LargestAllocation::Available()) {
      EXPECT_LE(largest, step * 4 + (1u << 20)) << largest;
    }
  }
  QImage picture;
  const std::string text = dir.File("text.jpg");
  ASSERT_TRUE(studio_test::WriteBytes(text, "no picture", 10));
  EXPECT_FALSE(CommonHelper::LoadPictureWithin(QString::fromStdString(text), {100, 100}, Qt::KeepAspectRatio, &picture));
  EXPECT_FALSE(CommonHelper::LoadPictureWithin(QString::fromStdString(dir.File("own size.jpg")), {}, Qt::KeepAspectRatio,
                                               &picture));
  EXPECT_FALSE(CommonHelper::LoadPictureWithin(QString::fromStdString(dir.File("own size.jpg")), {10, 10},
                                               Qt::KeepAspectRatio, nullptr));
}

// Photos a camera stored turned or mirrored, with the Exif orientation (1 to
// 8) that shows them upright: each loads upright at its shown size, whole or
// within a bound, as ffmpeg decodes and shows it.
TEST(CommonHelper, PhotosLoadAsTheirRecordedOrientationShowsThem) {
  studio_test::TempDir dir;
  const std::string media = std::string(STUDIO_MEDIA_DIR) + "/oriented/";
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const std::string name = "o" + std::to_string(o);
    const std::string reference = dir.File(name + ".ppm");
    ASSERT_EQ(studio_test::RunFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuvj420p", "-s", "320x192", "-i",
                                      media + name + ".yuv", "-pix_fmt", "rgb24", reference}),
              0);
    QImage want(QString::fromStdString(reference));
    ASSERT_EQ(want.size(), QSize(320, 192));
    for (const QSize& bound : {QSize(1920, 1080), QSize(160, 160)}) {
      QImage picture;
      QSize full;
      ASSERT_TRUE(CommonHelper::LoadPictureWithin(QString::fromStdString(media + name + ".jpg"), bound,
                                                  Qt::KeepAspectRatio, &picture, &full));
      EXPECT_EQ(full, QSize(320, 192));
      const QSize shown = QSize(320, 192).scaled(bound, Qt::KeepAspectRatio).boundedTo(QSize(320, 192));
      ASSERT_EQ(picture.size(), shown);
      const QImage got = picture.convertToFormat(QImage::Format_RGB888);
      const QImage expected = want.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB888);
      // The mean difference of a sample: a few levels upright, tens turned
      // or mirrored the wrong way.
      int64_t sum = 0;
      for (int y = 0; y < got.height(); ++y) {
        const uchar* a = got.constScanLine(y);
        const uchar* b = expected.constScanLine(y);
        for (int x = 0; x < got.width() * 3; ++x) sum += std::abs(a[x] - b[x]);
      }
      EXPECT_LT(sum / (int64_t{got.width()} * got.height() * 3), 8) << bound.width();
    }
  }
}

}  // namespace
