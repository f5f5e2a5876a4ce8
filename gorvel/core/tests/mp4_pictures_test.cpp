// Pictures that the video file session delivers through the exported
// interface, decoded by the H.264 (and H.265) decoder, against ffmpeg's
// decoding of the same MP4 file: the MD5 of every cropped picture in display order with its
// time stamp, with the process held to 1 to 8 cores so that the driver
// decodes on as many threads; edited clips and camera codecs with their
// sound and probed durations, clips whose tracks start late, and key-frame-
// only runs of every container and codec. Seeks on one handle, one after the
// other. A stop of a busy session takes effect at once.
#include <gtest/gtest.h>
#include <dirent.h>
#include <json/json.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/avc_decode_driver.h"
#include "core/mp4_decode.h"
#include "core/tests/captured_session.h"
#include "core/tests/session_receiver.h"
#include "gorvel.h"
#include "studio_test.h"

namespace {

struct Frame {
  std::string md5;
  uint32_t time;
  int width, height;
};

// ffmpeg's pictures in display order, from <file>.framemd5.
std::vector<Frame> Reference(const std::string& file) {
  std::vector<Frame> frames;
  for (const studio_test::FrameMd5Line& f : studio_test::ReadFrameMd5(file + ".framemd5")) {
    frames.push_back({f.md5, static_cast<uint32_t>(f.pts * f.tbNum * 1000 / f.tbDen), f.width, f.height});
  }
  return frames;
}

struct Pictures : gorvel_sessions::SessionReceiver<Pictures> {
  std::vector<Frame> frames;
  std::vector<GRV_FRAME_INFOR> records;
  std::vector<uint8_t> yuv;            // every picture, when keepPictures
  bool keepPictures = false;
  std::vector<int16_t> pcm;            // the sound, all blocks in a row
  std::vector<GRV_FRAME_INFOR> sound;  // the record of each block

  // Wakes the waiters at each picture too: some tests wait for a count of them.
  void Take(const GRV_FRAME_INFOR& info, void* data, int length) {
    if (info.kind == GRV_FRAME_YUV420) {
      frames.push_back({studio_test::Md5Hex(data, static_cast<size_t>(length)), info.time, info.width, info.height});
      records.push_back(info);
      done.notify_all();
      const uint8_t* b = static_cast<const uint8_t*>(data);
      if (keepPictures) yuv.insert(yuv.end(), b, b + length);
    } else if (info.kind == GRV_FRAME_PCM16) {
      const int16_t* s = static_cast<const int16_t*>(data);
      pcm.insert(pcm.end(), s, s + length / 2);
      sound.push_back(info);
    }
  }
};

// A test's name from the file of its case.
template <typename Case>
std::string FileTestName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.file;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

struct Clip {
  const char* file;  // below the media folder
  int cores;         // the cores the decoding may use
};

// Holds the calling thread, and the threads it starts from now on, to the
// first n of the cores it may use (all of them when it has fewer), and gives
// it back all of them at the end.
class HeldToCores {
 public:
  explicit HeldToCores(int n) {
    CPU_ZERO(&all_);
    ok_ = sched_getaffinity(0, sizeof all_, &all_) == 0;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0; ok_ && c < CPU_SETSIZE && count_ < n; ++c) {
      if (!CPU_ISSET(c, &all_)) continue;
      CPU_SET(c, &some);
      ++count_;
    }
    ok_ = ok_ && sched_setaffinity(0, sizeof some, &some) == 0;
  }
  ~HeldToCores() {
    if (ok_) sched_setaffinity(0, sizeof all_, &all_);
  }
  bool ok() const { return ok_; }
  int count() const { return count_; }

 private:
  cpu_set_t all_;
  int count_ = 0;
  bool ok_ = false;
};

class DecodedPictures : public ::testing::TestWithParam<Clip> {};

