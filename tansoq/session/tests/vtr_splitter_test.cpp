// The own block-stream splitter: streams from the own muxer read back frame by
// frame with their bytes and times, the older file headers, the group rules
// (block counts, truncated groups, damage, resolution codes of either video
// standard) and the frames of video and sound groups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/own_container.h"
#include "mux/vtr_muxer.h"
#include "session/vtr_splitter.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Out {
  TsqSplitFrame f;
  Bytes data;
};

TsqStreamDesc Desc(uint32_t standard = 0, uint16_t video = TSQ_VIDEO_H264, uint16_t audio = TSQ_AUDIO_AAC) {
  TsqStreamDesc d{};
  d.systemFormat = TSQ_FORMAT_BLOCK;
  d.videoCodec = video;
  d.audioCodec = audio;
  d.reserved = standard;
  d.channels = 1;
  d.bitsPerSample = 16;
  d.sampleRate = 44100;
  d.audioBitrate = 64000;
  return d;
}

// What the push worker does with a byte stream: the bytes the splitter took
// are gone, every frame of each group is taken; split in pieces of step
// bytes to show that groups across pieces are waited for.
std::vector<Out> Split(CVTRSplitter& s, const Bytes& stream, const TsqStreamDesc& desc, size_t step = 0) {
  std::vector<Out> frames;
  Bytes pending;
  size_t fed = 0;
  for (;;) {
    const size_t piece = step ? step : stream.size();
    if (fed < stream.size()) {
      const size_t n = std::min(piece, stream.size() - fed);
      pending.insert(pending.end(), stream.begin() + fed, stream.begin() + fed + n);
      fed += n;
    }
    int remainder = 0;
    const uint32_t r = s.InputData(&desc, pending.data(), static_cast<int>(pending.size()), &remainder);
    EXPECT_TRUE(remainder >= 0 && static_cast<size_t>(remainder) <= pending.size());
    pending.erase(pending.begin(), pending.end() - remainder);
    if (r == TSQ_IE_MORE_DATA) {
      if (fed == stream.size()) break;
      continue;
    }
    EXPECT_EQ(r, TSQ_IE_OK);
    for (;;) {
      Out o{};
      uint8_t* d = nullptr;
      int len = 0;
      const uint32_t g = s.GetFrame(&o.f, &d, &len);
      if (g == TSQ_IE_NOT_READY) break;
      if (g != TSQ_IE_OK) continue;
      o.data.assign(d, d + len);
      frames.push_back(o);
    }
  }
  return frames;
}

Bytes Payload(uint8_t seed, size_t n, bool startCode = true) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  if (startCode && n >= 4) b[0] = b[1] = b[2] = 0, b[3] = 1;
  return b;
}

// A group written field by field.
Bytes Group(uint32_t kind, uint32_t frameType, uint32_t number, uint32_t stamp, uint32_t resolution,
            const std::vector<std::pair<uint16_t, Bytes>>& blocks, uint32_t rateField = 0x1019,
            int declared = -1) {
  Bytes b(48);
  formats::OwnGroupHeader g{};
  g.start = 1;
  g.frameNumber = 0x1000 + number;
  g.timeStamp = stamp;
  g.kind = kind;
  g.blockCount = 0x1000 + (declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(blocks.size()));
  g.resolution = resolution;
  g.frameType = frameType;
  g.frameRate = rateField;
  formats::WriteGroupHeader(g, b.data());
  for (const auto& blk : blocks) {
    Bytes h(20);
    formats::StoreLE16(h.data(), blk.first);
    formats::StoreLE32(h.data() + 16, static_cast<uint32_t>(blk.second.size()));
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), blk.second.begin(), blk.second.end());
  }
  return b;
}

constexpr uint32_t kCif = 352 | 288u << 16;

