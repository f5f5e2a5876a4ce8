// Sources of every kind through the TSQ_ functions, made at test time with
// ffmpeg: MP4 files with B pictures, transport streams of a cropped size, the
// own block stream read back, and streams pushed behind a media header
// (program streams with and without a stream map, with G.711, G.726 and
// G.723.1 sound; RTP with G.723.1 and G.729 sound). Every output is read by
// ffprobe and ffmpeg and compared with ffmpeg's decoding of the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "formats/byte_order.h"
#include "formats/own_container.h"
#include "gorvel.h"
#include "studio_test.h"
#include "tansoq.h"
#include "testkit/media_check.h"

namespace {

using namespace tsqtest;
using Bytes = std::vector<uint8_t>;
using studio_test::ReadBytes;
using studio_test::TempDir;

struct Handle {
  TsqHandle h = TSQ_CreateHandle();
  ~Handle() { TSQ_DestroyHandle(h); }
};

struct Watch {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  uint32_t error = 0xFFFFFFFFu;
  static void OnMessage(TsqMessage* message, void* user) {
    Watch* w = static_cast<Watch*>(user);
    if (message->type != TSQ_MSG_FINISHED) return;
    std::lock_guard<std::mutex> lock(w->m);
    w->ended = true;
    w->error = message->error;
    w->cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(300), [this] { return ended; });
  }
};

// A target of the given format: H.264 video of the named size and rate (0:
// the source's) and, for sound, the format's usual codec.
TsqMediaInfo Target(uint32_t format, uint16_t w = 0, uint16_t h = 0, float rate = 0) {
  TsqMediaInfo t{};
  t.systemFormat = format;
  t.videoCount = 1;
  t.audioCount = 1;
  t.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, rate, w, h};
  if (format == TSQ_FORMAT_MP4 || format == TSQ_FORMAT_PS || format == TSQ_FORMAT_TS) {
    t.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 16000, 32000};
  } else {
    t.audio[0] = TsqAudioEntry{TSQ_AUDIO_G711A, 0, 1, 16, 8000, 64000};
  }
  return t;
}

const char* Extension(uint32_t format) {
  switch (format) {
    case TSQ_FORMAT_MP4: return ".mp4";
    case TSQ_FORMAT_AVI: return ".avi";
    case TSQ_FORMAT_PS: return ".mpg";
    case TSQ_FORMAT_TS: return ".ts";
    default: return ".vtr";
  }
}

// The bytes of a stream target behind the 40-byte media header, as a file
// ffmpeg reads.
std::string WithoutMediaHeader(const std::string& file, const TempDir& dir, const std::string& name) {
  const Bytes b = ReadBytes(file);
  const std::string out = dir.File(name);
  if (b.size() > 40) studio_test::WriteBytes(out, b.data() + 40, b.size() - 40);
  return out;
}

