// The MPEG-2 wrapper behind the facade: a stream's units in, every picture
// out in display order, equal to ffmpeg's decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/video_decoder.h"
#include "core/video_wrapper_support.h"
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

// Every picture of the stream through the facade, opened with the given
// interlaced flag, in the order the facade gives them.
std::vector<std::vector<uint8_t>> DecodeThroughTheFacade(const std::vector<uint8_t>& stream, int32_t width,
                                                         int32_t height, int32_t interlaced) {
  std::vector<std::vector<uint8_t>> out;
  CodecHandle* h = nullptr;
  EXPECT_EQ(VDEC_Create(VDEC_CODEC_MPEG2, &h), VDEC_OK);
  if (!h) return out;
  VDEC_STREAM_INFO si{};
  EXPECT_EQ(VDEC_GetStreamInfo(h, stream.data(), static_cast<int32_t>(stream.size()), &si), VDEC_OK);
  EXPECT_EQ(si.width, width);
  EXPECT_EQ(si.height, height);
  const VDEC_OPEN_PARAM open{width, height, interlaced, 0};
  EXPECT_EQ(VDEC_Open(h, &open, 1, nullptr, nullptr), VDEC_OK);
  const int32_t size = width * height * 3 / 2;
  std::vector<uint8_t> picture(size + 64);
  uint8_t* p = picture.data() + (64 - reinterpret_cast<uintptr_t>(picture.data()) % 64) % 64;
  auto units = Units(stream);
  units.push_back({0, 0, 1, 0xB7});  // gives the picture still held
  for (const auto& u : units) {
    VDEC_DECODE_INPUT in{0, 0, u.data(), p, static_cast<int32_t>(u.size()), size};
    DECODE_OUTPUT_INFO info{};
    int32_t pictures = -1;
    // A synchronous wrapper answers the count of pictures it wrote.
    const int32_t r = VDEC_Decode(h, &in, &info, &pictures);
    EXPECT_TRUE(pictures == 0 || pictures == 1) << pictures;
    EXPECT_EQ(r, pictures);
    if (pictures == 1) out.emplace_back(p, p + size);
  }
  EXPECT_EQ(VDEC_Destroy(h), VDEC_OK);
  return out;
}

TEST(Mpeg2Wrapper, DecodesAStreamInDisplayOrderThroughTheFacade) {
  // 200 x 120: a width the decoder pads to 208, and chroma planes that the
  // facade's layout does not put on 16-byte boundaries.
  const auto stream = ReadBytes(MediaPath("mpeg2/odd.m2v"));
  const auto ref = ReadBytes(MediaPath("mpeg2/odd.m2v.yuv"));
  ASSERT_FALSE(stream.empty());
  const int32_t size = 200 * 120 * 3 / 2;
  // Opened as interlaced: pictures below standard definition stay as decoded.
  for (int32_t interlaced : {0, 1}) {
    const auto out = DecodeThroughTheFacade(stream, 200, 120, interlaced);
    ASSERT_EQ(out.size() * size, ref.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_TRUE(std::equal(out[i].begin(), out[i].end(), ref.begin() + i * size)) << "picture " << i;
    }
  }
}

// An interlaced stream of standard definition opened as interlaced leaves
// deinterlaced: each picture is the decoded frame (ffmpeg's decoding) after
// the facade's deinterlacing step, fed the pictures in the same order.
TEST(Mpeg2Wrapper, InterlacedStandardDefinitionLeavesDeinterlaced) {
  const auto stream = ReadBytes(MediaPath("mpeg2/sd_interlaced.m2v"));
  const auto ref = ReadBytes(MediaPath("mpeg2/sd_interlaced.m2v.yuv"));
  ASSERT_FALSE(stream.empty());
  const int32_t w = 720, h = 576, size = w * h * 3 / 2;
  const auto out = DecodeThroughTheFacade(stream, w, h, 1);
  ASSERT_EQ(out.size() * size, ref.size());
  PictureDeinterlacer step;
  std::vector<uint8_t> buffer(size + 64);
  uint8_t* p = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  bool changed = false;
  for (size_t i = 0; i < out.size(); ++i) {
    std::copy(ref.begin() + i * size, ref.begin() + (i + 1) * size, p);
    ASSERT_EQ(step.Run(p, size, w, h, true), VDEC_OK);
    EXPECT_TRUE(std::equal(out[i].begin(), out[i].end(), p)) << "picture " << i;
    changed = changed || !std::equal(out[i].begin(), out[i].end(), ref.begin() + i * size);
  }
  EXPECT_TRUE(changed) << "the woven pictures came out as they were";
}

// A unit that gives no picture (the first I picture, held for display
// order) is no failure; a damaged one (a sequence header of another size
// than the stream's) is, though it gives no picture either.
TEST(Mpeg2Wrapper, TellsAUnitWithoutAPictureFromADamagedOne) {
  const auto stream = ReadBytes(MediaPath("mpeg2/odd.m2v"));
  ASSERT_FALSE(stream.empty());
  const auto units = Units(stream);
  ASSERT_GE(units.size(), 2u);
  ASSERT_GE(units[0].size(), 8u);
  ASSERT_EQ(units[0][3], 0xB3);
  auto damaged = units[0];
  damaged[4] = 0x19;  // horizontal_size_value 400 in place of 200
  damaged[5] = static_cast<uint8_t>(damaged[5] & 0x0F);

  CodecHandle* h = nullptr;
  ASSERT_EQ(VDEC_Create(VDEC_CODEC_MPEG2, &h), VDEC_OK);
  const VDEC_OPEN_PARAM open{200, 120, 0, 0};
  ASSERT_EQ(VDEC_Open(h, &open, 1, nullptr, nullptr), VDEC_OK);
  const int32_t size = 200 * 120 * 3 / 2;
  std::vector<uint8_t> picture(size + 64);
  uint8_t* p = picture.data() + (64 - reinterpret_cast<uintptr_t>(picture.data()) % 64) % 64;
  const struct {
    const std::vector<uint8_t>* unit;
    int32_t result;
    const char* what;
  } steps[] = {
      {&damaged, VDEC_ERR_CODEC, "a sequence header of another size"},
      {&units[0], VDEC_OK, "the first I picture, held for display order"},
  };
  for (const auto& step : steps) {
    VDEC_DECODE_INPUT in{0, 0, step.unit->data(), p, static_cast<int32_t>(step.unit->size()), size};
    DECODE_OUTPUT_INFO info{};
    int32_t pictures = -1;
    EXPECT_EQ(VDEC_Decode(h, &in, &info, &pictures), step.result) << step.what;
    EXPECT_EQ(pictures, 0) << step.what;
  }
  EXPECT_EQ(VDEC_Destroy(h), VDEC_OK);
}

}  // namespace
