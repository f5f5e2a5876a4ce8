// The decoder's operations: argument checks, stream information, memory sizes
// and creation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio_test.h"
#include "jpeg/tests/jpeg_writer.h"
#include "jpeg/tests/mjpeg_test_util.h"
#include "mjpeg_dec.h"

namespace {

// Each block holds only the DC coefficient 10, which at the writer's default quantiser of 8 stands
// for a flat sample value of 138. The tests here look at headers and result codes, not at decoded
// samples.
std::vector<uint8_t> FlatPicture(int width, int height, std::vector<TestComponent> comps) {
  TestPicture pic;
  pic.width = width;
  pic.height = height;
  pic.comps = std::move(comps);
  pic.block = [](int, int, int, int16_t* coef) { coef[0] = 10; };
  return EncodeSequential(pic);
}

// The fields are id, h, v, tq, td, ta. Luma leaves its table numbers at 0 and chroma uses 1. A 16
// x 16 picture is thus one MCU of four luma blocks and two chroma blocks.
const std::vector<TestComponent> k420 = {{1, 2, 2}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};

// Each refused call has one thing wrong, so its result code can be tied to that fault. A missing
// structure, handle or output pointer, or a length that is not positive, is an argument error;
// missing data, planes or decoder memory is a memory error.
TEST(MjpegInterface, RefusesMissingArguments) {
  std::vector<uint8_t> pic = FlatPicture(16, 16, k420);
  MJPEGDEC_SAMPLING_INFO sampling{};
  MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
  MJPEGDEC_STREAM_INFO noSampling{0, 0, nullptr};
  EXPECT_EQ(MJPEGDEC_GetStreamInfo(pic.data(), int32_t(pic.size()), nullptr), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_GetStreamInfo(pic.data(), int32_t(pic.size()), &noSampling), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_GetStreamInfo(pic.data(), 0, &info), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_GetStreamInfo(pic.data(), -5, &info), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_GetStreamInfo(nullptr, 10, &info), MJPEGDEC_E_MEMORY);
  // Data whose end would wrap around the address space; never read.
  const uint8_t* high = reinterpret_cast<const uint8_t*>(~uintptr_t(0) - 16);
  // The start lies 17 bytes below the wrap, so adding 100 gives address 83, lower than the start.
  // This counts as a stream error, unlike null data, which is a memory error.
  EXPECT_EQ(MJPEGDEC_GetStreamInfo(high, 100, &info), MJPEGDEC_E_STREAM);

  MJPEGDEC_SAMPLING_INFO s420{MJPEGDEC_SAMPLING_420, 3, 0};
  MJPEGDEC_PARAM param{nullptr, 0, 16, 16, &s420};
  MJPEGDEC_PARAM paramNoSampling{nullptr, 0, 16, 16, nullptr};
  EXPECT_EQ(MJPEGDEC_GetMemSize(nullptr), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_GetMemSize(&paramNoSampling), MJPEGDEC_E_ARGUMENT);
  // The handle starts out non-null so that the null check after the failed Create calls proves
  // that Create cleared it.
  void* handle = &param;
  EXPECT_EQ(MJPEGDEC_Create(nullptr, &handle), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_Create(&param, nullptr), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_Create(&param, &handle), MJPEGDEC_E_MEMORY);  // no block

  // GetMemSize writes the size needed into param.size; a block just one byte smaller must already
  // be refused.
  ASSERT_EQ(MJPEGDEC_GetMemSize(&param), MJPEGDEC_OK);
  std::vector<uint8_t> small(param.size - 1);
  param.memory = small.data();
  param.size = uint32_t(small.size());
  EXPECT_EQ(MJPEGDEC_Create(&param, &handle), MJPEGDEC_E_MEMORY);  // block too small
  EXPECT_EQ(handle, nullptr);

  TestDecoder dec;
  ASSERT_EQ(dec.Open(pic), MJPEGDEC_OK);
  // Plane sizes for 16 x 16 in 4:2:0: 256 luma samples and 8 x 8 for each chroma plane.
  std::vector<uint8_t> y(256), u(64), v(64);
  MJPEGDEC_IO io{};
  io.plane[0] = y.data();
  io.plane[1] = u.data();
  io.plane[2] = v.data();
  io.data = pic.data();
  io.length = int32_t(pic.size());
  EXPECT_EQ(MJPEGDEC_Decode(nullptr, &io), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_Decode(dec.handle(), nullptr), MJPEGDEC_E_ARGUMENT);
  // From here each fault put into io is undone before the next one. The last decode, with
  // everything restored, must succeed, which shows that the refusals left the decoder usable.
  io.length = 0;
  EXPECT_EQ(MJPEGDEC_Decode(dec.handle(), &io), MJPEGDEC_E_ARGUMENT);
  io.length = int32_t(pic.size());
  io.plane[2] = nullptr;
  EXPECT_EQ(MJPEGDEC_Decode(dec.handle(), &io), MJPEGDEC_E_MEMORY);
  io.plane[2] = v.data();
  io.data = nullptr;
  EXPECT_EQ(MJPEGDEC_Decode(dec.handle(), &io), MJPEGDEC_E_MEMORY);
  io.data = pic.data();
  EXPECT_EQ(MJPEGDEC_Decode(dec.handle(), &io), MJPEGDEC_OK);

  const uint8_t* data = nullptr;
  EXPECT_EQ(MJPEGDEC_EnableUserData(nullptr, 1), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_GetUserData(nullptr, &data), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_GetUserData(dec.handle(), nullptr), MJPEGDEC_E_ARGUMENT);

  // Memory no Create built (another decoder's state, say) is no handle.
  std::vector<uint8_t> foreign(16384, 0x5A);
  // io is complete again at this point, so only the handle can cause the refusal.
  EXPECT_EQ(MJPEGDEC_Decode(foreign.data(), &io), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_EnableUserData(foreign.data(), 1), MJPEGDEC_E_ARGUMENT);
  EXPECT_EQ(MJPEGDEC_GetUserData(foreign.data(), &data), MJPEGDEC_E_ARGUMENT);
}

TEST(MjpegInterface, MemorySizeFollowsSizeLayoutAndMode) {
  struct Case {
    int32_t width, height;
    uint32_t code, progressive;
    int32_t result;
    uint32_t size;
  };
  // The share common to the accepted cases: two of them need exactly this much, the others add to
  // it. A change to the decoder's fixed memory has to be carried over here.
  const uint32_t base = 14592 + 1001024;
  // Sizes are padded to multiples of 16, and it is the padded size that is held against the limit
  // of 16000. The 100 x 75 case pads to 112 x 80: 13440 bytes of internal picture, 26880 of
  // coefficients, and 256 for its 140 + 70 = 210 blocks, the next multiple of 64. The 4:2:2 case
  // shows that its internal picture also takes 3/2 bytes per pixel.
  const Case cases[] = {
      // Padded to 1920 x 1088: an internal picture.
      {1920, 1080, MJPEGDEC_SAMPLING_420, 0, MJPEGDEC_OK, base + 1920 * 1088 * 3 / 2},
      {640, 480, MJPEGDEC_SAMPLING_GREY, 0, MJPEGDEC_OK, base},
      // Progressive: 6 bytes of coefficients per pixel for 4:4:4, one byte per block.
      {64, 64, MJPEGDEC_SAMPLING_444, 1, MJPEGDEC_OK, base + 64 * 64 * 6 + 192},
      {100, 75, MJPEGDEC_SAMPLING_420, 1, MJPEGDEC_OK, base + 112 * 80 * 3 / 2 + 112 * 80 * 3 + 256},
      {16000, 16, MJPEGDEC_SAMPLING_420, 0, MJPEGDEC_OK, base},
      {16001, 16, MJPEGDEC_SAMPLING_420, 0, MJPEGDEC_E_UNSUPPORTED, 0},  // pads to 16016
      {16, 15999, MJPEGDEC_SAMPLING_422, 0, MJPEGDEC_OK, base + 16 * 16000 * 3 / 2},
      {16, 16, 0x21000000u, 0, MJPEGDEC_E_SIZE, 0},
      {0, 16, MJPEGDEC_SAMPLING_420, 0, MJPEGDEC_E_SIZE, 0},
      {16, -1, MJPEGDEC_SAMPLING_420, 0, MJPEGDEC_E_SIZE, 0},
  };
  for (const Case& c : cases) {
    MJPEGDEC_SAMPLING_INFO s{c.code, 3, c.progressive};
    MJPEGDEC_PARAM param{nullptr, 0, c.width, c.height, &s};
    EXPECT_EQ(MJPEGDEC_GetMemSize(&param), c.result) << c.width << "x" << c.height << " " << std::hex << c.code;
    // Refused cases carry a filler 0 as their size, which is not compared.
    if (c.result == MJPEGDEC_OK) {
      EXPECT_EQ(param.size, c.size) << c.width << "x" << c.height;
    }
  }
  // Create refuses an unknown layout as unsupported.
  MJPEGDEC_SAMPLING_INFO bad{0x21000000u, 3, 0};
  // GetMemSize gives no size for this layout, so the block is sized by hand, larger than base, to
  // keep a lack of memory from being the reason for the refusal.
  std::vector<uint8_t> block(base + 64);
  MJPEGDEC_PARAM param{block.data(), uint32_t(block.size()), 16, 16, &bad};
  void* handle = nullptr;
  EXPECT_EQ(MJPEGDEC_Create(&param, &handle), MJPEGDEC_E_UNSUPPORTED);
}

TEST(MjpegInterface, StreamInfoDescribesTheFrame) {
  MJPEGDEC_SAMPLING_INFO sampling{};
  MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
  // Neither dimension is a multiple of the 16 x 8 MCU, so the checks below also show that the size
  // is reported as coded, not padded to 48 x 24.
  std::vector<uint8_t> pic = FlatPicture(37, 21, {{1, 2, 1}, {2, 1, 1}, {3, 1, 1}});
  ASSERT_EQ(MJPEGDEC_GetStreamInfo(pic.data(), int32_t(pic.size()), &info), MJPEGDEC_OK);
  EXPECT_EQ(info.width, 37u);
  EXPECT_EQ(info.height, 21u);
  EXPECT_EQ(sampling.code, MJPEGDEC_SAMPLING_422);
  EXPECT_EQ(sampling.components, 3u);
  EXPECT_EQ(sampling.progressive, 0u);

  // Factors 2x2 for every component normalise to 4:4:4; a progressive frame is flagged.
  JpegWriter w;
  w.Marker(0xD8);
  // C2 marks a progressive frame. No tables or scans follow, because the frame header alone must
  // be enough to describe the stream.
  w.Sof(0xC2, 640, 480, {{1, 2, 2}, {2, 2, 2}, {3, 2, 2}});
  w.Marker(0xD9);
  ASSERT_EQ(MJPEGDEC_GetStreamInfo(w.bytes().data(), int32_t(w.bytes().size()), &info), MJPEGDEC_OK);
  EXPECT_EQ(sampling.code, MJPEGDEC_SAMPLING_444);
  EXPECT_EQ(sampling.progressive, 1u);
}

TEST(MjpegInterface, StreamInfoSkipsAnExifThumbnail) {
  // A camera's APP1 segment carries a whole JPEG thumbnail, frame header and
  // all; only the picture's own frame header counts.
  std::vector<uint8_t> thumb = FlatPicture(160, 120, k420);
  // The two pictures differ in size, so the reported size tells which frame header was read.
  std::vector<uint8_t> pic = FlatPicture(4000, 3000, k420);
  JpegWriter w;
  w.Marker(0xD8);
  std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), thumb.begin(), thumb.end());
  w.Segment(0xE1, app1);
  // The picture's first two bytes are its SOI, which w has already written ahead of the APP1
  // segment.
  w.bytes().insert(w.bytes().end(), pic.begin() + 2, pic.end());
  MJPEGDEC_SAMPLING_INFO sampling{};
  MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
  ASSERT_EQ(MJPEGDEC_GetStreamInfo(w.bytes().data(), int32_t(w.bytes().size()), &info), MJPEGDEC_OK);
  EXPECT_EQ(info.width, 4000u);
  EXPECT_EQ(info.height, 3000u);
}

