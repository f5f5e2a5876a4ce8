// The program-stream source: plain streams with a map against ffprobe's key
// frames, the running wall-clock time, and streams it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "container/container_result.h"
#include "container/file_manager.h"
#include "container/ps_source.h"
#include "container/tests/box_builders.h"
#include "container/tests/stream_builders.h"
#include "container/tests/stream_reading.h"

namespace {

using namespace gorvel;
using namespace container_test;

TEST(PsSource, PlainStreamsIndexAsFfprobeSees) {
  for (const char* name : {"ps_h264_mp2.mpg", "ps_mpeg2_mp2.mpg"}) {
    SCOPED_TRACE(name);
    const std::string path = ContainerMedia(name);
    std::vector<uint32_t> pts;
    std::vector<size_t> keys;
    const Json::Value packets = LoadJson(path + ".packets.json")["packets"];
    for (const Json::Value& p : packets) {
      if (p["stream_index"].asInt() != 0) continue;
      if (p["flags"].asString().find('K') != std::string::npos) keys.push_back(pts.size());
      // A packet that shares its PES packet with the one before has no time.
      const std::string t = p["pts_time"].asString();
      pts.push_back(t.empty() ? 0 : static_cast<uint32_t>(std::llround(std::stod(t) * 90000) / 90));
    }
    ASSERT_FALSE(keys.empty());

    CFileManager manager;
    ASSERT_EQ(manager.DetectContainer(path.c_str()), 0);
    ASSERT_EQ(manager.ContainerKind(), 2u);
    CMPEG2PSSource source;
    ASSERT_EQ(source.Init(), 0);
    source.SetMediaHeader(manager.MediaHeader());
    SourceStreamInfo info{};
    ASSERT_EQ(source.Open(path.c_str(), &info, 0, 0), 0);
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
    const SourceVideoEntry& v = *info.video[0];
    EXPECT_EQ(v.startMs, pts[keys[0]]);
    EXPECT_EQ(v.firstFrame, kSourceUnknown);
    EXPECT_EQ(v.lastFrame, kSourceUnknown);

    std::vector<KeyFrameEntry> entries;
    ASSERT_TRUE(IndexKeyFrames(source, &entries));
    const int count = static_cast<int>(entries.size());
    // Key pictures are found where they begin, also inside a PES packet of
    // the picture before (the MPEG-2 stream here).
    ASSERT_EQ(entries.size(), keys.size());
    const Bytes file = ReadBytes(path);
    for (size_t k = 0, key = 0; k < static_cast<size_t>(count); ++k) {
      const KeyFrameEntry* e = &entries[k];
      while (key < keys.size() && pts[keys[key]] - v.startMs < e->timeMs) ++key;
      ASSERT_LT(key, keys.size()) << k;
      EXPECT_EQ(e->timeMs, pts[keys[key]] - v.startMs) << k;
      if (k == 0) {
        EXPECT_EQ(e->frame, 1u);  // counted from the first I picture
      }
      ASSERT_LT(e->offset + 4, file.size());
      EXPECT_EQ(Bytes(file.begin() + e->offset, file.begin() + e->offset + 3), Bytes({0, 0, 1}));
    }
    int a, b, c, d;
    ASSERT_EQ(source.GetIndexState(&a, &b, &c, &d), 0);
    EXPECT_EQ(a, 1);
    // Every picture from the first key picture on is counted.
    EXPECT_EQ(c, static_cast<int>(pts.size() - keys[0]));
  }
}

TEST(PsSource, StreamsWithoutAMapDoNotOpen) {
  TempDir dir;
  const std::string path = dir.File("nomap.mpg");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-t", "1", "-c:v",
                                    "mpeg2video", "-f", "vob", path}),
            0);
  CMPEG2PSSource source;
  ASSERT_EQ(source.Init(), 0);
  SourceStreamInfo info{};
  EXPECT_EQ(source.Open(path.c_str(), &info, 0, 0), kCntRefused);
  Bytes small = ReadBytes(path);
  small.resize(600);
  WriteBytes(path, small);
  EXPECT_EQ(source.Open(path.c_str(), &info, 0, 0), kCntRefused);
}

TEST(PsSource, RunningTimeCarries) {
  struct Case {
    KeyFrameTime from;
    uint32_t ms;
    KeyFrameTime to;
  };
  const Case cases[] = {
      {{2016, 2, 0, 28, 23, 59, 59, 980}, 40, {2016, 2, 0, 29, 0, 0, 0, 20}},   // a leap year
      {{2015, 2, 0, 28, 23, 59, 59, 980}, 40, {2015, 3, 0, 1, 0, 0, 0, 20}},    // and a common one
      {{2000, 2, 0, 28, 23, 59, 59, 980}, 40, {2000, 2, 0, 29, 0, 0, 0, 20}},   // every 400 years
      {{2100, 2, 0, 28, 23, 59, 59, 980}, 40, {2100, 3, 0, 1, 0, 0, 0, 20}},    // not every 100
      {{2015, 12, 0, 31, 23, 59, 59, 980}, 40, {2016, 1, 0, 1, 0, 0, 0, 20}},   // the year
      {{2015, 4, 0, 30, 23, 59, 59, 999}, 1, {2015, 5, 0, 1, 0, 0, 0, 0}},      // a 30-day month
      {{2015, 6, 0, 10, 10, 10, 10, 300}, 0, {2015, 6, 0, 10, 10, 10, 10, 300}},
  };
  for (const Case& c : cases) {
    KeyFrameTime t = c.from;
    AdvanceAbsoluteTime(&t, c.ms);
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds}),
              std::vector<int>({c.to.year, c.to.month, c.to.day, c.to.hour, c.to.minute, c.to.second,
                                c.to.milliseconds}))
        << c.from.year << "-" << c.from.month << "-" << c.from.day;
  }
}

}  // namespace
