// The first picture after Play on a timeline of every kind of element a user
// puts together, built and edited as the program does it: an opening clip
// that dissolves into an MJPEG AVI clip trimmed to 2 s, an MPEG-4 AVI clip
// that dissolves into a phone clip played at twice its speed, a photo, a
// closing clip, music and a subtitle (clips made with ffmpeg here, small);
// and timelines whose sound comes before their pictures in the file (a video
// track behind an empty edit) or after them (sound that starts late), with
// and without music, played at their own speed from the start and from a seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "export_wait.h"
#include "kestrin.h"
#include "studio_test.h"
#include "tests/recording_backends.h"

namespace {

using namespace std::chrono_literals;
using studio_test::RunFfmpeg;
using studio_test::TempDir;

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x2c00007});

// Tells when the first picture after `Arm` is drawn into the play window.
struct Drawn {
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false, seen = false;
  static void OnPicture(KST_DISPLAY_INFOR* frame, void* user) {
    auto* self = static_cast<Drawn*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    if (!frame || !frame->data || !self->armed || self->seen) return;
    self->seen = true;
    self->changed.notify_all();
  }
  void Arm() {
    std::lock_guard<std::mutex> hold(lock);
    armed = true;
    seen = false;
  }
  bool Wait(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, limit, [&] { return seen; });
  }
};

uint32_t InsertVideo(KST_HANDLE h, const std::string& path, uint32_t duration, uint32_t transition,
                     int32_t position) {
  KST_VIDEO_SLICE_INFOR v{};
  v.path = const_cast<char*>(path.c_str());
  v.duration = duration;
  v.volume = 128;
  v.transition = transition;
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
  return KST_Edt_InsertSlice(h, 0, position, &slice);
}

// Reads video slice `index` back, changes it and writes it back.
uint32_t ModifyVideo(KST_HANDLE h, int32_t index, const std::function<void(KST_VIDEO_SLICE_INFOR*)>& change) {
  std::vector<char> path(KST_MAX_PATH + 1);
  KST_VIDEO_SLICE_INFOR v{};
  v.path = path.data();
  v.pathLength = KST_MAX_PATH;
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
  if (const uint32_t r = KST_Edt_GetSliceInfor(h, 0, index, &slice)) return r;
  change(&v);
  return KST_Edt_ModifySliceInfor(h, 0, index, &slice);
}

uint32_t StartOf(KST_HANDLE h, int32_t index) {
  std::vector<char> path(KST_MAX_PATH + 1);
  KST_VIDEO_SLICE_INFOR v{};
  v.path = path.data();
  v.pathLength = KST_MAX_PATH;
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
  EXPECT_EQ(KST_Edt_GetSliceInfor(h, 0, index, &slice), KST_OK);
  return v.start;
}

uint32_t Seek(KST_HANDLE h, uint32_t time) {
  KST_PLAY_POSITION to{};
  to.mode = 1;
  to.time = time;
  return KST_Edt_SetPlayPosition(h, &to);
}

// Every picture drawn into the play window from `Arm` on: how many, and the
// longest time between two of them (or between Arm and the first).
struct DrawTimes {
  using Clock = std::chrono::steady_clock;
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false;
  int count = 0;
  Clock::time_point armedAt{}, last{};
  Clock::duration longest{};
  static void OnPicture(KST_DISPLAY_INFOR* frame, void* user) {
    auto* self = static_cast<DrawTimes*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    if (!frame || !frame->data || !self->armed) return;
    const Clock::time_point now = Clock::now();
    self->longest = std::max(self->longest, now - (self->count ? self->last : self->armedAt));
    self->last = now;
    ++self->count;
    self->changed.notify_all();
  }
  void Arm() {
    std::lock_guard<std::mutex> hold(lock);
    armed = true;
    count = 0;
    longest = {};
    armedAt = Clock::now();
  }
  bool WaitFirst(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, limit, [&] { return count > 0; });
  }
  std::chrono::milliseconds Longest() {
    std::lock_guard<std::mutex> hold(lock);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
  }
};

