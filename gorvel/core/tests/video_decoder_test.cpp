// The video decoder facade with a stand-in wrapper, and the pieces every video
// wrapper shares: codec memory, the private picture data block, the crop of
// the rows and columns outside the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/aligned_buffer.h"
#include "core/audio_decoder.h"
#include "core/video_decoder.h"
#include "core/video_wrapper_support.h"
#include "deinterlace.h"

namespace {

// Records what the facade hands it and answers with fixed results.
struct FakeWrapper : IVBaseDecoder {
  // Counted over every instance and not reset between tests, so a test compares it with the value
  // it read before the release.
  static inline int destroyed = 0;
  ~FakeWrapper() override { ++destroyed; }
  // Fills in the width alone and answers with a code other than VDEC_OK, which shows whether the
  // facade passes on both the record and the wrapper's own result.
  int32_t GetStreamInfo(const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) override {
    lastData = data;
    lastLength = length;
    info->width = 640;
    return VDEC_STREAM_CHANGED;
  }
  // Reads param without a check, so a null param must not get this far. The callback and user are
  // kept for comparison and not called.
  int32_t Open(const VDEC_OPEN_PARAM* param, int32_t threads, VDEC_PictureCallback callback, void* user) override {
    openWidth = param->width;
    lastThreads = threads;
    lastCallback = callback;
    lastUser = user;
    return VDEC_OK;
  }
  int32_t Decode(const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info, int32_t* pictures) override {
    lastData = input->data;
    info->cropped = 1;
    *pictures = 1;
    return 1;
  }
  // The answer depends on mode, so a test can tell that the argument arrived.
  int32_t Reset(int32_t mode) override { return mode == 0 ? VDEC_OK : VDEC_ERR_UNSUPPORTED; }