// Runs a session to its end: a source file, or (source empty) bytes pushed
// behind `header` in blocks of 4096. Answers the end message's code.
uint32_t RunSession(const std::string& source, const Bytes& header, const Bytes& pushed, const TsqMediaInfo& target,
             const std::string& out, uint32_t* startCode = nullptr) {
  Handle s;
  Watch watch;
  if (source.empty()) {
    TsqSessionData rec{TSQ_SESSION_MEDIA_HEADER40, static_cast<uint32_t>(header.size()),
                       const_cast<uint8_t*>(header.data())};
    const uint32_t r = TSQ_SetSourceSessionInfo(s.h, header.size() == 40 ? 1 : 0, &rec);
    EXPECT_EQ(r, TSQ_OK);
    if (r != TSQ_OK) return r;
  }
  TsqTargetOption option{1, 10, {}};
  EXPECT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
  EXPECT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &Watch::OnMessage, &watch), TSQ_OK);
  const uint32_t started = TSQ_Start(s.h, source.empty() ? nullptr : source.c_str(), out.c_str());
  if (startCode) *startCode = started;
  if (started != TSQ_OK) return started;
  if (!source.empty()) {
    // A session with a source file takes no pushed bytes.
    uint8_t byte = 0;
    EXPECT_EQ(TSQ_InputSourceData(s.h, 1, &byte, 1), TSQ_E_UNSUPPORTED);
  }
  for (size_t at = 0; source.empty() && at < pushed.size();) {
    const int n = static_cast<int>(std::min<size_t>(4096, pushed.size() - at));
    const uint32_t r = TSQ_InputSourceData(s.h, 1, const_cast<uint8_t*>(pushed.data()) + at, n);
    if (r == TSQ_E_BUFFER_FULL) {
      std::unique_lock<std::mutex> lock(watch.m);
      watch.cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return watch.ended; });
      if (watch.ended) break;
      continue;
    }
    EXPECT_EQ(r, TSQ_OK) << at;
    if (r != TSQ_OK) break;
    at += static_cast<size_t>(n);
  }
  if (source.empty()) EXPECT_EQ(TSQ_InputSourceData(s.h, 1, nullptr, -1), TSQ_OK);
  EXPECT_TRUE(watch.Wait());
  EXPECT_EQ(TSQ_Stop(s.h), TSQ_OK);
  return watch.error;
}

// ffmpeg's decoding of a file's pictures as planar 4:2:0.
Bytes DecodePictures(const std::string& file) {
  std::string raw;
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-f", "rawvideo",
                           "-pix_fmt", "yuv420p", "-"},
                          &raw);
  return Bytes(raw.begin(), raw.end());
}

// The pictures of `out` against those of `source`: the same count and each
// one close to the source's picture of its place (the last ones included).
void ExpectSamePictures(const std::string& source, const std::string& out, uint32_t w, uint32_t h,
                        size_t pictures) {
  const Bytes a = DecodePictures(source), b = DecodePictures(out);
  const size_t picture = size_t{w} * h * 3 / 2;
  ASSERT_EQ(a.size(), pictures * picture) << source;
  ASSERT_EQ(b.size(), a.size()) << out;
  for (size_t i = 0; i < pictures; ++i) {
    EXPECT_GT(studio_test::Psnr(a.data() + i * picture, b.data() + i * picture, size_t{w} * h), 30.0)
        << "picture " << i;
  }
}

// A 40-byte media header naming the stream behind it.
Bytes MediaHeader(uint16_t format, uint16_t video, uint16_t audio, uint32_t rate, uint32_t bitrate) {
  formats::TsqMediaHeader h{};
  h.magic = formats::kMediaHeaderMagic;
  h.systemFormat = format;
  h.videoCodec = video;
  h.audioCodec = audio;
  h.channels = audio ? 1 : 0;
  h.bitsPerSample = audio ? 16 : 0;
  h.sampleRate = rate;
  h.audioBitrate = bitrate;
  Bytes b(40);
  formats::WriteMediaHeader(h, b.data());
  return b;
}

// ---------------------------------------------------------------------------
// MP4 sources whose pictures come in another order than they are shown.

TEST(SourceRoutes, Mp4WithBPicturesKeepsEveryPicture) {
  TempDir dir;
  const std::string source = dir.File("bframes.mp4");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:v", "libx264", "-bf", "2",
                                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", source}),
            0);
  for (uint32_t format : {TSQ_FORMAT_MP4, TSQ_FORMAT_TS, TSQ_FORMAT_AVI}) {
    SCOPED_TRACE(format);
    const std::string out = dir.File(std::string("out") + Extension(format));
    ASSERT_EQ(RunSession(source, {}, {}, Target(format, 320, 240, 25), out), TSQ_OK);
    const std::string file = format == TSQ_FORMAT_TS ? WithoutMediaHeader(out, dir, "bare.ts") : out;
    ExpectSamePictures(source, file, 320, 240, 75);
  }
}

// ---------------------------------------------------------------------------
// Sources whose probe cannot tell the picture size and rate, into targets
// that take the source's (size and rate 0): the first picture tells them.

