// Stream inspection of sessions: the block tests in their order, the media
// header of a pushed source, and files of the media set described as ffprobe
// describes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/own_container.h"
#include "session/media_probe.h"
#include "session/tsq_records.h"
#include "studio_test.h"
#include "tansoq.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Containers(const std::string& name) { return studio_test::MediaPath("containers/" + name); }

Bytes Head(const std::string& path, size_t n) {
  Bytes b = studio_test::ReadBytes(path);
  if (b.size() > n) b.resize(n);
  return b;
}

Bytes MediaHeader(uint16_t format, uint16_t video, uint16_t audio, uint8_t channels, uint32_t rate) {
  formats::OwnMediaHeader h{};
  h.magic = formats::kMediaHeaderMagic;
  h.systemFormat = format;
  h.videoCodec = video;
  h.audioCodec = audio;
  h.channels = channels;
  h.bitsPerSample = 16;
  h.sampleRate = rate;
  Bytes b(formats::kMediaHeaderSize);
  formats::WriteMediaHeader(h, b.data());
  return b;
}

TEST(MediaProbe, BlocksAreRecognisedInOrder) {
  Bytes mp4Words(64, 0x55);
  std::memcpy(mp4Words.data() + 3, "ftyp", 4);
  std::memcpy(mp4Words.data() + 40, "mdat", 4);
  Bytes onlyFtyp = mp4Words;
  std::memcpy(onlyFtyp.data() + 40, "moov", 4);
  const Bytes rtpG711A = {0x80, 0x08, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xD5, 0xD5};
  const Bytes rtpDynamic = {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  const Bytes rtpVersion1 = {0x40, 0x08, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    Bytes block;
    int result;
    uint32_t format, video, audio;
  };
  const Case cases[] = {
      {"transport stream", Head(Containers("ts_h264_aac.ts"), 65536), 0, 3, TSQ_VIDEO_H264, TSQ_AUDIO_AAC},
      {"program stream", Head(Containers("ps_h264_mp2.mpg"), 65536), 0, 2, TSQ_VIDEO_H264, TSQ_AUDIO_MPEG},
      {"AVI", Head(Containers("avi_h264_pcm.avi"), 65536), 0, 7, TSQ_VIDEO_H264, 0x1000},
      {"MP4 words without boxes", mp4Words, 0, 5, 0, 0},
      {"ftyp without mdat", onlyFtyp, 1, 0, 0, 0},
      {"RTP A-law", rtpG711A, 0, 4, 0, TSQ_AUDIO_G711A},
      {"RTP H.264", rtpDynamic, 0, 4, TSQ_VIDEO_H264, 0},
      {"RTP version 1", rtpVersion1, 1, 0, 0, 0},
      {"bare media header", MediaHeader(5, 0x100, 0x7111, 1, 8000), 0, 4, TSQ_VIDEO_H264, TSQ_AUDIO_G711A},
      {"noise", Bytes(2048, 0x33), 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.block.empty());
    media::ProbeMediaInfo s;
    ASSERT_EQ(ProbeMediaBlock(c.block.data(), c.block.size(), &s), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(s.container, c.format);
    EXPECT_EQ(s.videoCount, 1u);
    EXPECT_EQ(s.audioCount, 1u);
    EXPECT_EQ(s.video[0].codec, c.video);
    EXPECT_EQ(s.audio[0].codec, c.audio);
    EXPECT_EQ(s.audio[0].bitRate, 0u);
    EXPECT_EQ(s.privateCount, 0u);
  }
  media::ProbeMediaInfo s;
  EXPECT_EQ(ProbeMediaBlock(mp4Words.data(), mp4Words.size(), nullptr), 1);
  EXPECT_EQ(ProbeMediaBlock(nullptr, 10, &s), static_cast<int>(TSQ_IE_BAD_ARG));
  EXPECT_EQ(ProbeMediaBlock(mp4Words.data(), 0, &s), static_cast<int>(TSQ_IE_BAD_ARG));
}

TEST(MediaProbe, MediaHeadersDescribeAPushedSource) {
  CMediaProbe probe;
  TsqSourceDesc d;
  const Bytes g711 = MediaHeader(4, TSQ_VIDEO_H264_OLD, TSQ_AUDIO_G711U, 1, 8000);
  EXPECT_EQ(probe.ParseHeader(g711.data(), 39, &d), TSQ_IE_BAD_ARG);
  EXPECT_EQ(probe.ParseHeader(nullptr, 40, &d), TSQ_IE_BAD_ARG);
  ASSERT_EQ(probe.ParseHeader(g711.data(), g711.size(), &d), TSQ_IE_OK);
  EXPECT_EQ(d.systemFormat, TSQ_FORMAT_RTP);
  EXPECT_EQ(d.videoCount, 1u);
  EXPECT_EQ(d.video[0].codec, TSQ_VIDEO_H264);  // the older H.264 travels as H.264
  EXPECT_EQ(d.video[0].payloadType, 96);
  EXPECT_EQ(d.audioCount, 1u);
  EXPECT_EQ(d.audio[0].codec, TSQ_AUDIO_G711U);
  EXPECT_EQ(d.audio[0].payloadType, 0);
  EXPECT_EQ(d.audio[0].channels, 1);
  EXPECT_EQ(d.audio[0].sampleRate, 8000u);
  EXPECT_EQ(d.audio[0].streamIndex, 0);
  // G.729 and G.723.1 travel under their static payload types; sound that
  // RTP cannot carry here (AMR has no payload type of its own) is refused.
  const Bytes g729 = MediaHeader(4, TSQ_VIDEO_H264, TSQ_AUDIO_G729, 1, 8000);
  ASSERT_EQ(probe.ParseHeader(g729.data(), g729.size(), &d), TSQ_IE_OK);
  EXPECT_EQ(d.audio[0].payloadType, 18);
  const Bytes g7231 = MediaHeader(4, TSQ_VIDEO_H264, TSQ_AUDIO_G7231, 1, 8000);
  ASSERT_EQ(probe.ParseHeader(g7231.data(), g7231.size(), &d), TSQ_IE_OK);
  EXPECT_EQ(d.audio[0].payloadType, 4);
  const Bytes amr = MediaHeader(4, TSQ_VIDEO_H264, TSQ_AUDIO_AMR, 1, 8000);
  EXPECT_EQ(probe.ParseHeader(amr.data(), amr.size(), &d), TSQ_IE_UNSUPPORTED);
  // A header with nothing behind it yet describes the format it names.
  for (uint16_t format : {TSQ_FORMAT_BLOCK, TSQ_FORMAT_PS, TSQ_FORMAT_TS}) {
    const Bytes named = MediaHeader(format, TSQ_VIDEO_H264, TSQ_AUDIO_G711A, 1, 8000);
    ASSERT_EQ(probe.ParseHeader(named.data(), named.size(), &d), TSQ_IE_OK);
    EXPECT_EQ(d.systemFormat, format);
    EXPECT_EQ(d.audio[0].payloadType, 0);
  }
  const Bytes noise(64, 0x33);
  EXPECT_EQ(probe.ParseHeader(noise.data(), noise.size(), &d), TSQ_IE_UNSUPPORTED);
}

TEST(MediaProbe, FilesAreDescribedAsFfprobeSeesThem) {
  struct Case {
    const char* name;
    uint32_t format, video;
    uint16_t width, height;
    float rate;
    uint32_t frames, duration, audio;
    uint16_t channels;
    uint32_t sampleRate;
  };
  // ffprobe: mp4_2997 320x240 30000/1001, 60 frames, 2.002 s, AAC mono 48 kHz;
  // avi_h264_pcm 320x240 25/1, 50 frames, 2.0 s, PCM stereo 44.1 kHz.
  const Case cases[] = {
      {"mp4_2997.mp4", 5, TSQ_VIDEO_H264, 320, 240, static_cast<float>(30000.0 / 1001), 60, 2, TSQ_AUDIO_AAC, 1, 48000},
      {"avi_h264_pcm.avi", 7, TSQ_VIDEO_H264, 320, 240, 25.0f, 50, 2, 0x1000, 2, 44100},
      // ts_h264_aac 320x240 25/1, 50 frames, 2.0 s, AAC mono 44.1 kHz.
      {"ts_h264_aac.ts", 3, TSQ_VIDEO_H264, 320, 240, 25.0f, 50, 2, TSQ_AUDIO_AAC, 1, 44100},
  };
  CMediaProbe probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsqSourceDesc d;
    uint32_t frames = 99;
    ASSERT_EQ(probe.ProbeFile(Containers(c.name).c_str(), &d, &frames), TSQ_IE_OK);
    EXPECT_EQ(d.systemFormat, c.format);
    ASSERT_EQ(d.videoCount, 1u);
    EXPECT_EQ(d.video[0].codec, c.video);
    if (c.width) {
      EXPECT_EQ(d.video[0].width, c.width);
      EXPECT_EQ(d.video[0].height, c.height);
    }
    EXPECT_EQ(d.video[0].frameRate, c.rate);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(d.duration, c.duration);
    ASSERT_EQ(d.audioCount, 1u);
    EXPECT_EQ(d.audio[0].codec, c.audio);
    if (c.channels) {
      EXPECT_EQ(d.audio[0].channels, c.channels);
      EXPECT_EQ(d.audio[0].sampleRate, c.sampleRate);
    }
    EXPECT_EQ(d.audio[0].streamIndex, 1);
    EXPECT_EQ(d.privateCount, 0u);
  }
  studio_test::TempDir dir;
  // A transport-stream start shorter than 1024 bytes is not a stream.
  const Bytes shortTs = Head(Containers("ts_h264_aac.ts"), 1000);
  ASSERT_TRUE(studio_test::WriteBytes(dir.File("short.ts"), shortTs));
  TsqSourceDesc d;
  EXPECT_EQ(probe.ProbeFile(dir.File("short.ts").c_str(), &d, nullptr), TSQ_IE_UNSUPPORTED);
  EXPECT_EQ(probe.ProbeFile(dir.File("missing.mp4").c_str(), &d, nullptr), TSQ_IE_UNSUPPORTED);
}

}  // namespace
