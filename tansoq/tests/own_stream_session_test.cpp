// Sessions that write the own block stream and read it back: raw pictures and
// sound, or an MP4 file, into the own block stream (a file or the target-data
// callback), every coded frame found again with its bytes and time by the own
// splitter and by Gorvel's own-container demultiplexer, and the stream
// transcoded on to an MP4 file (from the file or pushed) that ffprobe and
// ffmpeg check against the first source.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media_result.h"
#include "container/demux_frame.h"
#include "container/own_source.h"
#include "container/stream_demux.h"
#include "formats/own_container.h"
#include "gorvel.h"
#include "session/vtr_splitter.h"
#include "studio_test.h"
#include "tansoq.h"
#include "testkit/media_check.h"
#include "testkit/session_watch.h"

namespace {

using namespace tsqtest;
using studio_test::ReadBytes;
using studio_test::TempDir;
using Bytes = std::vector<uint8_t>;

struct Coded {
  uint32_t kind;  // 1 video, 2 audio
  uint32_t timeStamp;
  Bytes bytes;
};

// The coded frames (message 4), the end (message 128) and the bytes of the
// target-data callback.
struct CodedWatch : Watch {
  std::vector<Coded> coded;
  Bytes delivered;
  uint32_t headerDeliveries = 0;
  std::vector<std::string> newFiles;

  static void OnMessage(TsqMessage* message, void* user) {
    CodedWatch* w = static_cast<CodedWatch*>(user);
    std::lock_guard<std::mutex> lock(w->m);
    if (message->type == TSQ_MSG_NEW_FILE) {
      w->newFiles.emplace_back(static_cast<const char*>(message->data), message->length);
    }
    if (message->type == TSQ_MSG_ENCODED_FRAME) {
      const uint8_t* p = static_cast<const uint8_t*>(message->data);
      w->coded.push_back({message->streamKind, message->timeStamp, Bytes(p, p + message->length)});
    }
    if (message->type == TSQ_MSG_FINISHED) w->End(*message);
  }
  static void OnData(uint32_t, uint32_t dataType, void* data, uint32_t length, void* user) {
    CodedWatch* w = static_cast<CodedWatch*>(user);
    std::lock_guard<std::mutex> lock(w->m);
    if (dataType == 4) ++w->headerDeliveries;  // the media header
    const uint8_t* p = static_cast<const uint8_t*>(data);
    w->delivered.insert(w->delivered.end(), p, p + length);
  }
};

// The own block stream's target: H.264 without B pictures and G.711 A-law.
TsqMediaInfo OwnTarget(uint16_t w, uint16_t h, float rate) {
  TsqMediaInfo t{};
  t.systemFormat = TSQ_FORMAT_BLOCK;
  t.videoCount = 1;
  t.audioCount = 1;
  t.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 1024, rate, w, h};
  t.audio[0] = TsqAudioEntry{TSQ_AUDIO_G711A, 0, 1, 16, 8000, 64000};
  return t;
}

TsqMediaInfo Mp4Target(uint16_t w, uint16_t h, float rate) {
  TsqMediaInfo t{};
  t.systemFormat = TSQ_FORMAT_MP4;
  t.videoCount = 1;
  t.audioCount = 1;
  t.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, rate, w, h};
  t.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 16000, 32000};
  return t;
}

// The stream's frames as the own splitter gives them, in stream order.
std::vector<Coded> SplitOwn(const Bytes& stream) {
  TsqStreamDesc desc{};
  desc.systemFormat = TSQ_FORMAT_BLOCK;
  desc.videoCodec = TSQ_VIDEO_H264;
  desc.audioCodec = TSQ_AUDIO_G711A;
  desc.channels = 1;
  desc.bitsPerSample = 16;
  desc.sampleRate = 8000;
  desc.audioBitrate = 64000;
  CVTRSplitter s;
  std::vector<Coded> out;
  size_t at = 0;
  for (;;) {
    int remainder = 0;
    const int n = static_cast<int>(stream.size() - at);
    const uint32_t r = s.InputData(&desc, stream.data() + at, n, &remainder);
    at += static_cast<size_t>(n - remainder);
    if (r != TSQ_IE_OK) break;
    TsqSplitFrame f{};
    uint8_t* d = nullptr;
    int len = 0;
    while (s.GetFrame(&f, &d, &len) == TSQ_IE_OK) out.push_back({f.kind + 1, f.timeStamp, Bytes(d, d + len)});
  }
  return out;
}

