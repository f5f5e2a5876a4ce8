// The MPEG-2 program and transport stream splitter: ffmpeg's streams give the
// pictures and times of ffmpeg's own demultiplexing and the same sound bytes;
// the streams of our muxers give back what went in; cut, shifted and damaged
// input resynchronises and still ends; the own devices' video description
// with a frame period of 0 reads as an unknown rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mux/mpeg_muxers.h"
#include "mux/mpeg_packers.h"
#include "session/mpeg2_splitter.h"
#include "session/tests/damaged_ts.h"
#include "studio_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Out {
  uint32_t kind, frameType, ms, codec;
  uint16_t width, height;
  float rate;
  Bytes bytes;
  TsqSplitFrame f;
};

// Feeds bytes in chunks as the push worker does (what is left over goes in
// again in front of the next chunk), takes every frame, and flushes at the
// end. *resyncs receives the splitter's count.
std::vector<Out> SplitAll(uint32_t format, const Bytes& in, size_t chunk, uint32_t* resyncs = nullptr,
                          uint32_t* failure = nullptr) {
  CMPEG2Splitter s;
  TsqStreamDesc desc{};
  desc.systemFormat = format;
  std::vector<Out> out;
  auto take = [&]() {
    TsqSplitFrame f{};
    uint8_t* data = nullptr;
    int len = 0;
    while (s.GetFrame(&f, &data, &len) == TSQ_IE_OK) {
      Out o{f.kind, f.frameType, f.timeStamp, f.codec, f.width, f.height, 0, Bytes(data, data + len), f};
      std::memcpy(&o.rate, &f.rateBits, sizeof o.rate);
      out.push_back(o);
    }
  };
  Bytes buffer;
  size_t at = 0;
  size_t guard = 0;
  while (at < in.size() || !buffer.empty()) {
    const size_t n = std::min(chunk, in.size() - at);
    buffer.insert(buffer.end(), in.begin() + long(at), in.begin() + long(at + n));
    at += n;
    int left = 0;
    uint32_t r;
    do {
      r = s.InputData(&desc, buffer.data(), int(buffer.size()), &left);
      if (failure && r != TSQ_IE_OK && r != TSQ_IE_MORE_DATA) {
        *failure = r;
        r = TSQ_IE_OK;
      }
      EXPECT_TRUE(r == TSQ_IE_OK || r == TSQ_IE_MORE_DATA) << std::hex << r;
      EXPECT_LE(size_t(left), buffer.size());
      const size_t used = buffer.size() - size_t(left);
      buffer.erase(buffer.begin(), buffer.begin() + long(used));
      take();
      ++guard;
      if (guard > 10 * in.size() + 100) {
        ADD_FAILURE() << "the splitter does not move on";
        return out;
      }
    } while (r == TSQ_IE_OK && !buffer.empty());
    if (at == in.size()) break;
  }
  while (s.Flush()) take();
  if (resyncs) *resyncs = s.resyncs();
  return out;
}

std::vector<std::string> Lines(const std::string& path) {
  const Bytes b = studio_test::ReadBytes(path);
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t c : b) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(char(c));
    }
  }
  return lines;
}

bool EndsWith(const Bytes& whole, const Bytes& tail) {
  return tail.size() <= whole.size() && std::equal(tail.begin(), tail.end(), whole.end() - long(tail.size()));
}

struct FfCase {
  const char* file;
  uint32_t format;
  uint32_t videoCodec;
  uint32_t audioCodec;
  const char* sound;
};

class FfmpegStreams : public testing::TestWithParam<FfCase> {};

