// Exporting through the exported interface with the real libraries: a short
// timeline of media-set clips (H.264, and H.265) with opening and closing
// clips becomes an MP4 that ffprobe and ffmpeg check; refused and failed exports leave an existing
// target as it was; JPEG series become clips of the expected size and length.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export_wait.h"
#include "kestrin.h"
#include "studio_test.h"

using namespace studio_test;

namespace {

std::string Media(const std::string& name) { return MediaPath("kestrin/" + name); }

struct Probe {
  std::string video, audio;
  int width = 0, height = 0, frames = 0;
  double duration = 0;
};

// What ffprobe finds in a file: codecs, size, decoded picture count, duration.
Probe ProbeFile(const std::string& path) {
  std::string out;
  Probe p;
  if (RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                  "stream=codec_type,codec_name,width,height,nb_read_frames:format=duration", "-of", "compact",
                  path},
                 &out) != 0) {
    return p;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field, type, codec;
    while (std::getline(fields, field, '|')) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "codec_name") codec = value;
      if (key == "codec_type") type = value;
      if (key == "width") p.width = std::atoi(value.c_str());
      if (key == "height") p.height = std::atoi(value.c_str());
      if (key == "nb_read_frames" && type == "video") p.frames = std::atoi(value.c_str());
      if (key == "duration") p.duration = std::atof(value.c_str());
    }
    if (type == "video") p.video = codec;
    if (type == "audio") p.audio = codec;
  }
  return p;
}

// ffmpeg decodes the whole file without a message.
bool DecodesSilently(const std::string& path) {
  std::string errors;
  return RunFfmpeg({"-i", path, "-f", "null", "-"}, &errors) == 0 && errors.empty();
}

bool Exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

class Engine : public ExportEngine {
 public:
  uint32_t Clip(uint32_t kind, const char* path) {
    KST_FRONT_TAIL_PARAM p{kind, path ? 1u : 0u, path, 0};
    return KST_Mux_SetFileFrontTail(h(), &p);
  }
  // Exports the timeline to target and waits for the end: the last progress
  // and code; no progress under way reaches 1.0.
  uint32_t ExportTo(const std::string& target, float* progress) {
    return ExportEngine::ExportTo(target, progress, [](float running) { EXPECT_LE(running, 0.99f); });
  }
  // Polls the progress until the export ends: its last value and code.
  uint32_t WaitExport(float* progress, int seconds = 180) {
    return ::WaitExport(h(), progress, seconds, [](float running) { EXPECT_LE(running, 0.99f); });
  }
};

// Lowest PSNR over the three planes of two W x H 4:2:0 pictures.
double PicturePsnr(const uint8_t* a, const uint8_t* b, int W, int H) {
  const size_t luma = static_cast<size_t>(W) * H, chroma = luma / 4;
  return std::min({Psnr(a, b, luma), Psnr(a + luma, b + luma, chroma),
                   Psnr(a + luma + chroma, b + luma + chroma, chroma)});
}

// ffmpeg scale options that take a JPEG's full-range samples into the video
// range an H.264 movie without a range flag is read in.
const std::string kPhotoToVideoRange = "in_range=pc:out_range=tv";

TEST(Export, TimelineWithCoverOpeningAndClosingClips) {
  TempDir dir;
  Engine e;
  ASSERT_NE(e.h(), nullptr);
  // 48 kHz stereo, 30 fps without sound, 44.1 kHz mono at 60 fps.
  ASSERT_EQ(e.AddVideo(Media("v25_720p_snd.mp4"), 1000), KST_OK);
  ASSERT_EQ(e.AddVideo(Media("v30_720p.mp4"), 1000), KST_OK);
  ASSERT_EQ(e.AddVideo(Media("v60_720p_snd.mp4"), 1000), KST_OK);
  // Opening clip with 44.1 kHz sound below the 48 kHz output; closing clip of
  // another size.
  ASSERT_EQ(e.Clip(KST_FRONT_OPENING, Media("v60_720p_snd.mp4").c_str()), KST_OK);
  ASSERT_EQ(e.Clip(KST_FRONT_CLOSING, MediaPath("preview/v25_snd.mp4").c_str()), KST_OK);
  // A cover picture: the movie's first picture, in the place of the opening
  // clip's first.
  ASSERT_EQ(KST_Edt_Play(e.h()), KST_OK);
  ASSERT_EQ(KST_Edt_Pause(e.h(), 1), KST_OK);
  const std::string photo = Media("photo_640x480.jpg");
  KST_FRONT_TAIL_PARAM cover{KST_FRONT_COVER, 1, photo.c_str(), 0};
  ASSERT_EQ(KST_Mux_SetFileFrontTail(e.h(), &cover), KST_OK);
  const std::string target = dir.File("movie.mp4");
  float progress = 0;
  ASSERT_EQ(e.ExportTo(target, &progress), KST_OK);
  ASSERT_EQ(progress, 1.0f);
  EXPECT_EQ(KST_Mux_Stop(e.h(), 0), KST_OK);
  EXPECT_EQ(KST_Mux_GetProgress(e.h(), &progress), KST_ERR_CALLORDER);
  EXPECT_FALSE(Exists(target + ".part"));

  const Probe p = ProbeFile(target);
  EXPECT_EQ(p.video, "h264");
  EXPECT_EQ(p.audio, "aac");
  EXPECT_EQ(p.width, 1280);
  EXPECT_EQ(p.height, 720);
  const Probe closing = ProbeFile(MediaPath("preview/v25_snd.mp4"));
  const double expected = 3.0 + 1.0 + closing.duration;  // timeline, opening (its first picture the cover), closing
  EXPECT_NEAR(p.duration, expected, 1.0 / 30 + 0.05) << "frames " << p.frames;
  EXPECT_NEAR(p.frames, expected * 30, 2);
  EXPECT_TRUE(DecodesSilently(target));
  // The first picture is the cover: the 4:3 photo whole in the 16:9 frame
  // (960 x 720 from x = 160, black bands beside it), brought from the JPEG's
  // full range into the movie's video range.
  const std::string first = dir.File("first.yuv"), scaled = dir.File("scaled.yuv");
  ASSERT_EQ(RunFfmpeg({"-i", target, "-frames:v", "1", "-vf", "crop=960:720:160:0", "-f", "rawvideo", "-pix_fmt",
                       "yuv420p", first}),
            0);
  ASSERT_EQ(RunFfmpeg({"-i", photo, "-vf", "scale=960:720:" + kPhotoToVideoRange, "-f", "rawvideo", "-pix_fmt",
                       "yuv420p", scaled}),
            0);
  const Bytes a = ReadBytes(first), b = ReadBytes(scaled);
  ASSERT_EQ(a.size(), 960u * 720 * 3 / 2);
  ASSERT_EQ(b.size(), a.size());
  // Lowest of the three planes (a swap of the chroma planes gives about 6 dB).
  EXPECT_GE(PicturePsnr(a.data(), b.data(), 960, 720), 35.0);
  // The bands: black.
  const std::string band = dir.File("band.yuv");
  ASSERT_EQ(RunFfmpeg({"-i", target, "-frames:v", "1", "-vf", "crop=160:720:0:0", "-f", "rawvideo", "-pix_fmt",
                       "gray", band}),
            0);
  const Bytes bandLuma = ReadBytes(band);
  ASSERT_EQ(bandLuma.size(), 160u * 720);
  EXPECT_LE(*std::max_element(bandLuma.begin(), bandLuma.end()), 24);
}

