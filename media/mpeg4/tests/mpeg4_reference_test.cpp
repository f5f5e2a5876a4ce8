// The media set's MPEG-4 streams against ffmpeg's decoding with the portable
// xvid inverse DCT, once with each inverse DCT of the kernel table. Every
// picture must come out, in display order, and reach the tier's bound on
// every plane:
// - the SSE2 tier transforms as the xvid IDCT does: every stream must come
//   out byte for byte (the interlaced ones with B-VOPs too: their field
//   vectors reach past the top and bottom edges, where the reference fields
//   are limited to the frame's edge lines);
// - the portable tier's inverse DCT is the Chen-Wang integer transform, not
//   the same integer approximation, so samples may differ by one where a
//   block's rounding falls differently, and such differences travel along
//   predictions until the next I-VOP: 40 dB.
// The figures are printed. Decoders created on other threads, with another
// tier mask, while some decode, change nothing in their pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mpeg4/tests/mpeg4_test_util.h"
#include "studio_cpu.h"
#include "studio_test.h"

namespace {

struct Stream {
  std::string dir;
  std::string name;
  int width = 0, height = 0, pictures = 0;
};

// The streams of the media folders (the second holds interlaced streams with
// B-VOPs, the third B-VOPs in video packets, the fourth a stream under rate
// control).
std::vector<Stream> ReadIndex() {
  std::vector<Stream> out;
  for (const char* dir : {"m4v", "m4vmore", "m4vpackets", "m4vrate"}) {
    std::ifstream in(studio_test::MediaPath(std::string(dir) + "/index.txt"));
    for (Stream s; in >> s.name >> s.width >> s.height >> s.pictures;) {
      s.dir = dir;
      out.push_back(s);
    }
  }
  return out;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n, int* maxDiff) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = a[i] - b[i];
    se += d * d;
    if (std::abs(d) > *maxDiff) *maxDiff = std::abs(d);
  }
  if (se == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}



struct Tier {
  const char* name;
  uint32_t mask;
  double minPsnr;  // when not byte for byte
  bool exact;      // the streams must come out byte for byte
};

// One stream decoded with the kernel table the current tier mask gives.
void CheckStream(const Stream& s, const Tier& tier) {
  SCOPED_TRACE(s.name + " " + tier.name);
  const auto bytes = studio_test::ReadBytes(studio_test::MediaPath(s.dir + "/" + s.name + ".m4v"));
  const auto ref = studio_test::ReadBytes(studio_test::MediaPath(s.dir + "/" + s.name + ".yuv"));
  const size_t frame = static_cast<size_t>(s.width) * s.height + 2 * static_cast<size_t>(s.width / 2) * (s.height / 2);
  ASSERT_EQ(ref.size(), frame * static_cast<size_t>(s.pictures));

  MPEG4DEC_STREAM_INFO info{0, 0, nullptr};
  ASSERT_EQ(MPEG4DEC_GetStreamInfo(bytes.data(), static_cast<int32_t>(bytes.size()), &info), MPEG4DEC_OK);
  ASSERT_EQ(info.width, s.width);
  ASSERT_EQ(info.height, s.height);
  mpeg4_test::Decoder dec;
  ASSERT_EQ(dec.Create(s.width, s.height), MPEG4DEC_OK);
  std::vector<uint8_t> in(bytes.begin(), bytes.end());
  int out = 0, exact = 0, maxDiff = 0;
  double worst = 99.0;
  auto check = [&](const MPEG4DEC_IO& io) {
    if (!io.picture) return;
    ASSERT_LT(out, s.pictures);
    const uint8_t* r = ref.data() + frame * static_cast<size_t>(out);
    const size_t luma = static_cast<size_t>(s.width) * s.height;
    const size_t chroma = static_cast<size_t>(s.width / 2) * (s.height / 2);
    const size_t at[3] = {0, luma, luma + chroma}, len[3] = {luma, chroma, chroma};
    bool same = true;
    for (int c = 0; c < 3; ++c) {
      const double p = Psnr(dec.picture.data() + at[c], r + at[c], len[c], &maxDiff);
      if (p < worst) worst = p;
      same = same && p >= 99.0;
      EXPECT_GE(p, tier.exact ? 99.0 : tier.minPsnr) << "picture " << out << " plane " << c;
    }
    exact += same;
    ++out;
  };
  for (const auto& unit : mpeg4_test::SplitUnits(in)) {
    MPEG4DEC_IO io;
    ASSERT_EQ(dec.Decode(unit, &io), MPEG4DEC_OK) << "unit " << out;
    check(io);
  }
  for (int i = 0; i < 3; ++i) {
    MPEG4DEC_IO io;
    ASSERT_EQ(dec.Flush(&io), MPEG4DEC_OK);
    check(io);
  }
  EXPECT_EQ(out, s.pictures);
  std::printf("%-8s %-18s %3d pictures, %3d identical, worst plane %.2f dB, largest difference %d\n", tier.name,
              s.name.c_str(), out, exact, worst, maxDiff);
}

