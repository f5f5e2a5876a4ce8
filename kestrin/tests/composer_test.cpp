// The compose stage, fed by hand: pictures and sound that ffmpeg decodes from
// the media set's clips go into the decoded pools, and what the stage's
// threads put into the composed pools is checked against ffmpeg's scaling,
// the transition and mixing formulas, and the time rules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "composer.h"
#include "edit_engine.h"
#include "kestrin.h"
#include "studio_test.h"

using namespace studio_test;
using namespace kstcompose;

namespace {

struct Picture {
  int width = 0, height = 0;
  Bytes yuv;  // luma, Cb, Cr: the order pictures travel in between stages
  const uint8_t* Y() const { return yuv.data(); }
  const uint8_t* Cb() const { return yuv.data() + width * height; }
  const uint8_t* Cr() const { return yuv.data() + width * height * 5 / 4; }
};

// Frame 0 of a media-set clip as ffmpeg decodes it (and scales it with the
// filter given), planes in the order the stages use (ffmpeg's yuv420p).
Picture Decode(const TempDir& dir, const std::string& clip, int width, int height, const std::string& filter = "") {
  const std::string out = dir.File("frame_" + std::to_string(width) + "x" + std::to_string(height) + ".yuv");
  std::vector<std::string> args = {"-i", MediaPath(clip), "-frames:v", "1"};
  if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", out});
  Picture p;
  if (RunFfmpeg(args) != 0) return p;
  Bytes raw = ReadBytes(out);
  const size_t area = static_cast<size_t>(width) * height;
  if (raw.size() != area * 3 / 2) return p;
  p.width = width;
  p.height = height;
  p.yuv = raw;
  return p;
}

Bytes DecodePcm(const std::vector<std::string>& input, const std::string& out) {
  std::vector<std::string> args = input;
  args.insert(args.end(), {"-ac", "1", "-ar", "44100", "-f", "s16le", out});
  return RunFfmpeg(args) == 0 ? ReadBytes(out) : Bytes();
}

KstFrameHeader VideoHeader(const Picture& p, uint32_t time, uint32_t slice = 1) {
  KstFrameHeader h{};
  h.valid = 1;
  h.mediaCode = kKstMediaVideo;
  h.timelineTime = time;
  h.sliceNumber = slice;
  h.width = static_cast<uint16_t>(p.width);
  h.height = static_cast<uint16_t>(p.height);
  h.rate.frameRate = 30;
  h.pixelFormat = kKstPixelYuv420;
  return h;
}

// A block of 16-bit mono sound at 44.1 kHz, as the decode stage gives it.
KstFrameHeader SoundHeader(uint32_t volume) {
  KstFrameHeader h{};
  h.valid = 1;
  h.mediaCode = kKstMediaAudio;
  h.width = 1;
  h.height = 16;
  h.rate.sampleRate = 44100;
  h.extra.volume = volume;
  return h;
}

// The engine's pools and tracks around one compose stage.
class Stage {
 public:
  explicit Stage(KstOutputFormat format) {
    for (uint32_t kind = 1; kind <= 4; ++kind) tracks_[kind - 1].SetKind(kind);
    for (auto& pool : pools_) {
      pool = std::make_unique<CFramePool>(4, 16384);
      pool->Allocate();
    }
    composer_.SetOutputFormat(format);
    EXPECT_EQ(composer_.Init({Pool(kDecodedVideo), Pool(kDecodedAudio), Pool(kNextSliceVideo), &tracks_[0],
                              &tracks_[2], &tracks_[1], &tracks_[3], Pool(kComposedVideo), Pool(kMixedAudio)}),
              KST_OK);
  }
  ~Stage() { composer_.SetState(kKstIdle); }

  CFramePool* Pool(int index) { return pools_[index].get(); }
  CSliceTrack& Track(uint32_t kind) { return tracks_[kind - 1]; }
  CComposer& composer() { return composer_; }

