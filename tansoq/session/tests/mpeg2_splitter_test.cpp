// The MPEG-2 program and transport stream splitter: ffmpeg's streams give the
// pictures and times of ffmpeg's own demultiplexing and the same sound bytes;
// the streams of our muxers give back what went in; cut, shifted and damaged
// input resynchronises and still ends; the own devices' video description
// with a frame period of 0 reads as an unknown rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mux/mpeg_muxers.h"
#include "session/mpeg2_splitter.h"
#include "studio_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Out {
  uint32_t kind, frameType, ms, codec;
  uint16_t width, height;
  float rate;
  Bytes bytes;
};

// Feeds bytes in chunks as the push worker does (what is left over goes in
// again in front of the next chunk), takes every frame, and flushes at the
// end. *resyncs receives the splitter's count.
std::vector<Out> SplitAll(uint32_t format, const Bytes& in, size_t chunk, uint32_t* resyncs = nullptr) {
  CMPEG2Splitter s;
  TsqStreamDesc desc{};
  desc.systemFormat = format;
  std::vector<Out> out;
  auto take = [&]() {
    TsqSplitFrame f{};
    uint8_t* data = nullptr;
    int len = 0;
    while (s.GetFrame(&f, &data, &len) == TSQ_IE_OK) {
      Out o{f.kind, f.frameType, f.timeStamp, f.codec, f.width, f.height, 0, Bytes(data, data + len)};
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
      // its time; in MPEG-2 video, whose pictures without a time of their
      // own take the one their temporal reference gives, no two pictures
      // share a time.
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
      std::vector<uint32_t> shown;
      for (const std::string& v : video) shown.push_back(uint32_t(std::stoul(v.substr(0, v.find(',')))));
      std::sort(shown.begin(), shown.end());
      if (c.videoCodec == TSQ_VIDEO_MPEG2) {
        EXPECT_TRUE(std::adjacent_find(shown.begin(), shown.end()) == shown.end()) << "two pictures at one time";
      }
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
  CTSMuxer m;
  Bytes file;
  const Bytes noBlock(100, 0x33);
  for (uint32_t n = 0; n < 3; ++n) {
    TsqMuxFrame f{};
    f.systemFormat = TSQ_FORMAT_TS;
    f.videoCodec = TSQ_VIDEO_H264_OLD;
    f.frameType = TSQ_FRAME_I;
    f.timeStamp = 40 * n;
    ASSERT_EQ(m.InputFrame(&f, noBlock.data(), uint32_t(noBlock.size())), TSQ_IE_OK);
    TsqMuxOutput out{};
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(m.GetOutput(&out, &data, &len), TSQ_IE_OK);
    file.insert(file.end(), data, data + len);
  }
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

}  // namespace
