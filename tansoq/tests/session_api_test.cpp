// The TSQ_ functions from the outside: the handle registry, the states and
// argument checks of a session, the checks and completions of a target, and
// an export of raw pictures and PCM whose MP4 ffprobe and ffmpeg then read.
#include <gtest/gtest.h>

#include <signal.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/media_check.h"
#include "testkit/session_watch.h"
#include "tansoq.h"
#include "studio_test.h"

namespace {

using namespace tsqtest;
using studio_test::ReadBytes;
using studio_test::TempDir;

const std::string kMedia = studio_test::MediaPath("tansoq") + "/";

// The editing engine's target: H.264 at 2048 kbit/s with AAC in MP4.
TsqMediaInfo Mp4Target(uint16_t w, uint16_t h, float rate) {
  TsqMediaInfo t{};
  t.systemFormat = TSQ_FORMAT_MP4;
  t.videoCount = 1;
  t.audioCount = 1;
  t.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, rate, w, h};
  t.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 44100, 64000};
  return t;
}

TsqMediaHeader Header(TsqHandle h) {
  TsqSessionData rec{TSQ_SESSION_MEDIA_HEADER40, 0, nullptr};
  TsqMediaHeader out{};
  if (TSQ_GetTargetSessionInfo(h, 1, &rec) == TSQ_OK) std::memcpy(&out, rec.data, sizeof out);
  return out;
}

TEST(SessionApi, EveryResultCodeHasItsOwnText) {
  studio_test::ExpectEveryCodeHasItsOwnText<uint32_t>(
      {TSQ_OK, TSQ_E_HANDLE, TSQ_E_UNSUPPORTED, TSQ_E_BUFFER_FULL, TSQ_E_STATE, TSQ_E_ARGUMENT,
       TSQ_E_LAYOUT, TSQ_E_RESOURCES, TSQ_E_STREAM, TSQ_E_DEMUX, TSQ_E_MUX, TSQ_E_DECODE,
       TSQ_E_ENCODE, TSQ_E_NO_SPACE, TSQ_E_WRITE_DENIED, TSQ_E_OTHER},
      TSQ_ResultText, {1u, 0x8000000Eu});
}