  // GetStreamInfo and Decode both write lastData, so it holds the pointer of whichever ran last.
  // The pointer is only good for comparing, as the buffer belongs to the caller.
  const uint8_t* lastData = nullptr;
  int32_t lastLength = 0, openWidth = 0, lastThreads = 0;
  VDEC_PictureCallback lastCallback = nullptr;
  void* lastUser = nullptr;
};

// Writes *out only for id 0x100. The two failures differ (3 gives VDEC_ERR_MEMORY, other ids
// VDEC_ERR_ARGUMENT), so a test sees the factory's own error come through VDEC_Create.
int32_t FakeFactory(uint32_t codecId, IVBaseDecoder** out) {
  if (codecId == 0x100) {
    *out = new FakeWrapper;
    return VDEC_OK;
  }
  return codecId == 3 ? VDEC_ERR_MEMORY : VDEC_ERR_ARGUMENT;
}

// Does nothing: the test compares its address with what the wrapper was given.
void Callback(int, const DECODE_OUTPUT_INFO*, void*) {}

// The factory is a setting of the whole process. It is set before each test and taken out after
// it, or tests that run later would get FakeFactory too.
class VideoFacade : public ::testing::Test {
 protected:
  void SetUp() override { VDEC_SetWrapperFactory(FakeFactory); }
  void TearDown() override { VDEC_SetWrapperFactory(nullptr); }
};

TEST_F(VideoFacade, CreatesForwardsAndReleases) {
  // An address that is never followed. Being neither null nor a real handle, it shows that a
  // failed VDEC_Create leaves the caller's variable as it was.
  CodecHandle* sentinel = reinterpret_cast<CodecHandle*>(0x1234);
  CodecHandle* h = sentinel;
  EXPECT_EQ(VDEC_Create(7, &h), VDEC_ERR_ARGUMENT);
  EXPECT_EQ(VDEC_Create(3, &h), VDEC_ERR_MEMORY);
  EXPECT_EQ(h, sentinel);
  ASSERT_EQ(VDEC_Create(0x100, &h), VDEC_OK);
  ASSERT_NE(h, sentinel);
  EXPECT_EQ(h->codecId, 0x100u);
  // The handle owns the wrapper, and this pointer only looks into it; it must not be used after
  // VDEC_Destroy below.
  auto* fake = dynamic_cast<FakeWrapper*>(h->wrapper);
  ASSERT_NE(fake, nullptr);

  const uint8_t data[8] = {0, 0, 0, 1, 0x67};
  VDEC_STREAM_INFO info{};
  EXPECT_EQ(VDEC_GetStreamInfo(h, data, 8, &info), VDEC_STREAM_CHANGED);
  // The same address, not just equal bytes: the facade hands on the caller's buffer itself.
  EXPECT_EQ(fake->lastData, data);
  EXPECT_EQ(info.width, 640);
  VDEC_OPEN_PARAM open{1280, 720, 0, 0};
  int user = 0;
  EXPECT_EQ(VDEC_Open(h, &open, 2, Callback, &user), VDEC_OK);
  EXPECT_EQ(fake->openWidth, 1280);
  EXPECT_EQ(fake->lastThreads, 2);
  EXPECT_EQ(fake->lastCallback, &Callback);
  EXPECT_EQ(fake->lastUser, &user);
  VDEC_DECODE_INPUT in{};
  in.data = data;
  DECODE_OUTPUT_INFO out{};
  int32_t pictures = 0;
  EXPECT_EQ(VDEC_Decode(h, &in, &out, &pictures), 1);
  EXPECT_EQ(pictures, 1);
  EXPECT_EQ(out.cropped, 1);
  EXPECT_EQ(VDEC_Reset(h, 0), VDEC_OK);
  EXPECT_EQ(VDEC_Reset(h, 2), VDEC_ERR_UNSUPPORTED);

  const int before = FakeWrapper::destroyed;
  EXPECT_EQ(VDEC_Destroy(h), VDEC_OK);
  EXPECT_EQ(FakeWrapper::destroyed, before + 1);
}

TEST_F(VideoFacade, RefusesMissingHandlesAndForeignWrappers) {
  VDEC_STREAM_INFO info{};
  VDEC_OPEN_PARAM open{};
  VDEC_DECODE_INPUT in{};
  DECODE_OUTPUT_INFO out{};
  int32_t pictures = 0;
  // A handle without a wrapper. It lives on the stack, so it is not given to VDEC_Destroy.
  CodecHandle empty{0x100, nullptr};
  CodecHandle* audio = nullptr;
  // An audio handle has the same CodecHandle type but its wrapper is no video decoder. The video
  // calls must answer as for a handle without a wrapper, and not use it as one.
  ASSERT_EQ(ADEC_Create(ADEC_CODEC_G711A, &audio), ADEC_OK);
  struct Case {
    CodecHandle* handle;
    int32_t result;
  } cases[] = {{nullptr, VDEC_ERR_HANDLE}, {&empty, VDEC_ERR_NOT_OPEN}, {audio, VDEC_ERR_NOT_OPEN}};
  for (const Case& c : cases) {
    // The data is null here too, yet the handle's error is expected: the handle is judged before
    // the arguments.
    EXPECT_EQ(VDEC_GetStreamInfo(c.handle, nullptr, 0, &info), c.result);
    EXPECT_EQ(VDEC_Open(c.handle, &open, 1, nullptr, nullptr), c.result);
    EXPECT_EQ(VDEC_Decode(c.handle, &in, &out, &pictures), c.result);
    EXPECT_EQ(VDEC_Reset(c.handle, 0), c.result);
  }
  EXPECT_EQ(VDEC_Destroy(nullptr), VDEC_ERR_HANDLE);
  EXPECT_EQ(VDEC_Create(0x100, nullptr), VDEC_ERR_HANDLE);
  EXPECT_EQ(VDEC_Destroy(audio), VDEC_OK);  // one release for both facades
}

TEST(VideoWrapperSupport, DecodeArgumentChecks) {
  uint8_t data[4] = {}, picture[96] = {};
  DECODE_OUTPUT_INFO info{};
  int32_t pictures = 0;
  const VDEC_DECODE_INPUT good{0x1001, 0, data, picture, 4, 96};
  EXPECT_EQ(CheckDecodeArguments(&good, &info, &pictures), VDEC_OK);
  // Each entry differs from the good input in one field, so a refusal can only come from that
  // field. The length is tried at 0 and at -1, since a test for zero alone would let a negative
  // one through.
  VDEC_DECODE_INPUT bad[5] = {good, good, good, good, good};
  bad[0].data = nullptr;
  bad[1].picture = nullptr;
  bad[2].dataLength = 0;
  bad[3].pictureSize = 0;
  bad[4].dataLength = -1;
  for (const VDEC_DECODE_INPUT& b : bad) EXPECT_EQ(CheckDecodeArguments(&b, &info, &pictures), VDEC_ERR_ARGUMENT);
  EXPECT_EQ(CheckDecodeArguments(nullptr, &info, &pictures), VDEC_ERR_ARGUMENT);
  EXPECT_EQ(CheckDecodeArguments(&good, nullptr, &pictures), VDEC_ERR_ARGUMENT);
  EXPECT_EQ(CheckDecodeArguments(&good, &info, nullptr), VDEC_ERR_ARGUMENT);
}

TEST(VideoWrapperSupport, CodecMemoryBlocks) {
  CodecMemory memory;
  // The sizes are written straight into the object's table and must be in place before
  // AllocateTable reads them. An entry left at 0 gets no block.
  uint32_t* sizes = memory.Sizes();
  sizes[0] = 1000;
  sizes[3] = 77;
  sizes[49] = 4096;
  ASSERT_EQ(memory.AllocateTable(), VDEC_OK);
  for (int i = 0; i < CodecMemory::kMaxBlocks; ++i) {
    const uint8_t* b = static_cast<const uint8_t*>(memory.Block(i));
    if (sizes[i] == 0) {
      EXPECT_EQ(b, nullptr) << i;
      continue;
    }
    ASSERT_NE(b, nullptr) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u) << i;
    // New blocks come filled with 0xC9 over the whole size asked for, not with zeros. ASSERT ends
    // the test at the first wrong byte instead of reporting thousands.
    for (uint32_t k = 0; k < sizes[i]; ++k) ASSERT_EQ(b[k], 0xC9) << i;
  }
  EXPECT_EQ(memory.Pointers()[3], memory.Block(3));
  // AllocateOne takes the place of the whole table: block 0 now has the 300 bytes (299 is the last
  // index), block 3 is gone, and pointers taken from the table before must not be used again.
  ASSERT_EQ(memory.AllocateOne(300), VDEC_OK);
  EXPECT_EQ(memory.Block(3), nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(memory.Block(0))[299], 0xC9);
}

