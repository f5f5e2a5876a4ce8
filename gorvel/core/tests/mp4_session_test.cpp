// The video file session through the exported interface, over a stand-in
// H.264 decoder that stamps each picture with the access unit it came from,
// and the real AAC decoder: pictures in display order with ffprobe's times,
// sound equal to ffmpeg's decoding to its last sample, time ranges,
// key-frames-only mode, pause and stop while callbacks arrive, and damaged
// files. The frame splitter's index and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "container/tests/box_builders.h"
#include "core/iso_splitter.h"
#include "core/mp4_decode.h"
#include "core/tests/captured_session.h"
#include "core/tests/demux_frames.h"
#include "core/tests/fake_avc_wrapper.h"
#include "gorvel.h"

namespace {

using namespace container_test;

struct Picture {
  GRV_FRAME_INFOR record;
  fake_avc::Stamp stamp;
  int length;
};
struct Sound {
  GRV_FRAME_INFOR record;
  std::vector<int16_t> pcm;
};

// Everything a run delivers, as the callback saw it.
struct Collected {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<Picture> pictures;
  std::vector<Sound> sounds;
  int ends = 0;
  bool afterEnd = false;      // a frame after the end-of-stream call
  bool badEnd = false;        // an end-of-stream call with data
  std::atomic<bool> forbidden{false};  // set by the test: no frame may arrive now
  bool arrivedForbidden = false;
  std::function<void(size_t pictures)> onPicture;  // runs on the callback's thread

  static int Callback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
    Collected* c = static_cast<Collected*>(user);
    std::unique_lock<std::mutex> g(c->mutex);
    if (!info) {
      c->badEnd |= *data != nullptr || *length != 0;
      ++c->ends;
      c->done.notify_all();
      return 0;
    }
    c->afterEnd |= c->ends > 0;
    c->arrivedForbidden |= c->forbidden.load();
    if (info->kind == GRV_FRAME_PCM16) {
      const int16_t* s = static_cast<const int16_t*>(*data);
      c->sounds.push_back({*info, std::vector<int16_t>(s, s + *length / 2)});
      return 0;
    }
    Picture p{*info, {}, *length};
    std::memcpy(&p.stamp, *data, sizeof p.stamp);
    c->pictures.push_back(p);
    const size_t n = c->pictures.size();
    auto hook = c->onPicture;
    g.unlock();
    if (hook) hook(n);
    return 0;
  }

  bool WaitEnd(int seconds = 60) {
    std::unique_lock<std::mutex> g(mutex);
    return done.wait_for(g, std::chrono::seconds(seconds), [this] { return ends > 0; });
  }
  size_t PictureCount() {
    std::lock_guard<std::mutex> g(mutex);
    return pictures.size();
  }
  int Ends() {
    std::lock_guard<std::mutex> g(mutex);
    return ends;
  }
};

GRV_INPUT_PARAM Param(const std::string& path, Collected* c, uint32_t start = 0, uint32_t end = 0xFFFFFFFF,
                      bool audio = true, bool keyFramesOnly = false) {
  GRV_INPUT_PARAM p{};
  p.path = path.c_str();
  p.start = start;
  p.end = end;
  p.callback = &Collected::Callback;
  p.user = c;
  p.audio = audio ? 1 : 0;
  p.keyFramesOnly = keyFramesOnly ? 1 : 0;
  return p;
}

// A whole run through the exported functions.
void RunToEnd(const GRV_INPUT_PARAM& p, Collected* c) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(GRV_InputParam(h, &p), GRV_OK);
  EXPECT_TRUE(c->WaitEnd());
  EXPECT_EQ(GRV_Stop(h), GRV_OK);
  GRV_DestroyHandle(h);
  EXPECT_EQ(c->ends, 1);
  EXPECT_FALSE(c->afterEnd);
  EXPECT_FALSE(c->badEnd);
}

// The hash of each access unit of the file by its presentation time, as the
// demultiplexer gives it (the stand-in decoder stamps pictures with it).
std::map<uint32_t, uint32_t> UnitHashes(const std::string& path) {
  std::map<uint32_t, uint32_t> hashes;
  ForEachDemuxedFrame(path, [&](const ISODEMUX_SAMPLE& s) {
    if (s.video) hashes[s.time] = fake_avc::Hash(s.data, s.length);
    return true;
  });
  return hashes;
}

