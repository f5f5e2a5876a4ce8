// Files other programs write (writers/ of the media set) through the exported
// functions: two video tracks of which the first is the enabled one, PCM
// sound in QuickTime (which the engine cannot decode), a stream copy whose
// last two pictures lie 160 ms apart, and transport and program
// streams whose sound starts 0.52 s before their pictures. Each is probed,
// taken whole onto the timeline and exported; the movie is read by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "export_wait.h"
#include "kestrin.h"
#include "studio_test.h"

using namespace studio_test;

namespace {

std::string Writers(const std::string& name) { return MediaPath("writers/" + name); }

// ffprobe's facts of a movie's video stream.
std::map<std::string, std::string> VideoFacts(const std::string& movie) {
  std::string text;
  RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,duration",
              "-of", "default=noprint_wrappers=1", movie},
             &text);
  std::map<std::string, std::string> facts;
  size_t at = 0;
  while (at < text.size()) {
    const size_t eol = text.find('\n', at);
    const std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return facts;
}

// The whole clip exported alone into dir: the probe's record in *info.
::testing::AssertionResult ExportWhole(const std::string& clip, const TempDir& dir, const std::string& movie,
                                       KST_MEDIA_INFOR* info) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  if (!h) return ::testing::AssertionFailure() << "no engine";
  *info = KST_MEDIA_INFOR{};
  uint32_t r = KST_Edt_SetTempFilePath(h, dir.path().c_str());
  if (r == KST_OK) r = KST_Edt_GetSourceMediaInfor(h, clip.c_str(), info);
  if (r == KST_OK) r = AppendVideo(h, clip, info->duration);
  if (r != KST_OK) {
    KST_Sys_DestroyHandle(h);
    return ::testing::AssertionFailure() << clip << " answered " << r;
  }
  return ExportAndClose(h, movie);
}

// The RMS level of samples [from, to) s of a movie's sound, mono at 48 kHz.
double SoundLevel(const TempDir& dir, const std::string& movie, double from, double to) {
  const std::string pcm = dir.File("movie.pcm");
  EXPECT_EQ(RunFfmpeg({"-i", movie, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", pcm}), 0);
  const std::vector<int16_t> sound = ReadPcm16(pcm);
  const size_t a = static_cast<size_t>(from * 48000), b = std::min(sound.size(), static_cast<size_t>(to * 48000));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += double(sound[i]) * sound[i];
  return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

// The first video track is enabled, the second (160x120; in one clip 4:4:4,
// which no decoder here takes) is not: the probe describes the enabled one
// and the movie shows it.
TEST(OtherWriters, TwoVideoTracksExportTheEnabledOne) {
  for (const char* name : {"two_video.mp4", "two_video_444.mp4"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string movie = dir.File("movie.mp4");
    KST_MEDIA_INFOR info{};
    ASSERT_TRUE(ExportWhole(Writers(name), dir, movie, &info));
    EXPECT_EQ(info.video[0].width, 320);
    EXPECT_EQ(info.video[0].height, 240);
    EXPECT_EQ(info.video[0].reserved1, 0u);
    const auto facts = VideoFacts(movie);
    // The movie keeps the clip's shape (4:3) at its own size.
    const double w = std::atof(facts.at("width").c_str()), h = std::atof(facts.at("height").c_str());
    EXPECT_GT(w, 160.0);
    EXPECT_NEAR(w / h, 4.0 / 3.0, 0.02);
  }
}

// 16-bit PCM in QuickTime: the probe says the sound will not be heard, and
// the clip still imports and exports its pictures; a clip with AAC says
// nothing of the kind.
TEST(OtherWriters, PcmSoundInQuickTimeIsReportedNotHeard) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  KST_MEDIA_INFOR info{};
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h, Writers("pcm.mov").c_str(), &info), KST_OK);
  EXPECT_EQ(info.audioCount, 0u);
  EXPECT_EQ(info.video[0].reserved1, KST_VIDEO_SOUND_NOT_HEARD);
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h, Writers("two_video.mp4").c_str(), &info), KST_OK);
  EXPECT_EQ(info.audioCount, 1u);
  EXPECT_EQ(info.video[0].reserved1, 0u);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);

  TempDir dir;
  const std::string movie = dir.File("movie.mp4");
  ASSERT_TRUE(ExportWhole(Writers("pcm.mov"), dir, movie, &info));
  EXPECT_NEAR(std::atof(VideoFacts(movie).at("duration").c_str()), info.duration / 1000.0, 0.1);
}

// ffmpeg's stream copy from inside a group of pictures: its last two
// pictures lie 160 ms apart (the copy ends inside a B pyramid).
// The file is not damaged: the export holds the last picture over the gap.
TEST(OtherWriters, TrimmedCopyExports) {
  TempDir dir;
  const std::string movie = dir.File("movie.mp4");
  KST_MEDIA_INFOR info{};
  ASSERT_TRUE(ExportWhole(Writers("trim.mov"), dir, movie, &info));
  EXPECT_NEAR(std::atof(VideoFacts(movie).at("duration").c_str()), info.duration / 1000.0, 0.1);
}

// Sound 0.52 s ahead of the first picture: the clip lasts from the sound's
// start, and the movie plays that sound (a 440 Hz tone) from its start, under
// black pictures, as it does for an MP4 file whose pictures start late.
TEST(OtherWriters, SoundAheadOfThePicturesIsHeard) {
  for (const char* name : {"lead.ts", "lead.mpg"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string movie = dir.File("movie.mp4");
    KST_MEDIA_INFOR info{};
    ASSERT_TRUE(ExportWhole(Writers(name), dir, movie, &info));
    EXPECT_NEAR(info.duration, 2520.0, 41.0);
    EXPECT_GT(SoundLevel(dir, movie, 0.05, 0.45), 1000.0);
    EXPECT_GT(SoundLevel(dir, movie, 1.0, 2.0), 1000.0);
  }
}

}  // namespace
