// The AVI muxer against ffprobe and ffmpeg: stream copy out of our files
// gives back the H.264 and A-law bytes that went in, durations and counts are
// as written, and split files are each a valid AVI file that starts with a
// key picture.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/byte_order.h"
#include "mux/avi_muxer.h"
#include "mux/muxer_host.h"
#include "mux/tests/coded_media.h"
#include "studio_test.h"
#include "testkit/media_check.h"

namespace {

using codedtest::Bytes;
using codedtest::CodedFrame;

// Feeds coded H.264 pictures and A-law blocks to the AVI muxer, finishes the target and then
// examines the files left in a temporary folder. Target describes the streams at opening and Frame
// each input, and the two agree in codec, size and rate. The tests that follow pictures across
// files collect the bytes they put in and compare them with the stream copies joined in file
// order, which catches a lost, repeated or swapped picture. Where files are split, FixedTime
// replaces the clock so that their names can be foretold.
TsqMediaInfo Target(uint32_t audioCodec) {
  TsqMediaInfo t{};
  t.systemFormat = TSQ_FORMAT_AVI;
  t.videoCount = 1;
  t.video[0].codec = TSQ_VIDEO_H264;
  t.video[0].width = 352;
  t.video[0].height = 288;
  t.video[0].frameRate = 25;
  if (audioCodec) {
    t.audioCount = 1;
    t.audio[0].codec = audioCodec;
    t.audio[0].channels = 1;
    t.audio[0].bitsPerSample = 16;
    t.audio[0].sampleRate = 8000;
    t.audio[0].bitrate = 64000;
  }
  return t;
}

// Fills in both the picture and the sound fields whatever the type is; frameType says which kind
// the data are. The width can differ from the target's to provoke a change of picture size.
TsqMuxFrame Frame(uint32_t type, uint32_t ts, uint16_t width = 352) {
  TsqMuxFrame f{};
  f.systemFormat = TSQ_FORMAT_AVI;
  f.videoCodec = TSQ_VIDEO_H264;
  f.audioCodec = TSQ_AUDIO_G711A;
  f.frameType = type;
  f.timeStamp = ts;
  f.width = width;
  f.height = 288;
  f.frameRate = 25;
  f.channels = 1;
  f.bitsPerSample = 16;
  f.sampleRate = 8000;
  f.bitrate = 64000;
  return f;
}

// The unit's key flag decides the frame type, and with it where the muxer may start a file on a
// key picture.
TsqResult PutVideo(CAVIMuxer& m, const CodedFrame& u, uint32_t ts, uint16_t width = 352) {
  const TsqMuxFrame f = Frame(u.key ? TSQ_FRAME_I : TSQ_FRAME_P, ts, width);
  return m.InputFrame(&f, u.data.data(), static_cast<uint32_t>(u.data.size()));
}

// A stream of one kind copied out of a file by ffmpeg ("v" or "a").
Bytes StreamCopy(const std::string& file, const std::string& kind, const std::string& format) {
  // The program's result is not examined here: a copy that failed shows up as a byte difference in
  // the caller.
  std::string out;
  // -copyinkf: a split file may start with pictures that are no key pictures.
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:" + kind, "-c", "copy", "-copyinkf",
                           "-f", format, "-"},
                          &out);
  return Bytes(out.begin(), out.end());
}

std::vector<std::string> AviFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".avi") == 0) names.push_back(n);
    }
    closedir(d);
  }
  // readdir gives no fixed order. Sorted as text, "cap.avi" comes before "cap_..." because '.'
  // sorts before '_', so the first file leads. The trailing numbers follow in order only up to _9,
  // since _10 would sort before _2. A folder that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// tm counts years from 1900 and months from 0, so this is 7 March 2015, 09:05:01, seen in file
// names as 20150307_090501.
std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 115;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 1;
  return t;
}