// Two slices of an H.265 camera clip with its sound (key frames every 24
// pictures, B pictures as a pyramid; the second slice starts inside a group)
// make a movie of the timeline's length that ffmpeg decodes.
TEST(Export, H265ClipsBecomeAMovie) {
  TempDir dir;
  Engine e;
  const std::string clip = MediaPath("hevc_road/gop.mp4");
  for (uint32_t in : {0u, 1000u}) {
    KST_VIDEO_SLICE_INFOR v{};
    v.path = const_cast<char*>(clip.c_str());
    v.inPoint = in;
    v.duration = in == 0 ? 1000 : 1400;
    v.volume = 128;
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
    ASSERT_EQ(KST_Edt_InsertSlice(e.h(), 0, -1, &slice), KST_OK);
  }
  const std::string target = dir.File("movie.mp4");
  float progress = 0;
  ASSERT_EQ(e.ExportTo(target, &progress), KST_OK);
  ASSERT_EQ(progress, 1.0f);
  const Probe p = ProbeFile(target);
  EXPECT_EQ(p.video, "h264");
  EXPECT_EQ(p.audio, "aac");
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_NEAR(p.duration, 2.4, 1.0 / 30 + 0.05) << "frames " << p.frames;
  EXPECT_NEAR(p.frames, 72, 2);
  EXPECT_TRUE(DecodesSilently(target));
}

// A w x h 4:2:0 picture (Y, U, V) laid over out (W x H) at x, y, all even,
// with the composer's mix: (255 - a) x old + a x new, truncated; parts outside
// out are left out. The mix runs once per luma sample, so each chroma sample
// is mixed four times toward its new value.
void Place(const uint8_t* in, int w, int h, int x, int y, int a, uint8_t* out, int W, int H) {
  for (int plane = 0; plane < 3; ++plane) {
    const auto mix = [a, plane](uint8_t* d, uint8_t s) {
      for (int n = plane ? 4 : 1; n > 0; --n) *d = static_cast<uint8_t>(((255 - a) * *d + a * s) / 255);
    };
    const int shift = plane ? 1 : 0;
    const int sw = w >> shift, sh = h >> shift, dw = W >> shift, dh = H >> shift, dx = x >> shift, dy = y >> shift;
    const uint8_t* s = in + (plane ? static_cast<size_t>(w) * h + (plane - 1) * static_cast<size_t>(sw) * sh : 0);
    uint8_t* d = out + (plane ? static_cast<size_t>(W) * H + (plane - 1) * static_cast<size_t>(dw) * dh : 0);
    for (int r = 0; r < sh && dy + r < dh; ++r) {
      for (int c = 0; c < sw && dx + c < dw; ++c) mix(&d[(dy + r) * dw + dx + c], s[r * sw + c]);
    }
  }
}

