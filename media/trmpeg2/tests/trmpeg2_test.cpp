// Tansoq's MPEG-2 decoder: its interface (memory, creation, the checks of a
// call, the codes of refused data) and the media set's streams of two outside
// encoders against ffmpeg's decoding.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "trmpeg2/tests/trmpeg2_test_util.h"
#include "studio_cpu.h"
#include "bit_writer.h"
#include "studio_test.h"

namespace {

using studio_test::MediaPath;
using studio_test::ReadBytes;
using trmpeg2_test::Decoder;

struct Entry {
  std::string name;
  int width = 0, height = 0, pictures = 0;
};

std::vector<Entry> Index(const std::string& dir) {
  std::vector<Entry> entries;
  std::ifstream in(MediaPath(dir + "/index.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Entry e;
    if (f >> e.name >> e.width >> e.height >> e.pictures) entries.push_back(e);
  }
  return entries;
}

// Every stream of a set, every picture put into display order: byte for
// byte with the vector tiers, whose transform is the reference's; within
// minDb with the plain tier's other integer transform.
void CheckSet(const std::string& dir, size_t atLeast, bool exact, double minDb) {
  const std::vector<Entry> entries = Index(dir);
  ASSERT_GE(entries.size(), atLeast) << dir;
  for (const Entry& e : entries) {
    SCOPED_TRACE(dir + "/" + e.name);
    const auto stream = ReadBytes(MediaPath(dir + "/" + e.name + ".m2v"));
    const auto ref = ReadBytes(MediaPath(dir + "/" + e.name + ".m2v.yuv"));
    Decoder d(e.width, e.height);
    ASSERT_EQ(d.created(), TRMPEG2DEC_OK);
    int failures = 0;
    const auto pictures = trmpeg2_test::DecodeAll(d, stream, &failures);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(static_cast<int>(pictures.size()), e.pictures);
    const size_t size = d.PictureSize();
    ASSERT_EQ(ref.size(), size * pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      const uint8_t* r = ref.data() + i * size;
      const double db = studio_test::Psnr(pictures[i].data(), r, size);
      if (!exact) {
        EXPECT_GE(db, minDb) << "picture " << i;
        continue;
      }
      if (std::equal(pictures[i].begin(), pictures[i].end(), r)) continue;
      size_t at = 0;
      while (pictures[i][at] == r[at]) ++at;
      ADD_FAILURE() << "picture " << i << " differs first at byte " << at << " (psnr " << db << " dB)";
      break;
    }
  }
}

// ffmpeg's streams (every coding tool its encoder has: intra VLC format,
// alternate scan, non-linear quantiser, custom matrices, DC precisions,
// interlaced frame pictures with field prediction and field DCT, odd sizes,
// 720 x 576) and mpeg2enc's (dual prime, its own matrices, 720 x 576
// interlaced, small interlaced streams with B pictures and with dual prime).
// The plain tier's Chen-Wang transform differs from the reference's by a unit
// or two that drifts through a group's P and B pictures; on these streams no
// picture falls below 56 dB, and 50 dB leaves room.
TEST(TrMpeg2Reference, EveryPictureMatchesTheOutsideDecoding) {
  const uint32_t mask = StudioCpu_Mask();
  for (uint32_t tier : {uint32_t{STUDIO_CPU_ALL}, uint32_t{STUDIO_CPU_MMX}}) {
    SCOPED_TRACE(tier);
    StudioCpu_SetMask(tier);
    CheckSet("mpeg2", 10, true, 0);
    CheckSet("tqmpeg2", 8, true, 0);
  }
  StudioCpu_SetMask(0);
  CheckSet("mpeg2", 10, false, 50.0);
  CheckSet("tqmpeg2", 8, false, 50.0);
  StudioCpu_SetMask(mask);
}

TEST(TrMpeg2Interface, MemorySizeAndCreationLimits) {
  TrMpeg2DecParam p{nullptr, 0, 720, 576};
  EXPECT_EQ(TrMpeg2Dec_GetMemSize(nullptr), TRMPEG2DEC_E_MEMORY);
  ASSERT_EQ(TrMpeg2Dec_GetMemSize(&p), TRMPEG2DEC_OK);
  EXPECT_EQ(p.memorySize, 720u * 576 * 3 / 2 * 3 + 5416);
  p = {nullptr, 0, 1920, 1080};  // 1088 lines
  ASSERT_EQ(TrMpeg2Dec_GetMemSize(&p), TRMPEG2DEC_OK);
  EXPECT_EQ(p.memorySize, 1920u * 1088 * 3 / 2 * 3 + 5416);
  // Sizes outside the limits count as the limits: no overflow, no negative size.
  for (const auto& wh : {std::pair<int, int>{-16, 64}, {1 << 30, 1 << 30}, {4097, 2049}}) {
    p = {nullptr, 0, wh.first, wh.second};
    ASSERT_EQ(TrMpeg2Dec_GetMemSize(&p), TRMPEG2DEC_OK);
    TrMpeg2DecParam limit{nullptr, 0, wh.first < 0 ? 0 : 4096, wh.second < 0 ? 0 : 2048};
    TrMpeg2Dec_GetMemSize(&limit);
    EXPECT_EQ(p.memorySize, limit.memorySize) << wh.first << "x" << wh.second;
  }

  struct Case {
    int width, height;
    int64_t sizeDelta;  // from the required size
    int32_t expected;
  };
  const Case cases[] = {
      {4096, 2048, 0, TRMPEG2DEC_OK},     {0, 0, 0, TRMPEG2DEC_OK},
      {4097, 64, 0, TRMPEG2DEC_E_SIZE},    {64, 2049, 0, TRMPEG2DEC_E_SIZE},
      {-1, 64, 0, TRMPEG2DEC_E_SIZE},      {176, 144, -1, TRMPEG2DEC_E_MEMORY},
      {4097, 2049, -1, TRMPEG2DEC_E_MEMORY},  // too small wins over out of range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.sizeDelta);
    TrMpeg2DecParam q{nullptr, 0, c.width, c.height};
    TrMpeg2Dec_GetMemSize(&q);
    const uint32_t size = static_cast<uint32_t>(q.memorySize + c.sizeDelta);
    auto block = trmpeg2_test::AlignedBlock(size + 1);
    q.memory = block.get() + 1;  // any alignment
    q.memorySize = size;
    TrMpeg2DecContext* h = nullptr;
    EXPECT_EQ(TrMpeg2Dec_Create(&q, &h), c.expected);
    EXPECT_EQ(q.memorySize, size);
    if (c.expected == TRMPEG2DEC_OK) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 64, 0u);
    }
  }
  TrMpeg2DecContext* h = nullptr;
  TrMpeg2DecParam q{nullptr, 1u << 20, 64, 64};
  EXPECT_EQ(TrMpeg2Dec_Create(nullptr, &h), TRMPEG2DEC_E_MEMORY);
  EXPECT_EQ(TrMpeg2Dec_Create(&q, &h), TRMPEG2DEC_E_MEMORY);
  auto block = trmpeg2_test::AlignedBlock(1u << 20);
  q.memory = block.get();
  EXPECT_EQ(TrMpeg2Dec_Create(&q, nullptr), TRMPEG2DEC_E_MEMORY);
}

