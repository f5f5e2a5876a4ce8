// Exports checked from outside: a clip with a flash and a beep at known times
// keeps picture and sound together through the whole road, clips whose
// tracks start late keep them where ffmpeg has them, a target that
// fills up fails with a clear code and leaves an existing file as it was, and
// the sound keeps both sides of a stereo source and fades music on time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export_wait.h"
#include "flash_beep.h"
#include "kestrin.h"
#include "studio_test.h"

using namespace studio_test;
using flash_beep::MakeFlashClip;

namespace {

// Builds a timeline of the clip cut into slices of equal length, end to end,
// and starts exporting it to target.
uint32_t StartExport(KST_HANDLE h, const std::string& clip, uint32_t clipMs, uint32_t slices,
                     const std::string& target) {
  for (uint32_t i = 0; i < slices; ++i) {
    KST_VIDEO_SLICE_INFOR v{};
    v.path = const_cast<char*>(clip.c_str());
    v.inPoint = clipMs / slices * i;
    v.duration = clipMs / slices;
    v.volume = 128;
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
    if (KST_Edt_InsertSlice(h, 0, -1, &slice) != KST_OK) return ~0u;
  }
  if (KST_Edt_Stop(h) != KST_OK) return ~0u;
  return KST_Mux_Start(h, target.c_str(), 0);
}

struct PictureLevel {
  double time;     // seconds, on the file's clock
  uint32_t level;  // mean brightness, 0 .. 255
};

// Every picture of a file that ffmpeg gives a time with that time and its
// mean brightness.
std::vector<PictureLevel> PictureLevels(const TempDir& dir, const std::string& path) {
  std::string times;
  EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                        "frame=best_effort_timestamp_time", "-of", "csv=p=0", path},
                       &times),
            0);
  const std::string gray = dir.File("gray.raw");
  EXPECT_EQ(RunFfmpeg({"-i", path, "-map", "0:v", "-vf", "scale=16:16,format=gray", "-fps_mode", "passthrough",
                       "-f", "rawvideo", gray}),
            0);
  const Bytes pixels = ReadBytes(gray);
  std::istringstream lines(times);
  std::vector<PictureLevel> levels;
  std::string line;
  for (size_t n = 0; std::getline(lines, line) && (n + 1) * 256 <= pixels.size();) {
    if (line.empty()) continue;  // side data of a picture, not a picture
    long sum = 0;
    for (size_t i = 0; i < 256; ++i) sum += pixels[n * 256 + i];
    // A picture the end of the stream gives reads N/A.
    if (std::isdigit(static_cast<unsigned char>(line[0]))) {
      levels.push_back({std::atof(line.c_str()), static_cast<uint32_t>(sum / 256)});
    }
    ++n;
  }
  return levels;
}

// Times (seconds) where the pictures of a file turn bright: each flash once,
// also when another frame rate repeats its picture.
std::vector<double> FlashTimes(const TempDir& dir, const std::string& path) {
  std::vector<double> flashes;
  bool bright = false;
  for (const PictureLevel& p : PictureLevels(dir, path)) {
    if (p.level > flash_beep::kFlashLuma && !bright) flashes.push_back(p.time);
    bright = p.level > flash_beep::kFlashLuma;
  }
  return flashes;
}

// Times (seconds, on the file's clock) where a beep starts after silence.
std::vector<double> BeepTimes(const TempDir& dir, const std::string& path) {
  const std::string pcm = dir.File("sound.pcm");
  // -copyts keeps the file's clock; first_pts=0 pads the sound from zero so a
  // sample's index is its time.
  EXPECT_EQ(RunFfmpeg({"-copyts", "-i", path, "-map", "0:a", "-af", "aresample=async=1:first_pts=0", "-ac", "1",
                       "-ar", "48000", "-f", "s16le", pcm}),
            0);
  std::vector<double> beeps;
  for (size_t i : flash_beep::BeepStarts(ReadPcm16(pcm), 48000)) beeps.push_back(i / 48000.0);
  return beeps;
}