// The pictures and sound of [start, end] of a file, decoded through the
// exported functions.
Pictures* Decode(const std::string& file, uint32_t start, uint32_t end, Pictures* got, bool keyFramesOnly = false) {
  GRV_INPUT_PARAM p = got->Input(file, start, end);
  p.audio = 1;
  p.keyFramesOnly = keyFramesOnly ? 1 : 0;
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  EXPECT_EQ(GRV_InputParam(h, &p), GRV_OK);
  EXPECT_TRUE(got->WaitEnd(std::chrono::minutes(5)));
  GRV_Stop(h);
  GRV_DestroyHandle(h);
  return got;
}

void ExpectEqual(const std::vector<Frame>& got, const std::vector<Frame>& reference) {
  ASSERT_EQ(got.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(got[i].md5, reference[i].md5);
    EXPECT_EQ(got[i].time, reference[i].time);
    EXPECT_EQ(got[i].width, reference[i].width);
    EXPECT_EQ(got[i].height, reference[i].height);
  }
}

// A range: decoding starts at the key frame at or before its start; the first
// picture past its end is the last one.
void ExpectRange(const std::string& file, const std::vector<Frame>& reference, uint32_t start, uint32_t end) {
  SCOPED_TRACE("range " + std::to_string(start) + ".." + std::to_string(end));
  std::vector<Frame> part;
  for (const Frame& f : reference) {
    if (f.time >= start && (part.empty() || part.back().time <= end)) part.push_back(f);
  }
  Pictures range;
  Decode(file, start, end, &range);
  ExpectEqual(range.frames, part);
}

TEST_P(DecodedPictures, EqualFfmpegs) {
  const std::string file = studio_test::MediaPath(GetParam().file);
  const std::vector<Frame> reference = Reference(file);
  ASSERT_GT(reference.size(), 4u) << file;

  // The decoder's threads follow the cores the session may use.
  HeldToCores held(GetParam().cores);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(CAvcDecodeDriver::UsableCores(), held.count());

  Pictures all;
  Decode(file, 0, 0xFFFFFFFF, &all);
  ExpectEqual(all.frames, reference);
  ASSERT_FALSE(all.records.empty());

  ExpectRange(file, reference, reference[reference.size() / 3].time + 1, reference[reference.size() * 2 / 3].time);
}

// Every clip of the session set: B pictures and pyramids, both entropy modes,
// the sound track first, moov in front, cropped sizes, and high rates; each
// decoded on 1 to 8 cores (as many as the machine has), so on 1 to 8 threads.
INSTANTIATE_TEST_SUITE_P(Clips, DecodedPictures,
                         ::testing::Values(Clip{"session/ipb_key12.mp4", 1}, Clip{"session/pyramid_key25.mp4", 3},
                                           Clip{"session/audio_first.mp4", 2}, Clip{"session/faststart_crop.mp4", 8},
                                           Clip{"session/p_60fps.mp4", 2}, Clip{"session/ipb_120fps.mp4", 1},
                                           Clip{"session/cavlc_pyramid.mp4", 6}, Clip{"session/intra_25fps.mp4", 1},
                                           Clip{"session/intra_60fps.mp4", 8}, Clip{"session/intra_120fps.mp4", 4},
                                           Clip{"session/intra_odd.mp4", 5}),
                         FileTestName<Clip>);

struct Edited {
  const char* file;  // below edits/ in the media folder
  bool sound;        // delivered and compared with ffmpeg's (PCM of a .mov file is not delivered)
  bool mjpeg;        // pictures compared by PSNR with ffmpeg's raw decoding
};

class EditedClips : public ::testing::TestWithParam<Edited> {};