std::vector<uint8_t> Stream(const std::string& name) { return ReadBytes(MediaPath("mpeg2/" + name + ".m2v")); }

TEST(TrMpeg2Interface, CallChecksAndRefusedData) {
  const auto s = Stream("ipb");  // 176 x 144, I P B B ...
  const auto units = trmpeg2_test::AccessUnits(s);
  ASSERT_GE(units.size(), 4u);
  Decoder d(176, 144);
  ASSERT_EQ(d.created(), TRMPEG2DEC_OK);
  TrMpeg2DecIo io = d.Io(s.data(), units[0].second);
  EXPECT_EQ(TrMpeg2Dec_Decode(nullptr, &io), TRMPEG2DEC_E_ARGUMENT);
  EXPECT_EQ(TrMpeg2Dec_Decode(d.handle(), nullptr), TRMPEG2DEC_E_ARGUMENT);
  io.data = nullptr;
  EXPECT_EQ(TrMpeg2Dec_Decode(d.handle(), &io), TRMPEG2DEC_E_MEMORY);
  io = d.Io(s.data(), units[0].second);
  io.plane[0][1] += 1;  // not 16-byte aligned
  EXPECT_EQ(TrMpeg2Dec_Decode(d.handle(), &io), TRMPEG2DEC_E_MEMORY);
  io = d.Io(s.data(), 3);
  EXPECT_EQ(TrMpeg2Dec_Decode(d.handle(), &io), TRMPEG2DEC_E_STREAM);
  EXPECT_EQ(io.widthOut, 0);  // refused before anything was read

  // A P picture, then a B picture, before any reference: not made of
  // whatever the buffers hold, refused.
  const auto header = [&](size_t unit) {  // the unit without its sequence and group headers in front
    size_t at = units[unit].first;
    while (!(s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1 && s[at + 3] == 0)) ++at;
    return std::vector<uint8_t>(s.begin() + at, s.begin() + units[unit].first + units[unit].second);
  };
  ASSERT_EQ(trmpeg2_test::PictureType(s.data() + units[1].first, units[1].second), 2);
  ASSERT_EQ(trmpeg2_test::PictureType(s.data() + units[2].first, units[2].second), 3);
  std::vector<uint8_t> seq(s.begin(), s.begin() + units[0].first + units[0].second);
  const auto p = header(1), b = header(2);
  // The sequence header (matrices) from the first unit, without its I picture.
  size_t picAt = 0;
  while (!(seq[picAt] == 0 && seq[picAt + 1] == 0 && seq[picAt + 2] == 1 && seq[picAt + 3] == 0)) ++picAt;
  seq.resize(picAt);
  EXPECT_EQ(d.Decode(seq.data(), seq.size()), TRMPEG2DEC_E_STREAM);  // headers only
  EXPECT_EQ(d.Decode(p.data(), p.size()), TRMPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Decode(b.data(), b.size()), TRMPEG2DEC_E_STREAM);
  // The I picture, then the same P and B decode.
  EXPECT_EQ(d.Decode(s.data() + units[0].first, units[0].second), TRMPEG2DEC_OK);
  EXPECT_EQ(d.Decode(b.data(), b.size()), TRMPEG2DEC_E_STREAM);  // still one reference only
  EXPECT_EQ(d.Decode(p.data(), p.size()), TRMPEG2DEC_OK);
  EXPECT_EQ(d.Decode(b.data(), b.size()), TRMPEG2DEC_OK);

  // Another size in the sequence header; a system start code (PES, pack)
  // before the picture.
  Decoder other(176, 160);
  EXPECT_EQ(other.Decode(s.data(), units[0].second), TRMPEG2DEC_E_STREAM);
  for (uint8_t code : {uint8_t{0xE0}, uint8_t{0xBA}}) {
    std::vector<uint8_t> wrapped = {0, 0, 1, code, 0, 0, 0, 0};
    wrapped.insert(wrapped.end(), s.begin(), s.begin() + units[0].second);
    Decoder fresh(176, 144);
    EXPECT_EQ(fresh.Decode(wrapped.data(), wrapped.size()), TRMPEG2DEC_E_STREAM);
  }
}

