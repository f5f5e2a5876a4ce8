// Sources of every kind through the TSQ_ functions, made at test time with
// ffmpeg: MP4 files with B pictures, transport streams of a cropped size, the
// own block stream read back, and streams pushed behind a media header
// (program streams with and without a stream map, with G.711, G.726 and
// G.723.1 sound; RTP with G.723.1 and G.729 sound). Every output is read by
// ffprobe and ffmpeg and compared with ffmpeg's decoding of the source.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/encoder.h>
}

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
#include "testkit/session_watch.h"

namespace {

using namespace tsqtest;
using Bytes = std::vector<uint8_t>;
using studio_test::ReadBytes;
using studio_test::TempDir;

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
// behind `header` in blocks of 4096. Answers the end message's code, which
// the stop answers too.
uint32_t RunSession(const std::string& source, const Bytes& header, const Bytes& pushed, const TsqMediaInfo& target,
             const std::string& out, uint32_t* startCode = nullptr) {
  Handle s;
  Watch watch;
  if (source.empty()) {
    // A bare header as the 40-byte kind, a header with bytes behind it as a block.
    TsqSessionData rec{header.size() == 40 ? TSQ_SESSION_MEDIA_HEADER40 : TSQ_SESSION_MEDIA_HEADER,
                       static_cast<uint32_t>(header.size()), const_cast<uint8_t*>(header.data())};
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
  // RTP goes in one packet a call (the pushed stream holds each behind its
  // length); other streams in blocks of 4096 bytes.
  const bool rtp = header.size() >= 10 && header[8] == TSQ_FORMAT_RTP;
  for (size_t at = 0; source.empty() && at < pushed.size();) {
    size_t from = at, n = std::min<size_t>(4096, pushed.size() - at);
    if (rtp) {
      n = formats::LoadLE32(pushed.data() + at);
      from = at + 4;
    }
    const uint32_t r = TSQ_InputSourceData(s.h, 1, const_cast<uint8_t*>(pushed.data()) + from, static_cast<int>(n));
    if (r == TSQ_E_BUFFER_FULL) {
      std::unique_lock<std::mutex> lock(watch.m);
      watch.cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return watch.ended; });
      if (watch.ended) break;
      continue;
    }
    EXPECT_EQ(r, TSQ_OK) << at;
    if (r != TSQ_OK) break;
    at = from + n;
  }
  if (source.empty()) {
    EXPECT_EQ(TSQ_InputSourceData(s.h, 1, nullptr, -1), TSQ_OK);
  }
  EXPECT_TRUE(watch.Wait());
  EXPECT_EQ(TSQ_Stop(s.h), watch.error);
  return watch.error;
}

// ffmpeg's decoding of a file's pictures as planar 4:2:0: at a constant rate
// from the file's start, or (stored) each picture the file holds once.
Bytes DecodePictures(const std::string& file, bool stored = false) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0"};
  if (stored) args.insert(args.end(), {"-fps_mode", "passthrough"});
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  std::string raw;
  studio_test::RunProgram(args, &raw);
  return Bytes(raw.begin(), raw.end());
}

// The pictures of `out` against `want`, ffmpeg's decoding of the source: the
// same count and each one close to the source's picture of its place (the
// last ones included).
void ExpectPictures(const Bytes& want, const std::string& out, uint32_t w, uint32_t h, bool stored = false) {
  const Bytes b = DecodePictures(out, stored);
  const size_t picture = size_t{w} * h * 3 / 2;
  ASSERT_EQ(b.size(), want.size()) << out;
  for (size_t i = 0; i < want.size() / picture; ++i) {
    EXPECT_GT(studio_test::Psnr(want.data() + i * picture, b.data() + i * picture, size_t{w} * h), 30.0)
        << "picture " << i;
  }
}

