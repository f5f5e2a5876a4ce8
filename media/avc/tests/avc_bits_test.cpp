// NAL scanning, emulation-prevention removal and the bounded bit reader.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "avc/avc_bits.h"
#include "avc/avc_tables.h"
#include "avc/tests/avc_test_util.h"
#include "media_start_code.h"

using namespace avc_test;

namespace {

TEST(AvcBits, NalScanSplitsUnitsAtStartCodes) {
  // A 4-byte start code, a 3-byte one, and a 4-byte one after a trailing
  // zero byte.
  const Bytes stream = {0, 0, 0, 1, 0x67, 0xAA, 0x00, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 0, 1, 0x65, 0xCC, 0xDD};
  Bytes copy = stream;
  size_t offset = 0;
  AvcNalUnit u;
  ASSERT_TRUE(AvcNal_Next(copy.data(), copy.size(), &offset, &u));
  EXPECT_EQ(u.type, 7);
  EXPECT_EQ(u.refIdc, 3);
  EXPECT_EQ(u.length, 2u);  // the zero before 00 00 01 belongs to the next start code
  ASSERT_TRUE(AvcNal_Next(copy.data(), copy.size(), &offset, &u));
  EXPECT_EQ(u.type, 8);
  EXPECT_EQ(u.length, 3u);  // 68 BB 00: one zero more stays as a trailing zero
  ASSERT_TRUE(AvcNal_Next(copy.data(), copy.size(), &offset, &u));
  EXPECT_EQ(u.type, 5);
  EXPECT_EQ(u.length, 3u);
  EXPECT_FALSE(AvcNal_Next(copy.data(), copy.size(), &offset, &u));

  // A start code with nothing after it is no unit.
  Bytes bare = {0, 0, 1};
  offset = 0;
  EXPECT_FALSE(AvcNal_Next(bare.data(), bare.size(), &offset, &u));
}

TEST(MediaStartCode, FindsTheFirstWholeCodeAtOrAfterFrom) {
  const struct {
    const char* name;
    Bytes data;
    size_t from;
    size_t expected;  // data.size() for none
  } cases[] = {
      {"at the start", {0, 0, 1, 0x65}, 0, 0},
      {"four-byte form: its last three bytes", {0, 0, 0, 1, 0x65}, 0, 1},
      {"a 01 after one zero only", {0, 1, 0, 0, 1, 9}, 0, 2},
      {"01 right after the previous miss", {0, 0, 2, 0, 0, 1, 9}, 0, 3},
      {"zeros then 01 far on", {7, 0, 0, 0, 0, 0, 1}, 0, 4},
      {"a code ending at the last byte", {9, 9, 0, 0, 1}, 0, 2},
      {"from past an earlier code", {0, 0, 1, 5, 0, 0, 1, 6}, 1, 4},
      {"from inside the code's zeros", {0, 0, 1, 5}, 1, 4},
      {"no code", {0, 0, 2, 0, 1, 1}, 0, 6},
      {"too short", {0, 0}, 0, 2},
      {"from beyond the end", {0, 0, 1}, 9, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MediaStartCode_Find(c.data.data(), c.data.size(), c.from), c.expected) << c.name;
}

TEST(AvcBits, EmulationPreventionBytesAreRemoved) {
  // positions: where each removal stood (the second zero byte before it, in
  // the shortened data).
  struct Case {
    Bytes in, out;
    std::vector<int32_t> positions;
  } cases[] = {
      {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}, {1, 3}},
      {{0, 3, 1}, {0, 3, 1}, {}},                // after a single zero it stays
      {{0, 0, 3, 3}, {0, 0, 3}, {1}},            // only the first 03 after two zeros
      {{5, 0, 0, 3, 1, 0, 0, 3}, {5, 0, 0, 1, 0, 0}, {2, 5}},
      {{0, 3, 0, 0, 3, 3}, {0, 3, 0, 0, 3}, {3}},
      {{0, 0, 3, 1}, {0, 0, 1}, {1}},
      {{1, 0, 0, 2}, {1, 0, 0, 2}, {}},
      {{1, 2, 3}, {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    Bytes buf = c.in;
    const size_t n = NalBits_RemoveEmulationBytes(buf.data(), buf.size());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), c.out);
    buf = c.in;
    std::vector<int32_t> positions(4, -1);
    const int32_t removed = NalBits_RemoveEmulationBytesAt(buf.data(), buf.size(), positions.data(), 4);
    ASSERT_EQ(removed, static_cast<int32_t>(c.in.size() - c.out.size()));
    EXPECT_EQ(Bytes(buf.begin(), buf.end() - removed), c.out);
    positions.resize(removed);
    EXPECT_EQ(positions, c.positions);
  }
  // Up to the limit the removals are taken; one more is refused.
  for (int count : {1023, 1024}) {
    Bytes b;
    for (int i = 0; i < count; ++i) b.insert(b.end(), {0, 0, 3, 1});
    std::vector<int32_t> positions(1024);
    const int32_t removed = NalBits_RemoveEmulationBytesAt(b.data(), b.size(), positions.data(), 1023);
    EXPECT_EQ(removed, count == 1023 ? 1023 : media::kErrRange) << count;
  }
}

TEST(AvcBits, PayloadEndExcludesTheStopBitAndTrailingZeros) {
  const Bytes a = {0xAB, 0x80};       // stop bit alone in the last byte
  const Bytes b = {0xAB, 0x30, 0, 0};  // stop bit at bit 4, then zero bytes
  const Bytes zero = {0, 0};
  EXPECT_EQ(NalBits_PayloadEndBits(a.data(), a.size()), 8);
  EXPECT_EQ(NalBits_PayloadEndBits(b.data(), b.size()), 11);
  EXPECT_EQ(NalBits_PayloadEndBits(zero.data(), zero.size()), 0);
}

TEST(AvcBits, ExpGolombValuesRoundTrip) {
  const uint32_t ue[] = {0, 1, 2, 3, 7, 8, 254, 255, 65535, 1u << 20, 0x7FFFFFFFu, 0xFFFFFFFEu};
  const int32_t se[] = {0, 1, -1, 2, -2, 127, -128, 1 << 20, -(1 << 20), 0x7FFFFFFF, -0x7FFFFFFF};
  BitWriter w;
  for (uint32_t v : ue) w.UE(v);
  for (int32_t v : se) w.SE(v);
  w.U(0x5, 3);
  w.Trailing();
  const Bytes& bytes = w.bytes();
  // An exact-size copy: any read past the end is caught.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), buf.get());
  NalBits b{};
  b.endBits = NalBits_PayloadEndBits(buf.get(), bytes.size());
  NalBits_Init(&b, buf.get(), static_cast<uint32_t>(bytes.size()));
  for (uint32_t v : ue) EXPECT_EQ(NalBits_ReadUE(&b), v);
  for (int32_t v : se) EXPECT_EQ(NalBits_ReadSE(&b), v);
  EXPECT_EQ(NalBits_ReadBits(&b, 3), 5u);
  EXPECT_FALSE(NalBits_MoreData(&b));
  EXPECT_FALSE(NalBits_Overrun(&b));
}

TEST(AvcBits, ReadsPastTheEndGiveZerosAndReportOverrun) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[3]{0xFF, 0x00, 0x81});
  NalBits b{};
  b.endBits = NalBits_PayloadEndBits(buf.get(), 3);
  NalBits_Init(&b, buf.get(), 3);
  EXPECT_EQ(NalBits_ReadBits(&b, 4), 0xFu);
  EXPECT_EQ(NalBits_PeekBits(&b, 32), 0xF0081000u);
  EXPECT_EQ(NalBits_ReadBits(&b, 20), 0xF0081u);
  EXPECT_EQ(NalBits_ReadBits(&b, 32), 0u);
  // No one bit in sight: not a valid code.
  EXPECT_EQ(NalBits_ReadUE(&b), 0xFFFFFFFFu);
  EXPECT_TRUE(NalBits_Overrun(&b));
  EXPECT_EQ(NalBits_ByteAlign(&b), 0u);
  NalBits_Skip(&b, 3);
  EXPECT_EQ(NalBits_ByteAlign(&b), 3u);
}

TEST(AvcBits, CodedBlockPatternMapCoversEveryPattern) {
  for (int column = 0; column < 2; ++column) {
    std::set<int> seen;
    for (int code = 0; code < 48; ++code) seen.insert(kAvcCodedBlockPatternMap[code][column]);
    EXPECT_EQ(seen.size(), 48u);
    EXPECT_EQ(*seen.rbegin(), 47);
  }
  BitWriter w;
  w.UE(0);
  w.UE(3);
  w.UE(48);
  w.Trailing();
  NalBits b{};
  b.endBits = NalBits_PayloadEndBits(w.bytes().data(), w.bytes().size());
  NalBits_Init(&b, w.bytes().data(), static_cast<uint32_t>(w.bytes().size()));
  EXPECT_EQ(NalBits_ReadME(&b, 0), 47);  // intra
  EXPECT_EQ(NalBits_ReadME(&b, 1), 2);   // inter
  EXPECT_EQ(NalBits_ReadME(&b, 0), -1);
}

}  // namespace
