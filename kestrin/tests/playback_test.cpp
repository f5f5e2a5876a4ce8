// The preview driven through the exported functions on real clips, with the
// recording display and audio backends: play, seek while playing and while
// paused, positions, the shown frame as JPEG, the end of the edit and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "edit_engine.h"
#include "export_wait.h"
#include "gorvel.h"
#include "kestrin.h"
#include "studio_test.h"
#include "tests/recording_backends.h"

namespace {

using namespace std::chrono_literals;
using studio_test::MediaPath;

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x2c00005});

// ffmpeg's MD5 of each picture of a clip by its time in ms.
std::map<uint32_t, std::string> FrameMd5ByTime(const std::string& clip, uint32_t timeBase) {
  std::map<uint32_t, std::string> out;
  for (const studio_test::FrameMd5Line& f : studio_test::ReadFrameMd5(clip + ".framemd5")) {
    out[static_cast<uint32_t>(f.pts * 1000 / timeBase)] = f.md5;
  }
  return out;
}

// Width and height from a JPEG file's frame header; 0, 0 when there is none.
std::pair<int, int> JpegSize(const uint8_t* p, uint32_t n) {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return {0, 0};
  for (uint32_t i = 2; i + 9 < n;) {
    if (p[i] != 0xFF) return {0, 0};
    const uint8_t marker = p[i + 1];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      return {p[i + 7] << 8 | p[i + 8], p[i + 5] << 8 | p[i + 6]};
    }
    i += 2 + (p[i + 2] << 8 | p[i + 3]);
  }
  return {0, 0};
}

class Playback : public ::testing::Test {
 protected:
  RecordingBackends backends_{kWindow, 1u << 26};

  // Puts the clip on the video track count times, each slice 2 s long.
  static void InsertClip(KST_HANDLE h, const std::string& clip, int count) {
    for (int i = 0; i < count; ++i) {
      KST_VIDEO_SLICE_INFOR v{};
      v.path = const_cast<char*>(clip.c_str());
      v.duration = 2000;
      v.volume = 128;
      KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
      ASSERT_EQ(KST_Edt_InsertSlice(h, 0, -1, &slice), KST_OK);
    }
  }
  static std::vector<uint8_t> Shown() {
    std::vector<uint8_t> out(1280 * 720 * 3 / 2);
    uint32_t w = 0, h = 0;
    out.resize(GLM_RecordedPicture(kWindow, out.data(), static_cast<uint32_t>(out.size()), &w, &h));
    return out;
  }
  static KST_PLAY_POSITION Position(KST_HANDLE h, uint32_t expect = KST_OK) {
    KST_PLAY_POSITION p{};
    EXPECT_EQ(KST_Edt_GetPlayPosition(h, &p), expect);
    return p;
  }
  // A handle whose timeline is the whole clip, drawing into the recorded
  // window; *duration is the clip's length. Null (the failure recorded) when
  // the engine refuses any step.
  static KST_HANDLE WholeClipTimeline(const std::string& clip, uint32_t* duration) {
    KST_HANDLE h = KST_Sys_CreateHandle();
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return nullptr;
    KST_MEDIA_INFOR info{};
    bool made = KST_Edt_GetSourceMediaInfor(h, clip.c_str(), &info) == KST_OK;
    if (made) {
      KST_VIDEO_SLICE_INFOR v{};
      v.path = const_cast<char*>(clip.c_str());
      v.duration = info.duration;
      v.volume = 128;
      KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
      made = KST_Edt_InsertSlice(h, 0, -1, &slice) == KST_OK && KST_Edt_SetPlayWindow(h, 0, kWindow) == KST_OK;
    }
    EXPECT_TRUE(made) << clip;
    if (!made) {
      KST_Sys_DestroyHandle(h);
      return nullptr;
    }
    *duration = info.duration;
    return h;
  }
  // Seeks while paused to target: the position reports the asked time and
  // the picture shown is the one of pictures (ms, MD5) nearest to it.
  static void ExpectSeekShowsNearest(KST_HANDLE h, uint32_t target,
                                     const std::vector<std::pair<double, std::string>>& pictures) {
    SCOPED_TRACE(target);
    KST_PLAY_POSITION at{};
    at.mode = 1;
    at.time = target;
    ASSERT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_OK);
    EXPECT_EQ(Position(h).time, target);
    size_t nearest = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (std::fabs(pictures[i].first - target) < std::fabs(pictures[nearest].first - target)) nearest = i;
    }
    const std::vector<uint8_t> shown = Shown();
    EXPECT_EQ(studio_test::Md5Hex(shown.data(), shown.size()), pictures[nearest].second)
        << "not the picture at " << pictures[nearest].first << " ms";
  }
};

