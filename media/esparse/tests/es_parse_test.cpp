// The stream-header parsers on hand-built headers: the fields each one takes,
// the cases where a header is unusable, and that the caller's bytes are never
// changed.
#include <gtest/gtest.h>

#include <string>

#include "studio_test.h"
#include "es_parse.h"
#include "esparse/tests/header_builder.h"

using namespace estest;

namespace {

constexpr uint16_t kUntouched = 0xBEEF;
constexpr float kUntouchedRate = 12.5f;

ES_FRAME_INFO Prefilled() {
  ES_FRAME_INFO info{};
  info.width = info.height = info.frameType = info.interlaced = kUntouched;
  info.reserved = 0x5A;
  info.frameRate = kUntouchedRate;
  return info;
}

// Parses a copy and checks that the parser left the bytes as they were.
int32_t Parse(uint32_t codec, const Bytes& data, ES_FRAME_INFO* info) {
  const Bytes before = data;
  Bytes copy = data;
  const int32_t r = ESParse_GetFrameInfo(codec, copy.data(), static_cast<uint32_t>(copy.size()), info);
  EXPECT_EQ(copy, before) << "the parser changed the caller's bytes";
  return r;
}

// ---------------------------------------------------------------------------
// H.264

struct Sps {
  int profile = 100;
  int chroma = 1;
  int bitDepthMinus8 = 0;
  bool scaling = false;
  int pocType = 0;
  int pocCycle = 0;
  int widthMbs = 22;
  int heightMapUnits = 18;
  bool frameMbsOnly = true;
  bool crop = false;
  int cropBottom = 0;
  bool vui = true;
  bool timing = true;
  uint32_t unitsInTick = 1;
  uint32_t timeScale = 50;
};

bool HasChromaInfo(int profile) {
  for (int p : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}) {
    if (p == profile) return true;
  }
  return false;
}

Bytes SpsNal(const Sps& s) {
  BitWriter w;
  w.u(8, s.profile).u(8, 0).u(8, 40).ue(0);
  if (HasChromaInfo(s.profile)) {
    w.ue(s.chroma);
    if (s.chroma == 3) w.u(1, 0);
    w.ue(s.bitDepthMinus8).ue(s.bitDepthMinus8).u(1, 0).u(1, s.scaling);
    if (s.scaling) {
      for (int i = 0; i < (s.chroma == 3 ? 12 : 8); ++i) {
        w.u(1, 1);
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.se(j % 3 == 0 ? 2 : -1);
      }
    }
  }
  w.ue(0).ue(s.pocType);
  if (s.pocType == 0) w.ue(2);
  if (s.pocType == 1) {
    w.u(1, 0).se(0).se(0).ue(s.pocCycle);
    for (int i = 0; i < s.pocCycle; ++i) w.se(2);
  }
  w.ue(4).u(1, 0).ue(s.widthMbs - 1).ue(s.heightMapUnits - 1).u(1, s.frameMbsOnly);
  if (!s.frameMbsOnly) w.u(1, 1);
  w.u(1, 1).u(1, s.crop);
  if (s.crop) w.ue(0).ue(0).ue(0).ue(s.cropBottom);
  w.u(1, s.vui);
  if (s.vui) {
    w.u(1, 1).u(8, 255).u(16, 4).u(16, 3);  // extended SAR
    w.u(1, 0);                              // overscan
    w.u(1, 1).u(3, 5).u(1, 0).u(1, 1).u(24, 0x010101);
    w.u(1, 1).ue(1).ue(1);  // chroma location
    w.u(1, s.timing);
    if (s.timing) w.u(32, s.unitsInTick).u(32, s.timeScale).u(1, 1);
    w.u(1, 0).u(1, 0).u(1, 0).u(1, 0);
  }
  return Nal({0x67}, w.trailing().bytes());
}

Bytes Pps() { return Nal({0x68}, {0xEE, 0x3C, 0x80}); }

Bytes Slice(uint8_t nalHeader, uint32_t sliceType) {
  BitWriter w;
  w.ue(0).ue(sliceType).ue(0).u(4, 3).u(6, 0x15);
  return Nal({nalHeader}, w.trailing().bytes());
}

Bytes Aud() { return {0, 0, 0, 1, 0x09, 0xF0}; }

