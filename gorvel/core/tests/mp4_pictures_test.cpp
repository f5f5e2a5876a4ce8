// Pictures that the video file session delivers through the exported
// interface, decoded by the H.264 decoder, against ffmpeg's decoding of the
// same MP4 file: the MD5 of every cropped picture in display order with its
// time stamp, for the 1, 2 and 4 decoding threads that the driver chooses by
// picture size and frame rate. A stop of a busy session takes effect at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gorvel.h"
#include "md5_hex.h"
#include "muti_decoder.h"

namespace {

struct Frame {
  std::string md5;
  uint32_t time;
  int width, height;
};

// ffmpeg's pictures in display order, from <file>.framemd5.
std::vector<Frame> Reference(const std::string& file) {
  std::ifstream in(file + ".framemd5");
  std::vector<Frame> frames;
  int64_t num = 1, den = 1;
  int width = 0, height = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#tb 0: ", 0) == 0) {
      std::sscanf(line.c_str() + 7, "%lld/%lld", reinterpret_cast<long long*>(&num), reinterpret_cast<long long*>(&den));
    } else if (line.rfind("#dimensions 0: ", 0) == 0) {
      std::sscanf(line.c_str() + 15, "%dx%d", &width, &height);
    } else if (!line.empty() && line[0] != '#') {
      std::stringstream ss(line);
      std::string stream, dts, pts, duration, size, md5;
      std::getline(ss, stream, ',');
      std::getline(ss, dts, ',');
      std::getline(ss, pts, ',');
      std::getline(ss, duration, ',');
      std::getline(ss, size, ',');
      ss >> md5;
      frames.push_back({md5, static_cast<uint32_t>(std::stoll(pts) * num * 1000 / den), width, height});
    }
  }
  return frames;
}

struct Pictures {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<Frame> frames;
  std::vector<GRV_FRAME_INFOR> records;
  bool ended = false;

  static int Callback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
    Pictures* p = static_cast<Pictures*>(user);
    std::lock_guard<std::mutex> g(p->mutex);
    if (!info) {
      p->ended = true;
      p->done.notify_all();
    } else if (info->kind == GRV_FRAME_YUV420) {
      p->frames.push_back({Md5Hex(*data, static_cast<size_t>(*length)), info->time, info->width, info->height});
      p->records.push_back(*info);
      p->done.notify_all();
    }
    return 0;
  }
};

struct Clip {
  const char* file;  // below the media folder
  int threads;       // what the driver chooses for it
};

class DecodedPictures : public ::testing::TestWithParam<Clip> {};

// The pictures of [start, end] of a file, decoded through the exported functions.
Pictures* Decode(const std::string& file, uint32_t start, uint32_t end, Pictures* got) {
  GRV_INPUT_PARAM p{};
  p.path = file.c_str();
  p.start = start;
  p.end = end;
  p.callback = &Pictures::Callback;
  p.user = got;
  p.audio = 1;
  void* h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  EXPECT_EQ(GRV_InputParam(h, &p), GRV_OK);
  {
    std::unique_lock<std::mutex> g(got->mutex);
    EXPECT_TRUE(got->done.wait_for(g, std::chrono::minutes(5), [&] { return got->ended; }));
  }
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

TEST_P(DecodedPictures, EqualFfmpegs) {
  const std::string file = std::string(STUDIO_MEDIA_DIR) + "/" + GetParam().file;
  const std::vector<Frame> reference = Reference(file);
  ASSERT_GT(reference.size(), 4u) << file;

  Pictures all;
  Decode(file, 0, 0xFFFFFFFF, &all);
  ExpectEqual(all.frames, reference);
  ASSERT_FALSE(all.records.empty());
  const GRV_FRAME_INFOR& r = all.records.front();
  EXPECT_EQ(CMutiDecoder::ThreadCount(r.width, r.height, r.rate.frameRate), GetParam().threads);

  // A range from the middle: decoding starts at the key frame at or before
  // its start; the first picture past its end is the last one.
  const uint32_t start = reference[reference.size() / 3].time + 1, end = reference[reference.size() * 2 / 3].time;
  std::vector<Frame> part;
  for (const Frame& f : reference) {
    if (f.time >= start && (part.empty() || part.back().time <= end)) part.push_back(f);
  }
  Pictures range;
  Decode(file, start, end, &range);
  ExpectEqual(range.frames, part);
}

// Every clip of the session set: B pictures and pyramids, both entropy modes,
// the sound track first, moov in front, cropped sizes, and the rates for which
// the driver chooses 1, 2 and 4 decoding threads.
INSTANTIATE_TEST_SUITE_P(Clips, DecodedPictures,
                         ::testing::Values(Clip{"session/ipb_key12.mp4", 1}, Clip{"session/pyramid_key25.mp4", 1},
                                           Clip{"session/audio_first.mp4", 1}, Clip{"session/faststart_crop.mp4", 1},
                                           Clip{"session/p_60fps.mp4", 2}, Clip{"session/ipb_120fps.mp4", 4},
                                           Clip{"session/cavlc_pyramid.mp4", 1}, Clip{"session/intra_25fps.mp4", 1},
                                           Clip{"session/intra_60fps.mp4", 2}, Clip{"session/intra_120fps.mp4", 4},
                                           Clip{"session/intra_odd.mp4", 1}),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                           std::string name = info.param.file;
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The studio stops and destroys sessions from its interface thread at every
// seek: the call returns at once, not after the pictures in the decoder are
// done. The clips keep the decoder busy at every size of its pipeline (2 and
// 4 threads); the bound is generous for a loaded machine and sanitizers, yet
// far below the several pictures' decoding time a drained pipeline costs.
class StopBusySession : public ::testing::TestWithParam<const char*> {};

TEST_P(StopBusySession, TakesEffectAtOnce) {
  const std::string file = std::string(STUDIO_MEDIA_DIR) + "/" + GetParam();
  const size_t total = Reference(file).size();
  ASSERT_GT(total, 30u) << file;
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "GRV_DestroyHandle" : "GRV_Stop");
    Pictures got;
    GRV_INPUT_PARAM p{};
    p.path = file.c_str();
    p.end = 0xFFFFFFFF;
    p.callback = &Pictures::Callback;
    p.user = &got;
    void* h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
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
      EXPECT_TRUE(got.ended);  // the end-of-stream call came before the return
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

}  // namespace