TEST(SessionApi, TargetChecksAndCompletions) {
  struct Case {
    const char* name;
    std::function<void(TsqMediaInfo*)> change;
    uint32_t expected;
    std::function<void(const TsqMediaHeader&)> check;
    uint32_t sourceAudio = TSQ_AUDIO_PCM;
  };
  const Case cases[] = {
      {"as the editing engine sends it", [](TsqMediaInfo*) {}, TSQ_OK,
       [](const TsqMediaHeader& m) {
         EXPECT_EQ(std::string(m.magic, 4), "IMTV");
         EXPECT_EQ(m.systemFormat, TSQ_FORMAT_MP4);
         EXPECT_EQ(m.videoCodec, TSQ_VIDEO_H264);
         EXPECT_EQ(m.audioCodec, TSQ_AUDIO_AAC);
         EXPECT_EQ(m.sampleRate, 44100u);
       }},
      {"two video streams", [](TsqMediaInfo* t) { t->videoCount = 2; }, TSQ_E_UNSUPPORTED, nullptr},
      {"nine video streams", [](TsqMediaInfo* t) { t->videoCount = 9; }, TSQ_E_ARGUMENT, nullptr},
      {"a private stream", [](TsqMediaInfo* t) { t->privateCount = 1; }, TSQ_E_UNSUPPORTED, nullptr},
      {"two audio streams", [](TsqMediaInfo* t) { t->audioCount = 2; }, TSQ_E_UNSUPPORTED, nullptr},
      {"width not a multiple of 8", [](TsqMediaInfo* t) { t->video[0].width = 1002; }, TSQ_E_ARGUMENT, nullptr},
      {"larger than the source", [](TsqMediaInfo* t) { t->video[0].width = 1288; }, TSQ_E_ARGUMENT, nullptr},
      {"smaller than the source", [](TsqMediaInfo* t) { t->video[0].width = 640, t->video[0].height = 360; },
       TSQ_OK, nullptr},
      {"size and rate from the source", [](TsqMediaInfo* t) { t->video[0].width = t->video[0].height = 0,
                                                              t->video[0].frameRate = 0; }, TSQ_OK, nullptr},
      {"width under 96", [](TsqMediaInfo* t) { t->video[0].width = 88; }, TSQ_E_ARGUMENT, nullptr},
      {"frame rate under 1/16", [](TsqMediaInfo* t) { t->video[0].frameRate = 0.05f; }, TSQ_E_ARGUMENT, nullptr},
      {"video bitrate 100", [](TsqMediaInfo* t) { t->video[0].bitrate = 100; }, TSQ_E_ARGUMENT, nullptr},
      {"video codec from the raw source", [](TsqMediaInfo* t) { t->video[0].codec = 0; }, TSQ_OK,
       [](const TsqMediaHeader& m) { EXPECT_EQ(m.videoCodec, TSQ_VIDEO_H264); }},
      {"video codec not allowed in MP4", [](TsqMediaInfo* t) { t->video[0].codec = TSQ_VIDEO_MPEG2; },
       TSQ_E_UNSUPPORTED, nullptr},
      {"MP4 variant", [](TsqMediaInfo* t) { t->systemFormat = TSQ_FORMAT_MP4_A; }, TSQ_OK,
       [](const TsqMediaHeader& m) { EXPECT_EQ(m.systemFormat, TSQ_FORMAT_MP4); }},
      {"AAC bitrate lowered", [](TsqMediaInfo* t) { t->audio[0].bitrate = 192000; }, TSQ_OK,
       [](const TsqMediaHeader& m) { EXPECT_EQ(m.audioBitrate, 128000u); }},
      {"AAC bitrate not listed", [](TsqMediaInfo* t) { t->audio[0].bitrate = 100000; }, TSQ_E_ARGUMENT, nullptr},
      {"AAC at 22050 Hz", [](TsqMediaInfo* t) { t->audio[0].sampleRate = 22050; }, TSQ_E_ARGUMENT, nullptr},
      {"two channels", [](TsqMediaInfo* t) { t->audio[0].channels = 2; }, TSQ_E_ARGUMENT, nullptr},
      {"8 bits", [](TsqMediaInfo* t) { t->audio[0].bitsPerSample = 8; }, TSQ_E_ARGUMENT, nullptr},
      {"block format with AAC named", [](TsqMediaInfo* t) { t->systemFormat = TSQ_FORMAT_BLOCK; },
       TSQ_E_UNSUPPORTED, nullptr},
      {"block format fits an AAC source",
       [](TsqMediaInfo* t) {
         t->systemFormat = TSQ_FORMAT_BLOCK;
         t->audio[0].codec = t->audio[0].sampleRate = t->audio[0].bitrate = 0;
       },
       TSQ_OK,
       [](const TsqMediaHeader& m) {
         EXPECT_EQ(m.audioCodec, TSQ_AUDIO_G711A);
         EXPECT_EQ(m.sampleRate, 8000u);
         EXPECT_EQ(m.audioBitrate, 64000u);
       },
       TSQ_AUDIO_AAC},
      {"unknown format", [](TsqMediaInfo* t) { t->systemFormat = 9; }, TSQ_E_UNSUPPORTED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle s;
    ASSERT_NE(s.h, nullptr);
    ASSERT_EQ(SetSource(s.h, RawSource(1280, 720, 25.0f, c.sourceAudio, 64000)), TSQ_OK);
    TsqMediaInfo t = Mp4Target(1280, 720, 25.0f);
    c.change(&t);
    TsqTargetOption option{1, 10, {}};
    EXPECT_EQ(TSQ_SetTargetMediaInfo(s.h, &t, &option), c.expected);
    if (c.expected == TSQ_OK && c.check) c.check(Header(s.h));
    if (c.expected != TSQ_OK) {
      EXPECT_EQ(TSQ_Start(s.h, nullptr, "/tmp/unused.mp4"), TSQ_E_STATE);
    }
  }
}

TEST(SessionApi, CallsRefusedByStateAndArguments) {
  Handle s;
  ASSERT_NE(s.h, nullptr);
  TempDir dir;
  const std::string out = dir.File("state.mp4");
  const std::string longPath(300, 'a');
  TsqMediaInfo target = Mp4Target(320, 240, 25.0f);
  TsqFrameData frame{0, 0, 16, &target};
  float progress = 0;
  TsqMediaInfo info{};
  TsqTargetOption badMode{2, 10, {}}, badQuality{1, 0, {}};
  TsqSessionData headerRec{TSQ_SESSION_MEDIA_HEADER40, sizeof(TsqMediaHeader), &target};
  TsqSessionData reserved{TSQ_SESSION_RESERVED, 8, &target};
  const TsqHandle h = s.h;
  struct Step {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t expected;
  };
  const Step steps[] = {
      {"source unknown", [&] { return TSQ_GetSourceMediaInfo(h, &info); }, TSQ_E_STATE},
      {"start without target", [&] { return TSQ_Start(h, nullptr, out.c_str()); }, TSQ_E_STATE},
      {"input while idle", [&] { return TSQ_InputSourceData(h, 3, &frame, sizeof frame); }, TSQ_E_STATE},
      {"pause while idle", [&] { return TSQ_Pause(h, 1); }, TSQ_E_STATE},
      {"pause value 2", [&] { return TSQ_Pause(h, 2); }, TSQ_E_ARGUMENT},
      {"progress while idle", [&] { return TSQ_GetProgress(h, &progress); }, TSQ_E_STATE},
      {"stop while idle", [&] { return TSQ_Stop(h); }, TSQ_E_STATE},
      {"no header yet", [&] { return TSQ_GetTargetSessionInfo(h, 1, &headerRec); }, TSQ_E_STATE},
      {"set cap without target", [&] { return TSQ_SetCap(h, 1, 1); }, TSQ_E_STATE},
      {"source record null", [&] { return TSQ_SetSourceSessionInfo(h, 0, nullptr); }, TSQ_E_ARGUMENT},
      {"coded media header", [&] { return TSQ_SetSourceSessionInfo(h, 1, &headerRec); }, TSQ_E_UNSUPPORTED},
      {"reserved source kind", [&] { return TSQ_SetSourceSessionInfo(h, 2, &reserved); }, TSQ_E_UNSUPPORTED},
      {"file info", [&] { return TSQ_GetFileInfo(h, "/tmp/x.mp4", &info); }, TSQ_E_UNSUPPORTED},
      {"file info, long path", [&] { return TSQ_GetFileInfo(h, longPath.c_str(), &info); }, TSQ_E_ARGUMENT},
      {"raw source", [&] { return SetSource(h, RawSource(320, 240, 25.0f)); }, TSQ_OK},
      {"source known", [&] { return TSQ_GetSourceMediaInfo(h, &info); }, TSQ_OK},
      {"option mode 2", [&] { return TSQ_SetTargetMediaInfo(h, &target, &badMode); }, TSQ_E_ARGUMENT},
      {"option quality 0", [&] { return TSQ_SetTargetMediaInfo(h, &target, &badQuality); }, TSQ_E_ARGUMENT},
      {"target", [&] { return TSQ_SetTargetMediaInfo(h, &target, nullptr); }, TSQ_OK},
      {"split 2048 MB", [&] { return TSQ_SetFileSwitch(h, 1, 2048); }, TSQ_E_ARGUMENT},
      {"split 7200 s", [&] { return TSQ_SetFileSwitch(h, 2, 7200); }, TSQ_E_ARGUMENT},
      {"split 100 MB", [&] { return TSQ_SetFileSwitch(h, 1, 100); }, TSQ_OK},
      {"split 600 s", [&] { return TSQ_SetFileSwitch(h, 2, 600); }, TSQ_OK},
      {"cap: normal decoding", [&] { return TSQ_SetCap(h, 1, 1); }, TSQ_OK},
      {"cap: per-frame transcoding, no Quillon library", [&] { return TSQ_SetCap(h, 1, 2); }, TSQ_E_UNSUPPORTED},
      {"cap: path 4", [&] { return TSQ_SetCap(h, 1, 4); }, TSQ_E_UNSUPPORTED},
      {"cap: path 3", [&] { return TSQ_SetCap(h, 1, 3); }, TSQ_E_ARGUMENT},
      {"cap: no path flag", [&] { return TSQ_SetCap(h, 0, 0); }, TSQ_E_ARGUMENT},
      {"cap: flag 2", [&] { return TSQ_SetCap(h, 3, 1); }, TSQ_E_UNSUPPORTED},
      {"cap: value bits 4..7", [&] { return TSQ_SetCap(h, 1, 0x11); }, TSQ_E_ARGUMENT},
      {"cap: flags 8", [&] { return TSQ_SetCap(h, 8, 1); }, TSQ_E_ARGUMENT},
      {"message flag 1", [&] { return TSQ_RegisterMsgCallBack(h, 1, nullptr, nullptr); }, TSQ_E_UNSUPPORTED},
      {"end message", [&] { return TSQ_RegisterMsgCallBack(h, 0x80, nullptr, nullptr); }, TSQ_OK},
      {"header", [&] { return TSQ_GetTargetSessionInfo(h, 1, &headerRec); }, TSQ_OK},
      {"long source path", [&] { return TSQ_Start(h, longPath.c_str(), out.c_str()); }, TSQ_E_ARGUMENT},
      {"source file", [&] { return TSQ_Start(h, "/tmp/x.ts", out.c_str()); }, TSQ_E_UNSUPPORTED},
      {"MP4 without a path", [&] { return TSQ_Start(h, nullptr, nullptr); }, TSQ_E_UNSUPPORTED},
      {"start", [&] { return TSQ_Start(h, nullptr, out.c_str()); }, TSQ_OK},
      {"start again", [&] { return TSQ_Start(h, nullptr, out.c_str()); }, TSQ_E_STATE},
      {"target while running", [&] { return TSQ_SetTargetMediaInfo(h, &target, nullptr); }, TSQ_E_STATE},
      {"split while running", [&] { return TSQ_SetFileSwitch(h, 2, 600); }, TSQ_E_STATE},
      {"time stamps while running", [&] { return TSQ_ReSetTimeStamp(h); }, TSQ_E_STATE},
      {"data with length 0", [&] { return TSQ_InputSourceData(h, 3, &frame, 0); }, TSQ_E_ARGUMENT},
      {"record length 15", [&] { return TSQ_InputSourceData(h, 3, &frame, 15); }, TSQ_E_ARGUMENT},
      {"frame length 15",
       [&] {
         TsqFrameData short15{0, 0, 15, &target};
         return TSQ_InputSourceData(h, 3, &short15, sizeof short15);
       },
       TSQ_E_ARGUMENT},
      {"picture shorter than its size", [&] { return TSQ_InputSourceData(h, 3, &frame, sizeof frame); },
       TSQ_E_ARGUMENT},
      {"coded byte stream", [&] { return TSQ_InputSourceData(h, 1, &frame, 16); }, TSQ_E_UNSUPPORTED},
      {"pause a pushed source", [&] { return TSQ_Pause(h, 1); }, TSQ_E_UNSUPPORTED},
      {"resume while running", [&] { return TSQ_Pause(h, 0); }, TSQ_E_STATE},
      {"progress of a pushed source", [&] { return TSQ_GetProgress(h, &progress); }, TSQ_E_UNSUPPORTED},
      {"stop before any picture: no movie", [&] { return TSQ_Stop(h); }, TSQ_E_MUX},
      {"target forgotten", [&] { return TSQ_Start(h, nullptr, out.c_str()); }, TSQ_E_STATE},
      {"stop again", [&] { return TSQ_Stop(h); }, TSQ_E_STATE},
  };
  for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.name;
}

TEST(SessionApi, StaleAndUnknownHandlesAreRefused) {
  EXPECT_EQ(TSQ_GetSDKVersion(), 0x04010110u);
  TsqHandle first = TSQ_CreateHandle();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TSQ_DestroyHandle(first), TSQ_OK);
  EXPECT_EQ(TSQ_DestroyHandle(first), TSQ_E_HANDLE);
  // The new session takes the freed entry (and often the freed memory); the
  // old handle still names nothing.
  TsqHandle second = TSQ_CreateHandle();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  TsqMediaInfo info{};
  float progress;
  int dummy = 0;
  TsqHandle bogus = reinterpret_cast<TsqHandle>(&dummy);
  for (TsqHandle h : {first, static_cast<TsqHandle>(nullptr), bogus}) {
    EXPECT_EQ(SetSource(h, RawSource(320, 240, 25.0f)), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_GetSourceMediaInfo(h, &info), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_GetFileInfo(h, "x", &info), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_SetTargetMediaInfo(h, &info, nullptr), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_GetTargetSessionInfo(h, 1, nullptr), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_SetFileSwitch(h, 1, 10), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_ReSetTimeStamp(h), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_SetCap(h, 1, 1), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_RegisterMsgCallBack(h, 0x80, nullptr, nullptr), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_RegisterTargetDataCallback(h, nullptr, nullptr), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_Start(h, nullptr, "x.mp4"), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_InputSourceData(h, 3, nullptr, -1), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_Pause(h, 1), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_GetProgress(h, &progress), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_Stop(h), TSQ_E_HANDLE);
    EXPECT_EQ(TSQ_DestroyHandle(h), TSQ_E_HANDLE);
  }
  EXPECT_EQ(SetSource(second, RawSource(320, 240, 25.0f)), TSQ_OK);
  EXPECT_EQ(TSQ_DestroyHandle(second), TSQ_OK);
}

