// The shared test helpers themselves: running programs, temporary folders,
// the comparisons and the settings that are put back.
#include "studio_test.h"

#include <gtest/gtest-spi.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

namespace studio_test {
namespace {

TEST(StudioTest, RunProgramGivesStatusAndBothStreams) {
  std::string out, err;
  EXPECT_EQ(RunProgram({"sh", "-c", "printf 'a\\0b'; echo oops >&2; exit 3"}, &out, &err), 3);
  EXPECT_EQ(out, std::string("a\0b", 3));
  EXPECT_EQ(err, "oops\n");
  EXPECT_EQ(RunProgram({"no-such-program-here"}, nullptr, &err), -1);
  EXPECT_NE(err.find("cannot start"), std::string::npos);
  // Arguments reach the program as they stand, without a shell's reading.
  EXPECT_EQ(RunProgram({"printf", "%s", "$HOME;`x`"}, &out), 0);
  EXPECT_EQ(out, "$HOME;`x`");
}

TEST(StudioTest, TempDirIsPrivateAndRemoved) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(WriteBytes(dir.File("x.bin"), Bytes{1, 2, 3}));
    EXPECT_EQ(ReadBytes(dir.File("x.bin")), (Bytes{1, 2, 3}));
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(StudioTest, Comparisons) {
  const uint8_t a[4] = {10, 20, 30, 40}, b[4] = {10, 20, 30, 41};
  EXPECT_EQ(Psnr(a, a, 4), kIdenticalDb);
  EXPECT_NEAR(Psnr(a, b, 4), 10 * std::log10(255.0 * 255.0 * 4), 1e-9);
  const int16_t r[2] = {1000, -1000}, t[2] = {1000, -990};
  int largest = 0;
  EXPECT_NEAR(Snr(r, t, 2, &largest), 10 * std::log10(2e6 / 100), 1e-9);
  EXPECT_EQ(largest, 10);
  EXPECT_EQ(Snr(r, r, 2), kIdenticalDb);
  EXPECT_EQ(Md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(StudioTest, SettingsArePutBack) {
  unsetenv("STUDIO_TEST_PROBE");
  {
    ScopedEnv e("STUDIO_TEST_PROBE", "1");
    EXPECT_STREQ(std::getenv("STUDIO_TEST_PROBE"), "1");
  }
  EXPECT_EQ(std::getenv("STUDIO_TEST_PROBE"), nullptr);
  const uint32_t before = StudioCpu_Mask();
  {
    ScopedCpuMask m(0);
    EXPECT_EQ(StudioCpu_Features(), 0u);
  }
  EXPECT_EQ(StudioCpu_Mask(), before);
}

TEST(StudioTest, WaitUntilIsBounded) {
  int calls = 0;
  EXPECT_TRUE(WaitUntil([&] { return ++calls == 3; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitUntil([] { return false; }, std::chrono::milliseconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(StudioTest, MissingMediaFolderFails) {
  EXPECT_NONFATAL_FAILURE(MediaFiles("no-such-folder", ".mp4"), "holds no");
}

}  // namespace
}  // namespace studio_test