// The pictures of `out` against those of `source`, which holds `pictures`.
void ExpectSamePictures(const std::string& source, const std::string& out, uint32_t w, uint32_t h,
                        size_t pictures, bool stored = false) {
  const Bytes a = DecodePictures(source, stored);
  ASSERT_EQ(a.size(), pictures * w * h * 3 / 2) << source;
  ExpectPictures(a, out, w, h, stored);
}

// A 40-byte media header naming the stream behind it.
Bytes MediaHeader(uint16_t format, uint16_t video, uint16_t audio, uint32_t rate, uint32_t bitrate) {
  formats::OwnMediaHeader h{};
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
  ASSERT_EQ(SetSource(s.h, RawSource(w, h, 25.0f, TSQ_AUDIO_PCM, 0, 8000)), TSQ_OK);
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
  ASSERT_EQ(EndSource(s.h), TSQ_OK);
  ASSERT_TRUE(RunEndsCleanly(s.h, watch));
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
    GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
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
    // Each picture as stored: the pictures start 21 ms after the sound, in
    // the source and in the movie, where ffmpeg's decoding at a constant
    // rate would fill that with a copy of the first one.
    ExpectSamePictures(source, out, 640, 360, 50, true);
  }
}

// ---------------------------------------------------------------------------
// Program streams pushed behind a media header, as a device's small writer
// makes them.

// The access units of an H.264 stream whose units each begin with an access
// unit delimiter (ffmpeg's h264_metadata=aud=insert).
std::vector<Bytes> AccessUnits(const Bytes& es) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 && (es[i + 4] & 0x1F) == 9) {
      starts.push_back(i);
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    units.emplace_back(es.begin() + long(starts[k]), es.begin() + long(end));
  }
  return units;
}

void PutPts(Bytes* b, uint64_t pts) {
  b->push_back(static_cast<uint8_t>(0x21 | (pts >> 29 & 0x0E)));
  b->push_back(static_cast<uint8_t>(pts >> 22));
  b->push_back(static_cast<uint8_t>(0x01 | (pts >> 14 & 0xFE)));
  b->push_back(static_cast<uint8_t>(pts >> 7));
  b->push_back(static_cast<uint8_t>(0x01 | (pts << 1 & 0xFE)));
}

// A PES packet; the PTS (90 kHz) only when stamped.
Bytes PesPacket(uint8_t id, bool stamped, uint64_t pts, const uint8_t* data, size_t n) {
  Bytes b = {0, 0, 1, id, 0, 0, 0x80, static_cast<uint8_t>(stamped ? 0x80 : 0), static_cast<uint8_t>(stamped ? 5 : 0)};
  if (stamped) PutPts(&b, pts);
  b.insert(b.end(), data, data + n);
  const size_t length = b.size() - 6;
  b[4] = static_cast<uint8_t>(length >> 8);
  b[5] = static_cast<uint8_t>(length);
  return b;
}

Bytes PackHeader(uint64_t scr) {
  return {0, 0, 1, 0xBA,
          static_cast<uint8_t>(0x44 | (scr >> 27 & 0x38) | (scr >> 28 & 3)),
          static_cast<uint8_t>(scr >> 20),
          static_cast<uint8_t>((scr >> 12 & 0xF8) | 4 | (scr >> 13 & 3)),
          static_cast<uint8_t>(scr >> 5),
          static_cast<uint8_t>((scr << 3 & 0xF8) | 4),
          0x01, 0x01, 0x89, 0xC3, 0xF8};
}

// The stream map: H.264 on 0xE0, the sound's stream type on 0xC0.
Bytes StreamMap(uint8_t soundType) {
  Bytes b = {0, 0, 1, 0xBC, 0, 0, 0x80, 0x01, 0, 0, 0, 8, 0x1B, 0xE0, 0, 0, soundType, 0xC0, 0, 0, 0, 0, 0, 0};
  b[5] = static_cast<uint8_t>(b.size() - 6);
  return b;
}

