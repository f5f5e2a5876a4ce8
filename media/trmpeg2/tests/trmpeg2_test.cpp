// Tansoq's MPEG-2 decoder: its interface (memory, creation, the checks of a
// call, the codes of refused data) and the media set's streams of two outside
// encoders against ffmpeg's decoding.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "trmpeg2/tests/trmpeg2_test_util.h"
#include "studio_cpu.h"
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
// interlaced). The plain tier's Chen-Wang transform differs from the
// reference's by a unit or two that drifts through a group's P and B
// pictures; on these streams no picture falls below 45 dB.
TEST(TrMpeg2Reference, EveryPictureMatchesTheOutsideDecoding) {
  const uint32_t mask = StudioCpu_Mask();
  for (uint32_t tier : {uint32_t{STUDIO_CPU_ALL}, uint32_t{STUDIO_CPU_MMX}}) {
    SCOPED_TRACE(tier);
    StudioCpu_SetMask(tier);
    CheckSet("mpeg2", 10, true, 0);
    CheckSet("tqmpeg2", 6, true, 0);
  }
  StudioCpu_SetMask(0);
  CheckSet("mpeg2", 10, false, 45.0);
  CheckSet("tqmpeg2", 6, false, 45.0);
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
