// The output sink: split files and their names, the limits that split them,
// the callback road, and writes that fail.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/media_check.h"
#include "mux/output_sink.h"

namespace {

using namespace tsqtest;
using studio_test::ReadBytes;
using studio_test::TempDir;

std::tm At(int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 2016 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

std::vector<uint8_t> Header() {
  std::vector<uint8_t> h(40);
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(0xA0 + i);
  return h;
}

void Collect(const char* path, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(path); }

TsqMuxOutput Video(uint32_t ms, bool key) { return TsqMuxOutput{7, 1, key ? 1u : 0u, ms}; }

// With a 1 MB limit and key-frame packets of 300000 bytes, the fourth packet
// opens the next file; the packet that opens a file is not counted in its
// size, so later files hold four. Names follow the file name of the run's target; a dot
// in a folder's name is not an extension.
TEST(OutputSink, SplitFilesAreNamedAfterTheTarget) {
  struct Case {
    const char* folder;  // made inside the test folder
    const char* target;
    const char* first;   // first and second split file, both within one second
    const char* second;
    const char* third;   // a second later
  };
  const Case cases[] = {
      {"", "movie.ps", "movie_20160305_140709_0.ps", "movie_20160305_140709_1.ps", "movie_20160305_140710_0.ps"},
      {"my.dir", "my.dir/clip.ts", "my.dir/clip_20160305_140709_0.ts", "my.dir/clip_20160305_140709_1.ts",
       "my.dir/clip_20160305_140710_0.ts"},
      {"my.dir", "my.dir/clip", "my.dir/clip_20160305_140709_0", "my.dir/clip_20160305_140709_1",
       "my.dir/clip_20160305_140710_0"},
      {"", "stream", "stream_20160305_140709_0", "stream_20160305_140709_1", "stream_20160305_140710_0"},
  };
  const std::vector<uint8_t> header = Header();
  const std::vector<uint8_t> packet(300000, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir;
    if (*c.folder) {
      ASSERT_EQ(mkdir(dir.File(c.folder).c_str(), 0755), 0);
    }
    std::vector<std::string> opened;
    int second = 9;
    COutputSink sink;
    sink.SetClock([&second] { return At(14, 7, second); });
    ASSERT_EQ(sink.SetHeader(header.data(), 40), TSQ_IE_OK);
    sink.SetNewFileCallback(&Collect, &opened);
    sink.SetSwitchLimits(1048576, 0);
    ASSERT_EQ(sink.Open(dir.File(c.target).c_str()), TSQ_IE_OK);
    for (uint32_t n = 0; n < 12; ++n) {
      if (n == 11) second = 10;
      TsqMuxOutput out = Video(n * 40, true);
      ASSERT_EQ(sink.Write(&out, packet.data(), static_cast<uint32_t>(packet.size())), TSQ_IE_OK) << n;
    }
    sink.EndRun();
    const std::vector<std::string> want = {dir.File(c.target), dir.File(c.first), dir.File(c.second),
                                           dir.File(c.third)};
    EXPECT_EQ(opened, want);
    // Packets 0-2, 3-6, 7-10 and 11.
    const size_t packets[] = {3, 4, 4, 1};
    for (size_t i = 0; i < want.size(); ++i) {
      std::vector<uint8_t> bytes = ReadBytes(want[i]);
      ASSERT_EQ(bytes.size(), 40 + packets[i] * packet.size()) << want[i];
      EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << want[i];
    }
  }
}

// Which packet opens the second file: the first key frame past a limit.
TEST(OutputSink, LimitsSplitAtTheNextKeyFrame) {
  struct Case {
    const char* name;
    uint32_t sizeLimit, timeLimit, packetBytes, keyEvery, stepMs;
    uint32_t firstOfSecondFile;
  };
  const Case cases[] = {
      {"size past 1 MB", 1048576, 0, 100000, 5, 40, 10},
      {"8 s at 25 fps", 0, 8000, 1000, 25, 40, 225},
      {"repeated time stamps count 40 ms", 0, 8000, 1000, 25, 0, 200},
      {"12.5 fps", 0, 8000, 1000, 25, 80, 125},
      {"limits out of range keep the defaults", 1000, 7200000, 1000, 25, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> opened;
    COutputSink sink;
    sink.SetClock([] { return At(1, 2, 3); });
    sink.SetNewFileCallback(&Collect, &opened);
    sink.SetSwitchLimits(c.sizeLimit, c.timeLimit);
    ASSERT_EQ(sink.Open(dir.File("out.ps").c_str()), TSQ_IE_OK);
    const std::vector<uint8_t> packet(c.packetBytes, 1);
    for (uint32_t n = 0; n < 260; ++n) {
      TsqMuxOutput out = Video(n * c.stepMs, n % c.keyEvery == 0);
      ASSERT_EQ(sink.Write(&out, packet.data(), c.packetBytes), TSQ_IE_OK);
    }
    sink.EndRun();
    if (c.firstOfSecondFile == 0) {
      EXPECT_EQ(opened.size(), 1u);
    } else {
      ASSERT_GE(opened.size(), 2u);
      EXPECT_EQ(ReadBytes(opened[0]).size(), size_t(c.firstOfSecondFile) * c.packetBytes);
    }
  }
}

struct Delivery {
  uint32_t tag, dataType, length;
};

void Record(uint32_t tag, uint32_t dataType, void*, uint32_t length, void* user) {
  static_cast<std::vector<Delivery>*>(user)->push_back(Delivery{tag, dataType, length});
}

// Without a file every packet goes to the callback, the header first, and
// again first after a close.
TEST(OutputSink, CallbackGetsTheHeaderFirstInEveryRun) {
  const std::vector<uint8_t> header = Header();
  std::vector<Delivery> got;
  COutputSink sink;
  ASSERT_EQ(sink.SetHeader(header.data(), 40), TSQ_IE_OK);
  sink.SetDataCallback(&Record, &got);
  const uint8_t data[100] = {};
  for (int run = 0; run < 2; ++run) {
    got.clear();
    TsqMuxOutput v = Video(0, true);
    TsqMuxOutput a{9, 2, 0, 0};
    EXPECT_EQ(sink.Write(&v, data, 100), TSQ_IE_OK);
    EXPECT_EQ(sink.Write(&a, data, 50), TSQ_IE_OK);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].tag, 7u);
    EXPECT_EQ(got[0].dataType, 4u);
    EXPECT_EQ(got[0].length, 40u);
    EXPECT_EQ(got[1].dataType, 1u);
    EXPECT_EQ(got[2].tag, 9u);
    EXPECT_EQ(got[2].length, 50u);
    sink.Close();
  }
}

// A split file that cannot be made is reported, and the packets go on into
// the file that was open.
TEST(OutputSink, FailedSwitchKeepsWritingTheOldFile) {
  TempDir dir;
  // A folder where the split file would go.
  ASSERT_EQ(mkdir(dir.File("out_20160305_010203_0.ts").c_str(), 0755), 0);
  COutputSink sink;
  sink.SetClock([] { return At(1, 2, 3); });
  sink.SetSwitchLimits(1048576, 0);
  ASSERT_EQ(sink.Open(dir.File("out.ts").c_str()), TSQ_IE_OK);
  const std::vector<uint8_t> packet(600000, 3);
  TsqMuxOutput out = Video(0, true);
  EXPECT_EQ(sink.Write(&out, packet.data(), 600000), TSQ_IE_OK);
  out.timeStamp = 40;
  EXPECT_EQ(sink.Write(&out, packet.data(), 600000), TSQ_IE_OPEN_FILE);
  out.timeStamp = 80;
  out.keyFrame = 0;
  EXPECT_EQ(sink.Write(&out, packet.data(), 600000), TSQ_IE_OK);
  sink.EndRun();
  EXPECT_EQ(ReadBytes(dir.File("out.ts")).size(), 3 * packet.size());
}

// A target that fills up (a file size limit in a child process): the failed
// write is reported as a full disk, never taken as written; the partial file
// is removed and every later packet answers the same.
TEST(OutputSink, FullTargetIsReported) {
  TempDir dir;
  const std::string path = dir.File("full.ps");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    COutputSink sink;
    const std::vector<uint8_t> header = Header();
    sink.SetHeader(header.data(), 40);
    if (sink.Open(path.c_str()) != TSQ_IE_OK) _exit(4);
    const std::vector<uint8_t> packet(10000, 7);
    for (uint32_t n = 0; n < 20; ++n) {
      TsqMuxOutput out = Video(n * 40, false);
      const TsqResult r = sink.Write(&out, packet.data(), 10000);
      if (r == TSQ_IE_OK) continue;
      if (r != TSQ_IE_NO_SPACE || n < 6) _exit(5);
      TsqMuxOutput next = Video(n * 40 + 40, true);
      if (sink.Write(&next, packet.data(), 100) != TSQ_IE_NO_SPACE || sink.Failure() != TSQ_IE_NO_SPACE) _exit(7);
      _exit(0);
    }
    _exit(6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the partial file stays";
}

}  // namespace