  void Push(int pool, const uint8_t* data, uint32_t length, const KstFrameHeader& header) {
    FrameSlot* slot = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (slot = Pool(pool)->GetWritableSlot()) != nullptr; }));
    ASSERT_TRUE(GrowSlotData(slot, length));
    std::memcpy(slot->data, data, length);
    slot->dataLength = length;
    *slot->header = header;
    ASSERT_EQ(Pool(pool)->CommitSlot(), 1);
  }
  void PushPicture(int pool, const Picture& p, const KstFrameHeader& header) {
    Push(pool, p.yuv.data(), static_cast<uint32_t>(p.yuv.size()), header);
  }
  // The next frame of a composed pool, with its header; false when none came.
  bool Take(int pool, Bytes* data, KstFrameHeader* header) {
    FrameSlot* slot = nullptr;
    if (!WaitUntil([&] { return (slot = Pool(pool)->GetReadableSlot()) != nullptr; })) return false;
    data->assign(slot->data, slot->data + slot->dataLength);
    *header = *slot->header;
    Pool(pool)->ReleaseSlot();
    return true;
  }
  Picture Compose(const Picture& in, const KstFrameHeader& header) {
    PushPicture(kDecodedVideo, in, header);
    Picture out;
    KstFrameHeader h{};
    if (Take(kComposedVideo, &out.yuv, &h)) {
      out.width = h.width;
      out.height = h.height;
    }
    return out;
  }

 private:
  CSliceTrack tracks_[4];
  std::unique_ptr<CFramePool> pools_[kPoolCount];
  CComposer composer_;
};

// PSNR of the box (x, y, w, h) of a against the whole of b, over all three planes.
double BoxPsnr(const Picture& a, int x, int y, const Picture& b) {
  Bytes cut;
  for (int r = 0; r < b.height; ++r) cut.insert(cut.end(), a.Y() + (y + r) * a.width + x, a.Y() + (y + r) * a.width + x + b.width);
  for (const uint8_t* plane : {a.Cb(), a.Cr()}) {
    for (int r = 0; r < b.height / 2; ++r) {
      const uint8_t* row = plane + (y / 2 + r) * (a.width / 2) + x / 2;
      cut.insert(cut.end(), row, row + b.width / 2);
    }
  }
  return Psnr(cut.data(), b.yuv.data(), cut.size());
}

// Every sample of the picture outside the box is black.
bool BarsBlack(const Picture& p, int x, int y, int w, int h) {
  for (int r = 0; r < p.height; ++r) {
    for (int c = 0; c < p.width; ++c) {
      const bool inside = c >= x && c < x + w && r >= y && r < y + h;
      if (inside) continue;
      const size_t chroma = (r / 2) * (p.width / 2) + c / 2;
      if (p.Y()[r * p.width + c] != 0 || p.Cr()[chroma] != 128 || p.Cb()[chroma] != 128) return false;
    }
  }
  return true;
}

int16_t Mix(int16_t a, int16_t b) {
  const int32_t A = a, B = b;
  int32_t m = A < 0 && B < 0 ? A + B + A * B / 32768 : A + B - A * B / 32767;
  return static_cast<int16_t>(std::min(32767, std::max(-32768, m)));
}

}  // namespace

// ---------------------------------------------------------------------------
// The rules the threads follow.

TEST(ComposerRules, FrameIntervalsAverageThirtyPerSecond) {
  IntervalGenerator g;
  uint32_t sum = 0;
  std::vector<uint32_t> first;
  for (int i = 0; i < 300; ++i) {
    const uint32_t step = g.Next();
    if (i < 6) first.push_back(step);
    sum += step;
  }
  EXPECT_EQ(first, (std::vector<uint32_t>{33, 33, 34, 33, 33, 34}));
  EXPECT_EQ(sum, 10000u);
}

