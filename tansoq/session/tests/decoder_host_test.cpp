// The decoder host and the video and fallback decoders: H.264 streams of the
// media set (x264 and ffmpeg made) fed access unit by access unit give
// ffmpeg's pictures, each at its own time stamp; a JPEG gives djpeg's samples; the Quillon route runs
// through a test library of our own; frames pass through the host parked.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avc_file_decoder.h"
#include "session/audio_decoder.h"
#include "session/decoder_host.h"
#include "session/fallback_decoder.h"
#include "session/quillon.h"
#include "session/video_decoder.h"
#include "studio_test.h"
#include "vtr264_test_util.h"

namespace {

using studio_test::Bytes;
using studio_test::MediaPath;
using studio_test::ReadBytes;

constexpr TsqResult kBadStreamHeader = 0x80000000u;

struct Stream {
  Bytes bytes;
  std::vector<std::pair<size_t, size_t>> units;  // access units [begin, end)
  uint16_t width = 0, height = 0;
  std::vector<std::string> md5;  // ffmpeg's, display order
  std::vector<int> order;        // decode-order index of each displayed picture (when known)
  std::vector<int> shown;        // display index of each access unit (when known)
};

// A stream of the h264 set (ffmpeg's framemd5 and the display order beside
// it), or, for a name with a folder, of the tqavc2 set (ffmpeg's raw
// decoding beside it, its size in the set's index; no display order).
Stream LoadStream(const std::string& name) {
  Stream s;
  const bool raw = name.find('/') != std::string::npos;
  const std::string path = MediaPath(raw ? name : "h264/" + name);
  s.bytes = ReadBytes(path);
  s.units = AvcFile_AccessUnits(s.bytes.data(), s.bytes.size());
  if (raw) {
    const std::string folder = name.substr(0, name.rfind('/') + 1);
    const std::string base = name.substr(folder.size(), name.size() - folder.size() - 4);
    std::ifstream index(MediaPath(folder + "index.txt"));
    for (std::string line; std::getline(index, line);) {
      std::istringstream fields(line);
      std::string n;
      unsigned w = 0, h = 0;
      if (fields >> n >> w >> h && n == base) {
        s.width = static_cast<uint16_t>(w);
        s.height = static_cast<uint16_t>(h);
      }
    }
    const Bytes yuv = ReadBytes(path + ".yuv");
    const size_t picture = size_t{s.width} * s.height * 3 / 2;
    for (size_t at = 0; picture && at + picture <= yuv.size(); at += picture) {
      s.md5.push_back(studio_test::Md5Hex(yuv.data() + at, picture));
    }
    return s;
  }
  for (const studio_test::FrameMd5Line& f : studio_test::ReadFrameMd5(path + ".framemd5")) {
    s.width = static_cast<uint16_t>(f.width);
    s.height = static_cast<uint16_t>(f.height);
    s.md5.push_back(f.md5);
  }
  std::ifstream order(path + ".order");
  for (std::string line; std::getline(order, line);) {
    if (!line.empty() && line[0] != '#') s.order.push_back(std::stoi(line));
  }
  if (s.order.size() == s.units.size()) {
    s.shown.assign(s.units.size(), 0);
    for (size_t k = 0; k < s.order.size(); ++k) s.shown[static_cast<size_t>(s.order[k])] = static_cast<int>(k);
  }
  return s;
}

// Whether an access unit holds an IDR slice.
bool IsKey(const uint8_t* d, size_t n) {
  for (size_t p = 0; p + 3 < n; ++p) {
    if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1 && (d[p + 3] & 0x1F) == 5) return true;
  }
  return false;
}

TsqDecodeInput VideoInput(uint32_t codec, uint32_t frameType, uint16_t width, uint16_t height, uint32_t time = 0) {
  TsqDecodeInput in{};
  in.key = 0;
  in.codec = codec;
  in.timeStamp = time;
  in.video.frameType = frameType;
  in.video.frameRate = 25.0f;
  in.video.width = width;
  in.video.height = height;
  return in;
}

// An access unit's description, at its display time (40 ms a picture) when
// the display order is known, else at its decoding time.
TsqDecodeInput UnitInput(const Stream& s, size_t i) {
  const uint8_t* d = s.bytes.data() + s.units[i].first;
  const size_t at = s.shown.empty() ? i : static_cast<size_t>(s.shown[i]);
  return VideoInput(TSQ_VIDEO_H264, IsKey(d, s.units[i].second - s.units[i].first) ? TSQ_FRAME_I : TSQ_FRAME_P,
                    s.width, s.height, static_cast<uint32_t>(40 * at));
}

// The MD5 ffmpeg's framemd5 gives a picture: Y, then U, then V (YV12 holds V first).
std::string PictureMd5(const uint8_t* yv12, uint32_t width, uint32_t height) {
  const size_t luma = size_t{width} * height, chroma = luma / 4;
  std::vector<uint8_t> i420(yv12, yv12 + luma);
  i420.insert(i420.end(), yv12 + luma + chroma, yv12 + luma + 2 * chroma);
  i420.insert(i420.end(), yv12 + luma, yv12 + luma + chroma);
  return studio_test::Md5Hex(i420.data(), i420.size());
}

// Feeds every access unit through the host, then the end of the stream, and
// returns the MD5 of the picture handed out at each 40 ms time, sorted by
// time (empty text for a time without a picture). Pictures may leave in
// decode order at their own unit's time, or in display order at the earliest
// time of the units not yet shown: either way, sorted by time they are in
// display order. A unit answers 0 exactly when a picture is ready (one whose
// picture waits for its turn answers TSQ_IE_NO_DECODER); each unit's answer
// goes to *results when given.
std::vector<std::string> DecodeThroughHost(CDecoderHost& host, const Stream& s,
                                           std::vector<TsqResult>* results = nullptr) {
  std::vector<std::string> md5(s.units.size());
  std::vector<uint32_t> types(s.units.size(), 0);
  for (size_t i = 0; i < s.units.size(); ++i) {
    const TsqDecodeInput in = UnitInput(s, i);
    types[in.timeStamp / 40] = in.video.frameType;
  }
  auto take = [&](const TsqDecodeInput& in, TsqResult r) {
    TsqDecodeOutput out{};
    out.key = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (r != TSQ_IE_OK) {
      EXPECT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_NO_DECODER);
      return;
    }
    int pictures = 0;
    while (host.GetOutput(&out, &data, &length) == TSQ_IE_OK) {
      ++pictures;
      EXPECT_EQ(out.kind, kTsqKindRawVideo);
      EXPECT_EQ(out.video.width, s.width);
      EXPECT_EQ(out.video.height, s.height);
      EXPECT_EQ(length, uint32_t{out.video.width} * out.video.height * 3 / 2);
      const size_t at = out.timeStamp / 40;
      if (out.timeStamp % 40 != 0 || at >= md5.size() || !md5[at].empty()) {
        ADD_FAILURE() << "a picture at " << out.timeStamp << " ms (unit at " << in.timeStamp << " ms)";
        continue;
      }
      EXPECT_EQ(out.video.frameType, types[at]) << out.timeStamp << " ms";
      md5[at] = PictureMd5(data, out.video.width, out.video.height);
    }
    EXPECT_GE(pictures, 1) << "a unit at " << in.timeStamp << " ms answered 0 without a picture";
    EXPECT_EQ(data, nullptr);
  };
  for (size_t i = 0; i < s.units.size(); ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    const TsqDecodeInput in = UnitInput(s, i);
    const uint8_t* unit = s.bytes.data() + s.units[i].first;
    const TsqResult r = host.InputData(&in, unit, static_cast<uint32_t>(s.units[i].second - s.units[i].first), false);
    EXPECT_TRUE(r == TSQ_IE_OK || r == TSQ_IE_NO_DECODER) << r;
    if (results) results->push_back(r);
    take(in, r);
  }
  // The end of the stream: the pictures still waiting for display order.
  static const uint8_t kEndOfStream[4] = {0x00, 0x00, 0x01, 0x0B};
  const TsqDecodeInput end = VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_P, s.width, s.height);
  const TsqResult r = host.InputData(&end, kEndOfStream, sizeof kEndOfStream, false);
  take(end, r);
  return md5;
}