// TS packets of one PES packet on a PID: the first with the unit start, the
// last filled up by an adaptation field.
void PutTsPackets(Bytes* ts, uint16_t pid, const Bytes& pes, uint8_t* counter) {
  for (size_t at = 0; at < pes.size();) {
    const size_t n = std::min<size_t>(184, pes.size() - at);
    Bytes packet = {0x47, static_cast<uint8_t>((at == 0 ? 0x40 : 0) | pid >> 8), static_cast<uint8_t>(pid),
                    static_cast<uint8_t>((n < 184 ? 0x30 : 0x10) | (*counter)++ % 16)};
    if (n < 184) {
      const size_t field = 183 - n;  // the adaptation field's length byte, then its bytes
      packet.push_back(static_cast<uint8_t>(field));
      if (field) {
        packet.push_back(0);
        packet.insert(packet.end(), field - 1, 0xFF);
      }
    }
    packet.insert(packet.end(), pes.begin() + long(at), pes.begin() + long(at + n));
    ts->insert(ts->end(), packet.begin(), packet.end());
    at += n;
  }
}

// PAT (program 1 on PID 0x1000) and PMT (H.264 on 0x100, the sound's
// stream type on 0x101), each in one packet; the splitter does not check
// their CRC, which is left 0.
Bytes TsTables(uint8_t soundType) {
  Bytes ts;
  const Bytes pat = {0, 0x00, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0, 1, 0xF0, 0x00, 0, 0, 0, 0};
  const Bytes pmt = {0, 0x02, 0xB0, 23, 0, 1, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0,
                     0x1B, 0xE1, 0x00, 0xF0, 0, soundType, 0xE1, 0x01, 0xF0, 0, 0, 0, 0, 0};
  for (const Bytes* section : {&pat, &pmt}) {
    const uint16_t pid = section == &pat ? 0 : 0x1000;
    Bytes packet = {0x47, static_cast<uint8_t>(0x40 | pid >> 8), static_cast<uint8_t>(pid), 0x10};
    packet.insert(packet.end(), section->begin(), section->end());
    packet.resize(188, 0xFF);
    ts.insert(ts.end(), packet.begin(), packet.end());
  }
  return ts;
}

// A program stream (or transport stream) of one picture every 40 ms and one
// sound packet every soundMs, each sound packet written before the picture
// of its time: a pack header before every picture with the stream map in the
// first pack (PAT and PMT first).
Bytes SystemStream(bool transport, const std::vector<Bytes>& pictures, const Bytes& sound, size_t packetBytes,
                   uint32_t soundMs, uint8_t soundType) {
  Bytes out = transport ? TsTables(soundType) : Bytes();
  uint8_t counters[2] = {0, 0};
  auto put = [&](uint8_t id, const Bytes& pes) {
    if (!transport) {
      out.insert(out.end(), pes.begin(), pes.end());
    } else {
      PutTsPackets(&out, id == 0xE0 ? 0x100 : 0x101, pes, &counters[id == 0xE0 ? 0 : 1]);
    }
  };
  size_t soundAt = 0;
  uint64_t soundTime = 0;  // ms
  for (size_t n = 0; n < pictures.size(); ++n) {
    const uint64_t ms = n * 40;
    if (!transport) {
      Bytes pack = PackHeader(ms * 90);
      out.insert(out.end(), pack.begin(), pack.end());
      if (n == 0) {
        Bytes map = StreamMap(soundType);
        out.insert(out.end(), map.begin(), map.end());
      }
    }
    for (; soundAt + packetBytes <= sound.size() && soundTime <= ms; soundAt += packetBytes, soundTime += soundMs) {
      put(0xC0, PesPacket(0xC0, true, soundTime * 90, sound.data() + soundAt, packetBytes));
    }
    const Bytes& p = pictures[n];
    for (size_t at = 0; at < p.size(); at += 60000) {
      put(0xE0, PesPacket(0xE0, at == 0, ms * 90, p.data() + at, std::min<size_t>(60000, p.size() - at)));
    }
  }
  for (; soundAt + packetBytes <= sound.size(); soundAt += packetBytes, soundTime += soundMs) {
    put(0xC0, PesPacket(0xC0, true, soundTime * 90, sound.data() + soundAt, packetBytes));
  }
  return out;
}