// The subtitle fade is min(1, (t-s)/2000, (s+d-t)/2000) of the opacity: a
// short slice turns down where its ramps cross, without a jump.
TEST(ComposerRules, TextOpacityRampsWithoutJump) {
  struct Case {
    uint32_t effect, t, start, duration, expected;
  } cases[] = {
      {4, 999, 1000, 3000, 0},      {4, 1000, 1000, 3000, 0},     {4, 2000, 1000, 3000, 127},
      {4, 2500, 1000, 3000, 191},   {4, 2501, 1000, 3000, 191},   {4, 3000, 1000, 3000, 127},
      {4, 4000, 1000, 3000, 0},     {4, 4500, 1000, 3000, 0},     {4, 3000, 0, 5000, 255},
      {4, 4000, 0, 5000, 127},      {4, 1000, 0, 5000, 127},      {0, 4500, 1000, 3000, 255},
      {3, 100, 0, 5000, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextOpacity(c.effect, 255, c.t, c.start, c.duration), c.expected)
        << "effect " << c.effect << " t " << c.t << " slice " << c.start << "+" << c.duration;
  }
  // Over a 3000 ms slice the opacity never moves by more than a step of one
  // millisecond's ramp.
  uint32_t previous = 0;
  for (uint32_t t = 0; t <= 3000; ++t) {
    const uint32_t o = TextOpacity(4, 255, t, 0, 3000);
    EXPECT_LE(o > previous ? o - previous : previous - o, 1u) << "t " << t;
    previous = o;
  }
}

TEST(ComposerRules, MusicFadeAndFilePosition) {
  // Full until 5 s before the end, then no step: a millisecond later the
  // gain has hardly moved; a quarter at half-way, silence at the end.
  EXPECT_EQ(MusicFadeGain(20000), 1.0);
  EXPECT_EQ(MusicFadeGain(5000), 1.0);
  EXPECT_NEAR(MusicFadeGain(4999), 1.0, 0.001);
  EXPECT_DOUBLE_EQ(MusicFadeGain(2500), 0.25);
  EXPECT_EQ(MusicFadeGain(0), 0.0);
  EXPECT_EQ(MusicFadeGain(-1000), 0.0);
  // A seek to 10000 ms into music placed at 4000 ms reads from 6000 ms.
  const int64_t size = 44100 * 2 * 20;  // 20 s of mono 16-bit sound at 44100 Hz
  EXPECT_EQ(MusicBytePosition(0, 6000, size, 20000), 529200);
  EXPECT_EQ(MusicBytePosition(0, 1, 44100 * 2, 1000) % 2, 0);  // 88.2 bytes: up to a whole sample
  EXPECT_EQ(MusicBytePosition(500, 0, size, 20000), 44100);
  EXPECT_EQ(MusicBytePosition(0, 100, size, 0), 0);
}

TEST(ComposerRules, FitKeepsTheShape) {
  struct Case {
    int w, h, W, H;
    FitBox box;
  } cases[] = {
      {1280, 720, 1920, 1080, {0, 0, 1920, 1080}},
      {1920, 1080, 1080, 1920, {0, 656, 1080, 606}},  // same area, other shape
      {1280, 720, 1920, 1440, {0, 180, 1920, 1080}},
      {1280, 720, 1920, 900, {160, 0, 1600, 900}},
      {640, 480, 1920, 1080, {240, 0, 1440, 1080}},
  };
  for (const Case& c : cases) {
    const FitBox b = FitInside(c.w, c.h, c.W, c.H);
    EXPECT_TRUE(b.x == c.box.x && b.y == c.box.y && b.width == c.box.width && b.height == c.box.height)
        << c.w << "x" << c.h << " in " << c.W << "x" << c.H << ": " << b.width << "x" << b.height << " at " << b.x
        << "," << b.y;
  }
}

TEST(ComposerRules, TextToUtf16) {
  char16_t out[256];
  ASSERT_TRUE(ToUtf16("A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", 64, out, 256));
  EXPECT_EQ(std::u16string(out), std::u16string(u"A\u00E9\u4E2D\U0001F600"));
  EXPECT_TRUE(ToUtf16("abc", 2, out, 256));
  EXPECT_EQ(std::u16string(out), u"ab");
  for (const char* bad : {"\xC3", "\x80", "\xC0\x80", "\xED\xA0\x80"}) EXPECT_FALSE(ToUtf16(bad, 16, out, 256)) << bad;
  const std::string long_text(255, 'x');
  EXPECT_TRUE(ToUtf16(long_text.c_str(), 0xFFFFFFFFu, out, 256));
  EXPECT_FALSE(ToUtf16((long_text + "y").c_str(), 0xFFFFFFFFu, out, 256));
}

// ---------------------------------------------------------------------------
// Pictures through the threads.