// The pictures sorted by time against ffmpeg's display-order MD5s.
void ExpectFfmpegPictures(const Stream& s, const std::vector<std::string>& decoded) {
  ASSERT_EQ(decoded.size(), s.units.size());
  ASSERT_EQ(s.md5.size(), s.units.size());
  for (size_t k = 0; k < s.md5.size(); ++k) {
    EXPECT_EQ(decoded[k], s.md5[k]) << "display picture " << k;
  }
}

class HostH264 : public ::testing::TestWithParam<const char*> {};

// Every picture equals ffmpeg's decoding, at its own time: sizes that are
// multiples of 16, odd sizes cropped from whole macroblocks (the planes
// follow the decoder's row pitch), B pictures, several slices, 8x8
// transforms at 720p. The CAVLC B streams (the tqavc2 set, fed at their
// decoding times) go through Tansoq's decoder, whose pictures leave in
// display order, the last ones at the end of the stream; a frame-coded
// interlaced sequence among them.
TEST_P(HostH264, PicturesEqualFfmpeg) {
  const Stream s = LoadStream(GetParam());
  ASSERT_FALSE(s.units.empty());
  ASSERT_EQ(s.md5.size(), s.units.size());
  CDecoderHost host;
  ASSERT_EQ(host.SetParam(kTsqDecodeNormal, nullptr), TSQ_IE_OK);
  ExpectFfmpegPictures(s, DecodeThroughHost(host, s));
}

INSTANTIATE_TEST_SUITE_P(Streams, HostH264,
                         ::testing::Values("base_ip_cif.264", "base_ip_odd.264", "high_odd_crop.264",
                                           "main_ipb_pyramid.264", "main_slices.264", "high_8x8_720p.264",
                                           "tqavc2/b_pyramid.264", "tqavc2/b_novui.264", "tqavc2/b_slices.264",
                                           "tqavc2/b_ref16.264", "tqavc2/b_weightb.264",
                                           "tqavc2/b_fake_interlaced.264"));

// Frames before the first key frame are refused. One decoder then takes
// streams one after the other: a sequence parameter set asking for more
// reference frames (3, then 4 at the same size) or another picture size
// re-opens it at the key frame; one asking for fewer keeps it.
TEST(HostH264Order, OpensAtKeyFramesAndReopensForTheStream) {
  const Stream cif = LoadStream("base_ip_cif.264");      // 3 reference frames
  const Stream slices = LoadStream("main_slices.264");   // 4, same size
  const Stream hd = LoadStream("high_8x8_720p.264");
  ASSERT_GT(cif.units.size(), 2u);
  CDecoderHost host;
  const TsqDecodeInput p = UnitInput(cif, 1);
  ASSERT_EQ(p.video.frameType, TSQ_FRAME_P);
  EXPECT_EQ(host.InputData(&p, cif.bytes.data() + cif.units[1].first,
                           static_cast<uint32_t>(cif.units[1].second - cif.units[1].first), false),
            TSQ_IE_NO_DECODER);
  TsqDecodeOutput out{};
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_NO_DECODER);
  for (const Stream* s : {&cif, &slices, &cif, &hd, &cif}) {
    ExpectFfmpegPictures(*s, DecodeThroughHost(host, *s));
  }
}

