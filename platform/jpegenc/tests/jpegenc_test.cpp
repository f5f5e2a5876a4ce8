// Pictures to JPEG: the files decode with djpeg and ffmpeg at the picture's
// size and keep the picture (PSNR per plane), and the caller's capacity is
// never overrun.
#include "jpegenc.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio_test.h"

namespace {

using studio_test::Bytes;

// A picture of testsrc2 at the given size, made by ffmpeg (Y, then U, then V).
Bytes SourcePicture(const studio_test::TempDir& dir, int w, int h) {
  // The name carries the size because the decode test builds the same name again to hand this raw
  // file to ffmpeg; the two must change together.
  const std::string out = dir.File("src_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv");
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // When ffmpeg fails the picture is empty, and each caller asserts on its size or emptiness
  // before using it.
  if (studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=1", "-frames:v", "1",
                              "-pix_fmt", "yuv420p", "-f", "rawvideo", out}) != 0) {
    return {};
  }
  return studio_test::ReadBytes(out);
}

// Gives the whole JPEG file, cut to its reported length, or an empty buffer when the encoder
// refuses, so callers need only check for emptiness.
Bytes Encode(const Bytes& picture, int w, int h) {
  // The extra 4096 bytes matter for tiny pictures: a 2x2 one has 6 bytes, while the tables in a
  // JPEG header alone take hundreds.
  Bytes jpeg(picture.size() + 4096);
  uint32_t length = 0;
  if (Pemba_ConvertToJpeg(picture.data(), static_cast<uint32_t>(picture.size()), static_cast<uint16_t>(w),
                          static_cast<uint16_t>(h), JPEGENC_YUV420, jpeg.data(),
                          static_cast<uint32_t>(jpeg.size()), &length) != 1) {
    return {};
  }
  jpeg.resize(length);
  return jpeg;
}

TEST(JpegEncTest, DecodesWithReferenceDecodersAtItsSizeAndKeepsThePicture) {
  studio_test::TempDir dir;
  // Sizes on and off the 16-pixel block grid, down to one block pair.
  const struct { int w, h; } sizes[] = {{320, 240}, {1280, 720}, {250, 142}, {2, 2}};
  // The encoder pads 250x142 to 256x144 and 2x2 to 16x16, so these two show that the padding stays
  // out of the decoded size.
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const Bytes source = SourcePicture(dir, s.w, s.h);
    ASSERT_EQ(source.size(), static_cast<size_t>(s.w * s.h * 3 / 2));
    const Bytes jpeg = Encode(source, s.w, s.h);
    ASSERT_FALSE(jpeg.empty());
    const std::string file = dir.File("x.jpg");
    ASSERT_TRUE(studio_test::WriteBytes(file, jpeg));

    // djpeg: clean decode (status 2 would mean warnings), PPM of the same size.
    const std::string ppm = dir.File("x.ppm");
    ASSERT_EQ(studio_test::RunProgram({"djpeg", "-outfile", ppm, file}), 0);
    const Bytes ppmBytes = studio_test::ReadBytes(ppm);
    const std::string header = "P6\n" + std::to_string(s.w) + " " + std::to_string(s.h) + "\n255\n";
    // Must stop the test on failure, since the next line reads header.size() bytes from the start
    // of the file.
    ASSERT_GE(ppmBytes.size(), header.size());
    EXPECT_EQ(std::string(ppmBytes.begin(), ppmBytes.begin() + header.size()), header);
    // Three bytes per pixel after the header: for 2x2 that is 11 + 12 = 23 bytes.
    EXPECT_EQ(ppmBytes.size(), header.size() + static_cast<size_t>(s.w * s.h * 3));

    // ffmpeg, left to its own reading of the file: the RGB it shows matches
    // the studio-range source's RGB (a file read as the wrong range loses
    // about 15% of contrast and lands far below this).
    const std::string rgb = dir.File("x.rgb"), srcRgb = dir.File("src.rgb");
    ASSERT_EQ(studio_test::RunFfmpeg({"-i", file, "-pix_fmt", "rgb24", "-f", "rawvideo", rgb}), 0);
    // A raw file has no header, so its format and size are given ahead of the input name.
    ASSERT_EQ(studio_test::RunFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                                      std::to_string(s.w) + "x" + std::to_string(s.h), "-i",
                                      dir.File("src_" + std::to_string(s.w) + "x" + std::to_string(s.h) + ".yuv"),
                                      "-pix_fmt", "rgb24", "-f", "rawvideo", srcRgb}),
              0);
    const Bytes decoded = studio_test::ReadBytes(rgb), expected = studio_test::ReadBytes(srcRgb);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(s.w * s.h * 3));
    // The comparison below reads decoded.size() bytes from both buffers, so unequal lengths must
    // end the test here.
    ASSERT_EQ(expected.size(), decoded.size());
    EXPECT_GE(studio_test::Psnr(expected.data(), decoded.data(), decoded.size()), 35.0);
  }
}