// Reads the pictures of a raw 4:2:0 file (planes Y, U, V) of the pictures'
// box size one after another and places each inside a black W x H picture
// (Y 0, U and V 128) at x, y, as the composer fits a picture of another shape.
class FittedPictures {
 public:
  FittedPictures(const std::string& path, int boxWidth, int boxHeight, int W, int H)
      : file_(std::fopen(path.c_str(), "rb")),
        box_(static_cast<size_t>(boxWidth) * boxHeight * 3 / 2),
        picture_(static_cast<size_t>(W) * H * 3 / 2, 128),
        boxWidth_(boxWidth),
        boxHeight_(boxHeight),
        W_(W),
        H_(H) {
    std::fill(picture_.begin(), picture_.begin() + static_cast<size_t>(W) * H, 0);
  }
  ~FittedPictures() {
    if (file_) std::fclose(file_);
  }
  FittedPictures(const FittedPictures&) = delete;
  FittedPictures& operator=(const FittedPictures&) = delete;
  // The next picture; null at the end of the file.
  const Bytes* Next() {
    if (!file_ || std::fread(box_.data(), 1, box_.size(), file_) != box_.size()) return nullptr;
    Place(box_.data(), boxWidth_, boxHeight_, ((W_ - boxWidth_) / 2) & ~1, ((H_ - boxHeight_) / 2) & ~1, 255,
          picture_.data(), W_, H_);
    return &picture_;
  }

 private:
  std::FILE* file_;
  Bytes box_, picture_;
  int boxWidth_, boxHeight_, W_, H_;
};

// The exported pictures against the composed ones, built here from ffmpeg's
// decodings of the sources: each clip scaled into its place inside the output
// (black bars beside a picture of another shape), each dissolve mixing the
// next clip's first second into the last second of a clip by 8 more of 255
// each picture, and a photo (taken into video range) laid over the pictures
// whose previous picture lies in its slice. Every picture of the movie, at the export's bit rate,
// stays within 35 dB of its composed picture.
TEST(Export, PicturesMatchTheComposedPictures) {
  TempDir dir;
  constexpr int W = 1280, H = 720;
  // Output 1280x720 (the smallest width and height): the 1080p clip is
  // scaled down, the 4:3 one fitted between bars; both dissolve into the next.
  struct Clip {
    const char* name;
    std::string source;  // lavfi video source
    int width, height, rate, seconds;
    std::string sound;
  } clips[] = {
      {"a", "testsrc2", 1920, 1080, 30, 2, "sine=frequency=440:sample_rate=48000:duration=2"},
      {"b", "testsrc", 1280, 720, 60, 3, "sine=frequency=660:sample_rate=44100:duration=3"},
      {"c", "testsrc2", 1440, 1080, 30, 2, ""},
  };
  Engine e;
  for (const Clip& c : clips) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string path = dir.File(std::string(c.name) + ".mp4");
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     c.source + "=size=" + size + ":rate=" + std::to_string(c.rate) +
                                         ":duration=" + std::to_string(c.seconds)};
    if (!c.sound.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", c.sound, "-c:a", "aac"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p", path});
    ASSERT_EQ(RunFfmpeg(args), 0) << c.name;
    KST_VIDEO_SLICE_INFOR v{};
    v.path = const_cast<char*>(path.c_str());
    v.duration = c.seconds * 1000u;
    v.volume = 128;
    v.transition = &c != &clips[2] ? KST_TRANSITION_DISSOLVE : KST_TRANSITION_NONE;
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
    ASSERT_EQ(KST_Edt_InsertSlice(e.h(), 0, -1, &slice), KST_OK) << c.name;
    // Each clip's pictures as the output shows them: 30 a second (every
    // second one of the 60 fps clip), scaled to the size of its box.
    const std::string keep = c.rate == 60 ? "select=not(mod(n\\,2))," : "";
    const int boxWidth = std::min(c.width * H / c.height, W);
    ASSERT_EQ(RunFfmpeg({"-i", path, "-vf",
                         keep + "scale=" + std::to_string(boxWidth) + ":" + std::to_string(H) + ":flags=bilinear",
                         "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                         dir.File(std::string(c.name) + ".yuv")}),
              0);
  }
  // A photo partly outside the picture, from 317 to 817 ms (between
  // pictures, so the lookup at the previous picture's time is not at an edge).
  const std::string photo = Media("photo_640x480.jpg");
  // At x = 960 (the right third is cut) and y = 180.
  KST_PICTURE_SLICE_INFOR p = PictureSlice(photo, 317, 500, 75, 25);
  ASSERT_EQ(InsertSlice(e.h(), KST_SLICE_PICTURE, &p), KST_OK);
  ASSERT_EQ(RunFfmpeg({"-i", photo, "-vf", "scale=" + kPhotoToVideoRange, "-f", "rawvideo", "-pix_fmt", "yuv420p",
                       dir.File("photo.yuv")}),
            0);
  const Bytes photoPicture = ReadBytes(dir.File("photo.yuv"));
  ASSERT_EQ(photoPicture.size(), 640u * 480 * 3 / 2);

  const std::string target = dir.File("movie.mp4");
  float progress = 0;
  ASSERT_EQ(e.ExportTo(target, &progress), KST_OK);
  ASSERT_EQ(progress, 1.0f);
  constexpr int kPictures = 150;  // 2 + 3 + 2 seconds, less a second for each dissolve
  const Probe probe = ProbeFile(target);
  ASSERT_EQ(probe.width, W);
  ASSERT_EQ(probe.height, H);
  EXPECT_EQ(probe.frames, kPictures);
  ASSERT_EQ(RunFfmpeg({"-i", target, "-f", "rawvideo", "-pix_fmt", "yuv420p", dir.File("movie.yuv")}), 0);

  FittedPictures movie(dir.File("movie.yuv"), W, H, W, H), a(dir.File("a.yuv"), W, H, W, H),
      b(dir.File("b.yuv"), W, H, W, H), c(dir.File("c.yuv"), 960, H, W, H);
  // Stretches of the movie: up to which picture, the clip shown and the clip
  // dissolved into it.
  const struct {
    int end;
    FittedPictures *shown, *into;
  } stretches[] = {{30, &a, nullptr}, {60, &a, &b}, {90, &b, nullptr}, {120, &b, &c}, {kPictures, &c, nullptr}};
  Bytes want;
  double lowest = kIdenticalDb;
  int lowestAt = -1, start = 0;
  for (const auto& s : stretches) {
    for (int i = start; i < s.end; ++i) {
      const Bytes* got = movie.Next();
      ASSERT_NE(got, nullptr) << "picture " << i;
      const Bytes* shown = s.shown->Next();
      ASSERT_NE(shown, nullptr) << "source of picture " << i;
      want = *shown;
      // The photo is looked up at the previous picture's time.
      const int previous = (i - 1) * 100 / 3;
      if (i > 0 && previous >= 317 && previous < 817) {
        Place(photoPicture.data(), 640, 480, 960, 180, 255, want.data(), W, H);
      }
      if (s.into) {
        const Bytes* into = s.into->Next();
        ASSERT_NE(into, nullptr) << "dissolve source of picture " << i;
        Place(into->data(), W, H, 0, 0, 8 * (i - start + 1), want.data(), W, H);
      }
      const double psnr = PicturePsnr(got->data(), want.data(), W, H);
      EXPECT_GE(psnr, 35.0) << "picture " << i;
      if (psnr < lowest) {
        lowest = psnr;
        lowestAt = i;
      }
    }
    start = s.end;
  }
  EXPECT_EQ(movie.Next(), nullptr);
  RecordProperty("lowest_psnr", std::to_string(lowest) + " dB at picture " + std::to_string(lowestAt));
}

