// MPEG-2 video in program and transport streams (and in an MP4 file), and
// H.265 video in transport streams (open groups, B pictures), through the
// video file session: ffprobe's pictures, each at ffprobe's time counted
// from the first shown picture, byte for byte as ffmpeg decodes them (those of
// the interlaced standard-definition stream deinterlaced), with
// the sound arriving; a range that starts inside a group lands on the
// picture shown there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "core/video_wrapper_support.h"
#include "core/tests/session_receiver.h"
#include "gorvel.h"
#include "studio_test.h"

namespace {

using studio_test::MediaPath;
using studio_test::ReadBytes;

struct Clip {
  std::string file;
  int width = 0, height = 0;
};

// The clips of a set's folder, each file named with the folder.
std::vector<Clip> Clips(const std::string& folder) {
  std::vector<Clip> clips;
  std::ifstream in(MediaPath(folder + "/index.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Clip c;
    if (f >> c.file >> c.width >> c.height) {
      c.file = folder + "/" + c.file;
      clips.push_back(c);
    }
  }
  return clips;
}

// ffprobe's pictures in display order: each one's time in ms from the first
// (its 90 kHz time stamp, carried past the 33-bit wrap).
std::vector<uint32_t> ProbeTimes(const std::string& file) {
  std::vector<int64_t> ticks;
  std::ifstream in(file + ".frames");
  std::string line;
  int64_t last = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string pts, effort;
    std::getline(f, pts, ',');
    std::getline(f, effort, ',');
    const std::string& use = pts.empty() || pts == "N/A" ? effort : pts;
    int64_t t = std::stoll(use);
    if (!ticks.empty()) {
      while (t < last - (int64_t{1} << 32)) t += int64_t{1} << 33;
    }
    last = t;
    ticks.push_back(t);
  }
  std::vector<uint32_t> ms;
  if (ticks.empty()) return ms;
  const int64_t first = *std::min_element(ticks.begin(), ticks.end());
  for (int64_t t : ticks) ms.push_back(static_cast<uint32_t>((t - first) / 90));
  return ms;
}

struct Collected : gorvel_sessions::SessionReceiver<Collected> {
  std::vector<uint32_t> times, lasts;
  std::vector<std::vector<uint8_t>> pictures;
  int sounds = 0;
  uint32_t firstSound = 0xFFFFFFFF;
  int64_t soundBytes = 0;
  uint32_t soundLasts = 0;
  void Take(const GRV_FRAME_INFOR& info, void* data, int length) {
    if (info.kind == GRV_FRAME_PCM16) {
      if (length > 0 && sounds++ == 0) firstSound = info.time;
      soundBytes += length;
      soundLasts += info.last;
      return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    times.push_back(info.time);
    lasts.push_back(info.last);
    pictures.emplace_back(p, p + length);
  }
};

// One run of the session over [start, end].
void RunSession(const std::string& file, uint32_t start, uint32_t end, Collected* c) {
  GRV_INPUT_PARAM p = c->Input(file, start, end);
  p.audio = 1;
  gorvel_sessions::RunToEnd(p, c, std::chrono::seconds(300));
}

// A run over a whole file marks its final picture last, and only that one.
void ExpectLastMarked(const Collected& c) {
  ASSERT_FALSE(c.lasts.empty());
  std::vector<uint32_t> expect(c.lasts.size(), 0);
  expect.back() = 1;
  EXPECT_EQ(c.lasts, expect);
  EXPECT_EQ(c.soundLasts, 0u);
}

void ExpectPictures(const Collected& c, const std::vector<uint8_t>& ref, size_t first, size_t frame) {
  for (size_t i = 0; i < c.pictures.size(); ++i) {
    ASSERT_EQ(c.pictures[i].size(), frame);
    ASSERT_LE((first + i + 1) * frame, ref.size());
    const uint8_t* r = ref.data() + (first + i) * frame;
    EXPECT_TRUE(std::equal(c.pictures[i].begin(), c.pictures[i].end(), r)) << "picture " << first + i;
  }
}

TEST(Mpeg2StreamSession, EveryPictureAtTheProbeTimeAsTheOutsideDecoderMakesIt) {
  std::vector<Clip> clips = Clips("mpeg2s");
  ASSERT_FALSE(clips.empty());
  const std::vector<Clip> hevc = Clips("hevcts");
  ASSERT_FALSE(hevc.empty());
  clips.insert(clips.end(), hevc.begin(), hevc.end());
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.file);
    const std::string file = MediaPath(clip.file);
    Collected c;
    RunSession(file, 0, 0xFFFFFFFF, &c);
    const std::vector<uint32_t> expect = ProbeTimes(file);
    ASSERT_FALSE(expect.empty());
    // MP4 times come from its own tables, in its own time scale.
    if (clip.file.find(".mp4") == std::string::npos) {
      EXPECT_EQ(c.times, expect);
    }
    ASSERT_EQ(c.pictures.size(), expect.size());
    ExpectLastMarked(c);
    // The sound starts with the pictures (within one sound frame).
    if (clip.file != "hevcts/video.ts") {
      EXPECT_GT(c.sounds, 0);
      EXPECT_LE(c.firstSound, 30u);
    } else {
      EXPECT_EQ(c.sounds, 0);
    }
    const size_t frame = size_t(clip.width) * clip.height * 3 / 2;
    auto ref = ReadBytes(file + ".yuv");
    ASSERT_EQ(ref.size(), frame * expect.size());
    if (clip.file == "mpeg2s/interlaced.vob") {
      // An interlaced stream of standard definition leaves deinterlaced, by
      // the wrappers' own deinterlacing step, which here sees ffmpeg's
      // pictures in the same order.
      PictureDeinterlacer deinterlacer;
      for (size_t i = 0; i < expect.size(); ++i) {
        ASSERT_EQ(deinterlacer.Run(ref.data() + i * frame, static_cast<int32_t>(frame), clip.width, clip.height, true),
                  VDEC_OK);
      }
    }
    ExpectPictures(c, ref, 0, frame);
  }
}