// Each flash picture and the start of its beep are found at the same time in
// the movie (within 20 ms), and the flashes keep their distance, near the
// start and near the end of a short clip and of a minute cut into two slices.
TEST(ExportSync, FlashAndBeepStayTogether) {
  const struct {
    const char* name;
    int seconds;
    std::vector<int> flashes;
    uint32_t slices;
    bool mpeg4;
  } cases[] = {
      {"8 s, one slice", 8, {1, 7}, 1, false},
      {"60 s, two slices", 60, {1, 29, 31, 59}, 2, false},
      {"8 s of MPEG-4 Part 2 with B-VOPs, two slices", 8, {1, 3, 5, 7}, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string clip = MakeFlashClip(dir, c.seconds, c.flashes, c.mpeg4);
    // The source itself: the flashes and beeps are where they were put.
    const std::vector<double> sourceFlashes = FlashTimes(dir, clip);
    ASSERT_EQ(sourceFlashes.size(), c.flashes.size());
    EXPECT_NEAR(sourceFlashes[0], c.flashes[0], 0.001);
    ASSERT_EQ(BeepTimes(dir, clip).size(), c.flashes.size());

    KST_HANDLE h = KST_Sys_CreateHandle();
    ASSERT_NE(h, nullptr);
    const std::string target = dir.File("movie.mp4");
    ASSERT_EQ(StartExport(h, clip, c.seconds * 1000u, c.slices, target), KST_OK);
    float progress = 0;
    EXPECT_EQ(WaitExport(h, &progress), KST_OK);
    EXPECT_EQ(progress, 1.0f);
    KST_Mux_Stop(h, 0);
    KST_Sys_DestroyHandle(h);

    if (c.mpeg4) {
      // Every picture of the clip is in the movie: its video lasts the clip.
      std::string duration;
      EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=duration",
                            "-of", "csv=p=0", target},
                           &duration),
                0);
      EXPECT_NEAR(std::atof(duration.c_str()), c.seconds, 0.07);
    }
    const std::vector<double> flashes = FlashTimes(dir, target), beeps = BeepTimes(dir, target);
    ASSERT_EQ(flashes.size(), c.flashes.size()) << testing::PrintToString(flashes);
    ASSERT_EQ(beeps.size(), c.flashes.size());
    for (size_t i = 0; i < flashes.size(); ++i) {
      EXPECT_NEAR(flashes[i] - flashes[0], c.flashes[i] - c.flashes[0], 0.02) << "flash " << i;
      EXPECT_NEAR(beeps[i], flashes[i], 0.02) << "flash at " << flashes[i] << " beep at " << beeps[i];
    }
  }
}

// An 8-second 320x240 black clip with loud noise for sound: its movie is
// almost all sound, so the write that meets a size limit is most likely a
// sound frame's, which ends the session's writer before the input does.
std::string MakeNoiseClip(const TempDir& dir) {
  const std::string path = dir.File("noise.mp4");
  EXPECT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=30:d=8", "-f", "lavfi", "-i",
                       "anoisesrc=a=0.5:r=48000:d=8", "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p",
                       "-c:a", "aac", "-b:a", "128k", path}),
            0);
  return path;
}

// A target that fills up (a file size limit in a child process): the export
// fails with the code of a full disk, the existing target is kept and no part
// is left,
// whether the writer fails a picture (seen at the end) or a sound frame (the
// writer ends mid-timeline and refuses all further frames).
TEST(ExportSync, FullDiskKeepsTheTarget) {
  TempDir dir;
  const struct { const char* name; std::string clip; } cases[] = {
      {"flash", MakeFlashClip(dir, 8, {1, 7})},
      {"noise", MakeNoiseClip(dir)},
  };
  for (const auto& c : cases) {
    const std::string target = dir.File(std::string("keep-") + c.name + ".mp4");
    ASSERT_TRUE(WriteBytes(target, std::string("existing movie").data(), 14));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};  // smaller than any movie of the clips
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      KST_HANDLE h = KST_Sys_CreateHandle();
      if (h == nullptr || StartExport(h, c.clip, 8000, 1, target) != KST_OK) _exit(4);
      float progress = 0;
      const uint32_t r = WaitExport(h, &progress);
      KST_Mux_Stop(h, 0);
      KST_Sys_DestroyHandle(h);
      if (r == KST_OK) _exit(progress >= 1.0f ? 5 : 7);  // reported as written, or never ended
      _exit(r == KST_ERR_NOSPACE && progress < 0 ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    EXPECT_EQ(ReadBytes(target).size(), 14u) << c.name;
    std::FILE* part = std::fopen((target + ".part").c_str(), "rb");
    EXPECT_EQ(part, nullptr) << c.name;
    if (part) std::fclose(part);
  }
}

// The movie's sound as mono 48 kHz samples, a sample's index its time.
std::vector<int16_t> MovieSound(const TempDir& dir, const std::string& path) {
  const std::string pcm = dir.File("movie_sound.pcm");
  EXPECT_EQ(RunFfmpeg({"-copyts", "-i", path, "-map", "0:a", "-af", "aresample=async=1:first_pts=0", "-ac", "1",
                       "-ar", "48000", "-f", "s16le", pcm}),
            0);
  return ReadPcm16(pcm);
}