std::vector<uint32_t> PresentationTimes(const StreamFacts& f) {
  std::vector<uint32_t> times;
  for (const Packet& p : f.packets) times.push_back(static_cast<uint32_t>(std::max<int64_t>(0, f.Ms(p.pts))));
  std::sort(times.begin(), times.end());
  return times;
}

std::vector<int16_t> ReadPcm(const std::string& path) {
  const Bytes b = ReadBytes(path);
  std::vector<int16_t> pcm(b.size() / 2);
  std::memcpy(pcm.data(), b.data(), pcm.size() * 2);
  return pcm;
}

class Session : public ::testing::Test {
 protected:
  fake_avc::Installed fake_;
};

class WholeClip : public Session, public ::testing::WithParamInterface<const char*> {};

// Every picture in display order with ffprobe's time and its own access unit;
// the sound as ffmpeg decodes it, with ffprobe's times.
TEST_P(WholeClip, PicturesAndSound) {
  const std::string file = SessionMedia(GetParam());
  Collected c;
  RunToEnd(Param(file, &c), &c);

  const StreamFacts v = Facts(file, "video");
  const std::vector<uint32_t> times = PresentationTimes(v);
  const auto hashes = UnitHashes(file);
  ASSERT_EQ(c.pictures.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const Picture& p = c.pictures[i];
    EXPECT_EQ(p.record.kind, uint32_t{GRV_FRAME_YUV420});
    EXPECT_EQ(p.record.time, times[i]);
    EXPECT_EQ(p.stamp.hash, hashes.at(times[i]));
    EXPECT_EQ(p.length, p.record.width * p.record.height * 3 / 2);
    EXPECT_EQ(p.record.last, i + 1 == times.size() ? 1u : 0u);
  }

  const StreamFacts a = Facts(file, "audio");
  if (a.packets.empty()) {
    EXPECT_TRUE(c.sounds.empty());
    return;
  }
  // Frames that the edit list puts before the start are decoded, not played.
  std::vector<uint32_t> soundTimes;
  for (const Packet& p : a.packets) {
    if (p.pts + p.duration > 0) soundTimes.push_back(static_cast<uint32_t>(a.Ms(p.pts)));
  }
  ASSERT_EQ(c.sounds.size(), soundTimes.size());
  std::vector<int16_t> pcm;
  const Json::Value json = LoadJson(file + ".json");
  for (size_t i = 0; i < c.sounds.size(); ++i) {
    const Sound& s = c.sounds[i];
    EXPECT_EQ(s.record.time, soundTimes[i]) << "sound frame " << i;
    for (const Json::Value& st : json["streams"]) {
      if (st["codec_type"].asString() != "audio") continue;
      EXPECT_EQ(s.record.width, st["channels"].asUInt());
      EXPECT_EQ(s.record.rate.sampleRate, std::stoul(st["sample_rate"].asString()));
    }
    EXPECT_EQ(s.record.height, 16);
    pcm.insert(pcm.end(), s.pcm.begin(), s.pcm.end());
  }
  // Every sample to the last one.
  const std::vector<int16_t> reference = ReadPcm(file + ".pcm");
  ASSERT_EQ(pcm.size(), reference.size());
  double signal = 0, noise = 0;
  int largest = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    const int d = pcm[i] - reference[i];
    noise += static_cast<double>(d) * d;
    largest = std::max(largest, std::abs(d));
  }
  const double snr = noise > 0 ? 10 * std::log10(signal / noise) : 200;
  std::printf("%-20s %zu pictures, %zu sound frames: SNR %.1f dB, largest difference %d\n", GetParam(),
              c.pictures.size(), c.sounds.size(), snr, largest);
  EXPECT_GE(snr, 80.0);
  EXPECT_LE(largest, 4);
}

INSTANTIATE_TEST_SUITE_P(Clips, WholeClip,
                         ::testing::Values("ipb_key12.mp4", "pyramid_key25.mp4", "audio_first.mp4",
                                           "faststart_crop.mp4", "p_60fps.mp4", "ipb_120fps.mp4"));