// Every coded frame of the run is in the stream, in its order, with its
// bytes, and with its time to the 1/64 s the stream stores.
void ExpectSameFrames(const std::vector<Coded>& sent, const std::vector<Coded>& got) {
  for (uint32_t kind : {1u, 2u}) {
    std::vector<const Coded*> a, b;
    for (const Coded& c : sent) if (c.kind == kind) a.push_back(&c);
    for (const Coded& c : got) if (c.kind == kind) b.push_back(&c);
    ASSERT_EQ(a.size(), b.size()) << "kind " << kind;
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_TRUE(a[i]->bytes == b[i]->bytes) << "kind " << kind << " frame " << i;
      // Rounded to the nearest 1/64 s and back: at most half a tick off.
      const int64_t off = int64_t{b[i]->timeStamp} - int64_t{a[i]->timeStamp};
      EXPECT_LE(off < 0 ? -off : off, 8) << i;
    }
  }
}

// The own file as Gorvel describes it.
void ExpectGorvelReads(const std::string& file) {
  GRV_MEDIA_INFOR info{};
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  const int r = GRV_GetSourceMediaInfor(probe, file.c_str(), &info);
  GRV_DestroyHandle(probe);
  ASSERT_EQ(r, GRV_OK);
  EXPECT_EQ(info.container, uint32_t{GRV_CONTAINER_OWN});
  ASSERT_EQ(info.videoCount, 1u);
  EXPECT_EQ(info.video[0].codec, 0x100u);
  ASSERT_EQ(info.audioCount, 1u);
  EXPECT_EQ(info.audio[0].codec, uint32_t{TSQ_AUDIO_G711A});
  EXPECT_EQ(info.audio[0].sampleRate, 8000u);
}

// The own file through Gorvel's own-container source and demultiplexer: from
// the first I group on, every picture and sound frame with the bytes the run
// coded (behind the group and block headers Gorvel hands on) and its time
// relative to the first picture, to the 1/64 s the stream stores.
void ExpectGorvelDemuxes(const std::string& file, const std::vector<Coded>& sent) {
  const Bytes bytes = ReadBytes(file);
  ASSERT_GE(bytes.size(), 40u);
  media::CVtrSource source;
  media::CVtrDefDemux demux;
  source.Init();
  demux.Init();
  source.SetMediaHeader(bytes.data());
  demux.SetMediaHeader(bytes.data());
  source.SetDemux(&demux);
  media::SourceStreamInfo info{};
  ASSERT_EQ(source.Open(file.c_str(), &info, 0, 0), 0);
  std::vector<Coded> got;
  uint32_t firstPicture = 0;
  bool pictureSeen = false;
  for (int guard = 0; guard < 100000; ++guard) {
    media::DEMUX_FRAME_INFO f{};
    const int r = demux.GetFrame(&f);
    if (r == 0) {
      const bool picture = f.type == media::kDemuxFrameI || f.type == media::kDemuxFrameP;
      if (!picture && f.type != media::kDemuxAudio) continue;  // the media header
      const size_t front = formats::kGroupHeaderSize + formats::kBlockHeaderSize;
      EXPECT_GT(f.length, front);
      if (f.length <= front) continue;
      if (picture && !pictureSeen) {
        firstPicture = f.time;
        pictureSeen = true;
      }
      got.push_back({picture ? 1u : 2u, f.time - firstPicture, Bytes(f.data + front, f.data + f.length)});
      continue;
    }
    if (r != media::kErrNotFound) continue;
    if (source.ReadNextChunk() == media::kErrNotFound) break;
  }
  for (uint32_t kind : {1u, 2u}) {
    std::vector<const Coded*> a, b;
    for (const Coded& c : sent) if (c.kind == kind) a.push_back(&c);
    for (const Coded& c : got) if (c.kind == kind) b.push_back(&c);
    // Gorvel starts at the first I group; the sound before it is left out.
    ASSERT_FALSE(b.empty());
    ASSERT_LE(b.size(), a.size());
    const size_t skip = a.size() - b.size();
    if (kind == 1) {
      EXPECT_EQ(skip, 0u);
    }
    for (size_t i = 0; i < b.size(); ++i) {
      EXPECT_TRUE(a[i + skip]->bytes == b[i]->bytes) << "kind " << kind << " frame " << i;
      const int64_t want = int64_t{a[i + skip]->timeStamp} - a[0]->timeStamp * (kind == 1);
      EXPECT_LE(std::abs(want - int64_t{static_cast<int32_t>(b[i]->timeStamp)}), 16) << "kind " << kind << " " << i;
    }
  }
}