// Amplitude (of full scale) of the frequency f in n samples at 48 kHz from at.
double ToneAmplitude(const std::vector<int16_t>& s, size_t at, size_t n, double f) {
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 2 * M_PI * f * static_cast<double>(i) / 48000.0;
    re += s[at + i] * std::cos(w);
    im -= s[at + i] * std::sin(w);
  }
  return 2 * std::sqrt(re * re + im * im) / static_cast<double>(n) / 32768.0;
}

// A stereo clip with a different tone on each side: the movie's mono sound
// carries both, each at half its level (the two sides mixed down).
TEST(ExportSync, StereoSourceKeepsBothSides) {
  TempDir dir;
  const std::string clip = dir.File("sides.mp4");
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=30:d=3", "-f", "lavfi", "-i",
                       "aevalsrc=exprs='0.4*sin(2*PI*440*t)|0.4*sin(2*PI*1000*t)':s=48000:d=3", "-c:v", "libx264",
                       "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", clip}),
            0);
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  const std::string target = dir.File("movie.mp4");
  ASSERT_EQ(StartExport(h, clip, 3000, 1, target), KST_OK);
  float progress = 0;
  EXPECT_EQ(WaitExport(h, &progress), KST_OK);
  KST_Mux_Stop(h, 0);
  KST_Sys_DestroyHandle(h);

  const std::vector<int16_t> sound = MovieSound(dir, target);
  ASSERT_GE(sound.size(), 48000u * 2);
  for (double f : {440.0, 1000.0}) {
    EXPECT_NEAR(ToneAmplitude(sound, 48000, 48000, f), 0.2, 0.04) << f << " Hz";
  }
}

// Music that fades at the end of its own slice (10 s, over a 10 s clip of
// silence): full level until 5 s before the end, then the level falls as the
// square of the time left, on time and without a step.
TEST(ExportSync, MusicFadeStartsOnTimeAndFallsSmoothly) {
  TempDir dir;
  const std::string clip = dir.File("silent.mp4"), music = dir.File("tone.mp3");
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=30:d=10", "-f", "lavfi", "-i",
                       "anullsrc=r=48000:cl=mono", "-t", "10", "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p",
                       "-c:a", "aac", "-b:a", "64k", clip}),
            0);
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs='0.5*sin(2*PI*440*t)':s=48000:d=12", "-c:a",
                       "libmp3lame", "-b:a", "192k", music}),
            0);
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  KST_MUSIC_SLICE_INFOR m = MusicSlice(music, 0, 10000, 128, 1);
  ASSERT_EQ(InsertSlice(h, KST_SLICE_MUSIC, &m), KST_OK);
  const std::string target = dir.File("movie.mp4");
  ASSERT_EQ(StartExport(h, clip, 10000, 1, target), KST_OK);
  float progress = 0;
  EXPECT_EQ(WaitExport(h, &progress), KST_OK);
  KST_Mux_Stop(h, 0);
  KST_Sys_DestroyHandle(h);

  // The level of the 440 Hz tone in 50 ms windows, in dB against its level
  // over the second second.
  const std::vector<int16_t> sound = MovieSound(dir, target);
  ASSERT_GE(sound.size(), 48000u * 9);
  const size_t window = 2400;
  const double full = ToneAmplitude(sound, 48000, 48000, 440);
  ASSERT_GT(full, 0.3);
  auto levelAt = [&](double seconds) {
    const size_t at = static_cast<size_t>(seconds * 48000) - window / 2;
    return 20 * std::log10(std::max(ToneAmplitude(sound, at, window, 440), 1e-6) / full);
  };
  double previous = 0;
  for (double t = 1.0; t <= 9.0; t += 0.05) {
    const double level = levelAt(t);
    if (t <= 4.95) {
      EXPECT_NEAR(level, 0.0, 0.5) << "at " << t << " s: the fade started early";
    } else {
      const double left = (10.0 - t) / 5.0;
      EXPECT_NEAR(level, 20 * std::log10(left * left), 1.0) << "at " << t << " s";
    }
    if (t > 1.0) {
      EXPECT_LT(std::fabs(level - previous), 1.5) << "a step at " << t << " s";
    }
    previous = level;
  }
}

// The clips whose tracks do not start together: sound copied in 0.6 s late
// behind an empty edit, video copied in 0.5 s late behind one, MPEG-4 with
// B-VOPs in AVI whose first picture ffmpeg shows at 120 ms.
const char* const kLateTracks[] = {"late_sound.mp4", "late_video.mp4", "xvid_bf2.avi"};