class ComposerPictures : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ComposerPictures, SameSizePassesUnchanged) {
  const Picture in = Decode(dir, "kestrin/v30_1080p_snd.mp4", 1920, 1080);
  ASSERT_FALSE(in.yuv.empty());
  Stage stage({1920, 1080, 44100, 16});
  stage.composer().SetState(kKstPlaying);
  const Picture out = stage.Compose(in, VideoHeader(in, 0));
  EXPECT_EQ(out.width, 1920);
  EXPECT_EQ(out.height, 1080);
  EXPECT_TRUE(out.yuv == in.yuv);
}

// Scaled like ffmpeg's bilinear scaler; a picture of another shape sits
// inside black bars at its own shape, also when only the area matches.
TEST_F(ComposerPictures, ScaledAndFittedLikeFfmpeg) {
  struct Case {
    const char* clip;
    int w, h;
    KstOutputFormat out;
    FitBox box;
  } cases[] = {
      {"kestrin/v30_720p.mp4", 1280, 720, {1920, 1080, 44100, 16}, {0, 0, 1920, 1080}},
      {"kestrin/v30_720p.mp4", 1280, 720, {1920, 1440, 44100, 16}, {0, 180, 1920, 1080}},
      {"kestrin/v30_720p.mp4", 1280, 720, {1920, 900, 44100, 16}, {160, 0, 1600, 900}},
      {"kestrin/v30_1080p_snd.mp4", 1920, 1080, {1080, 1920, 44100, 16}, {0, 656, 1080, 606}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " at " + std::to_string(c.out.width) + "x" + std::to_string(c.out.height));
    const Picture in = Decode(dir, c.clip, c.w, c.h);
    const std::string scale = "scale=" + std::to_string(c.box.width) + ":" + std::to_string(c.box.height);
    const Picture ref = Decode(dir, c.clip, c.box.width, c.box.height, scale + ":flags=bilinear");
    ASSERT_FALSE(in.yuv.empty());
    ASSERT_FALSE(ref.yuv.empty());
    Stage stage(c.out);
    stage.composer().SetState(kKstPlaying);
    const Picture out = stage.Compose(in, VideoHeader(in, 0));
    ASSERT_EQ(out.width, c.out.width);
    ASSERT_EQ(out.height, c.out.height);
    ASSERT_EQ(out.yuv.size(), static_cast<size_t>(c.out.width) * c.out.height * 3 / 2);
    EXPECT_GE(BoxPsnr(out, c.box.x, c.box.y, ref), 35.0);
    EXPECT_TRUE(BarsBlack(out, c.box.x, c.box.y, c.box.width, c.box.height));
  }
}

