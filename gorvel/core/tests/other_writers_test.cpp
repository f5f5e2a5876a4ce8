// Files other programs write (writers/ of the media set), through the
// exported functions against ffmpeg's decoding of them: two video tracks of
// which the first is the enabled one, M2TS, PCM sound in QuickTime, a stream
// copy whose edit list starts inside a group of pictures, an H.264 top crop
// and sound that starts before the first picture of program and transport
// streams.
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/session_receiver.h"
#include "gorvel.h"
#include "studio_test.h"

namespace {

std::string Writers(const std::string& name) { return studio_test::MediaPath("writers/" + name); }

struct Frame {
  uint32_t time;
  uint16_t width, height;
  std::string md5;
};

struct Collected : gorvel_sessions::SessionReceiver<Collected> {
  std::vector<Frame> pictures;
  std::vector<uint8_t> pcm;
  std::vector<uint32_t> soundTimes;
  uint32_t sampleRate = 0, channels = 0;
  void Take(const GRV_FRAME_INFOR& info, void* data, int length) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (info.kind == GRV_FRAME_PCM16) {
      pcm.insert(pcm.end(), p, p + length);
      soundTimes.push_back(info.time);
      sampleRate = info.rate.sampleRate;
      channels = info.width;
    } else {
      pictures.push_back(Frame{info.time, info.width, info.height, studio_test::Md5Hex(p, size_t(length))});
    }
  }
};

void RunSession(const std::string& path, int audio, int keysOnly, Collected* got) {
  GRV_INPUT_PARAM p = got->Input(path, 0, 0xFFFFFFFF);
  p.audio = static_cast<uint16_t>(audio);
  p.keyFramesOnly = static_cast<uint16_t>(keysOnly);
  gorvel_sessions::RunToEnd(p, got, std::chrono::seconds(120));
}

GRV_MEDIA_INFOR Probe(const std::string& path) {
  GRV_MEDIA_INFOR info{};
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(GRV_GetSourceMediaInfor(h, path.c_str(), &info), GRV_OK) << path;
  GRV_DestroyHandle(h);
  return info;
}

// Every picture of the file at ffmpeg's times (ms), of the given size, and
// (exact: H.264) sample for sample as ffmpeg decodes it. The references
// hold the video stream alone, timed from its first picture: shift is where
// that picture lies on the file's clock.
void ExpectFfmpegsPictures(const std::string& path, const Collected& got, uint16_t width, uint16_t height,
                           bool exact = true, double shift = 0) {
  const std::vector<studio_test::FrameMd5Line> ref = studio_test::ReadFrameMd5(path + ".framemd5");
  ASSERT_FALSE(ref.empty()) << path;
  ASSERT_EQ(got.pictures.size(), ref.size()) << path;
  for (size_t i = 0; i < ref.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(got.pictures[i].width, width);
    EXPECT_EQ(got.pictures[i].height, height);
    if (exact) EXPECT_EQ(got.pictures[i].md5, ref[i].md5);
    EXPECT_NEAR(double(got.pictures[i].time), shift + double(ref[i].pts * 1000 * ref[i].tbNum / ref[i].tbDen), 1.0);
  }
}