// Sessions made and destroyed on four threads while a fifth calls into the
// handles the others are making and destroying: every call answers a code.
TEST(SessionApi, HandlesMadeAndDestroyedOnSeveralThreads) {
  std::atomic<int> failures{0};
  std::atomic<TsqHandle> latest{nullptr};
  std::atomic<bool> working{true};
  std::thread prober([&] {
    TsqMediaInfo info{};
    while (working) {
      const uint32_t r = TSQ_GetSourceMediaInfo(latest.load(), &info);
      if (r != TSQ_OK && r != TSQ_E_STATE && r != TSQ_E_HANDLE) ++failures;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        TsqHandle h = TSQ_CreateHandle();
        latest = h;
        TsqMediaInfo target = Mp4Target(320, 240, 25.0f);
        if (!h || SetSource(h, RawSource(320, 240, 25.0f)) != TSQ_OK ||
            TSQ_SetTargetMediaInfo(h, &target, nullptr) != TSQ_OK || TSQ_DestroyHandle(h) != TSQ_OK ||
            TSQ_Stop(h) != TSQ_E_HANDLE) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  working = false;
  prober.join();
  EXPECT_EQ(failures, 0);
}

// Collects the end-of-conversion message.
struct EndWatch : Watch {
  std::atomic<uint32_t> rawFrames{0};
  std::atomic<uint32_t> codedPictures{0};

  static void Callback(TsqMessage* message, void* user) {
    EndWatch* w = static_cast<EndWatch*>(user);
    if (message->type == TSQ_MSG_RAW_FRAME) ++w->rawFrames;
    if (message->type == TSQ_MSG_ENCODED_FRAME && message->streamKind == 1) ++w->codedPictures;
    if (message->type != TSQ_MSG_FINISHED) return;
    std::lock_guard<std::mutex> lock(w->m);
    w->End(*message);
  }
};

// The editing engine's export sequence: 720p and 1080p YV12 pictures at 25 fps and mono
// 44.1 kHz PCM in blocks of one picture's duration, with the encoder settings
// that make B frames, and with pictures scaled down on the way.
TEST(SessionApi, ExportOfRawPicturesAndSound) {
  struct Case {
    const char* name;
    uint16_t w, h;  // source pictures
    uint16_t targetWidth, targetHeight;
    TsqTargetOption option;
    uint32_t messages;
  };
  const Case cases[] = {
      {"as the editing engine exports", 1280, 720, 1280, 720, {1, 10, {}}, 0x80},
      {"1080p", 1920, 1080, 1920, 1080, {1, 10, {}}, 0x80},
      {"B frames held by the encoder", 1280, 720, 1280, 720, {0, 60, {}}, 0x86},
      {"scaled to 640 x 360", 1280, 720, 640, 360, {1, 10, {}}, 0x80},
  };
  const uint32_t frames = 30;
  const std::vector<uint8_t> pcm = ReadBytes(kMedia + "tone_mono_44100.pcm");
  ASSERT_GE(pcm.size(), frames * 1764u * 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t w = c.w, h = c.h;
    TempDir dir;
    const std::string out = dir.File("export.mp4");
    EndWatch watch;
    Handle s;
    ASSERT_NE(s.h, nullptr);
    ASSERT_EQ(SetSource(s.h, RawSource(w, h, 25.0f)), TSQ_OK);
    TsqMediaInfo target = Mp4Target(c.targetWidth, c.targetHeight, 25.0f);
    TsqTargetOption option = c.option;
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
    ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, c.messages, &EndWatch::Callback, &watch), TSQ_OK);
    ASSERT_EQ(TSQ_Start(s.h, nullptr, out.c_str()), TSQ_OK);
    std::vector<uint8_t> pictures;
    for (uint32_t n = 0; n < frames; ++n) {
      std::vector<uint8_t> picture = MovingPicture(w, h, n);
      pictures.insert(pictures.end(), picture.begin(), picture.end());
      TsqFrameData v{n, n * 40, static_cast<uint32_t>(picture.size()), picture.data()};
      ASSERT_EQ(TSQ_InputSourceData(s.h, 3, &v, sizeof v), TSQ_OK) << n;
      TsqFrameData a{n, n * 40, 1764 * 2, const_cast<uint8_t*>(pcm.data()) + n * 1764 * 2};
      ASSERT_EQ(TSQ_InputSourceData(s.h, 4, &a, sizeof a), TSQ_OK) << n;
    }
    ASSERT_EQ(EndSource(s.h), TSQ_OK);
    ASSERT_TRUE(watch.Wait());
    EXPECT_EQ(watch.error, TSQ_OK);
    if (c.messages & TSQ_MSG_RAW_FRAME) {
      EXPECT_EQ(watch.rawFrames, 2 * frames);
    }
    if (c.messages & TSQ_MSG_ENCODED_FRAME) {
      EXPECT_EQ(watch.codedPictures, frames);
    }
    // Pictures after the end fill the queue; once it is full the caller is
    // told that nothing takes frames any more instead of waiting for ever.
    std::vector<uint8_t> late = MovingPicture(w, h, 0);
    TsqFrameData more{0, 0, static_cast<uint32_t>(late.size()), late.data()};
    uint32_t r = TSQ_OK;
    for (int i = 0; i < 10 && r == TSQ_OK; ++i) r = TSQ_InputSourceData(s.h, 3, &more, sizeof more);
    EXPECT_EQ(r, TSQ_E_RESOURCES);
    EXPECT_EQ(TSQ_Stop(s.h), TSQ_OK);

    EXPECT_EQ(ProbeFacts(out, "")["nb_streams"], "2");
    auto v = ProbeFacts(out, "v:0");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], std::to_string(c.targetWidth));
    EXPECT_EQ(v["height"], std::to_string(c.targetHeight));
    EXPECT_EQ(v["nb_frames"], std::to_string(frames));
    EXPECT_NEAR(ProbeNumber(v, "duration"), frames * 0.04, 0.04);
    auto a = ProbeFacts(out, "a:0");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_NEAR(ProbeNumber(a, "duration"), frames * 0.04, 0.04);
    EXPECT_EQ(FfmpegDecodeMessages(out), "");
    if (c.targetWidth == w) {
      size_t decoded = 0;
      EXPECT_GT(FfmpegLumaPsnr(out, pictures, w, h, &decoded), 30.0);
      EXPECT_EQ(decoded, frames);
    }
    const int16_t* samples = reinterpret_cast<const int16_t*>(pcm.data());
    ExpectSameSound(std::vector<int16_t>(samples, samples + frames * 1764), FfmpegDecodeSound(out, 1), 1);
  }
}

