// The MP4 file muxer: its files, the time base and reorder rule, and what it
// refuses; the target is the complete movie or left as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <string>
#include <vector>

#include "mux/iso_muxer.h"
#include "mux/tests/mp4_boxes.h"
#include "studio_test.h"

namespace {

using mp4test::Box;
using mp4test::Find;

const std::vector<uint8_t> kKey = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80,
                                   0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                                   0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
const std::vector<uint8_t> kP = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};

class IsoMuxerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    target_ = tmp_.File("trip.mp4");
  }
  static bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  // The names in the test's folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }
  static std::vector<uint8_t> Read(const std::string& p) { return studio_test::ReadBytes(p); }
  static TsqMuxFrame Frame(uint32_t type, uint32_t ts, uint32_t number, uint16_t channels = 1) {
    TsqMuxFrame f{};
    f.systemFormat = TSQ_FORMAT_MP4;
    f.videoCodec = TSQ_VIDEO_H264;
    f.audioCodec = TSQ_AUDIO_AAC;
    f.frameType = type;
    f.timeStamp = ts;
    f.frameNumber = number;
    f.width = 320;
    f.height = 240;
    f.frameRate = 25;
    f.channels = channels;
    f.bitsPerSample = 16;
    f.sampleRate = 44100;
    return f;
  }

  studio_test::TempDir tmp_;
  std::string dir_, target_;
};

TEST_F(IsoMuxerTest, MediaGoesThroughATemporaryFileBesideTheTarget) {
  CISOMuxer m;
  ASSERT_EQ(m.OpenTarget(nullptr, target_.c_str()), TSQ_IE_OK);
  // The media data's file is made at once, beside the target; the target
  // itself appears only once complete.
  const std::string temp = m.TempPath();
  EXPECT_EQ(temp.rfind(target_ + ".", 0), 0u) << temp;
  EXPECT_TRUE(Exists(temp));
  EXPECT_FALSE(Exists(target_));
  TsqMuxFrame f = Frame(TSQ_FRAME_I, 1000, 0);
  ASSERT_EQ(m.InputFrame(&f, kKey.data(), static_cast<uint32_t>(kKey.size())), TSQ_IE_OK);
  EXPECT_FALSE(Exists(target_));
  for (uint32_t i = 1; i < 4; ++i) {
    f = Frame(TSQ_FRAME_P, 1000 + 40 * i, i);
    ASSERT_EQ(m.InputFrame(&f, kP.data(), static_cast<uint32_t>(kP.size())), TSQ_IE_OK);
  }
  std::vector<uint8_t> aac(50, 0x11);
  f = Frame(TSQ_FRAME_AUDIO, 0, 0);
  ASSERT_EQ(m.InputFrame(&f, aac.data(), static_cast<uint32_t>(aac.size())), TSQ_IE_OK);
  ASSERT_EQ(m.FinishTarget(), TSQ_IE_OK);
  EXPECT_EQ(Files(), std::vector<std::string>{"trip.mp4"});

  std::vector<uint8_t> file = Read(target_);
  ASSERT_GT(file.size(), 8u);
  EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 12), "ftypmp42");
  Box mdat = Find(file, "mdat");
  ASSERT_TRUE(mdat.found());
  EXPECT_EQ(mdat.size, 28u + 3 * 8 + 50);
  // Decode times count from the first key picture: 0, 40, 80, 120 ms.
  Box stts = Find(file, "moov/trak[0]/mdia/minf/stbl/stts");
  EXPECT_EQ(stts.U32(8), 4u);
  EXPECT_EQ(stts.U32(12), 3600u);
  EXPECT_FALSE(Find(file, "moov/trak[0]/mdia/minf/stbl/ctts").found());
  // Frames after the end are refused, not written to a closed file.
  f = Frame(TSQ_FRAME_P, 2000, 4);
  EXPECT_EQ(m.InputFrame(&f, kP.data(), static_cast<uint32_t>(kP.size())), TSQ_IE_NOT_READY);
}

