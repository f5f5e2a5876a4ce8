/*
 * Computes base-2 logarithm, power of two and inverse square root in integer arithmetic. Each
 * splits its argument into a table index and a 15-bit remainder, then interpolates linearly
 * between neighbouring entries. Log2 normalises its input and hands it to Log2Norm, which needs
 * the shift count to recover the integer part.
 */
#include "speech_math.h"

using namespace media::basic_ops;  // NOLINT: the operators read as in the Recommendations

namespace media {
namespace speech_math {
namespace {

// 2^(i/32) in Q14, i = 0..32.
constexpr Word16 kPow2Table[33] = {16384, 16743, 17109, 17484, 17867, 18258, 18658, 19066, 19484,
                                   19911, 20347, 20792, 21247, 21713, 22188, 22674, 23170, 23678,
                                   24196, 24726, 25268, 25821, 26386, 26964, 27554, 28158, 28774,
                                   29405, 30048, 30706, 31379, 32066, 32767};

// log2(1 + i/32) in Q15, i = 0..32.
constexpr Word16 kLog2Table[33] = {0,     1455,  2866,  4236,  5568,  6863,  8124,  9352,  10549,
                                   11716, 12855, 13967, 15054, 16117, 17156, 18172, 19167, 20142,
                                   21097, 22033, 22951, 23852, 24735, 25603, 26455, 27291, 28113,
                                   28922, 29716, 30497, 31266, 32023, 32767};

// 1/sqrt(x) in Q15 for x = (16 + i)/64, i = 0..48.
constexpr Word16 kInvSqrtTable[49] = {
    32767, 31790, 30894, 30070, 29309, 28602, 27945, 27330, 26755, 26214, 25705, 25225, 24770,
    24339, 23930, 23541, 23170, 22817, 22479, 22155, 21845, 21548, 21263, 20988, 20724, 20470,
    20225, 19988, 19760, 19539, 19326, 19119, 18919, 18725, 18536, 18354, 18176, 18004, 17837,
    17674, 17515, 17361, 17211, 17064, 16921, 16782, 16646, 16514, 16384};

}  // namespace

void Log2Norm(Word32 x, Word16 exp, Word16* exponent, Word16* fraction) {
  if (x <= 0) {
    *exponent = 0;
    *fraction = 0;
    return;
  }
  *exponent = sub(30, exp);
  x = L_shr(x, 9);
  Word16 i = extract_h(x);
  x = L_shr(x, 1);
  const Word16 a = static_cast<Word16>(extract_l(x) & 0x7fff);
  // A normalised x has bit 30 set, so its top bits give 32..63 and the index 0..31; an
  // unnormalised x would index before the table. For x = 3, exp is 29, the exponent 1 and the
  // index 16, giving 19167, about 0.585.
  i = sub(i, 32);
  Word32 y = L_deposit_h(kLog2Table[i]);
  const Word16 tmp = sub(kLog2Table[i], kLog2Table[i + 1]);
  y = L_msu(y, tmp, a);
  *fraction = extract_h(y);
}

void Log2(Word32 x, Word16* exponent, Word16* fraction) {
  if (x <= 0) {
    *exponent = 0;
    *fraction = 0;
    return;
  }
  const Word16 exp = norm_l(x);
  Log2Norm(L_shl(x, exp), exp, exponent, fraction);
}

Word32 Pow2(Word16 exponent, Word16 fraction) {
  Word32 x = L_mult(fraction, 32);
  // The top five fraction bits form the index, so a negative fraction would index before the
  // table.
  const Word16 i = extract_h(x);
  x = L_shr(x, 1);
  const Word16 a = static_cast<Word16>(extract_l(x) & 0x7fff);
  x = L_deposit_h(kPow2Table[i]);
  const Word16 tmp = sub(kPow2Table[i], kPow2Table[i + 1]);
  x = L_msu(x, tmp, a);
  // The interpolated value is Q30, hence the shift by 30 - exponent. Exponent 3 with fraction
  // 16384 gives 23170 / 2048 = 11.3, rounded to 11.
  return L_shr_r(x, sub(30, exponent));
}

Word32 InvSqrt(Word32 x) {
  if (x <= 0) return 0x3fffffff;
  Word16 exp = norm_l(x);
  x = L_shl(x, exp);
  exp = sub(30, exp);
  // Halving x when exp is even leaves an even power of two, whose root is a plain shift. For x =
  // 4, exp goes from 2 to a final shift of 2, the index is 0, and the result is 0x1fffc000, about
  // 0.5 in Q30.
  if ((exp & 1) == 0) x = L_shr(x, 1);
  exp = shr(exp, 1);
  exp = add(exp, 1);
  x = L_shr(x, 9);
  Word16 i = extract_h(x);
  x = L_shr(x, 1);
  const Word16 a = static_cast<Word16>(extract_l(x) & 0x7fff);
  i = sub(i, 16);
  Word32 y = L_deposit_h(kInvSqrtTable[i]);
  const Word16 tmp = sub(kInvSqrtTable[i], kInvSqrtTable[i + 1]);
  y = L_msu(y, tmp, a);
  return L_shr(y, exp);
}

}  // namespace speech_math
}  // namespace media