// Clips whose sound outlasts the pictures, clips cut by stream copy (edit
// lists that start after a key frame and inside a sound frame), camera
// codecs and QuickTime files with their sound: every picture ffmpeg shows,
// with its time, and no other; the sound from the edit's start to the track's
// last sample; the probe's durations those of the edit list.
TEST_P(EditedClips, AsFfmpegPlaysThem) {
  const Edited& k = GetParam();
  const std::string file = studio_test::MediaPath(std::string("edits/") + k.file);
  const std::vector<Frame> reference = Reference(file);
  ASSERT_GT(reference.size(), 4u) << file;

  Pictures got;
  got.keepPictures = k.mjpeg;
  Decode(file, 0, 0xFFFFFFFF, &got);
  if (!k.mjpeg) {
    ExpectEqual(got.frames, reference);
    // From the sixth picture on: in a cut clip decoding starts at the key
    // frame in front of the edit's start.
    ExpectRange(file, reference, reference[5].time + 1, reference[reference.size() / 2].time);
  } else {
    ASSERT_EQ(got.frames.size(), reference.size());
    const std::vector<uint8_t> yuv = studio_test::ReadBytes(file + ".yuv");
    const size_t w = static_cast<size_t>(reference[0].width), h = static_cast<size_t>(reference[0].height);
    const size_t luma = w * h, size = luma * 3 / 2;
    ASSERT_EQ(yuv.size(), size * reference.size());
    ASSERT_EQ(got.yuv.size(), yuv.size());
    for (size_t i = 0; i < reference.size(); ++i) {
      EXPECT_EQ(got.frames[i].time, reference[i].time) << "picture " << i;
      EXPECT_EQ(got.frames[i].width, reference[i].width);
      const size_t offset[3] = {0, luma, luma * 5 / 4}, length[3] = {luma, luma / 4, luma / 4};
      for (int p = 0; p < 3; ++p) {
        EXPECT_GE(studio_test::Psnr(&got.yuv[i * size + offset[p]], &yuv[i * size + offset[p]], length[p]), 45.0)
            << "picture " << i << " plane " << p;
      }
    }
  }
  ASSERT_FALSE(got.records.empty());
  EXPECT_EQ(got.records.back().last, 1u);

  // The probe's durations against ffprobe's.
  Json::Value json;
  {
    std::ifstream in(file + ".json");
    Json::CharReaderBuilder builder;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &json, &errors)) << errors;
  }
  GRV_MEDIA_INFOR info{};
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_EQ(GRV_GetSourceMediaInfor(probe, file.c_str(), &info), GRV_OK);
  GRV_DestroyHandle(probe);
  for (const Json::Value& st : json["streams"]) {
    const double seconds = std::stod(st["duration"].asString());
    const std::string type = st["codec_type"].asString();
    if (type == "audio" && !k.sound) continue;
    const uint32_t ours = type == "video" ? info.video[0].duration : info.audio[0].duration;
    EXPECT_NEAR(ours, seconds * 1000, 1.0) << type;
  }

  if (!k.sound) {
    EXPECT_TRUE(got.pcm.empty());
    return;
  }
  const std::vector<uint8_t> bytes = studio_test::ReadBytes(file + ".pcm");
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  ASSERT_FALSE(got.sound.empty());
  EXPECT_EQ(got.sound.front().time, 0u);
  for (size_t i = 1; i < got.sound.size(); ++i) EXPECT_GE(got.sound[i].time, got.sound[i - 1].time);
  // The same samples at the same places, first to last (AAC and MPEG audio).
  ASSERT_EQ(got.pcm.size(), pcm.size());
  int largest = 0;
  const double snr = studio_test::Snr(pcm.data(), got.pcm.data(), pcm.size(), &largest);
  std::printf("%-24s %zu pictures, %zu samples: SNR %.1f dB, largest difference %d\n", k.file, got.frames.size(),
              pcm.size() / got.sound.front().width, snr, largest);
  EXPECT_GE(snr, 80.0);
}

INSTANTIATE_TEST_SUITE_P(Clips, EditedClips,
                         ::testing::Values(Edited{"tail_8000_mono.mp4", true, false},
                                           Edited{"tail_44100_stereo.mp4", true, false},
                                           Edited{"tail_48000_mono.mp4", true, false},
                                           Edited{"tail_96000_stereo.mp4", true, false},
                                           Edited{"cut_48000.mp4", true, false},
                                           Edited{"cut_44100.mp4", true, false},
                                           Edited{"h264_mp3.mp4", true, false},
                                           Edited{"mjpeg_mp3.mov", true, true},
                                           Edited{"mjpeg.mp4", false, true},
                                           Edited{"h264_aac.mov", true, false},
                                           Edited{"mjpeg_aac.mov", true, true},
                                           Edited{"mjpeg422_pcm.mov", false, true}),
                         FileTestName<Edited>);