TEST_F(Playback, PlaySeekPauseJpegEndAndStop) {
  const std::string clip = MediaPath("preview/v25_snd.mp4");
  const std::map<uint32_t, std::string> md5 = FrameMd5ByTime(clip, 25);
  ASSERT_EQ(md5.size(), 50u);
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  KST_JPEG_PARAM jpeg{};
  std::vector<uint8_t> file(1 << 20);
  jpeg.buffer = file.data();
  jpeg.capacity = static_cast<uint32_t>(file.size());
  jpeg.width = jpeg.height = -1;
  EXPECT_EQ(KST_Edt_Play(h), KST_ERR_CALLORDER);
  EXPECT_EQ(KST_Edt_GetJPEG(h, &jpeg), KST_ERR_ENCODER);  // nothing shown yet

  // Two slices of the same 2-second clip: 4 s on the timeline.
  ASSERT_NO_FATAL_FAILURE(InsertClip(h, clip, 2));
  static std::atomic<int> ends{0};
  static std::atomic<int> displayed{0};
  ends = 0;
  displayed = 0;
  ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
  ASSERT_EQ(KST_Edt_SetPlayEndCallback(h, [](void*) { ++ends; }, nullptr), KST_OK);
  ASSERT_EQ(KST_Edt_SetDisplayCallback(h, [](KST_DISPLAY_INFOR* f, void*) { displayed += f->width == 320; }, nullptr),
            KST_OK);

  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  EXPECT_EQ(KST_Edt_Play(h), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([] { return GLM_RecordedDraws(kWindow) >= 5; }));
  KST_PLAY_POSITION p = Position(h);
  EXPECT_EQ(p.total, 4000u);
  EXPECT_EQ(p.sliceIndex, 0u);
  EXPECT_LT(p.time, 1500u);
  EXPECT_GT(displayed, 0);

  // A seek while playing is reported at its target until the preview gets there.
  KST_PLAY_POSITION at{};
  at.mode = 2;
  at.time = 3000;
  EXPECT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_ERR_SUPPORT);
  at.mode = 1;
  ASSERT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_OK);
  p = Position(h);
  EXPECT_NEAR(p.time, 3000.0, 100.0);
  EXPECT_EQ(p.sliceIndex, 1u);
  EXPECT_NEAR(p.sliceTime, 1000.0, 100.0);

  ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
  EXPECT_EQ(KST_Edt_Pause(h, 1), KST_ERR_CALLORDER);
  EXPECT_EQ(KST_Edt_Pause(h, 5), KST_ERR_PARAMETER);

  // A seek while paused shows the picture at the new place and pauses again.
  at.time = 3600;
  ASSERT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_OK);
  p = Position(h);
  EXPECT_NEAR(p.time, 3600.0, 100.0);
  const std::string shown = studio_test::Md5Hex(Shown().data(), Shown().size());
  bool found = false;
  for (const auto& frame : md5) found = found || (frame.first >= 1500 && frame.first <= 1700 && frame.second == shown);
  EXPECT_TRUE(found) << "the picture shown is none of the clip's around 1.6 s";
  EXPECT_EQ(KST_Edt_Pause(h, 1), KST_ERR_CALLORDER);  // still paused
  EXPECT_EQ(Position(h).time, p.time);

  // The frame now shown as JPEG: the output size, a smaller one, a refused one.
  struct JpegCase {
    int16_t w, h;
    uint32_t result;
    int outW, outH;
  };
  for (const JpegCase& c : {JpegCase{-1, -1, KST_OK, 320, 240}, JpegCase{160, 120, KST_OK, 160, 120},
                            JpegCase{640, 100, KST_ERR_PARAMETER, 0, 0}, JpegCase{640, 480, KST_OK, 320, 240}}) {
    jpeg.width = c.w;
    jpeg.height = c.h;
    jpeg.length = 0;
    EXPECT_EQ(KST_Edt_GetJPEG(h, &jpeg), c.result) << c.w << "x" << c.h;
    if (c.result != KST_OK) continue;
    EXPECT_EQ(JpegSize(file.data(), jpeg.length), std::make_pair(c.outW, c.outH)) << c.w << "x" << c.h;
  }
  jpeg.capacity = 100;
  EXPECT_EQ(KST_Edt_GetJPEG(h, &jpeg), KST_ERR_ENCODER);
  EXPECT_EQ(KST_Edt_GetJPEG(h, nullptr), KST_ERR_PARAMETER);

  // Playing on reaches the end once; the position is then the track's length.
  ASSERT_EQ(KST_Edt_Pause(h, 0), KST_OK);
  EXPECT_TRUE(studio_test::WaitUntil([] { return ends > 0; }));
  p = Position(h);
  EXPECT_EQ(p.time, 4000u);
  EXPECT_EQ(p.sliceIndex, 1u);
  SVK_RECORD_STATS sound{};
  SVK_RecordStats(&sound);
  EXPECT_GT(sound.blocks, 0u);

  ASSERT_EQ(KST_Edt_Stop(h), KST_OK);
  p = Position(h);
  EXPECT_EQ(p.time, 0u);
  EXPECT_EQ(p.sliceIndex, 0u);
  EXPECT_EQ(p.sliceTime, 0u);
  const std::vector<uint8_t> black = Shown();
  ASSERT_EQ(black.size(), 320u * 240 * 3 / 2);
  EXPECT_EQ(black[0], 0);
  EXPECT_EQ(black.back(), 128);
  EXPECT_EQ(KST_Edt_GetPlayPosition(h, nullptr), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
  EXPECT_EQ(ends, 1);  // the engine's threads are gone: no end can come any more
}