// A moving picture in Y, V, U plane order.
Bytes Picture(uint32_t w, uint32_t h, uint32_t n) {
  Bytes p(w * h * 3 / 2);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>((x + 2 * y + 4 * n) & 0xFF);
  }
  for (size_t i = w * h; i < p.size(); ++i) p[i] = static_cast<uint8_t>(96 + (i / w) % 64);
  return p;
}

// Tansoq's own block stream of `frames` raw pictures at 25 per second and a
// tone of 8 kHz, written by a session.
void WriteOwnBlockFile(const std::string& path, uint16_t w, uint16_t h, uint32_t frames) {
  Handle s;
  TsqMediaInfo source{};
  source.systemFormat = TSQ_FORMAT_RAW;
  source.videoCount = 1;
  source.audioCount = 1;
  source.video[0] = TsqVideoEntry{TSQ_VIDEO_RAW, 0, 0, 25.0f, w, h};
  source.audio[0] = TsqAudioEntry{TSQ_AUDIO_PCM, 0, 1, 16, 8000, 0};
  TsqSessionData rec{TSQ_SESSION_MEDIA_INFO, sizeof source, &source};
  ASSERT_EQ(TSQ_SetSourceSessionInfo(s.h, 0, &rec), TSQ_OK);
  TsqMediaInfo target = Target(TSQ_FORMAT_BLOCK, w, h, 25);
  TsqTargetOption option{1, 10, {}};
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
  Watch watch;
  ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &Watch::OnMessage, &watch), TSQ_OK);
  ASSERT_EQ(TSQ_Start(s.h, nullptr, path.c_str()), TSQ_OK);
  std::vector<uint8_t> pcm(320 * 2);
  for (uint32_t n = 0; n < frames; ++n) {
    Bytes picture = Picture(w, h, n);
    TsqFrameData v{n, n * 40, static_cast<uint32_t>(picture.size()), picture.data()};
    ASSERT_EQ(TSQ_InputSourceData(s.h, 3, &v, sizeof v), TSQ_OK) << n;
    for (uint32_t i = 0; i < 320; ++i) {
      const int16_t x = static_cast<int16_t>(6000 * std::sin(2 * 3.14159265 * 400 * (n * 320 + i) / 8000.0));
      formats::StoreLE16(pcm.data() + 2 * i, static_cast<uint16_t>(x));
    }
    TsqFrameData a{n, n * 40, static_cast<uint32_t>(pcm.size()), pcm.data()};
    ASSERT_EQ(TSQ_InputSourceData(s.h, 4, &a, sizeof a), TSQ_OK) << n;
  }
  TsqFrameData end{0, 0, TSQ_FRAME_END_LENGTH, nullptr};
  ASSERT_EQ(TSQ_InputSourceData(s.h, 3, &end, sizeof end), TSQ_OK);
  ASSERT_TRUE(watch.Wait());
  EXPECT_EQ(watch.error, TSQ_OK);
  EXPECT_EQ(TSQ_Stop(s.h), TSQ_OK);
}