// A 29.97 fps export keeps its rate exact: the coded stream says 30000/1001,
// not 29 or 30.
TEST(SessionApi, FractionalFrameRateReachesTheCodedStream) {
  const float rate = 29.97f;
  const uint32_t frames = 12, samples = 1471;
  const std::vector<uint8_t> pcm = ReadBytes(kMedia + "tone_mono_44100.pcm");
  ASSERT_GE(pcm.size(), frames * samples * 2u);
  TempDir dir;
  const std::string out = dir.File("ntsc.mp4");
  EndWatch watch;
  Handle s;
  ASSERT_EQ(SetSource(s.h, RawSource(320, 240, rate)), TSQ_OK);
  TsqMediaInfo target = Mp4Target(320, 240, rate);
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
  ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, 0x80, &EndWatch::Callback, &watch), TSQ_OK);
  ASSERT_EQ(TSQ_Start(s.h, nullptr, out.c_str()), TSQ_OK);
  for (uint32_t n = 0; n < frames; ++n) {
    std::vector<uint8_t> picture = MovingPicture(320, 240, n);
    const uint32_t ms = static_cast<uint32_t>(n * 1000 / rate);
    TsqFrameData v{n, ms, static_cast<uint32_t>(picture.size()), picture.data()};
    ASSERT_EQ(TSQ_InputSourceData(s.h, 3, &v, sizeof v), TSQ_OK) << n;
    TsqFrameData a{n, ms, samples * 2, const_cast<uint8_t*>(pcm.data()) + n * samples * 2};
    ASSERT_EQ(TSQ_InputSourceData(s.h, 4, &a, sizeof a), TSQ_OK) << n;
  }
  ASSERT_EQ(EndSource(s.h), TSQ_OK);
  ASSERT_TRUE(RunEndsCleanly(s.h, watch));
  // The rate of the H.264 stream itself (its timing information), read by
  // ffprobe from the stream taken out of the MP4 file.
  std::string rates;
  EXPECT_EQ(studio_test::RunShell("ffmpeg -nostdin -v error -i '" + out +
                                      "' -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 - | "
                                      "ffprobe -v error -select_streams v:0 -show_entries "
                                      "stream=r_frame_rate,avg_frame_rate -of csv=p=0 -",
                                  &rates),
            0);
  EXPECT_EQ(rates, "30000/1001,30000/1001\n");
}

