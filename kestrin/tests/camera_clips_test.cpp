// Clips as general writers and older cameras make them (aviclips/ of the
// media set: AVI files of MPEG-4 visual under ffmpeg's FMP4 tag with MP3,
// MPEG-1 layer II or no sound, MJPEG with 16-bit PCM sound, MPEG-2 video in
// program, transport and M2TS streams) through the exported functions: each
// is probed as a video file and taken whole onto the timeline, the movie
// exported from them has every clip's pictures and sound, the preview seeks
// into each, and each gives its key-frame thumbnails. Program and transport
// streams without sound (silent/) import, preview and export as silent clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "edit_engine.h"
#include "export_wait.h"
#include "frame_pool.h"
#include "kestrin.h"
#include "play_state.h"
#include "preview_decoder.h"
#include "slice_track.h"
#include "camera_clip_set.h"
#include "studio_test.h"

using namespace studio_test;

namespace {

using Clip = studio_test::CameraClip;
std::vector<Clip> Clips() { return studio_test::CameraClips(); }

// One slice of a clip through the preview decode stage alone, at the clip's
// size: the stage with its frame pools, and the seek that hands over the
// first picture at a time (sound drained so it cannot hold up the pictures).
struct SliceStage {
  CSliceTrack track;
  std::unique_ptr<CFramePool> video{new CFramePool(15, 0x20000)}, audio{new CFramePool(15, 0xC0000)},
      next{new CFramePool(33, 0x20000)};
  CPreviewDecoder stage;

  void Start(const KstSliceEntry& s, const Clip& c) {
    ASSERT_EQ(track.SetKind(1), 1);
    ASSERT_EQ(track.Insert(s, -1), 1);
    for (CFramePool* pool : {video.get(), audio.get(), next.get()}) ASSERT_EQ(pool->Allocate(), 0);
    ASSERT_EQ(stage.Init({&track, video.get(), audio.get(), next.get()}), 0u);
    stage.SetOutputFormat({static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height), 48000, 16});
    ASSERT_EQ(stage.SetState(kKstPlaying), 0u);
  }
  // The first picture after a seek to target; null when none came.
  FrameSlot* SeekTo(uint32_t target) {
    EXPECT_EQ(stage.SetState(kKstSeeking), 0u);
    EXPECT_EQ(stage.Seek(target), 0u);
    EXPECT_EQ(stage.SetState(kKstPlaying), 0u);
    EXPECT_TRUE(WaitUntil([&] {
      while (audio->GetReadableSlot()) audio->ReleaseSlot();
      return video->GetFilledCount() > 0;
    }));
    return video->GetReadableSlot();
  }
  void Stop() {
    stage.SetState(kKstSeeking);
    stage.SetState(kKstIdle);
  }
};

// Every clip is a video file of its length at 25 pictures a second, with
// its sound, and goes onto the timeline whole, but no further; an H.264 AVI
// file, which no session decodes, is refused as not supported.
TEST(CameraClips, ProbedAsVideoFilesAndTakenWhole) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  for (const Clip& c : Clips()) {
    SCOPED_TRACE(c.name);
    KST_MEDIA_INFOR info{};
    ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h, c.path.c_str(), &info), KST_OK);
    EXPECT_EQ(info.container, KST_MEDIA_VIDEO_FILE);
    EXPECT_EQ(info.video[0].frameRate, 25.0f);
    EXPECT_EQ(info.video[0].width, c.width);
    EXPECT_EQ(info.video[0].height, c.height);
    EXPECT_NEAR(info.duration, c.pictures * 40.0, 40.0);
    EXPECT_EQ(info.audioCount, c.sound ? 1u : 0u);
    const uint32_t length = info.duration;
    ASSERT_GE(length, 1900u);
    EXPECT_EQ(AppendVideo(h, c.path, length), KST_OK);
    EXPECT_EQ(AppendVideo(h, c.path, length + 1000), KST_ERR_PARAMETER);
  }
  const std::string h264 = MediaPath("containers/avi_h264_pcm.avi");
  KST_MEDIA_INFOR info{};
  EXPECT_EQ(KST_Edt_GetSourceMediaInfor(h, h264.c_str(), &info), KST_ERR_SUPPORT);
  EXPECT_EQ(AppendVideo(h, h264, 1000), KST_ERR_SUPPORT);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