// A fade darkens by 15 levels a frame toward the end and lightens toward the
// start; a dissolve lays the next slice's first frames over the last ones at
// 8, 16, 24, ...
TEST_F(ComposerPictures, FadeAndDissolveLevels) {
  const Picture a = Decode(dir, "kestrin/v30_720p.mp4", 1280, 720);
  const Picture b = Decode(dir, "kestrin/v25_720p_snd.mp4", 1280, 720);
  ASSERT_FALSE(a.yuv.empty());
  ASSERT_FALSE(b.yuv.empty());
  Stage stage({1280, 720, 44100, 16});
  stage.composer().SetState(kKstPlaying);
  auto expectBlend = [](const Picture& out, const Picture& under, const Picture* over, uint32_t level) {
    size_t off = 0;
    for (size_t i = 0; i < out.yuv.size(); ++i) {
      const uint8_t target = over ? over->yuv[i] : (i < under.yuv.size() * 2 / 3 ? 0 : 128);
      const int want = static_cast<int>(((255 - level) * under.yuv[i] + level * target) / 255);
      if (std::abs(out.yuv[i] - want) > 1) ++off;
    }
    EXPECT_EQ(off, 0u) << "level " << level;
  };
  // Fade: three frames near the end, one in the middle, two near the start.
  struct Step {
    uint8_t nearStart, nearEnd;
    uint32_t level;
  } fade[] = {{0, 1, 15}, {0, 1, 30}, {0, 1, 45}, {0, 0, 0}, {0, 1, 15}, {1, 0, 15}};
  uint32_t t = 0;
  for (const Step& s : fade) {
    KstFrameHeader h = VideoHeader(a, t += 33);
    h.transition = 1;
    h.extra.flags[2] = s.nearStart;
    h.extra.flags[3] = s.nearEnd;
    expectBlend(stage.Compose(a, h), a, nullptr, s.level);
  }
  // Dissolve: slice 1 near its end over slice 2's first frames.
  for (uint32_t k = 0; k < 3; ++k) {
    KstFrameHeader next = VideoHeader(b, 5000 + 33 * k, 2);
    next.extra.flags[0] = k == 0;
    next.extra.flags[2] = 1;
    stage.PushPicture(kNextSliceVideo, b, next);
    KstFrameHeader h = VideoHeader(a, 5000 + 33 * k, 1);
    h.transition = 2;
    h.extra.flags[3] = 1;
    expectBlend(stage.Compose(a, h), a, &b, 8 * (k + 1));
  }
  // A next-slice frame decoded after this one is waited for, not skipped;
  // with none at all the frame still goes out, undissolved.
  KstFrameHeader late = VideoHeader(a, 5100, 1);
  late.transition = 2;
  late.extra.flags[3] = 1;
  stage.PushPicture(kDecodedVideo, a, late);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stage.Pool(kComposedVideo)->GetReadableSlot(), nullptr);
  stage.PushPicture(kNextSliceVideo, b, VideoHeader(b, 5100, 2));
  Picture out;
  KstFrameHeader outHeader{};
  ASSERT_TRUE(stage.Take(kComposedVideo, &out.yuv, &outHeader));
  expectBlend(out, a, &b, 32);
  late.timelineTime = 5133;
  expectBlend(stage.Compose(a, late), a, nullptr, 0);
}

// Composed pictures keep their timeline times and get output times 33, 66,
// 100, ...; a stop resets the output clock.
TEST_F(ComposerPictures, CountAndTimeStamps) {
  Picture small;
  small.width = 64;
  small.height = 48;
  small.yuv.assign(64 * 48 * 3 / 2, 90);
  Stage stage({64, 48, 44100, 16});
  stage.composer().SetState(kKstPlaying);
  IntervalGenerator g;
  uint32_t clock = 0;
  for (uint32_t i = 0; i < 12; ++i) {
    stage.PushPicture(kDecodedVideo, small, VideoHeader(small, i * 100 / 3));
    Bytes data;
    KstFrameHeader h{};
    ASSERT_TRUE(stage.Take(kComposedVideo, &data, &h)) << "frame " << i;
    EXPECT_EQ(h.timelineTime, i * 100 / 3);
    EXPECT_EQ(h.outputTime, clock += g.Next());
  }
  Bytes data;
  KstFrameHeader h{};
  EXPECT_FALSE(stage.Pool(kComposedVideo)->GetReadableSlot());
  EXPECT_EQ(clock, 400u);
  ASSERT_EQ(stage.composer().SetState(kKstStopped), KST_OK);
  stage.composer().SetState(kKstPlaying);
  stage.PushPicture(kDecodedVideo, small, VideoHeader(small, 0));
  ASSERT_TRUE(stage.Take(kComposedVideo, &data, &h));
  EXPECT_EQ(h.outputTime, 33u);
  // Wired again, the stage works again.
  stage.composer().SetState(kKstIdle);
  ASSERT_EQ(stage.composer().Init({stage.Pool(kDecodedVideo), stage.Pool(kDecodedAudio), stage.Pool(kNextSliceVideo),
                                   &stage.Track(KST_SLICE_VIDEO), &stage.Track(KST_SLICE_TEXT),
                                   &stage.Track(KST_SLICE_MUSIC), &stage.Track(KST_SLICE_PICTURE),
                                   stage.Pool(kComposedVideo), stage.Pool(kMixedAudio)}),
            KST_OK);
  stage.composer().SetState(kKstPlaying);
  stage.PushPicture(kDecodedVideo, small, VideoHeader(small, 40));
  ASSERT_TRUE(stage.Take(kComposedVideo, &data, &h));
  EXPECT_EQ(h.timelineTime, 40u);
}