// A start that fails leaves nothing running: the session stays idle.
TEST(SessionApi, FailedStartLeavesTheSessionIdle) {
  Handle s;
  ASSERT_EQ(SetSource(s.h, RawSource(320, 240, 25.0f)), TSQ_OK);
  TsqMediaInfo target = Mp4Target(320, 240, 25.0f);
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
  TempDir dir;
  EXPECT_EQ(TSQ_Start(s.h, nullptr, dir.File("missing/out.mp4").c_str()), TSQ_E_ARGUMENT);
  TsqFrameData end{0, 0, TSQ_FRAME_END_LENGTH, nullptr};
  EXPECT_EQ(TSQ_InputSourceData(s.h, 3, &end, sizeof end), TSQ_E_STATE);
  EXPECT_EQ(TSQ_Stop(s.h), TSQ_E_STATE);
}

// Files and pushed coded streams are described through the probe, but their
// runs need a container splitter: the start refuses them and starts nothing.
TEST(SessionApi, SourcesThatNeedASplitterAreDescribedAndRefused) {
  const std::string mp4 = studio_test::MediaPath("containers/mp4_2997.mp4");
  Handle s;
  TsqMediaInfo info{};
  // ffprobe: H.264 320x240 at 30000/1001 for 2.002 s, AAC mono 48 kHz.
  ASSERT_EQ(TSQ_GetFileInfo(s.h, mp4.c_str(), &info), TSQ_OK);
  EXPECT_EQ(info.systemFormat, TSQ_FORMAT_MP4);
  ASSERT_EQ(info.videoCount, 1u);
  EXPECT_EQ(info.video[0].codec, TSQ_VIDEO_H264);
  EXPECT_EQ(info.video[0].width, 320);
  EXPECT_EQ(info.video[0].height, 240);
  EXPECT_EQ(info.video[0].frameRate, static_cast<float>(30000.0 / 1001));
  ASSERT_EQ(info.audioCount, 1u);
  EXPECT_EQ(info.audio[0].codec, TSQ_AUDIO_AAC);
  EXPECT_EQ(info.audio[0].sampleRate, 48000u);
  EXPECT_EQ(info.duration, 2u);
  EXPECT_EQ(TSQ_GetSourceMediaInfo(s.h, &info), TSQ_E_STATE);  // the session's source is untouched
  TempDir dir;
  EXPECT_EQ(TSQ_GetFileInfo(s.h, dir.File("missing.mp4").c_str(), &info), TSQ_E_UNSUPPORTED);

  TsqMediaHeader header{{'I', 'M', 'T', 'V'}, 0, TSQ_FORMAT_RTP, TSQ_VIDEO_H264, TSQ_AUDIO_G711A, 1, 16, 8000,
                        64000, {}};
  TsqSessionData rec{TSQ_SESSION_MEDIA_HEADER40, sizeof header, &header};
  ASSERT_EQ(TSQ_SetSourceSessionInfo(s.h, 1, &rec), TSQ_OK);
  ASSERT_EQ(TSQ_GetSourceMediaInfo(s.h, &info), TSQ_OK);
  EXPECT_EQ(info.systemFormat, TSQ_FORMAT_RTP);
  EXPECT_EQ(info.video[0].codec, TSQ_VIDEO_H264);
  EXPECT_EQ(info.audio[0].codec, TSQ_AUDIO_G711A);
  EXPECT_EQ(info.audio[0].sampleRate, 8000u);
  TsqMediaInfo target = Mp4Target(320, 240, 25.0f);
  target.audioCount = 0;
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
  const std::string out = dir.File("out.mp4");
  // (Pushed RTP streams have their splitter: session_rtp_avi_test.cpp.)
  // Source files whose splitter or decoder is not built.
  for (const char* name : {"containers/mp4_mjpeg.mp4", "containers/mp4_sound_only.mp4", "containers/avi_h264_pcm.avi"}) {
    EXPECT_EQ(TSQ_Start(s.h, studio_test::MediaPath(name).c_str(), out.c_str()), TSQ_E_UNSUPPORTED) << name;
  }
  const uint8_t packet[12] = {0x80, 0x08};
  EXPECT_EQ(TSQ_InputSourceData(s.h, 1, const_cast<uint8_t*>(packet), sizeof packet), TSQ_E_STATE);
  EXPECT_EQ(TSQ_Stop(s.h), TSQ_E_STATE);
  EXPECT_TRUE(ReadBytes(out).empty());
}

