// The MP4 splitter over media-set files: frames in file order from the first
// I picture on, the last-frame mark, the end, a file that cannot be opened
// yet, another path starting a new file, and samples it leaves out (a format
// it does not take, a sample larger than its read buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "session/iso_splitter.h"
#include "session/tsq_records.h"
#include "studio_test.h"

namespace {

struct Counts {
  uint32_t video = 0, audio = 0, key = 0, beforeLast = 0;
  uint32_t firstType = 0;
  uint16_t width = 0, height = 0;
  TsqSplitterStatus status{};
};

// Reads a file to its end the way the push worker does: the path on every
// turn, then one frame.
Counts ReadAll(CISOSplitter& splitter, const std::string& path) {
  Counts c;
  char name[kTsqPathBytes] = {};
  std::snprintf(name, sizeof name, "%s", path.c_str());
  bool last = false;
  for (int turn = 0; turn < 100000; ++turn) {
    int remainder = 0;
    if (splitter.InputData(nullptr, reinterpret_cast<const uint8_t*>(name), kTsqPathBytes, &remainder) != 0) break;
    TsqSplitFrame f;
    uint8_t* data = nullptr;
    int len = 0;
    const uint32_t r = splitter.GetFrame(&f, &data, &len);
    if (r == kSplitNoFrame) {
      splitter.GetStatus(&c.status);
      if (c.status.ended) break;
      continue;
    }
    if (r != 0) continue;
    EXPECT_TRUE(data && len > 0);
    if (!last && f.count == 1) last = true;
    EXPECT_EQ(f.count, last ? 1u : 0u);  // stays set once the last picture came
    if (!last) ++c.beforeLast;
    if (f.kind == 0) {
      if (!c.video) c.firstType = f.frameType;
      ++c.video;
      c.key += f.frameType == TSQ_FRAME_I;
      c.width = f.width;
      c.height = f.height;
      EXPECT_EQ(f.codec, TSQ_VIDEO_H264);
    } else {
      ++c.audio;
      EXPECT_EQ(f.codec, TSQ_AUDIO_AAC);
      EXPECT_EQ(f.frameType, TSQ_FRAME_AUDIO);
    }
  }
  return c;
}

std::string Media(const char* name) { return studio_test::MediaPath(std::string("containers/") + name); }

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

TEST(IsoSplitter, FilesReadToTheirEnd) {
  struct Case {
    const char* file;
    uint32_t video, audio, skipped;
    uint16_t width, height;
  };
  // ffprobe's frame counts; MJPEG pictures are not taken.
  const Case cases[] = {
      {"mp4_2997.mp4", 60, 75, 0, 320, 240},
      {"mp4_faststart.mp4", 10, 4, 0, 160, 128},
      {"mp4_mjpeg.mp4", 0, 0, 20, 0, 0},
  };
  CISOSplitter splitter;  // one splitter: every new path starts a new file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Counts n = ReadAll(splitter, Media(c.file));
    EXPECT_EQ(n.video, c.video);
    EXPECT_EQ(n.audio, c.audio);
    EXPECT_TRUE(n.status.ended);
    EXPECT_EQ(n.status.error, 0u);
    EXPECT_EQ(n.status.skipped, c.skipped);
    if (c.video) {
      EXPECT_EQ(n.firstType, TSQ_FRAME_I);
      EXPECT_EQ(n.width, c.width);
      EXPECT_EQ(n.height, c.height);
      EXPECT_LT(n.beforeLast, c.video + c.audio);
    }
    // At the end every further call answers the same.
    TsqSplitFrame f;
    uint8_t* data;
    int len;
    EXPECT_EQ(splitter.GetFrame(&f, &data, &len), kSplitNoFrame);
  }
}