// 3 s of H.264 pictures (no B pictures) as access units, in `es`.
std::vector<Bytes> MakePictures(const TempDir& dir, std::string* es) {
  *es = dir.File("video.264");
  EXPECT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "3", "-c:v",
                                    "libx264", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", "-bsf:v",
                                    "h264_metadata=aud=insert", "-f", "h264", *es}),
            0);
  return AccessUnits(ReadBytes(*es));
}

// ffmpeg's decoding of a file's first sound stream as 8 kHz mono PCM.
std::vector<int16_t> SoundOf(const std::vector<std::string>& input) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(), {"-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar", "8000", "-acodec", "pcm_s16le", "-"});
  std::string raw;
  studio_test::RunProgram(args, &raw);
  std::vector<int16_t> pcm(raw.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

// G.711 A-law, G.726 at 16 and 32 kbit/s and G.723.1 in a program stream
// and in a transport stream, pushed behind a 40-byte media header that
// names it: an AVI file with every picture and all of the sound, from its
// first sample.
TEST(SourceRoutes, PushedStreamSound) {
  TempDir dir;
  std::string es;
  const std::vector<Bytes> pictures = MakePictures(dir, &es);
  ASSERT_EQ(pictures.size(), 75u);
  const std::string tone = dir.File("tone.wav");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*(300+200*t)*t):s=8000:d=3", "-ac",
                                    "1", tone}),
            0);
  struct Case {
    const char* name;
    uint8_t streamType;
    uint16_t codec;
    uint32_t bitrate;
    std::vector<std::string> encode;  // ffmpeg's output options
    std::vector<std::string> decode;  // ffmpeg's input options for the raw sound
    size_t packetBytes;
    uint32_t packetMs;
    double snr;  // least signal to noise against ffmpeg's decoding
  } cases[] = {
      {"alaw", 0x90, TSQ_AUDIO_G711A, 64000, {"-f", "alaw"}, {"-f", "alaw", "-ar", "8000", "-ac", "1"}, 320, 40, 99},
      {"g726_16k", 0x98, TSQ_AUDIO_G726, 16000, {"-c:a", "g726", "-b:a", "16k", "-f", "g726"},
       {"-f", "g726", "-code_size", "2", "-sample_rate", "8000"}, 80, 40, 20},
      {"g726_32k", 0x96, TSQ_AUDIO_G726_A, 32000, {"-c:a", "g726", "-b:a", "32k", "-f", "g726"},
       {"-f", "g726", "-code_size", "4", "-sample_rate", "8000"}, 160, 40, 20},
      // Type 0x96 whose header names no bit rate: the stream tells it.
      {"g726_24k", 0x96, TSQ_AUDIO_G726_A, 0, {"-c:a", "g726", "-b:a", "24k", "-f", "g726"},
       {"-f", "g726", "-code_size", "3", "-sample_rate", "8000"}, 120, 40, 20},
      {"g7231", 0x93, TSQ_AUDIO_G7231, 6300, {"-c:a", "g723_1", "-b:a", "6300", "-f", "g723_1"},
       {"-f", "g723_1"}, 24, 30, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string coded = dir.File(std::string(c.name) + ".raw");
    std::vector<std::string> args = {"-i", tone};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(coded);
    ASSERT_EQ(studio_test::RunFfmpeg(args), 0);
    const Bytes sound = ReadBytes(coded);
    ASSERT_GE(sound.size(), c.packetBytes * (3000 / c.packetMs));
    std::vector<std::string> input = c.decode;
    input.insert(input.end(), {"-i", coded});
    const std::vector<int16_t> reference = SoundOf(input);
    ASSERT_GE(reference.size(), 23000u);

    // Pushed program and transport streams, and the transport stream as a
    // source file (which names no bit rate: type 0x98 is 16 kbit/s, and the
    // rate of type 0x96 comes from its packets' sizes and times).
    for (int route = 0; route < 3; ++route) {
      const bool transport = route > 0, file = route == 2;
      SCOPED_TRACE(route);
      const Bytes ps = SystemStream(transport, pictures, sound, c.packetBytes, c.packetMs, c.streamType);
      const Bytes header =
          MediaHeader(transport ? TSQ_FORMAT_TS : TSQ_FORMAT_PS, TSQ_VIDEO_H264, c.codec, 8000, c.bitrate);
      const std::string source = file ? dir.File("source.ts") : "";
      if (file) {
        ASSERT_TRUE(studio_test::WriteBytes(source, ps));
      }
      const std::string out = dir.File(std::string(c.name) + ".avi");
      ASSERT_EQ(RunSession(source, header, ps, Target(TSQ_FORMAT_AVI), out), TSQ_OK);
      ExpectSamePictures(es, out, 320, 240, 75);
      const std::vector<int16_t> got = SoundOf({"-i", out});
      // All of the sound, to within one packet.
      const size_t sent = sound.size() / c.packetBytes * c.packetMs * 8;
      EXPECT_GE(got.size() + c.packetMs * 8, sent);
      EXPECT_LE(got.size(), sent + c.packetMs * 8);
      ASSERT_GE(got.size(), 8000u);
      if (c.codec == TSQ_AUDIO_G711A) {
        // A-law through A-law: the very samples, from the first one.
        const size_t n = std::min(got.size(), reference.size());
        size_t differ = 0;
        for (size_t i = 0; i < n; ++i) differ += got[i] != reference[i];
        EXPECT_EQ(differ, 0u);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 320, reference.begin())) << "the first packet";
      } else {
        // In step with ffmpeg's decoding of the same sound, from the start.
        const size_t n = std::min(got.size(), reference.size());
        EXPECT_GT(studio_test::Snr(reference.data(), got.data(), n), c.snr);
        EXPECT_GT(studio_test::Snr(reference.data(), got.data(), 2000), c.snr) << "the first quarter second";
      }
    }
  }
  // G.726 of stream type 0x96 in a single packet: nothing names its bit rate
  // and the stream cannot tell it. The sound is decoded at the 16 kbit/s the
  // own devices write, in step with ffmpeg's decoding of it.
  const std::string coded = dir.File("g726_16k.raw");
  const Bytes sound = ReadBytes(coded);
  ASSERT_GE(sound.size(), 4000u);
  const Bytes ps = SystemStream(false, pictures, Bytes(sound.begin(), sound.begin() + 4000), 4000, 2000, 0x96);
  const std::string out = dir.File("unknown_rate.avi");
  ASSERT_EQ(RunSession("", MediaHeader(TSQ_FORMAT_PS, TSQ_VIDEO_H264, TSQ_AUDIO_G726_A, 8000, 0), ps,
                       Target(TSQ_FORMAT_AVI), out),
            TSQ_OK);
  const std::vector<int16_t> got = SoundOf({"-i", out});
  const std::vector<int16_t> reference = SoundOf({"-f", "g726", "-code_size", "2", "-sample_rate", "8000", "-i", coded});
  EXPECT_GE(got.size(), 16000u);  // the packet's 2 s
  ASSERT_GE(reference.size(), 16000u);
  EXPECT_GT(studio_test::Snr(reference.data(), got.data(), 16000), 20.0);
}