// A stream with B pictures that ends without its end-of-stream unit, then a
// stream of another size: the re-open at the second stream's key frame
// still hands out the pictures the closing decoder held for display order,
// before the new stream's, each at its own time and size.
TEST(HostH264Order, ReopenHandsOutThePicturesStillWaiting) {
  const Stream first = LoadStream("tqavc2/b_pyramid.264");   // 176 x 144
  const Stream second = LoadStream("tqavc2/b_weightb.264");  // 160 x 96
  ASSERT_EQ(first.md5.size(), first.units.size());
  ASSERT_EQ(second.md5.size(), second.units.size());
  CDecoderHost host;
  const size_t total = first.units.size() + second.units.size();
  std::vector<std::string> md5(total);
  std::vector<uint32_t> order;  // times in the order the pictures left
  auto take = [&] {
    TsqDecodeOutput out{};
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    while (host.GetOutput(&out, &data, &length) == TSQ_IE_OK) {
      const size_t at = out.timeStamp / 40;
      ASSERT_LT(at, total);
      const Stream& s = at < first.units.size() ? first : second;
      EXPECT_EQ(out.video.width, s.width) << out.timeStamp;
      EXPECT_EQ(out.video.height, s.height) << out.timeStamp;
      EXPECT_TRUE(md5[at].empty()) << out.timeStamp;
      md5[at] = PictureMd5(data, out.video.width, out.video.height);
      order.push_back(out.timeStamp);
    }
  };
  size_t base = 0;
  for (const Stream* s : {&first, &second}) {
    for (size_t i = 0; i < s->units.size(); ++i) {
      TsqDecodeInput in = UnitInput(*s, i);
      in.timeStamp += static_cast<uint32_t>(40 * base);
      host.InputData(&in, s->bytes.data() + s->units[i].first,
                     static_cast<uint32_t>(s->units[i].second - s->units[i].first), false);
      take();
    }
    base += s->units.size();
  }
  static const uint8_t kEndOfStream[4] = {0x00, 0x00, 0x01, 0x0B};
  const TsqDecodeInput end = VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_P, second.width, second.height);
  ASSERT_EQ(host.InputData(&end, kEndOfStream, sizeof kEndOfStream, false), TSQ_IE_OK);
  take();
  for (size_t k = 0; k < total; ++k) {
    const bool inFirst = k < first.units.size();
    EXPECT_EQ(md5[k], inFirst ? first.md5[k] : second.md5[k - first.units.size()]) << "picture " << k;
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// Field-coded streams (the tqavc3 set), their fields in access units of
// their own: each frame leaves once, as ffmpeg decodes it, at the time of
// the unit that started it (its first field), so the times keep their
// place to the end of the stream.
TEST(HostH264Order, FieldPairsLeaveOnceAtTheirFirstFieldsTime) {
  for (const char* name : {"tqavc3/m_paff.264", "tqavc3/f_p_ref4.264", "tqavc3/f_p_bff.264"}) {
    SCOPED_TRACE(name);
    Stream s = LoadStream(name);
    ASSERT_FALSE(s.md5.empty());
    // Every picture's slices in a unit of their own: a slice with
    // first_mb_in_slice 0 (its first payload bit 1) after a slice starts one.
    std::vector<std::pair<size_t, size_t>> fields;
    for (const auto& u : s.units) {
      size_t start = u.first;
      bool slice = false;
      for (size_t p = u.first; p + 4 < u.second; ++p) {
        if (s.bytes[p] != 0 || s.bytes[p + 1] != 0 || s.bytes[p + 2] != 1) continue;
        const int type = s.bytes[p + 3] & 0x1F;
        if (type != 1 && type != 5) continue;
        if (slice && (s.bytes[p + 4] & 0x80)) {
          const size_t cut = p > u.first && s.bytes[p - 1] == 0 ? p - 1 : p;
          fields.emplace_back(start, cut);
          start = cut;
        }
        slice = true;
      }
      fields.emplace_back(start, u.second);
    }
    s.units = fields;
    ASSERT_GT(s.units.size(), s.md5.size());  // fields in units of their own
    CDecoderHost host;
    std::vector<std::string> md5;
    std::vector<uint32_t> times;
    auto take = [&] {
      TsqDecodeOutput out{};
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      while (host.GetOutput(&out, &data, &length) == TSQ_IE_OK) {
        md5.push_back(PictureMd5(data, out.video.width, out.video.height));
        times.push_back(out.timeStamp);
      }
    };
    for (size_t i = 0; i < s.units.size(); ++i) {
      const TsqDecodeInput in = UnitInput(s, i);
      host.InputData(&in, s.bytes.data() + s.units[i].first,
                     static_cast<uint32_t>(s.units[i].second - s.units[i].first), false);
      take();
    }
    static const uint8_t kEndOfStream[4] = {0x00, 0x00, 0x01, 0x0B};
    const TsqDecodeInput end = VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_P, s.width, s.height);
    host.InputData(&end, kEndOfStream, sizeof kEndOfStream, false);
    take();
    EXPECT_EQ(md5, s.md5);
    ASSERT_FALSE(times.empty());
    for (size_t k = 1; k < times.size(); ++k) EXPECT_LT(times[k - 1], times[k]) << k;
    // The last frame starts at one of the last two units.
    EXPECT_GE(times.back(), 40 * (s.units.size() - 2));
  }
}

// A damaged access unit gives no picture (the decoder may stop); the next key
// frame opens a decoder again and the stream decodes as ffmpeg decodes it.
TEST(HostH264Order, RecoversAtTheNextKeyFrameAfterDamage) {
  const Stream s = LoadStream("base_ip_cif.264");
  ASSERT_GT(s.units.size(), 4u);
  CDecoderHost host;
  for (size_t i = 0; i < 4; ++i) {
    Bytes unit(s.bytes.begin() + static_cast<long>(s.units[i].first),
               s.bytes.begin() + static_cast<long>(s.units[i].second));
    if (i == 2) {
      for (size_t b = unit.size() / 4; b < unit.size(); ++b) unit[b] = static_cast<uint8_t>(b * 37);
    }
    const TsqDecodeInput in = UnitInput(s, i);
    const TsqResult r = host.InputData(&in, unit.data(), static_cast<uint32_t>(unit.size()), false);
    if (i < 2) {
      EXPECT_EQ(r, TSQ_IE_OK) << i;
    } else if (i == 2) {
      EXPECT_EQ(r, TSQ_IE_NO_DECODER);
    }
    TsqDecodeOutput out{};
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(host.GetOutput(&out, &data, &length) == TSQ_IE_OK, r == TSQ_IE_OK) << i;
  }
  ExpectFfmpegPictures(s, DecodeThroughHost(host, s));
}