// A clip played from its start: its 50 pictures become 60 at 30 per second,
// shown in real time with all of its sound, and the end comes once.
TEST_F(Playback, PlaysInRealTime) {
  const std::string clip = MediaPath("preview/v25_snd.mp4");
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  ASSERT_NO_FATAL_FAILURE(InsertClip(h, clip, 1));
  static std::atomic<int> ends{0};
  static std::atomic<uint32_t> drawsAtEnd{0};
  ends = 0;
  ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
  ASSERT_EQ(KST_Edt_SetPlayEndCallback(
                h, [](void*) { drawsAtEnd = GLM_RecordedDraws(kWindow), ++ends; }, nullptr),
            KST_OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([] { return ends > 0; }));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(ms.count(), 1900);
  EXPECT_LE(ms.count(), 4000);
  // Pictures shown all along. A picture later than the sound's clock is left
  // out when the next is there, which a loaded machine makes happen here;
  // that every punctual picture is shown is checked on an injected clock in
  // the output's own tests.
  EXPECT_GE(drawsAtEnd, 30u);
  SVK_RECORD_STATS sound{};
  SVK_RecordStats(&sound);
  EXPECT_EQ(sound.format.sampleRate, 48000u);
  EXPECT_GE(sound.bytes, 2 * 96000u * 95 / 100);  // mono 16-bit at 48 kHz
  EXPECT_LE(sound.bytes, 2 * 96000u);
  EXPECT_EQ(Position(h).time, 2000u);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
  EXPECT_EQ(ends, 1);  // the engine's threads are gone: no end can come any more
}

// Key-frame thumbnails through the exported function: an MP4 file gives its
// pictures at the size asked, the last marked; other files are refused.
TEST_F(Playback, KeyFrameThumbnails) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  static std::atomic<int> pictures{0}, wrongSize{0}, last{0};
  pictures = wrongSize = last = 0;
  KST_PICK_JPEG_PARAM pick{};
  pick.end = 0xFFFFFFFF;
  pick.width = 160;
  pick.height = 120;
  pick.callback = [](KST_KEYFRAME_JPEG* p, void*) {
    if (p->last) ++last;
    if (!p->data) return;
    ++pictures;
    wrongSize += JpegSize(p->data, p->length) != std::make_pair(160, 120);
  };
  EXPECT_EQ(KST_Edt_PickJEPGInFile(h, nullptr, &pick), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_PickJEPGInFile(h, MediaPath("preview/v25_snd.mp4").c_str(), nullptr), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_PickJEPGInFile(h, MediaPath("kestrin/music_plain.mp3").c_str(), &pick), KST_ERR_SUPPORT);
  ASSERT_EQ(KST_Edt_PickJEPGInFile(h, MediaPath("preview/v25_snd.mp4").c_str(), &pick), KST_OK);
  EXPECT_TRUE(studio_test::WaitUntil([] { return last > 0; }));
  EXPECT_GT(pictures, 0);
  EXPECT_EQ(wrongSize, 0);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

}  // namespace