// H.265 clips with their sound, picture for picture and at ffmpeg's times as
// ffmpeg decodes them, also over a range that starts inside a group: the
// all-intra one and the one with B pictures as a pyramid. The last picture is
// marked last.
TEST(H265Clips, EveryPictureAtFfmpegsTime) {
  for (const char* name : {"hevc_road/intra.mp4", "hevc_road/gop.mp4"}) {
    SCOPED_TRACE(name);
    const std::string file = studio_test::MediaPath(name);
    const std::vector<Frame> reference = Reference(file);
    ASSERT_GT(reference.size(), 20u);
    Pictures got;
    Decode(file, 0, 0xFFFFFFFF, &got);
    ExpectEqual(got.frames, reference);
    ExpectRange(file, reference, reference[reference.size() / 3].time + 1, reference[reference.size() * 2 / 3].time);
    ASSERT_FALSE(got.records.empty());
    EXPECT_EQ(got.records.back().last, 1u);
    for (size_t i = 0; i + 1 < got.records.size(); ++i) EXPECT_EQ(got.records[i].last, 0u) << "picture " << i;
    EXPECT_FALSE(got.pcm.empty());
  }
  // Key frames only (thumbnails): the random-access pictures of the clip
  // with B pictures, each at its time.
  Pictures keys;
  Decode(studio_test::MediaPath("hevc_road/gop.mp4"), 0, 0xFFFFFFFF, &keys, true);
  std::vector<uint32_t> times;
  for (const Frame& f : keys.frames) times.push_back(f.time);
  EXPECT_EQ(times, std::vector<uint32_t>({0, 960, 1920}));
}

// A run stopped (or its handle destroyed) while the decoder's frame workers
// hold units ends with its end-of-stream call before the return, and no
// picture comes after it.
TEST(H265Clips, StopWhileDecodingEndsTheRun) {
  const std::string file = studio_test::MediaPath("hevc_road/intra_1080.mp4");
  const size_t total = Reference(file).size();
  ASSERT_GT(total, 20u);
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "GRV_DestroyHandle" : "GRV_Stop");
    Pictures got;
    GRV_INPUT_PARAM p = got.Input(file, 0, 0xFFFFFFFF);
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_EQ(GRV_InputParam(h, &p), GRV_OK);
    {
      std::unique_lock<std::mutex> g(got.mutex);
      ASSERT_TRUE(got.done.wait_for(g, std::chrono::minutes(2), [&] { return got.frames.size() >= 2; }));
    }
    if (destroy) {
      GRV_DestroyHandle(h);
    } else {
      EXPECT_EQ(GRV_Stop(h), GRV_OK);
    }
    size_t delivered;
    {
      std::lock_guard<std::mutex> g(got.mutex);
      delivered = got.frames.size();
      EXPECT_TRUE(got.ends > 0);
    }
    EXPECT_LE(delivered, total);
    if (!destroy) GRV_DestroyHandle(h);
    std::lock_guard<std::mutex> g(got.mutex);
    EXPECT_EQ(got.frames.size(), delivered);  // nothing after the return
  }
}