// A target in a missing folder is refused at the start; one that cannot be
// put in place (its name is a folder) ends the run with an error, not
// "finished", and the stop reports it.
TEST(SessionApi, UnwritableTargetIsRefusedOrReported) {
  TempDir dir;
  Handle s;
  EndWatch watch;
  ASSERT_EQ(SetSource(s.h, RawSource(320, 240, 25.0f)), TSQ_OK);
  TsqMediaInfo target = Mp4Target(320, 240, 25.0f);
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
  EXPECT_EQ(TSQ_Start(s.h, nullptr, dir.File("missing/out.mp4").c_str()), TSQ_E_ARGUMENT);
  EXPECT_EQ(TSQ_Stop(s.h), TSQ_E_STATE);

  const std::string folder = dir.File("taken.mp4");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, 0x80, &EndWatch::Callback, &watch), TSQ_OK);
  ASSERT_EQ(TSQ_Start(s.h, nullptr, folder.c_str()), TSQ_OK);
  std::vector<uint8_t> picture = MovingPicture(320, 240, 0);
  TsqFrameData v{0, 0, static_cast<uint32_t>(picture.size()), picture.data()};
  EXPECT_EQ(TSQ_InputSourceData(s.h, 3, &v, sizeof v), TSQ_OK);
  TsqFrameData end{0, 0, TSQ_FRAME_END_LENGTH, nullptr};
  EXPECT_EQ(TSQ_InputSourceData(s.h, 3, &end, sizeof end), TSQ_OK);
  ASSERT_TRUE(watch.Wait());
  EXPECT_EQ(watch.error, TSQ_E_MUX);
  EXPECT_EQ(TSQ_Stop(s.h), TSQ_E_MUX);
  // Still the empty folder, and nothing beside it.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The targets a full or unwritable disk is tried on: every format, each with
// a sound codec it carries.
struct TargetCase {
  const char* name;
  uint32_t format;
  uint32_t audioCodec;
  uint32_t sampleRate;
};
const TargetCase kTargetCases[] = {
    {"out.mp4", TSQ_FORMAT_MP4, TSQ_AUDIO_AAC, 44100}, {"out.avi", TSQ_FORMAT_AVI, TSQ_AUDIO_G711A, 8000},
    {"out.mpg", TSQ_FORMAT_PS, TSQ_AUDIO_AAC, 44100},  {"out.ts", TSQ_FORMAT_TS, TSQ_AUDIO_AAC, 44100},
    {"out.rtp", TSQ_FORMAT_RTP, TSQ_AUDIO_AAC, 44100}, {"out.blk", TSQ_FORMAT_BLOCK, TSQ_AUDIO_G711A, 8000},
};

TsqMediaInfo TargetOf(const TargetCase& c) {
  TsqMediaInfo t = Mp4Target(320, 240, 25.0f);
  t.systemFormat = c.format;
  t.audio[0].codec = c.audioCodec;
  t.audio[0].sampleRate = c.sampleRate;
  return t;
}