TEST(H264Headers, AccessUnitWithAndWithoutSequenceParameterSet) {
  ES_FRAME_INFO info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_H264, Cat({Aud(), SpsNal(Sps{}), Pps(), Slice(0x65, 7)}), &info), ES_OK);
  EXPECT_EQ(info.frameType, ES_FRAME_I);
  EXPECT_EQ(info.width, 352);
  EXPECT_EQ(info.height, 288);
  EXPECT_EQ(info.interlaced, 0);
  EXPECT_EQ(info.reserved, 0);
  EXPECT_FLOAT_EQ(info.frameRate, 25.0f);

  info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_H264, Cat({Aud(), Slice(0x65, 2)}), &info), ES_OK);
  EXPECT_EQ(info.frameType, ES_FRAME_I);
  EXPECT_EQ(info.width, kUntouched);
  EXPECT_EQ(info.height, kUntouched);
  EXPECT_EQ(info.frameRate, kUntouchedRate);

  // Slice types of P and B slices, a three-byte start code (leading bytes
  // that are no start code: DataMustBeginWithAStartCode).
  Bytes p = Slice(0x41, 5);
  p.erase(p.begin());
  info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_H264, p, &info), ES_OK);
  EXPECT_EQ(info.frameType, ES_FRAME_P);
  Bytes b = Cat({Aud(), Slice(0x01, 1)});
  ASSERT_EQ(Parse(ES_CODEC_H264, b, &info), ES_OK);
  EXPECT_EQ(info.frameType, ES_FRAME_B);
}

TEST(H264Headers, FrameRateFromTiming) {
  struct Case {
    bool vui, timing;
    uint32_t unitsInTick, timeScale;
    float rate;
  } cases[] = {
      {true, true, 1, 50, 25.0f},           // 00 00 00 01 in the set: read through the emulation prevention
      {true, true, 1001, 60000, static_cast<float>(60000.0 / 2002)},
      {true, true, 0, 60000, 25.0f},
      {true, false, 0, 0, 0.0f},
      {false, false, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    Sps s;
    s.vui = c.vui;
    s.timing = c.timing;
    s.unitsInTick = c.unitsInTick;
    s.timeScale = c.timeScale;
    const Bytes sps = SpsNal(s);
    if (c.timing && c.unitsInTick == 1) {
      ASSERT_TRUE(HasEmulationPrevention(sps));
    }
    ES_FRAME_INFO info = Prefilled();
    ASSERT_EQ(Parse(ES_CODEC_H264, Cat({sps, Slice(0x65, 7)}), &info), ES_OK);
    EXPECT_FLOAT_EQ(info.frameRate, c.rate) << c.unitsInTick << "/" << c.timeScale;
    EXPECT_EQ(info.width, 352);
  }
}

// Every profile whose sets carry chroma format and bit depths, with and
// without scaling matrices (twelve lists for 4:4:4): the fields after them
// must still be found.
TEST(H264Headers, ProfilesWithChromaFormatAndBitDepth) {
  struct Case {
    int profile, chroma, depth;
    bool scaling;
  } cases[] = {
      {100, 1, 0, false}, {100, 1, 0, true}, {110, 1, 2, false}, {122, 2, 2, true}, {244, 3, 2, false},
      {244, 3, 0, true},  {44, 3, 0, false}, {83, 1, 0, false},  {86, 1, 0, false}, {118, 1, 0, false},
      {128, 1, 0, false}, {138, 1, 0, false}, {139, 3, 0, true}, {134, 1, 2, false}, {135, 1, 2, false},
      {66, 1, 0, false},  {77, 1, 0, false},  {88, 1, 0, false},
  };
  for (const Case& c : cases) {
    Sps s;
    s.profile = c.profile;
    s.chroma = c.chroma;
    s.bitDepthMinus8 = c.depth;
    s.scaling = c.scaling;
    s.widthMbs = 45;
    s.heightMapUnits = 23;
    s.timeScale = 60;
    ES_FRAME_INFO info = Prefilled();
    ASSERT_EQ(Parse(ES_CODEC_H264, Cat({SpsNal(s), Pps(), Slice(0x65, 7)}), &info), ES_OK);
    EXPECT_EQ(info.width, 720) << "profile " << c.profile << " scaling " << c.scaling;
    EXPECT_EQ(info.height, 368) << "profile " << c.profile << " scaling " << c.scaling;
    EXPECT_FLOAT_EQ(info.frameRate, 30.0f) << "profile " << c.profile;
  }
}

TEST(H264Headers, WholeMacroblocksAndFieldCoding) {
  Sps hd;
  hd.widthMbs = 120;
  hd.heightMapUnits = 68;
  hd.crop = true;
  hd.cropBottom = 4;
  ES_FRAME_INFO info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_H264, Cat({SpsNal(hd), Slice(0x65, 7)}), &info), ES_OK);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1088);
  EXPECT_EQ(info.interlaced, 0);

  Sps fields;
  fields.widthMbs = 120;
  fields.heightMapUnits = 34;
  fields.frameMbsOnly = false;
  info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_H264, Cat({SpsNal(fields), Slice(0x65, 7)}), &info), ES_OK);
  EXPECT_EQ(info.height, 1088);
  EXPECT_EQ(info.interlaced, 1);
}