// Seeks as the preview makes them: one handle, each range started right
// after the last one was stopped, some in the middle of their run (pictures
// still in the decoder) and some after their end; forwards and backwards,
// into groups of B pictures (pyramids too), at a key frame, past the edit
// list's start, and the same start twice. Every range shows ffmpeg's
// pictures from the first one at or after its start, with their times.
TEST(Seeks, BackToBackOnOneHandle) {
  for (const char* name : {"session/pyramid_key25.mp4", "session/ipb_key12.mp4", "session/cavlc_pyramid.mp4",
                           "session/p_60fps.mp4", "edits/cut_48000.mp4"}) {
    SCOPED_TRACE(name);
    const std::string file = studio_test::MediaPath(name);
    const std::vector<Frame> reference = Reference(file);
    const size_t n = reference.size();
    ASSERT_GT(n, 12u) << file;
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_NE(h, nullptr);
    // Start: a picture's time plus an offset; how many pictures to wait for
    // before the stop (0: the whole run to its end-of-stream call).
    struct Step {
      size_t picture;
      uint32_t offset;
      size_t take;
    };
    const Step steps[] = {{n / 2 + 1, 0, 3}, {n / 5 + 2, 1, 0},     {n / 2 + 1, 0, 2}, {n / 2 + 1, 0, 0},
                          {0, 0, 4},         {n - 4, 0, 0},         {n / 3, 1, 1},     {n / 4 + 3, 0, 0}};
    for (const Step& step : steps) {
      const uint32_t start = reference[step.picture].time + step.offset;
      SCOPED_TRACE("start " + std::to_string(start) + " ms, " + std::to_string(step.take) + " pictures");
      size_t first = 0;
      while (first < n && reference[first].time < start) ++first;
      Pictures got;
      GRV_INPUT_PARAM p = got.Input(file, start, 0xFFFFFFFF);
      ASSERT_EQ(GRV_InputParam(h, &p), GRV_OK);
      {
        std::unique_lock<std::mutex> g(got.mutex);
        EXPECT_TRUE(got.done.wait_for(g, std::chrono::minutes(2), [&] {
          return got.ends > 0 || (step.take > 0 && got.frames.size() >= step.take);
        }));
      }
      EXPECT_EQ(GRV_Stop(h), GRV_OK);
      std::lock_guard<std::mutex> g(got.mutex);
      EXPECT_TRUE(got.ends > 0);
      if (step.take == 0) {
        ExpectEqual(got.frames, std::vector<Frame>(reference.begin() + first, reference.end()));
        continue;
      }
      ASSERT_GE(got.frames.size(), std::min(step.take, n - first));
      ASSERT_LE(got.frames.size(), n - first);
      for (size_t i = 0; i < got.frames.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(first + i));
        EXPECT_EQ(got.frames[i].md5, reference[first + i].md5);
        EXPECT_EQ(got.frames[i].time, reference[first + i].time);
      }
    }
    GRV_DestroyHandle(h);
  }
}

// A caller that has fallen behind (GRV_SetNeedCallback): the pictures shown
// before the time it asks for that nothing refers to are not decoded; when
// that time lies past a key frame the decoding goes on from there, and a
// caller half a second behind with no key frame up to its time goes on from
// the next one. Key frames of open groups of pictures are I pictures with a
// recovery point: decoding starts afresh there. A file without a
// sync-sample table, whose samples all count as key frames, has no jump.
// Every picture handed over is ffmpeg's, and from the time asked for (or
// that key frame) on every picture comes.
TEST(Shedding, LeavesOutWhatTheCallerIsPast) {
  struct Case {
    const char* name;
    uint32_t need;   // the time the caller asks for from the start
    uint32_t first;  // no picture comes before this one (the key frame)
  } cases[] = {
      {"session/pyramid_key25.mp4", 400, 0},      // inside the first group: pyramids of B pictures
      {"session/pyramid_key25.mp4", 2300, 2000},  // past two key frames (one a second)
      {"session/ipb_key12.mp4", 1100, 960},       // past key frames every 480 ms
      {"session/pyramid_key25.mp4", 700, 1000},   // far behind: the next key frame
      {"restarts/opengop.mp4", 2600, 2400},       // key frames every 1.2 s, all but the first I pictures
      {"restarts/opengop.mp4", 700, 1200},
      {"restarts/opengop_nostss.mp4", 2600, 0},   // every sample a key frame: no jump
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", from " + std::to_string(c.need) + " ms");
    const std::string file = studio_test::MediaPath(c.name);
    const std::vector<Frame> reference = Reference(file);
    ASSERT_GT(reference.size(), 12u) << file;
    Pictures got;
    GRV_INPUT_PARAM p = got.Input(file, 0, 0xFFFFFFFF);
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_NE(h, nullptr);
    uint32_t need = c.need;
    ASSERT_EQ(GRV_SetNeedCallback(h, [](void* user) { return *static_cast<uint32_t*>(user); }, &need), GRV_OK);
    ASSERT_EQ(GRV_InputParam(h, &p), GRV_OK);
    {
      std::unique_lock<std::mutex> g(got.mutex);
      EXPECT_TRUE(got.done.wait_for(g, std::chrono::minutes(2), [&] { return got.ends > 0; }));
    }
    EXPECT_EQ(GRV_Stop(h), GRV_OK);
    GRV_DestroyHandle(h);
    std::lock_guard<std::mutex> g(got.mutex);
    std::map<uint32_t, std::string> md5;
    for (const Frame& f : reference) md5[f.time] = f.md5;
    const uint32_t complete = std::max(c.need, c.first);
    size_t before = 0, after = 0;
    for (const Frame& f : got.frames) {
      ASSERT_TRUE(md5.count(f.time)) << f.time;
      EXPECT_EQ(f.md5, md5[f.time]) << f.time;
      EXPECT_GE(f.time, c.first);
      (f.time < complete ? before : after) += 1;
    }
    const auto late =
        std::count_if(reference.begin(), reference.end(), [&](const Frame& f) { return f.time >= complete; });
    EXPECT_EQ(after, static_cast<size_t>(late));
    EXPECT_LT(before, reference.size() - static_cast<size_t>(late));
    // Between the key frame and the time asked for, the pictures others
    // refer to still come.
    if (c.first < c.need) {
      EXPECT_GT(before, 0u);
    }
  }
  // Only video file sessions are asked.
  GRV_HANDLE picture = GRV_CreateHandle(GRV_SESSION_PICTURE);
  EXPECT_EQ(GRV_SetNeedCallback(picture, nullptr, nullptr), GRV_ERR_NO_SESSION);
  GRV_DestroyHandle(picture);
}