// Every idx1 entry of an AVI file points at a chunk of its id and size.
void ExpectIndexPointsAtChunks(const Bytes& file, size_t entries) {
  // The layout is fixed: the headers fill the file up to byte 8200, where the "movi" id stands
  // with its list size in the 4 bytes before it. The ASSERTs come before the reads they guard, so
  // a short file ends the check instead of being read past its end.
  ASSERT_GT(file.size(), 8204u);
  ASSERT_EQ(std::string(file.begin() + 8200, file.begin() + 8204), "movi");
  const size_t movi = 8200;
  const uint32_t moviSize = formats::LoadLE32(file.data() + 8196);
  // The list size counts from the "movi" id itself, so adding it to 8200 lands on the index behind
  // the list.
  const size_t idx = 8200 + moviSize;
  ASSERT_LE(idx + 8, file.size());
  ASSERT_EQ(std::string(file.begin() + idx, file.begin() + idx + 4), "idx1");
  const uint32_t indexSize = formats::LoadLE32(file.data() + idx + 4);
  ASSERT_EQ(indexSize, entries * 16);
  ASSERT_EQ(idx + 8 + indexSize, file.size());
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = file.data() + idx + 8 + i * 16;
    // An entry is 16 bytes: id, flags, offset, size. The offset counts from the "movi" id, so a
    // first chunk directly behind that id has offset 4 and lies at byte 8204.
    const size_t at = movi + formats::LoadLE32(e + 8);
    ASSERT_LE(at + 8, file.size());
    EXPECT_EQ(formats::LoadLE32(file.data() + at), formats::LoadLE32(e)) << "entry " << i;
    EXPECT_EQ(formats::LoadLE32(file.data() + at + 4), formats::LoadLE32(e + 12)) << "entry " << i;
  }
}

TEST(AviMuxer, StreamCopyGivesBackTheVideoAndSoundByteForByte) {
  studio_test::TempDir tmp;
  const std::string path = tmp.File("clip.avi");
  const std::vector<CodedFrame> units = codedtest::H264Units();
  const std::vector<Bytes> blocks = codedtest::AlawBlocks();
  ASSERT_EQ(units.size(), 30u);
  CAVIMuxer m;
  const TsqMediaInfo target = Target(TSQ_AUDIO_G711A);
  ASSERT_EQ(m.OpenTarget(&target, path.c_str()), TSQ_IE_OK);
  // Each picture (40 ms) with the two blocks of sound (20 ms each) after it.
  Bytes video, sound;
  for (size_t i = 0; i < units.size(); ++i) {
    ASSERT_EQ(PutVideo(m, units[i], static_cast<uint32_t>(i * 40)), TSQ_IE_OK);
    video.insert(video.end(), units[i].data.begin(), units[i].data.end());
    // Picture i covers 40 ms and so takes blocks 2i and 2i + 1: picture 3, at 120 ms, is followed
    // by the blocks of 120 and 140 ms. A-law has one byte per sample, so 20 ms at 8000 Hz are 160
    // bytes.
    for (size_t b = 2 * i; b < 2 * i + 2; ++b) {
      const TsqMuxFrame f = Frame(TSQ_FRAME_AUDIO, static_cast<uint32_t>(b * 20));
      ASSERT_EQ(m.InputFrame(&f, blocks[b].data(), 160), TSQ_IE_OK);
      sound.insert(sound.end(), blocks[b].begin(), blocks[b].end());
    }
  }
  ASSERT_EQ(m.FinishTarget(), TSQ_IE_OK);

  EXPECT_EQ(tsqtest::FfmpegDecodeMessages(path), "");
  auto v = tsqtest::ProbeFacts(path, "v:0");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "352");
  EXPECT_EQ(v["height"], "288");
  EXPECT_EQ(v["r_frame_rate"], "25/1");
  EXPECT_EQ(v["nb_frames"], "30");
  // 30 pictures of 40 ms each.
  EXPECT_NEAR(tsqtest::ProbeNumber(v, "duration"), 1.2, 0.001);
  auto a = tsqtest::ProbeFacts(path, "a:0");
  EXPECT_EQ(a["codec_name"], "pcm_alaw");
  EXPECT_EQ(a["sample_rate"], "8000");
  EXPECT_EQ(a["channels"], "1");
  // The length in samples (1.2 s at 8000 Hz), as ffmpeg's own writer states it.
  EXPECT_EQ(a["nb_frames"], "9600");
  EXPECT_TRUE(StreamCopy(path, "v", "h264") == video) << "the H.264 bytes differ";
  EXPECT_TRUE(StreamCopy(path, "a", "alaw") == sound) << "the A-law bytes differ";
  // Odd-sized pictures are padded; the index accounts for the pad bytes.
  ExpectIndexPointsAtChunks(studio_test::ReadBytes(path), 90);
}