// A range: decoding starts at the key frame at or before the start, delivery
// at the start; the first picture past the end is the last one, and sound
// stays inside the range.
TEST_F(Session, TimeRanges) {
  const std::string file = SessionMedia("pyramid_key25.mp4");  // key frames at 0, 1000 and 2000 ms
  const std::vector<uint32_t> all = PresentationTimes(Facts(file, "video"));
  struct Case {
    uint32_t start, end;
  };
  for (const Case& r : {Case{1000, 0xFFFFFFFF}, Case{1100, 1500}, Case{0, 300}, Case{2950, 0xFFFFFFFF}}) {
    SCOPED_TRACE(std::to_string(r.start) + ".." + std::to_string(r.end));
    Collected c;
    RunToEnd(Param(file, &c, r.start, r.end), &c);
    std::vector<uint32_t> expected;
    for (uint32_t t : all) {
      if (t >= r.start && (expected.empty() || expected.back() <= r.end)) expected.push_back(t);
    }
    std::vector<uint32_t> got, last;
    for (const Picture& p : c.pictures) {
      got.push_back(p.record.time);
      last.push_back(p.record.last);
    }
    EXPECT_EQ(got, expected);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(std::count(last.begin(), last.end(), 1u), 1);
    EXPECT_EQ(last.back(), 1u);
    for (const Sound& s : c.sounds) {
      EXPECT_GE(s.record.time, r.start);
      EXPECT_LE(s.record.time, r.end);
      EXPECT_EQ(s.record.last, 0u);
    }
    if (r.start < 2000) {
      EXPECT_FALSE(c.sounds.empty());
    }
  }
}

// Key-frames-only mode: the key pictures ffprobe lists, the first one and then
// each at least 600 ms after the last one taken; no sound.
TEST_F(Session, KeyFramesOnly) {
  struct Case {
    const char* file;
    std::vector<uint32_t> times;
  };
  for (const Case& k : {Case{"pyramid_key25.mp4", {0, 1000, 2000}}, Case{"ipb_key12.mp4", {0, 960, 1920}}}) {
    SCOPED_TRACE(k.file);
    const std::string file = SessionMedia(k.file);
    std::ifstream keys(file + ".keys");
    const StreamFacts v = Facts(file, "video");
    std::vector<uint32_t> listed;
    for (int64_t pts; keys >> pts;) listed.push_back(static_cast<uint32_t>(v.Ms(pts)));
    for (uint32_t t : k.times) EXPECT_NE(std::find(listed.begin(), listed.end(), t), listed.end());
    Collected c;
    RunToEnd(Param(file, &c, 0, 0xFFFFFFFF, true, true), &c);
    std::vector<uint32_t> got;
    for (const Picture& p : c.pictures) {
      got.push_back(p.record.time);
      EXPECT_EQ(p.record.frameType, uint32_t{GRV_PICTURE_I});
    }
    EXPECT_EQ(got, k.times);
    EXPECT_TRUE(c.sounds.empty());
  }
}