// One damaged access unit among pictures that leave in display order, the
// decoder answering the stream error for it without writing a picture: a
// unit whose picture still decodes whole (the one after the key frame, with
// a broken sequence parameter set behind its slices) brings its time, so
// every picture leaves at its own; a non-reference B picture in the middle
// cut short is dropped and brings none, so no other picture takes its time.
TEST(HostH264Order, DamagedUnitLeavesEveryPictureItsOwnTime) {
  const Stream s = LoadStream("main_ipb_pyramid.264");
  ASSERT_EQ(s.shown.size(), s.units.size());
  ASSERT_EQ(s.md5.size(), s.units.size());
  // A non-reference B unit past the middle (nal_ref_idc 0 in its slices).
  size_t bUnit = 0;
  for (size_t i = s.units.size() / 2; i < s.units.size() && !bUnit; ++i) {
    for (size_t p = s.units[i].first; p + 3 < s.units[i].second; ++p) {
      if (s.bytes[p] != 0 || s.bytes[p + 1] != 0 || s.bytes[p + 2] != 1) continue;
      const uint8_t header = s.bytes[p + 3];
      if ((header & 0x1F) == 1 && (header & 0x60) == 0) bUnit = i;
      if ((header & 0x1F) == 1 || (header & 0x1F) == 5) break;
    }
  }
  ASSERT_NE(bUnit, 0u);
  const struct {
    const char* what;
    size_t unit;
    bool dropped;
  } cases[] = {{"a broken parameter set behind the slices", 1, false}, {"cut short", bUnit, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stream d = s;
    Bytes unit(s.bytes.begin() + static_cast<long>(s.units[c.unit].first),
               s.bytes.begin() + static_cast<long>(s.units[c.unit].second));
    if (c.dropped) {
      unit.resize(unit.size() / 2);
    } else {
      unit.insert(unit.end(), {0x00, 0x00, 0x00, 0x01, 0x67, 0x4D});
    }
    d.bytes.clear();
    for (size_t i = 0; i < s.units.size(); ++i) {
      const size_t begin = d.bytes.size();
      if (i == c.unit) {
        d.bytes.insert(d.bytes.end(), unit.begin(), unit.end());
      } else {
        d.bytes.insert(d.bytes.end(), s.bytes.begin() + static_cast<long>(s.units[i].first),
                       s.bytes.begin() + static_cast<long>(s.units[i].second));
      }
      d.units[i] = {begin, d.bytes.size()};
    }
    CDecoderHost host;
    std::vector<TsqResult> results;
    const std::vector<std::string> decoded = DecodeThroughHost(host, d, &results);
    ASSERT_EQ(results.size(), s.units.size());
    EXPECT_EQ(results[c.unit], TSQ_IE_NO_DECODER) << "the damaged unit wrote a picture";
    ASSERT_EQ(decoded.size(), s.md5.size());
    const size_t damagedAt = static_cast<size_t>(s.shown[c.unit]);
    for (size_t k = 0; k < s.md5.size(); ++k) {
      EXPECT_EQ(decoded[k], c.dropped && k == damagedAt ? std::string() : s.md5[k]) << "display picture " << k;
    }
  }
}

// The checks on a frame's description, and codecs or modes without a decoder.
TEST(VideoDecoder, RefusesWhatItCannotDecode) {
  const Stream s = LoadStream("base_ip_cif.264");
  ASSERT_FALSE(s.units.empty());
  const uint8_t* key = s.bytes.data() + s.units[0].first;
  const uint32_t keyLength = static_cast<uint32_t>(s.units[0].second - s.units[0].first);
  struct Case {
    const char* name;
    TsqDecodeInput in;
    const uint8_t* data;
    uint32_t length;
    TsqResult expected;
  };
  TsqDecodeInput extra = VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_I, 352, 288);
  extra.video.extraPictures = 3;
  const Case cases[] = {
      {"no data", VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_I, 352, 288), nullptr, 10, TSQ_IE_BAD_ARG},
      {"above 32 MiB", VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_I, 352, 288), key, kTsqMaxDecodeInput + 1, TSQ_IE_BAD_ARG},
      {"three extra pictures", extra, key, keyLength, TSQ_IE_BAD_ARG},
      {"narrower than 96", VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_I, 95, 288), key, keyLength, TSQ_IE_BAD_ARG},
      {"lower than 64", VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_I, 352, 63), key, keyLength, TSQ_IE_BAD_ARG},
      // H.264 bytes hold no camera packet: the older decoder opens and gives none.
      {"older H.264 without its packet", VideoInput(TSQ_VIDEO_H264_OLD, TSQ_FRAME_I, 352, 288), key, keyLength,
       TSQ_IE_NO_DECODER},
      // The older decoder takes widths of whole macroblocks only.
      {"older H.264 of width 200", VideoInput(TSQ_VIDEO_H264_OLD, TSQ_FRAME_I, 200, 288), key, keyLength,
       TSQ_IE_NO_DECODER},
      // H.264 bytes hold no MPEG-2 picture: the decoder opens and gives none.
      {"MPEG-2 without a picture", VideoInput(TSQ_VIDEO_MPEG2, TSQ_FRAME_I, 352, 288), key, keyLength,
       TSQ_IE_NO_DECODER},
      // A key frame without an MPEG-4 layer header opens no decoder.
      {"MPEG-4 Part 2 without its header", VideoInput(TSQ_VIDEO_MPEG4, TSQ_FRAME_I, 352, 288), key, keyLength,
       TSQ_IE_NO_DECODER},
  };
  for (const Case& c : cases) {
    CVTVDecoder d;
    EXPECT_EQ(d.InputData(&c.in, c.data, c.length), c.expected) << c.name;
  }
  CVTVDecoder d;
  EXPECT_EQ(d.InputData(nullptr, key, keyLength), TSQ_IE_BAD_ARG);
  EXPECT_EQ(d.SetParam(7, nullptr), TSQ_IE_BAD_ARG);
  EXPECT_EQ(d.SetParam(kTsqDecodeQuillon, nullptr), TSQ_IE_BAD_ARG);
  TsqDecodeOutput out{};
  EXPECT_EQ(d.GetOutput(&out, nullptr, nullptr), TSQ_IE_BAD_ARG);

  // The refused mode answers by length only.
  ASSERT_EQ(d.SetParam(kTsqDecodeRefused, nullptr), TSQ_IE_OK);
  const TsqDecodeInput p = VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_P, 352, 288);
  EXPECT_EQ(d.InputData(&p, key, keyLength), TSQ_IE_UNSUPPORTED);
  EXPECT_EQ(d.InputData(&p, key, 19), TSQ_IE_BAD_ARG);

  // A key frame whose sequence parameter set is damaged.
  Bytes damaged(key, key + keyLength);
  for (size_t i = 0; i + 4 < damaged.size(); ++i) {
    if (damaged[i] == 0 && damaged[i + 1] == 0 && damaged[i + 2] == 1 && (damaged[i + 3] & 0x1F) == 7) {
      damaged[i + 4] = 0x63;  // a profile the decoder does not take
      break;
    }
  }
  CVTVDecoder fresh;
  const TsqDecodeInput in = VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_I, 352, 288);
  EXPECT_EQ(fresh.InputData(&in, damaged.data(), static_cast<uint32_t>(damaged.size())), kBadStreamHeader);

  // An interlaced x264 stream (macroblock-adaptive frame/field coding, which
  // neither H.264 decoder takes) is refused at its sequence parameter set as
  // not supported, not as damaged.
  const Bytes mbaff = ReadBytes(MediaPath("esparse/h264_tff.264"));
  const auto units = AvcFile_AccessUnits(mbaff.data(), mbaff.size());
  ASSERT_FALSE(units.empty());
  CVTVDecoder interlaced;
  const TsqDecodeInput tff = VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_I, 704, 576);
  EXPECT_EQ(interlaced.InputData(&tff, mbaff.data() + units[0].first,
                                 static_cast<uint32_t>(units[0].second - units[0].first)),
            TSQ_IE_UNSUPPORTED);
}