// Access units reach a decoder as copies followed by zero bytes, also when a
// longer unit filled the buffer before.
TEST(VideoWrapperSupport, PaddedCopies) {
  AlignedBuffer buffer;
  // The long unit goes first so that the block is full of 0xAB. After the 10-byte unit, the bytes
  // from index 10 on are zero only if CopyPadded clears them on each call, not just when it
  // allocates.
  const std::vector<uint8_t> longUnit(300, 0xAB), shortUnit(10, 0x5C);
  ASSERT_NE(buffer.CopyPadded(longUnit.data(), longUnit.size()), nullptr);
  const uint8_t* first = buffer.data();
  const uint8_t* copy = buffer.CopyPadded(shortUnit.data(), shortUnit.size());
  ASSERT_EQ(copy, first);  // the block is kept while it is large enough
  EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) % 64, 0u);
  EXPECT_TRUE(std::equal(shortUnit.begin(), shortUnit.end(), copy));
  for (size_t i = 0; i < kInputPadding; ++i) ASSERT_EQ(copy[shortUnit.size() + i], 0) << i;
  // Too large for the block as it was, so it may move; copy is taken anew, and first is not used
  // after this.
  const std::vector<uint8_t> bigger(5000, 0x11);
  copy = buffer.CopyPadded(bigger.data(), bigger.size());
  ASSERT_NE(copy, nullptr);
  EXPECT_GE(buffer.size(), bigger.size() + kInputPadding);
  EXPECT_EQ(copy[bigger.size() + kInputPadding - 1], 0);
}