// Paused a little after play and sought back to the start while paused, the
// preview shows the timeline's first picture and says it is at 0, however
// far the stages had got before the pause. The cover dialog does so after a
// stop, a new window, a play and an immediate pause.
TEST_F(Playback, PausedSeekToTheStartShowsTheFirstPicture) {
  const struct {
    const char* clip;
    uint32_t drawsBeforePause;
    bool replayedFirst;  // stop, window off and on, play, pause, then the seek
    bool music;
  } cases[] = {{"preview/v25_snd.mp4", 3, false, false},   {"preview/v25_snd.mp4", 25, false, false},
               {"timebase/v2997_b.mp4", 30, false, false}, {"preview/v25_snd.mp4", 25, true, false},
               {"timebase/v2997_b.mp4", 30, true, false},  {"preview/v25_snd.mp4", 25, true, true},
               {"kestrin/v25_720p_snd.mp4", 25, true, true}};
  studio_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " after " + std::to_string(c.drawsBeforePause) + " pictures" +
                 (c.replayedFirst ? ", replayed" : "") + (c.music ? ", with music" : ""));
    const std::string clip = MediaPath(c.clip), first = dir.File("first.yuv");
    ASSERT_EQ(studio_test::RunFfmpeg({"-i", clip, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", first}),
              0);
    const studio_test::Bytes want = studio_test::ReadBytes(first);
    KST_HANDLE h = KST_Sys_CreateHandle();
    ASSERT_NE(h, nullptr);
    InsertClip(h, clip, 2);
    if (c.music) {
      const std::string song = MediaPath("kestrin/music_plain.mp3");
      KST_MUSIC_SLICE_INFOR m = MusicSlice(song, 0, 0, 128);
      ASSERT_EQ(InsertSlice(h, KST_SLICE_MUSIC, &m), KST_OK);
    }
    ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
    const uint32_t before = GLM_RecordedDraws(kWindow);
    ASSERT_EQ(KST_Edt_Play(h), KST_OK);
    ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) >= before + c.drawsBeforePause; }));
    ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
    if (c.replayedFirst) {
      ASSERT_EQ(KST_Edt_Stop(h), KST_OK);
      ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, nullptr), KST_OK);
      ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
      ASSERT_EQ(KST_Edt_Play(h), KST_OK);
      ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
    }
    for (int seek = 0; seek < 2; ++seek) {
      KST_PLAY_POSITION at{};
      at.mode = 1;
      at.time = 0;
      ASSERT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_OK);
      EXPECT_EQ(Position(h).time, 0u) << "seek " << seek;
      EXPECT_TRUE(Shown() == want) << "seek " << seek << ": not the first picture";
    }
    EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
  }
}

// A seek while paused into a 29.97 clip with B pictures and a key picture a
// second shows the picture the timeline has at the asked time, decoded on
// from the key picture before it, and reports the asked time; a position
// asked for long after a seek while playing is where the preview has got to.
TEST_F(Playback, SeekShowsThePictureAtTheAskedTime) {
  const std::string clip = MediaPath("timebase/v2997_b.mp4");
  std::vector<std::pair<double, std::string>> pictures;  // ms, MD5
  {
    std::ifstream in(clip + ".framemd5");
    for (std::string line; std::getline(in, line);) {
      long long dts, pts, duration, size;
      char md5[40] = {};
      if (std::sscanf(line.c_str(), "0, %lld, %lld, %lld, %lld, %32s", &dts, &pts, &duration, &size, md5) == 5) {
        pictures.push_back({pts * 1001.0 / 30, md5});
      }
    }
  }
  ASSERT_EQ(pictures.size(), 360u);
  uint32_t duration = 0;
  KST_HANDLE h = WholeClipTimeline(clip, &duration);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([] { return GLM_RecordedDraws(kWindow) >= 1; }));
  ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);

  for (uint32_t target : {10480u, 5230u, 1010u, 11500u, 333u}) ExpectSeekShowsNearest(h, target, pictures);

  // Playing on from a seek: a position asked for later than a second after
  // the target is the preview's own.
  KST_PLAY_POSITION at{};
  at.mode = 1;
  at.time = 2000;
  ASSERT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_OK);
  ASSERT_EQ(KST_Edt_Pause(h, 0), KST_OK);
  const uint32_t draws = GLM_RecordedDraws(kWindow);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) >= draws + 50; }));
  EXPECT_GT(Position(h).time, 3000u);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