// ffmpeg's decoding of a movie's sound, mono 16-bit at 48 kHz.
std::vector<int16_t> MovieSound(const TempDir& dir, const std::string& movie) {
  const std::string pcm = dir.File("movie.pcm");
  EXPECT_EQ(RunFfmpeg({"-i", movie, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", pcm}), 0);
  return ReadPcm16(pcm);
}

// The RMS level of samples [from, to) s of a 48 kHz sound.
double Level(const std::vector<int16_t>& sound, double from, double to) {
  const size_t a = static_cast<size_t>(from * 48000), b = std::min(sound.size(), static_cast<size_t>(to * 48000));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += double(sound[i]) * sound[i];
  return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

// The media set's hostile MP4 files (hostile/: one ffmpeg clip of 2 s at 25
// pictures a second with AAC sound, its boxes rewritten). Times that cannot
// be known or held are refused at the probe and at insert: an empty edit of
// 2^32-1 or 2^63 ticks or 9,999 hours, a media or movie timescale of 0, an
// edit past the media. A media duration of all ones (unknown) is a clip of
// 25 pictures a second; a clip of which one picture is damaged exports
// whole, with its sound.
TEST(CameraClips, HostileFilesRefusedOrTakenWhole) {
  TempDir dir;
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KST_Edt_SetTempFilePath(h, dir.path().c_str()), KST_OK);
  for (const char* name : {"empty_u32.mp4", "empty_u63.mp4", "empty_9999.mp4", "mdhd_ts0.mp4", "mvhd_ts0.mp4",
                           "edit_past.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = MediaPath(std::string("hostile/") + name);
    KST_MEDIA_INFOR info{};
    EXPECT_EQ(KST_Edt_GetSourceMediaInfor(h, path.c_str(), &info), KST_ERR_SUPPORT);
    EXPECT_EQ(AppendVideo(h, path, 1000), KST_ERR_SUPPORT);
  }
  for (const char* name : {"mdhd_dur_ff.mp4", "nal0_s5.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = MediaPath(std::string("hostile/") + name);
    KST_MEDIA_INFOR info{};
    ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h, path.c_str(), &info), KST_OK);
    EXPECT_EQ(info.video[0].frameRate, 25.0f);
    EXPECT_NEAR(info.duration, 2000.0, 40.0);
    EXPECT_EQ(AppendVideo(h, path, 2000), KST_OK);
  }
  const std::string movie = dir.File("movie.mp4");
  ASSERT_TRUE(ExportAndClose(h, movie));
  const std::vector<int16_t> sound = MovieSound(dir, movie);
  EXPECT_NEAR(sound.size() / 48000.0, 4.0, 0.1);
  EXPECT_GT(Level(sound, 2.5, 3.5), 1000.0);  // the damaged clip's sound
}

// ffmpeg's decoding of picture n of a movie, 4:2:0.
Bytes MoviePicture(const TempDir& dir, const std::string& movie, int n) {
  const std::string out = dir.File("picture.yuv");
  std::remove(out.c_str());
  EXPECT_EQ(RunFfmpeg({"-i", movie, "-map", "0:v:0", "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-fps_mode",
                       "passthrough", "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", out}),
            0);
  return ReadBytes(out);
}

// A 2-second slice of each clip, exported: the movie lasts as long as the
// timeline, shows each clip's pictures in its part (at the movie's 30
// pictures a second) and plays each clip's sound (a 440 Hz tone) in its part,
// silence in the part of the clip without sound (which sits between a clip of
// 44.1 kHz sound and ones of 48 kHz).
TEST(CameraClips, ExportHasEveryClipsPicturesAndSound) {
  TempDir dir;
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KST_Edt_SetTempFilePath(h, dir.path().c_str()), KST_OK);
  const std::vector<Clip> clips = Clips();
  for (const Clip& c : clips) ASSERT_EQ(AppendVideo(h, c.path, 2000), KST_OK) << c.name;
  KST_PLAY_POSITION position{};
  KST_Edt_GetPlayPosition(h, &position);
  ASSERT_EQ(position.total, 2000u * clips.size());

  const std::string movie = dir.File("movie.mp4");
  ASSERT_TRUE(ExportAndClose(h, movie));

  const std::vector<int16_t> sound = MovieSound(dir, movie);
  EXPECT_NEAR(sound.size() / 48000.0, position.total / 1000.0, 0.1);
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    SCOPED_TRACE(c.name);
    // The middle second of the clip's part: the tone is about 2000 RMS.
    const double level = Level(sound, i * 2.0 + 0.5, i * 2.0 + 1.5);
    if (c.sound) {
      EXPECT_GT(level, 1000.0);
    } else {
      EXPECT_LT(level, 50.0);
    }
    // A second into the part: the clip's picture 25 as ffmpeg decodes it
    // (picture 24 where a dropped picture came before).
    const Bytes shown = MoviePicture(dir, movie, static_cast<int>(i) * 60 + 30);
    const size_t luma = size_t(c.width) * c.height;
    ASSERT_GE(shown.size(), luma);
    const Bytes ref = ReadBytes(c.path + ".yuv");
    ASSERT_GE(ref.size(), 26 * luma * 3 / 2);
    const double psnr = std::max(Psnr(shown.data(), ref.data() + 24 * luma * 3 / 2, luma),
                                 Psnr(shown.data(), ref.data() + 25 * luma * 3 / 2, luma));
    // The movie's samples of a full-range picture (MJPEG) are video range:
    // its shapes must still match.
    EXPECT_GE(psnr, c.name.find("mjpeg") == 0 ? 22.0 : 30.0);
  }
}

// ffmpeg's decoding of every picture of a file, 4:2:0 video range, in the
// order they are stored (no picture repeated or dropped for timing).
Bytes FfmpegPictures(const TempDir& dir, const std::string& file) {
  const std::string out = dir.File("pictures.yuv");
  std::remove(out.c_str());
  EXPECT_EQ(RunFfmpeg({"-idct", "xvid", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-pix_fmt",
                       "yuv420p", "-f", "rawvideo", out}),
            0);
  return ReadBytes(out);
}

// The preview's decode stage on the engine's track of one whole clip, as the
// engine took it: a seek into the clip starts there, with the clip's picture
// at that time as ffmpeg decodes it into video range (clips whose pictures
// lie every 40 ms: MPEG-4 visual and MJPEG in AVI, MPEG-2 video in M2TS).
TEST(CameraClips, PreviewSeeksIntoTheClip) {
  TempDir dir;
  for (const Clip& c : Clips()) {
    if (c.name != "mpeg4_fmp4_only.avi" && c.name != "mjpeg_pcm.avi" && c.name != "mpeg2.m2ts") continue;
    SCOPED_TRACE(c.name);
    // The slice as the engine makes it from the file.
    KST_HANDLE h = KST_Sys_CreateHandle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(AppendVideo(h, c.path, 2000), KST_OK);
    KstSliceEntry* taken = nullptr;
    ASSERT_EQ(reinterpret_cast<CEditEngine*>(h)->Track(KST_SLICE_VIDEO)->GetAt(&taken, 1), 1);
    KstSliceEntry s = *taken;
    s.path = const_cast<char*>(c.path.c_str());
    s.tempPath = s.text = nullptr;
    s.data = nullptr;
    s.dataLength = 0;
    EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
    SliceStage run;
    ASSERT_NO_FATAL_FAILURE(run.Start(s, c));
    const Bytes ref = FfmpegPictures(dir, c.path);
    const size_t luma = size_t(c.width) * c.height, frame = luma * 3 / 2;
    for (uint32_t target : {1240u, 520u, 1880u}) {
      SCOPED_TRACE(target);
      FrameSlot* slot = run.SeekTo(target);
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(slot->header->timelineTime, target);
      EXPECT_EQ(slot->header->sourceTime, target);
      ASSERT_GE(slot->dataLength, frame);
      ASSERT_GE(ref.size(), (target / 40 + 1) * frame);
      EXPECT_GE(Psnr(slot->data, ref.data() + target / 40 * frame, luma), 40.0);
    }
    run.Stop();
  }
}

// The clips without sound (silent/ of the media set: MPEG-2 video alone in a
// program and a transport stream), as its index lists them.
std::vector<Clip> SilentClips() {
  std::vector<Clip> clips;
  std::ifstream in(MediaPath("silent/index.txt"));
  for (Clip c; in >> c.name >> c.width >> c.height >> c.pictures;) {
    c.path = MediaPath("silent/" + c.name);
    clips.push_back(c);
  }
  EXPECT_EQ(clips.size(), 2u);
  return clips;
}

// A program or transport stream without sound is a silent video file, as an
// MP4 file without sound is: probed with no sound stream, taken whole onto
// the timeline, its pictures previewed, and exported as pictures over
// silence.
TEST(CameraClips, ClipsWithoutSoundImportPlayAndExport) {
  TempDir dir;
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KST_Edt_SetTempFilePath(h, dir.path().c_str()), KST_OK);
  const std::vector<Clip> clips = SilentClips();
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    KST_MEDIA_INFOR info{};
    ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h, c.path.c_str(), &info), KST_OK);
    EXPECT_EQ(info.container, KST_MEDIA_VIDEO_FILE);
    EXPECT_EQ(info.audioCount, 0u);
    EXPECT_EQ(info.video[0].width, c.width);
    EXPECT_EQ(info.video[0].height, c.height);
    EXPECT_NEAR(info.duration, c.pictures * 40.0, 40.0);
    ASSERT_EQ(AppendVideo(h, c.path, 2000), KST_OK);
  }

  // The preview's decode stage on each slice as the engine took it gives the
  // clip's pictures where a seek puts it.
  for (uint32_t n = 1; n <= clips.size(); ++n) {
    const Clip& c = clips[n - 1];
    SCOPED_TRACE(c.name);
    KstSliceEntry* taken = nullptr;
    ASSERT_EQ(reinterpret_cast<CEditEngine*>(h)->Track(KST_SLICE_VIDEO)->GetAt(&taken, n), 1);
    EXPECT_EQ(taken->hasAudio, 0);
    KstSliceEntry s = *taken;
    s.path = const_cast<char*>(c.path.c_str());
    s.position = 0;
    s.tempPath = s.text = nullptr;
    s.data = nullptr;
    s.dataLength = 0;
    SliceStage run;
    ASSERT_NO_FATAL_FAILURE(run.Start(s, c));
    const Bytes ref = ReadBytes(c.path + ".yuv");
    const size_t luma = size_t(c.width) * c.height, frame = luma * 3 / 2;
    ASSERT_GE(ref.size(), size_t(c.pictures) * frame);
    for (uint32_t target : {520u, 1240u}) {
      SCOPED_TRACE(target);
      // The picture at the seek's time is the clip's picture there (a
      // picture either side where the stream's times are not the 40 ms grid).
      FrameSlot* slot = run.SeekTo(target);
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(slot->header->timelineTime, target);
      ASSERT_GE(slot->dataLength, frame);
      double best = 0;
      for (size_t k = target / 40 - 1; k <= target / 40 + 1; ++k) {
        best = std::max(best, Psnr(slot->data, ref.data() + k * frame, luma));
      }
      EXPECT_GE(best, 40.0);
    }
    run.Stop();
  }

  const std::string movie = dir.File("movie.mp4");
  ASSERT_TRUE(ExportAndClose(h, movie));
  const std::vector<int16_t> sound = MovieSound(dir, movie);
  EXPECT_NEAR(sound.size() / 48000.0, 2.0 * clips.size(), 0.1);
  EXPECT_LT(Level(sound, 0.0, 2.0 * clips.size()), 50.0);
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    SCOPED_TRACE(c.name);
    // A second into the clip's part: its picture 25 as ffmpeg decodes it (or 24).
    const Bytes shown = MoviePicture(dir, movie, static_cast<int>(i) * 60 + 30);
    const size_t luma = size_t(c.width) * c.height;
    ASSERT_GE(shown.size(), luma);
    const Bytes ref = ReadBytes(c.path + ".yuv");
    ASSERT_GE(ref.size(), 26 * luma * 3 / 2);
    EXPECT_GE(std::max(Psnr(shown.data(), ref.data() + 24 * luma * 3 / 2, luma),
                       Psnr(shown.data(), ref.data() + 25 * luma * 3 / 2, luma)),
              30.0);
  }
}