// Pause and stop while pictures arrive; the callback's thread sees no picture
// while paused, none is lost or repeated, and none arrives after a stop.
TEST_F(Session, PauseAndStopDuringARun) {
  const std::string file = SessionMedia("pyramid_key25.mp4");
  const size_t total = Facts(file, "video").packets.size();
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, paused = false;

  // The tenth picture holds its callback until the session is paused.
  Collected c;
  c.onPicture = [&](size_t n) {
    if (n != 10) return;
    std::unique_lock<std::mutex> g(m);
    reached = true;
    cv.notify_all();
    cv.wait(g, [&] { return paused; });
  };
  CMP4Decode* session = nullptr;
  GRV_HANDLE h =
      gorvel_sessions::CapturedSession<CMP4Decode, GRV_SESSION_VIDEO_FILE, NewVideoFileSession>::CreateHandle(&session);
  ASSERT_NE(h, nullptr);
  const GRV_INPUT_PARAM p = Param(file, &c);
  ASSERT_EQ(GRV_InputParam(h, &p), GRV_OK);
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return reached; }));
  }
  EXPECT_EQ(GRV_Pause(h, 1), GRV_OK);
  {
    std::lock_guard<std::mutex> g(m);
    paused = true;
  }
  cv.notify_all();
  // Once the worker waits in its pause and the decoder has reported every
  // unit it was given, nothing may come. A paused worker waits until it is
  // told: pausing it again three times wakes it, and each time it finds the
  // session still paused and waits again.
  EXPECT_TRUE(studio_test::WaitUntil([&] {
    const fake_avc::Script now = fake_.Snapshot();
    return session->PauseWaits() > 0 && now.finished == now.units;
  }));
  c.forbidden = true;
  const size_t pausedAt = c.PictureCount();
  const uint32_t waits = session->PauseWaits();
  for (uint32_t k = 1; k <= 3; ++k) {
    ASSERT_EQ(GRV_Pause(h, 1), GRV_OK);
    EXPECT_TRUE(studio_test::WaitUntil([&] { return session->PauseWaits() >= waits + k; }));
  }
  c.forbidden = false;
  EXPECT_EQ(c.PictureCount(), pausedAt);
  EXPECT_LT(pausedAt, total);
  ASSERT_EQ(GRV_Pause(h, 0), GRV_OK);
  EXPECT_TRUE(c.WaitEnd());
  EXPECT_FALSE(c.arrivedForbidden);
  ASSERT_EQ(c.pictures.size(), total);
  for (size_t i = 1; i < total; ++i) EXPECT_LT(c.pictures[i - 1].record.time, c.pictures[i].record.time);

  // Stop in the middle of the next run: its end-of-stream call has been made
  // when GRV_Stop returns, and nothing follows. The fifth picture holds its
  // callback until the stop is on its way.
  Collected s;
  bool stopNow = false, stopping = false;
  s.onPicture = [&](size_t n) {
    if (n != 5) return;
    std::unique_lock<std::mutex> g(m);
    stopNow = true;
    cv.notify_all();
    cv.wait(g, [&] { return stopping; });
  };
  const GRV_INPUT_PARAM q = Param(file, &s);
  ASSERT_EQ(GRV_InputParam(h, &q), GRV_OK);
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return stopNow; }));
    stopping = true;
  }
  cv.notify_all();
  EXPECT_EQ(GRV_Stop(h), GRV_OK);
  s.forbidden = true;
  EXPECT_EQ(s.Ends(), 1);
  EXPECT_LT(s.PictureCount(), total);
  // Every unit the decoder was given has been reported (abandoned) by now.
  EXPECT_TRUE(studio_test::WaitUntil([&] {
    const fake_avc::Script now = fake_.Snapshot();
    return now.finished == now.units;
  }));
  EXPECT_FALSE(s.arrivedForbidden);

  // Destroying a running session ends it with its end-of-stream call.
  Collected d;
  const GRV_INPUT_PARAM r = Param(file, &d);
  ASSERT_EQ(GRV_InputParam(h, &r), GRV_OK);
  GRV_DestroyHandle(h);
  EXPECT_EQ(d.Ends(), 1);
  EXPECT_EQ(GRV_Pause(h, 1), GRV_ERR_HANDLE);
}