TEST_F(IsoMuxerTest, ReorderFlagRegeneratesDecodeTimes) {
  CISOMuxer m;
  ASSERT_EQ(m.OpenTarget(nullptr, target_.c_str()), TSQ_IE_OK);
  struct In {
    uint32_t type, ts;
  } frames[] = {{TSQ_FRAME_I, 0}, {TSQ_FRAME_P, 120}, {TSQ_FRAME_B, 40}, {TSQ_FRAME_B, 80}};
  for (uint32_t i = 0; i < 4; ++i) {
    TsqMuxFrame f = Frame(frames[i].type, frames[i].ts, i);
    f.reorderFlag = 1;
    f.frameRate = 0;  // taken as 25
    const auto& data = i == 0 ? kKey : kP;
    ASSERT_EQ(m.InputFrame(&f, data.data(), static_cast<uint32_t>(data.size())), TSQ_IE_OK);
  }
  ASSERT_EQ(m.FinishTarget(), TSQ_IE_OK);
  std::vector<uint8_t> file = Read(target_);
  Box stts = Find(file, "moov/trak[0]/mdia/minf/stbl/stts");
  EXPECT_EQ(stts.U32(8), 4u);
  EXPECT_EQ(stts.U32(12), 3600u);
  Box ctts = Find(file, "moov/trak[0]/mdia/minf/stbl/ctts");
  ASSERT_TRUE(ctts.found());
  const uint32_t expected[7] = {3, 1, 18000, 1, 25200, 2, 14400};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ctts.U32(4 + 4 * i), expected[i]) << i;
}

TEST_F(IsoMuxerTest, RefusalsLeaveNoFiles) {
  CISOMuxer m;
  EXPECT_EQ(m.OpenTarget(nullptr, nullptr), TSQ_IE_BAD_ARG);
  EXPECT_EQ(m.OpenTarget(nullptr, (dir_ + "/noextension").c_str()), TSQ_IE_NO_MEMORY);
  EXPECT_EQ(m.OpenTarget(nullptr, "/tmp/with.dot/noextension"), TSQ_IE_NO_MEMORY);
  // A folder that is missing, or is a file, takes no target.
  EXPECT_EQ(m.OpenTarget(nullptr, (dir_ + "/missing/x.mp4").c_str()), TSQ_IE_BAD_ARG);
  ASSERT_TRUE(studio_test::WriteBytes(dir_ + "/plain", "x", 1));
  EXPECT_EQ(m.OpenTarget(nullptr, (dir_ + "/plain/x.mp4").c_str()), TSQ_IE_BAD_ARG);
  ASSERT_EQ(std::remove((dir_ + "/plain").c_str()), 0);
  // Without a picture there is no movie: nothing is written, nothing left.
  ASSERT_EQ(m.OpenTarget(nullptr, target_.c_str()), TSQ_IE_OK);
  EXPECT_EQ(m.FinishTarget(), TSQ_IE_NO_MUXER);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(m.FinishTarget(), TSQ_IE_NOT_READY);
  ASSERT_EQ(m.OpenTarget(nullptr, target_.c_str()), TSQ_IE_OK);
  TsqMuxOutput out{};
  EXPECT_EQ(m.GetOutput(&out, nullptr, nullptr), TSQ_IE_UNSUPPORTED);
  EXPECT_EQ(m.GetOutput(nullptr, nullptr, nullptr), TSQ_IE_BAD_ARG);
  EXPECT_EQ(m.SetSwitchLimits(100, 100), TSQ_IE_UNSUPPORTED);

  TsqMuxFrame f = Frame(TSQ_FRAME_I, 0, 0, 3);
  EXPECT_EQ(m.InputFrame(&f, kKey.data(), static_cast<uint32_t>(kKey.size())), TSQ_IE_BAD_ARG);
  EXPECT_FALSE(Exists(target_));
  EXPECT_EQ(m.InputFrame(&f, kKey.data(), 0), TSQ_IE_BAD_ARG);
  f.videoCodec = 0;
  f.channels = 1;
  EXPECT_EQ(m.InputFrame(&f, kKey.data(), static_cast<uint32_t>(kKey.size())), TSQ_IE_NO_MUXER);

  // A later frame initialises again; audio before the first key picture and
  // unknown frame types are refused.
  std::vector<uint8_t> aac(20, 1);
  f = Frame(TSQ_FRAME_AUDIO, 0, 0);
  EXPECT_EQ(m.InputFrame(&f, aac.data(), static_cast<uint32_t>(aac.size())), TSQ_IE_NO_MUXER);
  EXPECT_FALSE(Exists(target_));
  f = Frame(0x2001, 0, 0);
  EXPECT_EQ(m.InputFrame(&f, aac.data(), static_cast<uint32_t>(aac.size())), TSQ_IE_NO_MUXER);
  f = Frame(TSQ_FRAME_I, 0, 0);
  ASSERT_EQ(m.InputFrame(&f, kKey.data(), static_cast<uint32_t>(kKey.size())), TSQ_IE_OK);
  ASSERT_EQ(m.FinishTarget(), TSQ_IE_OK);
  std::vector<uint8_t> file = Read(target_);
  EXPECT_EQ(Find(file, "moov/trak[1]/mdia/minf/stbl/stsz").U32(8), 0u);
}