// Transcodes the own file to MP4 through a session, as a source file or as
// bytes pushed behind its media header. The rate is named: the own block
// stream stores whole frames per second.
void OwnToMp4(const std::string& own, const std::string& mp4, uint16_t w, uint16_t h, float rate,
              bool pushed = false) {
  Handle s;
  TsqMediaInfo info{};
  ASSERT_EQ(TSQ_GetFileInfo(s.h, own.c_str(), &info), TSQ_OK);
  EXPECT_EQ(info.systemFormat, TSQ_FORMAT_BLOCK);
  const Bytes bytes = ReadBytes(own);
  if (pushed) {
    TsqSessionData rec{TSQ_SESSION_MEDIA_HEADER40, 40, const_cast<uint8_t*>(bytes.data())};
    ASSERT_EQ(TSQ_SetSourceSessionInfo(s.h, 1, &rec), TSQ_OK);
  }
  CodedWatch watch;
  TsqMediaInfo target = Mp4Target(w, h, rate);
  TsqTargetOption option{1, 10, {}};
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
  ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &CodedWatch::OnMessage, &watch), TSQ_OK);
  ASSERT_EQ(TSQ_Start(s.h, pushed ? nullptr : own.c_str(), mp4.c_str()), TSQ_OK);
  // The whole stream fits the session's reader: every block is taken at once.
  ASSERT_LT(bytes.size(), 1000000u);
  for (size_t at = 40; pushed && at < bytes.size(); at += 4096) {
    const int n = static_cast<int>(std::min<size_t>(4096, bytes.size() - at));
    ASSERT_EQ(TSQ_InputSourceData(s.h, 1, const_cast<uint8_t*>(bytes.data()) + at, n), TSQ_OK) << at;
  }
  if (pushed) {
    ASSERT_EQ(TSQ_InputSourceData(s.h, 1, nullptr, -1), TSQ_OK);
  }
  ASSERT_TRUE(RunEndsCleanly(s.h, watch));
}

// Raw pictures and 8 kHz sound into the own block stream, to a file and to
// the target-data callback; the file read back and transcoded to MP4.
TEST(OwnStreamSession, RawInputWrittenAndReadBack) {
  const uint16_t w = 352, h = 288;
  const uint32_t frames = 50;
  for (bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "file" : "callback");
    TempDir dir;
    const std::string own = dir.File("movie.vtr");
    CodedWatch watch;
    Bytes pictures;
    {
      Handle s;
      ASSERT_EQ(SetSource(s.h, RawSource(w, h, 25.0f, TSQ_AUDIO_PCM, 0, 8000)), TSQ_OK);
      TsqMediaInfo target = OwnTarget(w, h, 25.0f);
      TsqTargetOption option{1, 10, {}};
      ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
      ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_ENCODED_FRAME | TSQ_MSG_FINISHED | TSQ_MSG_NEW_FILE,
                                        &CodedWatch::OnMessage, &watch),
                TSQ_OK);
      if (!toFile) {
        ASSERT_EQ(TSQ_RegisterTargetDataCallback(s.h, &CodedWatch::OnData, &watch), TSQ_OK);
      } else {
        // A target that cannot be made fails the start.
        EXPECT_NE(TSQ_Start(s.h, nullptr, dir.File("missing/movie.vtr").c_str()), TSQ_OK);
        EXPECT_EQ(TSQ_Stop(s.h), TSQ_E_STATE);
        watch.newFiles.clear();  // the sink names a file before it tries to make it
      }
      ASSERT_EQ(TSQ_Start(s.h, nullptr, toFile ? own.c_str() : nullptr), TSQ_OK);
      {
        // The target file is announced as it is opened, in the start.
        std::lock_guard<std::mutex> lock(watch.m);
        EXPECT_EQ(watch.newFiles, toFile ? std::vector<std::string>{own} : std::vector<std::string>{});
      }
      std::vector<int16_t> tone(320);
      for (uint32_t n = 0; n < frames; ++n) {
        Bytes picture = MovingPicture(w, h, n);
        pictures.insert(pictures.end(), picture.begin(), picture.end());
        TsqFrameData v{n, n * 40, static_cast<uint32_t>(picture.size()), picture.data()};
        ASSERT_EQ(TSQ_InputSourceData(s.h, 3, &v, sizeof v), TSQ_OK) << n;
        for (size_t i = 0; i < tone.size(); ++i) {
          tone[i] = static_cast<int16_t>(8000 * std::sin((n * 320 + i) * 2 * M_PI * 440 / 8000));
        }
        TsqFrameData a{n, n * 40, 640, reinterpret_cast<uint8_t*>(tone.data())};
        ASSERT_EQ(TSQ_InputSourceData(s.h, 4, &a, sizeof a), TSQ_OK) << n;
      }
      ASSERT_EQ(EndSource(s.h), TSQ_OK);
      ASSERT_TRUE(RunEndsCleanly(s.h, watch));
    }
    const Bytes stream = toFile ? ReadBytes(own) : watch.delivered;
    ASSERT_GT(stream.size(), 40u);
    formats::OwnMediaHeader header;
    formats::ReadMediaHeader(stream.data(), &header);
    EXPECT_EQ(header.magic, formats::kMediaHeaderMagic);
    EXPECT_EQ(header.systemFormat, TSQ_FORMAT_BLOCK);
    EXPECT_EQ(header.videoCodec, TSQ_VIDEO_H264);
    EXPECT_EQ(header.audioCodec, TSQ_AUDIO_G711A);
    EXPECT_EQ(header.sampleRate, 8000u);
    if (!toFile) {
      EXPECT_EQ(watch.headerDeliveries, 1u);
    }
    ExpectSameFrames(watch.coded, SplitOwn(stream));
    // Every sample, one byte each, in frames of 320 samples (40 ms) timed by
    // their own length.
    size_t sound = 0, soundFrames = 0;
    for (const Coded& c : watch.coded) {
      if (c.kind != 2) continue;
      EXPECT_EQ(c.timeStamp, soundFrames * 40) << soundFrames;
      sound += c.bytes.size();
      ++soundFrames;
    }
    EXPECT_EQ(sound, frames * 320);
    if (!toFile) continue;

    ExpectGorvelReads(own);
    ExpectGorvelDemuxes(own, watch.coded);
    for (bool pushed : {false, true}) {
      SCOPED_TRACE(pushed ? "pushed to MP4" : "file to MP4");
      const std::string mp4 = dir.File(pushed ? "pushed.mp4" : "movie.mp4");
      OwnToMp4(own, mp4, w, h, 25.0f, pushed);
      auto v = ProbeFacts(mp4, "v:0");
      EXPECT_EQ(v["codec_name"], "h264");
      EXPECT_EQ(v["nb_frames"], std::to_string(frames));
      EXPECT_NEAR(ProbeNumber(v, "duration"), frames * 0.04, 0.05);
      auto a = ProbeFacts(mp4, "a:0");
      EXPECT_EQ(a["codec_name"], "aac");
      EXPECT_NEAR(ProbeNumber(a, "duration"), frames * 0.04, 0.1);
      EXPECT_NEAR(ProbeNumber(a, "start_time"), ProbeNumber(v, "start_time"), 0.05);
      EXPECT_EQ(FfmpegDecodeMessages(mp4), "");
      size_t decoded = 0;
      EXPECT_GT(FfmpegLumaPsnr(mp4, pictures, w, h, &decoded), 30.0);
      EXPECT_EQ(decoded, frames);
    }
  }
}