// Damaged files and a decoder that fails: the run ends with its end-of-stream
// call and the session tells why. A decoder that fails goes on at the next
// key frame (a fresh one): the failure costs the pictures up to there, and
// ends the run only where no key frame follows.
TEST_F(Session, BadInputEndsTheRun) {
  TempDir dir;
  auto write = [&](const std::string& name, const Bytes& b) {
    const std::string path = dir.File(name);
    WriteBytes(path, b);
    return path;
  };
  const Bytes front = ReadBytes(SessionMedia("faststart_crop.mp4"));
  const BoxAt mdat = FindBox(front, {"mdat"});
  const std::string cut = write("cut.mp4", Bytes(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(mdat.pos + mdat.size / 2)));
  Bytes empty = ReadBytes(SessionMedia("ipb_key12.mp4"));
  PutBE32(empty, FindBox(empty, {"moov", "trak", "mdia", "minf", "stbl", "stsz"}).pos + 20 + 4 * 6, 0);
  const std::string zero = write("zero.mp4", empty);

  struct Case {
    std::string path;
    int failAt;  // unit at which the stand-in decoder fails
    int error;
    size_t pictures;  // at least; 0: none
  };
  // ipb_key12.mp4 has 50 pictures, key frames every 12.
  for (const Case& k : {Case{cut, -1, GRV_ERR_FILE, 1}, Case{zero, -1, GRV_ERR_FILE, 1},
                        Case{SessionMedia("ipb_key12.mp4"), 7, GRV_OK, 5 + 50 - 12},
                        Case{SessionMedia("ipb_key12.mp4"), 49, GRV_ERR_DECODER, 45},
                        Case{ContainerMedia("mp4_mpeg4.mp4"), -1, GRV_ERR_DECODER, 0}}) {
    SCOPED_TRACE(k.path);
    fake_.Change([&](fake_avc::Script& s) {
      s.failAt = k.failAt;
      s.units = 0;
    });
    Collected c;
    CMP4Decode session;
    const GRV_INPUT_PARAM p = Param(k.path, &c);
    ASSERT_EQ(session.InputParam(&p), GRV_OK);
    EXPECT_TRUE(c.WaitEnd());
    session.Stop();
    EXPECT_EQ(session.LastError(), k.error);
    EXPECT_EQ(c.ends, 1);
    if (k.pictures == 0) {
      EXPECT_TRUE(c.pictures.empty());
    } else {
      EXPECT_GE(c.pictures.size(), k.pictures);
    }
  }

  // Files the session does not open, among them one whose video times run
  // far past its duration (2^31 samples of 2^32 - 1 ticks each).
  Bytes absurd = ReadBytes(SessionMedia("ipb_key12.mp4"));
  const size_t stts = FindBox(absurd, {"moov", "trak", "mdia", "minf", "stbl", "stts"}).pos;
  PutBE32(absurd, stts + 12, 1);
  PutBE32(absurd, stts + 16, 0x80000000u);
  PutBE32(absurd, stts + 20, 0xFFFFFFFFu);
  const std::string timing = write("timing.mp4", absurd);
  CMP4Decode session;
  Collected c;
  for (const std::string& path : {ContainerMedia("ts_h264_aac.ts"), ContainerMedia("mp3_id3.mp3"), std::string("/nonexistent.mp4"), timing}) {
    const GRV_INPUT_PARAM p = Param(path, &c);
    EXPECT_EQ(session.InputParam(&p), GRV_ERR_FILE) << path;
  }
  const std::string longPath(GRV_MAX_PATH + 1, 'a');
  GRV_INPUT_PARAM p = Param(longPath, &c);
  EXPECT_EQ(session.InputParam(&p), GRV_ERR_ARGUMENT);
  p.path = nullptr;
  EXPECT_EQ(session.InputParam(&p), GRV_ERR_ARGUMENT);
  EXPECT_EQ(session.InputParam(nullptr), GRV_ERR_ARGUMENT);
  EXPECT_EQ(c.ends, 0);
}

// ---------------------------------------------------------------------------
// Frame splitter

// Opens s on a file for [start, end].
int Open(ISOSplitter& s, const std::string& path, uint32_t start = 0, uint32_t end = 0xFFFFFFFF) {
  GRV_INPUT_PARAM p{};
  p.path = path.c_str();
  p.start = start;
  p.end = end;
  return s.Open(&p);
}

TEST(Splitter, KeyFrameIndexAndStart) {
  const std::string file = SessionMedia("pyramid_key25.mp4");
  const StreamFacts v = Facts(file, "video");
  std::ifstream keys(file + ".keys");
  std::vector<uint32_t> keyTimes;
  for (int64_t pts; keys >> pts;) keyTimes.push_back(static_cast<uint32_t>(v.Ms(pts)));
  struct Case {
    uint32_t start;
    uint32_t keyFrame;  // index into the key frames
  };
  for (const Case& k : {Case{0, 0}, Case{999, 0}, Case{1000, 1}, Case{1100, 1}, Case{99999, 2}}) {
    ISOSplitter s;
    ASSERT_EQ(Open(s, file, k.start, 100000), GRV_OK);
    // Key-frame times come from the sample tables.
    ASSERT_EQ(s.KeyFrameCount(), keyTimes.size());
    for (uint32_t i = 0; i < s.KeyFrameCount(); ++i) EXPECT_EQ(s.KeyFrames()[i].timeMs, keyTimes[i]);
    EXPECT_EQ(s.StartFrameIndex(), s.KeyFrames()[k.keyFrame].sample - 1) << k.start;
    EXPECT_EQ(s.EndTime(), 3000u);  // lowered to the video duration
    GRV_FRAME_INFOR r;
    uint8_t* data = nullptr;
    int length = 0;
    do ASSERT_EQ(s.ReadFrame(&r, &data, &length), GRV_OK);
    while (r.kind != kSplitH264);
    EXPECT_EQ(r.time, keyTimes[k.keyFrame]);
    EXPECT_EQ(r.frameType, uint32_t{GRV_PICTURE_I});
  }
}