// ffmpeg's pictures of a clip in display order: time in ms from the first
// one, and MD5. MPEG-2 and MPEG-4 are decoded with the inverse DCT the
// studio's decoders match.
std::vector<std::pair<double, std::string>> FfmpegPictures(const std::string& clip, bool xvidIdct) {
  std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "1"};
  if (xvidIdct) args.insert(args.end(), {"-idct", "xvid"});
  args.insert(args.end(), {"-i", clip, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"});
  std::string out;
  std::vector<std::pair<double, std::string>> pictures;
  if (studio_test::RunProgram(args, &out) != 0) return pictures;
  for (const studio_test::FrameMd5Line& f : studio_test::ParseFrameMd5(out)) {
    pictures.push_back({static_cast<double>(f.pts) * 1000.0 * static_cast<double>(f.tbNum) / static_cast<double>(f.tbDen),
                        f.md5});
  }
  for (size_t i = 1; i < pictures.size(); ++i) pictures[i].first -= pictures[0].first;
  if (!pictures.empty()) pictures[0].first = 0;
  return pictures;
}

// Seeks while paused into clips of every coding whose groups hold pictures
// that nothing refers to (B pictures, an H.265 pyramid's unreferenced ones):
// decoding from the key picture before the target leaves those before it
// out, and the picture shown is still exactly ffmpeg's picture nearest the
// asked time. Targets lie inside groups, back and forth, and on the first
// picture after a skipped one.
TEST_F(Playback, SeekShowsTheAskedPictureOfEveryCoding) {
  struct Case {
    const char* clip;
    bool xvidIdct;
    std::vector<uint32_t> targets;
  };
  const Case cases[] = {
      {"hevc_road/gop.mp4", false, {1610u, 530u, 2130u, 90u, 1210u}},  // 25 fps, groups of 24, pyramid
      {"session/pyramid_key25.mp4", false, {1650u, 530u, 2170u, 90u, 1210u}},  // H.264, 25 fps, groups of 25, 3 B
      {"mpeg4s/ipb.mp4", true, {890u, 370u, 1010u, 130u}},             // 25 fps, groups of 12, 2 B-VOPs
      {"mpeg2s/mpeg2.mp4", true, {610u, 250u, 730u, 90u}},             // 25 fps, groups of 10, 2 B
      {"mpeg2s/long_gop.mpg", true, {1330u, 530u, 1450u, 210u}},       // 25 fps, groups of 30, 2 B
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::string clip = MediaPath(c.clip);
    const std::vector<std::pair<double, std::string>> pictures = FfmpegPictures(clip, c.xvidIdct);
    ASSERT_GT(pictures.size(), 12u);
    uint32_t duration = 0;
    KST_HANDLE h = WholeClipTimeline(clip, &duration);
    ASSERT_NE(h, nullptr);
    const uint32_t before = GLM_RecordedDraws(kWindow);
    ASSERT_EQ(KST_Edt_Play(h), KST_OK);
    ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) > before; }));
    ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
    for (uint32_t target : c.targets) {
      ASSERT_LT(target, duration);
      ExpectSeekShowsNearest(h, target, pictures);
    }
    EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
  }
}

// A seek while paused decodes up to the picture it shows and no further: the
// run's next frame waits in the decode stage (nothing fills the pools behind
// the paused picture, and the next seek finds no read-ahead to stop), the
// pictures shown are ffmpeg's, and playing on from there lets the run go on.
TEST_F(Playback, PausedSeekDecodesNoFurtherThanItsPicture) {
  const std::string clip = MediaPath("timebase/v2997_b.mp4");
  const std::vector<std::pair<double, std::string>> pictures = FfmpegPictures(clip, false);
  ASSERT_EQ(pictures.size(), 360u);
  uint32_t duration = 0;
  KST_HANDLE h = WholeClipTimeline(clip, &duration);
  ASSERT_NE(h, nullptr);
  CPreviewDecoder* decoder = reinterpret_cast<CEditEngine*>(h)->Decoder();
  ASSERT_NE(decoder, nullptr);
  const uint32_t before = GLM_RecordedDraws(kWindow);
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) > before; }));
  ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
  for (uint32_t target : {5230u, 1010u, 9000u}) {
    SCOPED_TRACE(target);
    const uint32_t runs = decoder->VideoRuns(), waits = decoder->HoldWaits();
    ExpectSeekShowsNearest(h, target, pictures);
    ASSERT_TRUE(studio_test::WaitUntil([&] { return decoder->HoldWaits() > waits; }))
        << "the run reads on behind the paused picture";
    // The seek's own run (the run before may still hand over a picture
    // while the seek stops it): the picture shown, and at most the one that
    // waits.
    EXPECT_EQ(decoder->VideoRuns(), runs + 1);
    EXPECT_LE(decoder->PicturesTaken(), 2u);
  }
  // Played on, the run goes on from the picture shown.
  const uint32_t taken = decoder->PicturesTaken(), draws = GLM_RecordedDraws(kWindow);
  ASSERT_EQ(KST_Edt_Pause(h, 0), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) >= draws + 20; }));
  EXPECT_GE(decoder->PicturesTaken() - taken, 20u);
  EXPECT_GT(Position(h).time, 9500u);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