// A target that fills up during the run (a file size limit, in a child
// process, with the file size signal at its default action): the first
// picture that cannot be written ends the run with the code of a full disk in
// the end message, before the input is over, and every later frame and the
// stop are refused with that same code. No process is ended by the signal,
// and no partial file is left, whatever the target's format.
TEST(SessionApi, FullTargetEndsWithAnError) {
  const std::vector<uint8_t> pcm = ReadBytes(kMedia + "tone_mono_44100.pcm");
  constexpr uint32_t kFrames = 300;
  ASSERT_GE(pcm.size(), 30 * 1764u * 2);
  for (const TargetCase& c : kTargetCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string out = dir.File(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{16384, 16384};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      EndWatch watch;
      Handle s;
      TsqMediaInfo target = TargetOf(c);
      // The sound comes at the target's rate: 40 ms of it with each picture.
      TsqMediaInfo source = RawSource(320, 240, 25.0f);
      source.audio[0].sampleRate = c.sampleRate;
      const uint32_t blockBytes = c.sampleRate / 25 * 2;
      if (SetSource(s.h, source) != TSQ_OK || TSQ_SetTargetMediaInfo(s.h, &target, nullptr) != TSQ_OK ||
          TSQ_RegisterMsgCallBack(s.h, 0x80, &EndWatch::Callback, &watch) != TSQ_OK ||
          TSQ_Start(s.h, nullptr, out.c_str()) != TSQ_OK) {
        _exit(4);
      }
      uint32_t refused = TSQ_OK;
      for (uint32_t n = 0; n < kFrames && refused == TSQ_OK; ++n) {
        std::vector<uint8_t> picture = MovingPicture(320, 240, n);
        TsqFrameData v{n, n * 40, static_cast<uint32_t>(picture.size()), picture.data()};
        const uint8_t* block = pcm.data() + (n % 30) * 1764 * 2;
        TsqFrameData a{n, n * 40, blockBytes, const_cast<uint8_t*>(block)};
        refused = TSQ_InputSourceData(s.h, 3, &v, sizeof v);
        if (refused == TSQ_OK) refused = TSQ_InputSourceData(s.h, 4, &a, sizeof a);
      }
      if (refused != TSQ_E_NO_SPACE) {
        std::fprintf(stderr, "%s: a frame answered %s\n", c.name, TSQ_ResultText(refused));
        _exit(7);  // not ended early, or ended with another code
      }
      TsqFrameData end{0, 0, TSQ_FRAME_END_LENGTH, nullptr};
      if (TSQ_InputSourceData(s.h, 3, &end, sizeof end) != TSQ_E_NO_SPACE) _exit(8);
      if (!watch.Wait()) _exit(5);
      if (TSQ_Stop(s.h) != TSQ_E_NO_SPACE) _exit(9);
      _exit(watch.error == TSQ_E_NO_SPACE ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Neither a partial movie nor a temporary file is left.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// A run that no picture reached made no movie, whatever the target's format:
// the stop says so and no file is left.
TEST(SessionApi, TargetThatNoPictureReachedIsNoMovie) {
  for (const TargetCase& c : kTargetCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Handle s;
    TsqMediaInfo source = RawSource(320, 240, 25.0f);
    source.audio[0].sampleRate = c.sampleRate;
    TsqMediaInfo target = TargetOf(c);
    ASSERT_EQ(SetSource(s.h, source), TSQ_OK);
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
    ASSERT_EQ(TSQ_Start(s.h, nullptr, dir.File(c.name).c_str()), TSQ_OK);
    TsqFrameData end{0, 0, TSQ_FRAME_END_LENGTH, nullptr};
    EXPECT_EQ(TSQ_InputSourceData(s.h, 3, &end, sizeof end), TSQ_OK);
    EXPECT_EQ(TSQ_Stop(s.h), TSQ_E_MUX);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// A folder the target may not be written into (read-only for its owner, in a
// child process that has given up every capability, so that the superuser
// meets the folder's mode too): the start names the cause for every target
// format and makes no file there.
TEST(SessionApi, FolderThatMayNotBeWrittenIsNamedAtTheStart) {
  TempDir dir;
  const std::string folder = dir.File("movies");
  ASSERT_EQ(mkdir(folder.c_str(), 0500), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (syscall(SYS_capset, &header, none) != 0) _exit(3);
    int failed = 0;
    for (const TargetCase& c : kTargetCases) {
      Handle s;
      TsqMediaInfo target = TargetOf(c);
      if (SetSource(s.h, RawSource(320, 240, 25.0f)) != TSQ_OK ||
          TSQ_SetTargetMediaInfo(s.h, &target, nullptr) != TSQ_OK) {
        _exit(4);
      }
      const uint32_t r = TSQ_Start(s.h, nullptr, (folder + "/" + c.name).c_str());
      if (r != TSQ_E_WRITE_DENIED) {
        std::fprintf(stderr, "%s: start answered %s\n", c.name, TSQ_ResultText(r));
        ++failed;
      }
      if (TSQ_Stop(s.h) != TSQ_E_STATE) ++failed;
    }
    _exit(failed ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

}  // namespace

namespace {

// ffmpeg's own decoding of a file's pictures, scaled to w x h, planar 4:2:0.
std::vector<uint8_t> FfmpegPictures(const std::string& file, uint32_t w, uint32_t h) {
  std::string raw;
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-vf",
                           "scale=" + std::to_string(w) + ":" + std::to_string(h), "-f", "rawvideo", "-pix_fmt",
                           "yuv420p", "-"},
                          &raw);
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

// Starts a session that transcodes an MP4 file to an MP4 target of w x h
// (H.264, AAC mono at rate Hz).
uint32_t StartFileRun(TsqHandle h, const std::string& source, const std::string& out, uint16_t w, uint16_t hgt,
                      EndWatch* watch, uint32_t rate = 48000) {
  TsqMediaInfo target = Mp4Target(w, hgt, 0.0f);
  target.audio[0].sampleRate = rate;
  TsqTargetOption option{1, 10, {}};
  uint32_t r = TSQ_SetTargetMediaInfo(h, &target, &option);
  if (r == TSQ_OK) r = TSQ_RegisterMsgCallBack(h, 0x80, &EndWatch::Callback, watch);
  if (r == TSQ_OK) r = TSQ_Start(h, source.c_str(), out.c_str());
  return r;
}

}  // namespace

TEST(SessionApi, Mp4SourceIsTranscoded) {
  const std::string source = studio_test::MediaPath("containers/mp4_2997.mp4");
  struct Case {
    const char* name;
    uint16_t w, h;
    bool pause;
    double minPsnr;
  };
  const Case cases[] = {
      {"same size, paused and resumed on the way", 320, 240, true, 32.0},
      {"scaled to 160 x 120", 160, 120, false, 25.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string out = dir.File("out.mp4");
    EndWatch watch;
    Handle s;
    ASSERT_EQ(StartFileRun(s.h, source, out, c.w, c.h, &watch), TSQ_OK);
    float progress = -1;
    if (c.pause) {
      EXPECT_EQ(TSQ_Pause(s.h, 1), TSQ_OK);
      EXPECT_EQ(TSQ_Pause(s.h, 1), TSQ_E_STATE);
      // Work under way when the pause came may still be finished; then
      // nothing moves. A session that runs on moves in every span however
      // many are tried (the span measures, nothing is assumed done in it).
      float later = -1;
      bool held = false;
      for (int span = 0; span < 20 && !held; ++span) {
        ASSERT_EQ(TSQ_GetProgress(s.h, &progress), TSQ_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(TSQ_GetProgress(s.h, &later), TSQ_OK);
        held = later == progress;
      }
      EXPECT_TRUE(held) << "nothing moves while paused";
      EXPECT_LT(later, 1.0f);
      EXPECT_EQ(TSQ_Pause(s.h, 0), TSQ_OK);
    }
    // Progress only rises, and reaches 1 once both workers are done.
    float last = 0;
    EXPECT_TRUE(studio_test::WaitUntil([&] {
      EXPECT_EQ(TSQ_GetProgress(s.h, &progress), TSQ_OK);
      EXPECT_GE(progress, last);
      last = progress;
      return progress >= 1.0f;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(progress, 1.0f);
    ASSERT_TRUE(RunEndsCleanly(s.h, watch));

    auto v = ProbeFacts(out, "v:0");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], std::to_string(c.w));
    EXPECT_EQ(v["height"], std::to_string(c.h));
    EXPECT_EQ(v["nb_frames"], "60");
    EXPECT_EQ(v["r_frame_rate"], "30000/1001");
    auto a = ProbeFacts(out, "a:0");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_NEAR(ProbeNumber(a, "duration"), 1.58, 0.05);  // the source sound ends first
    EXPECT_EQ(FfmpegDecodeMessages(out), "");
    size_t decoded = 0;
    EXPECT_GT(FfmpegLumaPsnr(out, FfmpegPictures(source, c.w, c.h), c.w, c.h, &decoded), c.minPsnr);
    EXPECT_EQ(decoded, 60u);
    ExpectSameSound(FfmpegDecodeSound(source, 1), FfmpegDecodeSound(out, 1), 1);
  }
}

// MPEG-4 Part 2 sources, with B-VOPs (their pictures leave the decoder in
// display order, one frame late) and without: every picture is transcoded,
// in step with the sound, at the source's rate.
TEST(SessionApi, Mpeg4SourceIsTranscoded) {
  for (const char* name : {"mpeg4s/ipb.mp4", "mpeg4s/ip.mp4"}) {
    SCOPED_TRACE(name);
    const std::string source = studio_test::MediaPath(name);
    TempDir dir;
    const std::string out = dir.File("out.mp4");
    EndWatch watch;
    Handle s;
    ASSERT_EQ(StartFileRun(s.h, source, out, 320, 240, &watch, 44100), TSQ_OK);
    ASSERT_TRUE(RunEndsCleanly(s.h, watch));

    // ffprobe: 30 pictures at 25/1 over 1.2 s, AAC mono 44.1 kHz over 1.2 s.
    auto v = ProbeFacts(out, "v:0");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["nb_frames"], "30");
    EXPECT_EQ(v["r_frame_rate"], "25/1");
    EXPECT_NEAR(ProbeNumber(v, "start_time"), 0.0, 0.0005);
    EXPECT_NEAR(ProbeNumber(v, "duration"), 1.2, 0.0005);
    auto a = ProbeFacts(out, "a:0");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_NEAR(ProbeNumber(a, "start_time"), 0.0, 0.0005);  // in step with the pictures
    EXPECT_NEAR(ProbeNumber(a, "duration"), 1.2, 0.05);
    EXPECT_EQ(FfmpegDecodeMessages(out), "");
    size_t decoded = 0;
    EXPECT_GT(FfmpegLumaPsnr(out, FfmpegPictures(source, 320, 240), 320, 240, &decoded), 32.0);
    EXPECT_EQ(decoded, 30u);
    ExpectSameSound(FfmpegDecodeSound(source, 1), FfmpegDecodeSound(out, 1), 1);
  }
}

// A source file whose samples cannot all be read ends the run with an error
// in the end message; progress and the stop report it instead of success,
// and no movie is left.
TEST(SessionApi, DamagedMp4SourceEndsWithAnError) {
  const std::vector<uint8_t> whole = ReadBytes(studio_test::MediaPath("containers/mp4_faststart.mp4"));
  ASSERT_GT(whole.size(), 2000u);
  TempDir dir;
  const std::string source = dir.File("cut.mp4");
  {
    FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(whole.data(), 1, whole.size() * 2 / 3, f), whole.size() * 2 / 3);
    std::fclose(f);
  }
  EndWatch watch;
  Handle s;
  ASSERT_EQ(StartFileRun(s.h, source, dir.File("out.mp4"), 160, 120, &watch), TSQ_OK);
  ASSERT_TRUE(watch.Wait());
  EXPECT_EQ(watch.error, TSQ_E_DEMUX);
  float progress = 0;
  uint32_t r = TSQ_OK;
  EXPECT_TRUE(studio_test::WaitUntil([&] { return (r = TSQ_GetProgress(s.h, &progress)) != TSQ_OK; }));
  EXPECT_EQ(r, TSQ_E_DEMUX);
  EXPECT_EQ(TSQ_Stop(s.h), TSQ_E_DEMUX);
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.mp4")));
}

// A stop in the middle of a file run (also while paused) ends both workers,
// finishes the target with the pictures decoded so far (or, before the
// first one, says so and leaves no file) and leaves the session ready for
// another run.
TEST(SessionApi, Mp4SourceRunStoppedOnTheWay) {
  const std::string source = studio_test::MediaPath("containers/mp4_2997.mp4");
  TempDir dir;
  Handle s;
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    EndWatch watch;
    const std::string out = dir.File(paused ? "paused.mp4" : "running.mp4");
    ASSERT_EQ(StartFileRun(s.h, source, out, 320, 240, &watch), TSQ_OK);
    if (paused) {
      EXPECT_EQ(TSQ_Pause(s.h, 1), TSQ_OK);
    } else {
      // The stop comes once the file is being read.
      EXPECT_TRUE(studio_test::WaitUntil([&] {
        float read = 0;
        return TSQ_GetProgress(s.h, &read) == TSQ_OK && read > 0;
      }));
    }
    const uint32_t stopped = TSQ_Stop(s.h);
    if (stopped == TSQ_OK) {
      EXPECT_EQ(FfmpegDecodeMessages(out), "");
      EXPECT_EQ(ProbeFacts(out, "v:0")["codec_name"], "h264");
    } else {
      EXPECT_EQ(stopped, TSQ_E_MUX);
      EXPECT_TRUE(ReadBytes(out).empty());
    }
    ASSERT_TRUE(watch.Wait());
    float progress = 0;
    EXPECT_EQ(TSQ_GetProgress(s.h, &progress), TSQ_E_STATE);
  }
}