// A picture slice's raw picture (a photo as ffmpeg decodes it) is laid over
// the frames at its place in percent, from the frame after its start.
TEST_F(ComposerPictures, PictureSliceOverlaid) {
  const Picture frame = Decode(dir, "kestrin/v30_720p.mp4", 1280, 720);
  const Picture photo = Decode(dir, "kestrin/photo_640x480.jpg", 320, 240, "scale=320:240:flags=bilinear");
  ASSERT_FALSE(frame.yuv.empty());
  ASSERT_FALSE(photo.yuv.empty());
  const std::string raw = dir.File("photo.yuv");
  ASSERT_TRUE(WriteBytes(raw, photo.yuv));
  Stage stage({1280, 720, 44100, 16});
  KstSliceEntry p{};
  p.path = const_cast<char*>("photo_640x480.jpg");
  p.position = 0;
  p.duration = 3000;
  p.width = 320;
  p.height = 240;
  p.option1 = 25;  // x: 320 of 1280
  p.option2 = 50;  // y: 360 of 720
  char tempPath[kKstTempPathSize] = {};
  std::strcpy(tempPath, raw.c_str());
  p.tempPath = tempPath;
  ASSERT_TRUE(stage.Track(KST_SLICE_PICTURE).Insert(p, -1));
  stage.composer().SetState(kKstPlaying);
  const Picture first = stage.Compose(frame, VideoHeader(frame, 0));
  EXPECT_TRUE(first.yuv == frame.yuv) << "no picture before a frame was composed";
  const Picture second = stage.Compose(frame, VideoHeader(frame, 33));
  EXPECT_EQ(BoxPsnr(second, 320, 360, photo), kIdenticalDb);
  EXPECT_TRUE(std::equal(second.yuv.begin(), second.yuv.begin() + 360 * 1280, frame.yuv.begin()));
}

// The subtitle lands where its slice puts it, in the size that the text
// rectangle query gives for the same face.
TEST_F(ComposerPictures, SubtitleAtItsPlaceAndMeasuredSize) {
  Picture grey;
  grey.width = 640;
  grey.height = 360;
  grey.yuv.assign(640 * 360, 100);
  grey.yuv.resize(640 * 360 * 3 / 2, 128);
  Stage stage({640, 360, 44100, 16});
  char text[kKstMaxText] = "Hello 42";
  KstSliceEntry s{};
  s.position = 0;
  s.duration = 5000;
  s.text = text;
  s.textLength = static_cast<uint16_t>(std::strlen(text));
  s.fontSize = 32;
  s.x = 10;
  s.y = 20;
  s.opacity = 255;
  s.font = 1;
  s.colour = 2;  // red
  ASSERT_TRUE(stage.Track(KST_SLICE_TEXT).Insert(s, -1));
  uint32_t w = 0, h = 0;
  ASSERT_EQ(stage.composer().MeasureText(text, 32, &w, &h), KST_OK);
  stage.composer().SetState(kKstPlaying);
  const Picture out = stage.Compose(grey, VideoHeader(grey, 2500));
  ASSERT_EQ(out.yuv.size(), grey.yuv.size());
  int minX = 640, minY = 360, maxX = -1, maxY = -1;
  for (int r = 0; r < 360; ++r) {
    for (int c = 0; c < 640; ++c) {
      if (out.Y()[r * 640 + c] == 100) continue;
      minX = std::min(minX, c), maxX = std::max(maxX, c);
      minY = std::min(minY, r), maxY = std::max(maxY, r);
      EXPECT_GT(out.Cr()[(r / 2) * 320 + c / 2], 200) << "red at " << c << "," << r;
    }
  }
  const int x = 64, y = 72;  // 10 % and 20 % of the picture
  ASSERT_GE(maxX, 0) << "no text drawn";
  EXPECT_GE(minX, x);
  EXPECT_LE(minX, x + 8);
  EXPECT_GE(minY, y);
  EXPECT_LE(maxY, y + 32 + 12);
  // The drawn width is the measured one less its margin of a font size / 8.
  const int drawn = maxX - x + 1;
  EXPECT_LE(drawn, static_cast<int>(w));
  EXPECT_GE(drawn, static_cast<int>(w) - 32 / 8 - 4);
  // Fitting lowers the size until the text fits the picture's width.
  KstSliceEntry wide = s;
  char longText[kKstMaxText] = "A subtitle far too long for a small picture";
  wide.text = longText;
  wide.textLength = static_cast<uint16_t>(std::strlen(longText));
  const uint32_t size = stage.composer().FitTextSize(&wide);
  EXPECT_EQ(wide.fontSize, size);
  ASSERT_EQ(stage.composer().MeasureText(longText, size, &w, &h), KST_OK);
  EXPECT_LT(w, 640u);
  if (size < 80) {
    ASSERT_EQ(stage.composer().MeasureText(longText, size + 8, &w, &h), KST_OK);
    EXPECT_GE(w, 640u);
  }
}