TEST_P(FfmpegStreams, PicturesAndTimesAsFfmpegDemultiplexesThem) {
  const FfCase& c = GetParam();
  const std::string path = studio_test::MediaPath(std::string("tqpsts/") + c.file);
  const Bytes file = studio_test::ReadBytes(path);
  ASSERT_FALSE(file.empty()) << path;
  const auto packets = Lines(path + ".vpackets");
  ASSERT_FALSE(packets.empty());
  const Bytes sound = studio_test::ReadBytes(studio_test::MediaPath(std::string("tqpsts/") + c.sound));
  ASSERT_FALSE(sound.empty());
  for (size_t chunk : {size_t(4096), size_t(1) << 20}) {
    SCOPED_TRACE(chunk);
    uint32_t resyncs = 0;
    const auto frames = SplitAll(c.format, file, chunk, &resyncs);
    EXPECT_EQ(resyncs, 0u);
    std::vector<std::string> video;
    std::vector<uint32_t> videoTypes;
    Bytes audio, es;
    std::vector<uint32_t> soundMs;
    bool soundWhole = true;
    for (const Out& o : frames) {
      if (o.kind == 0) {
        EXPECT_EQ(o.codec, c.videoCodec);
        EXPECT_EQ(o.width, 320);
        EXPECT_EQ(o.height, 240);
        EXPECT_FLOAT_EQ(o.rate, 25.0f);
        video.push_back(std::to_string(o.ms) + "," + std::to_string(o.bytes.size()) + "," +
                        studio_test::Md5Hex(o.bytes.data(), o.bytes.size()));
        videoTypes.push_back(o.frameType);
        es.insert(es.end(), o.bytes.begin(), o.bytes.end());
      } else {
        EXPECT_EQ(o.kind, 1u);
        EXPECT_EQ(o.codec, c.audioCodec);
        audio.insert(audio.end(), o.bytes.begin(), o.bytes.end());
        soundMs.push_back(o.ms);
        soundWhole = soundWhole && o.bytes.size() > 2 && o.bytes[0] == 0xFF && (o.bytes[1] & 0xF0) == 0xF0;
      }
    }
    // ffmpeg's packets, with its 90 kHz time stamps in ms ("-" where it has none).
    std::vector<std::string> expected;
    for (const std::string& p : packets) {
      const size_t comma = p.find(',');
      expected.push_back((p[0] == '-' ? std::string("-") : std::to_string(std::stoul(p.substr(0, comma)) / 90)) +
                         p.substr(comma));
    }
    if (c.format == TSQ_FORMAT_TS) {
      // Every PES packet holds one picture and its time: the same packets.
      EXPECT_EQ(video, expected);
    } else {
      // ffmpeg's program streams begin pictures anywhere in a packet and
      // stamp only the packet a picture begins in; ffmpeg's parser then
      // guesses (or leaves out) the times of the others, and may cut a
      // picture in two where one ends a packet. The same pictures leave in
      // the same order, and every I and P picture that ffmpeg stamps has
      // its time.
      const Bytes ffFile = studio_test::ReadBytes(path + ".es");
      EXPECT_TRUE(es == ffFile) << "the video as ffmpeg copies it out";
      std::map<std::string, std::string> stamped;  // "size,md5" -> ms
      for (const std::string& e : expected) {
        const size_t comma = e.find(',');
        if (e[0] != '-') stamped[e.substr(comma + 1)] = e.substr(0, comma);
      }
      size_t compared = 0;
      for (size_t i = 0; i < video.size(); ++i) {
        if (videoTypes[i] == TSQ_FRAME_B) continue;
        const size_t comma = video[i].find(',');
        auto it = stamped.find(video[i].substr(comma + 1));
        if (it == stamped.end()) continue;
        EXPECT_EQ(video[i].substr(0, comma), it->second) << video[i];
        ++compared;
      }
      EXPECT_GE(compared, video.size() / 4);  // one picture in three is an I or P picture
      EXPECT_NEAR(double(video.size()), double(expected.size()), 1.0);
      // Every picture, stamped or not, is at its display time: ffmpeg's
      // decoding of the video gives the display order of the pictures
      // (told by where each begins in it), 40 ms apart.
      std::string order;
      ASSERT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-f",
                                         c.videoCodec == TSQ_VIDEO_H264 ? "h264" : "mpegvideo", "-show_frames",
                                         "-show_entries", "frame=pkt_pos", "-of", "csv=p=0", path + ".es"},
                                        &order),
                0);
      std::map<size_t, size_t> shownAt;  // offset in the video -> display index
      for (size_t at = 0; at < order.size();) {
        const size_t end = std::min(order.find('\n', at), order.size());
        const std::string line = order.substr(at, end - at);
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
          shownAt[std::stoul(line)] = shownAt.size();
        }
        at = end + 1;
      }
      ASSERT_EQ(shownAt.size(), video.size());
      std::vector<uint32_t> expectMs(video.size()), gotMs(video.size());
      size_t offset = 0, firstShown = 0;
      for (size_t i = 0; i < video.size(); ++i) {
        ASSERT_EQ(shownAt.count(offset), 1u) << "picture " << i << " at " << offset;
        const size_t index = shownAt[offset];
        if (index == 0) firstShown = i;
        expectMs[i] = uint32_t(index * 40);
        gotMs[i] = uint32_t(std::stoul(video[i].substr(0, video[i].find(','))));
        offset += std::stoul(video[i].substr(video[i].find(',') + 1));
      }
      for (uint32_t& ms : expectMs) ms += gotMs[firstShown];
      EXPECT_EQ(gotMs, expectMs);
      // Such writers also split sound frames over packets: each sound frame
      // leaves whole, 24 ms (1152 samples at 48 kHz) after the one before.
      EXPECT_TRUE(soundWhole);
      for (size_t i = 1; i < soundMs.size(); ++i) {
        ASSERT_NEAR(double(soundMs[i]), double(soundMs[i - 1]) + 24.0, 1.0) << "sound frame " << i;
      }
    }
    // Sound before the first picture is not delivered; the rest is ffmpeg's.
    EXPECT_TRUE(EndsWith(sound, audio)) << audio.size() << " of " << sound.size();
    EXPECT_GT(audio.size(), sound.size() * 3 / 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FfmpegStreams,
    testing::Values(FfCase{"ff_h264_aac.ts", TSQ_FORMAT_TS, TSQ_VIDEO_H264, TSQ_AUDIO_AAC, "sine.adts"},
                    FfCase{"ff_mpeg2_mp2.ts", TSQ_FORMAT_TS, TSQ_VIDEO_MPEG2, TSQ_AUDIO_MPEG, "sine.mp2"},
                    FfCase{"ff_h264_mp2.mpg", TSQ_FORMAT_PS, TSQ_VIDEO_H264, TSQ_AUDIO_MPEG, "sine.mp2"},
                    FfCase{"ff_mpeg2_mp2.mpg", TSQ_FORMAT_PS, TSQ_VIDEO_MPEG2, TSQ_AUDIO_MPEG, "sine.mp2"}),
    [](const testing::TestParamInfo<FfCase>& i) {
      std::string n = i.param.file;
      for (char& ch : n) {
        if (ch == '.') ch = '_';
      }
      return n;
    });

// Our own streams: the access units of clip.264 and the ADTS frames of
// clip.adts muxed at their times.
struct OwnStream {
  Bytes file;
  std::vector<Bytes> pictures, sounds;
  std::vector<uint32_t> pictureMs, soundMs;
};