TEST(VideoWrapperSupport, WatermarkBlock) {
  struct Case {
    // Four tag bytes, the payload's length at byte 4, a zero, then the payload from byte 6. In the
    // second case 9 bytes hold a payload of 3.
    std::vector<uint8_t> block;
    int32_t payload;
  } cases[] = {
      {{'R', 'A', 'R', 'U', 1, 0, 0x42}, 1},
      {{'R', 'I', 'Z', 'E', 3, 0, 1, 2, 3}, 3},
      {{'R', 'A', 'R', 'U', 0, 0}, 0},           // six bytes: no payload
      {{'V', 'W', 'M', 'I', 1, 0, 0x42}, 0},     // not a tag the decoders write
      {{'r', 'a', 'r', 'u', 1, 0, 0x42}, 0},
  };
  for (const Case& c : cases) {
    // Both results start at values no case expects, so a call that returns without setting them
    // fails the checks.
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(1);
    int32_t length = -1;
    ExtractWatermark(c.block.data(), static_cast<int32_t>(c.block.size()), &payload, &length);
    EXPECT_EQ(length, c.payload);
    // The payload points into the caller's block and is no copy, so it lasts only as long as that
    // block.
    EXPECT_EQ(payload, c.payload ? c.block.data() + 6 : nullptr);
  }
  const uint8_t* payload = nullptr;
  int32_t length = 0;
  // The length is not zero, so the null pointer itself has to be noticed.
  ExtractWatermark(nullptr, 9, &payload, &length);
  EXPECT_EQ(payload, nullptr);
}

// A picture of the open size in the facade's layout whose every byte says
// which plane, field, row and column it is.
uint8_t Pixel(int plane, int row, int col) { return static_cast<uint8_t>(plane * 71 + row * 13 + col * 7); }

std::vector<uint8_t> MakePicture(int w, int h, bool fields, size_t size) {
  std::vector<uint8_t> p(size, 0xEE);
  const int pw[3] = {w, w / 2, w / 2}, ph[3] = {h, h / 2, h / 2};
  // The planes are placed by the buffer size, which must be w * h * 3 / 2 for them to touch. At
  // 320 x 240 that is 115200 bytes, with the planes at 0, 76800 and 96000.
  const size_t base[3] = {0, size * 2 / 3, size * 5 / 6};
  for (int plane = 0; plane < 3; ++plane) {
    // With 576 rows, row 3 is stored at 1 * 288 + 1 = 289. In the field layout each plane needs an
    // even number of rows; with an odd number the first odd row would land on the last even one.
    for (int r = 0; r < ph[plane]; ++r) {
      // Field-separated planes hold the even rows first, then the odd rows.
      const int stored = fields ? (r % 2) * (ph[plane] / 2) + r / 2 : r;
      for (int c = 0; c < pw[plane]; ++c) p[base[plane] + size_t(stored) * pw[plane] + c] = Pixel(plane, r, c);
    }
  }
  return p;
}