// A first run with ample room gives the file's exact length; the cases then offer less room, down
// to none, and exactly enough. This relies on the same picture encoding to the same bytes each
// time.
TEST(JpegEncTest, NeverWritesPastTheCapacity) {
  studio_test::TempDir dir;
  const Bytes source = SourcePicture(dir, 320, 240);
  ASSERT_FALSE(source.empty());
  const Bytes whole = Encode(source, 320, 240);
  ASSERT_FALSE(whole.empty());
  const uint32_t exact = static_cast<uint32_t>(whole.size());
  // At exact the buffer fills, but the spill block stays untouched, so the file fits; at exact - 1
  // the last byte lands in the spill block and the call fails.
  const struct { uint32_t capacity, result; } cases[] = {
      {0, 0}, {100, 0}, {exact / 2, 0}, {exact - 1, 0}, {exact, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    // The 256 bytes behind the capacity are a guard filled with a known value. They also keep the
    // pointer non-null at capacity 0, so that refusal comes from the capacity alone.
    Bytes out(c.capacity + 256, 0xA5);
    // Starts non-zero so that a failed call is seen to reset it to 0.
    uint32_t length = 12345;
    EXPECT_EQ(Pemba_ConvertToJpeg(source.data(), static_cast<uint32_t>(source.size()), 320, 240, JPEGENC_YUV420,
                                  out.data(), c.capacity, &length),
              c.result);
    EXPECT_EQ(length, c.result ? exact : 0u);
    for (size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "written at " << i;
    if (c.result) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + exact), whole);
    }
  }
}

// Each case spoils one argument of an otherwise good 64x48 call, so the refusal can be traced to
// that argument.
TEST(JpegEncTest, RefusesBadPictures) {
  // 64 * 48 * 3 / 2 = 4608 bytes, so 4607 is one short. The odd sides need fewer bytes (63x48
  // needs 4536), so length is not what refuses them.
  Bytes picture(64 * 48 * 3 / 2, 128), out(65536);
  uint32_t length = 0;
  const struct { const char* name; const uint8_t* data; uint32_t length; int w, h; uint32_t format; uint8_t* out;
                 uint32_t* outLength; } cases[] = {
      {"null picture", nullptr, 4608, 64, 48, JPEGENC_YUV420, out.data(), &length},
      {"null output", picture.data(), 4608, 64, 48, JPEGENC_YUV420, nullptr, &length},
      {"null length", picture.data(), 4608, 64, 48, JPEGENC_YUV420, out.data(), nullptr},
      {"other format", picture.data(), 4608, 64, 48, 1, out.data(), &length},
      {"odd width", picture.data(), 4608, 63, 48, JPEGENC_YUV420, out.data(), &length},
      {"odd height", picture.data(), 4608, 64, 47, JPEGENC_YUV420, out.data(), &length},
      {"zero side", picture.data(), 4608, 0, 48, JPEGENC_YUV420, out.data(), &length},
      {"short picture", picture.data(), 4607, 64, 48, JPEGENC_YUV420, out.data(), &length},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pemba_ConvertToJpeg(c.data, c.length, static_cast<uint16_t>(c.w), static_cast<uint16_t>(c.h), c.format,
                                  c.out, static_cast<uint32_t>(out.size()), c.outLength),
              0u)
        << c.name;
  }
}

}  // namespace