TEST(H264Headers, UnusableHeaders) {
  // A cycle of 17 reference frames: the set is not used, the slice still is.
  Sps cycle;
  cycle.pocType = 1;
  cycle.pocCycle = 17;
  ES_FRAME_INFO info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_H264, Cat({SpsNal(cycle), Slice(0x41, 0)}), &info), ES_OK);
  EXPECT_EQ(info.frameType, ES_FRAME_P);
  EXPECT_EQ(info.width, kUntouched);

  // Only a set: no picture, but the size is written.
  info = Prefilled();
  EXPECT_EQ(Parse(ES_CODEC_H264, SpsNal(Sps{}), &info), ES_ERR_NOT_FOUND);
  EXPECT_EQ(info.width, 352);
  EXPECT_EQ(info.frameType, kUntouched);

  // A set cut off before its picture size writes nothing.
  Bytes cut = SpsNal(Sps{});
  cut.resize(8);
  info = Prefilled();
  EXPECT_EQ(Parse(ES_CODEC_H264, cut, &info), ES_ERR_NOT_FOUND);
  EXPECT_EQ(info.width, kUntouched);
  EXPECT_EQ(info.frameRate, kUntouchedRate);

  // SP and SI slices.
  for (uint32_t type : {3u, 4u, 8u, 9u}) {
    info = Prefilled();
    EXPECT_EQ(Parse(ES_CODEC_H264, Slice(0x41, type), &info), ES_ERR_NOT_FOUND) << type;
    EXPECT_EQ(info.frameType, kUntouched);
  }

  // Too short, or no start code at the beginning.
  EXPECT_EQ(Parse(ES_CODEC_H264, {0, 0, 1, 0x65}, &info), ES_ERR_DATA);
  EXPECT_EQ(Parse(ES_CODEC_H264, {1, 1, 2, 0x65, 0x88, 0x80}, &info), ES_ERR_DATA);
}

TEST(H264Headers, DataMustBeginWithAStartCode) {
  // Each beginning stands before a P slice behind a four-byte start code,
  // which a walk over a wrong beginning would still find.
  const struct {
    Bytes start;
    int32_t result;
  } cases[] = {
      {{}, ES_OK},
      {{0, 0, 1, 0x09, 0xF0}, ES_OK},   // an access unit delimiter behind a three-byte start code
      {{0, 0}, ES_OK},                  // leading zero bytes
      {{0, 1, 0x09, 0xF0}, ES_ERR_DATA},  // one zero byte is no start code
      {{0, 0, 7}, ES_ERR_DATA},
      {{0x12}, ES_ERR_DATA},
      {{0x47, 0x10, 0x01}, ES_ERR_DATA},
      {{0x09, 0xF0}, ES_ERR_DATA},
  };
  for (const auto& c : cases) {
    ES_FRAME_INFO info = Prefilled();
    EXPECT_EQ(Parse(ES_CODEC_H264, Cat({c.start, Slice(0x41, 0)}), &info), c.result)
        << ::testing::PrintToString(c.start);
    EXPECT_EQ(info.frameType, c.result == ES_OK ? ES_FRAME_P : kUntouched);
  }
}

// ---------------------------------------------------------------------------
// H.265

Bytes HevcVps() { return Nal({0x40, 0x01}, {0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0x5D}); }

Bytes HevcSps(uint32_t width, uint32_t height, int subLayersMinus1 = 0, int chroma = 1) {
  BitWriter w;
  w.u(4, 0).u(3, subLayersMinus1).u(1, 1);
  w.u(2, 0).u(1, 0).u(5, 1).u(32, 0x60000000).u(4, 0x9).u(43, 0).u(1, 0);  // general profile
  w.u(8, 93);
  for (int i = 0; i < subLayersMinus1; ++i) w.u(1, 1).u(1, 1);
  if (subLayersMinus1 > 0) {
    for (int i = subLayersMinus1; i < 8; ++i) w.u(2, 0);
  }
  for (int i = 0; i < subLayersMinus1; ++i) w.u(88, 0).u(8, 90);
  w.ue(0).ue(chroma);
  if (chroma == 3) w.u(1, 0);
  w.ue(width).ue(height).u(1, 0).ue(2).ue(2).ue(4);
  return Nal({0x42, 0x01}, w.trailing().bytes());
}