TEST(Mpeg4Reference, EveryStreamMatchesTheReferenceDecoding) {
  const std::vector<Stream> streams = ReadIndex();
  ASSERT_FALSE(streams.empty());
  const uint32_t mask = StudioCpu_Mask();
  const bool sse2 = (StudioCpu_Probed() & STUDIO_CPU_SSE2) != 0;
  const Tier tiers[] = {{"sse2", STUDIO_CPU_ALL, 0.0, true}, {"portable", 0, 40.0, false}};
  for (const Tier& tier : tiers) {
    if (tier.mask && !sse2) continue;  // a processor without SSE2 has the portable tier only
    StudioCpu_SetMask(tier.mask);
    for (const Stream& s : streams) CheckStream(s, tier);
  }
  StudioCpu_SetMask(mask);
}

// Every picture of a stream, in output order, decoded with the decoder given.
std::vector<std::vector<uint8_t>> DecodeAll(mpeg4_test::Decoder& dec, const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> pictures;
  for (const auto& unit : mpeg4_test::SplitUnits(bytes)) {
    MPEG4DEC_IO io;
    if (dec.Decode(unit, &io) != MPEG4DEC_OK) return {};
    if (io.picture) pictures.push_back(dec.picture);
  }
  for (int i = 0; i < 3; ++i) {
    MPEG4DEC_IO io;
    if (dec.Flush(&io) != MPEG4DEC_OK) return {};
    if (io.picture) pictures.push_back(dec.picture);
  }
  return pictures;
}

// Decoders made with the top tier and with the portable one decode on their
// own threads while other threads keep creating decoders and switching the
// tier mask between the two: every decoder gives the pictures of its tier.
TEST(Mpeg4Reference, CreatingDecodersElsewhereLeavesRunningDecodersAlone) {
  const Stream s{"m4v", "ipb_qpel", 352, 288, 12};
  const auto bytes = studio_test::ReadBytes(studio_test::MediaPath(s.dir + "/" + s.name + ".m4v"));
  ASSERT_FALSE(bytes.empty());
  studio_test::ScopedCpuMask restore(StudioCpu_Mask());
  const uint32_t masks[2] = {STUDIO_CPU_ALL, 0};
  std::vector<std::vector<uint8_t>> expect[2];
  for (int t = 0; t < 2; ++t) {
    StudioCpu_SetMask(masks[t]);
    mpeg4_test::Decoder dec;
    ASSERT_EQ(dec.Create(s.width, s.height), MPEG4DEC_OK);
    expect[t] = DecodeAll(dec, bytes);
    ASSERT_EQ(expect[t].size(), static_cast<size_t>(s.pictures));
  }
  constexpr int kDecoders = 4, kCreators = 2;
  std::vector<mpeg4_test::Decoder> decoders(kDecoders);
  for (int i = 0; i < kDecoders; ++i) {
    StudioCpu_SetMask(masks[i & 1]);
    ASSERT_EQ(decoders[i].Create(s.width, s.height), MPEG4DEC_OK);
  }
  std::atomic<int> running{kDecoders};
  std::atomic<int> created{0};
  std::vector<std::vector<std::vector<uint8_t>>> got(kDecoders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDecoders; ++i) {
    threads.emplace_back([&, i] {
      got[i] = DecodeAll(decoders[i], bytes);
      running.fetch_sub(1);
    });
  }
  for (int c = 0; c < kCreators; ++c) {
    threads.emplace_back([&, c] {
      for (int n = 0; running.load() > 0 || n < 2; ++n) {
        StudioCpu_SetMask(masks[(n + c) & 1]);
        mpeg4_test::Decoder dec;
        if (dec.Create(s.width, s.height) == MPEG4DEC_OK) created.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(created.load(), 2 * kCreators);
  for (int i = 0; i < kDecoders; ++i) {
    EXPECT_TRUE(got[i] == expect[i & 1]) << "decoder " << i << " (" << (i & 1 ? "portable" : "top") << " tier)";
  }
}

}  // namespace