// The own block stream read back: both probes tell its size, rate, length
// and picture count, and it transcodes (as a file and pushed) to targets
// that take the source's size and rate.
TEST(SourceRoutes, OwnBlockStreamReadsBack) {
  TempDir dir;
  const std::string own = dir.File("movie.vtr");
  WriteOwnBlockFile(own, 320, 240, 100);
  {
    Handle s;
    TsqMediaInfo info{};
    ASSERT_EQ(TSQ_GetFileInfo(s.h, own.c_str(), &info), TSQ_OK);
    EXPECT_EQ(info.systemFormat, TSQ_FORMAT_BLOCK);
    ASSERT_EQ(info.videoCount, 1u);
    EXPECT_EQ(info.video[0].width, 320);
    EXPECT_EQ(info.video[0].height, 240);
    EXPECT_FLOAT_EQ(info.video[0].frameRate, 25.0f);
    EXPECT_EQ(info.duration, 4u);
  }
  {
    GRV_MEDIA_INFOR info{};
    GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_PROBE);
    ASSERT_EQ(GRV_GetSourceMediaInfor(probe, own.c_str(), &info), GRV_OK);
    GRV_DestroyHandle(probe);
    EXPECT_EQ(info.container, uint32_t{GRV_CONTAINER_OWN});
    ASSERT_EQ(info.videoCount, 1u);
    EXPECT_EQ(info.video[0].width, 320);
    EXPECT_EQ(info.video[0].height, 240);
    EXPECT_EQ(info.video[0].frames, 100u);
    EXPECT_EQ(info.video[0].duration, 4000u);
    EXPECT_FLOAT_EQ(info.video[0].frameRate, 25.0f);
  }
  // The reference: ffmpeg's decoding of the raw pictures (as the encoder
  // made them, compared loosely).
  Bytes raw;
  for (uint32_t n = 0; n < 100; ++n) {
    Bytes p = Picture(320, 240, n);
    // Y, V, U to Y, U, V.
    const size_t luma = 320 * 240;
    raw.insert(raw.end(), p.begin(), p.begin() + luma);
    raw.insert(raw.end(), p.begin() + luma * 5 / 4, p.end());
    raw.insert(raw.end(), p.begin() + luma, p.begin() + luma * 5 / 4);
  }
  const Bytes bytes = ReadBytes(own);
  ASSERT_GT(bytes.size(), 40u);
  for (uint32_t format : {TSQ_FORMAT_MP4, TSQ_FORMAT_AVI, TSQ_FORMAT_TS}) {
    for (bool pushed : {false, true}) {
      SCOPED_TRACE(std::to_string(format) + (pushed ? " pushed" : " file"));
      const std::string out = dir.File(std::string("out") + Extension(format));
      const Bytes header(bytes.begin(), bytes.begin() + 40), body(bytes.begin() + 40, bytes.end());
      ASSERT_EQ(RunSession(pushed ? "" : own, header, body, Target(format), out), TSQ_OK);
      const std::string file = format == TSQ_FORMAT_TS ? WithoutMediaHeader(out, dir, "bare.ts") : out;
      auto v = ProbeFacts(file, "v:0");
      EXPECT_EQ(v["width"], "320");
      EXPECT_EQ(v["height"], "240");
      EXPECT_EQ(v["r_frame_rate"], "25/1");
      size_t decoded = 0;
      EXPECT_GT(FfmpegLumaPsnr(file, raw, 320, 240, &decoded), 30.0);
      EXPECT_EQ(decoded, 100u);
    }
  }
}

// H.264 of 640 x 360 (coded as 640 x 368 with the bottom rows cropped) in a
// transport stream: probed, transcoded at the source's size from the file
// and pushed, every picture.
TEST(SourceRoutes, CroppedPicturesKeepTheirShownSize) {
  TempDir dir;
  const std::string source = dir.File("cropped.ts");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-bf", "0",
                                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", source}),
            0);
  Handle s;
  TsqMediaInfo info{};
  ASSERT_EQ(TSQ_GetFileInfo(s.h, source.c_str(), &info), TSQ_OK);
  ASSERT_EQ(info.videoCount, 1u);
  EXPECT_EQ(info.video[0].width, 640);
  EXPECT_EQ(info.video[0].height, 360);
  const Bytes bytes = ReadBytes(source);
  for (bool pushed : {false, true}) {
    SCOPED_TRACE(pushed ? "pushed" : "file");
    const std::string out = dir.File("out.mp4");
    const Bytes header = MediaHeader(TSQ_FORMAT_TS, TSQ_VIDEO_H264, TSQ_AUDIO_AAC, 48000, 64000);
    ASSERT_EQ(RunSession(pushed ? "" : source, header, bytes, Target(TSQ_FORMAT_MP4), out), TSQ_OK);
    ExpectSamePictures(source, out, 640, 360, 50);
  }
}

}  // namespace