// MPEG-2 elementary streams of both outside encoders, one coded picture per
// frame through the host: the first key frame opens the decoder at the size
// of its sequence header, the pictures leave in decode order at their
// frames' times, and put into display order they equal ffmpeg's decoding
// (the same integer transform: byte for byte).
TEST(HostMpeg2, PicturesEqualFfmpeg) {
  struct Case {
    const char* file;
    uint16_t width, height;
    uint16_t interlaced = 0;  // the frames' interlace flag
  };
  const Case cases[] = {{"mpeg2/ipb", 176, 144},         {"mpeg2/interlaced", 320, 240},
                        {"mpeg2/odd", 200, 120},         {"mpeg2/sd_interlaced", 720, 576},
                        {"tqmpeg2/cif", 352, 288},       {"tqmpeg2/dualprime", 352, 288},
                        // Marked interlaced, but smaller than the deinterlacer
                        // takes: the pictures leave as decoded.
                        {"mpeg2/interlaced", 320, 240, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = ReadBytes(MediaPath(std::string(c.file) + ".m2v"));
    const Bytes ref = ReadBytes(MediaPath(std::string(c.file) + ".m2v.yuv"));
    // Access units: each from a sequence, group or picture header up to the
    // next one that follows a picture.
    std::vector<std::pair<size_t, int>> units;  // start, picture type
    bool picture = true;
    for (size_t i = 0; i + 5 < bytes.size(); ++i) {
      if (bytes[i] || bytes[i + 1] || bytes[i + 2] != 1) continue;
      const uint8_t code = bytes[i + 3];
      if ((code == 0xB3 || code == 0xB8 || code == 0x00) && picture) {
        units.emplace_back(i, 0);
        picture = false;
      }
      if (code == 0x00) {
        units.back().second = (bytes[i + 5] >> 3) & 7;
        picture = true;
      }
    }
    ASSERT_GT(units.size(), 3u);
    const size_t size = size_t{c.width} * c.height * 3 / 2, luma = size_t{c.width} * c.height;
    CDecoderHost host;
    // A P frame before the first key frame finds no decoder open.
    TsqDecodeInput early = VideoInput(TSQ_VIDEO_MPEG2, TSQ_FRAME_P, c.width, c.height);
    EXPECT_EQ(host.InputData(&early, bytes.data() + units[1].first,
                             static_cast<uint32_t>(units[2].first - units[1].first), false),
              TSQ_IE_NO_DECODER);
    std::vector<Bytes> display, held;
    for (size_t u = 0; u < units.size(); ++u) {
      const size_t end = u + 1 < units.size() ? units[u + 1].first : bytes.size();
      const int type = units[u].second;
      TsqDecodeInput in = VideoInput(TSQ_VIDEO_MPEG2, type == 1 ? TSQ_FRAME_I : type == 2 ? TSQ_FRAME_P : TSQ_FRAME_B,
                                     c.width, c.height, static_cast<uint32_t>(40 * u));
      in.video.interlaceFlag = c.interlaced;
      ASSERT_EQ(host.InputData(&in, bytes.data() + units[u].first, static_cast<uint32_t>(end - units[u].first), false),
                TSQ_IE_OK)
          << "unit " << u;
      TsqDecodeOutput out{};
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      ASSERT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_OK);
      EXPECT_EQ(out.kind, kTsqKindRawVideo);
      EXPECT_EQ(out.timeStamp, in.timeStamp);
      EXPECT_EQ(out.video.frameType, in.video.frameType);
      EXPECT_EQ(out.video.width, c.width);
      EXPECT_EQ(out.video.height, c.height);
      ASSERT_EQ(length, size);
      // YV12 to I420, as ffmpeg wrote its decoding.
      Bytes i420(data, data + luma);
      i420.insert(i420.end(), data + luma * 5 / 4, data + size);
      i420.insert(i420.end(), data + luma, data + luma * 5 / 4);
      EXPECT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_NO_DECODER);  // one picture per frame
      if (type == 3) {
        display.push_back(std::move(i420));
      } else {
        for (auto& p : held) display.push_back(std::move(p));
        held.assign(1, std::move(i420));
      }
    }
    for (auto& p : held) display.push_back(std::move(p));
    ASSERT_EQ(display.size() * size, ref.size());
    for (size_t k = 0; k < display.size(); ++k) {
      EXPECT_TRUE(std::equal(display[k].begin(), display[k].end(), ref.begin() + k * size)) << "display picture " << k;
    }
  }
}

// The older H.264: camera packets made from an x264 stream with B pictures
// (an I packet, then packets of a P and two B pictures), each given with its
// frame type and extra-picture count. Every picture equals ffmpeg's decoding
// of the x264 stream, and the pictures of one packet leave in display order
// at t, t + 40 and t + 80 (25 pictures a second). Packets before the first
// key packet find no decoder open.
TEST(HostVtr264, PacketsGiveEveryPictureAtItsTime) {
  const std::string path = MediaPath("avcold/bframes.264");
  const Bytes ref = ReadBytes(path + ".yuv");
  std::string error;
  const std::vector<vtr264_test::Packet> packets = vtr264_test::ConvertX264(ReadBytes(path), &error);
  ASSERT_GT(packets.size(), 2u) << error;
  const uint16_t w = 176, h = 144;
  const size_t size = size_t{w} * h * 3 / 2;
  CDecoderHost host;
  auto input = [&](const vtr264_test::Packet& p, uint32_t time) {
    TsqDecodeInput in = VideoInput(TSQ_VIDEO_H264_OLD, p.frameCode, w, h, time);
    in.video.extraPictures = static_cast<uint16_t>(p.pictures - 1);
    return in;
  };
  const TsqDecodeInput early = input(packets[1], 0);
  EXPECT_EQ(host.InputData(&early, packets[1].data.data(), static_cast<uint32_t>(packets[1].data.size()), false),
            TSQ_IE_NO_DECODER);
  size_t shown = 0;
  bool three = false;
  for (size_t k = 0; k < packets.size(); ++k) {
    SCOPED_TRACE("packet " + std::to_string(k));
    const vtr264_test::Packet& p = packets[k];
    three = three || p.pictures == 3;
    const uint32_t t = static_cast<uint32_t>(40 * shown);
    const TsqDecodeInput in = input(p, t);
    ASSERT_EQ(host.InputData(&in, p.data.data(), static_cast<uint32_t>(p.data.size()), false), TSQ_IE_OK);
    for (int j = 0; j < p.pictures; ++j, ++shown) {
      TsqDecodeOutput out{};
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      ASSERT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_OK) << "picture " << j;
      EXPECT_EQ(out.kind, kTsqKindRawVideo);
      EXPECT_EQ(out.timeStamp, t + 40u * static_cast<uint32_t>(j));
      EXPECT_EQ(out.video.frameType, p.frameCode);
      EXPECT_EQ(out.video.width, w);
      EXPECT_EQ(out.video.height, h);
      ASSERT_EQ(length, size);
      ASSERT_LE((shown + 1) * size, ref.size());
      EXPECT_EQ(PictureMd5(data, w, h), studio_test::Md5Hex(ref.data() + shown * size, size)) << "picture " << shown;
    }
    TsqDecodeOutput out{};
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_NO_DECODER);
  }
  EXPECT_TRUE(three);
  EXPECT_EQ(shown * size, ref.size());
}

