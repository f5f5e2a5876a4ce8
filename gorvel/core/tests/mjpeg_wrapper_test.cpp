// The MJPEG wrapper through the video decoder facade: an MJPEG clip against
// ffmpeg's decoding (Y, then U, then V in the picture buffer), odd picture
// sizes handed out packed at the size the decoder makes, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/aligned_buffer.h"
#include "core/video_decoder.h"
#include "mjpeg_dec.h"
#include "studio_test.h"

using studio_test::MediaFiles;
using studio_test::MediaPath;
using studio_test::Psnr;
using studio_test::ReadBytes;

namespace {

using Bytes = std::vector<uint8_t>;

struct Mjpeg {
  Mjpeg() { EXPECT_EQ(VDEC_Create(VDEC_CODEC_MJPEG, &h), VDEC_OK); }
  ~Mjpeg() { VDEC_Destroy(h); }
  // Reads the size from the picture and opens for it.
  void Open(const Bytes& picture, int* w, int* hgt) {
    VDEC_STREAM_INFO info{};
    ASSERT_EQ(VDEC_GetStreamInfo(h, picture.data(), int32_t(picture.size()), &info), VDEC_OK);
    *w = info.width;
    *hgt = info.height;
    const VDEC_OPEN_PARAM open{info.width, info.height, 0, 0};
    ASSERT_EQ(VDEC_Open(h, &open, 1, nullptr, nullptr), VDEC_OK);
  }
  int32_t Decode(const Bytes& picture, AlignedBuffer* out, int32_t size) {
    EXPECT_TRUE(out->Reserve(size_t(size)));
    const VDEC_DECODE_INPUT in{0x1001, 0, picture.data(), out->data(), int32_t(picture.size()), size};
    info = DECODE_OUTPUT_INFO{};
    pictures = -1;
    return VDEC_Decode(h, &in, &info, &pictures);
  }
  CodecHandle* h = nullptr;
  DECODE_OUTPUT_INFO info{};
  int32_t pictures = -1;
};

TEST(MjpegWrapper, ClipMatchesFfmpegDecoding) {
  const std::vector<std::string> frames = MediaFiles("jpeg/clips/mjpeg_420.mp4.frames", ".jpg");
  ASSERT_FALSE(frames.empty());
  const Bytes yuv = ReadBytes(MediaPath("jpeg/clips/mjpeg_420.mp4.yuv"));  // yuvj420p

  Mjpeg dec;
  int w = 0, h = 0;
  dec.Open(ReadBytes(frames[0]), &w, &h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  const size_t luma = size_t(w) * h, size = luma * 3 / 2;
  ASSERT_EQ(yuv.size(), size * frames.size());
  AlignedBuffer picture;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(dec.Decode(ReadBytes(frames[i]), &picture, int32_t(size)), 1) << frames[i];
    EXPECT_EQ(dec.pictures, 1);
    EXPECT_EQ(dec.info.cropped, 0);
    const uint8_t* ref = yuv.data() + i * size;
    const char* names[3] = {"Y", "U", "V"};
    const size_t offset[3] = {0, luma, luma * 5 / 4}, length[3] = {luma, luma / 4, luma / 4};
    for (int p = 0; p < 3; ++p) {
      const double psnr = Psnr(picture.data() + offset[p], ref + offset[p], length[p]);
      EXPECT_GE(psnr, 45.0) << frames[i] << " plane " << names[p];
      if (i == 0) std::printf("frame 0 plane %s: PSNR %.2f dB against ffmpeg\n", names[p], psnr);
    }
  }
}

// A 101 x 75 picture comes out 100 x 74: reported as cropped, its planes
// packed as a 100 x 74 picture, the same samples a decoder writing straight
// into planes of that size gives.
TEST(MjpegWrapper, OddSizeIsHandedOutPacked) {
  const Bytes jpeg = ReadBytes(MediaPath("jpeg/odd_101x75.jpg"));
  ASSERT_FALSE(jpeg.empty());
  Mjpeg dec;
  int w = 0, h = 0;
  dec.Open(jpeg, &w, &h);
  ASSERT_EQ(w, 101);
  ASSERT_EQ(h, 75);
  AlignedBuffer picture;
  ASSERT_EQ(dec.Decode(jpeg, &picture, w * h * 3 / 2), 1);
  EXPECT_EQ(dec.info.cropped, 1);
  EXPECT_EQ(dec.info.croppedWidth, 100);
  EXPECT_EQ(dec.info.croppedHeight, 74);

  MJPEGDEC_SAMPLING_INFO sampling{};
  MJPEGDEC_STREAM_INFO stream{0, 0, &sampling};
  ASSERT_EQ(MJPEGDEC_GetStreamInfo(jpeg.data(), int32_t(jpeg.size()), &stream), MJPEGDEC_OK);
  MJPEGDEC_PARAM param{nullptr, 0, w, h, &sampling};
  ASSERT_EQ(MJPEGDEC_GetMemSize(&param), MJPEGDEC_OK);
  AlignedBuffer memory;
  ASSERT_TRUE(memory.Reserve(param.size));
  param.memory = memory.data();
  void* handle = nullptr;
  ASSERT_EQ(MJPEGDEC_Create(&param, &handle), MJPEGDEC_OK);
  const size_t luma = 100 * 74;
  Bytes direct(luma * 3 / 2);
  MJPEGDEC_IO io{};
  io.plane[0] = direct.data();
  io.plane[1] = direct.data() + luma;
  io.plane[2] = direct.data() + luma * 5 / 4;
  io.data = jpeg.data();
  io.length = int32_t(jpeg.size());
  ASSERT_EQ(MJPEGDEC_Decode(handle, &io), MJPEGDEC_OK);
  EXPECT_TRUE(std::equal(direct.begin(), direct.end(), picture.data()));
}

// Decoders that follow one another take over the memory of the last one
// closed, left dirty by a picture of another size and layout, and a decoder
// opened again keeps its own: every picture still equals a decoder's over
// fresh memory.
TEST(MjpegWrapper, MemoryOfEarlierPicturesServesTheNext) {
  const char* names[] = {"prog_444_q95.jpg", "odd_33x17_grey.jpg", "prog_420.jpg", "ff_yuvj422p.jpg",
                         "odd_101x75.jpg", "prog_422_rst.jpg"};
  std::vector<Bytes> jpegs, expected;
  for (const char* name : names) {
    jpegs.push_back(ReadBytes(MediaPath(std::string("jpeg/") + name)));
    ASSERT_FALSE(jpegs.back().empty()) << name;
    MJPEGDEC_SAMPLING_INFO sampling{};
    MJPEGDEC_STREAM_INFO stream{0, 0, &sampling};
    ASSERT_EQ(MJPEGDEC_GetStreamInfo(jpegs.back().data(), int32_t(jpegs.back().size()), &stream), MJPEGDEC_OK);
    MJPEGDEC_PARAM param{nullptr, 0, int32_t(stream.width), int32_t(stream.height), &sampling};
    ASSERT_EQ(MJPEGDEC_GetMemSize(&param), MJPEGDEC_OK);
    AlignedBuffer memory;
    ASSERT_TRUE(memory.Reserve(param.size));
    std::fill(memory.data(), memory.data() + param.size, 0);
    param.memory = memory.data();
    void* handle = nullptr;
    ASSERT_EQ(MJPEGDEC_Create(&param, &handle), MJPEGDEC_OK);
    const size_t luma = size_t(stream.width & ~1u) * (stream.height & ~1u);
    Bytes direct(luma * 3 / 2);
    MJPEGDEC_IO io{};
    io.plane[0] = direct.data();
    io.plane[1] = direct.data() + luma;
    io.plane[2] = direct.data() + luma * 5 / 4;
    io.data = jpegs.back().data();
    io.length = int32_t(jpegs.back().size());
    ASSERT_EQ(MJPEGDEC_Decode(handle, &io), MJPEGDEC_OK) << name;
    expected.push_back(direct);
  }
  Mjpeg kept;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < jpegs.size(); ++i) {
      Mjpeg fresh;
      for (Mjpeg* dec : {&fresh, &kept}) {
        int w = 0, h = 0;
        dec->Open(jpegs[i], &w, &h);
        AlignedBuffer picture;
        ASSERT_EQ(dec->Decode(jpegs[i], &picture, w * h * 3 / 2), 1) << names[i];
        EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), picture.data())) << names[i];
      }
    }
  }
}