TEST(MjpegInterface, StreamInfoRefusesWhatItCannotDescribe) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
  };
  auto frame = [](uint8_t marker, int precision, std::vector<TestComponent> comps) {
    JpegWriter w;
    w.Marker(0xD8);
    w.Sof(marker, 64, 64, comps);
    // Sof always writes a precision of 8. That byte sits at offset 6, after two bytes each of SOI,
    // frame marker and segment length, and is replaced here.
    w.bytes()[6] = uint8_t(precision);
    w.Marker(0xD9);
    return w.bytes();
  };
  // Each table segment takes 69 bytes, so the frame header would start at 2 + 4 * 69 = 278; at 30
  // bytes even the first table is incomplete.
  std::vector<uint8_t> cut = FlatPicture(16, 16, k420);
  cut.resize(30);  // inside the quantisation tables, before the frame header
  // Only the lossless frame type counts as unsupported; the other cases are stream errors, even
  // where the header is well formed but its precision, sampling factors or component count are not
  // accepted.
  const Case cases[] = {
      {"lossless", frame(0xC3, 8, k420), MJPEGDEC_E_UNSUPPORTED},
      {"no frame header", {0xFF, 0xD8, 0xFF, 0xD9}, MJPEGDEC_E_STREAM},
      {"no markers", {1, 2, 3, 4, 5}, MJPEGDEC_E_STREAM},
      {"cut before the frame", cut, MJPEGDEC_E_STREAM},
      {"12-bit samples", frame(0xC1, 12, k420), MJPEGDEC_E_STREAM},
      {"unknown sampling", frame(0xC0, 8, {{1, 1, 1}, {2, 2, 2}, {3, 1, 1}}), MJPEGDEC_E_STREAM},
      {"two components", frame(0xC0, 8, {{1, 1, 1}, {2, 1, 1}}), MJPEGDEC_E_STREAM},
  };
  for (const Case& c : cases) {
    MJPEGDEC_SAMPLING_INFO sampling{};
    MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
    EXPECT_EQ(MJPEGDEC_GetStreamInfo(c.bytes.data(), int32_t(c.bytes.size()), &info), c.result) << c.what;
  }
}

TEST(MjpegInterface, EveryResultCodeHasItsOwnText) {
  // The list is kept by hand, so a new result code is covered only once it is added here.
  studio_test::ExpectEveryCodeHasItsOwnText<int32_t>({MJPEGDEC_OK, MJPEGDEC_E_ARGUMENT, MJPEGDEC_E_MEMORY, MJPEGDEC_E_SIZE, MJPEGDEC_E_STREAM, MJPEGDEC_E_UNSUPPORTED}, MjpegDec_ResultText, {0, -1, int32_t(0x80000004u)});
}

}  // namespace