bool MakeOwn(uint32_t format, OwnStream* s) {
  const Bytes video = studio_test::ReadBytes(studio_test::MediaPath("tqpsts/clip.264"));
  const Bytes audio = studio_test::ReadBytes(studio_test::MediaPath("tqpsts/clip.adts"));
  const auto sizes = Lines(studio_test::MediaPath("tqpsts/clip.264.sizes"));
  if (video.empty() || audio.empty() || sizes.empty()) return false;
  size_t at = 0;
  for (const std::string& line : sizes) {
    const size_t n = std::stoul(line);
    s->pictures.emplace_back(video.begin() + long(at), video.begin() + long(at + n));
    s->pictureMs.push_back(uint32_t(s->pictureMs.size() * 40));
    at += n;
  }
  for (const auto& f : studio_test::AdtsFrames(audio)) {
    s->sounds.emplace_back(audio.begin() + long(f.first), audio.begin() + long(f.first + f.second));
    s->soundMs.push_back(uint32_t(s->soundMs.size() * 1024 * 1000 / 48000));
  }
  CPSMuxer ps;
  CTSMuxer ts;
  IMuxer& m = format == TSQ_FORMAT_PS ? static_cast<IMuxer&>(ps) : static_cast<IMuxer&>(ts);
  size_t v = 0, a = 0;
  while (v < s->pictures.size() || a < s->sounds.size()) {
    TsqMuxFrame f{};
    f.systemFormat = format;
    f.videoCodec = TSQ_VIDEO_H264;
    f.audioCodec = TSQ_AUDIO_AAC;
    f.width = 320;
    f.height = 240;
    f.frameRate = 25;
    f.channels = 2;
    f.sampleRate = 48000;
    f.bitrate = 64000;
    const Bytes* data;
    if (v < s->pictures.size() && (a >= s->sounds.size() || s->pictureMs[v] <= s->soundMs[a])) {
      f.frameType = v % 25 == 0 ? TSQ_FRAME_I : TSQ_FRAME_P;
      f.timeStamp = s->pictureMs[v];
      f.frameNumber = uint32_t(v);
      data = &s->pictures[v++];
    } else {
      f.frameType = TSQ_FRAME_AUDIO;
      f.timeStamp = s->soundMs[a];
      data = &s->sounds[a++];
    }
    if (m.InputFrame(&f, data->data(), uint32_t(data->size())) != TSQ_IE_OK) return false;
    TsqMuxOutput out{};
    const uint8_t* bytes = nullptr;
    uint32_t len = 0;
    if (m.GetOutput(&out, &bytes, &len) != TSQ_IE_OK) return false;
    s->file.insert(s->file.end(), bytes, bytes + len);
  }
  return true;
}

// H.264 units behind a 3-byte start code leave with the 4-byte one.
Bytes LongStartCodes(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (i + 3 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && (i == 0 || in[i - 1] != 0)) {
      const uint8_t nal = in[i + 3] & 0x1F;
      if (nal == 1 || (nal >= 5 && nal <= 9)) out.push_back(0);
    }
    out.push_back(in[i]);
  }
  return out;
}

class OwnStreams : public testing::TestWithParam<uint32_t> {};

TEST_P(OwnStreams, GiveBackWhatWentIn) {
  OwnStream s;
  ASSERT_TRUE(MakeOwn(GetParam(), &s)) << "test media missing or a muxer failed";
  const auto frames = SplitAll(GetParam(), s.file, 65536);
  size_t v = 0, a = 0;
  for (const Out& o : frames) {
    if (o.kind == 0) {
      ASSERT_LT(v, s.pictures.size());
      const Bytes expect = GetParam() == TSQ_FORMAT_PS ? LongStartCodes(s.pictures[v]) : s.pictures[v];
      EXPECT_TRUE(o.bytes == expect) << "picture " << v;
      EXPECT_EQ(o.ms, s.pictureMs[v]) << "picture " << v;
      EXPECT_EQ(o.frameType, v % 25 == 0 ? uint32_t(TSQ_FRAME_I) : uint32_t(TSQ_FRAME_P));
      EXPECT_FLOAT_EQ(o.rate, 25.0f);
      ++v;
    } else {
      ASSERT_LT(a, s.sounds.size());
      EXPECT_TRUE(o.bytes == s.sounds[a]) << "sound frame " << a;
      EXPECT_EQ(o.ms, s.soundMs[a]);
      ++a;
    }
  }
  EXPECT_EQ(v, s.pictures.size());
  EXPECT_EQ(a, s.sounds.size());
}

TEST_P(OwnStreams, CutAndDamagedInputResynchronises) {
  OwnStream s;
  ASSERT_TRUE(MakeOwn(GetParam(), &s));
  const auto whole = SplitAll(GetParam(), s.file, 65536);
  // Start 100 bytes in, garbage in the middle, and cut 50 bytes before the end.
  Bytes damaged(s.file.begin() + 100, s.file.begin() + long(s.file.size() / 2));
  for (int i = 0; i < 1000; ++i) damaged.push_back(uint8_t(i * 37 + 11));
  damaged.insert(damaged.end(), s.file.begin() + long(s.file.size() / 2), s.file.end() - 50);
  uint32_t resyncs = 0;
  const auto frames = SplitAll(GetParam(), damaged, 4096, &resyncs);
  EXPECT_GT(resyncs, 0u);
  // The first key picture is cut, so the pictures before the second one
  // cannot be decoded and are not delivered; of the others at most the one
  // or two the garbage hit are lost, each as it came from the whole stream.
  size_t found = 0;
  for (const Out& o : frames) {
    if (o.kind != 0) continue;
    for (const Out& w : whole) {
      if (w.kind == 0 && w.ms == o.ms && w.bytes == o.bytes) {
        ++found;
        break;
      }
    }
  }
  EXPECT_GE(found, s.pictures.size() - 25 - 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, OwnStreams, testing::Values(TSQ_FORMAT_PS, TSQ_FORMAT_TS),
                         [](const testing::TestParamInfo<uint32_t>& i) {
                           return std::string(i.param == TSQ_FORMAT_PS ? "ProgramStream" : "TransportStream");
                         });

TEST(Mpeg2Splitter, FramePeriodZeroIsAnUnknownRate) {
  OwnStream s;
  ASSERT_TRUE(MakeOwn(TSQ_FORMAT_PS, &s));
  // The video descriptor (0x42) of every map: its 23-bit period set to 0.
  Bytes file = s.file;
  size_t maps = 0;
  for (size_t i = 0; i + 16 < file.size(); ++i) {
    if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 1 && file[i + 3] == 0xBC) {
      const size_t info = size_t(file[i + 8]) << 8 | file[i + 9];
      const size_t entry = i + 10 + info + 2;  // the video entry
      ASSERT_EQ(file[entry + 4], 0x42);
      file[entry + 4 + 13] = 0;
      file[entry + 4 + 14] = 0;
      file[entry + 4 + 15] = 1;
      ++maps;
    }
  }
  ASSERT_GT(maps, 0u);
  const auto frames = SplitAll(TSQ_FORMAT_PS, file, 65536);
  size_t pictures = 0;
  for (const Out& o : frames) {
    if (o.kind != 0) continue;
    EXPECT_FLOAT_EQ(o.rate, 25.0f);
    ++pictures;
  }
  EXPECT_EQ(pictures, s.pictures.size());
}