// Tells the end of the play.
struct Ended {
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
  static void OnEnd(void* user) {
    auto* self = static_cast<Ended*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    self->ended = true;
    self->changed.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    ended = false;
  }
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, limit, [&] { return ended; });
  }
};

class PlayStart : public ::testing::Test {
 protected:
  RecordingBackends backends_{kWindow, 1u << 26};
};

// The user selects the phone clip (the preview goes to it and its place is
// read), goes back to the start, then sets the phone clip to 2X: the speed
// change put the decode stage's clocks at the place read before, so the
// pictures of the start were stamped with the times of another part of the
// timeline and Play showed nothing of the start. Play shows the start at
// once.
TEST_F(PlayStart, FirstPictureAfterPlayIsTheStartOfAnEditedTimeline) {
  TempDir dir;
  // The opening and closing clips come from the program's folder of them.
  const std::string effects = dir.File("FrontTailEffect");
  ASSERT_EQ(studio_test::RunShell("mkdir -p '" + effects + "'"), 0);
  const std::string opening = effects + "/Front_2.mp4", closing = effects + "/Tail_2.mp4";
  const std::string mjpeg = dir.File("camera.avi"), mpeg4 = dir.File("writer.avi"), phone = dir.File("phone.mp4");
  const std::string photo = dir.File("photo.jpg"), music = dir.File("music.mp3");
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt",
                                         "yuv420p", "-c:a", "aac"};
  struct Made {
    std::string file, size, rate, seconds;
    std::vector<std::string> codec;
  } made[] = {
      {opening, "320x180", "30", "3", h264},
      {closing, "320x180", "30", "3", h264},
      {mjpeg, "320x240", "25", "5", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "4", "-c:a", "pcm_s16le"}},
      {mpeg4, "320x240", "30", "4", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "64k"}},
      {phone, "180x320", "30", "5", h264},
  };
  for (const Made& m : made) {
    std::vector<std::string> args = {"-f",    "lavfi", "-i", "testsrc2=size=" + m.size + ":rate=" + m.rate,
                                     "-f",    "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                     "-t",    m.seconds};
    args.insert(args.end(), m.codec.begin(), m.codec.end());
    args.push_back(m.file);
    ASSERT_EQ(RunFfmpeg(args), 0) << m.file;
  }
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1", photo}), 0);
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100", "-t", "30", "-c:a",
                       "libmp3lame", "-b:a", "64k", music}),
            0);

  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KST_Edt_SetTempFilePath(h, dir.path().c_str()), KST_OK);
  ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
  Drawn drawn;
  ASSERT_EQ(KST_Edt_SetDisplayCallback(h, &Drawn::OnPicture, &drawn), KST_OK);

  // The opening and closing clips, the first picture shown (played and
  // paused at once), then each clip put before the closing one.
  ASSERT_EQ(InsertVideo(h, opening, 3000, KST_TRANSITION_DISSOLVE, -1), KST_OK);
  ASSERT_EQ(InsertVideo(h, closing, 3000, KST_TRANSITION_NONE, -1), KST_OK);
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
  int32_t count = 2;
  for (const std::string& clip : {mjpeg, mpeg4, phone}) {
    ASSERT_EQ(InsertVideo(h, clip, 4000, KST_TRANSITION_NONE, count), KST_OK) << clip;
    ++count;
  }
  ASSERT_EQ(InsertVideo(h, photo, 3000, KST_TRANSITION_NONE, count), KST_OK);
  // The MJPEG clip trimmed to 2 s, and the MPEG-4 clip dissolving into the
  // phone clip.
  ASSERT_EQ(ModifyVideo(h, 1, [](KST_VIDEO_SLICE_INFOR* v) { v->duration = 2000; }), KST_OK);
  ASSERT_EQ(ModifyVideo(h, 2, [](KST_VIDEO_SLICE_INFOR* v) { v->transition = KST_TRANSITION_DISSOLVE; }), KST_OK);
  // The phone clip selected, the start again, then 2X.
  ASSERT_EQ(Seek(h, StartOf(h, 3)), KST_OK);
  KST_PLAY_POSITION place{};
  ASSERT_EQ(KST_Edt_GetPlayPosition(h, &place), KST_OK);
  ASSERT_GE(place.sliceIndex, 2u);
  ASSERT_EQ(Seek(h, 0), KST_OK);
  ASSERT_EQ(ModifyVideo(h, 3, [](KST_VIDEO_SLICE_INFOR* v) { v->speed = 2.0f; }), KST_OK);
  // Music under the whole edit and a subtitle.
  KST_MUSIC_SLICE_INFOR m = MusicSlice(music, 0, 20000, 100);
  ASSERT_EQ(InsertSlice(h, KST_SLICE_MUSIC, &m), KST_OK);
  char text[] = "Summer";
  KST_TEXT_STYLE style{};
  style.text = text;
  style.length = sizeof text - 1;
  style.fontSize = 24;
  style.x = 10;
  style.y = 80;
  style.opacity = 255;
  KST_TEXT_SLICE_INFOR t{};
  t.start = 1000;
  t.duration = 4000;
  t.style = &style;
  KST_SLICE_INFOR textSlice{KST_SLICE_TEXT, &t};
  ASSERT_EQ(KST_Edt_InsertSlice(h, 0, -1, &textSlice), KST_OK);

  drawn.Arm();
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  // A generous deadline for a busy machine: the frozen preview showed
  // nothing for some 20 s.
  ASSERT_TRUE(drawn.Wait(20s)) << "no picture after Play";
  KST_PLAY_POSITION at{};
  EXPECT_EQ(KST_Edt_GetPlayPosition(h, &at), KST_OK);
  EXPECT_LT(at.time, 1000u) << "the first picture after Play is not the start's";
  EXPECT_EQ(KST_Edt_Stop(h), KST_OK);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