// A 4:2:2 sequence is refused at its sequence extension and in every later
// call: its pictures are never read as 4:2:0.
TEST(TrMpeg2Interface, FourTwoTwoChromaIsRefused) {
  const auto stream = ReadBytes(MediaPath("mpeg2more/chroma422.m2v"));
  const auto units = trmpeg2_test::AccessUnits(stream);
  ASSERT_GT(units.size(), 10u);
  Decoder d(320, 240);
  ASSERT_EQ(d.created(), TRMPEG2DEC_OK);
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(d.Decode(stream.data() + units[i].first, units[i].second), TRMPEG2DEC_E_UNSUPPORTED) << "unit " << i;
  }
}

// A stream decoded whole in one call gives its last picture; the pictures
// leave in decoding order, one per call.
TEST(TrMpeg2Interface, PicturesLeaveInDecodingOrder) {
  const auto s = Stream("ipb");
  const auto units = trmpeg2_test::AccessUnits(s);
  const auto ref = ReadBytes(MediaPath("mpeg2/ipb.m2v.yuv"));
  Decoder d(176, 144);
  const size_t size = d.PictureSize();
  // Decoding order I0 P3 B1 B2: the second call gives display picture 3.
  ASSERT_EQ(d.Decode(s.data() + units[0].first, units[0].second), TRMPEG2DEC_OK);
  EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + size, d.Picture().begin()));
  ASSERT_EQ(d.Decode(s.data() + units[1].first, units[1].second), TRMPEG2DEC_OK);
  EXPECT_TRUE(std::equal(ref.begin() + 3 * size, ref.begin() + 4 * size, d.Picture().begin()));
  ASSERT_EQ(d.Decode(s.data() + units[2].first, units[2].second), TRMPEG2DEC_OK);
  EXPECT_TRUE(std::equal(ref.begin() + 1 * size, ref.begin() + 2 * size, d.Picture().begin()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Field pictures, built by hand (neither outside encoder here writes them):
// 32 x 48 pictures, whose fields of 24 lines take two macroblock rows each.

class FieldStream : public studio_test::BitWriter {
 public:
  void StartCode(uint8_t code) {
    AlignZero();
    U(0x000001, 24);
    U(code, 8);
  }
  void Sequence(int width, int height) {
    StartCode(0xB3);
    U(width, 12), U(height, 12), U(1, 4), U(3, 4), U(2000, 18), U(1, 1), U(20, 10), U(0, 1), U(0, 1), U(0, 1);
    StartCode(0xB5);
    U(1, 4), U(0x48, 8), U(0, 1), U(1, 2), U(0, 2), U(0, 2), U(0, 12), U(1, 1), U(0, 8), U(0, 1), U(0, 2), U(0, 5);
  }
  // A picture header and coding extension: type 1 I or 2 P, structure 1 top
  // or 2 bottom field.
  void Picture(int type, int structure) {
    StartCode(0x00);
    U(0, 10), U(type, 3), U(0xFFFF, 16);
    if (type == 2) U(0, 1), U(7, 3);
    U(0, 1);
    StartCode(0xB5);
    U(8, 4);
    U(type == 2 ? 1 : 15, 4), U(type == 2 ? 1 : 15, 4), U(15, 4), U(15, 4);
    U(0, 2), U(structure, 2);
    for (int i = 0; i < 9; ++i) U(0, 1);  // top_field_first .. composite_display_flag
  }
  // A slice of intra macroblocks with DC only: the first luma block takes the
  // differential dc (16 <= |dc| < 32, the differentials of size 5), every other block none.
  void IntraSlice(int row, int macroblocks, int dc, bool frame = false) {
    StartCode(static_cast<uint8_t>(row + 1));
    U(8, 5), U(0, 1);
    for (int m = 0; m < macroblocks; ++m) {
      U(1, 1);  // address increment 1
      U(1, 1);  // intra
      if (frame) U(0, 1);  // frame DCT
      for (int b = 0; b < 6; ++b) {
        if (b == 0 && m == 0 && dc) {
          U(0xE, 4);  // dct_dc_size_luma 5
          U(dc > 0 ? dc : dc + 31, 5);
        } else if (b < 4) {
          U(4, 3);  // size 0
        } else {
          U(0, 2);  // size 0
        }
        U(2, 2);  // end of block
      }
    }
  }
  // A slice of P macroblocks without residual, each a field prediction with
  // a zero vector from the field that select names.
  void PredictedSlice(int row, int macroblocks, int select) {
    StartCode(static_cast<uint8_t>(row + 1));
    U(8, 5), U(0, 1);
    for (int m = 0; m < macroblocks; ++m) {
      U(1, 1);          // address increment 1
      U(1, 3);          // motion compensated, not coded
      U(1, 2);          // field motion
      U(select, 1);     // motion_vertical_field_select
      U(1, 1), U(1, 1);  // motion codes 0
    }
  }
  std::vector<uint8_t> Take() {
    AlignZero();
    std::vector<uint8_t> out = bytes();
    *this = FieldStream();
    return out;
  }
};

TEST(TrMpeg2Fields, OneFieldPerCallAndTheFrameWithTheSecond) {
  constexpr int kWidth = 32, kHeight = 48;
  struct Case {
    const char* name;
    int secondType;  // 1: an I bottom field; 2: a P bottom field from the top field of the same frame
  };
  for (const Case c : {Case{"I I", 1}, Case{"I P", 2}}) {
    SCOPED_TRACE(c.name);
    FieldStream w;
    w.Sequence(kWidth, kHeight);
    w.Picture(1, 1);
    w.IntraSlice(0, 2, 20);
    w.IntraSlice(1, 2, -20);
    const std::vector<uint8_t> first = w.Take();
    w.Picture(c.secondType, 2);
    for (int row = 0; row < 2; ++row) {
      if (c.secondType == 1) {
        w.IntraSlice(row, 2, row ? 30 : -30);
      } else {
        w.PredictedSlice(row, 2, 0);
      }
    }
    w.StartCode(0xB7);
    w.U(0, 32);  // behind the last start code, so the search sees it whole
    const std::vector<uint8_t> second = w.Take();

    Decoder d(kWidth, kHeight);
    ASSERT_EQ(d.created(), TRMPEG2DEC_OK);
    EXPECT_EQ(d.Decode(first.data(), first.size()), TRMPEG2DEC_E_STREAM);  // a first field gives no picture
    ASSERT_EQ(d.Decode(second.data(), second.size()), TRMPEG2DEC_OK);
    const std::vector<uint8_t> picture = d.Picture();

    studio_test::TempDir dir;
    std::vector<uint8_t> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    ASSERT_TRUE(studio_test::WriteBytes(dir.File("f.m2v"), whole));
    ASSERT_EQ(studio_test::RunFfmpeg({"-idct", "xvid", "-threads", "1", "-i", dir.File("f.m2v"), "-f", "rawvideo",
                                      "-pix_fmt", "yuv420p", dir.File("f.yuv")}),
              0);
    const auto ref = ReadBytes(dir.File("f.yuv"));
    ASSERT_EQ(ref.size(), picture.size());
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), ref.begin()));
    // The lower macroblock row of each field is there: the last lines of the
    // frame are not what an undecoded buffer holds.
    EXPECT_NE(picture[size_t(kWidth) * (kHeight - 1)], 0);
    EXPECT_NE(picture[size_t(kWidth) * (kHeight - 2)], 0);
  }
}