// The studio stops and destroys sessions from its interface thread at every
// seek: the call returns at once, not after the pictures in the decoder are
// done. The clips keep the decoder busy at every size of its pipeline (2 and
// 4 threads); the bound is generous for a loaded machine and sanitizers, yet
// far below the several pictures' decoding time a drained pipeline costs.
class StopBusySession : public ::testing::TestWithParam<const char*> {};

TEST_P(StopBusySession, TakesEffectAtOnce) {
  const std::string file = studio_test::MediaPath(GetParam());
  const size_t total = Reference(file).size();
  ASSERT_GT(total, 30u) << file;
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "GRV_DestroyHandle" : "GRV_Stop");
    Pictures got;
    GRV_INPUT_PARAM p = got.Input(file, 0, 0xFFFFFFFF);
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_EQ(GRV_InputParam(h, &p), GRV_OK);
    {
      std::unique_lock<std::mutex> g(got.mutex);
      ASSERT_TRUE(got.done.wait_for(g, std::chrono::minutes(2), [&] { return got.frames.size() >= 3; }));
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (destroy) {
      GRV_DestroyHandle(h);
    } else {
      EXPECT_EQ(GRV_Stop(h), GRV_OK);
    }
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    size_t delivered;
    {
      std::lock_guard<std::mutex> g(got.mutex);
      delivered = got.frames.size();
      EXPECT_TRUE(got.ends > 0);  // the end-of-stream call came before the return
    }
    EXPECT_LT(delivered, total);
    EXPECT_LT(ms, 500.0) << delivered << " pictures delivered";
    if (!destroy) GRV_DestroyHandle(h);
    std::lock_guard<std::mutex> g(got.mutex);
    EXPECT_EQ(got.frames.size(), delivered);  // nothing after the return
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, StopBusySession,
                         ::testing::Values("stop/busy_1080p60.mp4", "stop/busy_1080p120.mp4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(5, std::string(info.param).size() - 9);
                         });

// Context switches, voluntary or not, of every thread of the process but the
// calling one, as the kernel counts them.
uint64_t OtherThreadSwitches() {
  const std::string self = std::to_string(gettid());
  uint64_t sum = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      unsigned long long n = 0;
      if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %llu", &n) == 1 ||
          std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %llu", &n) == 1) {
        sum += n;
      }
    }
  }
  closedir(dir);
  return sum;
}