// Plays h's timeline of `total` ms from `from` (a paused seek first when it
// is not 0) and expects it at its own speed: the first picture soon, no
// picture held much longer than the preview's start takes, the position
// readable all along and the end on time.
void ExpectPlaysAtItsSpeed(KST_HANDLE h, uint32_t from, uint32_t total, DrawTimes* draws, Ended* ended) {
  SCOPED_TRACE("from " + std::to_string(from));
  ASSERT_EQ(KST_Edt_Stop(h), KST_OK);
  if (from != 0) {
    ASSERT_EQ(KST_Edt_Play(h), KST_OK);
    ASSERT_EQ(KST_Edt_Pause(h, 1), KST_OK);
    ASSERT_EQ(Seek(h, from), KST_OK);
  }
  ended->Reset();
  draws->Arm();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(from != 0 ? KST_Edt_Pause(h, 0) : KST_Edt_Play(h), KST_OK);
  // Generous limits for a busy machine: the stopped preview showed nothing
  // for 10 s and more.
  ASSERT_TRUE(draws->WaitFirst(3s)) << "no picture after Play";
  KST_PLAY_POSITION at{};
  EXPECT_EQ(KST_Edt_GetPlayPosition(h, &at), KST_OK);
  EXPECT_EQ(at.total, total);
  const auto length = std::chrono::milliseconds(total - from);
  EXPECT_TRUE(ended->Wait(length + 5s)) << "the play did not end";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(took.count(), (length - 300ms).count());
  EXPECT_LE(took.count(), (length + 2500ms).count());
  EXPECT_LT(draws->Longest().count(), 1500) << "the preview stood still";
  EXPECT_GT(draws->count, static_cast<int>((total - from) / 33 / 3)) << "too few pictures";
}