TEST(Mpeg2Splitter, OlderH264FrameWithoutItsBlockHeaderIsAnError) {
  const Bytes file = OlderH264TsWithoutBlockHeaders();
  ASSERT_FALSE(file.empty());
  CMPEG2Splitter s;
  TsqStreamDesc desc{};
  desc.systemFormat = TSQ_FORMAT_TS;
  int left = 0;
  // A transport stream's frame is handed on when the next PES packet begins;
  // the first frame ends when the second comes.
  EXPECT_EQ(s.InputData(&desc, file.data(), int(file.size()), &left), TSQ_IE_UNSUPPORTED);
  EXPECT_LT(left, int(file.size()));
}

TEST(Mpeg2Splitter, RefusesNullAndAsksForBytes) {
  CMPEG2Splitter s;
  TsqStreamDesc desc{};
  desc.systemFormat = TSQ_FORMAT_TS;
  const uint8_t byte = 0x47;
  int left = -1;
  EXPECT_EQ(s.InputData(nullptr, &byte, 1, &left), TSQ_IE_BAD_ARG);
  EXPECT_EQ(s.InputData(&desc, nullptr, 1, &left), TSQ_IE_BAD_ARG);
  EXPECT_EQ(s.InputData(&desc, &byte, 0, &left), TSQ_IE_MORE_DATA);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(s.InputData(&desc, &byte, 1, &left), TSQ_IE_MORE_DATA);
  EXPECT_EQ(left, 1) << "a packet's start is kept";
  TsqSplitFrame f{};
  uint8_t* data = nullptr;
  int len = 0;
  EXPECT_EQ(s.GetFrame(&f, &data, &len), TSQ_IE_MORE_DATA);
}

// ---------------------------------------------------------------------------
// Streams of the own devices written unit by unit with the program-stream
// packetiser: MPEG-2 pictures reduced to their picture headers, sound and
// private data as plain bytes.

struct Unit {
  char what;    // 'I', 'P', 'B' picture, 'A' sound, 'D' private data (0xBD), 'F' private stream 2 (0xBF)
  uint32_t ms;  // the PES time stamp (none for 'F')
  Bytes data;   // sound and private data
};

// A picture header of the given coding type (1 I, 2 P, 3 B) and some bytes
// without start codes, told apart by seed.
Bytes Picture(int type, uint8_t seed) {
  Bytes b = {0, 0, 1, 0, 0, uint8_t(type << 3), 0xFF, 0xF8};
  for (int i = 0; i < 40; ++i) b.push_back(uint8_t(0x80 | (seed + i)));
  return b;
}