Bytes HevcPps() { return Nal({0x44, 0x01}, {0xC1, 0x72, 0xB4, 0x62, 0x40}); }

Bytes HevcSlice(int type, int layer, bool first, uint32_t sliceType) {
  BitWriter w;
  w.u(1, first);
  if (type >= 16 && type <= 23) w.u(1, 0);
  w.ue(0);
  if (!first) w.u(6, 1);
  w.ue(sliceType).u(9, 0x1A5);
  const uint8_t h0 = static_cast<uint8_t>((type << 1) | (layer >> 5));
  const uint8_t h1 = static_cast<uint8_t>(((layer & 31) << 3) | 1);
  return Nal({h0, h1}, w.trailing().bytes());
}

TEST(HevcHeaders, ParameterSetsAndSlices) {
  // Parameter sets only: success with the size and no picture type. The
  // zero runs of the profile fields carry emulation-prevention bytes.
  const Bytes sps = HevcSps(1920, 1080);
  ASSERT_TRUE(HasEmulationPrevention(sps));
  ES_FRAME_INFO info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_HEVC, Cat({HevcVps(), sps, HevcPps()}), &info), ES_OK);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1080);
  EXPECT_EQ(info.frameType, kUntouched);
  EXPECT_EQ(info.interlaced, kUntouched);
  EXPECT_EQ(info.frameRate, kUntouchedRate);

  // Sub-layer profiles, 4:4:4.
  info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_HEVC, Cat({HevcSps(832, 480, 2, 3), HevcSlice(19, 0, true, 2)}), &info), ES_OK);
  EXPECT_EQ(info.width, 832);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.frameType, ES_FRAME_I);

  struct Case {
    int type, layer;
    bool first;
    uint32_t sliceType;
    int32_t result;
    uint16_t frameType;
  } cases[] = {
      {0, 0, true, 1, ES_OK, ES_FRAME_P},               // TRAIL_N
      {1, 0, true, 0, ES_OK, ES_FRAME_B},               // TRAIL_R
      {21, 0, true, 2, ES_OK, ES_FRAME_I},              // CRA
      {1, 1, true, 1, ES_ERR_NOT_FOUND, kUntouched},    // another layer
      {1, 0, false, 1, ES_ERR_NOT_FOUND, kUntouched},   // second slice segment of a picture
      {1, 0, true, 3, ES_ERR_NOT_FOUND, kUntouched},    // no such slice type
  };
  for (const Case& c : cases) {
    info = Prefilled();
    EXPECT_EQ(Parse(ES_CODEC_HEVC, Cat({HevcPps(), HevcSlice(c.type, c.layer, c.first, c.sliceType)}), &info),
              c.result)
        << "type " << c.type;
    EXPECT_EQ(info.frameType, c.frameType) << "type " << c.type;
  }

  // Must start with a four-byte start code.
  Bytes three = HevcSlice(1, 0, true, 1);
  three.erase(three.begin());
  EXPECT_EQ(Parse(ES_CODEC_HEVC, three, &info), ES_ERR_DATA);
}

// ---------------------------------------------------------------------------
// MPEG-4 Part 2

struct Vol {
  uint32_t resolution = 25;
  bool fixedRate = true;
  uint32_t increment = 1;
  uint32_t width = 352;
  uint32_t height = 288;
  bool interlaced = false;
  uint32_t shape = 0;
};

Bytes VolHeader(const Vol& v) {
  BitWriter w;
  w.u(1, 0).u(8, 1).u(1, 1).u(4, 2).u(3, 1);  // object layer identifier present
  w.u(4, 15).u(8, 12).u(8, 11);                // extended pixel aspect ratio
  w.u(1, 1).u(2, 1).u(1, 1).u(1, 1);            // control parameters with VBV:
  w.u(15, 100).u(1, 1).u(15, 200).u(1, 1).u(15, 300).u(1, 1).u(3, 1).u(11, 50).u(1, 1).u(15, 60).u(1, 1);
  w.u(2, v.shape);
  if (v.shape == 3) w.u(4, 0);
  w.u(1, 1).u(16, v.resolution).u(1, 1).u(1, v.fixedRate);
  if (v.fixedRate) {
    int bits = 1;
    while (v.resolution > 1 && ((v.resolution - 1) >> bits) != 0) ++bits;
    w.u(bits, v.increment);
  }
  if (v.shape == 0) w.u(1, 1).u(13, v.width).u(1, 1).u(13, v.height).u(1, 1).u(1, v.interlaced);
  w.u(1, 1).u(1, 0).align();
  return Cat({{0, 0, 1, 0xB0, 0xF5, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00}, {0, 0, 1, 0x20}, w.bytes()});
}