// A change of the output size refits the subtitles, never above the size the
// slice has; without a size yet the asked size stays.
TEST(ComposerText, RefitLowersOnly) {
  Stage stage({0, 0, 44100, 16});
  char text[kKstMaxText] = "A subtitle of some length";
  KstSliceEntry s{};
  s.duration = 1000;
  s.text = text;
  s.textLength = static_cast<uint16_t>(std::strlen(text));
  s.fontSize = 40;
  s.y = 50;
  EXPECT_EQ(stage.composer().FitTextSize(&s), 40u);
  ASSERT_TRUE(stage.Track(KST_SLICE_TEXT).Insert(s, -1));
  KstSliceEntry* entry = nullptr;
  ASSERT_TRUE(stage.Track(KST_SLICE_TEXT).GetAt(&entry, 1));
  struct Step {
    uint16_t width, height;
    bool smaller;
  } steps[] = {{1920, 1080, false}, {160, 90, true}};
  for (const Step& step : steps) {
    entry->fontSize = 40;
    stage.composer().SetOutputFormat({step.width, step.height, 44100, 16});
    if (step.smaller) {
      EXPECT_LT(entry->fontSize, 40) << step.width;
      uint32_t w = 0, h = 0;
      ASSERT_EQ(stage.composer().MeasureText(text, entry->fontSize, &w, &h), KST_OK);
      EXPECT_TRUE(w < step.width || entry->fontSize == 8) << w;
    } else {
      EXPECT_EQ(entry->fontSize, 40) << step.width;
    }
  }
}

// ---------------------------------------------------------------------------
// Sound.