// Two H.264 video tracks, the first enabled, the second not (in one clip
// coded 4:4:4, which the decoder does not take), and the other way round:
// the probe and the session take the enabled one, as players show it.
TEST(OtherWriters, TwoVideoTracksTakeTheEnabledOne) {
  for (const char* name : {"two_video.mp4", "two_video_444.mp4", "two_video_second.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = Writers(name);
    const GRV_MEDIA_INFOR info = Probe(path);
    ASSERT_EQ(info.videoCount, 1u);
    EXPECT_EQ(info.video[0].codec, 0x100u);
    EXPECT_EQ(info.video[0].width, 320);
    EXPECT_EQ(info.video[0].height, 240);
    EXPECT_EQ(info.video[0].frames, 25u);
    EXPECT_EQ(info.video[0].reserved1, 0);
    Collected got;
    ASSERT_NO_FATAL_FAILURE(RunSession(path, 0, 0, &got));
    ExpectFfmpegsPictures(path, got, 320, 240);
  }
}

// M2TS: 192-byte packets with H.264 and AAC, probed as a transport stream
// (the video file session reads no H.264 of transport streams).
TEST(OtherWriters, M2tsIsProbedAsATransportStream) {
  const GRV_MEDIA_INFOR info = Probe(Writers("camera_aac.m2ts"));
  EXPECT_EQ(info.container, uint32_t{GRV_CONTAINER_MPEG2_TS});
  ASSERT_EQ(info.videoCount, 1u);
  EXPECT_EQ(info.video[0].codec, 0x100u);
  EXPECT_EQ(info.video[0].width, 320);
  EXPECT_EQ(info.video[0].height, 240);
  EXPECT_NEAR(info.video[0].duration, 2000.0, 41.0);
  ASSERT_EQ(info.audioCount, 1u);
  EXPECT_EQ(info.audio[0].codec, 0x2001u);
}

// H.264 with 16-bit PCM in QuickTime: the sound is not delivered, and the
// probe says so; the pictures all come. A clip with AAC says nothing.
TEST(OtherWriters, PcmSoundInQuickTimeIsMarkedNotDelivered) {
  const std::string path = Writers("pcm.mov");
  const GRV_MEDIA_INFOR info = Probe(path);
  ASSERT_EQ(info.videoCount, 1u);
  EXPECT_EQ(info.audioCount, 0u);
  EXPECT_EQ(info.video[0].reserved1, GRV_VIDEO_SOUND_NOT_DELIVERED);
  Collected got;
  ASSERT_NO_FATAL_FAILURE(RunSession(path, 1, 0, &got));
  EXPECT_TRUE(got.pcm.empty());
  ExpectFfmpegsPictures(path, got, 320, 240);
  EXPECT_EQ(Probe(Writers("trim.mov")).video[0].reserved1 & GRV_VIDEO_SOUND_NOT_DELIVERED, 0);
}

// x264's --crop-rect 0,2,4,0: the top two rows and the right four columns
// are cropped off, as ffmpeg shows the picture.
TEST(OtherWriters, H264TopCropIsApplied) {
  const std::string path = Writers("crop_top.mp4");
  Collected got;
  ASSERT_NO_FATAL_FAILURE(RunSession(path, 0, 0, &got));
  ExpectFfmpegsPictures(path, got, 316, 238);
}

// ffprobe's times (ms) of the key pictures a file shows.
std::vector<uint32_t> KeyTimes(const std::string& path) {
  std::string text;
  studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "frame=key_frame,best_effort_timestamp_time", "-of", "csv=p=0", path},
                          &text);
  std::vector<uint32_t> keys;
  size_t at = 0;
  while (at < text.size()) {
    const size_t eol = text.find('\n', at);
    const std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    if (line.rfind("1,", 0) == 0) keys.push_back(static_cast<uint32_t>(std::atof(line.c_str() + 2) * 1000 + 0.5));
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return keys;
}

// A stream copy from inside a group of pictures: the key pictures of a run
// of key pictures only begin with the first one the file shows, which ffmpeg
// flags a key picture; the edit list's earlier key picture, before the
// start, shows nothing and takes no place.
TEST(OtherWriters, KeyPicturesOnlyBeginAtTheFirstShownKeyPicture) {
  const std::string path = Writers("trim.mov");
  const std::vector<uint32_t> keys = KeyTimes(path);
  ASSERT_GE(keys.size(), 2u);
  Collected got;
  ASSERT_NO_FATAL_FAILURE(RunSession(path, 0, 1, &got));
  ASSERT_FALSE(got.pictures.empty());
  EXPECT_NEAR(double(got.pictures[0].time), double(keys[0]), 1.0);
  // It is ffmpeg's picture of that time.
  const std::vector<studio_test::FrameMd5Line> ref = studio_test::ReadFrameMd5(path + ".framemd5");
  bool found = false;
  for (const auto& line : ref) {
    if (line.pts * 1000 * line.tbNum / line.tbDen == keys[0]) {
      found = true;
      EXPECT_EQ(got.pictures[0].md5, line.md5);
    }
  }
  EXPECT_TRUE(found);
}

// Sound 0.52 s ahead of the first picture in transport and program streams:
// the sound starts the file's clock, whole, and the pictures follow at
// ffmpeg's times, as an MP4 file's late pictures do.
TEST(OtherWriters, SoundAheadOfThePicturesIsKept) {
  for (const char* name : {"lead.ts", "lead.mpg"}) {
    SCOPED_TRACE(name);
    const std::string path = Writers(name);
    // ffprobe's start times: the sound's is the file's.
    Json::Value facts;
    std::ifstream(path + ".json") >> facts;
    double video = -1, sound = -1;
    for (const Json::Value& s : facts["streams"]) {
      (s["codec_type"].asString() == "video" ? video : sound) = std::atof(s["start_time"].asString().c_str());
    }
    ASSERT_GT(video - sound, 0.5);
    Collected got;
    ASSERT_NO_FATAL_FAILURE(RunSession(path, 1, 0, &got));
    ASSERT_NO_FATAL_FAILURE(ExpectFfmpegsPictures(path, got, 320, 240, false, (video - sound) * 1000));
    ASSERT_FALSE(got.soundTimes.empty());
    EXPECT_EQ(got.soundTimes.front(), 0u);
    const studio_test::Bytes pcm = studio_test::ReadBytes(path + ".pcm");
    ASSERT_FALSE(pcm.empty());
    // To an MPEG audio frame (1152 samples, one channel).
    EXPECT_NEAR(double(got.pcm.size()), double(pcm.size()), 1152.0 * 2 * got.channels);
  }
}

}  // namespace