Bytes Vop(int type) { return {0, 0, 1, 0xB6, static_cast<uint8_t>(type << 6 | 0x10), 0x23, 0x45}; }

TEST(Mpeg4Headers, VideoObjectLayerAndPlanes) {
  struct Case {
    Vol vol;
    float rate;
  } cases[] = {
      {{25, true, 1}, 25.0f},
      {{30000, true, 1001}, static_cast<float>(30000.0 / 1001)},
      {{24000, true, 1001}, static_cast<float>(24000.0 / 1001)},
      {{1, true, 1}, 1.0f},
      {{30000, false, 0}, kUntouchedRate},
  };
  for (const Case& c : cases) {
    ES_FRAME_INFO info = Prefilled();
    ASSERT_EQ(Parse(ES_CODEC_MPEG4, Cat({VolHeader(c.vol), Vop(0)}), &info), ES_OK);
    EXPECT_EQ(info.frameType, ES_FRAME_I);
    EXPECT_EQ(info.width, 352);
    EXPECT_EQ(info.height, 288);
    EXPECT_EQ(info.interlaced, 0);
    EXPECT_FLOAT_EQ(info.frameRate, c.rate) << c.vol.resolution << "/" << c.vol.increment;
  }

  Vol interlaced;
  interlaced.interlaced = true;
  interlaced.width = 720;
  interlaced.height = 576;
  ES_FRAME_INFO info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_MPEG4, Cat({VolHeader(interlaced), Vop(0)}), &info), ES_OK);
  EXPECT_EQ(info.interlaced, 1);
  EXPECT_EQ(info.width, 720);

  // Planes without a layer leave the size alone; a sprite plane is refused.
  for (int type : {1, 2}) {
    info = Prefilled();
    ASSERT_EQ(Parse(ES_CODEC_MPEG4, Vop(type), &info), ES_OK);
    EXPECT_EQ(info.frameType, type == 1 ? ES_FRAME_P : ES_FRAME_B);
    EXPECT_EQ(info.width, kUntouched);
  }
  EXPECT_EQ(Parse(ES_CODEC_MPEG4, Vop(3), &info), ES_ERR_NOT_FOUND);

  // Layers that cannot be used: too small, not rectangular, cut off.
  Vol small;
  small.width = small.height = 16;
  Vol shaped;
  shaped.shape = 1;
  Bytes cut = VolHeader(Vol{});
  cut.resize(cut.size() - 6);
  for (const Bytes& bad : {Cat({VolHeader(small), Vop(0)}), Cat({VolHeader(shaped), Vop(0)}), cut}) {
    info = Prefilled();
    EXPECT_EQ(Parse(ES_CODEC_MPEG4, bad, &info), ES_ERR_DATA);
    EXPECT_EQ(info.width, kUntouched);
  }
  EXPECT_EQ(Parse(ES_CODEC_MPEG4, {0, 0, 2, 0xB6, 0x00}, &info), ES_ERR_DATA);
}

// A VOP of a stream whose layer has the time resolution `resolution`: its
// type, modulo_time_base of `seconds` ones, the time increment and the coded
// flag, then a few bytes of macroblocks.
Bytes TimedVop(int type, uint32_t resolution, int seconds, bool coded) {
  int bits = 1;
  while (resolution > 1 && ((resolution - 1) >> bits) != 0) ++bits;
  BitWriter w;
  w.u(2, static_cast<uint64_t>(type));
  for (int i = 0; i < seconds; ++i) w.bit(1);
  w.bit(0).bit(1).u(bits, resolution - 1).bit(1).bit(coded ? 1 : 0).u(16, 0xA5A5).align();
  return Cat({{0, 0, 1, 0xB6}, w.bytes()});
}