// Files made by a limit: each starts with a key picture, and together they
// hold every picture once, in order.
struct SplitCase {
  const char* name;
  // A 0 lies below the range of its limit and leaves it at the default, so each case tests one
  // limit alone.
  uint32_t sizeBytes, timeMs;
  // A limit takes effect at the next key picture, and those come every 10. At about 4608 bytes a
  // picture, 1 MiB is passed near picture 227, so the switch falls on 230. Picture 200 comes at
  // exactly 8000 ms and still belongs to the first file; the switch follows at 210. The last file
  // takes what remains of the 600.
  std::vector<size_t> pictures;  // per file
};

class AviSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(AviSplit, EachFileIsValidAndStartsWithAKeyPicture) {
  const SplitCase& c = GetParam();
  studio_test::TempDir tmp;
  const std::vector<CodedFrame> units = codedtest::H264Units();
  ASSERT_EQ(units.size(), 30u);
  CAVIMuxer m;
  const TsqMediaInfo target = Target(0);
  ASSERT_EQ(m.OpenTarget(&target, tmp.File("trip.avi").c_str()), TSQ_IE_OK);
  m.SetSwitchLimits(c.sizeBytes, c.timeMs);
  m.SetClock(FixedTime);
  std::vector<std::string> announced;
  // Set after OpenTarget and still expected to hear of the first file, because that file is not
  // made until the first frame arrives.
  m.SetFileNameCallback([](const char* p, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(p); },
                        &announced);
  Bytes all;
  // Repeats the 30 coded pictures 20 times with time stamps that keep rising, 24 seconds in all,
  // enough to pass each limit twice.
  for (size_t i = 0; i < 600; ++i) {
    const CodedFrame& u = units[i % 30];
    ASSERT_EQ(PutVideo(m, u, static_cast<uint32_t>(i * 40)), TSQ_IE_OK) << i;
    all.insert(all.end(), u.data.begin(), u.data.end());
  }
  ASSERT_EQ(m.FinishTarget(), TSQ_IE_OK);