// The edits a user makes on the paused preview of camera clips (the MJPEG
// clip trimmed, a dissolve from the MPEG-4 clip into the next, that clip at
// 2X, and each undone in turn), each followed by the play head dragged over
// the whole timeline and back while paused, as the editing page does. Seeks
// land in every slice's last picture, where the seek's run ends its slice
// and the decode stage starts the next slice's run just as the next seek
// stops everything: none of it is a clip damaged in the middle, and the
// error callback is never called.
TEST_F(Playback, EditsAndPausedScrubsReportNoDamage) {
  const std::string clips[] = {MediaPath("preview/v25_snd.mp4"), MediaPath("aviclips/mjpeg_pcm.avi"),
                               MediaPath("aviclips/mpeg4_mp3.avi"), MediaPath("preview/v25_snd.mp4")};
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  std::vector<uint32_t> lengths;
  for (const std::string& clip : clips) {
    KST_MEDIA_INFOR info{};
    ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h, clip.c_str(), &info), KST_OK) << clip;
    ASSERT_EQ(AppendVideo(h, clip, info.duration), KST_OK) << clip;
    lengths.push_back(info.duration);
  }
  static std::atomic<int> errors{0};
  static std::atomic<uint32_t> code{0};
  errors = 0;
  code = 0;
  ASSERT_EQ(KST_Edt_SetErrorInforCallback(h, [](uint32_t c, void*) { code = c, ++errors; }, nullptr), KST_OK);
  ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
  const uint32_t before = GLM_RecordedDraws(kWindow);
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) > before; }));
  ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
  CSliceTrack* track = reinterpret_cast<CEditEngine*>(h)->Track(KST_SLICE_VIDEO);
  const auto modify = [h](int32_t index, const std::function<void(KST_VIDEO_SLICE_INFOR*)>& change) {
    KST_VIDEO_SLICE_INFOR v{};
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
    ASSERT_EQ(KST_Edt_GetSliceInfor(h, 0, index, &slice), KST_OK);
    change(&v);
    ASSERT_EQ(KST_Edt_ModifySliceInfor(h, 0, index, &slice), KST_OK) << index;
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const bool edited = round % 2 == 0;
    ASSERT_NO_FATAL_FAILURE(
        modify(1, [&](KST_VIDEO_SLICE_INFOR* v) { v->duration = edited ? lengths[1] / 2 : lengths[1]; }));
    ASSERT_NO_FATAL_FAILURE(modify(2, [&](KST_VIDEO_SLICE_INFOR* v) {
      v->transition = edited ? KST_TRANSITION_DISSOLVE : KST_TRANSITION_NONE;
    }));
    ASSERT_NO_FATAL_FAILURE(modify(3, [&](KST_VIDEO_SLICE_INFOR* v) { v->speed = edited ? 2.0f : 1.0f; }));
    // Steps of no whole number of pictures, from another start each round.
    const uint32_t total = track->GetTotal();
    std::vector<uint32_t> targets;
    for (uint32_t t = 3 + 5 * round; t < total; t += 23) targets.push_back(t);
    for (size_t i = targets.size(); i-- > 0;) targets.push_back(targets[i]);
    for (uint32_t t : targets) {
      KST_PLAY_POSITION at{};
      at.mode = 1;
      at.time = t;
      ASSERT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_OK) << t;
    }
  }
  EXPECT_EQ(errors, 0) << std::hex << code;
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

// A picture chosen right after a short play (the cover dialog plays, pauses
// at once and the user moves to a place): the seek while paused shows the
// picture at the asked time, never one the stages had composed before the
// seek (the clip's fourth picture after three were shown), and the frame
// now shown, which a cover is taken from, is that picture. The first clip
// is scaled down to the second's size, so composing is busy when the seek
// comes. ffmpeg's bilinear scaling of each picture is the reference.
TEST_F(Playback, PictureChosenAfterAShortPlayIsTheAskedOne) {
  studio_test::TempDir dir;
  const std::string big = MediaPath("kestrin/v30_1080p_snd.mp4"), small = MediaPath("kestrin/v30_720p.mp4");
  const std::string scaled = dir.File("scaled.yuv");
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", big, "-vf", "scale=1280:720:flags=bilinear", "-f", "rawvideo", "-pix_fmt",
                                    "yuv420p", scaled}),
            0);
  const studio_test::Bytes pictures = studio_test::ReadBytes(scaled);
  const size_t size = 1280 * 720 * 3 / 2;
  ASSERT_EQ(pictures.size(), 30 * size);
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  for (const std::string* clip : {&big, &small}) {
    KST_VIDEO_SLICE_INFOR v{};
    v.path = const_cast<char*>(clip->c_str());
    v.duration = 1000;
    v.volume = 128;
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
    ASSERT_EQ(KST_Edt_InsertSlice(h, 0, -1, &slice), KST_OK);
  }
  ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const uint32_t target = 500 + 100 * (round % 3);  // pictures 15, 18 and 21
    const size_t want = target * 30 / 1000;
    ASSERT_EQ(KST_Edt_Stop(h), KST_OK);
    const uint32_t before = GLM_RecordedDraws(kWindow);
    ASSERT_EQ(KST_Edt_Play(h), KST_OK);
    ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) >= before + 3; }));
    ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
    KST_PLAY_POSITION at{};
    at.mode = 1;
    at.time = target;
    ASSERT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_OK);
    EXPECT_EQ(Position(h).time, target);
    const std::vector<uint8_t> shown = Shown();
    ASSERT_EQ(shown.size(), size);
    // The clip's picture the shown one is nearest to.
    size_t nearest = 0;
    double best = -1;
    for (size_t i = 0; i < 30; ++i) {
      const double psnr = studio_test::Psnr(shown.data(), pictures.data() + i * size, 1280 * 720);
      if (psnr > best) best = psnr, nearest = i;
    }
    EXPECT_EQ(nearest, want) << "the clip's picture " << nearest + 1 << " is shown";
    EXPECT_GE(best, 35.0);
    KST_FRONT_TAIL_PARAM cover{KST_FRONT_COVER, 1, nullptr, 0};
    EXPECT_EQ(KST_Mux_SetFileFrontTail(h, &cover), KST_OK);
  }
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

