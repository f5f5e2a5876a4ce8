// Clips as general writers and older cameras make them (aviclips/ of the
// media set): AVI files of MPEG-4 visual (ffmpeg's FMP4 tag) with MP3, MPEG-1
// layer II or no sound, MJPEG with 16-bit PCM sound, and MPEG-2 video in
// program, transport and M2TS streams, through the exported functions: the
// probe against ffprobe's facts, and the video file session's pictures and
// sound against ffmpeg's decoding.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/tests/session_receiver.h"
#include "gorvel.h"
#include "camera_clip_set.h"
#include "studio_test.h"

namespace {

using Clip = studio_test::CameraClip;
std::vector<Clip> Clips() { return studio_test::CameraClips(); }

Json::Value Facts(const Clip& c) {
  Json::Value root;
  std::ifstream in(c.path + ".json");
  in >> root;
  return root;
}

// ffprobe's first stream of a kind.
Json::Value StreamOf(const Json::Value& facts, const std::string& kind) {
  for (const Json::Value& s : facts["streams"]) {
    if (s["codec_type"].asString() == kind) return s;
  }
  return Json::Value();
}

double Seconds(const Json::Value& v) { return v.isString() ? std::atof(v.asString().c_str()) : 0.0; }

TEST(CameraClips, ProbeGivesContainerRateAndDurations) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(h, nullptr);
  for (const Clip& c : Clips()) {
    SCOPED_TRACE(c.name);
    const Json::Value facts = Facts(c);
    const std::string format = facts["format"]["format_name"].asString();
    GRV_MEDIA_INFOR info{};
    ASSERT_EQ(GRV_GetSourceMediaInfor(h, c.path.c_str(), &info), GRV_OK);
    EXPECT_EQ(info.container, format == "avi"      ? uint32_t{GRV_CONTAINER_AVI}
                              : format == "mpegts" ? uint32_t{GRV_CONTAINER_MPEG2_TS}
                                                   : uint32_t{GRV_CONTAINER_MPEG2_PS});
    ASSERT_EQ(info.videoCount, 1u);
    const Json::Value video = StreamOf(facts, "video");
    const std::string codec = video["codec_name"].asString();
    EXPECT_EQ(info.video[0].codec, codec == "mpeg4" ? 3u : codec == "mjpeg" ? 4u : 2u);
    EXPECT_EQ(info.video[0].width, c.width);
    EXPECT_EQ(info.video[0].height, c.height);
    EXPECT_EQ(info.video[0].frameRate, 25.0f);
    // ffprobe's video duration, to a picture (an AVI file's counts its empty
    // chunks as this library does).
    EXPECT_NEAR(info.video[0].duration, Seconds(video["duration"]) * 1000, 40.0);
    if (format == "avi") {
      EXPECT_EQ(info.video[0].frames, std::stoul(video["nb_frames"].asString()));
    }
    ASSERT_EQ(info.audioCount, c.sound ? 1u : 0u);
    if (!c.sound) continue;
    const Json::Value audio = StreamOf(facts, "audio");
    EXPECT_EQ(info.audio[0].sampleRate, std::stoul(audio["sample_rate"].asString()));
    EXPECT_EQ(info.audio[0].channels, audio["channels"].asUInt());
    // The sound lasts as long as ffmpeg's decoding of it, to a frame (the
    // stream durations ffprobe gives transport streams are not the sound's).
    ASSERT_GT(info.audio[0].channels * info.audio[0].sampleRate, 0u);
    const double pcmMs = static_cast<double>(studio_test::ReadBytes(c.path + ".pcm").size()) /
                         (2.0 * info.audio[0].channels * info.audio[0].sampleRate) * 1000;
    EXPECT_NEAR(info.audio[0].duration, pcmMs, 1152000.0 / info.audio[0].sampleRate + 1);
  }
  GRV_DestroyHandle(h);
}

struct Collected : gorvel_sessions::SessionReceiver<Collected> {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> pcm;
  uint32_t sampleRate = 0, channels = 0;
  void Take(const GRV_FRAME_INFOR& info, void* data, int length) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (info.kind == GRV_FRAME_PCM16) {
      pcm.insert(pcm.end(), p, p + length);
      sampleRate = info.rate.sampleRate;
      channels = info.width;
    } else {
      pictures.emplace_back(p, p + length);
    }
  }
};