// A program stream without a stream map (ffmpeg's VOB) pushed behind a
// media header that names it, alone or with the first 64 KB of the stream
// behind it: read as a program stream, every picture and all the sound.
TEST(SourceRoutes, PushedProgramStreamWithoutMap) {
  TempDir dir;
  const std::string vob = dir.File("nomap.vob");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "libx264", "-bf", "0",
                                    "-pix_fmt", "yuv420p", "-c:a", "mp2", "-b:a", "128k", "-f", "vob", vob}),
            0);
  const Bytes stream = ReadBytes(vob);
  ASSERT_GT(stream.size(), 65536u);
  const Bytes header = MediaHeader(TSQ_FORMAT_PS, TSQ_VIDEO_H264, TSQ_AUDIO_MPEG, 48000, 128000);
  Bytes probed = header;
  probed.insert(probed.end(), stream.begin(), stream.begin() + 65536);
  for (const Bytes* first : std::vector<const Bytes*>{&header, &probed}) {
    SCOPED_TRACE(first->size());
    const std::string out = dir.File("nomap.mp4");
    ASSERT_EQ(RunSession("", *first, stream, Target(TSQ_FORMAT_MP4), out), TSQ_OK);
    ExpectSamePictures(vob, out, 320, 240, 75);
    EXPECT_NEAR(ProbeNumber(ProbeFacts(out, "a:0"), "duration"), 3.0, 0.1);
  }
}

