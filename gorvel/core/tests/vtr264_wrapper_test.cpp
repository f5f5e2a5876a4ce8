// The facade's older H.264 wrapper: camera packets handed as the container
// gives them (the data right behind its 20-byte block header), one to three
// pictures a packet, equal to ffmpeg's decoding of the x264 stream they were
// made from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/aligned_buffer.h"
#include "core/video_decoder.h"
#include "vtr264_test_util.h"

namespace {

TEST(Vtr264Wrapper, DecodesCameraPacketsThroughTheFacade) {
  const std::string path = std::string(STUDIO_MEDIA_DIR) + "/avcold/bframes.264";
  const vtr264_test::Bytes es = vtr264_test::ReadFile(path);
  const vtr264_test::Bytes ref = vtr264_test::ReadFile(path + ".yuv");
  std::string error;
  const auto packets = vtr264_test::ConvertX264(es, &error);
  ASSERT_FALSE(packets.empty()) << error;
  const int width = 176, height = 144;
  const int32_t one = width * height * 3 / 2;

  CodecHandle* h = nullptr;
  ASSERT_EQ(VDEC_Create(VDEC_CODEC_VTR264, &h), VDEC_OK);
  const VDEC_OPEN_PARAM open{width, height, 0, 0};
  // The packets carry no stream header to read parameters from.
  VDEC_STREAM_INFO stream{7, 8, 9, 10, 11, 12};
  EXPECT_EQ(VDEC_GetStreamInfo(h, es.data(), static_cast<int32_t>(es.size()), &stream), VDEC_ERR_UNSUPPORTED);
  EXPECT_EQ(stream.width, 7);
  EXPECT_EQ(stream.interlaced, 12);
  ASSERT_EQ(VDEC_Open(h, &open, 1, nullptr, nullptr), VDEC_OK);
  AlignedBuffer picture;
  ASSERT_TRUE(picture.Reserve(3 * static_cast<size_t>(one)));
  size_t shown = 0;
  for (const auto& p : packets) {
    VDEC_DECODE_INPUT in{};
    in.frameType = p.frameCode;
    in.decodeDepth = 2;
    in.data = p.data.data() + 20;
    in.dataLength = static_cast<int32_t>(p.data.size()) - 20;
    in.picture = picture.data();
    in.pictureSize = p.pictures > 1 ? 3 * one : one;
    DECODE_OUTPUT_INFO info{};
    int32_t count = 0;
    ASSERT_EQ(VDEC_Decode(h, &in, &info, &count), p.pictures);
    ASSERT_EQ(count, p.pictures);
    for (int k = 0; k < count; ++k, ++shown) {
      ASSERT_LE((shown + 1) * one, ref.size());
      EXPECT_EQ(std::memcmp(picture.data() + static_cast<size_t>(k) * one, ref.data() + shown * one, one), 0)
          << "picture " << shown;
    }
  }
  EXPECT_EQ(shown * one, ref.size());
  // A packet whose header announces more payload than it holds is refused.
  VDEC_DECODE_INPUT in{};
  in.frameType = packets[0].frameCode;
  in.data = packets[0].data.data() + 20;
  in.dataLength = static_cast<int32_t>(packets[0].data.size()) - 21;
  in.picture = picture.data();
  in.pictureSize = one;
  DECODE_OUTPUT_INFO info{};
  int32_t count = 0;
  EXPECT_EQ(VDEC_Decode(h, &in, &info, &count), VDEC_ERR_CODEC);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(VDEC_Destroy(h), VDEC_OK);
}

}  // namespace