  std::vector<std::string> expected = {tmp.File("trip.avi")};
  // The first file keeps the name it was given; split files add the time and a number from 0. With
  // the clock standing still, only that number tells them apart.
  for (size_t n = 1; n < c.pictures.size(); ++n) {
    expected.push_back(tmp.File("trip_20150307_090501_" + std::to_string(n - 1) + ".avi"));
  }
  EXPECT_EQ(announced, expected);
  ASSERT_EQ(AviFiles(tmp.path()).size(), c.pictures.size());
  Bytes joined;
  for (size_t n = 0; n < expected.size(); ++n) {
    EXPECT_EQ(tsqtest::FfmpegDecodeMessages(expected[n]), "") << expected[n];
    auto v = tsqtest::ProbeFacts(expected[n], "v:0");
    EXPECT_EQ(tsqtest::ProbeNumber(v, "nb_frames"), static_cast<double>(c.pictures[n])) << expected[n];
    const Bytes part = StreamCopy(expected[n], "v", "h264");
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(joined == all) << "the split files do not hold the pictures once each, in order";
}

// The stream is 138,250 bytes per 30 pictures (a key picture every 10).
INSTANTIATE_TEST_SUITE_P(
    Limits, AviSplit,
    testing::Values(SplitCase{"size_1MiB", 1048576, 0, {230, 230, 140}},
                    SplitCase{"time_8s", 0, 8000, {210, 210, 180}}),
    [](const testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

TEST(AviMuxer, ANewPictureSizeStartsANewFile) {
  studio_test::TempDir tmp;
  const std::vector<CodedFrame> units = codedtest::H264Units();
  CAVIMuxer m;
  const TsqMediaInfo target = Target(0);
  ASSERT_EQ(m.OpenTarget(&target, tmp.File("size.avi").c_str()), TSQ_IE_OK);
  m.SetClock(FixedTime);
  // The width changes at picture 10, which is a key picture. The time stamps stay 0 so that no
  // time limit can cause the split. Only the frame's stated width changes, not the coded data, so
  // the test reads the width in the file header instead of asking ffprobe.
  for (size_t i = 0; i < 20; ++i) ASSERT_EQ(PutVideo(m, units[i], 0, i < 10 ? 352 : 320), TSQ_IE_OK);
  ASSERT_EQ(m.FinishTarget(), TSQ_IE_OK);
  EXPECT_EQ(AviFiles(tmp.path()), (std::vector<std::string>{"size.avi", "size_20150307_090501_0.avi"}));
  const Bytes second = studio_test::ReadBytes(tmp.File("size_20150307_090501_0.avi"));
  ASSERT_GT(second.size(), 72u);
  EXPECT_EQ(formats::LoadLE32(second.data() + 64), 320u);  // avih width
}

// A file that reaches the size cap between key pictures is closed whole; the
// pictures after it go to the next split file instead of replacing it.
TEST(AviMuxer, FramesAfterTheSizeCapGoToTheNextSplitFile) {
  studio_test::TempDir tmp;
  const std::vector<CodedFrame> units = codedtest::H264Units();
  CAVIMuxer m(30000);  // the cap is passed inside the first group of pictures
  const TsqMediaInfo target = Target(0);
  const std::string first = tmp.File("cap.avi");
  ASSERT_EQ(m.OpenTarget(&target, first.c_str()), TSQ_IE_OK);
  m.SetClock(FixedTime);
  size_t inFirst = 0;
  Bytes all;
  for (size_t i = 0; i < 30; ++i) {
    ASSERT_EQ(PutVideo(m, units[i], static_cast<uint32_t>(i * 40)), TSQ_IE_OK);
    all.insert(all.end(), units[i].data.begin(), units[i].data.end());
    // CurrentPath after each call shows which file took the picture, so inFirst ends as the number
    // of pictures in the first file.
    if (m.CurrentPath() == first) inFirst = i + 1;
  }
  ASSERT_EQ(m.FinishTarget(), TSQ_IE_OK);
  const std::vector<std::string> files = AviFiles(tmp.path());
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files[0], "cap.avi");
  // Key pictures come every 10, so a multiple of 10 would mean an ordinary switch at a key picture
  // and the cap would go untested.
  EXPECT_NE(inFirst % 10, 0u) << "the cap should fall between key pictures";
  auto v = tsqtest::ProbeFacts(first, "v:0");
  EXPECT_EQ(tsqtest::ProbeNumber(v, "nb_frames"), static_cast<double>(inFirst));
  Bytes joined;
  for (const std::string& f : files) {
    const Bytes part = StreamCopy(tmp.File(f), "v", "h264");
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(joined == all) << "pictures were lost at the size cap";
}

TEST(AviMuxer, SwitchLimitsOutsideTheirRangesAreIgnored) {
  struct Case {
    uint32_t size, time;
    uint32_t wantSize, wantSeconds;
  };
  // The cases sit at the edges: 1048576 bytes and 7200000 ms are taken, while 1048575 and 7999
  // leave the defaults. The time limit is kept in whole seconds, so 8999 ms become 8. An ignored
  // value still returns TSQ_IE_OK.
  const Case cases[] = {
      {2047u << 20, 600000, CAVIMuxer::kMaxFileBytes, 600},
      {50u << 20, 7200000, 50u << 20, 7200},
      {1048575, 7999, CAVIMuxer::kMaxFileBytes, 7200},
      {1048576, 8999, 1048576, 8},
  };
  for (const Case& c : cases) {
    CAVIMuxer m;
    EXPECT_EQ(m.SetSwitchLimits(c.size, c.time), TSQ_IE_OK);
    EXPECT_EQ(m.SizeLimit(), c.wantSize) << c.size;
    EXPECT_EQ(m.TimeLimitSeconds(), c.wantSeconds) << c.time;
  }
}

TEST(AviMuxer, HostTakesAviTargetsOfOneStreamOfEachKind) {
  studio_test::TempDir tmp;
  const std::string path = tmp.File("host.avi");
  struct Case {
    uint32_t videoCodec, audioCount;
    TsqResult want;
  };
  const Case cases[] = {
      {TSQ_VIDEO_H264, 1, TSQ_IE_OK},
      {TSQ_VIDEO_H264_OLD, 1, TSQ_IE_OK},
      {TSQ_VIDEO_H264, 2, TSQ_IE_UNSUPPORTED},
      {TSQ_VIDEO_MPEG2, 1, TSQ_IE_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    CMuxerHost host;
    TsqMediaInfo t = Target(TSQ_AUDIO_G711A);
    t.video[0].codec = c.videoCodec;
    t.audioCount = c.audioCount;
    // The second sound stream is a valid copy of the first, so a refusal can only come from the
    // count of streams.
    t.audio[1] = t.audio[0];
    EXPECT_EQ(host.OpenTarget(&t, path.c_str()), c.want) << c.videoCodec << " " << c.audioCount;
  }
  // Nothing is made before the first frame.
  EXPECT_TRUE(AviFiles(tmp.path()).empty());
}

}  // namespace