// The clip's first picture (black before it) and first sound, its last
// picture and every flash and beep lie in the movie's first `seconds` where
// ffmpeg has them in the clip, to a picture of the 30-fps movie and to a
// sound frame.
void ExpectClipPlaces(const TempDir& dir, const std::string& clip, const std::string& movie, double seconds) {
  constexpr double kPicture = 0.034, kSoundFrame = 0.022;
  constexpr uint32_t kNotBlack = 32;
  constexpr int kLoud = 1000;
  const std::vector<PictureLevel> source = PictureLevels(dir, clip);
  std::vector<PictureLevel> made = PictureLevels(dir, movie);
  made.erase(std::remove_if(made.begin(), made.end(), [&](const PictureLevel& p) { return p.time >= seconds; }),
             made.end());
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(made.empty());
  auto shown = [&](const std::vector<PictureLevel>& pictures, bool first) {
    double at = -1;
    for (const PictureLevel& p : pictures) {
      if (p.level > kNotBlack && (at < 0 || !first)) at = p.time;
    }
    return at;
  };
  EXPECT_NEAR(shown(made, true), source.front().time, kPicture);
  EXPECT_NEAR(shown(made, false), source.back().time, kPicture);
  auto firstLoud = [&](const std::vector<int16_t>& sound) {
    for (size_t i = 0; i < sound.size(); ++i) {
      if (std::abs(sound[i]) > kLoud) return i / 48000.0;
    }
    return -1.0;
  };
  EXPECT_NEAR(firstLoud(MovieSound(dir, movie)), firstLoud(MovieSound(dir, clip)), kSoundFrame);
  auto within = [&](std::vector<double> times) {
    times.erase(std::remove_if(times.begin(), times.end(), [&](double t) { return t >= seconds; }), times.end());
    return times;
  };
  const std::vector<double> flashes = FlashTimes(dir, clip), movieFlashes = within(FlashTimes(dir, movie));
  ASSERT_FALSE(flashes.empty());
  ASSERT_EQ(movieFlashes.size(), flashes.size());
  for (size_t i = 0; i < flashes.size(); ++i) EXPECT_NEAR(movieFlashes[i], flashes[i], kPicture) << "flash " << i;
  const std::vector<double> beeps = BeepTimes(dir, clip), movieBeeps = within(BeepTimes(dir, movie));
  ASSERT_FALSE(beeps.empty());
  ASSERT_EQ(movieBeeps.size(), beeps.size());
  for (size_t i = 0; i < beeps.size(); ++i) EXPECT_NEAR(movieBeeps[i], beeps[i], kSoundFrame) << "beep " << i;
}

// The engine's length of a clip (its probe's duration).
uint32_t ClipLength(const std::string& clip) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  KST_MEDIA_INFOR info{};
  EXPECT_EQ(KST_Edt_GetSourceMediaInfor(h, clip.c_str(), &info), KST_OK);
  KST_Sys_DestroyHandle(h);
  return info.duration;
}

// Exports the first ms of clip, with `opening` as the opening clip when not
// empty, to a movie in dir: its path.
std::string ExportClip(const TempDir& dir, const std::string& clip, uint32_t ms, const std::string& opening = "") {
  KST_HANDLE h = KST_Sys_CreateHandle();
  EXPECT_NE(h, nullptr);
  KST_FRONT_TAIL_PARAM front{KST_FRONT_OPENING, 1, opening.c_str(), 0};
  if (!opening.empty()) {
    EXPECT_EQ(KST_Mux_SetFileFrontTail(h, &front), KST_OK);
  }
  const std::string target = dir.File("movie.mp4");
  EXPECT_EQ(StartExport(h, clip, ms, 1, target), KST_OK);
  float progress = 0;
  EXPECT_EQ(WaitExport(h, &progress), KST_OK);
  EXPECT_EQ(progress, 1.0f);
  KST_Mux_Stop(h, 0);
  KST_Sys_DestroyHandle(h);
  return target;
}

// Each clip whose tracks do not start together, exported whole as the engine
// probes it: the movie is as long as the clip, with the clip's pictures and
// sound at their places.
TEST(ExportSync, LateTracksKeepTheirPlaces) {
  for (const char* name : kLateTracks) {
    SCOPED_TRACE(name);
    const std::string clip = MediaPath(std::string("origins/") + name);
    TempDir dir;
    const uint32_t length = ClipLength(clip);
    const std::string movie = ExportClip(dir, clip, length);
    const std::vector<PictureLevel> pictures = PictureLevels(dir, movie);
    ASSERT_FALSE(pictures.empty());
    EXPECT_NEAR(pictures.back().time, length / 1000.0, 0.075);
    // A picture for every frame of the 30-fps movie, the black ones in front
    // of a late first picture among them.
    EXPECT_NEAR(static_cast<double>(pictures.size()), length * 30 / 1000.0, 1.0);
    ExpectClipPlaces(dir, clip, movie, length / 1000.0);
  }
}