// 30-fps AVI clips as a general writer makes them, exported whole: the movie
// (also 30 pictures a second) shows the clip's pictures one for one, each at
// its own place, with the levels ffmpeg gives them in video range.
//  - MPEG-4 visual with MP3 sound: the writer moves the pictures behind the
//    sound's encoder delay and leaves an empty chunk after the first picture;
//    the second picture is not shown twice and no later one a frame late.
//  - MJPEG (full-range samples): brought to the movie's video range.
TEST(CameraClips, ThirtyFpsAviExportsPictureForPicture) {
  const struct {
    const char* name;
    std::vector<std::string> codec;
  } cases[] = {
      {"mpeg4_mp3.avi", {"-c:v", "mpeg4", "-q:v", "3", "-c:a", "libmp3lame", "-b:a", "64k"}},
      {"mjpeg_pcm.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3", "-c:a", "pcm_s16le"}},
  };
  constexpr int W = 320, H = 240, kPictures = 45;
  constexpr size_t kLuma = size_t{W} * H, kFrame = kLuma * 3 / 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string clip = dir.File(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100", "-t", "1.5", "-threads", "1"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.insert(args.end(), {"-fflags", "+bitexact", "-flags", "+bitexact", clip});
    ASSERT_EQ(RunFfmpeg(args), 0);
    const Bytes reference = FfmpegPictures(dir, clip);
    ASSERT_EQ(reference.size(), kFrame * kPictures);

    KST_HANDLE h = KST_Sys_CreateHandle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KST_Edt_SetTempFilePath(h, dir.path().c_str()), KST_OK);
    ASSERT_EQ(AppendVideo(h, clip, 1500), KST_OK);
    const std::string movie = dir.File("movie.mp4");
    ASSERT_TRUE(ExportAndClose(h, movie));

    // The clip's last picture, a frame behind, lies at the slice's end.
    const Bytes shown = FfmpegPictures(dir, movie);
    ASSERT_GE(shown.size(), kFrame * (kPictures - 1));
    double lowest = kIdenticalDb, lowestChroma = kIdenticalDb;
    int worst = -1;
    for (int k = 0; k < kPictures - 1; ++k) {
      const uint8_t* got = shown.data() + k * kFrame;
      const uint8_t* want = reference.data() + k * kFrame;
      const double luma = Psnr(got, want, kLuma);
      if (luma < lowest) {
        lowest = luma;
        worst = k;
      }
      lowestChroma = std::min(lowestChroma, Psnr(got + kLuma, want + kLuma, kLuma / 2));
    }
    // A picture a frame late, or samples left in full range, score below 30 dB.
    EXPECT_GE(lowest, 38.0) << "picture " << worst;
    EXPECT_GE(lowestChroma, 38.0);
  }
}