// ---------------------------------------------------------------------------
// RTP pushed behind a media header: each packet behind its length (u32,
// little-endian), as the RTP target writes them.

struct RtpWriter {
  Bytes stream;
  uint16_t sequence[2] = {100, 5000};
  void Packet(int track, uint8_t type, bool marker, uint32_t time, const uint8_t* payload, size_t n,
              const Bytes& prefix = {}) {
    const size_t length = 12 + prefix.size() + n;
    for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(length >> (8 * i)));
    const uint16_t seq = sequence[track]++;
    const uint32_t ssrc = track ? 0x2222 : 0x1111;
    const uint8_t head[12] = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | type), static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq), static_cast<uint8_t>(time >> 24),
                              static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 8),
                              static_cast<uint8_t>(time), 0, 0, static_cast<uint8_t>(ssrc >> 8),
                              static_cast<uint8_t>(ssrc)};
    stream.insert(stream.end(), head, head + 12);
    stream.insert(stream.end(), prefix.begin(), prefix.end());
    stream.insert(stream.end(), payload, payload + n);
  }
  // One access unit: each NAL unit in a packet of its own, or in FU-A
  // fragments above 1200 bytes; the marker on the last packet.
  void Picture(const Bytes& unit, uint32_t time) {
    std::vector<std::pair<size_t, size_t>> nals;
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
      if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
        if (!nals.empty()) nals.back().second = i - (unit[i - 1] == 0 ? 1 : 0);
        nals.push_back({i + 3, unit.size()});
        i += 2;
      }
    }
    for (size_t k = 0; k < nals.size(); ++k) {
      const uint8_t* nal = unit.data() + nals[k].first;
      const size_t n = nals[k].second - nals[k].first;
      const bool last = k + 1 == nals.size();
      if (n <= 1200) {
        Packet(0, 96, last, time, nal, n);
        continue;
      }
      for (size_t at = 1; at < n; at += 1200) {
        const size_t piece = std::min<size_t>(1200, n - at);
        const bool start = at == 1, end = at + piece == n;
        const Bytes fu = {static_cast<uint8_t>((nal[0] & 0xE0) | 28),
                          static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F))};
        Packet(0, 96, last && end, time, nal + at, piece, fu);
      }
    }
  }
};