// The muxer's packets read back: every frame's bytes, kind and type, and
// its time within the 1/64 s of the stored field (the group time's base
// taken off again).
TEST(VtrSplitter, MuxerStreamReadsBack) {
  struct Sent {
    uint32_t type, ms;
    Bytes bytes;
  };
  std::vector<Sent> sent;
  for (uint32_t n = 0; n < 30; ++n) {
    sent.push_back({n % 10 == 0 ? TSQ_FRAME_I : TSQ_FRAME_P, n * 40, Payload(static_cast<uint8_t>(n), 300 + n * 37)});
    sent.push_back({TSQ_FRAME_AUDIO, static_cast<uint32_t>(n * 23.22), Payload(static_cast<uint8_t>(n + 100), 150, false)});
  }
  Bytes stream(40, 0);
  std::memcpy(stream.data(), "IMTV", 4);
  stream[8] = 1;
  CVTRMuxer m;
  uint32_t video = 0, audio = 0;
  for (const Sent& s : sent) {
    TsqMuxFrame f{};
    f.systemFormat = TSQ_FORMAT_BLOCK;
    f.videoCodec = TSQ_VIDEO_H264;
    f.frameType = s.type;
    f.timeStamp = s.ms;
    f.frameNumber = s.type == TSQ_FRAME_AUDIO ? audio++ : video++;
    f.width = 640;
    f.height = 360;
    f.frameRate = 25.0f;
    ASSERT_EQ(m.InputFrame(&f, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())), TSQ_IE_OK);
    TsqMuxOutput out{};
    const uint8_t* p = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(m.GetOutput(&out, &p, &len), TSQ_IE_OK);
    stream.insert(stream.end(), p, p + len);
  }
  for (size_t step : {size_t{0}, size_t{97}}) {
    SCOPED_TRACE(step);
    CVTRSplitter s;
    const std::vector<Out> got = Split(s, stream, Desc(), step);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const TsqSplitFrame& f = got[i].f;
      EXPECT_EQ(got[i].data, sent[i].bytes);
      EXPECT_EQ(f.frameType, sent[i].type);
      // Stored to the nearest 1/64 s and read back: at most half a tick off.
      EXPECT_LE(f.timeStamp, sent[i].ms + 8);
      EXPECT_LE(sent[i].ms, f.timeStamp + 8);
      if (sent[i].type == TSQ_FRAME_AUDIO) {
        EXPECT_EQ(f.kind, 1u);
        EXPECT_EQ(f.codec, TSQ_AUDIO_AAC);
        EXPECT_EQ(f.rateBits, 44100u);
        EXPECT_EQ(f.numberOrFormat, 1u | 16u << 16);
      } else {
        EXPECT_EQ(f.kind, 0u);
        EXPECT_EQ(f.codec, TSQ_VIDEO_H264);  // the payloads start with a start code
        EXPECT_EQ(f.width, 640);
        EXPECT_EQ(f.height, 360);
        EXPECT_EQ(f.numberOrFormat, i / 2);
        float rate = 0;
        std::memcpy(&rate, &f.rateBits, sizeof rate);
        EXPECT_EQ(rate, 25.0f);
      }
    }
  }
}