// A short timeline played after a seek made before it was played. To near
// its end: the sound is dropped until a picture of the new place is shown,
// and the end of the pictures comes before the end of the sound, which the
// sound's thread sees while it still drops sound. To the end itself (the
// place the position is at once the end was reached; a 1 s timeline has no
// other whole second but 0): no slice holds it, and the refused seek leaves
// the preview as it was, whose play runs from the start. Either way the end
// of the play is reported, once.
// The slice whose picture is shown taken off the track (its card pulled
// out): the position is the end of what is left, never a failure, and a
// track left empty has no position.
TEST_F(Playback, PositionAfterTheShownSliceIsTakenOff) {
  const std::string clip = MediaPath("preview/v25_snd.mp4");
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  ASSERT_NO_FATAL_FAILURE(InsertClip(h, clip, 2));
  ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
  KST_PLAY_POSITION at{};
  at.mode = 1;
  at.time = 3000;
  ASSERT_EQ(KST_Edt_SetPlayPosition(h, &at), KST_OK);
  EXPECT_EQ(Position(h).sliceIndex, 1u);
  uint32_t kind = KST_SLICE_VIDEO;
  ASSERT_EQ(KST_Edt_DeletSlice(h, 0, 1, &kind), KST_OK);
  KST_PLAY_POSITION p = Position(h);
  EXPECT_EQ(p.total, 2000u);
  EXPECT_EQ(p.time, 2000u);
  EXPECT_EQ(p.sliceIndex, 0u);
  ASSERT_EQ(KST_Edt_DeletSlice(h, 0, 0, &kind), KST_OK);
  Position(h, KST_ERR_DEMUXER);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

TEST_F(Playback, ShortTimelineReportsItsEndAfterASeek) {
  const std::string clip = MediaPath("kestrin/v25_720p_snd.mp4");
  for (uint32_t target : {999u, 990u, 1000u}) {
    SCOPED_TRACE(target);
    KST_HANDLE h = KST_Sys_CreateHandle();
    ASSERT_NE(h, nullptr);
    KST_VIDEO_SLICE_INFOR v{};
    v.path = const_cast<char*>(clip.c_str());
    v.duration = 1000;
    v.volume = 128;
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
    ASSERT_EQ(KST_Edt_InsertSlice(h, 0, -1, &slice), KST_OK);
    static std::atomic<int> ends{0};
    ends = 0;
    ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
    ASSERT_EQ(KST_Edt_SetPlayEndCallback(h, [](void*) { ++ends; }, nullptr), KST_OK);
    KST_PLAY_POSITION at{};
    at.mode = 1;
    at.time = target;
    const uint32_t seek = KST_Edt_SetPlayPosition(h, &at);
    if (target < 1000) {
      ASSERT_EQ(seek, KST_OK);
    }
    const uint32_t draws = GLM_RecordedDraws(kWindow);
    ASSERT_EQ(KST_Edt_Play(h), KST_OK);
    EXPECT_TRUE(studio_test::WaitUntil([] { return ends > 0; }));
    if (target == 1000) {
      EXPECT_GE(GLM_RecordedDraws(kWindow), draws + 20);  // the whole timeline played
    }
    EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
    EXPECT_EQ(ends, 1);  // the engine's threads are gone: no end can come any more
  }
}

namespace {

// The threads of the process now.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// The decode library frees the decoders of closed sessions on one thread of
// its own, started with the first and kept for the process: started here by
// a session decoding a little of clip, so that it is counted before what a
// test measures. False (the failure recorded) when the session gave nothing.
bool StartDecoderReleaser(const std::string& clip) {
  const int alone = ThreadCount();
  GRV_HANDLE session = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  EXPECT_NE(session, nullptr);
  if (!session) return false;
  static std::atomic<int> frames{0};
  frames = 0;
  GRV_INPUT_PARAM input{};
  input.path = clip.c_str();
  input.end = 1000;
  input.callback = [](GRV_FRAME_INFOR* info, void**, int*, void*) {
    if (info && info->kind == GRV_FRAME_YUV420) ++frames;
    return 0;
  };
  const bool decoded = GRV_InputParam(session, &input) == GRV_OK && studio_test::WaitUntil([] { return frames > 0; });
  GRV_DestroyHandle(session);
  EXPECT_TRUE(decoded) << clip;
  const bool settled = studio_test::WaitUntil([&] { return ThreadCount() <= alone + 1; });
  EXPECT_TRUE(settled) << ThreadCount() << " threads, " << alone << " before the session";
  return decoded && settled;
}

}  // namespace

// A stop gives back the decode stage's sessions, and with them the threads
// and pictures of their decoders, and closes the sound output: the process
// is left with the threads it had before the first play. Play and seeks after the stop decode again and
// show ffmpeg's pictures.
TEST_F(Playback, StopGivesTheDecodeSessionsAndTheirThreadsBack) {
  const std::string clip = MediaPath("timebase/v2997_b.mp4");
  const std::vector<std::pair<double, std::string>> pictures = FfmpegPictures(clip, false);
  ASSERT_EQ(pictures.size(), 360u);
  ASSERT_TRUE(StartDecoderReleaser(clip));

  uint32_t duration = 0;
  KST_HANDLE h = WholeClipTimeline(clip, &duration);
  ASSERT_NE(h, nullptr);
  CPreviewDecoder* decoder = reinterpret_cast<CEditEngine*>(h)->Decoder();
  ASSERT_NE(decoder, nullptr);
  const int before = ThreadCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const uint32_t draws = GLM_RecordedDraws(kWindow);
    ASSERT_EQ(KST_Edt_Play(h), KST_OK);
    ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) >= draws + 10; }));
    EXPECT_EQ(decoder->SessionCount(), 3u);
    EXPECT_GT(ThreadCount(), before) << "the decoders run on threads of their own";
    // The stop before closed the sound output: this play opened it again.
    SVK_RECORD_STATS sound{};
    SVK_RecordStats(&sound);
    EXPECT_EQ(sound.opens, round + 1u);
    ASSERT_EQ(KST_Edt_Stop(h), KST_OK);
    EXPECT_EQ(decoder->SessionCount(), 0u);
    EXPECT_TRUE(studio_test::WaitUntil([&] { return ThreadCount() <= before; }))
        << ThreadCount() << " threads, " << before << " before the play";
  }

  // Stopped, then played and paused: seeks show the asked pictures.
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
  for (uint32_t target : {5230u, 1010u}) ExpectSeekShowsNearest(h, target, pictures);
  // Played on from there, the preview moves past the place it was sought to.
  ASSERT_EQ(KST_Edt_Pause(h, 0), KST_OK);
  const uint32_t draws = GLM_RecordedDraws(kWindow);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) >= draws + 20; }));
  EXPECT_GT(Position(h).time, 1200u);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

// Key-frame thumbnails done, the thumbnail stage keeps no decoder: only its
// own worker, waiting for the next request, is left; a later request decodes
// again.
TEST_F(Playback, ThumbnailsLeaveNoDecoderBehind) {
  const std::string clip = MediaPath("timebase/v2997_b.mp4");
  ASSERT_TRUE(StartDecoderReleaser(clip));
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  const int before = ThreadCount();
  static std::atomic<int> pictures{0}, last{0};
  KST_PICK_JPEG_PARAM pick{};
  pick.end = 0xFFFFFFFF;
  pick.width = 160;
  pick.height = 120;
  pick.callback = [](KST_KEYFRAME_JPEG* p, void*) {
    if (p->last) ++last;
    if (p->data) ++pictures;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    pictures = last = 0;
    ASSERT_EQ(KST_Edt_PickJEPGInFile(h, clip.c_str(), &pick), KST_OK);
    ASSERT_TRUE(studio_test::WaitUntil([] { return last > 0; }));
    EXPECT_GE(pictures, 12);  // a key picture a second
    EXPECT_TRUE(studio_test::WaitUntil([&] { return ThreadCount() <= before + 1; }))
        << ThreadCount() << " threads, " << before << " before the first request";
  }
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}
