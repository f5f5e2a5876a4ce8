// The decoder against ffmpeg's decoding of x264 streams turned into camera
// packets (syntax code 90): intra pictures, P pictures with the loop filter,
// and B pictures with temporal direct prediction, bit for bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "vtr264_test_util.h"

namespace {

using vtr264_test::Bytes;

struct Stream {
  const char* file;
  int width, height;
};

// Walks got to the first byte that differs from want, so want must be at least as long. Both are
// planar 4:2:0, with each chroma plane a quarter of luma. At 176 x 144 luma takes 25344 bytes, so
// index 25433 lies 89 bytes into U, whose rows are 88 wide: x 1, y 1.
std::string Describe(const Bytes& got, const Bytes& want, int width, int height) {
  const size_t luma = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      const char* plane = i < luma ? "Y" : i < luma + luma / 4 ? "U" : "V";
      const size_t at = i < luma ? i : (i - luma) % (luma / 4);
      const int w = i < luma ? width : width / 2;
      char text[160];
      std::snprintf(text, sizeof text, "plane %s x %zu y %zu: %d, ffmpeg %d", plane, at % w, at / w, got[i], want[i]);
      return text;
    }
  }
  return "equal";
}

// GoogleTest finds this by argument-dependent lookup and shows the file name in place of the
// struct's raw bytes.
void PrintTo(const Stream& s, std::ostream* os) { *os << s.file; }

class Vtr264Media : public testing::TestWithParam<Stream> {};

TEST_P(Vtr264Media, EqualsFfmpegBitForBit) {
  const Stream s = GetParam();
  const std::string path = std::string(STUDIO_MEDIA_DIR) + "/avcold/" + s.file;
  const Bytes es = vtr264_test::ReadFile(path);
  const Bytes ref = vtr264_test::ReadFile(path + ".yuv");
  // ReadFile gives an empty result for a file it cannot open, so a missing stream stops here with
  // its path.
  ASSERT_FALSE(es.empty()) << path;
  std::string error;
  const std::vector<vtr264_test::Packet> packets = vtr264_test::ConvertX264(es, &error);
  ASSERT_FALSE(packets.empty()) << error;

  vtr264_test::Decoder dec(s.width, s.height);
  ASSERT_EQ(dec.createResult(), VTR264DEC_OK);
  const size_t frameSize = static_cast<size_t>(s.width) * s.height * 3 / 2;
  size_t shown = 0;
  for (size_t k = 0; k < packets.size(); ++k) {
    ASSERT_EQ(dec.Decode(packets[k]), VTR264DEC_OK) << "packet " << k;
    ASSERT_EQ(dec.pictures(), packets[k].pictures);
    // shown runs on across packets, so the .yuv must hold its pictures in packet order and, within
    // a packet, in slot order.
    for (int slot = 0; slot < dec.pictures(); ++slot, ++shown) {
      // Keeps the iterators below inside ref when the decoder gives more pictures than the
      // reference holds.
      ASSERT_LE((shown + 1) * frameSize, ref.size());
      const Bytes got = dec.Slot(slot);
      const Bytes want(ref.begin() + static_cast<ptrdiff_t>(shown * frameSize),
                       ref.begin() + static_cast<ptrdiff_t>((shown + 1) * frameSize));
      ASSERT_TRUE(got == want) << "picture " << shown << " (packet " << k << ", slot " << slot
                               << "): " << Describe(got, want, s.width, s.height);
    }
  }
  // The reverse case: pictures left over in the reference mean that the decoder gave too few.
  EXPECT_EQ(shown * frameSize, ref.size());
}

// Creating decoders while another one decodes on its own thread leaves that
// one's pictures as they are.
TEST(Vtr264MediaThreads, CreatingDecodersDoesNotDisturbOneDecoding) {
  const std::string path = std::string(STUDIO_MEDIA_DIR) + "/avcold/inter.264";
  std::string error;
  const auto packets = vtr264_test::ConvertX264(vtr264_test::ReadFile(path), &error);
  ASSERT_FALSE(packets.empty()) << error;
  auto decodeAll = [&packets] {
    std::vector<Bytes> out;
    vtr264_test::Decoder dec(176, 144);
    for (const auto& p : packets) {
      // An empty result marks a failure, which the size check on alone and the comparison with
      // together both catch.
      if (dec.Decode(p) != VTR264DEC_OK) return std::vector<Bytes>{};
      out.push_back(dec.Slot(0));
    }
    return out;
  };
  const std::vector<Bytes> alone = decodeAll();
  ASSERT_EQ(alone.size(), packets.size());
  std::vector<Bytes> together;
  std::thread worker([&] { together = decodeAll(); });
  for (int i = 0; i < 40; ++i) {
    vtr264_test::Decoder other(64, 48);
    // EXPECT rather than ASSERT: an early return would destroy the joinable worker, which ends the
    // process.
    EXPECT_EQ(other.createResult(), VTR264DEC_OK);
  }
  // The worker writes together, so it may be read only after the join.
  worker.join();
  EXPECT_TRUE(together == alone);
}

INSTANTIATE_TEST_SUITE_P(Streams, Vtr264Media,
                         testing::Values(Stream{"intra_q16.264", 176, 144}, Stream{"intra_q30.264", 160, 96},
                                         Stream{"inter.264", 176, 144}, Stream{"inter_q40.264", 128, 80},
                                         Stream{"bframes.264", 176, 144}, Stream{"crop.264", 176, 136}),
                         [](const testing::TestParamInfo<Stream>& i) {
                           // Test names may not contain a dot, so the extension is cut:
                           // intra_q16.264 becomes intra_q16.
                           std::string n = i.param.file;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