// In an export the clip sound (ffmpeg's decoding of a clip) is mixed with the
// music's PCM file block by block: each block equals the mixing formula over
// the two, with the clip at its slice volume; blocks are 1280 bytes and their
// times advance by 1280 bytes' duration.
TEST(ComposerSound, ClipMixedWithMusicLikeTheFormula) {
  TempDir dir;
  const Bytes clip = DecodePcm({"-i", MediaPath("kestrin/v60_720p_snd.mp4"), "-vn"}, dir.File("clip.pcm"));
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=8", "-c:a", "libmp3lame",
                       "-b:a", "128k", dir.File("music.mp3")}),
            0);
  const std::string musicPcm = dir.File("music.pcm");
  const Bytes music = DecodePcm({"-i", dir.File("music.mp3")}, musicPcm);
  ASSERT_GT(clip.size(), 40000u);
  ASSERT_GT(music.size(), clip.size());
  for (uint32_t volume : {0u, 128u}) {
    SCOPED_TRACE("clip volume " + std::to_string(volume));
    Stage stage({64, 48, 44100, 16});
    KstSliceEntry m{};
    m.path = const_cast<char*>("music.mp3");
    m.position = 0;
    m.duration = 8000;
    m.fileLength = 8000;
    m.volume = 128;
    m.fade = 1;  // toward its own end, far beyond the clip
    ASSERT_TRUE(stage.Track(KST_SLICE_MUSIC).Insert(m, -1));
    KstSliceEntry* entry = nullptr;
    ASSERT_TRUE(stage.Track(KST_SLICE_MUSIC).GetAt(&entry, 1));
    ASSERT_TRUE(entry->tempPath);
    // The track deletes an entry's temporary file with the entry.
    const std::string file = dir.File("music_" + std::to_string(volume) + ".pcm");
    ASSERT_TRUE(WriteBytes(file, music));
    std::strcpy(entry->tempPath, file.c_str());
    stage.composer().SetState(kKstExporting);
    // No clip sound yet: no block, and the music waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(stage.Pool(kMixedAudio)->GetReadableSlot(), nullptr);
    const uint32_t blockBytes = 4096;
    const size_t blocks = clip.size() / blockBytes;
    std::vector<int16_t> mixed;
    std::vector<KstFrameHeader> headers;
    size_t pushed = 0;
    const size_t wanted = blocks * blockBytes / kKstMixBlock;
    while (headers.size() < wanted) {
      if (pushed < blocks && stage.Pool(kDecodedAudio)->GetWritableSlot()) {
        stage.Push(kDecodedAudio, clip.data() + pushed * blockBytes, blockBytes, SoundHeader(volume));
        ++pushed;
        continue;
      }
      Bytes data;
      KstFrameHeader h{};
      ASSERT_TRUE(stage.Take(kMixedAudio, &data, &h)) << "block " << headers.size();
      ASSERT_EQ(data.size(), kKstMixBlock);
      const auto* samples = reinterpret_cast<const int16_t*>(data.data());
      mixed.insert(mixed.end(), samples, samples + kKstMixBlock / 2);
      headers.push_back(h);
    }
    const auto* c = reinterpret_cast<const int16_t*>(clip.data());
    const auto* s = reinterpret_cast<const int16_t*>(music.data());
    size_t off = 0;
    for (size_t i = 0; i < mixed.size(); ++i) {
      const int16_t want = Mix(volume ? c[i] : 0, s[i]);
      if (mixed[i] != want && ++off < 5) ADD_FAILURE() << "sample " << i << ": " << mixed[i] << " not " << want;
    }
    EXPECT_EQ(off, 0u);
    for (size_t k = 0; k < headers.size(); ++k) {
      EXPECT_EQ(headers[k].mediaCode, kKstMediaAudio);
      EXPECT_EQ(headers[k].rate.sampleRate, 44100u);
      EXPECT_NEAR(headers[k].timelineTime, std::floor(k * 1280 * 8000.0 / (44100 * 16)), 1) << "block " << k;
    }
  }
}

// A seek's sound is stamped from the seek's place on, also when the play
// that shows the seek's picture follows the seek at once (a seek while
// paused): the mix thread, waiting while paused, may wake only after that
// play, and its sound clock must not go on from where the run before the
// seek had got to (the output's clock follows the sound, and the pictures
// of the new place would wait seconds for it).
TEST(ComposerSound, SoundAfterASeekStartsAtTheSeekTarget) {
  Stage stage({64, 48, 44100, 16});
  const std::vector<uint8_t> silence(4096, 0);
  const KstFrameHeader sound = SoundHeader(128);
  const double blockMs = kKstMixBlock * 8000.0 / (44100 * 16);
  // Many seeks, back and forth: whether the mix thread wakes in time is up
  // to the scheduler, so one seek alone would seldom show the fault.
  for (uint32_t seek = 0; seek < 16; ++seek) {
    const uint32_t target = 1000 + seek * 4567 % 9000;
    SCOPED_TRACE(target);
    // Seek, the seek's own play and the pause after it, as the engine does
    // (it empties the sound pools first).
    stage.Pool(kDecodedAudio)->Reset();
    stage.Pool(kMixedAudio)->Reset();
    ASSERT_EQ(stage.composer().SetState(kKstSeeking), KST_OK);
    ASSERT_EQ(stage.composer().Seek(target), KST_OK);
    ASSERT_EQ(stage.composer().SetState(kKstPlaying), KST_OK);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NO_FATAL_FAILURE(stage.Push(kDecodedAudio, silence.data(), 4096, sound));
      for (int k = 0; k < 3; ++k) {
        Bytes data;
        KstFrameHeader h{};
        ASSERT_TRUE(stage.Take(kMixedAudio, &data, &h));
        const int n = i * 3 + k;
        EXPECT_NEAR(h.timelineTime, target + std::floor(n * blockMs), 1) << "block " << n;
      }
    }
    ASSERT_EQ(stage.composer().SetState(kKstPaused), KST_OK);
  }
}