// The VOPs of a frame with their types and coded flags, read with the time
// field's length of the frame's own layer or of the layer passed in: packed
// frames of two VOPs, the placeholder that codes nothing, several time
// resolutions. A frame without a layer to read it by is refused.
TEST(Mpeg4Headers, VopsOfAFrame) {
  struct Case {
    uint32_t resolution;
    bool layerInFrame;
    std::vector<std::pair<int, bool>> vops;  // type, coded
  } cases[] = {
      {25, true, {{0, true}}},
      {25, false, {{1, true}, {2, true}}},
      {25, false, {{0, false}}},
      {30000, false, {{1, false}}},
      {1, false, {{0, true}, {2, true}}},
      {65535, true, {{1, true}, {2, false}}},
  };
  for (const Case& c : cases) {
    Vol vol;
    vol.resolution = c.resolution;
    vol.fixedRate = false;
    const Bytes layer = VolHeader(vol);
    Bytes frame = c.layerInFrame ? layer : Bytes{};
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < c.vops.size(); ++i) {
      offsets.push_back(static_cast<uint32_t>(frame.size()));
      frame = Cat({frame, TimedVop(c.vops[i].first, c.resolution, static_cast<int>(i), c.vops[i].second)});
    }
    ES_MPEG4_VOP vops[4];
    uint32_t count = 0;
    ASSERT_EQ(ESParse_Mpeg4Vops(c.layerInFrame ? nullptr : layer.data(), static_cast<uint32_t>(layer.size()),
                                frame.data(), static_cast<uint32_t>(frame.size()), vops, 4, &count),
              ES_OK)
        << c.resolution;
    ASSERT_EQ(count, c.vops.size());
    for (size_t i = 0; i < c.vops.size(); ++i) {
      const uint16_t type = c.vops[i].first == 0 ? ES_FRAME_I : c.vops[i].first == 2 ? ES_FRAME_B : ES_FRAME_P;
      EXPECT_EQ(vops[i].frameType, type) << c.resolution << " VOP " << i;
      EXPECT_EQ(vops[i].coded, c.vops[i].second ? 1 : 0) << c.resolution << " VOP " << i;
      EXPECT_EQ(vops[i].offset, offsets[i]) << c.resolution << " VOP " << i;
    }
  }
  const Bytes vop = TimedVop(0, 25, 0, true);
  uint32_t count = 7;
  EXPECT_EQ(ESParse_Mpeg4Vops(nullptr, 0, vop.data(), static_cast<uint32_t>(vop.size()), nullptr, 0, &count),
            ES_ERR_NOT_FOUND);
  EXPECT_EQ(ESParse_Mpeg4Vops(nullptr, 0, nullptr, 4, nullptr, 0, &count), ES_ERR_DATA);
}

// ---------------------------------------------------------------------------
// MPEG-2 video

Bytes SequenceHeader(uint32_t w, uint32_t h, uint8_t rateCode = 3) {
  return {0, 0, 1, 0xB3, static_cast<uint8_t>(w >> 4), static_cast<uint8_t>(((w & 15) << 4) | (h >> 8)),
          static_cast<uint8_t>(h & 255), static_cast<uint8_t>(0x10 | rateCode), 0xFF, 0xFF, 0xE0, 0x18};
}
// A sequence extension (main profile, 4:2:0) with frame_rate_extension_n and
// _d.
Bytes SequenceExtension(uint8_t n, uint8_t d) {
  return {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, static_cast<uint8_t>(0x80 | n << 5 | d)};
}
Bytes GopHeader() { return {0, 0, 1, 0xB8, 0x2D, 0x08, 0x40, 0x00}; }
Bytes PictureHeader(int type) { return {0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(type << 3 | 0x04), 0xFF, 0xF8}; }

TEST(Mpeg2Headers, PictureTypeAndSequenceSize) {
  ES_FRAME_INFO info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_MPEG2, Cat({SequenceHeader(720, 576), GopHeader(), PictureHeader(1)}), &info), ES_OK);
  EXPECT_EQ(info.frameType, ES_FRAME_I);
  EXPECT_EQ(info.width, 720);
  EXPECT_EQ(info.height, 576);
  EXPECT_EQ(info.frameRate, 25.0f);

  for (int type : {2, 3}) {
    info = Prefilled();
    ASSERT_EQ(Parse(ES_CODEC_MPEG2, PictureHeader(type), &info), ES_OK);
    EXPECT_EQ(info.frameType, type == 2 ? ES_FRAME_P : ES_FRAME_B);
    EXPECT_EQ(info.width, kUntouched);
  }

  // An I picture behind a group header only: no size is read from bytes
  // that are not a sequence header.
  info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_MPEG2, Cat({GopHeader(), PictureHeader(1)}), &info), ES_OK);
  EXPECT_EQ(info.frameType, ES_FRAME_I);
  EXPECT_EQ(info.width, kUntouched);
  EXPECT_EQ(info.height, kUntouched);

  EXPECT_EQ(Parse(ES_CODEC_MPEG2, PictureHeader(4), &info), ES_ERR_NOT_FOUND);
  EXPECT_EQ(Parse(ES_CODEC_MPEG2, SequenceHeader(720, 576), &info), ES_ERR_NOT_FOUND);
  EXPECT_EQ(Parse(ES_CODEC_MPEG2, {0, 0, 1}, &info), ES_ERR_NOT_FOUND);
}