// A video file session over the whole file, with or without its sound,
// collected until its end.
void RunWholeFile(const std::string& path, int audio, Collected* got) {
  GRV_INPUT_PARAM p = got->Input(path, 0, 0xFFFFFFFF);
  p.audio = audio;
  gorvel_sessions::RunToEnd(p, got, std::chrono::seconds(120));
}

// Every picture, in display order, close to ffmpeg's decoding (the inverse
// transforms round differently), and the sound: 16-bit PCM sample for sample
// as ffmpeg reads it, decoded MPEG audio as long as ffmpeg's decoding.
TEST(CameraClips, SessionGivesFfmpegsPicturesAndSound) {
  for (const Clip& c : Clips()) {
    SCOPED_TRACE(c.name);
    Collected got;
    ASSERT_NO_FATAL_FAILURE(RunWholeFile(c.path, 1, &got));

    const size_t luma = size_t(c.width) * c.height, frame = luma * 3 / 2;
    const studio_test::Bytes ref = studio_test::ReadBytes(c.path + ".yuv");
    ASSERT_EQ(ref.size(), frame * c.pictures);
    ASSERT_EQ(got.pictures.size(), size_t(c.pictures));
    for (size_t i = 0; i < got.pictures.size(); ++i) {
      ASSERT_EQ(got.pictures[i].size(), frame);
      const uint8_t* r = ref.data() + i * frame;
      EXPECT_GE(studio_test::Psnr(got.pictures[i].data(), r, luma), 40.0) << "picture " << i;
      EXPECT_GE(studio_test::Psnr(got.pictures[i].data() + luma, r + luma, luma / 2), 40.0) << "picture " << i;
    }

    if (!c.sound) {
      EXPECT_TRUE(got.pcm.empty());
      continue;
    }
    const studio_test::Bytes pcm = studio_test::ReadBytes(c.path + ".pcm");
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(got.channels, 2u);
    if (c.name.find("pcm") != std::string::npos) {
      EXPECT_EQ(got.sampleRate, 48000u);
      ASSERT_EQ(got.pcm.size(), pcm.size());
      EXPECT_TRUE(got.pcm == pcm);
    } else {
      const double frameBytes = 1152.0 * 2 * got.channels;
      EXPECT_NEAR(static_cast<double>(got.pcm.size()), static_cast<double>(pcm.size()), 2 * frameBytes);
    }
  }
}

// AVI files with G.711 sound (format tags 6 and 7, a byte per sample), as
// ffmpeg writes them beside MJPEG: taken with the sound off, and with it on
// the sound is ffmpeg's decoding sample for sample.
TEST(CameraClips, AviWithG711Sound) {
  struct Case {
    const char* codec;
    int channels;
  };
  for (const Case k : {Case{"pcm_alaw", 1}, Case{"pcm_mulaw", 2}}) {
    SCOPED_TRACE(k.codec);
    studio_test::TempDir dir;
    const std::string file = dir.File("clip.avi"), ref = dir.File("clip.pcm");
    ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=8000", "-t", "2", "-map", "0:v", "-map", "1:a",
                                      "-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p", "-c:a", k.codec, "-ac",
                                      std::to_string(k.channels), "-fflags", "+bitexact", "-flags", "+bitexact", file}),
              0);
    ASSERT_EQ(studio_test::RunFfmpeg({"-i", file, "-map", "0:a", "-f", "s16le", "-c:a", "pcm_s16le", ref}), 0);
    const studio_test::Bytes pcm = studio_test::ReadBytes(ref);
    ASSERT_GT(pcm.size(), 8000u);
    for (const int sound : {0, 1}) {
      SCOPED_TRACE(sound ? "sound on" : "sound off");
      Collected got;
      ASSERT_NO_FATAL_FAILURE(RunWholeFile(file, sound, &got));
      EXPECT_EQ(got.pictures.size(), 50u);
      if (!sound) {
        EXPECT_TRUE(got.pcm.empty());
        continue;
      }
      EXPECT_EQ(got.sampleRate, 8000u);
      EXPECT_EQ(got.channels, static_cast<uint32_t>(k.channels));
      ASSERT_EQ(got.pcm.size(), pcm.size());
      EXPECT_TRUE(got.pcm == pcm);
    }
  }
}

}  // namespace
