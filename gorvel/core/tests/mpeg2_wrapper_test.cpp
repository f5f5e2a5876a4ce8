// The MPEG-2 wrapper behind the facade: a stream's units in, every picture
// out in display order, equal to ffmpeg's decoding.
#include <gtest/gtest.h>

#include <vector>

#include "core/video_decoder.h"
#include "studio_test.h"

namespace {

using studio_test::MediaPath;
using studio_test::ReadBytes;

// Units starting at sequence, group and picture headers, one picture each.
std::vector<std::vector<uint8_t>> Units(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> units;
  size_t start = 0;
  bool picture = false;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
    if ((s[i + 3] == 0xB3 || s[i + 3] == 0xB8 || s[i + 3] == 0) && picture) {
      units.emplace_back(s.begin() + start, s.begin() + i);
      start = i;
      picture = false;
    }
    if (s[i + 3] == 0) picture = true;
  }
  units.emplace_back(s.begin() + start, s.end());
  return units;
}

TEST(Mpeg2Wrapper, DecodesAStreamInDisplayOrderThroughTheFacade) {
  // 200 x 120: a width the decoder pads to 208, and chroma planes that the
  // facade's layout does not put on 16-byte boundaries.
  const auto stream = ReadBytes(MediaPath("mpeg2/odd.m2v"));
  const auto ref = ReadBytes(MediaPath("mpeg2/odd.m2v.yuv"));
  ASSERT_FALSE(stream.empty());
  CodecHandle* h = nullptr;
  ASSERT_EQ(VDEC_Create(VDEC_CODEC_MPEG2, &h), VDEC_OK);
  VDEC_STREAM_INFO si{};
  ASSERT_EQ(VDEC_GetStreamInfo(h, stream.data(), static_cast<int32_t>(stream.size()), &si), VDEC_OK);
  EXPECT_EQ(si.width, 200);
  EXPECT_EQ(si.height, 120);
  const VDEC_OPEN_PARAM open{si.width, si.height, 0, 0};
  ASSERT_EQ(VDEC_Open(h, &open, 1, nullptr, nullptr), VDEC_OK);
  const int32_t size = 200 * 120 * 3 / 2;
  std::vector<uint8_t> picture(size + 64);
  uint8_t* p = picture.data() + (64 - reinterpret_cast<uintptr_t>(picture.data()) % 64) % 64;
  std::vector<std::vector<uint8_t>> out;
  auto units = Units(stream);
  units.push_back({0, 0, 1, 0xB7});  // gives the picture still held
  for (const auto& u : units) {
    VDEC_DECODE_INPUT in{0, 0, u.data(), p, static_cast<int32_t>(u.size()), size};
    DECODE_OUTPUT_INFO info{};
    int32_t pictures = -1;
    ASSERT_EQ(VDEC_Decode(h, &in, &info, &pictures), VDEC_OK);
    if (pictures == 1) out.emplace_back(p, p + size);
  }
  ASSERT_EQ(out.size() * size, ref.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_TRUE(std::equal(out[i].begin(), out[i].end(), ref.begin() + i * size)) << "picture " << i;
  }
  EXPECT_EQ(VDEC_Destroy(h), VDEC_OK);
}

}  // namespace
