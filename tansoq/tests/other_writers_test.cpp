// Files other programs write (writers/ of the media set) converted to MP4
// through the TSQ_ functions and read back by ffprobe and ffmpeg: two video
// tracks of which the first is the enabled one, M2TS (192-byte packets), PCM
// sound in QuickTime (left out, as no decoder here takes it), two transport
// streams joined end to end (the time stamps jump back), and transport and
// program streams whose sound starts 0.52 s before the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "studio_test.h"
#include "tansoq.h"
#include "testkit/media_check.h"
#include "testkit/session_watch.h"

namespace {

using namespace tsqtest;
using studio_test::TempDir;

std::string Writers(const std::string& name) { return studio_test::MediaPath("writers/" + name); }

// H.264 at the source's size and rate with AAC sound, into MP4.
TsqMediaInfo Mp4Target() {
  TsqMediaInfo t{};
  t.systemFormat = TSQ_FORMAT_MP4;
  t.videoCount = 1;
  t.audioCount = 1;
  t.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, 0.0f, 0, 0};
  t.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 48000, 64000};
  return t;
}

// Converts source into out: the start's and the run's codes.
void Convert(const std::string& source, const std::string& out, uint32_t* started, uint32_t* ended) {
  Handle s;
  Watch watch;
  TsqMediaInfo target = Mp4Target();
  TsqTargetOption option{1, 10, {}};
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
  ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &Watch::OnMessage, &watch), TSQ_OK);
  *started = TSQ_Start(s.h, source.c_str(), out.c_str());
  *ended = *started;
  if (*started != TSQ_OK) return;
  ASSERT_TRUE(watch.Wait());
  EXPECT_EQ(TSQ_Stop(s.h), watch.error);
  *ended = watch.error;
}

// ffprobe's presentation times (s) of a movie's pictures, in stored order.
std::vector<double> PictureTimes(const std::string& movie) {
  std::string text;
  studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                           "-of", "csv=p=0", movie},
                          &text);
  std::vector<double> times;
  size_t at = 0;
  while (at < text.size()) {
    const size_t eol = text.find('\n', at);
    const std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    if (!line.empty()) times.push_back(std::atof(line.c_str()));
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return times;
}

// Each source converts: every picture of the enabled video track at its
// size, and the sound where the source has sound a decoder here takes (not
// ffmpeg's M2TS sound, whose stream type names no coding, nor 16-bit PCM
// in QuickTime: both are left out).
TEST(OtherWriters, ConvertToMp4) {
  struct Case {
    const char* name;
    uint32_t width, height, pictures;
    bool sound;
  };
  for (const Case& c : {Case{"two_video.mp4", 320, 240, 25, true}, Case{"two_video_444.mp4", 320, 240, 25, true},
                        Case{"two_video_second.mp4", 320, 240, 25, true},
                        Case{"camera_aac.m2ts", 320, 240, 50, true}, Case{"camera.m2ts", 320, 240, 50, false},
                        Case{"pcm.mov", 320, 240, 50, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = Writers(c.name), out = dir.File("out.mp4");
    Handle probe;
    TsqMediaInfo info{};
    ASSERT_EQ(TSQ_GetFileInfo(probe.h, source.c_str(), &info), TSQ_OK);
    ASSERT_EQ(info.videoCount, 1u);
    EXPECT_EQ(info.video[0].width, c.width);
    EXPECT_EQ(info.video[0].height, c.height);
    uint32_t started = 0, ended = 0;
    ASSERT_NO_FATAL_FAILURE(Convert(source, out, &started, &ended));
    ASSERT_EQ(started, TSQ_OK);
    ASSERT_EQ(ended, TSQ_OK);
    EXPECT_EQ(FfmpegDecodeMessages(out), "");
    const auto video = ProbeFacts(out, "v:0");
    EXPECT_EQ(ProbeNumber(video, "width"), c.width);
    EXPECT_EQ(ProbeNumber(video, "height"), c.height);
    EXPECT_EQ(ProbeNumber(video, "nb_frames"), c.pictures);
    if (c.sound) EXPECT_NEAR(ProbeNumber(ProbeFacts(out, "a:0"), "duration"), c.pictures / 25.0, 0.1);
  }
}

// Two transport streams of 1.6 s joined end to end: every picture goes out
// with rising times, the second stream's behind the first's, and the sound
// lasts as long as the pictures.
TEST(OtherWriters, JoinedTransportStreamsKeepEveryPicture) {
  TempDir dir;
  const std::string source = Writers("joined.ts"), out = dir.File("out.mp4");
  uint32_t started = 0, ended = 0;
  ASSERT_NO_FATAL_FAILURE(Convert(source, out, &started, &ended));
  ASSERT_EQ(started, TSQ_OK);
  ASSERT_EQ(ended, TSQ_OK);
  const std::vector<double> times = PictureTimes(out);
  EXPECT_EQ(times.size(), 80u);
  std::vector<double> shown = times;
  std::sort(shown.begin(), shown.end());
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1] + 0.02) << "picture " << i;
  ASSERT_FALSE(shown.empty());
  EXPECT_NEAR(shown.back() - shown.front(), 3.16, 0.1);
  const auto video = ProbeFacts(out, "v:0"), sound = ProbeFacts(out, "a:0");
  EXPECT_NEAR(ProbeNumber(sound, "duration"), ProbeNumber(video, "duration"), 0.15);
}

// Sound 0.52 s ahead of the first picture: the movie's sound starts 0.52 s
// before its pictures, as the source's does, and lasts as long.
TEST(OtherWriters, SoundAheadOfThePicturesIsKept) {
  for (const char* name : {"lead.ts", "lead.mpg"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string source = Writers(name), out = dir.File("out.mp4");
    uint32_t started = 0, ended = 0;
    ASSERT_NO_FATAL_FAILURE(Convert(source, out, &started, &ended));
    ASSERT_EQ(started, TSQ_OK);
    ASSERT_EQ(ended, TSQ_OK);
    const auto video = ProbeFacts(out, "v:0"), sound = ProbeFacts(out, "a:0");
    EXPECT_NEAR(ProbeNumber(sound, "duration"), 2.52, 0.1);
    const std::vector<double> times = PictureTimes(out);
    ASSERT_FALSE(times.empty());
    const double first = *std::min_element(times.begin(), times.end());
    // Where the source's first picture is shown, ahead of it the sound alone
    // (or black pictures in front of it).
    EXPECT_NEAR(ProbeNumber(video, "start_time") + ProbeNumber(video, "duration"),
                ProbeNumber(sound, "start_time") + 2.52, 0.1);
    EXPECT_LE(first, 0.6);
  }
}

}  // namespace