// The frame rate comes from frame_rate_code, scaled by the sequence
// extension's (n + 1) / (d + 1); reserved codes and pictures without a
// sequence header leave it alone.
TEST(Mpeg2Headers, FrameRate) {
  struct Case {
    uint8_t code;
    Bytes extension;
    float rate;
  };
  const Case cases[] = {
      {1, {}, 24000.0f / 1001}, {2, {}, 24}, {3, {}, 25}, {4, {}, 30000.0f / 1001}, {5, {}, 30},
      {6, {}, 50}, {7, {}, 60000.0f / 1001}, {8, {}, 60},
      {3, SequenceExtension(0, 0), 25}, {3, SequenceExtension(1, 2), 25.0f * 2 / 3}, {5, SequenceExtension(1, 0), 60},
      {0, {}, kUntouchedRate}, {9, {}, kUntouchedRate}, {15, SequenceExtension(0, 0), kUntouchedRate},
  };
  for (const Case& c : cases) {
    for (int type : {1, 2}) {
      ES_FRAME_INFO info = Prefilled();
      ASSERT_EQ(Parse(ES_CODEC_MPEG2, Cat({SequenceHeader(352, 288, c.code), c.extension, GopHeader(),
                                           PictureHeader(type)}), &info),
                ES_OK);
      EXPECT_FLOAT_EQ(info.frameRate, c.rate) << int(c.code) << " " << c.extension.size();
    }
  }
  ES_FRAME_INFO info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_MPEG2, Cat({GopHeader(), PictureHeader(1)}), &info), ES_OK);
  EXPECT_EQ(info.frameRate, kUntouchedRate);
  // A cut extension is not read.
  const Bytes whole = SequenceExtension(1, 2);
  const Bytes cut(whole.begin(), whole.begin() + 8);
  ASSERT_EQ(Parse(ES_CODEC_MPEG2, Cat({SequenceHeader(352, 288, 3), cut, PictureHeader(1)}), &info), ES_OK);
  EXPECT_FLOAT_EQ(info.frameRate, 25.0f);
}

// ---------------------------------------------------------------------------
// SVAC

Bytes SvacSequenceHeader(uint32_t w, uint32_t h, bool progressive, bool doubled, bool timing, bool hrd) {
  BitWriter b;
  b.u(8, 0x11).u(8, 0x20).ue(0).u(2, 1).ue(0).ue(1).ue(w / 16 - 1).ue(h / 16 - 1);
  b.u(1, progressive).u(1, 0).u(1, doubled).u(1, 1);
  b.u(1, timing);
  if (timing) b.u(32, 1).u(32, 25).u(1, 1);
  b.u(1, hrd);
  if (!hrd) b.ue(0);
  return Cat({{0, 0, 0, 1, 7 << 2}, b.trailing().bytes()});
}

Bytes SvacSlice(int type, uint32_t sliceType) {
  BitWriter b;
  b.ue(0).u(8, 0x44).ue(3).ue(sliceType).u(32, 0xA5A5A5A5).u(32, 0x5A5A5A5A).u(32, 0x12345678);
  return Cat({{0, 0, 0, 1, static_cast<uint8_t>(type << 2)}, b.trailing().bytes()});
}