// A clip at twice its speed: the movie lasts half the clip, shows every second
// picture of it, and keeps a sound track (silence, as doubled sound is not made).
// Clips in a program stream and in a transport stream of MPEG-2 video, and in
// an M2TS stream of H.265 video, are taken as video files and compose into
// the movie (30 pictures a second from clips of 25): each picture of the
// movie close to ffmpeg's decoding of the clip's picture shown at its time.
TEST(Export, ProgramAndTransportStreamClipsCompose) {
  TempDir dir;
  constexpr int W = 320, H = 240;
  const std::vector<std::string> clips = {MediaPath("mpeg2s/mp2.ts"), MediaPath("mpeg2s/long_gop.mpg"),
                                         MediaPath("hevcts/aac.m2ts")};
  const std::vector<int> pictures = {30, 40, 30};  // at 25 a second
  Engine e;
  for (const std::string& clip : clips) {
    KST_MEDIA_INFOR info{};
    ASSERT_EQ(KST_Edt_GetSourceMediaInfor(e.h(), clip.c_str(), &info), KST_OK) << clip;
    EXPECT_EQ(info.container, KST_MEDIA_VIDEO_FILE);
    EXPECT_EQ(info.video[0].width, W);
    ASSERT_EQ(e.AddVideo(clip, info.duration), KST_OK) << clip;
  }
  const std::string target = dir.File("movie.mp4");
  float progress = 0;
  ASSERT_EQ(e.ExportTo(target, &progress), KST_OK);
  ASSERT_EQ(progress, 1.0f);
  const Probe p = ProbeFile(target);
  ASSERT_EQ(p.width, W);
  ASSERT_EQ(p.height, H);
  EXPECT_EQ(p.video, "h264");
  EXPECT_EQ(p.audio, "aac");
  const int frames = (pictures[0] + pictures[1] + pictures[2]) * 30 / 25;
  ASSERT_EQ(p.frames, frames);
  ASSERT_EQ(RunFfmpeg({"-i", target, "-f", "rawvideo", "-pix_fmt", "yuv420p", dir.File("got.yuv")}), 0);
  const Bytes got = ReadBytes(dir.File("got.yuv"));
  const size_t picture = static_cast<size_t>(W) * H * 3 / 2;
  ASSERT_EQ(got.size(), picture * frames);
  size_t at = 0;
  for (size_t c = 0; c < clips.size(); ++c) {
    const Bytes want = ReadBytes(clips[c] + ".yuv");
    ASSERT_EQ(want.size(), picture * pictures[c]);
    for (int i = 0; i < pictures[c] * 30 / 25; ++i, ++at) {
      // The clip's picture at the movie picture's time, or a neighbour where
      // the two clocks round apart.
      const int shown = i * 25 / 30;
      double best = 0;
      for (int j = std::max(0, shown - 1); j <= std::min(pictures[c] - 1, shown + 1); ++j) {
        best = std::max(best, PicturePsnr(got.data() + at * picture, want.data() + j * picture, W, H));
      }
      EXPECT_GE(best, 30.0) << clips[c] << " movie picture " << i;
    }
  }
}