// {u16 type, u16 length in words} and the words, big-endian.
Bytes PrivateData(uint16_t type, std::vector<uint8_t> body) {
  Bytes b = {uint8_t(type >> 8), uint8_t(type), uint8_t(body.size() / 4 >> 8), uint8_t(body.size() / 4)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

struct OwnPsOptions {
  uint8_t bFrames = 0;
  uint16_t capture[7] = {2016, 2, 28, 23, 59, 59, 900};  // year, month, day, hour, minute, second, ms
  bool interlaced = false;
};

// The stream and, per unit, the bytes of the frame it makes.
Bytes WriteOwnPs(const std::vector<Unit>& units, const OwnPsOptions& o, std::vector<Bytes>* payloads) {
  PsPackerParam param{};
  param.streamFlags = 7;
  param.maxPesSize = 5120;
  param.videoType = 0x02;
  param.audioType = 0x90;
  param.descriptorFlags = 0x1D;
  param.frameNumberMode = 1;
  param.video.version = 19800;
  param.video.year = 2014;
  param.video.month = 1;
  param.video.day = 1;
  param.video.width = 352;
  param.video.height = 288;
  param.video.videoFlag = o.interlaced ? 1 : 0;
  param.video.reorderFlag = o.bFrames;
  param.video.frameDuration = 3600;
  param.audio.sampleRate = 8000;
  param.audio.bitRate = 64000;
  uint32_t size = 0;
  EXPECT_EQ(PsPacker_GetMemSize(&size), media::kOk);
  std::vector<uint64_t> memory(size / 8 + 1);
  const PsPackerMem mem{size, memory.data(), &param};
  void* packer = nullptr;
  EXPECT_EQ(PsPacker_Create(&mem, &packer), media::kOk);
  Bytes out;
  Bytes room(1 << 16);
  uint32_t number = 100;
  for (const Unit& u : units) {
    Bytes data = u.data;
    if (u.what == 'I' || u.what == 'P' || u.what == 'B') {
      data = Picture(u.what == 'I' ? 1 : u.what == 'P' ? 2 : 3, uint8_t(payloads->size() * 7));
    }
    payloads->push_back(data);
    if (u.what == 'F') {
      // Private stream 2: a PES header without time stamps.
      const size_t length = data.size() + 3;
      const Bytes head = {0, 0, 1, 0xBF, uint8_t(length >> 8), uint8_t(length), 0x80, 0x00, 0x00};
      out.insert(out.end(), head.begin(), head.end());
      out.insert(out.end(), data.begin(), data.end());
      continue;
    }
    PsPackerFrame f{};
    f.kind = u.what == 'I' ? 3 : u.what == 'P' ? 1 : u.what == 'B' ? 0 : u.what == 'A' ? 4 : 5;
    f.key = f.kind == 3;
    f.firstUnit = f.lastUnit = f.headersAllowed = f.unitEnd = true;
    f.scr = f.pts = u.ms * 45;
    f.frameNumber = f.kind == 3 || f.kind == 1 ? number++ : number;
    f.stamp = MpegFrameStamp{kTsqCompanyMark, 0, o.capture[0], uint8_t(o.capture[1]), uint8_t(o.capture[2]),
                             uint8_t(o.capture[3]), uint8_t(o.capture[4]), uint8_t(o.capture[5]), o.capture[6]};
    f.data = data.data();
    f.length = uint32_t(data.size());
    f.out = room.data();
    f.capacity = uint32_t(room.size());
    EXPECT_EQ(PsPacker_InputFrame(packer, &f), media::kOk);
    out.insert(out.end(), room.begin(), room.begin() + f.written);
  }
  return out;
}

// What one frame should be: kind, type, time, count and the units whose
// bytes it holds.
struct Expect {
  uint32_t kind, frameType, ms, count;
  std::vector<size_t> units;
};

struct GroupCase {
  const char* name;
  uint8_t bFrames;
  std::vector<Unit> units;
  std::vector<Expect> frames;
};

class OwnPsGroups : public testing::TestWithParam<GroupCase> {};

TEST_P(OwnPsGroups, BPicturesJoinTheirPPicture) {
  const GroupCase& c = GetParam();
  OwnPsOptions o;
  o.bFrames = c.bFrames;
  std::vector<Bytes> payloads;
  const Bytes file = WriteOwnPs(c.units, o, &payloads);
  for (size_t chunk : {size_t(100), size_t(1) << 20}) {
    SCOPED_TRACE(chunk);
    const auto frames = SplitAll(TSQ_FORMAT_PS, file, chunk);
    ASSERT_EQ(frames.size(), c.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const Expect& e = c.frames[i];
      EXPECT_EQ(frames[i].kind, e.kind);
      EXPECT_EQ(frames[i].frameType, e.frameType);
      EXPECT_EQ(frames[i].ms, e.ms);
      Bytes expect;
      for (size_t u : e.units) expect.insert(expect.end(), payloads[u].begin(), payloads[u].end());
      if (e.kind != 2) {
        EXPECT_TRUE(frames[i].bytes == expect);
      }
      if (e.kind == 0) {
        EXPECT_EQ(frames[i].f.count, e.count);
        EXPECT_EQ(frames[i].f.extraOrBitrate, e.count - 1);
        EXPECT_EQ(frames[i].width, 352);
        EXPECT_EQ(frames[i].height, 288);
        // The display-size descriptor: word, value, width and height.
        EXPECT_EQ(frames[i].f.sizeValues[2], 352);
        EXPECT_EQ(frames[i].f.sizeValues[3], 288);
      } else if (e.kind == 1) {
        EXPECT_EQ(frames[i].f.width, 40) << "the sound frame's duration word";
        EXPECT_EQ(frames[i].f.rateBits, 8000u);
      }
    }
  }
}

const Bytes kSound(160, 0x55);
const Bytes kData = PrivateData(8, {1, 2, 3, 4});

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnPsGroups,
    testing::Values(
        // P, B, B with B-picture count 2: one frame of type 0x1005, count 3,
        // at the earliest time; sound and private data that come between
        // leave on their own, in their order.
        GroupCase{"TwoB",
                  2,
                  {{'I', 0, {}}, {'A', 10, kSound}, {'P', 120, {}}, {'A', 30, kSound}, {'B', 40, {}},
                   {'D', 60, kData}, {'B', 80, {}}},
                  {{0, TSQ_FRAME_I, 0, 1, {0}},
                   {1, TSQ_FRAME_AUDIO, 10, 0, {1}},
                   {1, TSQ_FRAME_AUDIO, 30, 0, {3}},
                   {2, 0x2001, 60, 0, {}},
                   {0, TSQ_FRAME_V5, 40, 3, {2, 4, 6}}}},
        GroupCase{"OneB",
                  1,
                  {{'I', 0, {}}, {'P', 80, {}}, {'B', 40, {}}, {'P', 160, {}}, {'B', 120, {}}},
                  {{0, TSQ_FRAME_I, 0, 1, {0}}, {0, TSQ_FRAME_V4, 40, 2, {1, 2}}, {0, TSQ_FRAME_V4, 120, 2, {3, 4}}}},
        // A new P picture drops the one still waiting for its B pictures.
        GroupCase{"NewPDropsTheHeldOne",
                  2,
                  {{'I', 0, {}}, {'P', 120, {}}, {'B', 40, {}}, {'P', 240, {}}, {'B', 160, {}}, {'B', 200, {}}},
                  {{0, TSQ_FRAME_I, 0, 1, {0}}, {0, TSQ_FRAME_V5, 160, 3, {3, 4, 5}}}},
        // At the end of the input a waiting P picture leaves with the B
        // pictures that came.
        GroupCase{"EndDeliversTheHeldPicture",
                  2,
                  {{'I', 0, {}}, {'P', 120, {}}, {'B', 40, {}}},
                  {{0, TSQ_FRAME_I, 0, 1, {0}}, {0, TSQ_FRAME_V4, 40, 2, {1, 2}}}},
        GroupCase{"NoBPictures",
                  0,
                  {{'I', 0, {}}, {'P', 120, {}}, {'B', 40, {}}},
                  {{0, TSQ_FRAME_I, 0, 1, {0}}, {0, TSQ_FRAME_P, 120, 1, {1}}, {0, TSQ_FRAME_B, 40, 1, {2}}}}),
    [](const testing::TestParamInfo<GroupCase>& i) { return std::string(i.param.name); });

struct PrivateCase {
  const char* name;
  std::vector<Unit> units;  // after an I picture at 1000 ms
  uint32_t failure;         // what InputData reports, 0 for none
  std::vector<Expect> frames;  // private-data frames only; units index the data
  uint32_t u16, u32;        // the values of the first frame
};

class OwnPsPrivateData : public testing::TestWithParam<PrivateCase> {};

TEST_P(OwnPsPrivateData, FramesOfTheirTypeAndTime) {
  const PrivateCase& c = GetParam();
  std::vector<Unit> units = {{'I', 1000, {}}};
  units.insert(units.end(), c.units.begin(), c.units.end());
  std::vector<Bytes> payloads;
  const Bytes file = WriteOwnPs(units, OwnPsOptions{}, &payloads);
  uint32_t failure = 0;
  const auto frames = SplitAll(TSQ_FORMAT_PS, file, 1 << 20, nullptr, &failure);
  EXPECT_EQ(failure, c.failure) << std::hex << failure;
  // Each private-data frame with the picture delivered last before it.
  std::vector<const Out*> data, pictures;
  const Out* picture = nullptr;
  for (const Out& o : frames) {
    if (o.kind == 0) picture = &o;
    if (o.kind == 2) {
      data.push_back(&o);
      pictures.push_back(picture);
    }
  }
  ASSERT_EQ(data.size(), c.frames.size());
  for (size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    const Expect& e = c.frames[i];
    EXPECT_EQ(data[i]->frameType, e.frameType);
    EXPECT_EQ(data[i]->ms, e.ms);
    const Bytes& whole = payloads[e.units[0] + 1];
    // Type 8 leaves without its header; the others as they are.
    const Bytes expect = e.frameType == 0x2001 ? Bytes(whole.begin() + 4, whole.end()) : whole;
    EXPECT_TRUE(data[i]->bytes == expect);
    EXPECT_EQ(data[i]->f.codec, uint32_t(whole[0] << 8 | whole[1]));
    // The capture time of the picture before.
    ASSERT_NE(pictures[i], nullptr);
    EXPECT_EQ(std::memcmp(data[i]->f.captureTime, pictures[i]->f.captureTime, sizeof data[i]->f.captureTime), 0);
  }
  if (!data.empty()) {
    const uint16_t capture[8] = {2016, 2, 0, 28, 23, 59, 59, 900};
    EXPECT_EQ(std::memcmp(data[0]->f.captureTime, capture, sizeof capture), 0) << "the I picture's";
    EXPECT_EQ(data[0]->f.relativeNumber, c.u16);
    EXPECT_EQ(data[0]->f.numberOrFormat, c.u32);
  }
}

const std::vector<uint8_t> kBody = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnPsPrivateData,
    testing::Values(
        // Types 3, 4 and 5: the u16 of bytes 4-5 and the u32 of bytes 7, 8,
        // 10 and 11; times from the first picture's.
        PrivateCase{"Type3", {{'D', 1060, PrivateData(3, kBody)}}, 0, {{2, 0x3001, 60, 0, {0}}}, 0x2211, 0x88775544},
        PrivateCase{"Type4", {{'D', 1000, PrivateData(4, kBody)}}, 0, {{2, 0x5001, 0, 0, {0}}}, 0x2211, 0x88775544},
        PrivateCase{"Type5", {{'D', 2000, PrivateData(5, kBody)}}, 0, {{2, 0x6001, 1000, 0, {0}}}, 0x2211, 0x88775544},
        PrivateCase{"Type8", {{'D', 1040, PrivateData(8, kBody)}}, 0, {{2, 0x2001, 40, 0, {0}}}, 0, 0},
        // Type 2 gives no frame; a length that is not the payload's, data
        // before the first picture and types 3 to 5 of 8 bytes are dropped.
        PrivateCase{"Type2", {{'D', 1040, PrivateData(2, kBody)}}, 0, {}, 0, 0},
        PrivateCase{"WrongLength",
                    {{'D', 1040, Bytes{0, 3, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8}}},
                    0,
                    {},
                    0,
                    0},
        PrivateCase{"Short", {{'D', 1040, PrivateData(3, {1, 2, 3, 4})}}, 0, {}, 0, 0},
        // Any other type is an error.
        PrivateCase{"Type7", {{'D', 1040, PrivateData(7, kBody)}}, TSQ_IE_UNSUPPORTED, {}, 0, 0},
        // Private stream 2 takes the last time stamp of any stream; one
        // that goes back, or comes less than 33 ms after the one before,
        // takes the one before.
        PrivateCase{"Stream2",
                    {{'F', 0, PrivateData(8, kBody)},
                     {'P', 1040, {}},
                     {'F', 0, PrivateData(8, kBody)},
                     {'B', 1060, {}},
                     {'F', 0, PrivateData(8, kBody)},
                     {'B', 1020, {}},
                     {'F', 0, PrivateData(8, kBody)},
                     {'P', 1200, {}},
                     {'F', 0, PrivateData(8, kBody)}},
                    0,
                    {{2, 0x2001, 0, 0, {0}},
                     {2, 0x2001, 40, 0, {2}},
                     {2, 0x2001, 40, 0, {4}},
                     {2, 0x2001, 40, 0, {6}},
                     {2, 0x2001, 200, 0, {8}}},
                    0,
                    0}),
    [](const testing::TestParamInfo<PrivateCase>& i) { return std::string(i.param.name); });