TEST(VideoWrapperSupport, CropPicture) {
  struct Case {
    // The crop amounts stand here as right, bottom, left, top, but CropPicture takes them as left,
    // right, top, bottom; the call below reorders them.
    int w, h, codedW, codedH, right, bottom, left, top;
    bool fields;
    bool cropped;
    int newW, newH;
  } cases[] = {
      {1920, 1088, 1920, 1088, 0, 8, 0, 0, false, true, 1920, 1080},   // 1080-line stream opened whole
      {1920, 1080, 1920, 1088, 0, 8, 0, 0, false, false, 1920, 1080},  // opened at its visible size
      {320, 240, 320, 240, 2, 2, 0, 0, false, true, 318, 238},         // odd picture: rows repacked
      {320, 240, 320, 240, 2, 0, 0, 0, false, true, 318, 240},
      {704, 576, 704, 576, 0, 16, 0, 0, true, true, 704, 560},         // field pair, field-separated
      {64, 64, 64, 64, 0, 8, 0, 2, false, false, 64, 64},              // top crop: left alone
      {64, 64, 64, 64, 0, 8, 2, 0, false, false, 64, 64},
  };
  for (const Case& c : cases) {
    const size_t size = size_t(c.w) * c.h * 3 / 2;
    // CropPicture works in place, so the untouched picture is made again wherever it is needed for
    // comparison.
    std::vector<uint8_t> pic = MakePicture(c.w, c.h, c.fields, size);
    const CropResult r = CropPicture(pic.data(), static_cast<int32_t>(size),
                                     {c.w, c.h, c.codedW, c.codedH, c.left, c.right, c.top, c.bottom, c.fields});
    EXPECT_EQ(r.cropped, c.cropped) << c.w << "x" << c.h;
    EXPECT_EQ(r.width, c.newW);
    EXPECT_EQ(r.height, c.newH);
    if (!c.cropped) {
      EXPECT_EQ(pic, MakePicture(c.w, c.h, c.fields, size));
      continue;
    }
    // The visible part of the same picture, laid out at its own size.
    const std::vector<uint8_t> expected = MakePicture(c.newW, c.newH, c.fields, size_t(c.newW) * c.newH * 3 / 2);
    // A pixel's value depends on its plane, row and column but not on the picture size, and the
    // cropped cases cut only right and bottom; so a picture made at the new size is the right
    // answer. Only its length is compared: at 1920 x 1080 the first 3110400 of 3133440 bytes,
    // while what lies behind is left open.
    const auto diff = std::mismatch(expected.begin(), expected.end(), pic.begin());
    EXPECT_EQ(diff.first, expected.end()) << c.w << "x" << c.h << ": first difference at byte "
                                          << (diff.first - expected.begin()) << " of " << expected.size();
  }

  // A buffer smaller than a picture of the open size is left alone.
  std::vector<uint8_t> small(64 * 64);
  // 4096 bytes where 64 x 64 needs 6144. The bottom crop of 8 would otherwise apply, so the
  // refusal comes from the size.
  EXPECT_FALSE(CropPicture(small.data(), int32_t(small.size()), {64, 64, 64, 64, 0, 0, 0, 8, false}).cropped);
}

// The deinterlacer on its own, over its own block: what the step must give.
struct DirectDeinterlacer {
  // Asks for the memory size first, then creates the deinterlacer inside block. The handle
  // therefore depends on block, which must not be resized or freed while the handle is in use.
  DirectDeinterlacer(int w, int h) : w(w), h(h) {
    DEINTERLACE_PARAM p{uint32_t(w), uint32_t(h), nullptr, 0};
    EXPECT_EQ(DEINTERLACE_GetMemSize(&p), DEINTERLACE_OK);
    block.resize(p.size);
    p.memory = block.data();
    EXPECT_EQ(DEINTERLACE_Create(&p, &handle), DEINTERLACE_OK);
  }
  // An interleaved picture in the facade's packed layout, through mode 0
  // with strength 3.
  std::vector<uint8_t> Run(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> out(f.size());
    const size_t luma = size_t(w) * h, chroma = luma / 4;
    const uint8_t* u = f.data() + luma;
    const uint8_t* v = u + chroma;
    // The two fields are read from one interleaved picture: the second starts a row further down,
    // and the input strides are two rows (2 * w for luma, w for chroma). The output has ordinary
    // strides of w and w / 2, so it is a packed picture again.
    DEINTERLACE_IO io{f.data(), u, v, f.data() + w, u + w / 2, v + w / 2, out.data(), out.data() + luma,
                      out.data() + luma + chroma, 2 * w, w, w, w / 2, 0, 3};
    EXPECT_EQ(DEINTERLACE_Process(handle, &io), DEINTERLACE_OK);
    return out;
  }
  int w, h;
  std::vector<uint8_t> block;
  DeinterlaceContext* handle = nullptr;
};

// Each plane of a packed picture with its top field first and its bottom field after.
std::vector<uint8_t> FieldSeparated(const std::vector<uint8_t>& f, int w, int h) {
  std::vector<uint8_t> out(f.size());
  size_t offset = 0;
  for (const int p : {0, 1, 2}) {
    const int pw = p ? w / 2 : w, lines = p ? h / 2 : h, topLines = (lines + 1) / 2;
    for (int n = 0; n < lines; ++n) {
      const int row = (n & 1) ? topLines + n / 2 : n / 2;
      std::memcpy(&out[offset + size_t(row) * pw], &f[offset + size_t(n) * pw], size_t(pw));
    }
    offset += size_t(pw) * lines;
  }
  return out;
}

