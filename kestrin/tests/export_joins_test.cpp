// Exported movies hold exactly the timeline the engine reports: slices cut
// from longer clips give their duration in pictures, no picture is repeated
// or added at a join, a dissolve blends the last second of one slice with the
// first second of the next, and the sound lasts as long as the pictures. The
// preview, fed by the same decoding, shows the same pictures.
//
// Every picture of the test clips carries its clip and frame number as a
// 4 x 4 grid of dark and light cells, so each exported picture can be traced
// back to its source picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "export_wait.h"
#include "kestrin.h"
#include "studio_test.h"
#include "tests/recording_backends.h"

using namespace studio_test;

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kCellW = kW / 4, kCellH = kH / 4;
constexpr int kDark = 40, kLight = 200;

// Cell c (row-major) shows bit c of (clip << 8 | frame).
uint32_t Code(int clip, int frame) { return static_cast<uint32_t>(clip) << 8 | static_cast<uint32_t>(frame); }

int CellLevel(uint32_t code, int cell) { return (code >> cell) & 1 ? kLight : kDark; }

// Clips 1 and 2 run at 30 pictures per second, clip 3 at 25. Each clip's
// sound is a tone of its own.
constexpr int kClips = 3;
int Fps(int clip) { return clip == 3 ? 25 : 30; }
int ToneHz(int clip) { return clip == 1 ? 600 : clip == 2 ? 1400 : 1000; }

// Where the sound goes over from one clip's tone to the other's: the clip and
// the time in seconds (the first entry is the tone the sound starts with).
// Windows of 10 ms every 2.5 ms; quiet windows are left out.
std::vector<std::pair<int, double>> ToneChanges(const std::vector<int16_t>& sound) {
  constexpr size_t kWindow = 441, kHop = 110;
  std::vector<std::pair<int, double>> changes;
  for (size_t at = 0; at + kWindow <= sound.size(); at += kHop) {
    double power[kClips + 1] = {};
    int clip = 1;
    for (int c = 1; c <= kClips; ++c) {
      const double w = 2 * M_PI * ToneHz(c) / 44100.0;
      double re = 0, im = 0;
      for (size_t i = 0; i < kWindow; ++i) {
        re += sound[at + i] * std::cos(w * static_cast<double>(i));
        im += sound[at + i] * std::sin(w * static_cast<double>(i));
      }
      power[c] = re * re + im * im;
      if (power[c] > power[clip]) clip = c;
    }
    // A tone of amplitude 1000 over the window gives about 5e10.
    if (power[clip] < 5e10) continue;
    if (changes.empty() || changes.back().first != clip) changes.push_back({clip, (at + kWindow / 2) / 44100.0});
  }
  return changes;
}

// A clip of `frames` pictures with 44.1 kHz stereo sound.
std::string MakeClip(const TempDir& dir, int clip, int frames) {
  const std::string raw = dir.File("clip" + std::to_string(clip) + ".yuv");
  const std::string path = dir.File("clip" + std::to_string(clip) + ".mp4");
  Bytes pictures;
  pictures.reserve(static_cast<size_t>(frames) * kW * kH * 3 / 2);
  for (int f = 0; f < frames; ++f) {
    const uint32_t code = Code(clip, f);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        pictures.push_back(static_cast<uint8_t>(CellLevel(code, y / kCellH * 4 + x / kCellW)));
      }
    }
    pictures.insert(pictures.end(), kW * kH / 2, 128);
  }
  EXPECT_TRUE(WriteBytes(raw, pictures));
  const std::string seconds = std::to_string(frames / static_cast<double>(Fps(clip)));
  const std::string tone = "sine=frequency=" + std::to_string(ToneHz(clip)) + ":sample_rate=44100:duration=" + seconds;
  const std::string fps = std::to_string(Fps(clip));
  EXPECT_EQ(RunFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "320x240", "-r", fps, "-i", raw, "-f", "lavfi",
                       "-i", tone, "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-g", "30",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-t", seconds, path}),
            0);
  return path;
}