// The MPEG-2 decoder is made at the size of the key frame's sequence header,
// whatever the frame's description says, and made again when a later key
// frame's sequence header names another size.
TEST(HostMpeg2, SizeComesFromTheSequenceHeader) {
  struct Step {
    const char* file;
    uint16_t width, height;
  };
  CVTVDecoder d;
  for (const Step& step : {Step{"mpeg2/intra", 176, 144}, Step{"mpeg2/ipb_rate", 320, 240}}) {
    SCOPED_TRACE(step.file);
    const Bytes bytes = ReadBytes(MediaPath(std::string(step.file) + ".m2v"));
    const Bytes ref = ReadBytes(MediaPath(std::string(step.file) + ".m2v.yuv"));
    size_t end = 4;  // the first unit: sequence header up to the second picture header
    for (int pictures = 0; end + 3 < bytes.size(); ++end) {
      const bool picture = bytes[end] == 0 && bytes[end + 1] == 0 && bytes[end + 2] == 1 && bytes[end + 3] == 0;
      if (picture && ++pictures == 2) break;
    }
    const TsqDecodeInput in = VideoInput(TSQ_VIDEO_MPEG2, TSQ_FRAME_I, 352, 288);  // the same description for both
    ASSERT_EQ(d.InputData(&in, bytes.data(), static_cast<uint32_t>(end)), TSQ_IE_OK);
    TsqDecodeOutput out{};
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(d.GetOutput(&out, &data, &length), TSQ_IE_OK);
    EXPECT_EQ(out.video.width, step.width);
    EXPECT_EQ(out.video.height, step.height);
    const size_t luma = size_t{step.width} * step.height;
    ASSERT_EQ(length, luma * 3 / 2);
    ASSERT_GE(ref.size(), luma * 3 / 2);
    EXPECT_TRUE(std::equal(data, data + luma, ref.begin()));
    EXPECT_TRUE(std::equal(data + luma, data + luma * 5 / 4, ref.begin() + luma * 5 / 4));  // V
    EXPECT_TRUE(std::equal(data + luma * 5 / 4, data + luma * 3 / 2, ref.begin() + luma));  // U
  }
}

// A frame rate outside 0.0625..500 comes out as 25.
TEST(VideoDecoder, FrameRateOutOfRangeBecomes25) {
  const Stream s = LoadStream("base_ip_cif.264");
  ASSERT_FALSE(s.units.empty());
  for (const float rate : {0.0f, 600.0f}) {
    CVTVDecoder d;
    TsqDecodeInput in = UnitInput(s, 0);
    in.video.frameRate = rate;
    ASSERT_EQ(d.InputData(&in, s.bytes.data() + s.units[0].first,
                          static_cast<uint32_t>(s.units[0].second - s.units[0].first)),
              TSQ_IE_OK);
    TsqDecodeOutput out{};
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(d.GetOutput(&out, &data, &length), TSQ_IE_OK);
    EXPECT_EQ(out.video.frameRate, 25.0f);
  }
}

// A baseline 4:2:0 JPEG through the MJPEG route: the samples djpeg decodes
// (its reference holds Y, Cb, Cr per pixel with chroma replicated).
TEST(VideoDecoder, MjpegPictureMatchesDjpeg) {
  const Bytes jpeg = ReadBytes(MediaPath("jpeg/seq_420_q75.jpg"));
  const Bytes pnm = ReadBytes(MediaPath("jpeg/seq_420_q75.jpg.ref.pnm"));
  ASSERT_FALSE(jpeg.empty());
  unsigned w = 0, h = 0, maxval = 0;
  int header = 0;
  ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(pnm.data()), "P6 %u %u %u%n", &w, &h, &maxval, &header), 3);
  const uint8_t* rgb = pnm.data() + header + 1;
  ASSERT_EQ(pnm.size(), size_t(header + 1) + size_t{w} * h * 3);

  CDecoderHost host;
  const TsqDecodeInput in = VideoInput(TSQ_VIDEO_MJPEG, TSQ_FRAME_I, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
  ASSERT_EQ(host.InputData(&in, jpeg.data(), static_cast<uint32_t>(jpeg.size()), false), TSQ_IE_OK);
  TsqDecodeOutput out{};
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_OK);
  ASSERT_EQ(out.video.width, w);
  ASSERT_EQ(out.video.height, h);
  ASSERT_EQ(length, w * h * 3 / 2);
  std::vector<uint8_t> planes[3];  // Y, Cb, Cr of the reference, chroma at half size
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      const uint8_t* px = rgb + (size_t{y} * w + x) * 3;
      planes[0].push_back(px[0]);
      if ((x | y) % 2 == 0) {
        planes[1].push_back(px[1]);
        planes[2].push_back(px[2]);
      }
    }
  }
  const size_t luma = size_t{w} * h;
  EXPECT_GE(studio_test::Psnr(planes[0].data(), data, luma), 50.0);
  EXPECT_GE(studio_test::Psnr(planes[2].data(), data + luma, luma / 4), 50.0);         // V
  EXPECT_GE(studio_test::Psnr(planes[1].data(), data + luma * 5 / 4, luma / 4), 50.0);  // U
}

// A decoded picture of 24 x 32 coded samples, written at a row pitch of 24
// into a buffer laid out for 32 x 32, cropped by 2 rows at the top and 4 at
// the bottom: packed YV12 of 24 x 26 holds the visible samples, whether the
// decoder wrote a frame or a field pair (stacked fields, woven back).
TEST(VideoDecoder, PacksDecodedPicturesToTheVisibleSize) {
  const uint32_t pitch = 24, rows = 32, bufferSide = 32, top = 2, width = 24, height = 26;
  auto sample = [](int plane, uint32_t row, uint32_t col) { return static_cast<uint8_t>(plane * 97 + row * 13 + col * 7); };
  for (const bool fieldPair : {false, true}) {
    SCOPED_TRACE(fieldPair ? "field pair" : "frame");
    const size_t luma = size_t{bufferSide} * bufferSide;
    std::vector<uint8_t> buffer(luma * 3 / 2, 0xEE), scratch(size_t{width} * height * 3 / 2);
    const TsqPlaneView src[3] = {{0, pitch, rows}, {luma, pitch / 2, rows / 2}, {luma * 5 / 4, pitch / 2, rows / 2}};
    for (int p = 0; p < 3; ++p) {
      for (uint32_t row = 0; row < src[p].rows; ++row) {
        const uint32_t stored = fieldPair ? (row % 2) * (src[p].rows / 2) + row / 2 : row;
        for (uint32_t col = 0; col < src[p].pitch; ++col) {
          buffer[src[p].offset + size_t{stored} * src[p].pitch + col] = sample(p, row, col);
        }
      }
    }
    TsqPackPicture(buffer.data(), src, top, width, height, fieldPair, scratch.data());
    const size_t visible = size_t{width} * height;
    const size_t offsets[3] = {0, visible, visible * 5 / 4};
    for (int p = 0; p < 3; ++p) {
      const uint32_t w = p ? width / 2 : width, h = p ? height / 2 : height, skip = p ? top / 2 : top;
      for (uint32_t row = 0; row < h; ++row) {
        for (uint32_t col = 0; col < w; ++col) {
          ASSERT_EQ(buffer[offsets[p] + size_t{row} * w + col], sample(p, row + skip, col))
              << "plane " << p << " row " << row << " column " << col;
        }
      }
    }
  }
}