// A muxer that goes before finishing leaves an older target as it was and
// no file of its own.
TEST_F(IsoMuxerTest, DestroyedBeforeFinishingLeavesTheOlderTarget) {
  ASSERT_TRUE(studio_test::WriteBytes(target_, "older", 5));
  {
    CISOMuxer m;
    ASSERT_EQ(m.OpenTarget(nullptr, target_.c_str()), TSQ_IE_OK);
    TsqMuxFrame f = Frame(TSQ_FRAME_I, 0, 0);
    ASSERT_EQ(m.InputFrame(&f, kKey.data(), static_cast<uint32_t>(kKey.size())), TSQ_IE_OK);
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"trip.mp4"});
  EXPECT_EQ(Read(target_), std::vector<uint8_t>({'o', 'l', 'd', 'e', 'r'}));
}

// Runs body in a child process and gives its exit status (-1 when it did
// not exit).
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A write that fails says why: a file size limit (as a full disk) while the
// media data grows, and a folder that may no longer be written when the
// movie is made at the end (in a child that gave up every capability, so the
// superuser meets the folder's mode too). The target never appears.
TEST_F(IsoMuxerTest, FailedWritesNameTheirCause) {
  std::vector<uint8_t> large = kP;
  large.resize(3000, 0x9A);
  const int full = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16384, 16384};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    CISOMuxer m;
    if (m.OpenTarget(nullptr, target_.c_str()) != TSQ_IE_OK) return 4;
    TsqMuxFrame f = Frame(TSQ_FRAME_I, 0, 0);
    if (m.InputFrame(&f, kKey.data(), static_cast<uint32_t>(kKey.size())) != TSQ_IE_OK) return 5;
    TsqResult r = TSQ_IE_OK;
    for (uint32_t i = 1; i < 100 && r == TSQ_IE_OK; ++i) {
      f = Frame(TSQ_FRAME_P, 40 * i, i);
      r = m.InputFrame(&f, large.data(), static_cast<uint32_t>(large.size()));
    }
    if (r != TSQ_IE_NO_SPACE) return 6;
    f = Frame(TSQ_FRAME_P, 40 * 100, 100);
    if (m.InputFrame(&f, kP.data(), static_cast<uint32_t>(kP.size())) != TSQ_IE_NO_SPACE) return 7;
    return m.FinishTarget() == TSQ_IE_NO_SPACE ? 0 : 8;
  });
  EXPECT_EQ(full, 0);
  EXPECT_TRUE(Files().empty());

  const int denied = InChild([&] {
    CISOMuxer m;
    if (m.OpenTarget(nullptr, target_.c_str()) != TSQ_IE_OK) return 4;
    TsqMuxFrame f = Frame(TSQ_FRAME_I, 0, 0);
    if (m.InputFrame(&f, kKey.data(), static_cast<uint32_t>(kKey.size())) != TSQ_IE_OK) return 5;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (chmod(dir_.c_str(), 0500) != 0 || syscall(SYS_capset, &header, none) != 0) return 3;
    return m.FinishTarget() == TSQ_IE_WRITE_DENIED ? 0 : 6;
  });
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  EXPECT_EQ(denied, 0);
  EXPECT_FALSE(Exists(target_));
}

}  // namespace