struct Slice {
  int clip;
  uint32_t inPoint, duration, transition;
};

struct Exported {
  std::vector<std::vector<int>> cells;  // per picture: the mean level of each cell's centre
  int videoFrames = 0;
  double videoSeconds = 0, audioSeconds = 0;
  std::vector<int16_t> sound;  // mono at 44.1 kHz
};

// Mean luma of the centre half of each cell.
std::vector<int> Cells(const uint8_t* luma) {
  std::vector<int> cells(16);
  for (int c = 0; c < 16; ++c) {
    const int x0 = c % 4 * kCellW + kCellW / 4, y0 = c / 4 * kCellH + kCellH / 4;
    long sum = 0;
    for (int y = y0; y < y0 + kCellH / 2; ++y) {
      for (int x = x0; x < x0 + kCellW / 2; ++x) sum += luma[y * kW + x];
    }
    cells[c] = static_cast<int>(sum / (kCellW / 2 * kCellH / 2));
  }
  return cells;
}

// Reads the exported movie from outside: ffprobe's picture count and stream
// durations, and the cells of every decoded picture.
Exported ReadMovie(const TempDir& dir, const std::string& path) {
  Exported e;
  std::string out;
  EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                        "stream=codec_type,nb_read_frames,duration", "-of", "compact", path},
                       &out),
            0);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const bool video = line.find("codec_type=video") != std::string::npos;
    const size_t d = line.find("duration="), n = line.find("nb_read_frames=");
    const double seconds = d == std::string::npos ? 0 : std::atof(line.c_str() + d + 9);
    if (video) {
      e.videoSeconds = seconds;
      if (n != std::string::npos) e.videoFrames = std::atoi(line.c_str() + n + 15);
    } else {
      e.audioSeconds = seconds;
    }
  }
  // The pictures as they are stored (no change of range): the cells are read
  // from the luma plane.
  const std::string yuv = dir.File("pictures.yuv");
  EXPECT_EQ(RunFfmpeg({"-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo",
                       yuv}),
            0);
  const std::string pcm = dir.File("sound.pcm");
  EXPECT_EQ(RunFfmpeg({"-i", path, "-map", "0:a", "-ac", "1", "-ar", "44100", "-f", "s16le", pcm}), 0);
  e.sound = ReadPcm16(pcm);
  const Bytes pixels = ReadBytes(yuv);
  const size_t picture = kW * kH * 3 / 2;
  for (size_t at = 0; at + picture <= pixels.size(); at += picture) e.cells.push_back(Cells(pixels.data() + at));
  return e;
}

// What one exported picture should show: source picture a of clip ca, with
// picture b of clip cb blended over it at alpha/255 (alpha 0: no blend).
struct Expected {
  int ca, a, cb = 0, b = 0, alpha = 0;
};

std::string Describe(const Expected& x) {
  std::ostringstream s;
  s << "clip " << x.ca << " picture " << x.a;
  if (x.alpha) s << " blended with clip " << x.cb << " picture " << x.b << " at " << x.alpha;
  return s.str();
}

// Whether slice i is dissolved into: the slice before it is set to dissolve
// and slice i is long enough to take the dissolve (2000 ms or more; the
// setting of a slice followed by a shorter one stays, and is not played).
bool DissolvedInto(const std::vector<KST_VIDEO_SLICE_INFOR>& back, size_t i) {
  return i > 0 && i < back.size() && back[i - 1].transition == KST_TRANSITION_DISSOLVE && back[i].duration >= 2000;
}

