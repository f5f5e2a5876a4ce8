// The bounded bit reader: Exp-Golomb codes, reads past the end, emulation
// prevention and the RBSP end.
#include <gtest/gtest.h>

#include "hevc/hevc_bits.h"
#include "hevc/tests/hevc_test_util.h"

using namespace hevc_test;

TEST(HevcBits, ExpGolombCodesReadBackWhatWasWritten) {
  const uint32_t ues[] = {0, 1, 2, 7, 8, 255, 256, 65535, 1u << 20, 0xFFFFFFFEu};
  const int32_t ses[] = {0, 1, -1, 2, -2, 127, -128, 32767, -32768, 1 << 24};
  BitWriter w;
  for (uint32_t v : ues) w.Ue(v);
  for (int32_t v : ses) w.Se(v);
  w.U(0x5A5A5A5Au, 32);
  w.Trailing();
  HevcBitReader r;
  ASSERT_EQ(HevcBits_InitChecked(&r, w.bytes().data(), static_cast<int64_t>(w.bytes().size()) * 8), 0);
  for (uint32_t v : ues) EXPECT_EQ(HevcBits_ReadUe(&r), v);
  for (int32_t v : ses) EXPECT_EQ(HevcBits_ReadSe(&r), v);
  EXPECT_EQ(HevcBits_ReadBits(&r, 32), 0x5A5A5A5Au);
  EXPECT_FALSE(HevcBits_Failed(&r));
}

TEST(HevcBits, ReadsPastTheEndGiveZerosAndStayFailed) {
  const uint8_t data[] = {0xFF, 0x00, 0x00, 0x00};  // only the first byte counts
  HevcBitReader r;
  ASSERT_EQ(HevcBits_InitChecked(&r, data, 8), 0);
  EXPECT_EQ(HevcBits_ReadBits(&r, 4), 0xFu);
  EXPECT_FALSE(HevcBits_Failed(&r));
  EXPECT_EQ(HevcBits_ReadBits(&r, 8), 0xF0u);  // four real bits, four zeros
  EXPECT_TRUE(HevcBits_Failed(&r));
  EXPECT_EQ(HevcBits_ReadUe(&r), 0xFFFFFFFFu);  // only zeros: no code
  EXPECT_TRUE(HevcBits_Failed(&r));

  // 32 leading zeros are no code even inside the data.
  const uint8_t zeros[8] = {0, 0, 0, 0, 0x80, 0, 0, 0};
  ASSERT_EQ(HevcBits_InitChecked(&r, zeros, 64), 0);
  EXPECT_EQ(HevcBits_ReadUe(&r), 0xFFFFFFFFu);
  EXPECT_TRUE(HevcBits_Failed(&r));

  EXPECT_EQ(HevcBits_InitChecked(&r, nullptr, 8), media::kErrArgument);
  EXPECT_EQ(HevcBits_InitChecked(&r, data, 0x7FFFFFF8), media::kErrRange);
}

TEST(HevcBits, EmulationPreventionIsRemovedUpToItsLimit) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {{0, 0, 3, 1}, {0, 0, 1}},
      {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
      {{0, 3, 0, 0, 3, 3}, {0, 3, 0, 0, 3}},
      {{1, 0, 0, 2}, {1, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    Bytes b = c.in;
    int32_t pos[4];
    const int32_t n = HevcBits_RemoveEmulation(b.data(), static_cast<int32_t>(b.size()), pos, 1023);
    ASSERT_EQ(n, static_cast<int32_t>(c.in.size() - c.out.size()));
    b.resize(b.size() - n);
    EXPECT_EQ(b, c.out);
  }
  // 1023 removals are taken; the 1024th fails.
  for (int count : {1023, 1024}) {
    Bytes b;
    for (int i = 0; i < count; ++i) b.insert(b.end(), {0, 0, 3, 1});
    std::vector<int32_t> pos(1024);
    const int32_t n = HevcBits_RemoveEmulation(b.data(), static_cast<int32_t>(b.size()), pos.data(), 1023);
    EXPECT_EQ(n, count == 1023 ? 1023 : media::kErrRange) << count;
  }
}

TEST(HevcBits, RbspEndsBeforeTheStopBit) {
  const uint8_t a[] = {0xAB, 0x80};
  EXPECT_EQ(HevcBits_RbspBits(a, 2), 8);
  const uint8_t b[] = {0xAB, 0x18, 0x00, 0x00};
  EXPECT_EQ(HevcBits_RbspBits(b, 4), 12);
  const uint8_t c[] = {0, 0};
  EXPECT_EQ(HevcBits_RbspBits(c, 2), 0);
}
