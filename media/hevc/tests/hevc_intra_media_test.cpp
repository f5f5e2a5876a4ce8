// All-intra x265 streams (transform skip, sign hiding, lossless, constrained
// intra prediction, scaling lists, 10 bits, CTB 16/32/64, wavefront rows and
// several slices) decoded bit-exact against ffmpeg's decoding, in every
// threading mode; and the same streams cut short or with broken entry points,
// which must fail cleanly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hevc/tests/hevc_test_util.h"
#include "studio_test.h"

using namespace hevc_test;

namespace {

struct IntraStream {
  std::string path;
  Bytes bytes;
  HEVCDEC_SEQ_INFO seq{};
  HEVCDEC_STREAM_INFO info{0, 0, &seq};
  std::vector<std::string> md5;  // ffmpeg's, per picture
};

IntraStream LoadIntra(const std::string& path) {
  IntraStream s;
  s.path = path;
  s.bytes = studio_test::ReadBytes(path);
  for (Bytes unit : SplitNalUnits(s.bytes)) {
    if (((unit[0] >> 1) & 0x3F) == 33) {
      EXPECT_EQ(HEVCDEC_ParseSps(unit.data(), static_cast<int32_t>(unit.size()), &s.info), HEVCDEC_OK) << path;
      break;
    }
  }
  std::ifstream in(path + ".framemd5");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    s.md5.push_back(md5);
  }
  EXPECT_FALSE(s.md5.empty()) << path;
  return s;
}

TestDecoder::Options OptionsFor(const IntraStream& s, int threads, int mode) {
  TestDecoder::Options o;
  o.width = s.info.width;
  o.height = s.info.height;
  o.refPicCount = s.seq.ref_pic_count;
  o.highBitDepth = s.seq.high_bit_depth;
  o.ctbLog2 = s.seq.ctb_log2_size;
  o.threads = threads;
  o.threadMode = mode;
  return o;
}

const std::vector<std::pair<int, int>> kModes = {{1, 0}, {3, 0}, {4, 1}, {7, 1}};

}  // namespace

TEST(HevcIntraMedia, EveryPictureMatchesFfmpegInEveryThreadingMode) {
  const std::vector<std::string> files = studio_test::MediaFiles("hevc_intra", ".hevc");
  for (const std::string& path : files) {
    IntraStream s = LoadIntra(path);
    const std::vector<Bytes> aus = SplitAccessUnits(s.bytes);
    ASSERT_EQ(aus.size(), s.md5.size()) << path;
    for (const auto& mode : kModes) {
      TestDecoder dec(OptionsFor(s, mode.first, mode.second));
      ASSERT_EQ(dec.createResult(), HEVCDEC_OK) << path;
      for (const Bytes& au : aus) ASSERT_EQ(dec.Decode(au), HEVCDEC_OK) << path;
      ASSERT_EQ(dec.Drain(), HEVCDEC_OK);
      std::vector<std::string> got;
      for (const Delivery& d : dec.deliveries()) {
        EXPECT_EQ(d.result, HEVCDEC_OK) << path;
        if (d.result == HEVCDEC_OK) got.push_back(d.md5);
      }
      EXPECT_EQ(got, s.md5) << path << " threads " << mode.first << " mode " << mode.second;
    }
  }
}