TEST(Splitter, RecordsOfEveryKind) {
  const std::string file = SessionMedia("ipb_key12.mp4");
  ISOSplitter s;
  ASSERT_EQ(Open(s, file, 0, 500), GRV_OK);
  GRV_FRAME_INFOR r;
  uint8_t* data = nullptr;
  int length = 0;
  SplitFrameInfo info{};
  int video = 0, sound = 0;
  while (s.ReadFrame(&r, &data, &length, &info) == GRV_OK) {
    EXPECT_EQ(r.last, r.time > 500 || (r.kind == kSplitH264 && video == 49) ? 1u : 0u);
    EXPECT_TRUE(info.composition);
    if (r.kind == kSplitAac) {
      ++sound;
      EXPECT_EQ(r.width, 2);
      EXPECT_EQ(r.height, 16);
      EXPECT_EQ(r.rate.sampleRate, 48000u);
      EXPECT_EQ(data[0], 0xFF);
    } else {
      ASSERT_EQ(r.kind, kSplitH264);
      ++video;
      EXPECT_EQ(r.width, 320);
      EXPECT_EQ(r.height, 240);
      EXPECT_FLOAT_EQ(r.rate.frameRate, 25.0f);
      EXPECT_TRUE(r.frameType == GRV_PICTURE_I || r.frameType == GRV_PICTURE_P || r.frameType == GRV_PICTURE_B);
      EXPECT_EQ(r.frameType == GRV_PICTURE_I, info.sync);
    }
  }
  EXPECT_TRUE(s.AtEnd());
  EXPECT_EQ(video, 50);
  EXPECT_GT(sound, 80);
}

// The stream's own sequence parameter set decides the picture size; an I
// picture without one is reported as a P picture.
TEST(Splitter, SequenceHeaderDecides) {
  Bytes b = ReadBytes(SessionMedia("ipb_key12.mp4"));
  const std::vector<std::string> stbl = {"moov", "trak", "mdia", "minf", "stbl"};
  auto at = [&](const char* box) {
    std::vector<std::string> path = stbl;
    path.push_back(box);
    return FindBox(b, path).pos;
  };
  // The description claims 640 x 480; the second key frame is not listed as one.
  PutBE16(b, at("stsd") + 16 + 32, 640);
  PutBE16(b, at("stsd") + 16 + 34, 480);
  ASSERT_EQ(GetBE32(b, at("stss") + 16 + 4), 13u);
  PutBE32(b, at("stss") + 16 + 4, 14);
  TempDir dir;
  const std::string path = dir.File("clip.mp4");
  WriteBytes(path, b);
  ISOSplitter s;
  ASSERT_EQ(Open(s, path), GRV_OK);
  GRV_FRAME_INFOR r;
  uint8_t* data = nullptr;
  int length = 0;
  int video = 0;
  while (s.ReadFrame(&r, &data, &length) == GRV_OK) {
    if (r.kind != kSplitH264) continue;
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    if (video == 12) {
      EXPECT_EQ(r.frameType, uint32_t{GRV_PICTURE_P});  // sample 13: an I picture without parameter sets
    }
    ++video;
  }
  EXPECT_EQ(video, 50);
}

TEST(Splitter, FilesItDoesNotOpen) {
  TempDir dir;
  Bytes b = ReadBytes(SessionMedia("ipb_key12.mp4"));
  PutBE32(b, FindBox(b, {"moov", "mvhd"}).pos + 8 + 16, 0);  // movie duration 0
  const std::string noDuration = dir.File("zero.mp4");
  WriteBytes(noDuration, b);
  for (const std::string& path : {noDuration, ContainerMedia("ts_h264_aac.ts"), ContainerMedia("mp3_id3.mp3"),
                                  ContainerMedia("avi_h264_pcm.avi"), ContainerMedia("mp4_sound_only.mp4")}) {
    ISOSplitter s;
    EXPECT_EQ(Open(s, path, 0, 0), GRV_ERR_FILE) << path;
  }
}

}  // namespace