// An MP4 file of H.264 and AAC through the own block stream and back to MP4:
// every picture arrives, in step with the sound, close to ffmpeg's decoding
// of the first source.
TEST(OwnStreamSession, Mp4SourceThroughTheOwnStream) {
  const std::string source = studio_test::MediaPath("containers/mp4_2997.mp4");
  const uint16_t w = 320, h = 240;
  TempDir dir;
  const std::string own = dir.File("movie.vtr");
  CodedWatch watch;
  {
    Handle s;
    TsqMediaInfo target = OwnTarget(w, h, 0.0f);
    TsqTargetOption option{1, 10, {}};
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
    ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_ENCODED_FRAME | TSQ_MSG_FINISHED, &CodedWatch::OnMessage, &watch),
              TSQ_OK);
    ASSERT_EQ(TSQ_Start(s.h, source.c_str(), own.c_str()), TSQ_OK);
    ASSERT_TRUE(RunEndsCleanly(s.h, watch));
  }
  ExpectSameFrames(watch.coded, SplitOwn(ReadBytes(own)));
  ExpectGorvelReads(own);
  ExpectGorvelDemuxes(own, watch.coded);

  const std::string mp4 = dir.File("movie.mp4");
  OwnToMp4(own, mp4, w, h, static_cast<float>(30000.0 / 1001));
  auto v = ProbeFacts(mp4, "v:0");
  EXPECT_EQ(v["nb_frames"], "60");
  EXPECT_NEAR(ProbeNumber(v, "duration"), 2.002, 0.1);
  auto a = ProbeFacts(mp4, "a:0");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_NEAR(ProbeNumber(a, "duration"), 1.58, 0.1);  // the source sound ends first
  EXPECT_NEAR(ProbeNumber(a, "start_time"), ProbeNumber(v, "start_time"), 0.05);
  EXPECT_EQ(FfmpegDecodeMessages(mp4), "");
  std::string raw;
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", source, "-f", "rawvideo", "-pix_fmt",
                           "yuv420p", "-"},
                          &raw);
  size_t decoded = 0;
  EXPECT_GT(FfmpegLumaPsnr(mp4, Bytes(raw.begin(), raw.end()), w, h, &decoded), 30.0);
  EXPECT_EQ(decoded, 60u);
}

}  // namespace
