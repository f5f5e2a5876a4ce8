#include "plat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "studio_test.h"

namespace {

class PlatFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return temp_.File(name); }
  studio_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
};

TEST_F(PlatFileTest, MissingFilesAndNullArguments) {
  EXPECT_EQ(Plat_OpenFile(nullptr, PLAT_FILE_READ), nullptr);
  EXPECT_EQ(Plat_OpenFile(Path("missing").c_str(), PLAT_FILE_READ), nullptr);
  EXPECT_EQ(Plat_OpenFile(Path("missing").c_str(), PLAT_FILE_UPDATE), nullptr);
  EXPECT_EQ(Plat_OpenFile(Path("missing").c_str(), 99), nullptr);
  EXPECT_EQ(Plat_OpenFile(dir_.c_str(), PLAT_FILE_READ), nullptr);  // a folder
  EXPECT_EQ(Plat_OpenFile("/dev/zero", PLAT_FILE_READ), nullptr);   // a device (pipes: the grvdec test)
  EXPECT_EQ(Plat_SeekFile(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(Plat_GetFileSize(nullptr), -1);
  EXPECT_EQ(Plat_CloseFile(nullptr), 0);
  char b;
  EXPECT_EQ(Plat_ReadFile(nullptr, 1, &b), 0u);
}

TEST_F(PlatFileTest, WriteReadSeekRoundTrip) {
  const std::string path = Path("data.bin");
  PlatFile f = Plat_OpenFile(path.c_str(), PLAT_FILE_WRITE_ALWAYS);  // creates it
  ASSERT_NE(f, nullptr);
  const char text[] = "0123456789";
  EXPECT_EQ(Plat_WriteFile(f, 10, text), 10u);
  EXPECT_EQ(Plat_GetFileSize(f), 10);
  EXPECT_EQ(Plat_CloseFile(f), 1);

  f = Plat_OpenFile(path.c_str(), PLAT_FILE_READ);
  ASSERT_NE(f, nullptr);
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(Plat_ReadFile(f, 0, buf), 0u);
  EXPECT_EQ(buf[0], 'x');  // n of 0 leaves the buffer alone
  EXPECT_EQ(Plat_SeekFile(f, 4, 0, 0), 4);
  EXPECT_EQ(Plat_ReadFile(f, 3, buf), 3u);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(Plat_SeekFile(f, static_cast<uint32_t>(-2), -1, 2), 8);  // -2 from the end
  EXPECT_EQ(Plat_ReadFile(f, 16, buf), 2u);                           // short read at the end
  EXPECT_EQ(Plat_ReadFile(f, 16, buf), 0u);
  EXPECT_EQ(Plat_SeekFile(f, 0, 0, 3), -1);
  EXPECT_EQ(Plat_SeekFile(f, static_cast<uint32_t>(-20), -1, 1), -1);  // before the start
  EXPECT_EQ(Plat_CloseFile(f), 1);
}

TEST_F(PlatFileTest, DispositionsKeepOrTruncate) {
  const std::string path = Path("keep.bin");
  PlatFile f = Plat_OpenFile(path.c_str(), PLAT_FILE_UPDATE_NEW);
  ASSERT_NE(f, nullptr);
  Plat_WriteFile(f, 5, "hello");
  Plat_CloseFile(f);

  f = Plat_OpenFile(path.c_str(), PLAT_FILE_UPDATE_ALWAYS);  // keeps the contents
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Plat_GetFileSize(f), 5);
  Plat_CloseFile(f);

  f = Plat_OpenFile(path.c_str(), PLAT_FILE_WRITE_NEW);  // truncates
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Plat_GetFileSize(f), 0);
  char b;
  EXPECT_EQ(Plat_ReadFile(f, 1, &b), 0u);  // write-only handle reads nothing
  Plat_CloseFile(f);
}

// The exclusive mode makes a new owner-only file and never opens an existing
// name, a symbolic link (even a dangling one) included.
TEST_F(PlatFileTest, ExclusiveCreationRefusesExistingNames) {
  const std::string path = Path("new.bin");
  PlatFile f = Plat_OpenFile(path.c_str(), PLAT_FILE_WRITE_EXCLUSIVE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Plat_WriteFile(f, 3, "abc"), 3u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Plat_CloseFile(f);

  EXPECT_EQ(Plat_OpenFile(path.c_str(), PLAT_FILE_WRITE_EXCLUSIVE), nullptr);
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  EXPECT_EQ(Plat_OpenFile(Path("link").c_str(), PLAT_FILE_WRITE_EXCLUSIVE), nullptr);
  EXPECT_NE(access(Path("target").c_str(), F_OK), 0);  // nothing made through the link
  f = Plat_OpenFile(path.c_str(), PLAT_FILE_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Plat_GetFileSize(f), 3);  // the existing file is untouched
  Plat_CloseFile(f);
}

TEST_F(PlatFileTest, SeeksBeyondFourGigabytes) {
  PlatFile f = Plat_OpenFile(Path("sparse.bin").c_str(), PLAT_FILE_UPDATE_NEW);
  ASSERT_NE(f, nullptr);
  const int64_t at = (int64_t(1) << 32) + 7;
  EXPECT_EQ(Plat_SeekFile(f, 7, 1, 0), at);
  EXPECT_EQ(Plat_WriteFile(f, 1, "z"), 1u);  // sparse: no real 4 GiB written
  EXPECT_EQ(Plat_GetFileSize(f), at + 1);
  Plat_CloseFile(f);
}

TEST_F(PlatFileTest, LongPaths) {
  // A name longer than the file system allows, and a path longer than PATH_MAX.
  std::string longName = Path("") + std::string(300, 'n');
  EXPECT_EQ(Plat_OpenFile(longName.c_str(), PLAT_FILE_WRITE_NEW), nullptr);
  std::string deep = dir_;
  while (deep.size() < 5000) deep += "/" + std::string(100, 'd');
  EXPECT_EQ(Plat_OpenFile(deep.c_str(), PLAT_FILE_READ), nullptr);

  // A long but legal path works.
  std::string nested = dir_;
  for (int i = 0; i < 10; ++i) {
    nested += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(nested.c_str(), 0700), 0);
  }
  nested += "/file";
  PlatFile f = Plat_OpenFile(nested.c_str(), PLAT_FILE_WRITE_NEW);
  ASSERT_NE(f, nullptr);
  Plat_CloseFile(f);
}

}  // namespace