TEST(Mpeg2Splitter, PrivateDataBeforeTheFirstPictureIsDropped) {
  std::vector<Bytes> payloads;
  const Bytes file = WriteOwnPs({{'D', 0, PrivateData(8, kBody)}, {'A', 0, kSound}, {'I', 40, {}}},
                                OwnPsOptions{}, &payloads);
  const auto frames = SplitAll(TSQ_FORMAT_PS, file, 1 << 20);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frameType, TSQ_FRAME_I);
}

// The capture time: set by an I picture, advanced by later pictures with
// every carry of the calendar.
struct CalendarCase {
  uint16_t start[7];
  uint32_t later;  // ms after the I picture
  uint16_t expect[8];
};

class OwnPsCaptureTime : public testing::TestWithParam<CalendarCase> {};

TEST_P(OwnPsCaptureTime, AdvancesWithThePictures) {
  const CalendarCase& c = GetParam();
  OwnPsOptions o;
  std::copy(c.start, c.start + 7, o.capture);
  o.interlaced = true;
  std::vector<Bytes> payloads;
  const Bytes file = WriteOwnPs({{'I', 500, {}}, {'P', 500 + c.later, {}}}, o, &payloads);
  const auto frames = SplitAll(TSQ_FORMAT_PS, file, 1 << 20);
  ASSERT_EQ(frames.size(), 2u);
  const uint16_t first[8] = {c.start[0], c.start[1], 0, c.start[2], c.start[3], c.start[4], c.start[5], c.start[6]};
  EXPECT_EQ(std::memcmp(frames[0].f.captureTime, first, sizeof first), 0);
  std::vector<uint16_t> got(frames[1].f.captureTime, frames[1].f.captureTime + 8);
  EXPECT_EQ(got, std::vector<uint16_t>(c.expect, c.expect + 8));
  // The video descriptor's flag is the interlace flag; the frame numbers
  // of the pack headers count from the first one.
  EXPECT_EQ(frames[1].f.field, 1);
  EXPECT_EQ(frames[0].f.numberOrFormat, 100u);
  EXPECT_EQ(frames[1].f.numberOrFormat, 101u);
  EXPECT_EQ(frames[1].f.relativeNumber, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, OwnPsCaptureTime,
    testing::Values(CalendarCase{{2016, 2, 28, 23, 59, 59, 900}, 120, {2016, 2, 0, 29, 0, 0, 0, 20}},   // leap year
                    CalendarCase{{2015, 2, 28, 23, 59, 59, 900}, 120, {2015, 3, 0, 1, 0, 0, 0, 20}},
                    CalendarCase{{2100, 2, 28, 23, 59, 59, 900}, 120, {2100, 3, 0, 1, 0, 0, 0, 20}},   // no leap year
                    CalendarCase{{2000, 2, 28, 23, 59, 59, 900}, 120, {2000, 2, 0, 29, 0, 0, 0, 20}},  // a leap year
                    CalendarCase{{2019, 12, 31, 23, 59, 59, 999}, 1, {2020, 1, 0, 1, 0, 0, 0, 0}},
                    CalendarCase{{2020, 4, 30, 10, 58, 30, 500}, 90000, {2020, 4, 0, 30, 11, 0, 0, 500}},
                    CalendarCase{{2020, 6, 30, 23, 0, 0, 0}, 3600000, {2020, 7, 0, 1, 0, 0, 0, 0}}));

// The older H.264 frames: the flags word of the picture block header marks
// a field picture.
TEST(Mpeg2Splitter, OlderH264FieldPictureFlag) {
  CTSMuxer m;
  Bytes file;
  for (uint32_t n = 0; n < 3; ++n) {
    Bytes frame(20 + 40, 0x21);
    frame[0] = 0x03;
    frame[1] = 0x10;  // an I picture block
    std::fill(frame.begin() + 2, frame.begin() + 16, 0);
    frame[8] = n == 1 ? 0x20 : 0;
    frame[16] = 40;
    frame[17] = frame[18] = frame[19] = 0;
    TsqMuxFrame f{};
    f.systemFormat = TSQ_FORMAT_TS;
    f.videoCodec = TSQ_VIDEO_H264_OLD;
    f.frameType = TSQ_FRAME_I;
    f.timeStamp = 40 * n;
    f.width = 352;
    f.height = 288;
    f.frameRate = 25;
    ASSERT_EQ(m.InputFrame(&f, frame.data(), uint32_t(frame.size())), TSQ_IE_OK);
    TsqMuxOutput out{};
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(m.GetOutput(&out, &data, &len), TSQ_IE_OK);
    file.insert(file.end(), data, data + len);
  }
  const auto frames = SplitAll(TSQ_FORMAT_TS, file, 1 << 20);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].f.field, 0);
  EXPECT_EQ(frames[1].f.field, 1);
  EXPECT_EQ(frames[2].f.field, 0);
}