TEST(MjpegWrapper, RefusesWhatItCannotDecode) {
  const Bytes jpeg = ReadBytes(MediaPath("jpeg/seq_420_q75.jpg"));
  ASSERT_FALSE(jpeg.empty());
  Mjpeg dec;
  AlignedBuffer picture;
  EXPECT_EQ(dec.Decode(jpeg, &picture, 4096), VDEC_ERR_NOT_OPEN);
  VDEC_STREAM_INFO info{};
  const Bytes garbage(200, 0x42);
  EXPECT_EQ(VDEC_GetStreamInfo(dec.h, garbage.data(), int32_t(garbage.size()), &info), VDEC_ERR_CODEC);
  EXPECT_EQ(VDEC_GetStreamInfo(dec.h, nullptr, 10, &info), VDEC_ERR_ARGUMENT);
  int w = 0, h = 0;
  dec.Open(jpeg, &w, &h);
  const int32_t size = w * h * 3 / 2;
  EXPECT_EQ(dec.Decode(jpeg, &picture, size - 64), VDEC_ERR_ARGUMENT);  // buffer too small for the picture
  const Bytes cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 3));
  EXPECT_EQ(dec.Decode(cut, &picture, size), VDEC_ERR_CODEC);
  EXPECT_EQ(dec.pictures, 0);
  EXPECT_EQ(dec.info.watermark, nullptr);
  EXPECT_EQ(dec.Decode(jpeg, &picture, size), 1);  // the next picture decodes normally
  EXPECT_EQ(VDEC_Reset(dec.h, 0), VDEC_ERR_UNSUPPORTED);
  EXPECT_EQ(VDEC_Reset(dec.h, 1), VDEC_ERR_UNSUPPORTED);
}

}  // namespace