// The pictures a timeline must give, from the slices as the engine reads
// them back (duration and transition): each slice 30 pictures a second, each the
// source picture of that moment from its in-point on (at 25 pictures a
// second, one in five is shown twice); a dissolve blends the last second of a
// slice with the first second of the next, whose own pictures then go on
// from there.
std::vector<Expected> ExpectedPictures(const std::vector<Slice>& slices,
                                       const std::vector<KST_VIDEO_SLICE_INFOR>& back) {
  std::vector<Expected> pictures;
  // Source picture k of a stretch of slice i that starts at `from` ms.
  const auto source = [&](size_t i, uint32_t from, int k) {
    const int fps = Fps(slices[i].clip);
    return static_cast<int>(from * fps / 1000) + k * fps / 30;
  };
  uint32_t skip = 0;  // ms of this slice already shown in a dissolve
  for (size_t i = 0; i < slices.size(); ++i) {
    // Its own pictures: the duration read back is the one given, of which
    // a dissolve into the slice has shown the first second.
    const int count = static_cast<int>((back[i].duration - skip) * 30 / 1000);
    for (int k = 0; k < count; ++k) pictures.push_back({slices[i].clip, source(i, slices[i].inPoint + skip, k)});
    skip = 0;
    if (i + 1 < slices.size() && DissolvedInto(back, i + 1)) {
      skip = 1000;
      const size_t from = pictures.size() - 30;
      for (int k = 0; k < 30; ++k) {
        Expected& x = pictures[from + k];
        x.cb = slices[i + 1].clip;
        x.b = source(i + 1, slices[i + 1].inPoint, k);
        x.alpha = 8 * (k + 1);
      }
    }
  }
  return pictures;
}

// The largest distance between a picture's cells and what it should show.
int Distance(const std::vector<int>& cells, const Expected& x) {
  int worst = 0;
  for (int c = 0; c < 16; ++c) {
    const double a = CellLevel(Code(x.ca, x.a), c), b = x.alpha ? CellLevel(Code(x.cb, x.b), c) : a;
    const double want = a + (b - a) * x.alpha / 255.0;
    worst = std::max(worst, static_cast<int>(std::lround(std::fabs(cells[c] - want))));
  }
  return worst;
}

class JoinsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    clips_[1] = MakeClip(*dir_, 1, 105);  // 3.5 s
    clips_[2] = MakeClip(*dir_, 2, 120);  // 4 s
    clips_[3] = MakeClip(*dir_, 3, 88);   // 3.5 s
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Puts the slices on the video track and reads them back.
  static void Build(KST_HANDLE h, const std::vector<Slice>& slices, std::vector<KST_VIDEO_SLICE_INFOR>* back) {
    for (const Slice& s : slices) {
      KST_VIDEO_SLICE_INFOR v{};
      v.path = const_cast<char*>(clips_[s.clip].c_str());
      v.inPoint = s.inPoint;
      v.duration = s.duration;
      v.volume = 128;
      v.transition = s.transition;
      KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
      ASSERT_EQ(KST_Edt_InsertSlice(h, 0, -1, &slice), KST_OK);
    }
    for (size_t i = 0; i < slices.size(); ++i) {
      char path[1024];
      KST_VIDEO_SLICE_INFOR v{};
      v.path = path;
      v.pathLength = sizeof(path);
      KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
      ASSERT_EQ(KST_Edt_GetSliceInfor(h, 0, static_cast<int32_t>(i), &slice), KST_OK);
      v.path = nullptr;
      back->push_back(v);
    }
  }

  // Builds the timeline, exports it and reads the movie.
  void Export(const std::vector<Slice>& slices, std::vector<KST_VIDEO_SLICE_INFOR>* back, Exported* movie) {
    KST_HANDLE h = KST_Sys_CreateHandle();
    ASSERT_NE(h, nullptr);
    Build(h, slices, back);
    if (HasFatalFailure()) return;
    ASSERT_EQ(KST_Edt_Stop(h), KST_OK);
    const std::string target = dir_->File("joins.mp4");
    ASSERT_EQ(KST_Mux_Start(h, target.c_str(), 0), KST_OK);
    float progress = 0;
    WaitExport(h, &progress, 120);
    ASSERT_EQ(progress, 1.0f);
    EXPECT_EQ(KST_Mux_Stop(h, 0), KST_OK);
    KST_Sys_DestroyHandle(h);
    *movie = ReadMovie(*dir_, target);
  }

  // Checks the movie against the timeline read back from the engine.
  void ExpectTimeline(const std::vector<Slice>& slices, uint32_t total) {
    std::vector<KST_VIDEO_SLICE_INFOR> back;
    Exported movie;
    Export(slices, &back, &movie);
    if (HasFatalFailure()) return;
    // Slices lie end to end, a slice dissolved into a second shorter: the
    // duration read back is the one given.
    uint32_t sum = 0;
    for (size_t i = 0; i < back.size(); ++i) {
      const bool dissolvedInto = DissolvedInto(back, i);
      EXPECT_EQ(back[i].start, sum) << i;
      sum += back[i].duration - (dissolvedInto ? 1000 : 0);
    }
    ASSERT_EQ(sum, total);
    const int pictures = static_cast<int>(total * 30 / 1000);
    EXPECT_EQ(movie.videoFrames, pictures);
    // Pictures are stamped in whole milliseconds (33, 33, 34).
    EXPECT_NEAR(movie.videoSeconds, total / 1000.0, 0.002);

    // The sound lasts as long as the pictures, to within one AAC frame, and
    // it is the slices' own sound (a tone) to within two frames of the end:
    // a movie with more pictures than sound gets its end filled with silence.
    const double pictureSeconds = pictures / 30.0;
    EXPECT_NEAR(movie.audioSeconds, pictureSeconds, 1024.0 / 44100);
    EXPECT_NEAR(movie.sound.size() / 44100.0, pictureSeconds, 1024.0 / 44100);
    size_t loud = 0;
    for (size_t i = 0; i < movie.sound.size(); ++i) {
      if (std::abs(movie.sound[i]) > 1000) loud = i + 1;
    }
    EXPECT_NEAR(loud / 44100.0, pictureSeconds, 2048.0 / 44100);
    // Each slice's sound is at its place: the tone changes where the
    // timeline goes over to a slice of the other clip, to within about one
    // AAC frame (the sound of a slice starts and ends on whole frames).
    std::vector<std::pair<int, double>> tones;
    for (size_t i = 0; i < slices.size(); ++i) {
      if (i == 0 || slices[i].clip != slices[i - 1].clip) tones.push_back({slices[i].clip, back[i].start / 1000.0});
    }
    const std::vector<std::pair<int, double>> heard = ToneChanges(movie.sound);
    ASSERT_EQ(heard.size(), tones.size());
    for (size_t i = 0; i < heard.size(); ++i) {
      EXPECT_EQ(heard[i].first, tones[i].first) << "tone change " << i;
      EXPECT_NEAR(heard[i].second, tones[i].second, 1.5 * 1024 / 44100) << "tone change " << i;
    }

    const std::vector<Expected> want = ExpectedPictures(slices, back);
    ASSERT_EQ(want.size(), static_cast<size_t>(pictures));
    ASSERT_EQ(movie.cells.size(), static_cast<size_t>(movie.videoFrames));
    int wrong = 0;
    for (size_t n = 0; n < want.size() && n < movie.cells.size(); ++n) {
      const int d = Distance(movie.cells[n], want[n]);
      if (d > 12 && ++wrong <= 5) {
        ADD_FAILURE() << "picture " << n << " is off by " << d << " from " << Describe(want[n]);
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  static TempDir* dir_;
  static std::string clips_[kClips + 1];
};

TempDir* JoinsTest::dir_ = nullptr;
std::string JoinsTest::clips_[kClips + 1];

// Four slices cut from the two clips, each ending before its clip does.
const std::vector<Slice> kCuts = {{1, 500, 1000, KST_TRANSITION_NONE},
                                  {2, 1000, 2000, KST_TRANSITION_NONE},
                                  {1, 2000, 1200, KST_TRANSITION_NONE},
                                  {2, 0, 700, KST_TRANSITION_NONE}};

TEST_F(JoinsTest, CutSlicesGiveTheirDurationInPictures) { ExpectTimeline(kCuts, 4900); }

// Slices of a 25 pictures-per-second clip are turned into 30 pictures a
// second and end where their duration ends too.
TEST_F(JoinsTest, OtherFrameRatesKeepTheirDuration) {
  ExpectTimeline({{3, 200, 700, KST_TRANSITION_NONE},
                  {1, 500, 1000, KST_TRANSITION_NONE},
                  {3, 1000, 1300, KST_TRANSITION_NONE},
                  {2, 0, 500, KST_TRANSITION_NONE}},
                 3500);
}

// The second slice is inserted 2.5 s long and reads back 1.5 s: its first
// second is shown in the dissolve over the last second of the first slice.
TEST_F(JoinsTest, DissolveOverlapsByOneSecond) {
  ExpectTimeline({{1, 500, 2000, KST_TRANSITION_DISSOLVE},
                  {2, 300, 2500, KST_TRANSITION_NONE},
                  {1, 0, 1000, KST_TRANSITION_NONE}},
                 4500);
}

// A dissolve into a slice too short to give it its second (1.5 s) is not
// shown, but stays set: the slice before it reads back its dissolve, and the
// movie holds both slices whole, end to end, without a blended picture (the
// next slice's first second is not laid over the end of the one before).
TEST_F(JoinsTest, DissolveIntoATooShortSliceIsNone) {
  ExpectTimeline({{1, 500, 2000, KST_TRANSITION_DISSOLVE},
                  {2, 300, 1500, KST_TRANSITION_NONE},
                  {1, 0, 1000, KST_TRANSITION_NONE}},
                 4500);
}

// The preview plays the same pictures: everything it shows is a picture of
// the timeline, in timeline order, up to the last one (a late preview may
// skip pictures; it never shows one that is not there).
TEST_F(JoinsTest, PreviewShowsTheTimelinesPictures) {
  static void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x2c00005});
  RecordingBackends backends{kWindow, 1u << 26};
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  std::vector<KST_VIDEO_SLICE_INFOR> back;
  ASSERT_NO_FATAL_FAILURE(Build(h, kCuts, &back));
  static std::mutex lock;
  static std::vector<uint32_t> shown;  // the codes shown, each run of redraws once
  static std::atomic<int> ends{0};
  shown.clear();
  ends = 0;
  ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
  ASSERT_EQ(KST_Edt_SetPlayEndCallback(h, [](void*) { ++ends; }, nullptr), KST_OK);
  ASSERT_EQ(KST_Edt_SetDisplayCallback(
                h,
                [](KST_DISPLAY_INFOR* f, void*) {
                  if (f->width != kW || f->height != kH || f->length < kW * kH) return;
                  const std::vector<int> cells = Cells(f->data);
                  uint32_t code = 0;
                  for (int c = 0; c < 16; ++c) code |= (cells[c] > (kDark + kLight) / 2 ? 1u : 0u) << c;
                  if (code >> 8 == 0) return;  // black, after the end
                  std::lock_guard<std::mutex> hold(lock);
                  if (shown.empty() || shown.back() != code) shown.push_back(code);
                },
                nullptr),
            KST_OK);
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  EXPECT_TRUE(WaitUntil([] { return ends > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(KST_Edt_Stop(h), KST_OK);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);

  const std::vector<Expected> want = ExpectedPictures(kCuts, back);
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_FALSE(shown.empty());
  size_t at = 0;  // the next timeline picture the preview may show
  for (size_t i = 0; i < shown.size(); ++i) {
    while (at < want.size() && Code(want[at].ca, want[at].a) != shown[i]) ++at;
    ASSERT_LT(at, want.size()) << "shown picture " << i << " (clip " << (shown[i] >> 8) << " picture "
                               << (shown[i] & 0xFF) << ") is not next on the timeline";
    ++at;
  }
  EXPECT_EQ(at, want.size()) << "the preview ends before the timeline's last picture";
  EXPECT_GE(shown.size(), want.size() * 3 / 4) << "the preview skipped a quarter of the pictures";
}

}  // namespace