// Bytes from a random base up to base + spread - 1, wrapping past 255. A spread of 1 gives a flat
// picture; 0 is not allowed, as it would divide by zero. The generator is passed by reference, so
// successive calls give different pictures, yet the same ones on each run.
std::vector<uint8_t> Noise(size_t n, std::mt19937& rng, int spread) {
  std::vector<uint8_t> out(n);
  const int base = int(rng() % 200);
  for (uint8_t& b : out) b = uint8_t(base + int(rng() % uint32_t(spread)));
  return out;
}

// Large pictures only; each layout gives the deinterlacer's own output; the
// deinterlacer lives on while the size stays (the second picture uses the
// first one's field) and is made again on a size change; refused sizes and
// buffers leave the picture alone.
TEST(VideoWrapperSupport, DeinterlaceStep) {
  // 704 x 480 is the smallest size that qualifies; falling short in either direction is enough to
  // be left out.
  EXPECT_TRUE(PictureDeinterlacer::Applies(704, 480));
  EXPECT_FALSE(PictureDeinterlacer::Applies(702, 480));
  EXPECT_FALSE(PictureDeinterlacer::Applies(704, 478));

  std::mt19937 rng(3);
  for (const bool interleaved : {true, false}) {
    PictureDeinterlacer step;
    const int sizes[][2] = {{704, 480}, {704, 480}, {720, 486}, {720, 486}};
    // One reference for each size, kept over both of its pictures because its state carries over
    // as the step's does. Growing the vector moves the elements, and a moved vector keeps its
    // memory, so the handles still point into their blocks.
    std::vector<DirectDeinterlacer> direct;
    direct.emplace_back(704, 480);
    direct.emplace_back(720, 486);
    for (int i = 0; i < 4; ++i) {
      const int w = sizes[i][0], h = sizes[i][1];
      // Even pictures are flat (spread 1) and odd ones noisy (spread 61).
      const std::vector<uint8_t> frame = Noise(size_t(w) * h * 3 / 2, rng, 1 + 60 * (i & 1));
      std::vector<uint8_t> picture = interleaved ? frame : FieldSeparated(frame, w, h);
      ASSERT_EQ(step.Run(picture.data(), int32_t(picture.size()), w, h, interleaved), VDEC_OK);
      // The reference gets the interleaved frame in both rounds, so the step must give the same
      // packed picture whichever layout it was handed. Pictures 0 and 1 use reference 0, pictures
      // 2 and 3 reference 1.
      EXPECT_TRUE(picture == direct[size_t(i / 2)].Run(frame)) << "picture " << i << " interleaved " << interleaved;
    }
  }

  PictureDeinterlacer step;
  // 512640 bytes, exactly a 712 x 480 picture. It also covers 704 x 481 (507936), so those two are
  // refused for their dimensions, while 720 x 480 needs 518400 and is refused for the buffer.
  std::vector<uint8_t> picture = Noise(712 * 480 * 3 / 2, rng, 50);
  const std::vector<uint8_t> before = picture;
  EXPECT_EQ(step.Run(picture.data(), int32_t(picture.size()), 712, 480, true), VDEC_ERR_CODEC);
  EXPECT_EQ(step.Run(picture.data(), int32_t(picture.size()), 704, 481, true), VDEC_ERR_CODEC);
  EXPECT_EQ(step.Run(picture.data(), int32_t(picture.size()), 720, 480, true), VDEC_ERR_ARGUMENT);
  EXPECT_EQ(picture, before);
  // After the refusals the same object still takes a valid size, with a stated length of exactly
  // one picture.
  EXPECT_EQ(step.Run(picture.data(), 704 * 480 * 3 / 2, 704, 480, true), VDEC_OK);
}

}  // namespace
