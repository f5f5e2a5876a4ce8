#include "pcm_file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quomp_media.h"
#include "studio_test.h"

namespace {

using quomp::CPcmFileWriter;
using quomp::PcmFormat;
using quomp_test::Music;
using studio_test::TempDir;

// "_" + 14 digits of local time + "_" + counter + "kst.tmp".
bool TimeName(const std::string& name, const std::string& counter) {
  const std::string tail = "_" + counter + "kst.tmp";
  if (name.size() != 15 + tail.size() || name[0] != '_' || name.compare(15, std::string::npos, tail) != 0) return false;
  return std::all_of(name.begin() + 1, name.begin() + 15, [](char c) { return c >= '0' && c <= '9'; });
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Every MP3 decodes to ffmpeg's samples, in a new owner-only file with the
// time and counter name, closed before DecodeToFile returns.
TEST(PcmFileWriter, DecodesToFfmpegsSamples) {
  const Music* cases[] = {&quomp_test::StereoLong(), &quomp_test::MonoShort(), &quomp_test::Stereo44k()};
  for (const Music* music : cases) {
    SCOPED_TRACE(music->path);
    ASSERT_FALSE(music->path.empty());
    TempDir dir;
    CPcmFileWriter writer;
    const char* path = writer.DecodeToFile(music->path.c_str(), (dir.path() + "/").c_str());
    ASSERT_NE(path, nullptr);
    const std::string name = std::string(path).substr(dir.path().size() + 1);
    EXPECT_TRUE(TimeName(name, "00")) << name;
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    PcmFormat format{};
    ASSERT_EQ(writer.GetPcmFormat(&format), 1);
    EXPECT_EQ(writer.GetPcmFormat(nullptr), 0);
    EXPECT_EQ(format.channels, music->channels);
    EXPECT_EQ(format.sampleRate, static_cast<uint32_t>(music->sampleRate));
    EXPECT_EQ(format.bitsPerSample, 16);

    const std::vector<int16_t> pcm = studio_test::ReadPcm16(path);
    ASSERT_EQ(pcm.size(), music->reference.size());
    EXPECT_GE(studio_test::Snr(music->reference.data(), pcm.data(), pcm.size()), 80.0);
    // Nothing is held open: the file can be removed and the folder is empty then.
    EXPECT_EQ(unlink(path), 0);
  }
}

// The write buffer's edges, fed through the frame callback as Gorvel would:
// a frame that exactly fills the buffer first flushes what is buffered, a
// frame larger than the whole buffer goes straight to the file, and the frame
// marked last closes the file with everything written.
TEST(PcmFileWriter, BufferEdgesKeepEveryByte) {
  TempDir dir;
  CPcmFileWriter writer;
  const char* made = writer.StartFile((dir.path() + "/").c_str());
  ASSERT_NE(made, nullptr);
  const std::string path = made;
  const uint32_t cap = CPcmFileWriter::kBufferCapacity;

  struct Frame {
    uint32_t length;
    uint32_t last;
    int64_t sizeAfter;  // bytes on disk after the frame
  };
  const Frame frames[] = {
      {1000, 0, 0},                                    // buffered
      {cap - 1000, 0, 1000},                           // fills the buffer exactly: the 1000 go first
      {cap + 6, 0, int64_t(cap) + cap + 6},            // above the buffer: both written
      {8, 1, int64_t(cap) + cap + 6 + 8},              // last: flushed and closed
  };
  std::vector<uint8_t> expected;
  uint8_t value = 1;
  for (const Frame& f : frames) {
    std::vector<uint8_t> data(f.length);
    for (uint8_t& b : data) b = value++;
    expected.insert(expected.end(), data.begin(), data.end());
    GRV_FRAME_INFOR info{};
    info.kind = GRV_FRAME_PCM16;
    info.last = f.last;
    info.width = f.last ? 1 : 2;  // the format of the first frame stays
    info.rate.sampleRate = f.last ? 8000 : 22050;
    void* p = data.data();
    int length = static_cast<int>(f.length);
    CPcmFileWriter::PcmCallback(&info, &p, &length, &writer);
    EXPECT_EQ(FileSize(path), f.sizeAfter) << "after a frame of " << f.length;
  }
  EXPECT_EQ(studio_test::ReadBytes(path), expected);
  PcmFormat format{};
  writer.GetPcmFormat(&format);
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.sampleRate, 22050u);

  // A decode whose last frame never came still gets everything on disk.
  const char* next = writer.StartFile((dir.path() + "/").c_str());
  ASSERT_NE(next, nullptr);
  const std::string second = next;
  GRV_FRAME_INFOR info{};
  info.kind = GRV_FRAME_PCM16;
  uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  void* p = bytes;
  int length = sizeof bytes;
  CPcmFileWriter::PcmCallback(&info, &p, &length, &writer);
  EXPECT_EQ(FileSize(second), 0);
  EXPECT_TRUE(writer.FinishFile());
  EXPECT_EQ(FileSize(second), 12);
}

// Names carry the writer's counter: it counts up per file, skips a name that
// is taken (the existing file stays untouched) and goes round after 999.
TEST(PcmFileWriter, NamesAreNewAndCountRound) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  // Counter 01 is taken in this and the next seconds.
  const std::time_t now = std::time(nullptr);
  for (int s = 0; s < 3; ++s) {
    const std::time_t at = now + s;
    std::tm local{};
    localtime_r(&at, &local);
    char name[64];
    std::strftime(name, sizeof name, "_%Y%m%d%H%M%S_01kst.tmp", &local);
    ASSERT_TRUE(studio_test::WriteBytes(folder + name, "keep", 4));
  }
  CPcmFileWriter writer;
  const std::string first = writer.StartFile(folder.c_str());
  const std::string second = writer.StartFile(folder.c_str());
  EXPECT_NE(first.find("_00kst.tmp"), std::string::npos) << first;
  EXPECT_NE(second.find("_02kst.tmp"), std::string::npos) << second;
  for (const std::string& name : quomp_test::FolderNames(dir.path())) {
    if (name.find("_01kst.tmp") != std::string::npos) {
      EXPECT_EQ(FileSize(folder + name), 4) << name;
    }
  }

  TempDir round;
  CPcmFileWriter counter;
  std::vector<std::string> names;
  for (int i = 0; i < 1001; ++i) {
    const char* path = counter.StartFile((round.path() + "/").c_str());
    ASSERT_NE(path, nullptr) << i;
    names.push_back(path);
    unlink(path);
  }
  EXPECT_NE(names[999].find("_999kst.tmp"), std::string::npos) << names[999];
  EXPECT_NE(names[1000].find("_00kst.tmp"), std::string::npos) << names[1000];
}

// A failed decode returns null and leaves no file behind.
TEST(PcmFileWriter, FailuresLeaveNoFile) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  const std::string mp3 = quomp_test::MonoShort().path;
  struct Case {
    const char* what;
    std::string mp3, folder;
  };
  const Case cases[] = {
      {"missing MP3 file", dir.File("none.mp3"), folder},
      {"folder that does not exist", mp3, dir.File("none") + "/"},
      {"path longer than its text", mp3, folder + std::string(500, 'x') + "/"},
  };
  for (const Case& c : cases) {
    CPcmFileWriter writer;
    EXPECT_EQ(writer.DecodeToFile(c.mp3.c_str(), c.folder.c_str()), nullptr) << c.what;
    EXPECT_TRUE(quomp_test::FolderNames(dir.path()).empty()) << c.what;
  }
  CPcmFileWriter writer;
  EXPECT_EQ(writer.DecodeToFile(nullptr, folder.c_str()), nullptr);
}

}  // namespace