TEST(Export, DoubleSpeedHalvesTheClip) {
  TempDir dir;
  constexpr int W = 640, H = 360;
  const std::string clip = dir.File("clip.mp4");
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=3", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "aac", "-c:v", "libx264", "-preset",
                       "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p", clip}),
            0);
  ASSERT_EQ(RunFfmpeg({"-i", clip, "-vf", "select=not(mod(n\\,2))", "-fps_mode", "passthrough", "-f", "rawvideo",
                       "-pix_fmt", "yuv420p", dir.File("want.yuv")}),
            0);
  Engine e;
  KST_VIDEO_SLICE_INFOR v{};
  v.path = const_cast<char*>(clip.c_str());
  v.duration = 3000;
  v.volume = 128;
  v.speed = 2.0f;
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
  ASSERT_EQ(KST_Edt_InsertSlice(e.h(), 0, -1, &slice), KST_OK);
  KST_VIDEO_SLICE_INFOR back{};
  KST_SLICE_INFOR read{KST_SLICE_VIDEO, &back};
  ASSERT_EQ(KST_Edt_GetSliceInfor(e.h(), 0, 0, &read), KST_OK);
  EXPECT_EQ(back.speed, 2.0f);

  const std::string target = dir.File("movie.mp4");
  float progress = 0;
  ASSERT_EQ(e.ExportTo(target, &progress), KST_OK);
  ASSERT_EQ(progress, 1.0f);
  const Probe p = ProbeFile(target);
  ASSERT_EQ(p.width, W);
  ASSERT_EQ(p.height, H);
  EXPECT_EQ(p.video, "h264");
  EXPECT_EQ(p.audio, "aac");
  EXPECT_EQ(p.frames, 45);
  EXPECT_NEAR(p.duration, 1.5, 0.1);
  ASSERT_EQ(RunFfmpeg({"-i", target, "-f", "rawvideo", "-pix_fmt", "yuv420p", dir.File("got.yuv")}), 0);
  const Bytes got = ReadBytes(dir.File("got.yuv")), want = ReadBytes(dir.File("want.yuv"));
  const size_t picture = static_cast<size_t>(W) * H * 3 / 2;
  ASSERT_EQ(want.size(), 45 * picture);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < 45; ++i) {
    EXPECT_GE(PicturePsnr(got.data() + i * picture, want.data() + i * picture, W, H), 35.0) << "picture " << i;
  }
}

// A photo on the video track (a moving still) comes out in video range. The
// photo is one flat colour, so the pan and zoom leave every picture equal to
// ffmpeg's range-converted decoding.
TEST(Export, PhotoOnTheVideoTrackInVideoRange) {
  TempDir dir;
  const std::string jpeg = dir.File("blue.jpg"), want = dir.File("want.yuv"), got = dir.File("got.yuv");
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "color=c=0x2040E0:size=640x480", "-frames:v", "1", "-pix_fmt",
                       "yuvj420p", jpeg}),
            0);
  Engine e;
  ASSERT_EQ(e.AddVideo(jpeg, 1000), KST_OK);
  const std::string target = dir.File("movie.mp4");
  float progress = 0;
  ASSERT_EQ(e.ExportTo(target, &progress), KST_OK);
  ASSERT_EQ(progress, 1.0f);
  const Probe p = ProbeFile(target);
  ASSERT_GT(p.frames, 0);
  const std::string size = std::to_string(p.width) + ":" + std::to_string(p.height);
  ASSERT_EQ(RunFfmpeg({"-i", jpeg, "-vf", "scale=" + size + ":" + kPhotoToVideoRange, "-f", "rawvideo", "-pix_fmt",
                       "yuv420p", want}),
            0);
  ASSERT_EQ(RunFfmpeg({"-i", target, "-f", "rawvideo", "-pix_fmt", "yuv420p", got}), 0);
  const Bytes a = ReadBytes(got), b = ReadBytes(want);
  ASSERT_EQ(b.size(), static_cast<size_t>(p.width) * p.height * 3 / 2);
  ASSERT_EQ(a.size(), b.size() * p.frames);
  double lowest = kIdenticalDb;
  int lowestAt = -1;
  for (int i = 0; i < p.frames; ++i) {
    const double psnr = PicturePsnr(a.data() + i * b.size(), b.data(), p.width, p.height);
    if (psnr < lowest) lowest = psnr, lowestAt = i;
  }
  EXPECT_GE(lowest, 35.0) << "picture " << lowestAt;
}

// A refused start leaves an existing target as it was.
TEST(Export, RefusalsKeepTheTarget) {
  TempDir dir;
  Engine e;
  ASSERT_EQ(e.AddVideo(Media("v30_720p.mp4"), 1000), KST_OK);
  const std::string target = dir.File("keep.mp4");
  ASSERT_TRUE(WriteBytes(target, std::string("existing movie").data(), 14));
  struct Case {
    const char* name;
    bool play;
    std::string path;
    uint32_t mode, code;
  } cases[] = {
      {"preview running", true, target, 0, KST_ERR_CALLORDER},
      {"bad mode", false, target, 2, KST_ERR_PARAMETER},
      {"unwritable folder", false, dir.File("missing/keep.mp4"), 0, KST_ERR_PARAMETER},
      {"null target", false, "", 0, KST_ERR_PARAMETER},
  };
  for (const Case& c : cases) {
    if (c.play) {
      ASSERT_EQ(KST_Edt_Play(e.h()), KST_OK);
    } else {
      ASSERT_EQ(KST_Edt_Stop(e.h()), KST_OK);
    }
    EXPECT_EQ(KST_Mux_Start(e.h(), c.path.empty() ? nullptr : c.path.c_str(), c.mode), c.code) << c.name;
    EXPECT_EQ(ReadBytes(target).size(), 14u) << c.name;
    EXPECT_FALSE(Exists(target + ".part")) << c.name;
  }
}