struct Thumbs {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint32_t> times;
  int pictures = 0, ended = 0;
  static void OnPicture(KST_KEYFRAME_JPEG* p, void* user) {
    auto* self = static_cast<Thumbs*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    if (p->data && p->length > 0) {
      self->times.push_back(p->time);
      ++self->pictures;
    }
    if (p->last) ++self->ended;
    self->changed.notify_all();
  }
};

// ffprobe's times of the key pictures (from the first shown picture), as the
// thumbnails thin them: the first one, then each at least 600 ms after the
// last one taken.
std::vector<uint32_t> KeyTimes(const Clip& c) {
  std::ifstream in(c.path + ".keys");
  std::vector<uint32_t> times;
  uint32_t taken = 0;
  for (uint32_t t; in >> t;) {
    if (!times.empty() && t - taken < 600) continue;
    taken = t;
    times.push_back(t);
  }
  return times;
}

// Every video file the engine plays gives its key-frame thumbnails, each a
// JPEG at its key picture's time.
TEST(CameraClips, KeyFrameThumbnailsOfEveryVideoFile) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  for (const Clip& c : Clips()) {
    SCOPED_TRACE(c.name);
    Thumbs got;
    KST_PICK_JPEG_PARAM request{};
    request.end = 0xFFFFFFFF;
    request.callback = &Thumbs::OnPicture;
    request.user = &got;
    request.width = 160;
    request.height = 120;
    ASSERT_EQ(KST_Edt_PickJEPGInFile(h, c.path.c_str(), &request), KST_OK);
    std::unique_lock<std::mutex> hold(got.lock);
    ASSERT_TRUE(got.changed.wait_for(hold, std::chrono::seconds(120), [&] { return got.ended > 0; }));
    const std::vector<uint32_t> expect = KeyTimes(c);
    ASSERT_GE(expect.size(), 2u);
    EXPECT_EQ(got.times, expect);
  }
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

}  // namespace
