// The bounded bit reader: Exp-Golomb codes, reads past the end and the RBSP
// end (emulation prevention is the layer's, tested with its bit reader).
#include <gtest/gtest.h>

#include <vector>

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

// Codes the RBSP end cuts, and codes after a failed read: the bits behind
// the end read as zero, and a failed reader takes no code with a leading zero.
TEST(HevcBits, ExpGolombCodesAtTheEndAndAfterAFailure) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int64_t sizeBits;
    std::vector<uint32_t> codes;  // read one after another
    bool failed;
  };
  const Case cases[] = {
      {"a whole code", {0x28}, 8, {4}, false},                        // 00101
      {"the end cuts the code's last bit", {0x28}, 4, {3}, true},     // 0010|1
      {"the end stands before the leading one", {0x28}, 2, {0xFFFFFFFFu}, true},
      {"after 32 zeros a 1 still reads, 010 does not", {0, 0, 0, 0, 0xA0}, 40, {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
       true},
  };
  for (const Case& c : cases) {
    HevcBitReader r;
    ASSERT_EQ(HevcBits_InitChecked(&r, c.data.data(), c.sizeBits), 0) << c.what;
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < c.codes.size(); ++i) codes.push_back(HevcBits_ReadUe(&r));
    EXPECT_EQ(codes, c.codes) << c.what;
    EXPECT_EQ(HevcBits_Failed(&r), c.failed) << c.what;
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