// The group rules, each on a small stream.
TEST(VtrSplitter, GroupsAsTheyAreRead) {
  const Bytes ip = Group(0x1000, 0x1001, 5, 0x1000 + 64, kCif,
                         {{0x1003, Payload(1, 400)}, {0x1004, Payload(2, 200)}, {0x1004, Payload(3, 100)}});
  Bytes sound;
  {
    std::vector<std::pair<uint16_t, Bytes>> blocks;
    for (uint8_t i = 0; i < 6; ++i) blocks.push_back({0x1001, Payload(i, 80, false)});
    sound = Group(0x1001, 0x1006, 9, 0x1000 + 128, 0, blocks, 0x1000);
  }
  // A group of three blocks cut short after its first: the next group
  // starts where its second block header should be.
  const Bytes cut = Group(0x1000, 0x1003, 6, 0x1000 + 70, kCif, {{0x1004, Payload(4, 90)}}, 0x1019, 3);
  const Bytes after = Group(0x1000, 0x1003, 7, 0x1000 + 72, kCif, {{0x1004, Payload(5, 60)}});
  Bytes header(40, 0);
  std::memcpy(header.data(), "4HTV", 4);

  struct Case {
    const char* name;
    Bytes stream;
    TsqStreamDesc desc;
    std::vector<uint32_t> types, times;
    std::vector<size_t> lengths;
    uint32_t width, height, extra;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  const Bytes garbage = {0x01, 0x00, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0x33, 0x44, 0x55};
  const Bytes pal1006 = Group(0x1000, 0x1001, 1, 0x1000, 0x1006, {{0x1003, Payload(6, 50)}});
  const Bytes code1001 = Group(0x1000, 0x1001, 1, 0x1000, 0x1001, {{0x1003, Payload(7, 50)}});
  const Case cases[] = {
      {"older file header, three-block video group", cat({header, ip}), Desc(), {0x1001}, {1000}, {ip.size() - 68},
       352, 288, 2},
      {"six sound blocks 40 ms apart", sound, Desc(), {0x1006, 0x1006, 0x1006, 0x1006, 0x1006, 0x1006},
       {2000, 2040, 2080, 2120, 2160, 2200}, {80, 80, 80, 80, 80, 80}, 0, 0, 0},
      {"truncated group before a whole one", cat({cut, after}), Desc(), {0x1003 - 2, 0x1003}, {1094, 1125},
       {90, 60}, 352, 288, 0},
      {"garbage between groups", cat({garbage, after, garbage, after}), Desc(), {0x1003, 0x1003}, {1125, 1125},
       {60, 60}, 352, 288, 0},
      {"code 0x1006 with PAL", cat({pal1006, after}), Desc(0x1001), {0x1003}, {1125}, {60}, 352, 288, 0},
      {"code 0x1006 with NTSC", pal1006, Desc(0x1002), {0x1001}, {0}, {50}, 320, 240, 0},
      {"a code without a standard reads as PAL", code1001, Desc(0), {0x1001}, {0}, {50}, 352, 288, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVTRSplitter s;
    const std::vector<Out> got = Split(s, c.stream, c.desc);
    ASSERT_EQ(got.size(), c.types.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].f.frameType, c.types[i]) << i;
      EXPECT_EQ(got[i].f.timeStamp, c.times[i]) << i;
      EXPECT_EQ(got[i].data.size(), c.lengths[i]) << i;
      if (got[i].f.kind == 0) {
        EXPECT_EQ(got[i].f.width, c.width);
        EXPECT_EQ(got[i].f.height, c.height);
        EXPECT_EQ(got[i].f.extraOrBitrate, c.extra);
      }
    }
  }
}

// Data cut inside a group is kept for the next call; a group announcing
// more than the source reader can hold is damage, not waited for; the flavour
// found in the first video payload stays.
TEST(VtrSplitter, IncompleteOversizedAndFlavour) {
  const Bytes g = Group(0x1000, 0x1001, 0, 0x1000, kCif, {{0x1003, Payload(1, 500)}});
  CVTRSplitter s;
  const TsqStreamDesc d = Desc();
  int remainder = -1;
  Bytes half(g.begin(), g.begin() + 200);
  half.insert(half.begin(), 5, 0x99);
  EXPECT_EQ(s.InputData(&d, half.data(), static_cast<int>(half.size()), &remainder), TSQ_IE_MORE_DATA);
  EXPECT_EQ(remainder, 200);
  EXPECT_EQ(s.InputData(&d, nullptr, 0, &remainder), TSQ_IE_BAD_ARG);
  EXPECT_EQ(s.InputData(nullptr, g.data(), 10, &remainder), TSQ_IE_BAD_ARG);

  Bytes huge = Group(0x1000, 0x1001, 0, 0x1000, 4000 | 4000u << 16, {{0x1003, Payload(1, 100)}});
  formats::StoreLE32(huge.data() + 48 + 16, 3000000);  // more than the reader holds, within 4000 x 4000
  const Bytes plain = Group(0x1000, 0x1001, 1, 0x1000, kCif, {{0x1003, Payload(2, 100, false)}});
  Bytes stream = huge;
  stream.insert(stream.end(), plain.begin(), plain.end());
  stream.insert(stream.end(), g.begin(), g.end());
  CVTRSplitter t;
  const std::vector<Out> got = Split(t, stream, d);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].f.codec, TSQ_VIDEO_H264_OLD);  // no start code in the first payload
  EXPECT_EQ(got[1].f.codec, TSQ_VIDEO_H264_OLD);

  // A stream described as the older H.264 gets the blocks with their headers.
  CVTRSplitter u;
  const std::vector<Out> old = Split(u, g, Desc(0, TSQ_VIDEO_H264_OLD));
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].data.size(), g.size() - 48);
  EXPECT_EQ(old[0].f.codec, TSQ_VIDEO_H264);
  // Codecs the format does not carry.
  CVTRSplitter v;
  EXPECT_TRUE(Split(v, g, Desc(0, TSQ_VIDEO_MJPEG)).empty());
}

}  // namespace