TEST(SvacHeaders, SequenceHeaderAndPictureType) {
  ES_FRAME_INFO info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_SVAC, Cat({SvacSequenceHeader(704, 288, false, true, true, false), SvacSlice(1, 0)}),
                  &info),
            ES_OK);
  EXPECT_EQ(info.width, 1408);
  EXPECT_EQ(info.height, 576);
  EXPECT_EQ(info.interlaced, 1);
  EXPECT_FLOAT_EQ(info.frameRate, 25.0f);
  EXPECT_EQ(info.frameType, ES_FRAME_P);

  // Header with HRD parameters: dropped. Without timing: rate 0.
  info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_SVAC, Cat({SvacSequenceHeader(352, 288, true, false, true, true), SvacSlice(3, 0)}),
                  &info),
            ES_OK);
  EXPECT_EQ(info.width, kUntouched);
  EXPECT_EQ(info.frameType, ES_FRAME_I);
  info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_SVAC, Cat({SvacSequenceHeader(352, 288, true, false, false, false), SvacSlice(2, 9)}),
                  &info),
            ES_OK);
  EXPECT_EQ(info.width, 352);
  EXPECT_EQ(info.interlaced, 0);
  EXPECT_EQ(info.frameRate, 0.0f);
  EXPECT_EQ(info.frameType, ES_FRAME_I);

  struct Case {
    uint32_t sliceType;
    uint16_t frameType;
  } cases[] = {{2, ES_FRAME_I}, {5, ES_FRAME_I}, {0, ES_FRAME_P}, {3, ES_FRAME_P}, {1, ES_FRAME_B}, {4, ES_FRAME_B}};
  for (const Case& c : cases) {
    info = Prefilled();
    ASSERT_EQ(Parse(ES_CODEC_SVAC, SvacSlice(1, c.sliceType), &info), ES_OK);
    EXPECT_EQ(info.frameType, c.frameType) << c.sliceType;
  }
  // A real writer escapes the zero runs of the timing words (00 00 00 01 and
  // 00 00 00 19 become 00 00 03 00 01 and 00 00 03 00 19): still 25 frames a second.
  const Bytes plain = SvacSequenceHeader(352, 288, true, false, true, false);
  Bytes escaped(plain.begin(), plain.begin() + 5);
  int zeros = 0;
  for (size_t i = 5; i < plain.size(); ++i) {
    if (zeros >= 2 && plain[i] <= 3) {
      escaped.push_back(3);
      zeros = 0;
    }
    escaped.push_back(plain[i]);
    zeros = plain[i] == 0 ? zeros + 1 : 0;
  }
  ASSERT_GT(escaped.size(), plain.size());
  info = Prefilled();
  ASSERT_EQ(Parse(ES_CODEC_SVAC, Cat({escaped, SvacSlice(3, 0)}), &info), ES_OK);
  EXPECT_EQ(info.width, 352);
  EXPECT_FLOAT_EQ(info.frameRate, 25.0f);
  Bytes shortSlice = SvacSlice(1, 0);
  shortSlice.resize(14);
  EXPECT_EQ(Parse(ES_CODEC_SVAC, shortSlice, &info), ES_ERR_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// Codes without syntax, and the dispatcher.

TEST(FrameInfo, OlderFormatMjpegAndDispatch) {
  struct Case {
    Bytes data;
    int32_t result;
    uint16_t frameType;
  } cases[] = {
      {{0x03, 0x10}, ES_OK, ES_FRAME_I},
      {{0x04, 0x10, 0x77}, ES_OK, ES_FRAME_P},
      {{0x05, 0x10}, ES_OK, ES_FRAME_B},
      {{0x01, 0x10}, ES_ERR_NOT_FOUND, kUntouched},
      {{0x03}, ES_ERR_DATA, kUntouched},
  };
  for (const Case& c : cases) {
    ES_FRAME_INFO info = Prefilled();
    EXPECT_EQ(Parse(ES_CODEC_VTR264, c.data, &info), c.result);
    EXPECT_EQ(info.frameType, c.frameType);
  }
  ES_FRAME_INFO info = Prefilled();
  EXPECT_EQ(Parse(ES_CODEC_MJPEG, {0xFF, 0xD8}, &info), ES_OK);
  EXPECT_EQ(info.frameType, ES_FRAME_I);
  EXPECT_EQ(info.width, kUntouched);

  const uint8_t some[8] = {0, 0, 0, 1, 0x65, 0x88, 0x80, 0x40};
  for (uint32_t codec : {1u, 2u, 3u, 4u, 5u, 6u, 0x100u}) {
    EXPECT_EQ(ESParse_GetFrameInfo(codec, nullptr, 8, &info), ES_ERR_DATA) << codec;
    EXPECT_EQ(ESParse_GetFrameInfo(codec, some, 0, &info), ES_ERR_DATA) << codec;
    EXPECT_EQ(ESParse_GetFrameInfo(codec, some, 8, nullptr), ES_ERR_DATA) << codec;
  }
  EXPECT_EQ(ESParse_GetFrameInfo(7, some, 8, &info), ES_ERR_NOT_FOUND);
  EXPECT_EQ(ESParse_GetFrameInfo(0x200, some, 8, &info), ES_ERR_NOT_FOUND);
}

TEST(FrameInfo, EveryResultCodeHasItsOwnText) {
  studio_test::ExpectEveryCodeHasItsOwnText<int32_t>({ES_OK, ES_ERR_NOT_FOUND, ES_ERR_DATA}, ESParse_ResultText, {1, -1});
}

}  // namespace