// The host makes a decoder per key by codec, up to eight.
TEST(DecoderHost, MakesDecodersByCodecInEightSlots) {
  CDecoderHost host;
  EXPECT_EQ(host.GetDecoder(0, TSQ_VIDEO_H264, false), nullptr);
  const struct {
    uint32_t codec;
    int kind;  // 0 video, 1 audio, 2 fallback
  } cases[] = {{TSQ_VIDEO_H264, 0}, {TSQ_VIDEO_MJPEG, 0}, {TSQ_VIDEO_MPEG2, 0}, {TSQ_AUDIO_AAC, 1},
               {TSQ_AUDIO_G711A, 1}, {TSQ_AUDIO_HEADER_ONLY, 1}, {0x1011, 2}, {TSQ_VIDEO_RAW, 2}};
  uint32_t key = 0;
  for (const auto& c : cases) {
    tansoq::IDecoder* d = host.GetDecoder(key, c.codec, true);
    ASSERT_NE(d, nullptr) << std::hex << c.codec;
    EXPECT_EQ(dynamic_cast<CVTVDecoder*>(d) != nullptr, c.kind == 0) << std::hex << c.codec;
    EXPECT_EQ(dynamic_cast<CVTADecoder*>(d) != nullptr, c.kind == 1) << std::hex << c.codec;
    EXPECT_EQ(dynamic_cast<CVTPDecoder*>(d) != nullptr, c.kind == 2) << std::hex << c.codec;
    EXPECT_EQ(host.GetDecoder(key, TSQ_AUDIO_AAC, true), d);  // the key keeps its decoder
    ++key;
  }
  EXPECT_EQ(host.GetDecoder(key, TSQ_AUDIO_AAC, true), nullptr);
  const uint8_t frame[16] = {};
  TsqDecodeInput in{};
  in.key = key;
  in.codec = TSQ_AUDIO_AAC;
  EXPECT_EQ(host.InputData(&in, frame, sizeof frame, false), TSQ_IE_NO_DECODER);
  EXPECT_EQ(host.InputData(nullptr, frame, sizeof frame, false), TSQ_IE_BAD_ARG);
  EXPECT_EQ(host.SetParam(3, nullptr), TSQ_IE_BAD_ARG);
  EXPECT_EQ(host.SetParam(kTsqDecodeQuillon, nullptr), TSQ_IE_BAD_ARG);
  EXPECT_EQ(host.DestroyAll(), TSQ_IE_OK);
  EXPECT_EQ(host.GetDecoder(0, TSQ_VIDEO_H264, false), nullptr);
}

// A parked frame is handed back once, unchanged, with its description; a
// frame decoded for the key drops what was parked.
TEST(DecoderHost, PassThroughParking) {
  CDecoderHost host;
  const uint8_t video[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
  TsqDecodeInput in = VideoInput(TSQ_VIDEO_H264, TSQ_FRAME_I, 640, 360, 1234);
  in.video.interlaceFlag = 1;
  in.video.extraPictures = 2;
  ASSERT_EQ(host.InputData(&in, video, sizeof video, true), TSQ_IE_OK);
  TsqDecodeOutput out{};
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_OK);
  EXPECT_EQ(data, video);
  EXPECT_EQ(length, sizeof video);
  EXPECT_EQ(out.kind, TSQ_VIDEO_H264);
  EXPECT_EQ(out.timeStamp, 1234u);
  EXPECT_EQ(out.video.width, 640);
  EXPECT_EQ(out.video.height, 360);
  EXPECT_EQ(out.video.frameRate, 25.0f);
  EXPECT_EQ(out.video.frameType, TSQ_FRAME_I);
  EXPECT_EQ(out.video.interlaceWord, 0x00020001u);
  EXPECT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_NOT_READY);
  EXPECT_EQ(data, nullptr);

  const uint8_t audio[] = {0xFF, 0xF1, 0x50, 0x80};
  TsqDecodeInput a{};
  a.key = 1;
  a.codec = TSQ_AUDIO_AAC;
  a.timeStamp = 20;
  a.audio.channels = 2;
  a.audio.bitsPerSample = 16;
  a.audio.sampleRate = 44100;
  a.audio.bitrate = 128000;
  ASSERT_EQ(host.InputData(&a, audio, sizeof audio, true), TSQ_IE_OK);
  out = TsqDecodeOutput{};
  out.key = 1;
  ASSERT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_OK);
  EXPECT_EQ(out.kind, TSQ_AUDIO_AAC);
  EXPECT_EQ(out.audio.channels, 2);
  EXPECT_EQ(out.audio.bitsPerSample, 16);
  EXPECT_EQ(out.audio.sampleRate, 44100u);
  EXPECT_EQ(out.audio.bitrate, 128000u);

  // A code that is neither video nor audio; a key the host has no entry for.
  TsqDecodeInput other{};
  other.key = 2;
  other.codec = 0x1011;
  ASSERT_EQ(host.InputData(&other, audio, sizeof audio, true), TSQ_IE_OK);
  out.key = 2;
  EXPECT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_UNSUPPORTED);
  other.key = 8;
  EXPECT_EQ(host.InputData(&other, audio, sizeof audio, true), TSQ_IE_BAD_ARG);

  // Decoding for a key drops its parked frame: the decoder answers.
  ASSERT_EQ(host.InputData(&a, audio, sizeof audio, true), TSQ_IE_OK);
  EXPECT_EQ(host.InputData(&a, audio, sizeof audio, false), TSQ_IE_NO_DECODER);  // not a whole AAC frame
  out.key = 1;
  EXPECT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_NO_DECODER);
  EXPECT_EQ(host.GetOutput(nullptr, &data, &length), TSQ_IE_BAD_ARG);
}

// Frames of streams without a decoder are refused, each with its code.
TEST(FallbackDecoder, RefusesEveryFrame) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t kind;  // the record's fourth word
    TsqResult expected;
  };
  const Case cases[] = {
      {"3 bytes", {1, 2, 3}, 0, TSQ_IE_BAD_ARG},
      {"words beyond the frame", {0, 0, 0, 2, 0, 0, 0}, 0, TSQ_IE_STREAM},
      {"whole frame", {0, 0, 0, 2, 0, 0, 0, 0}, 0, TSQ_IE_UNSUPPORTED},
      {"kind 3 under 12 bytes", {0, 0, 0, 2, 0, 0, 0, 0}, 3, TSQ_IE_STREAM},
      {"kind 3 of 12 bytes", {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}, 3, TSQ_IE_UNSUPPORTED},
  };
  CDecoderHost host;
  for (const Case& c : cases) {
    TsqDecodeInput in{};
    in.key = 1;
    in.codec = 0x1011;
    in.video.frameNumber = c.kind;
    EXPECT_EQ(host.InputData(&in, c.data.data(), static_cast<uint32_t>(c.data.size()), false), c.expected)
        << c.name;
  }
  CVTPDecoder d;
  const uint8_t four[4] = {};
  TsqDecodeInput in{};
  EXPECT_EQ(d.InputData(nullptr, four, 4), TSQ_IE_BAD_ARG);
  EXPECT_EQ(d.InputData(&in, four, kTsqMaxDecodeInput + 1), TSQ_IE_BAD_ARG);
  EXPECT_EQ(d.SetParam(0, nullptr), TSQ_IE_UNSUPPORTED);
  TsqDecodeOutput out{};
  const uint8_t* data = four;
  uint32_t length = 4;
  EXPECT_EQ(d.GetOutput(&out, &data, &length), TSQ_IE_NO_DECODER);
  EXPECT_EQ(data, nullptr);
}