TEST(Export, CoverAndClipSettings) {
  Engine e;
  ASSERT_EQ(e.AddVideo(Media("v30_720p.mp4"), 1000), KST_OK);
  ASSERT_EQ(KST_Edt_Stop(e.h()), KST_OK);
  struct Case {
    const char* name;
    uint32_t kind;
    std::string path;
    uint32_t enable, code;
  } cases[] = {
      {"cover while stopped", KST_FRONT_COVER, "", 1, KST_ERR_CALLORDER},
      {"opening clip as a picture", KST_FRONT_OPENING, Media("photo_640x480.jpg"), 1, KST_ERR_PARAMETER},
      {"opening clip missing", KST_FRONT_OPENING, Media("missing.mp4"), 1, KST_ERR_SUPPORT},
      {"closing clip", KST_FRONT_CLOSING, Media("v30_720p.mp4"), 1, KST_OK},
      {"closing clip removed", KST_FRONT_CLOSING, "", 0, KST_OK},
      {"clip without a path", KST_FRONT_CLOSING, "", 1, KST_ERR_PARAMETER},
      {"clip path too long", KST_FRONT_CLOSING, std::string(1100, 'a'), 1, KST_ERR_PARAMETER},
      {"unknown kind", 4, "", 1, KST_ERR_PARAMETER},
  };
  for (const Case& c : cases) {
    KST_FRONT_TAIL_PARAM p{c.kind, c.enable, c.path.empty() ? nullptr : c.path.c_str(), 0};
    EXPECT_EQ(KST_Mux_SetFileFrontTail(e.h(), &p), c.code) << c.name;
  }
  EXPECT_EQ(KST_Mux_SetFileFrontTail(e.h(), nullptr), KST_ERR_PARAMETER);
  // Covers need the preview paused.
  ASSERT_EQ(KST_Edt_Play(e.h()), KST_OK);
  ASSERT_EQ(KST_Edt_Pause(e.h(), 1), KST_OK);
  const std::string photo = Media("photo_640x480.jpg"), movie = Media("v30_720p.mp4");
  for (const auto& c : std::vector<std::pair<const char*, uint32_t>>{
           {photo.c_str(), KST_OK}, {movie.c_str(), KST_ERR_SUPPORT}, {"/nonexistent.jpg", KST_ERR_SUPPORT}}) {
    KST_FRONT_TAIL_PARAM p{KST_FRONT_COVER, 1, c.first, 0};
    EXPECT_EQ(KST_Mux_SetFileFrontTail(e.h(), &p), c.second) << c.first;
  }
  float progress;
  EXPECT_EQ(KST_Mux_GetProgress(e.h(), &progress), KST_ERR_CALLORDER);
  EXPECT_EQ(KST_Mux_Pause(e.h(), 1), KST_ERR_CALLORDER);
}