// Program streams whose sound starts a little before the first picture (as
// ffmpeg's muxers write them): the sound frame that the first picture falls
// in starts the sound at time 0, so every sample ffmpeg decodes arrives; the
// final picture is marked last.
TEST(Mpeg2StreamSession, TheWholeSoundOfAProgramStreamArrives) {
  std::ifstream index(MediaPath("mpeg2ps/index.txt"));
  int clips = 0;
  for (std::string name, level, exported; index >> name;) {
    int channels = 0, rate = 0;
    index >> channels >> rate >> level >> exported;
    SCOPED_TRACE(name);
    ++clips;
    const std::string file = MediaPath("mpeg2ps/" + name);
    Collected c;
    RunSession(file, 0, 0xFFFFFFFF, &c);
    ASSERT_EQ(c.pictures.size(), 50u);
    ExpectLastMarked(c);
    EXPECT_EQ(c.firstSound, 0u);
    EXPECT_EQ(c.soundBytes, static_cast<int64_t>(ReadBytes(file + ".pcm").size()));
  }
  EXPECT_GT(clips, 0);
}

TEST(Mpeg2StreamSession, ARangeStartingInsideAGroupBeginsWithThePictureShownThere) {
  // The H.265 clips' later groups begin with a random-access picture whose
  // leading pictures refer to the group before.
  for (const char* name : {"mpeg2s/long_gop.mpg", "mpeg2s/mp2.ts", "mpeg2s/wrap.ts", "hevcts/mp2.ts", "hevcts/aac.m2ts"}) {
    SCOPED_TRACE(name);
    const std::string file = MediaPath(name);
    const std::vector<uint32_t> expect = ProbeTimes(file);
    // A picture well inside the second group (groups of 30 or 12 pictures).
    const size_t k = expect.size() * 2 / 3 + 1;
    ASSERT_LT(k + 2, expect.size());
    // A first session over the start of the file; the second one, on
    // another handle, opens the file from what the first one learnt of it.
    Collected head;
    RunSession(file, 0, expect[1], &head);
    ASSERT_GE(head.times.size(), 2u);
    EXPECT_EQ(head.times[0], 0u);
    EXPECT_EQ(head.times[1], expect[1]);
    Collected c;
    RunSession(file, expect[k], expect[k + 2], &c);
    ASSERT_GE(c.times.size(), 3u);
    const std::vector<uint32_t> shown(expect.begin() + static_cast<std::ptrdiff_t>(k), expect.begin() + static_cast<std::ptrdiff_t>(k + 3));
    EXPECT_EQ(std::vector<uint32_t>(c.times.begin(), c.times.begin() + 3), shown);
    const size_t frame = 320 * 240 * 3 / 2;
    c.pictures.resize(3);
    ExpectPictures(c, ReadBytes(file + ".yuv"), k, frame);
  }
}

// The probe reads H.265 in a transport stream as it reads the other video:
// the codec, ffprobe's size, ffprobe's picture count at its frame rate, and
// the sound; the video file session takes the stream.
TEST(Mpeg2StreamSession, TheProbeReportsH265InTransportStreams) {
  const std::vector<Clip> clips = Clips("hevcts");
  ASSERT_FALSE(clips.empty());
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.file);
    const std::string file = MediaPath(clip.file);
    Json::Value facts;
    {
      std::ifstream in(file + ".json");
      ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &facts, nullptr));
    }
    Json::Value video, audio;
    for (const Json::Value& s : facts["streams"]) {
      if (s["codec_type"].asString() == "video") video = s;
      if (s["codec_type"].asString() == "audio") audio = s;
    }
    ASSERT_EQ(video["codec_name"].asString(), "hevc");
    const std::string rate = video["r_frame_rate"].asString();
    const double fps = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
    const size_t pictures = ProbeTimes(file).size();

    GRV_MEDIA_INFOR info;
    std::memset(&info, 0, sizeof info);
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GRV_GetSourceMediaInfor(h, file.c_str(), &info), GRV_OK);
    GRV_DestroyHandle(h);
    EXPECT_EQ(info.container, static_cast<uint32_t>(GRV_CONTAINER_MPEG2_TS));
    ASSERT_EQ(info.videoCount, 1u);
    const GRV_VIDEO_STREAM_INFOR& v = info.video[0];
    EXPECT_EQ(v.codec, 5u);
    EXPECT_EQ(v.width, video["width"].asUInt());
    EXPECT_EQ(v.height, video["height"].asUInt());
    EXPECT_FLOAT_EQ(v.frameRate, static_cast<float>(fps));
    EXPECT_EQ(v.frames, pictures);
    EXPECT_NEAR(v.duration, pictures * 1000 / fps, 1.0);
    EXPECT_EQ(v.reserved1, 0u);
    // The probe lists one sound entry for every program and transport
    // stream, of codec 0 where there is no sound.
    EXPECT_EQ(info.audioCount, 1u);
    if (audio.isNull()) {
      EXPECT_EQ(info.audio[0].codec, 0u);
    } else {
      EXPECT_EQ(info.audio[0].codec, audio["codec_name"].asString() == "aac" ? 0x2001u : 0x2000u);
      EXPECT_EQ(info.audio[0].sampleRate, std::stoul(audio["sample_rate"].asString()));
    }
  }
}

}  // namespace