// Sound that comes in the file before the pictures it plays with (a video
// track behind an empty edit of 2 s): the decode stage waited for room for
// that sound while the stages after it waited for the first picture, which
// came only after it, and the preview stood still. The same clip, and a
// timeline of a clip whose sound starts 2 s late with music under it, play
// at their own speed from the start and from a seek.
TEST_F(PlayStart, SoundBeforeOrAfterThePicturesPlaysAtItsSpeed) {
  // A device that plays what it is given in real time, with a sound card's
  // queue of a quarter of a second.
  struct RealTime {
    RealTime() {
      SVK_RecordReset(0, 0);
      SVK_RecordPlayInRealTime(1);
    }
    ~RealTime() { SVK_RecordPlayInRealTime(0); }
  } realTime;
  TempDir dir;
  const std::string video = dir.File("video.mp4"), longVideo = dir.File("video4.mp4"), sound = dir.File("sound.m4a");
  const std::string lateVideo = dir.File("late_video.mp4"), lateSound = dir.File("late_sound.mp4");
  const std::string opening = dir.File("opening.mp4"), closing = dir.File("closing.mp4");
  const std::string photo = dir.File("photo.jpg"), music = dir.File("music.mp3");
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"};
  auto withClip = [&](std::vector<std::string> args, const std::string& seconds, const std::string& out) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", seconds});
    args.insert(args.end(), h264.begin(), h264.end());
    args.insert(args.end(), {"-c:a", "aac", out});
    return RunFfmpeg(args);
  };
  ASSERT_EQ(withClip({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30"}, "2", opening), 0);
  ASSERT_EQ(withClip({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30"}, "2", closing), 0);
  for (const auto& made : {std::make_pair(video, "2"), std::make_pair(longVideo, "4")}) {
    std::vector<std::string> pictures = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", made.second};
    pictures.insert(pictures.end(), h264.begin(), h264.end());
    pictures.push_back(made.first);
    ASSERT_EQ(RunFfmpeg(pictures), 0);
  }
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000", "-t", "2", "-c:a", "aac", sound}),
            0);
  // The pictures 2 s late (an empty edit in front of them), the sound from 0
  // to 4 s; and pictures from 0 with the sound 2 s late.
  ASSERT_EQ(RunFfmpeg({"-itsoffset", "2", "-i", video, "-f", "lavfi", "-i", "sine=frequency=550:sample_rate=48000",
                       "-t", "4", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", lateVideo}),
            0);
  ASSERT_EQ(RunFfmpeg({"-i", longVideo, "-itsoffset", "2", "-i", sound, "-map", "0:v", "-map", "1:a", "-c", "copy",
                       lateSound}),
            0);
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1", photo}), 0);
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100", "-t", "20", "-c:a",
                       "libmp3lame", "-b:a", "64k", music}),
            0);

  struct Case {
    const char* name;
    bool music;
  } cases[] = {{"the pictures behind an empty edit", false}, {"music and sound that starts late", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KST_HANDLE h = KST_Sys_CreateHandle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KST_Edt_SetTempFilePath(h, dir.path().c_str()), KST_OK);
    ASSERT_EQ(KST_Edt_SetPlayWindow(h, 0, kWindow), KST_OK);
    DrawTimes draws;
    Ended ended;
    ASSERT_EQ(KST_Edt_SetDisplayCallback(h, &DrawTimes::OnPicture, &draws), KST_OK);
    ASSERT_EQ(KST_Edt_SetPlayEndCallback(h, &Ended::OnEnd, &ended), KST_OK);
    uint32_t total = 0;
    if (!c.music) {
      KST_MEDIA_INFOR info{};
      ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h, lateVideo.c_str(), &info), KST_OK);
      ASSERT_GE(info.duration, 3900u);
      ASSERT_EQ(InsertVideo(h, lateVideo, 4000, KST_TRANSITION_NONE, -1), KST_OK);
      total = 4000;
    } else {
      ASSERT_EQ(InsertVideo(h, opening, 2000, KST_TRANSITION_NONE, -1), KST_OK);
      ASSERT_EQ(InsertVideo(h, lateSound, 4000, KST_TRANSITION_NONE, -1), KST_OK);
      ASSERT_EQ(InsertVideo(h, photo, 2000, KST_TRANSITION_NONE, -1), KST_OK);
      ASSERT_EQ(InsertVideo(h, closing, 2000, KST_TRANSITION_NONE, -1), KST_OK);
      KST_MUSIC_SLICE_INFOR m = MusicSlice(music, 0, 0, 100);
      ASSERT_EQ(InsertSlice(h, KST_SLICE_MUSIC, &m), KST_OK);
      total = 10000;
    }
    for (uint32_t from : {0u, 1000u}) ExpectPlaysAtItsSpeed(h, from, total, &draws, &ended);
    EXPECT_EQ(KST_Edt_Stop(h), KST_OK);
    EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
  }
}

}  // namespace