// A transport stream carries private data in the program's private stream
// (stream id 0xBD): the same frames as in a program stream.
TEST(Mpeg2Splitter, TransportStreamPrivateData) {
  TsPackerParam param{};
  param.streamFlags = 7;
  param.maxPesSize = 5120;
  param.videoType = 0x02;
  param.audioType = 0x90;
  param.descriptorFlags = 0x0D;
  param.video.width = 352;
  param.video.height = 288;
  param.video.frameDuration = 3600;
  param.audio.sampleRate = 8000;
  uint32_t size = 0;
  ASSERT_EQ(TsPacker_GetMemSize(&size), media::kOk);
  std::vector<uint64_t> memory(size / 8 + 1);
  void* packer = nullptr;
  ASSERT_EQ(TsPacker_Create(memory.data(), size, &param, &packer), media::kOk);
  const std::vector<Unit> units = {{'I', 1000, {}}, {'D', 1060, PrivateData(3, kBody)}, {'P', 1040, {}},
                                   {'D', 1080, PrivateData(8, kBody)}, {'B', 1020, {}}};
  Bytes file, room(1 << 16);
  for (const Unit& u : units) {
    const Bytes data = u.what == 'D' ? u.data : Picture(u.what == 'I' ? 1 : u.what == 'P' ? 2 : 3, uint8_t(u.ms));
    TsPackerFrame f{};
    f.kind = u.what == 'I' ? 3 : u.what == 'P' ? 1 : u.what == 'B' ? 0 : 5;
    f.key = f.kind == 3;
    f.pcr = f.pts = u.ms * 45;
    f.stamp.mark = kTsqCompanyMark;
    f.stamp.year = 2016;
    f.data = data.data();
    f.length = uint32_t(data.size());
    f.out = room.data();
    f.capacity = uint32_t(room.size());
    ASSERT_EQ(TsPacker_InputFrame(packer, &f), media::kOk);
    file.insert(file.end(), room.begin(), room.begin() + f.written);
  }
  const auto frames = SplitAll(TSQ_FORMAT_TS, file, 1 << 20);
  std::vector<std::pair<uint32_t, uint32_t>> got;  // type, ms
  for (const Out& o : frames) got.emplace_back(o.frameType, o.ms);
  const std::vector<std::pair<uint32_t, uint32_t>> expect = {
      {TSQ_FRAME_I, 1000}, {0x3001, 60}, {TSQ_FRAME_P, 1040}, {0x2001, 80}, {TSQ_FRAME_B, 1020}};
  EXPECT_EQ(got, expect);
  ASSERT_EQ(frames.size(), expect.size());
  EXPECT_TRUE(frames[1].bytes == PrivateData(3, kBody));
  EXPECT_EQ(frames[1].f.relativeNumber, 0x2211u);
  EXPECT_TRUE(frames[3].bytes == Bytes(kBody.begin(), kBody.end()));
}