// A paused export can be polled, resumed and stopped; a stopped export
// leaves the existing target alone and no partial file.
TEST(Export, PauseResumeAndStop) {
  TempDir dir;
  Engine e;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(e.AddVideo(Media("v30_1080p_snd.mp4"), 1000), KST_OK);
  ASSERT_EQ(KST_Edt_Stop(e.h()), KST_OK);
  const std::string target = dir.File("keep.mp4");
  ASSERT_TRUE(WriteBytes(target, std::string("existing movie").data(), 14));
  ASSERT_EQ(KST_Mux_Start(e.h(), target.c_str(), 0), KST_OK);
  float progress = 0;
  ASSERT_TRUE(WaitUntil([&] { return KST_Mux_GetProgress(e.h(), &progress) == KST_OK && progress > 0; },
                        std::chrono::seconds(60)));
  ASSERT_EQ(KST_Mux_Pause(e.h(), 1), KST_OK);
  EXPECT_EQ(KST_Edt_Play(e.h()), KST_ERR_CALLORDER);  // the preview cannot take over a paused export
  // A frame under way when the pause came may still be finished; after that
  // the progress holds. A running export moves it in every span however many
  // are tried (the span measures, nothing is assumed done within it).
  float paused = 0, later = 0;
  bool held = false;
  for (int span = 0; span < 20 && !held; ++span) {
    ASSERT_EQ(KST_Mux_GetProgress(e.h(), &paused), KST_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(KST_Mux_GetProgress(e.h(), &later), KST_OK);
    held = later == paused;
  }
  EXPECT_TRUE(held) << "the progress moves while paused";
  ASSERT_EQ(KST_Mux_Pause(e.h(), 0), KST_OK);
  EXPECT_TRUE(WaitUntil([&] { return KST_Mux_GetProgress(e.h(), &later) == KST_OK && later > paused; },
                        std::chrono::seconds(60)));
  ASSERT_EQ(KST_Mux_Pause(e.h(), 1), KST_OK);
  EXPECT_EQ(KST_Mux_Stop(e.h(), 0), KST_OK);
  EXPECT_EQ(ReadBytes(target).size(), 14u);
  EXPECT_FALSE(Exists(target + ".part"));
  EXPECT_EQ(KST_Mux_Stop(e.h(), 0), KST_ERR_CALLORDER);
}

// Destroying the handle in the middle of an export ends it cleanly.
TEST(Export, DestroyWhileExporting) {
  TempDir dir;
  const std::string target = dir.File("movie.mp4");
  {
    Engine e;
    ASSERT_EQ(e.AddVideo(Media("v30_1080p_snd.mp4"), 1000), KST_OK);
    ASSERT_EQ(e.Clip(KST_FRONT_OPENING, Media("v30_1080p_snd.mp4").c_str()), KST_OK);
    ASSERT_EQ(KST_Edt_Stop(e.h()), KST_OK);
    ASSERT_EQ(KST_Mux_Start(e.h(), target.c_str(), 0), KST_OK);
    float progress = 0;
    ASSERT_TRUE(WaitUntil([&] { return KST_Mux_GetProgress(e.h(), &progress) == KST_OK && progress > 0; },
                          std::chrono::seconds(60)));  // under way
    EXPECT_EQ(KST_Sys_DestroyHandle(e.h()), KST_OK);
  }
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(Exists(target + ".part"));
}

// A slice whose file went away, or whose file was cut after its index (it
// still probes, but its pictures end half-way), leaves the timeline short:
// the export fails visibly, as a source that cannot be read, and the existing
// target is kept.
TEST(Export, ShortTimelineFails) {
  TempDir dir;
  const std::string whole = dir.File("whole.mp4");
  ASSERT_EQ(RunFfmpeg({"-i", Media("v30_720p.mp4"), "-c", "copy", "-movflags", "+faststart", whole}), 0);
  const Bytes clip = ReadBytes(whole);
  ASSERT_FALSE(clip.empty());
  struct Case {
    const char* name;
    bool removed;  // else cut to half its bytes
  } cases[] = {{"file gone", true}, {"file cut", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    const std::string broken = dir.File("broken.mp4");
    ASSERT_TRUE(WriteBytes(broken, clip));
    ASSERT_EQ(e.AddVideo(Media("v30_720p.mp4"), 1000), KST_OK);
    ASSERT_EQ(e.AddVideo(broken, 1000), KST_OK);
    if (c.removed) {
      ASSERT_EQ(std::remove(broken.c_str()), 0);
    } else {
      ASSERT_TRUE(WriteBytes(broken, clip.data(), clip.size() / 2));
    }
    ASSERT_EQ(KST_Edt_Stop(e.h()), KST_OK);
    const std::string target = dir.File("keep.mp4");
    ASSERT_TRUE(WriteBytes(target, std::string("existing movie").data(), 14));
    ASSERT_EQ(KST_Mux_Start(e.h(), target.c_str(), 0), KST_OK);
    float progress = 0;
    EXPECT_EQ(e.WaitExport(&progress, 120), KST_ERR_DECODER);
    EXPECT_LT(progress, 0.0f);
    EXPECT_EQ(KST_Mux_Stop(e.h(), 0), KST_OK);
    EXPECT_EQ(ReadBytes(target).size(), 14u);
    EXPECT_FALSE(Exists(target + ".part"));
  }
}

// JPEG series of several shapes become clips: size, picture count, codecs,
// and a still picture's colours.
TEST(PictureClip, SeriesBecomeClips) {
  TempDir dir;
  struct Case {
    int width, height;
    uint32_t rate, duration, count, effect;
    int outWidth, outHeight, frames;
  } cases[] = {
      {640, 480, 30, 2500, 1, 0, 640, 480, 60},      // whole seconds only
      {1280, 720, 25, 2000, 2, 0, 1280, 720, 50},    // 25 per picture
      {480, 640, 30, 1000, 1, 5, 480, 640, 30},      // portrait, zoom
      {4000, 3000, 30, 1000, 1, 3, 1920, 1080, 30},  // cut to 16:9, scaled
      {3000, 2000, 15, 2000, 1, 1, 1616, 1080, 30},  // 3:2 fitted keeping its aspect
      {1000, 750, 8, 1000, 1, 2, 1000, 744, 8},      // height brought to a multiple of 8
      {4000, 3000, 30, 1000, 1, 0, 1920, 1080, 30},  // still: decoded at 1/2, cut to 16:9, scaled
      {4096, 2560, 30, 1000, 2, 0, 1728, 1080, 30},  // still: decoded at 1/2, fitted keeping its aspect
      {3000, 2000, 15, 2000, 1, 0, 1616, 1080, 30},  // still: 1/2 would be too small, decoded whole
  };
  Engine e;
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string jpeg = dir.File(size + ".jpg"), target = dir.File(size + ".mp4");
    ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", "-pix_fmt", "yuvj420p", jpeg}),
              0);
    ASSERT_EQ(KST_Mux_Start(e.h(), target.c_str(), 1), KST_OK) << size;
    static float last;
    last = 0;
    KST_PIC_PARA para{c.rate, c.duration, c.count, [](float p, void*) { last = p; }, nullptr, c.effect, {}};
    ASSERT_EQ(KST_Mux_SetPicPara(e.h(), &para), KST_OK) << size;
    // The job's progress is polled as an export's is: what the callback
    // was last given.
    float polled = -1;
    ASSERT_EQ(KST_Mux_GetProgress(e.h(), &polled), KST_OK) << size;
    EXPECT_EQ(polled, 0.0f) << size;
    for (uint32_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(KST_Mux_InputPicPath(e.h(), jpeg.c_str()), KST_OK) << size;
      ASSERT_EQ(KST_Mux_GetProgress(e.h(), &polled), KST_OK) << size;
      EXPECT_EQ(polled, last) << size;
    }
    EXPECT_EQ(last, 1.0f) << size;
    EXPECT_EQ(KST_Mux_Stop(e.h(), 1), KST_OK);
    EXPECT_EQ(KST_Mux_GetProgress(e.h(), &polled), KST_ERR_CALLORDER) << size;
    const Probe p = ProbeFile(target);
    EXPECT_EQ(p.video, "h264") << size;
    EXPECT_EQ(p.audio, "aac") << size;
    EXPECT_EQ(p.width, c.outWidth) << size;
    EXPECT_EQ(p.height, c.outHeight) << size;
    EXPECT_EQ(p.frames, c.frames) << size;
    EXPECT_TRUE(DecodesSilently(target)) << size;
    if (c.effect != 0) continue;
    // A still picture: the clip's first picture is ffmpeg's decoding of the
    // JPEG in video range, a large 4:3 one cut to 16:9 in the centre, brought
    // to the clip size (a large picture is decoded scaled down).
    const std::string first = dir.File(size + ".yuv"), want = dir.File(size + "_want.yuv");
    ASSERT_EQ(RunFfmpeg({"-i", target, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", first}), 0);
    const bool cut = c.width * 3 == c.height * 4 && c.width * c.height > 1920 * 1088;
    const std::string filter = std::string(cut ? "crop=iw:iw*9/16," : "") + "scale=" + std::to_string(c.outWidth) +
                               ":" + std::to_string(c.outHeight) + ":" + kPhotoToVideoRange;
    ASSERT_EQ(RunFfmpeg({"-i", jpeg, "-vf", filter, "-f", "rawvideo", "-pix_fmt", "yuv420p", want}), 0);
    const Bytes a = ReadBytes(first), b = ReadBytes(want);
    ASSERT_EQ(a.size(), static_cast<size_t>(c.outWidth) * c.outHeight * 3 / 2) << size;
    ASSERT_EQ(b.size(), a.size()) << size;
    const double psnr = PicturePsnr(a.data(), b.data(), c.outWidth, c.outHeight);
    std::printf("%s still picture: PSNR %.2f dB against ffmpeg\n", size.c_str(), psnr);
    EXPECT_GE(psnr, c.outWidth == c.width && c.outHeight == c.height ? 35.0 : 30.0) << size;
  }
}

TEST(PictureClip, Refusals) {
  TempDir dir;
  Engine e;
  KST_PIC_PARA para{30, 1000, 2, nullptr, nullptr, 1, {}};
  EXPECT_EQ(KST_Mux_SetPicPara(e.h(), &para), KST_ERR_CALLORDER);  // no job
  float progress = 0;
  EXPECT_EQ(KST_Mux_GetProgress(e.h(), &progress), KST_ERR_CALLORDER);
  ASSERT_EQ(KST_Mux_Start(e.h(), dir.File("c.mp4").c_str(), 1), KST_OK);
  EXPECT_EQ(KST_Mux_SetPicPara(e.h(), &para), KST_ERR_PARAMETER);  // an effect needs one picture
  para.effect = 0;
  ASSERT_EQ(KST_Mux_SetPicPara(e.h(), &para), KST_OK);
  EXPECT_EQ(KST_Mux_InputPicPath(e.h(), nullptr), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Mux_InputPicPath(e.h(), dir.File("missing.jpg").c_str()), KST_ERR_DECODER);
  EXPECT_EQ(KST_Mux_Stop(e.h(), 1), KST_OK);
  EXPECT_FALSE(Exists(dir.File("c.mp4")));
  EXPECT_FALSE(Exists(dir.File("c.mp4.part")));
}

// A stop from another thread reaches a picture clip's encode in progress: it
// returns at once, the encode ends at its next frame and leaves no file.
TEST(PictureClip, StopFromAnotherThreadEndsTheEncode) {
  TempDir dir;
  const std::string jpeg = dir.File("p.jpg"), target = dir.File("long.mp4");
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1", "-pix_fmt", "yuvj420p", jpeg}),
            0);
  Engine e;
  ASSERT_EQ(KST_Mux_Start(e.h(), target.c_str(), 1), KST_OK);
  static std::atomic<bool> started;
  started = false;
  // Ten minutes of one picture: far longer than the test waits.
  KST_PIC_PARA para{30, 600000, 1, [](float, void*) { started = true; }, nullptr, 0, {}};
  ASSERT_EQ(KST_Mux_SetPicPara(e.h(), &para), KST_OK);
  std::atomic<uint32_t> result{KST_OK};
  std::atomic<bool> returned{false};
  std::thread encode([&] {
    result = KST_Mux_InputPicPath(e.h(), jpeg.c_str());
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([] { return started.load(); }, std::chrono::seconds(30)));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KST_Mux_Stop(e.h(), 1), KST_OK);
  const auto stopTook = std::chrono::steady_clock::now() - t0;
  const bool ended = WaitUntil([&] { return returned.load(); }, std::chrono::seconds(10));
  encode.join();
  EXPECT_LT(stopTook, std::chrono::seconds(1));
  EXPECT_TRUE(ended);
  EXPECT_EQ(result, KST_ERR_CALLORDER);
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(Exists(target + ".part"));
  // The job is over; a new one starts cleanly.
  EXPECT_EQ(KST_Mux_SetPicPara(e.h(), &para), KST_ERR_CALLORDER);
}

}  // namespace