// A first field whose second never comes does not pair with a later field:
// a frame picture after it leaves the pairing afresh, and the next field is
// a first field again.
TEST(TrMpeg2Fields, ALoneFieldPairsWithNothingAfterAFrame) {
  FieldStream w;
  w.Sequence(32, 48);
  w.Picture(1, 1);
  w.IntraSlice(0, 2, 20);
  w.IntraSlice(1, 2, 20);
  const std::vector<uint8_t> lone = w.Take();
  w.Picture(1, 3);
  for (int row = 0; row < 3; ++row) w.IntraSlice(row, 2, -20, true);
  w.StartCode(0xB7);
  w.U(0, 32);
  const std::vector<uint8_t> frame = w.Take();
  w.Picture(1, 1);
  w.IntraSlice(0, 2, 25);
  w.IntraSlice(1, 2, 25);
  w.StartCode(0xB7);
  w.U(0, 32);
  const std::vector<uint8_t> top = w.Take();

  Decoder d(32, 48);
  ASSERT_EQ(d.created(), TRMPEG2DEC_OK);
  EXPECT_EQ(d.Decode(lone.data(), lone.size()), TRMPEG2DEC_E_STREAM);
  ASSERT_EQ(d.Decode(frame.data(), frame.size()), TRMPEG2DEC_OK);
  for (size_t i = 0; i < 32 * 48; ++i) ASSERT_EQ(d.Picture()[i], 128 - 20) << i;
  EXPECT_EQ(d.Decode(top.data(), top.size()), TRMPEG2DEC_E_STREAM);  // a first field, not the lone one's second
}