// ---------------------------------------------------------------------------
// G.726 of stream type 0x96 in a plain program stream (a stream map, MPEG-2
// picture headers, no descriptors of the own devices): nothing names its bit
// rate, so the packets' payload against their times tells it, and where they
// cannot, the sound goes out at the 16 kbit/s the own devices write.

void PutPes(Bytes* out, uint8_t id, uint32_t pts90, const Bytes& payload) {
  Bytes b = {0, 0, 1, id, 0, 0, 0x80, 0x80, 5,
             uint8_t(0x21 | (pts90 >> 29 & 0x0E)), uint8_t(pts90 >> 22), uint8_t(pts90 >> 14 | 1),
             uint8_t(pts90 >> 7), uint8_t(pts90 << 1 | 1)};
  b.insert(b.end(), payload.begin(), payload.end());
  b[4] = uint8_t((b.size() - 6) >> 8);
  b[5] = uint8_t(b.size() - 6);
  out->insert(out->end(), b.begin(), b.end());
}

// 2 s of I pictures every 40 ms; sound packets of `bytes` every `ms` (or
// 50 times as much in one packet when ms is 0), each before the picture of
// its time. *soundBytes: the sound written.
Bytes G726ProgramStream(size_t bytes, uint32_t ms, size_t* soundBytes) {
  Bytes out = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8,
               0, 0, 1, 0xBC, 0, 18, 0x80, 0x01, 0, 0, 0, 8, 0x02, 0xE0, 0, 0, 0x96, 0xC0, 0, 0, 0, 0, 0, 0};
  uint32_t sound = 0;
  for (uint32_t t = 0; t < 2000; t += 40) {
    for (; ms ? sound <= t && sound < 2000 : sound == 0; sound += ms ? ms : 1) {
      PutPes(&out, 0xC0, sound * 90, Bytes(ms ? bytes : bytes * 50, uint8_t(sound)));
      *soundBytes += ms ? bytes : bytes * 50;
    }
    PutPes(&out, 0xE0, t * 90, Picture(1, uint8_t(t)));
  }
  return out;
}

TEST(Mpeg2Splitter, G726BitRateFromThePacketsTimes) {
  const struct {
    size_t bytes;
    uint32_t ms;
    uint32_t named;  // by the stream's description
    uint32_t rate;   // of every sound frame
  } cases[] = {
      {80, 40, 0, 16000}, {60, 20, 0, 24000}, {160, 40, 0, 32000}, {200, 40, 0, 40000},
      {160, 40, 24000, 24000},  // a named rate stands
      {160, 0, 0, 16000},       // one packet: nothing to measure
      {150, 40, 0, 16000},      // 30 kbit/s is no G.726 rate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes every " << c.ms << " ms, named " << c.named);
    size_t written = 0;
    const Bytes file = G726ProgramStream(c.bytes, c.ms, &written);
    for (const size_t chunk : {size_t{1} << 20, size_t{333}}) {
      CMPEG2Splitter s;
      TsqStreamDesc desc{};
      desc.systemFormat = TSQ_FORMAT_PS;
      desc.audioBitrate = c.named;
      std::vector<Out> frames;
      // The splitter of SplitAll takes no description; this one names a rate.
      auto take = [&] {
        TsqSplitFrame f{};
        uint8_t* data = nullptr;
        int len = 0;
        while (s.GetFrame(&f, &data, &len) == TSQ_IE_OK) frames.push_back({f.kind, 0, f.timeStamp, f.codec, 0, 0, 0, Bytes(data, data + len), f});
      };
      Bytes buffer;
      for (size_t at = 0; at < file.size(); at += chunk) {
        buffer.insert(buffer.end(), file.begin() + long(at), file.begin() + long(std::min(file.size(), at + chunk)));
        int left = 0;
        uint32_t r;
        do {
          r = s.InputData(&desc, buffer.data(), int(buffer.size()), &left);
          buffer.erase(buffer.begin(), buffer.end() - left);
          take();
        } while (r == TSQ_IE_OK && !buffer.empty());
      }
      while (s.Flush()) take();
      size_t soundBytes = 0, pictures = 0;
      uint32_t lastMs = 0;
      for (const Out& o : frames) {
        if (o.kind == 0) {
          ++pictures;
          continue;
        }
        ASSERT_EQ(o.kind, 1u);
        EXPECT_EQ(o.codec, uint32_t{TSQ_AUDIO_G726_A});
        EXPECT_EQ(o.f.extraOrBitrate, c.rate);
        EXPECT_GE(o.ms, lastMs) << "sound in order";
        lastMs = o.ms;
        soundBytes += o.bytes.size();
      }
      EXPECT_GT(pictures, 0u) << "the sound waits for the first picture";
      // All the sound, also what waited for its rate.
      EXPECT_EQ(soundBytes, written);
    }
  }
}

}  // namespace