// The same clips as the movie's opening clip, in front of half a second of
// pictures without flashes or beeps: the opening keeps its pictures and sound
// at their places too.
TEST(ExportSync, LateTracksOfAnOpeningClipKeepTheirPlaces) {
  const std::string quiet = MediaPath("origins/late_sound.mp4");  // nothing flashes or beeps in its first 0.5 s
  for (const char* name : kLateTracks) {
    SCOPED_TRACE(name);
    const std::string clip = MediaPath(std::string("origins/") + name);
    TempDir dir;
    ExpectClipPlaces(dir, clip, ExportClip(dir, quiet, 500, clip), ClipLength(clip) / 1000.0);
  }
}

// The decoding of a movie's sound by ffmpeg, mono 48 kHz from its first sample.
std::vector<int16_t> DecodedSound(const TempDir& dir, const std::string& movie) {
  const std::string pcm = dir.File("decoded.pcm");
  EXPECT_EQ(RunFfmpeg({"-i", movie, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "s16le", pcm}), 0);
  return ReadPcm16(pcm);
}

// A timeline of T seconds at 30 pictures a second, with the cover the
// program always sets, becomes T x 30 pictures, each at its
// time: the cover is the first of them, in the place of the timeline's first,
// and the flashes land with their beeps. Exported twice in one run, the
// timeline gives the same sound both times (the compose stage's converter
// kept the first export's last sound and began the second one with it).
TEST(ExportSync, CoverTakesTheFirstPictureAndExportsRepeatAlike) {
  TempDir dir;
  constexpr int kSeconds = 5;
  const std::string clip = MakeFlashClip(dir, kSeconds, {1, 3});
  const std::string picture = dir.File("cover.jpg");
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "color=c=0x303030:s=320x240", "-frames:v", "1", picture}), 0);
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  KST_VIDEO_SLICE_INFOR v{};
  v.path = const_cast<char*>(clip.c_str());
  v.duration = kSeconds * 1000;
  v.volume = 128;
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
  ASSERT_EQ(KST_Edt_InsertSlice(h, 0, -1, &slice), KST_OK);
  std::vector<std::vector<int16_t>> sounds;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("export " + std::to_string(run + 1));
    // The cover, set while paused as the program does.
    ASSERT_EQ(KST_Edt_Play(h), KST_OK);
    ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
    KST_FRONT_TAIL_PARAM cover{KST_FRONT_COVER, 1, picture.c_str(), 0};
    ASSERT_EQ(KST_Mux_SetFileFrontTail(h, &cover), KST_OK);
    ASSERT_EQ(KST_Edt_Stop(h), KST_OK);
    const std::string target = dir.File("movie" + std::to_string(run) + ".mp4");
    ASSERT_EQ(KST_Mux_Start(h, target.c_str(), 0), KST_OK);
    float progress = 0;
    ASSERT_EQ(WaitExport(h, &progress), KST_OK);
    ASSERT_EQ(progress, 1.0f);
    EXPECT_EQ(KST_Mux_Stop(h, 0), KST_OK);

    const std::vector<PictureLevel> pictures = PictureLevels(dir, target);
    EXPECT_EQ(pictures.size(), static_cast<size_t>(kSeconds * 30));
    ASSERT_FALSE(pictures.empty());
    EXPECT_NEAR(pictures[0].time, 0.0, 0.001);
    const std::vector<double> flashes = FlashTimes(dir, target), beeps = BeepTimes(dir, target);
    ASSERT_EQ(flashes.size(), 2u) << testing::PrintToString(flashes);
    ASSERT_EQ(beeps.size(), 2u) << testing::PrintToString(beeps);
    for (size_t i = 0; i < 2; ++i) {
      const double at = i == 0 ? 1.0 : 3.0;
      EXPECT_NEAR(flashes[i], at, 0.017) << "flash " << i;
      EXPECT_NEAR(beeps[i], at, 0.012) << "beep " << i;
    }
    sounds.push_back(DecodedSound(dir, target));
  }
  ASSERT_EQ(sounds.size(), 2u);
  ASSERT_FALSE(sounds[0].empty());
  EXPECT_EQ(sounds[0].size(), sounds[1].size());
  EXPECT_TRUE(sounds[0] == sounds[1]) << "the two exports' sound differs";
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

}  // namespace
