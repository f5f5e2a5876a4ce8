// The fixed-point basic operators at the edges where saturation, rounding and
// the shift rules decide the result, and against a plain 64-bit model of
// their definitions over a sweep of operands.
#include <gtest/gtest.h>

#include <cstdint>

#include "audio/src/basic_ops.h"

using namespace media::basic_ops;

namespace {

TEST(BasicOps, Edges) {
  EXPECT_EQ(L_mult(-32768, -32768), 2147483647);
  Flag f = 0;
  EXPECT_EQ(L_mult_o(-32768, -32768, &f), 2147483647);
  EXPECT_EQ(f, 1);
  f = 0;
  EXPECT_EQ(L_mult_o(-32768, 32767, &f), -2147418112);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(L_shr(0x12345678, 31), 0);
  EXPECT_EQ(L_shr(-5, 31), -1);
  EXPECT_EQ(L_shr(-5, 40), -1);
  EXPECT_EQ(round_fx(0x7FFF8000), 32767);
  f = 0;
  EXPECT_EQ(round_fx_o(0x7FFF8000, &f), 32767);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(round_fx(0x00018000), 2);
  EXPECT_EQ(div_s(1234, 1234), 32767);
  EXPECT_EQ(div_s(0, 1234), 0);
  EXPECT_EQ(div_s(1, 2), 16384);
  EXPECT_EQ(div_s(1, 3), 10922);
  EXPECT_EQ(div_s(5, 4), -1);
  EXPECT_EQ(div_s(1, 0), -1);
  EXPECT_EQ(div_l(0x10000000, 0x30000000), 10922);
  EXPECT_EQ(div_l(7, 7), 32767);
  EXPECT_EQ(add(32767, 1), 32767);
  EXPECT_EQ(sub(-32768, 1), -32768);
  EXPECT_EQ(abs_s(-32768), 32767);
  EXPECT_EQ(negate(-32768), 32767);
  EXPECT_EQ(L_abs(kMin32), kMax32);
  EXPECT_EQ(L_negate(kMin32), kMax32);
  EXPECT_EQ(shl(1, 15), 32767);
  EXPECT_EQ(shl(-1, 15), -32768);
  EXPECT_EQ(shl(0, 20), 0);
  EXPECT_EQ(shl(3, 20), 32767);
  EXPECT_EQ(shl(-3, -1), -2);
  EXPECT_EQ(shr(-3, 1), -2);
  EXPECT_EQ(shr(-3, 15), -1);
  EXPECT_EQ(shr(1000, -3), 8000);
  EXPECT_EQ(shr_r(3, 1), 2);
  EXPECT_EQ(shr_r(-3, 1), -1);
  EXPECT_EQ(shr_r(5, 16), 0);
  EXPECT_EQ(L_shr_r(3, 1), 2);
  EXPECT_EQ(L_shl(0x40000000, 1), kMax32);
  EXPECT_EQ(L_shl(-0x40000001, 1), kMin32);
  f = 0;
  EXPECT_EQ(L_shl_o(0x20000000, 2, &f), kMax32);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(L_shl(5, -1), 2);
  EXPECT_EQ(mult(-32768, -32768), 32767);
  EXPECT_EQ(mult(-1, 1), -1);
  EXPECT_EQ(mult_r(-1, 1), 0);
  EXPECT_EQ(norm_s(0), 0);
  EXPECT_EQ(norm_s(-1), 15);
  EXPECT_EQ(norm_s(1), 14);
  EXPECT_EQ(norm_s(-32768), 0);
  EXPECT_EQ(norm_l(1), 30);
  EXPECT_EQ(norm_l(-1), 31);
  EXPECT_EQ(norm_l(kMin32), 0);
  EXPECT_EQ(L_deposit_h(-2), static_cast<Word32>(0xFFFE0000u));
  EXPECT_EQ(extract_h(static_cast<Word32>(0x8000FFFFu)), -32768);
  EXPECT_EQ(extract_l(0x1234ABCD), static_cast<Word16>(0xABCD));
  Word16 hi = 0, lo = 0;
  L_Extract(0x12345678, &hi, &lo);
  EXPECT_EQ(hi, 0x1234);
  EXPECT_EQ(lo, 0x5678 >> 1);
  EXPECT_EQ(L_Comp(hi, lo), 0x12345678 & ~1);
  EXPECT_EQ(Mpy_32_16(hi, lo, 16384), (0x12345678 & ~1) / 2);
  EXPECT_EQ(L_mls(0x40000000, 16384), 0x20000000);
}

int64_t Sat32(int64_t v) { return v > kMax32 ? kMax32 : (v < kMin32 ? kMin32 : v); }
int64_t Sat16(int64_t v) { return v > kMax16 ? kMax16 : (v < kMin16 ? kMin16 : v); }

// The multiplication and accumulation operators against their definition in
// wide arithmetic, over operands spread across the whole range.
TEST(BasicOps, AgainstWideModel) {
  uint32_t seed = 1;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed;
  };
  const Word16 edges[] = {-32768, -32767, -16384, -1, 0, 1, 16384, 32767};
  for (int i = 0; i < 200000; ++i) {
    const Word16 a = i < 64 ? edges[i % 8] : static_cast<Word16>(next() >> 8);
    const Word16 b = i < 64 ? edges[i / 8] : static_cast<Word16>(next() >> 8);
    const Word32 acc = static_cast<Word32>(next());
    const int64_t p2 = Sat32(2 * static_cast<int64_t>(a) * b);
    ASSERT_EQ(L_mult(a, b), p2);
    ASSERT_EQ(L_mac(acc, a, b), Sat32(acc + p2));
    ASSERT_EQ(L_msu(acc, a, b), Sat32(acc - p2));
    ASSERT_EQ(mult(a, b), Sat16((static_cast<int64_t>(a) * b) >> 15));
    ASSERT_EQ(mult_r(a, b), Sat16((static_cast<int64_t>(a) * b + 0x4000) >> 15));
    ASSERT_EQ(add(a, b), Sat16(static_cast<int64_t>(a) + b));
    ASSERT_EQ(sub(a, b), Sat16(static_cast<int64_t>(a) - b));
    ASSERT_EQ(L_add(acc, p2 >> 1), Sat32(acc + (p2 >> 1)));
    ASSERT_EQ(L_sub(acc, p2 >> 1), Sat32(acc - (p2 >> 1)));
    ASSERT_EQ(round_fx(acc), Sat16((static_cast<int64_t>(acc) + 0x8000) >> 16));
    const Word16 n = static_cast<Word16>(next() % 40) - 4;
    const int64_t shifted = n >= 0 ? Sat32(static_cast<int64_t>(acc) * (int64_t{1} << (n > 31 ? 31 : n)))
                                   : (static_cast<int64_t>(acc) >> -n);
    ASSERT_EQ(L_shl(acc, n), shifted) << acc << " " << n;
    if (a >= 0 && b > 0 && a <= b) {
      const Word16 q = div_s(a, b);
      const int64_t exact = (static_cast<int64_t>(a) << 15) / b;
      ASSERT_EQ(q, a == b ? 32767 : exact) << a << "/" << b;
    }
  }
}

}  // namespace