// A paused session sleeps: its worker waits in the pause until it is told,
// and the decoder's threads wait for work. Over two seconds the process's
// other threads come back from the kernel only a handful of times (a worker
// that looked every 10 ms came back 200 times).
TEST(PausedSession, ItsThreadsSleep) {
  struct Held {
    std::mutex mutex;
    std::condition_variable cv;
    size_t pictures = 0;
    bool paused = false, ended = false;

    // The tenth picture holds its callback until the session is paused.
    static int Callback(GRV_FRAME_INFOR* info, void**, int*, void* user) {
      Held* h = static_cast<Held*>(user);
      std::unique_lock<std::mutex> g(h->mutex);
      if (!info) {
        h->ended = true;
      } else if (info->kind == GRV_FRAME_YUV420 && ++h->pictures == 10) {
        h->cv.notify_all();
        h->cv.wait(g, [h] { return h->paused; });
      }
      h->cv.notify_all();
      return 0;
    }
  } held;
  const std::string file = studio_test::MediaPath("stop/busy_1080p60.mp4");
  CMP4Decode* session = nullptr;
  GRV_HANDLE h =
      gorvel_sessions::CapturedSession<CMP4Decode, GRV_SESSION_VIDEO_FILE, NewVideoFileSession>::CreateHandle(&session);
  ASSERT_NE(h, nullptr);
  GRV_INPUT_PARAM p{};
  p.path = file.c_str();
  p.end = 0xFFFFFFFF;
  p.callback = &Held::Callback;
  p.user = &held;
  p.audio = 1;
  ASSERT_EQ(GRV_InputParam(h, &p), GRV_OK);
  {
    std::unique_lock<std::mutex> g(held.mutex);
    ASSERT_TRUE(held.cv.wait_for(g, std::chrono::minutes(2), [&] { return held.pictures >= 10; }));
  }
  EXPECT_EQ(GRV_Pause(h, 1), GRV_OK);
  {
    std::lock_guard<std::mutex> g(held.mutex);
    held.paused = true;
  }
  held.cv.notify_all();
  EXPECT_TRUE(studio_test::WaitUntil([&] { return session->PauseWaits() > 0; }));
  // The pictures still in the decoder come back, which on a busy machine can
  // take a while; then everything waits. A thread that polls wakes in every
  // window however long one waits, so the quietest of several two-second
  // windows is what is held to the bound.
  uint64_t quietest = UINT64_MAX;
  for (int window = 0; window < 15 && quietest >= 10u; ++window) {
    const uint64_t before = OtherThreadSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    quietest = std::min(quietest, OtherThreadSwitches() - before);
  }
  EXPECT_LT(quietest, 10u) << "fewer than 5 a second";
  // Told to go on, it plays to the end.
  ASSERT_EQ(GRV_Pause(h, 0), GRV_OK);
  {
    std::unique_lock<std::mutex> g(held.mutex);
    EXPECT_TRUE(held.cv.wait_for(g, std::chrono::minutes(2), [&] { return held.ended; }));
  }
  EXPECT_EQ(held.pictures, Reference(file).size());
  GRV_DestroyHandle(h);
}

}  // namespace

namespace {

// The seconds of a stream's field of ffprobe's facts at path.json, or -1.
double ProbedSeconds(const std::string& path, const std::string& type, const char* field) {
  Json::Value json;
  std::ifstream in(path + ".json");
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &json, &errors)) return -1;
  for (const Json::Value& st : json["streams"]) {
    if (st["codec_type"].asString() == type && st.isMember(field)) return std::stod(st[field].asString());
  }
  return -1;
}

}  // namespace