TEST(IsoSplitter, ArgumentsAndAFileThatIsNotThereYet) {
  CISOSplitter splitter;
  TsqSplitFrame f;
  uint8_t* data = nullptr;
  int len = 0;
  int remainder = 0;
  EXPECT_EQ(splitter.InputData(nullptr, nullptr, kTsqPathBytes, &remainder), TSQ_IE_BAD_ARG);
  EXPECT_EQ(splitter.GetFrame(nullptr, &data, &len), TSQ_IE_BAD_ARG);
  EXPECT_EQ(splitter.GetFrame(&f, &data, nullptr), TSQ_IE_BAD_ARG);
  EXPECT_EQ(splitter.GetFrame(&f, &data, &len), kSplitNoFrame);  // nothing open
  studio_test::TempDir dir;
  const std::string path = dir.File("late.mp4");
  const uint8_t* name = reinterpret_cast<const uint8_t*>(path.c_str());
  const int nameLen = static_cast<int>(path.size()) + 1;
  EXPECT_NE(splitter.InputData(nullptr, name, nameLen, &remainder), 0u);
  // A file without a moov box fails the same way, and is tried again.
  WriteFile(path, std::vector<uint8_t>(4096, 0));
  EXPECT_NE(splitter.InputData(nullptr, name, nameLen, &remainder), 0u);
  WriteFile(path, studio_test::ReadBytes(Media("mp4_faststart.mp4")));
  EXPECT_EQ(splitter.InputData(nullptr, name, nameLen, &remainder), 0u);
  EXPECT_EQ(splitter.GetFrame(&f, &data, &len), 0u);
}

// The demultiplexer's codes share numbers with the session's (its read
// failure is TSQ_IE_MORE_DATA's number): a file that cannot be opened, has
// no movie or damaged tables answers TSQ_IE_DEMUX, never a code that asks
// for more; a null path stays TSQ_IE_BAD_ARG.
TEST(IsoSplitter, DemultiplexerCodesBecomeTheSessions) {
  studio_test::TempDir dir;
  const std::string empty = dir.File("empty.mp4");
  WriteFile(empty, std::vector<uint8_t>(4096, 0));
  for (const std::string& path : {dir.File("missing.mp4"), empty, studio_test::MediaPath("hostile/stts_2p31.mp4"),
                                  studio_test::MediaPath("hostile/stts_max.mp4")}) {
    SCOPED_TRACE(path);
    CISOSplitter splitter;
    int remainder = 0;
    EXPECT_EQ(splitter.InputData(nullptr, reinterpret_cast<const uint8_t*>(path.c_str()),
                                 static_cast<int>(path.size()) + 1, &remainder),
              TSQ_IE_DEMUX);
  }
}

// A sample larger than the read buffer is left out and counted; the reading
// goes on with the next sample instead of trying the same one again.
TEST(IsoSplitter, SampleLargerThanTheBufferIsSkipped) {
  std::vector<uint8_t> file = studio_test::ReadBytes(Media("mp4_2997.mp4"));
  ASSERT_FALSE(file.empty());
  // The video track's sample sizes (its table comes first): the last picture,
  // the last sample of its chunk, grows beyond the buffer; the file grows so
  // that the sample lies inside it.
  const uint8_t tag[4] = {'s', 't', 's', 'z'};
  auto at = std::search(file.begin(), file.end(), tag, tag + 4);
  ASSERT_NE(at, file.end());
  const size_t table = static_cast<size_t>(at - file.begin());
  const uint32_t count = uint32_t(file[table + 12]) << 24 | file[table + 13] << 16 | file[table + 14] << 8 |
                         file[table + 15];
  ASSERT_EQ(count, 60u);
  const size_t entry = table + 16 + 4 * (count - 1);
  const uint32_t big = kIsoSplitBuffer + 4096;
  for (int i = 0; i < 4; ++i) file[entry + i] = static_cast<uint8_t>(big >> (24 - 8 * i));
  file.resize(file.size() + big);
  studio_test::TempDir dir;
  const std::string path = dir.File("big.mp4");
  WriteFile(path, file);

  CISOSplitter splitter;
  Counts n = ReadAll(splitter, path);
  EXPECT_EQ(n.video, 59u);
  EXPECT_EQ(n.audio, 75u);
  EXPECT_TRUE(n.status.ended);
  EXPECT_EQ(n.status.skipped, 1u);
}

}  // namespace