// G.723.1 (payload type 4) and G.729 (payload type 18) sound with H.264
// pictures in RTP, pushed behind a media header: every picture and all of
// the sound, close to ffmpeg's decoding of the same frames.
TEST(SourceRoutes, PushedRtpSpeechCodecs) {
  TempDir dir;
  std::string es;
  const std::vector<Bytes> pictures = MakePictures(dir, &es);
  ASSERT_EQ(pictures.size(), 75u);
  const std::string tone = dir.File("tone.wav");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*(300+200*t)*t):s=8000:d=3", "-ac",
                                    "1", tone}),
            0);
  // G.723.1 frames by ffmpeg; G.729 frames by the outside G.729 coder.
  const std::string g7231 = dir.File("speech.g7231");
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", tone, "-c:a", "g723_1", "-b:a", "6300", "-f", "g723_1", g7231}), 0);
  const std::string pcmFile = dir.File("tone.s16");
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", tone, "-f", "s16le", "-ac", "1", "-ar", "8000", pcmFile}), 0);
  const std::vector<int16_t> pcm = studio_test::ReadPcm16(pcmFile);
  Bytes g729;
  bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
  for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
    uint8_t bits[10];
    uint8_t n = 0;
    bcg729Encoder(encoder, pcm.data() + at, bits, &n);
    ASSERT_EQ(n, 10);
    g729.insert(g729.end(), bits, bits + 10);
  }
  closeBcg729EncoderChannel(encoder);
  const std::string g729File = dir.File("speech.g729");
  ASSERT_TRUE(studio_test::WriteBytes(g729File, g729));

  struct Case {
    const char* name;
    uint16_t codec;
    uint8_t payloadType;
    Bytes frames;
    size_t packetBytes;   // two G.729 frames, one G.723.1 frame a packet
    uint32_t packetSamples;
    std::vector<std::string> decode;
    double snr;
  } cases[] = {
      {"g7231", TSQ_AUDIO_G7231, 4, ReadBytes(g7231), 24, 240, {"-f", "g723_1", "-i", g7231}, 10},
      {"g729", TSQ_AUDIO_G729, 18, g729, 20, 160, {"-f", "g729", "-i", g729File}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> reference = SoundOf(c.decode);
    ASSERT_GE(reference.size(), 23000u);
    RtpWriter rtp;
    size_t soundAt = 0;
    uint32_t soundTime = 0;  // samples
    for (size_t n = 0; n < pictures.size(); ++n) {
      for (; soundAt + c.packetBytes <= c.frames.size() && soundTime <= n * 320;
           soundAt += c.packetBytes, soundTime += c.packetSamples) {
        rtp.Packet(1, c.payloadType, true, soundTime, c.frames.data() + soundAt, c.packetBytes);
      }
      rtp.Picture(pictures[n], static_cast<uint32_t>(n * 3600));
    }
    for (; soundAt + c.packetBytes <= c.frames.size(); soundAt += c.packetBytes, soundTime += c.packetSamples) {
      rtp.Packet(1, c.payloadType, true, soundTime, c.frames.data() + soundAt, c.packetBytes);
    }
    const std::string out = dir.File(std::string(c.name) + ".avi");
    ASSERT_EQ(RunSession("", MediaHeader(TSQ_FORMAT_RTP, TSQ_VIDEO_H264, c.codec, 8000, 0), rtp.stream,
                         Target(TSQ_FORMAT_AVI), out),
              TSQ_OK);
    ExpectSamePictures(es, out, 320, 240, 75);
    const std::vector<int16_t> got = SoundOf({"-i", out});
    const size_t sent = c.frames.size() / c.packetBytes * c.packetSamples;
    EXPECT_GE(got.size() + c.packetSamples, sent);
    EXPECT_LE(got.size(), sent + c.packetSamples);
    const size_t n = std::min(got.size(), reference.size());
    ASSERT_GT(n, 8000u);
    EXPECT_GT(studio_test::Snr(reference.data(), got.data(), n), c.snr);
  }
}

// ---------------------------------------------------------------------------
// Sources whose tracks do not start together (tqtiming/ of the media set):
// sound behind an empty edit, pictures behind one, a first picture at 80 ms
// without an edit list or behind an empty edit, edit lists that start inside
// the stored media, and a late sound in transport and program streams (H.264
// and MPEG-2 video).