// Clips whose tracks do not start together: sound copied in late behind an
// empty edit, video copied in late behind one, and MPEG-4 with B-VOPs in AVI
// whose first picture ffmpeg shows at 120 ms. Every picture at ffmpeg's time
// (and, for H.264, ffmpeg's picture), the sound from ffmpeg's first sample
// at its time to its last, and the probe's durations running to where
// ffprobe's streams end.
TEST(LateTracks, AsFfmpegPlaysThem) {
  const struct {
    const char* file;
    bool exact;  // H.264: the pictures' MD5 too
  } cases[] = {{"late_sound.mp4", true}, {"late_video.mp4", true}, {"xvid_bf2.avi", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = studio_test::MediaPath(std::string("origins/") + c.file);
    const std::vector<Frame> reference = Reference(file);
    ASSERT_GT(reference.size(), 40u);
    Pictures got;
    Decode(file, 0, 0xFFFFFFFF, &got);
    if (c.exact) {
      ExpectEqual(got.frames, reference);
    } else {
      ASSERT_EQ(got.frames.size(), reference.size());
      for (size_t i = 0; i < reference.size(); ++i) EXPECT_EQ(got.frames[i].time, reference[i].time) << i;
    }

    const std::vector<int16_t> pcm = studio_test::ReadPcm16(file + ".pcm");
    ASSERT_FALSE(got.sound.empty());
    const double soundStart = ProbedSeconds(file, "audio", "start_time");
    EXPECT_EQ(got.sound.front().time, static_cast<uint32_t>(std::lround(soundStart * 1000)));
    ASSERT_EQ(got.pcm.size(), pcm.size());
    EXPECT_GE(studio_test::Snr(pcm.data(), got.pcm.data(), pcm.size()), 80.0);

    GRV_MEDIA_INFOR info{};
    GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_EQ(GRV_GetSourceMediaInfor(probe, file.c_str(), &info), GRV_OK);
    GRV_DestroyHandle(probe);
    for (const char* type : {"video", "audio"}) {
      const double length = ProbedSeconds(file, type, "duration");
      if (length < 0) continue;  // AVI sound: ffprobe gives no duration
      const double end = 1000 * (ProbedSeconds(file, type, "start_time") + length);
      EXPECT_NEAR(std::string(type) == "video" ? info.video[0].duration : info.audio[0].duration, end, 1.0) << type;
    }
  }
}

// Key-frames-only runs of every container and codec the session decodes,
// with key pictures 480 ms or half a second apart, or every picture a key
// picture: ffmpeg's key pictures, the first one and then each at least
// 600 ms after the last one taken, each at ffmpeg's time as an I picture and
// with ffmpeg's picture (to within the inverse DCT of MPEG-2, MPEG-4 and
// JPEG), and no sound.
TEST(KeyFramesOnly, EveryContainerAndCodec) {
  for (const char* name : {"h264.mp4", "mpeg2.mpg", "mpeg2.ts", "mpeg2.mp4", "mpeg4_bf2.mp4", "mpeg4_bf2.avi",
                           "mpeg4_qpel.avi", "xvid_keys.avi", "mjpeg.avi", "hevc_intra.mp4",
                           "hevc_half_second.mp4"}) {
    SCOPED_TRACE(name);
    const std::string file = studio_test::MediaPath(std::string("origins/") + name);
    std::ifstream in(file + ".keys");
    std::vector<uint32_t> keys;
    for (uint32_t t; in >> t;) keys.push_back(t);
    ASSERT_GE(keys.size(), 6u);
    std::vector<size_t> taken;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (taken.empty() || keys[i] - keys[taken.back()] >= 600) taken.push_back(i);
    }
    const std::vector<uint8_t> yuv = studio_test::ReadBytes(file + ".keys.yuv");
    const size_t size = 320 * 240 * 3 / 2;
    ASSERT_EQ(yuv.size(), keys.size() * size);

    Pictures got;
    got.keepPictures = true;
    Decode(file, 0, 0xFFFFFFFF, &got, true);
    EXPECT_EQ(got.frames.size(), taken.size());
    ASSERT_EQ(got.yuv.size(), got.frames.size() * size);
    for (size_t i = 0; i < taken.size() && i < got.frames.size(); ++i) {
      EXPECT_EQ(got.frames[i].time, keys[taken[i]]) << "picture " << i;
      EXPECT_EQ(got.records[i].frameType, uint32_t{GRV_PICTURE_I}) << "picture " << i;
      EXPECT_GE(studio_test::Psnr(&got.yuv[i * size], &yuv[taken[i] * size], size), 40.0) << "picture " << i;
    }
    EXPECT_TRUE(got.pcm.empty());
  }
}
