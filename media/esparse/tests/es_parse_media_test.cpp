// The stream-header parsers on streams made by x264, x265, Xvid and ffmpeg:
// every access unit's picture type, and the size, field coding and frame rate
// of the sequence headers, against ffprobe's facts of the same streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "es_parse.h"
#include "studio_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

using studio_test::ReadBytes;

std::string EsparseMedia(const std::string& name) { return studio_test::MediaPath("esparse/" + name); }

std::map<std::string, std::string> ReadStreamFacts(const std::string& path) {
  std::map<std::string, std::string> facts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

struct FrameFact {
  char type;
  int interlaced;
};

// Byte position of each frame's access unit -> its picture type.
std::map<size_t, FrameFact> ReadFrameFacts(const std::string& path) {
  std::map<size_t, FrameFact> facts;
  std::ifstream in(path);
  size_t pos;
  std::string type;
  int interlaced;
  while (in >> pos >> type >> interlaced) facts[pos] = {type[0], interlaced};
  return facts;
}

enum class Split { kH264Aud, kHevcAud, kMpeg2, kMpeg4 };

bool IsStartCode(const Bytes& d, size_t p) { return p + 3 < d.size() && d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1; }

// Where each access unit begins. H.264 and H.265 streams carry access unit
// delimiters. An MPEG-2 or MPEG-4 access unit begins at the first header
// after the previous picture that belongs to the next picture.
std::vector<size_t> AccessUnitStarts(Split split, const Bytes& d) {
  std::vector<size_t> starts;
  bool open = false;  // a unit has begun and its picture not yet been seen
  for (size_t p = 0; p + 5 < d.size(); ++p) {
    if (!IsStartCode(d, p)) continue;
    const uint8_t code = d[p + 3];
    switch (split) {
      case Split::kH264Aud:
        if (p > 0 && d[p - 1] == 0 && (code & 0x1F) == 9) starts.push_back(p - 1);
        break;
      case Split::kHevcAud:
        if (p > 0 && d[p - 1] == 0 && code == 0x46) starts.push_back(p - 1);
        break;
      case Split::kMpeg2:
      case Split::kMpeg4: {
        const bool picture = split == Split::kMpeg2 ? code == 0x00 : code == 0xB6;
        const bool header = split == Split::kMpeg2 ? (code == 0xB3 || code == 0xB8)
                                                   : (code <= 0x2F || code == 0xB0 || code == 0xB5 || code == 0xB3);
        if ((picture || header) && !open) {
          starts.push_back(p);
          open = true;
        }
        if (picture) open = false;
        break;
      }
    }
    p += 2;
  }
  return starts;
}

enum class Size { kMacroblocks, kCoded, kDisplay };

struct Stream {
  const char* file;
  uint32_t codec;
  Split split;
  Size size;
  bool rateWritten;       // the stream's sequence header states a fixed frame rate
  bool interlaceWritten;  // the parser reports field coding for this codec
};

void PrintTo(const Stream& s, std::ostream* os) { *os << s.file; }

class ElementaryStream : public ::testing::TestWithParam<Stream> {};

TEST_P(ElementaryStream, MatchesFfprobe) {
  const Stream& s = GetParam();
  const Bytes data = ReadBytes(EsparseMedia(s.file));
  ASSERT_FALSE(data.empty()) << s.file;
  auto facts = ReadStreamFacts(EsparseMedia(std::string(s.file) + ".stream"));
  const auto frames = ReadFrameFacts(EsparseMedia(std::string(s.file) + ".frames"));
  const std::vector<size_t> starts = AccessUnitStarts(s.split, data);
  ASSERT_EQ(starts.size(), frames.size());

  const int w = std::atoi(facts["width"].c_str()), h = std::atoi(facts["height"].c_str());
  int expectW = w, expectH = h;
  if (s.size == Size::kMacroblocks) {
    expectW = (w + 15) / 16 * 16;
    expectH = (h + 15) / 16 * 16;
  } else if (s.size == Size::kCoded) {
    expectW = std::atoi(facts["coded_width"].c_str());
    expectH = std::atoi(facts["coded_height"].c_str());
  }
  const std::string rate = facts["r_frame_rate"];
  const double expectRate = std::atof(rate.c_str()) / std::atof(rate.substr(rate.find('/') + 1).c_str());

  int headers = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
    const Bytes unit(data.begin() + static_cast<long>(starts[i]), data.begin() + static_cast<long>(end));
    ES_FRAME_INFO info{};
    ASSERT_EQ(ESParse_GetFrameInfo(s.codec, unit.data(), static_cast<uint32_t>(unit.size()), &info), ES_OK)
        << s.file << " unit " << i << " at " << starts[i];
    // ffprobe places a unit behind the leading zero byte of its four-byte start code.
    auto fact = frames.find(starts[i]);
    if (fact == frames.end()) fact = frames.find(starts[i] + 1);
    ASSERT_NE(fact, frames.end()) << s.file << ": no frame of ffprobe at " << starts[i];
    const uint16_t expectType = fact->second.type == 'I' ? ES_FRAME_I : fact->second.type == 'P' ? ES_FRAME_P : ES_FRAME_B;
    EXPECT_EQ(info.frameType, expectType) << s.file << " unit " << i << " (" << fact->second.type << ")";
    if (info.width == 0) continue;  // no sequence header in this unit
    ++headers;
    EXPECT_EQ(info.width, expectW) << s.file;
    EXPECT_EQ(info.height, expectH) << s.file;
    if (s.codec == ES_CODEC_H264) {
      // The size a decoder shows (less the frame cropping, in the units of
      // each chroma format and of field coding) is ffprobe's.
      uint16_t shownW = 0, shownH = 0;
      ASSERT_EQ(ESParse_GetShownSize(s.codec, unit.data(), static_cast<uint32_t>(unit.size()), &shownW, &shownH),
                ES_OK)
          << s.file;
      EXPECT_EQ(shownW, w) << s.file;
      EXPECT_EQ(shownH, h) << s.file;
    }
    EXPECT_EQ(info.interlaced, s.interlaceWritten ? fact->second.interlaced : 0) << s.file;
    if (s.rateWritten) {
      EXPECT_NEAR(info.frameRate, expectRate, 1e-4) << s.file;
    } else {
      EXPECT_EQ(info.frameRate, 0.0f) << s.file;
    }
  }
  EXPECT_GT(headers, 0) << s.file << ": no sequence header found";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ElementaryStream,
    ::testing::Values(
        Stream{"h264_main_ipb.264", ES_CODEC_H264, Split::kH264Aud, Size::kMacroblocks, true, true},
        Stream{"h264_high10.264", ES_CODEC_H264, Split::kH264Aud, Size::kMacroblocks, true, true},
        Stream{"h264_high422_10.264", ES_CODEC_H264, Split::kH264Aud, Size::kMacroblocks, true, true},
        Stream{"h264_high444_cqm.264", ES_CODEC_H264, Split::kH264Aud, Size::kMacroblocks, true, true},
        Stream{"h264_tff.264", ES_CODEC_H264, Split::kH264Aud, Size::kMacroblocks, true, true},
        Stream{"h264_1080_ntsc.264", ES_CODEC_H264, Split::kH264Aud, Size::kMacroblocks, true, true},
        Stream{"hevc_main.hevc", ES_CODEC_HEVC, Split::kHevcAud, Size::kCoded, false, false},
        Stream{"hevc_main10_odd.hevc", ES_CODEC_HEVC, Split::kHevcAud, Size::kCoded, false, false},
        Stream{"mpeg4_ipb.m4v", ES_CODEC_MPEG4, Split::kMpeg4, Size::kDisplay, false, true},
        Stream{"mpeg4_xvid.m4v", ES_CODEC_MPEG4, Split::kMpeg4, Size::kDisplay, true, true},
        Stream{"mpeg4_interlaced.m4v", ES_CODEC_MPEG4, Split::kMpeg4, Size::kDisplay, false, true},
        Stream{"mpeg2_ipb.m2v", ES_CODEC_MPEG2, Split::kMpeg2, Size::kDisplay, true, false}),
    [](const ::testing::TestParamInfo<Stream>& p) {
      std::string name = p.param.file;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
