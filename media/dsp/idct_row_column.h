// The tables and constants of the row/column inverse DCT's vector members
// (idct_mmx.cpp, idct_sse2.cpp), one set for both tiers.
//
// Row pass: per constant group (rows 0 and 4; 1 and 7; 2 and 6; 3 and 5,
// scaled by 2^14 x sqrt(2) x cos(k pi / 16) for k = 4, 1, 2, 3) 32 weights:
// for the coefficient pairs (c0, c2), (c4, c6), (c1, c3), (c5, c7), in that
// order, the eight multipliers that give their contributions to the four
// even sums (the first two pairs) or the four odd sums (the last two), two
// multipliers per sum. Output k of a row is (even_k + odd_k) >> 11 and output
// 7 - k is (even_k - odd_k) >> 11, in wrapping 32-bit sums saturated to 16
// bits; the even sums carry the row's rounder.
//
// Column pass: saturating 16-bit arithmetic with the high halves of the
// products by tan(pi / 16), tan(pi / 8), tan(3 pi / 16) - 1 and cos(pi / 4)
// in 16-bit fixed point, each output shifted right by 6.
#ifndef MEDIA_DSP_IDCT_ROW_COLUMN_H
#define MEDIA_DSP_IDCT_ROW_COLUMN_H

#include <cstdint>

namespace media {

extern const int16_t kIdctRowWeights[4][32];  // 16-byte aligned
extern const int kIdctRowGroup[8];
extern const int32_t kIdctRowRounder[8];

constexpr int16_t kIdctTan1 = 13036;   // tan(pi / 16) x 2^16
constexpr int16_t kIdctTan2 = 27146;   // tan(pi / 8) x 2^16
constexpr int16_t kIdctTan3m1 = -21746;  // (tan(3 pi / 16) - 1) x 2^16
constexpr int16_t kIdctCos4 = 23170;   // cos(pi / 4) x 2^15

}  // namespace media

#endif  // MEDIA_DSP_IDCT_ROW_COLUMN_H
