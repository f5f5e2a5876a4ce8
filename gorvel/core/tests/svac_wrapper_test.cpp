// The SVAC wrapper behind the facade: the sequence header test, the crop of
// the coded rows below the picture, field pairs woven into frames, and its
// errors. Pictures are compared with the decoder's own, called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "container/tests/svac_stream_builder.h"
#include "core/video_decoder.h"
#include "core/video_wrapper_support.h"

namespace {

using svac_stream::AccessUnit;
using svac_stream::DecodeDirectly;
using svac_stream::PictureBuffer;
using svac_stream::Reference;
using svac_stream::Sequence;
using svac_stream::Visible;

CodecHandle* OpenSvac(int32_t width, int32_t height, const std::vector<uint8_t>& header) {
  CodecHandle* h = nullptr;
  EXPECT_EQ(VDEC_Create(VDEC_CODEC_SVAC, &h), VDEC_OK);
  if (!h) return nullptr;
  VDEC_STREAM_INFO si{};
  EXPECT_EQ(VDEC_GetStreamInfo(h, header.data(), static_cast<int32_t>(header.size()), &si), VDEC_OK);
  const VDEC_OPEN_PARAM open{width, height, 0, 0};
  EXPECT_EQ(VDEC_Open(h, &open, 1, nullptr, nullptr), VDEC_OK);
  return h;
}

TEST(SvacWrapper, PicturesAreTheDecodersCroppedAndWoven) {
  struct Case {
    const char* name;
    int widthMbs, heightMbs, frameOnly, grey;
    int32_t openHeight;
    int32_t visibleHeight;  // 0: not cropped
  };
  const Case cases[] = {
      {"frames, no crop", 4, 2, 1, 0, 32, 0},
      {"coded 1088 opened at 1088", 1, 68, 1, 0, 1088, 1080},
      {"grey, coded 1088 opened at 1088", 1, 68, 1, 1, 1088, 1080},
      {"coded 1088 opened at 1080", 1, 68, 1, 1, 1080, 0},
      {"grey, coded 736 opened at 736", 2, 46, 1, 1, 736, 720},
      {"field pairs", 3, 4, 0, 0, 64, 0},
      {"grey field pairs coded 1088", 1, 68, 0, 1, 1088, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sequence q;
    q.widthMbs = c.widthMbs;
    q.heightMbs = c.heightMbs;
    q.frameOnly = c.frameOnly;
    q.grey = c.grey;
    const int32_t width = 16 * c.widthMbs;
    std::vector<std::vector<uint8_t>> units;
    for (int n = 0; n < 4; ++n) units.push_back(AccessUnit(q, n, 2));
    const Reference ref = DecodeDirectly(units, width, c.openHeight);
    ASSERT_EQ(ref.pictures.size(), units.size());
    // The IDR pictures differ from each other (and grey pictures' chroma,
    // 128, from their luma), so a row or plane out of place shows.
    EXPECT_NE(ref.pictures[0], ref.pictures[2]);
    if (c.grey) {
      EXPECT_EQ(ref.pictures[0].back(), 128);
    }

    CodecHandle* h = OpenSvac(width, c.openHeight, units[0]);
    ASSERT_NE(h, nullptr);
    PictureBuffer buffer(width, c.openHeight);
    for (size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE(i);
      VDEC_DECODE_INPUT in{0, 0, units[i].data(), buffer.data, static_cast<int32_t>(units[i].size()), buffer.size};
      DECODE_OUTPUT_INFO info{};
      int32_t pictures = -1;
      ASSERT_EQ(VDEC_Decode(h, &in, &info, &pictures), 1);
      ASSERT_EQ(pictures, 1);
      EXPECT_EQ(ref.fieldFlags[i], c.frameOnly ? 0 : 1);
      EXPECT_EQ(info.cropped, c.visibleHeight ? 1 : 0);
      EXPECT_EQ(info.croppedWidth, 0);
      EXPECT_EQ(info.croppedHeight, c.visibleHeight);
      EXPECT_EQ(info.watermark, nullptr);
      const int32_t rows = c.visibleHeight ? c.visibleHeight : c.openHeight;
      const std::vector<uint8_t> want = Visible(ref.pictures[i], width, c.openHeight, rows, !c.frameOnly);
      ASSERT_EQ(0, std::memcmp(buffer.data, want.data(), want.size()));
    }
    EXPECT_EQ(VDEC_Reset(h, 0), VDEC_ERR_UNSUPPORTED);
    EXPECT_EQ(VDEC_Destroy(h), VDEC_OK);
  }
}

TEST(SvacWrapper, SequenceHeaderTest) {
  CodecHandle* h = nullptr;
  ASSERT_EQ(VDEC_Create(VDEC_CODEC_SVAC, &h), VDEC_OK);
  Sequence q;
  q.widthMbs = 120;
  q.heightMbs = 68;
  auto info = [&](const std::vector<uint8_t>& data, VDEC_STREAM_INFO* si) {
    *si = VDEC_STREAM_INFO{};
    return VDEC_GetStreamInfo(h, data.data(), static_cast<int32_t>(data.size()), si);
  };
  VDEC_STREAM_INFO si{};
  // Behind a four-byte start code, and behind a three-byte one.
  std::vector<uint8_t> header = svac_stream::SequenceHeader(q);
  EXPECT_EQ(info(header, &si), VDEC_OK);
  EXPECT_EQ(si.width, 1920);
  EXPECT_EQ(si.height, 1088);
  EXPECT_EQ(info(std::vector<uint8_t>(header.begin() + 1, header.end()), &si), VDEC_OK);
  EXPECT_EQ(si.height, 1088);
  // The two-layer flag: a change answers 1 once, and the size doubles.
  q.scalable = 1;
  q.widthMbs = 60;
  q.heightMbs = 34;
  const std::vector<uint8_t> layered = svac_stream::SequenceHeader(q);
  EXPECT_EQ(info(layered, &si), VDEC_STREAM_CHANGED);
  EXPECT_EQ(si.width, 1920);
  EXPECT_EQ(si.height, 1088);
  EXPECT_EQ(info(layered, &si), VDEC_OK);
  EXPECT_EQ(info(header, &si), VDEC_STREAM_CHANGED);
  EXPECT_EQ(info(header, &si), VDEC_OK);
  // Units that do not begin with a sequence header are not read.
  std::vector<uint8_t> picture = svac_test::Nal(8, svac_test::PpsPayload(svac_stream::PpsOf(), svac_stream::SpsOf(q)));
  EXPECT_EQ(info(picture, &si), VDEC_OK);
  EXPECT_EQ(si.width, 0);
  std::vector<uint8_t> late = {0xFF};
  late.insert(late.end(), header.begin(), header.end());
  EXPECT_EQ(info(late, &si), VDEC_OK);
  EXPECT_EQ(si.width, 0);
  // Errors: short or missing data, a header cut short, a size the decoder
  // does not take.
  EXPECT_EQ(VDEC_GetStreamInfo(h, header.data(), 4, &si), VDEC_ERR_ARGUMENT);
  EXPECT_EQ(VDEC_GetStreamInfo(h, nullptr, 10, &si), VDEC_ERR_ARGUMENT);
  EXPECT_EQ(VDEC_GetStreamInfo(h, header.data(), static_cast<int32_t>(header.size()), nullptr), VDEC_ERR_ARGUMENT);
  EXPECT_EQ(VDEC_GetStreamInfo(h, header.data(), 7, &si), VDEC_ERR_CODEC);
  q.scalable = 0;
  q.widthMbs = 300;
  EXPECT_EQ(info(svac_stream::SequenceHeader(q), &si), VDEC_ERR_UNSUPPORTED);
  EXPECT_EQ(VDEC_Destroy(h), VDEC_OK);
}

TEST(SvacWrapper, DecodeErrors) {
  Sequence q;
  const std::vector<uint8_t> idr = AccessUnit(q, 0, 8), p = AccessUnit(q, 1, 8);
  CodecHandle* h = nullptr;
  ASSERT_EQ(VDEC_Create(VDEC_CODEC_SVAC, &h), VDEC_OK);
  PictureBuffer buffer(64, 32);
  VDEC_DECODE_INPUT in{0, 0, idr.data(), buffer.data, static_cast<int32_t>(idr.size()), buffer.size};
  DECODE_OUTPUT_INFO info{};
  int32_t pictures = -1;
  EXPECT_EQ(VDEC_Decode(h, &in, &info, &pictures), VDEC_ERR_NOT_OPEN);
  const VDEC_OPEN_PARAM open{64, 32, 0, 0};
  ASSERT_EQ(VDEC_Open(h, &open, 1, nullptr, nullptr), VDEC_OK);
  EXPECT_EQ(VDEC_Open(h, nullptr, 1, nullptr, nullptr), VDEC_ERR_ARGUMENT);
  ASSERT_EQ(VDEC_Open(h, &open, 1, nullptr, nullptr), VDEC_OK);
  // A P picture before any IDR picture: the decoder's failure, no picture.
  in.data = p.data();
  in.dataLength = static_cast<int32_t>(p.size());
  EXPECT_EQ(VDEC_Decode(h, &in, &info, &pictures), VDEC_ERR_CODEC);
  EXPECT_EQ(pictures, 0);
  // Missing or too small buffers.
  in.data = idr.data();
  in.dataLength = static_cast<int32_t>(idr.size());
  VDEC_DECODE_INPUT small = in;
  small.pictureSize = buffer.size - 64;
  EXPECT_EQ(VDEC_Decode(h, &small, &info, &pictures), VDEC_ERR_ARGUMENT);
  EXPECT_EQ(VDEC_Decode(h, &in, nullptr, &pictures), VDEC_ERR_ARGUMENT);
  small = in;
  small.dataLength = 0;
  EXPECT_EQ(VDEC_Decode(h, &small, &info, &pictures), VDEC_ERR_ARGUMENT);
  // The decoder goes on with the next IDR picture; the caller's unit is
  // left as it was (the decoder reads a copy).
  const std::vector<uint8_t> before = idr;
  EXPECT_EQ(VDEC_Decode(h, &in, &info, &pictures), 1);
  EXPECT_EQ(pictures, 1);
  EXPECT_EQ(idr, before);
  // A size the decoder is not made for.
  const VDEC_OPEN_PARAM large{8192, 32, 0, 0};
  EXPECT_EQ(VDEC_Open(h, &large, 1, nullptr, nullptr), VDEC_ERR_CODEC);
  EXPECT_EQ(VDEC_Decode(h, &in, &info, &pictures), VDEC_ERR_NOT_OPEN);
  EXPECT_EQ(VDEC_Destroy(h), VDEC_OK);
}

}  // namespace