// ---------------------------------------------------------------------------
// The Quillon route, with the test library copied next to this program under
// the library's real file name (and removed again to show it absent). The
// other test programs of this folder never load it.

std::string OwnFolder() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1);
}

class QuillonRoute : public ::testing::Test {
 protected:
  void Install() {
    ASSERT_TRUE(studio_test::WriteBytes(target_, ReadBytes(QUILLON_STUB_PATH)));
  }
  void TearDown() override { std::remove(target_.c_str()); }

  static TsqDecodeSettings Settings() {
    TsqDecodeSettings s{};
    s.codec = TSQ_VIDEO_H264;
    s.frameRate = 29.97f;
    s.bitrate = 800;
    s.width = 640;
    s.height = 360;
    return s;
  }

  void Absent();
  void Transcodes();
  void RefusesTargets();

  const std::string target_ = OwnFolder() + kQuillonFileName;
};

// Without the library the decoder answers its code, and the host has no decoder.
void QuillonRoute::Absent() {
  std::remove(target_.c_str());
  const TsqDecodeSettings s = Settings();
  CVTVDecoder d;
  EXPECT_EQ(d.SetParam(kTsqDecodeQuillon, &s), TSQ_IE_NO_MEMORY);
  CDecoderHost host;
  ASSERT_EQ(host.SetParam(kTsqDecodeQuillon, &s), TSQ_IE_OK);
  const Stream st = LoadStream("base_ip_cif.264");
  const TsqDecodeInput in = UnitInput(st, 0);
  EXPECT_EQ(host.InputData(&in, st.bytes.data(), static_cast<uint32_t>(st.units[0].second), false),
            TSQ_IE_NO_DECODER);
}

// Every access unit goes through the library: key frames keep what the library
// put in front, P frames start at their first slice; the library is started
// with the target and its handle destroyed with the decoder.
void QuillonRoute::Transcodes() {
  Install();
  const Stream s = LoadStream("base_ip_cif.264");
  ASSERT_GT(s.units.size(), 2u);
  const TsqDecodeSettings settings = Settings();
  CDecoderHost host;
  ASSERT_EQ(host.SetParam(kTsqDecodeQuillon, &settings), TSQ_IE_OK);
  const uint8_t delimiter[] = {0, 0, 0, 1, 0x09, 0xF0};
  for (size_t i = 0; i < s.units.size(); ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    const TsqDecodeInput in = UnitInput(s, i);
    const uint8_t* unit = s.bytes.data() + s.units[i].first;
    const uint32_t unitLength = static_cast<uint32_t>(s.units[i].second - s.units[i].first);
    ASSERT_EQ(host.InputData(&in, unit, unitLength, false), TSQ_IE_OK);
    TsqDecodeOutput out{};
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_OK);
    EXPECT_EQ(out.kind, kTsqKindCodedH264);
    EXPECT_EQ(out.timeStamp, in.timeStamp);
    EXPECT_EQ(out.video.width, 640);
    EXPECT_EQ(out.video.height, 360);
    EXPECT_EQ(out.video.frameRate, settings.frameRate);
    EXPECT_EQ(out.video.frameType, in.video.frameType);
    Bytes expected(unit, unit + unitLength);
    if (in.video.frameType == TSQ_FRAME_I) expected.insert(expected.begin(), delimiter, delimiter + sizeof delimiter);
    EXPECT_EQ(Bytes(data, data + length), expected);
    EXPECT_EQ(host.GetOutput(&out, &data, &length), TSQ_IE_NO_DECODER);
  }

  void* stub = dlopen(target_.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(stub, nullptr);
  auto state = reinterpret_cast<int (*)(QlnInitParam*)>(dlsym(stub, "QlnStub_State"));
  ASSERT_NE(state, nullptr);
  QlnInitParam init{};
  EXPECT_EQ(state(&init), 1);
  const std::pair<int, uint32_t> words[] = {{0, 1},  {4, 1},   {8, 29},    {12, 800},  {16, 640}, {20, 360},
                                            {24, 25}, {32, 7}, {36, 4},    {44, 1},    {56, 200}, {80, 2048},
                                            {84, 2048}, {124, 32}, {28, 0}, {152, 0}};
  for (const auto& w : words) EXPECT_EQ(init.words[w.first / 4], w.second) << "offset " << w.first;
  host.DestroyAll();
  EXPECT_EQ(state(nullptr), 0);
  dlclose(stub);
}

// Target settings the route cannot take, found when the key frame opens it.
void QuillonRoute::RefusesTargets() {
  Install();
  const Stream s = LoadStream("base_ip_cif.264");
  const TsqDecodeInput in = UnitInput(s, 0);
  const uint32_t keyLength = static_cast<uint32_t>(s.units[0].second - s.units[0].first);
  struct Case {
    const char* name;
    void (*change)(TsqDecodeSettings&);
    TsqResult expected;
  };
  const Case cases[] = {
      {"no bit rate", [](TsqDecodeSettings& t) { t.bitrate = 0; }, TSQ_IE_BAD_ARG},
      {"no width", [](TsqDecodeSettings& t) { t.width = 0; }, TSQ_IE_BAD_ARG},
      {"frame rate 600", [](TsqDecodeSettings& t) { t.frameRate = 600; }, TSQ_IE_BAD_ARG},
      {"MPEG-2 target", [](TsqDecodeSettings& t) { t.codec = TSQ_VIDEO_MPEG2; }, TSQ_IE_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    TsqDecodeSettings settings = Settings();
    c.change(settings);
    CVTVDecoder d;
    ASSERT_EQ(d.SetParam(kTsqDecodeQuillon, &settings), TSQ_IE_OK) << c.name;
    EXPECT_EQ(d.InputData(&in, s.bytes.data() + s.units[0].first, keyLength), c.expected) << c.name;
  }
}

// One case, so that no other test process installs or removes the library
// under it.
TEST_F(QuillonRoute, AbsentThenThroughTheHost) {
  Absent();
  Transcodes();
  RefusesTargets();
}

}  // namespace