// When the first beep that starts at least 0.1 s into a file's sound is
// heard, on the file's time line (s): ffmpeg's decoding from the sound's
// start time, its 1760 Hz power in windows of 5 ms a millisecond apart, the
// first window above a quarter of the loudest. The sources beep every second.
double FirstBeep(const std::string& file) {
  const auto facts = ProbeFacts(file, "a:0");
  const double rate = ProbeNumber(facts, "sample_rate");
  const std::vector<int16_t> pcm = FfmpegDecodeSound(file, 1);
  if (rate <= 0 || pcm.empty()) return -1;
  const size_t window = static_cast<size_t>(rate / 200), hop = static_cast<size_t>(rate / 1000);
  const double k = 2 * std::cos(2 * M_PI * 1760 / rate);
  std::vector<double> power;
  for (size_t at = 0; at + window <= pcm.size(); at += hop) {
    double s1 = 0, s2 = 0;
    for (size_t i = at; i < at + window; ++i) {
      const double s0 = pcm[i] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    power.push_back(s1 * s1 + s2 * s2 - k * s1 * s2);
  }
  const double loudest = power.empty() ? 0 : *std::max_element(power.begin(), power.end());
  for (size_t w = 100; w < power.size(); ++w) {
    if (power[w] > loudest / 4 && power[w - 1] <= loudest / 4) {
      return ProbeNumber(facts, "start_time") + static_cast<double>(w * hop) / rate;
    }
  }
  return -1;
}

// Every target shows ffmpeg's pictures of the source, and its sound is
// heard where the source's is against the first picture (in a stream, within
// one sound frame); an MP4 movie starts with its earliest track.
TEST(SourceRoutes, EachTrackKeepsWhereItStarts) {
  struct Case {
    const char* source;
    size_t pictures;  // ffmpeg's
  };
  const Case kCases[] = {
      {"late_sound.mp4", 75},    {"late_video.mp4", 50},    {"no_edit.mp4", 50},
      {"empty_edit80.mp4", 50},  {"cut.mp4", 67},           {"late_sound.ts", 75},
      {"late_sound.mpg", 75},    {"late_sound_m2v.ts", 75}, {"late_sound_m2v.mpg", 75},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    const std::string source = studio_test::MediaPath(std::string("tqtiming/") + c.source);
    const Bytes pictures = DecodePictures(source, true);
    ASSERT_EQ(pictures.size(), c.pictures * 320 * 240 * 3 / 2) << source;
    const double sourceBeep = FirstBeep(source) - ProbeNumber(ProbeFacts(source, "v:0"), "start_time");
    for (uint32_t format : {TSQ_FORMAT_MP4, TSQ_FORMAT_TS, TSQ_FORMAT_PS}) {
      SCOPED_TRACE(std::string(c.source) + " to " + Extension(format));
      // The transport stream's sound at 16 kHz: converted, and primed for 64 ms.
      TsqMediaInfo target = Target(format, 320, 240, 25);
      if (format != TSQ_FORMAT_TS) {
        target.audio[0].sampleRate = 48000;
        target.audio[0].bitrate = 64000;
      }
      const std::string out = dir.File(std::string("out") + Extension(format));
      ASSERT_EQ(RunSession(source, {}, {}, target, out), TSQ_OK);
      const bool mp4 = format == TSQ_FORMAT_MP4;
      const std::string file = mp4 ? out : WithoutMediaHeader(out, dir, std::string("bare") + Extension(format));
      ExpectPictures(pictures, file, 320, 240, true);
      EXPECT_EQ(FfmpegDecodeMessages(file, "warning"), "");
      const double video = ProbeNumber(ProbeFacts(file, "v:0"), "start_time");
      const double beep = FirstBeep(file) - video;
      if (mp4) {
        EXPECT_NEAR(beep, sourceBeep, 0.004);
        const double sound = ProbeNumber(ProbeFacts(file, "a:0"), "start_time");
        EXPECT_NEAR(std::min(video, sound), 0.0, 0.0005);
      } else {
        // A stream has no edit list to hide the encoder's priming (one frame
        // of AAC), which is heard where the sound starts.
        EXPECT_GE(beep, sourceBeep - 0.004);
        EXPECT_LE(beep, sourceBeep + 1024.0 / target.audio[0].sampleRate + 0.004);
      }
    }
  }
}

}  // namespace
