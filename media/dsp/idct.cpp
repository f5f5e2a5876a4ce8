// The plain members of the inverse DCTs.
#include "dsp/idct.h"

#include <cstring>

#include "dsp/idct_row_column.h"

namespace media {

// The row/column form's vector tables (idct_row_column.h).
alignas(16) const int16_t kIdctRowWeights[4][32] = {
    {16384, 21407, 16384, 8867,  16384, -8867,  16384, -21407, 16384, 8867,  -16384, -21407, -16384, 21407, 16384, -8867,
     22725, 19266, 19266, -4520, 12873, -22725, 4520,  -12873, 12873, 4520,  -22725, -12873, 4520,   19266, 19266, -22725},
    {22725, 29692, 22725, 12299, 22725, -12299, 22725, -29692, 22725, 12299, -22725, -29692, -22725, 29692, 22725, -12299,
     31521, 26722, 26722, -6270, 17855, -31521, 6270,  -17855, 17855, 6270,  -31521, -17855, 6270,   26722, 26722, -31521},
    {21407, 27969, 21407, 11585, 21407, -11585, 21407, -27969, 21407, 11585, -21407, -27969, -21407, 27969, 21407, -11585,
     29692, 25172, 25172, -5906, 16819, -29692, 5906,  -16819, 16819, 5906,  -29692, -16819, 5906,   25172, 25172, -29692},
    {19266, 25172, 19266, 10426, 19266, -10426, 19266, -25172, 19266, 10426, -19266, -25172, -19266, 25172, 19266, -10426,
     26722, 22654, 22654, -5315, 15137, -26722, 5315,  -15137, 15137, 5315,  -26722, -15137, 5315,   22654, 22654, -26722},
};
// Selects a row of both kIdctRowWeights and the kGroups table in MpegIdctRowColumn8x8, so those
// two must list their constant groups in the same order.
const int kIdctRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// A row of zeros outputs its rounder >> 11: 32 for row 0, 1 for rows 1 and 2, and 0 for the rest.
// The 32 is half of the 64 that the column pass divides by, so row 0 carries the final rounding.
// Entries 4 to 6 must stay below 2048, because the SSE2 short column pass treats those rows as 0.
const int32_t kIdctRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

namespace {

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int64_t ClipResidual(int64_t v) { return v < -256 ? -256 : v > 255 ? 255 : v; }
inline int16_t Sat16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Saturating 16-bit helpers of the row/column form's column pass.
inline int16_t Add16(int a, int b) { return Sat16(int64_t(a) + b); }
inline int16_t Sub16(int a, int b) { return Sat16(int64_t(a) - b); }
// The shift rounds towards minus infinity, as the vector high multiply does: MulHigh(13036, -1) is
// -1, not 0.
inline int16_t MulHigh(int k, int v) { return static_cast<int16_t>((k * v) >> 16); }

// Transforms each block, stores it onto kBase (kAdd false) or adds it to the
// samples (kAdd true), clipped to 0..255, and clears it.
template <void (*Transform)(int16_t*), bool kAdd, int kBase = 0>
void Reconstruct(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  for (int b = 0; b < count; ++b) {
    int16_t* blk = blocks + 64 * b;
    // The transform works in place, so from here blk holds residuals instead of coefficients.
    Transform(blk);
    for (int r = 0; r < 8; ++r) {
      uint8_t* d = dst[b] + r * pitch[b];
      // The destination is read only when adding; the put forms overwrite it whatever it held. The
      // sum is formed in int, so it cannot wrap before the clip.
      for (int i = 0; i < 8; ++i) d[i] = Clip255((kAdd ? d[i] : kBase) + blk[8 * r + i]);
    }
    std::memset(blk, 0, 64 * sizeof(int16_t));
  }
}

}  // namespace

// Products are formed in 64 bits so that blocks no valid stream makes cannot
// overflow; the results are clipped like any other.
void MpegIdct8x8(int16_t* block) {
  // 2048 x sqrt(2) x cos(k pi / 16) for k = 3, 6, 7; the stages below use
  // the sums and differences of the others directly.
  constexpr int64_t W3 = 2408, W6 = 1108, W7 = 565;
  for (int r = 0; r < 8; ++r) {
    int16_t* b = block + 8 * r;
    // The OR is 0 only when all seven AC values are 0. The full path would then give (b[0] * 2048
    // + 128) >> 8, which is exactly b[0] * 8, so the shortcut changes no result.
    if (!(b[1] | b[2] | b[3] | b[4] | b[5] | b[6] | b[7])) {
      const int16_t v = static_cast<int16_t>(b[0] * 8);
      for (int i = 0; i < 8; ++i) b[i] = v;
      continue;
    }
    // The 128 is half of the final divisor 256. It sits in x0, which feeds both t and x0 - x1
    // below, so it rounds all eight outputs.
    int64_t x0 = int64_t(b[0]) * 2048 + 128, x1 = int64_t(b[4]) * 2048, x2 = b[6], x3 = b[2], x4 = b[1],
            x5 = b[7], x6 = b[5], x7 = b[3], t, u;
    // A rotation with three multiplies instead of four: x4 becomes 2841 * b[1] + 565 * b[7] and x5
    // becomes 565 * b[1] - 2841 * b[7]. The shared product t must be taken before either input is
    // overwritten.
    t = W7 * (x4 + x5); x4 = t + 2276 * x4; x5 = t - 3406 * x5;
    t = W3 * (x6 + x7); x6 = t - 799 * x6; x7 = t - 4017 * x7;
    t = x0 + x1; x0 -= x1;
    u = W6 * (x3 + x2); x2 = u - 3784 * x2; x3 = u + 1568 * x3;
    // Each difference is taken before its operand is reused: x4 -= x6 needs the old x6, which the
    // next statement replaces.
    x1 = x4 + x6; x4 -= x6; x6 = x5 + x7; x5 -= x7;
    x7 = t + x3; t -= x3; x3 = x0 + x2; x0 -= x2;
    // 181 / 256 approximates 1 / sqrt(2). x2 is free by now and takes the first result, so x4 is
    // still intact for the second.
    x2 = (181 * (x4 + x5) + 128) >> 8; x4 = (181 * (x4 - x5) + 128) >> 8;
    b[0] = static_cast<int16_t>((x7 + x1) >> 8); b[1] = static_cast<int16_t>((x3 + x2) >> 8);
    b[2] = static_cast<int16_t>((x0 + x4) >> 8); b[3] = static_cast<int16_t>((t + x6) >> 8);
    b[4] = static_cast<int16_t>((t - x6) >> 8);  b[5] = static_cast<int16_t>((x0 - x4) >> 8);
    b[6] = static_cast<int16_t>((x3 - x2) >> 8); b[7] = static_cast<int16_t>((x7 - x1) >> 8);
  }
  // Row outputs carry a factor of 8, which this pass removes along with its own scale. A block
  // with only DC 100 has 800 across row 0, and each column then gives (800 + 32) >> 6 = 13.
  for (int col = 0; col < 8; ++col) {
    int16_t* c = block + col;
    if (!(c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56])) {
      const int16_t v = static_cast<int16_t>(ClipResidual((int64_t(c[0]) + 32) >> 6));
      for (int i = 0; i < 8; ++i) c[8 * i] = v;
      continue;
    }
    // Inputs are scaled by 256 here, not 2048, so the products below are shifted right by 3 to
    // match. The 8192 is half of the final divisor 16384.
    int64_t x0 = int64_t(c[0]) * 256 + 8192, x1 = int64_t(c[32]) * 256, x2 = c[48], x3 = c[16], x4 = c[8],
            x5 = c[56], x6 = c[40], x7 = c[24], t, u;
    // The 4 added to t rounds both results of the shift by 3.
    t = W7 * (x4 + x5) + 4; x4 = (t + 2276 * x4) >> 3; x5 = (t - 3406 * x5) >> 3;
    t = W3 * (x6 + x7) + 4; x6 = (t - 799 * x6) >> 3; x7 = (t - 4017 * x7) >> 3;
    t = x0 + x1; x0 -= x1;
    u = W6 * (x3 + x2) + 4; x2 = (u - 3784 * x2) >> 3; x3 = (u + 1568 * x3) >> 3;
    x1 = x4 + x6; x4 -= x6; x6 = x5 + x7; x5 -= x7;
    x7 = t + x3; t -= x3; x3 = x0 + x2; x0 -= x2;
    x2 = (181 * (x4 + x5) + 128) >> 8; x4 = (181 * (x4 - x5) + 128) >> 8;
    // Clipping before the cast keeps a large value from wrapping to the other sign.
    c[0] = static_cast<int16_t>(ClipResidual((x7 + x1) >> 14));
    c[8] = static_cast<int16_t>(ClipResidual((x3 + x2) >> 14));
    c[16] = static_cast<int16_t>(ClipResidual((x0 + x4) >> 14));
    c[24] = static_cast<int16_t>(ClipResidual((t + x6) >> 14));
    c[32] = static_cast<int16_t>(ClipResidual((t - x6) >> 14));
    c[40] = static_cast<int16_t>(ClipResidual((x0 - x4) >> 14));
    c[48] = static_cast<int16_t>(ClipResidual((x3 - x2) >> 14));
    c[56] = static_cast<int16_t>(ClipResidual((x7 - x1) >> 14));
  }
}

// This must match the vector members bit for bit, so the place of every saturation, wrap and
// truncation matters; an algebraically equal rearrangement can change the output.
void MpegIdctRowColumn8x8(int16_t* block) {
  // Constant groups: C4, C2, C6, C1, C3, C5, C7.
  static const int kGroups[4][7] = {
      {16384, 21407, 8867, 22725, 19266, 12873, 4520},
      {22725, 29692, 12299, 31521, 26722, 17855, 6270},
      {21407, 27969, 11585, 29692, 25172, 16819, 5906},
      {19266, 25172, 10426, 26722, 22654, 15137, 5315},
  };
  for (int r = 0; r < 8; ++r) {
    int16_t* x = block + 8 * r;
    const int* k = kGroups[kIdctRowGroup[r]];
    const int64_t C4 = k[0], C2 = k[1], C6 = k[2], C1 = k[3], C3 = k[4], C5 = k[5], C7 = k[6], R = kIdctRowRounder[r];
    const int64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
    // The rounder goes into the even sums only, so it reaches both e + o and e - o. With only x[0]
    // = 100 in row 0, each sum is 1638400 + 65536, and every output is 1703936 >> 11 = 832.
    const int64_t e0 = C4 * x0 + C2 * x2 + C4 * x4 + C6 * x6 + R;
    const int64_t e1 = C4 * x0 + C6 * x2 - C4 * x4 - C2 * x6 + R;
    const int64_t e2 = C4 * x0 - C6 * x2 - C4 * x4 + C2 * x6 + R;
    const int64_t e3 = C4 * x0 - C2 * x2 + C4 * x4 - C6 * x6 + R;
    const int64_t o0 = C1 * x1 + C3 * x3 + C5 * x5 + C7 * x7;
    const int64_t o1 = C3 * x1 - C7 * x3 - C1 * x5 - C5 * x7;
    const int64_t o2 = C5 * x1 - C1 * x3 + C7 * x5 + C3 * x7;
    const int64_t o3 = C7 * x1 - C5 * x3 + C3 * x5 - C1 * x7;
    // The sums are 32-bit in the vector form: wrap them as it does.
    auto out = [](int64_t v) { return Sat16(static_cast<int32_t>(static_cast<uint32_t>(v)) >> 11); };
    x[0] = out(e0 + o0); x[1] = out(e1 + o1); x[2] = out(e2 + o2); x[3] = out(e3 + o3);
    x[4] = out(e3 - o3); x[5] = out(e2 - o2); x[6] = out(e1 - o1); x[7] = out(e0 - o0);
  }
  for (int col = 0; col < 8; ++col) {
    int16_t* c = block + col;
    // All eight inputs are copied first because the outputs are stored over them.
    const int x0 = c[0], x1 = c[8], x2 = c[16], x3 = c[24], x4 = c[32], x5 = c[40], x6 = c[48], x7 = c[56];
    const int16_t tp04 = Add16(x0, x4), tm04 = Sub16(x0, x4);
    const int16_t tp26 = Add16(x2, MulHigh(kIdctTan2, x6)), tm26 = Sub16(MulHigh(kIdctTan2, x2), x6);
    const int16_t a0 = Add16(tp04, tp26), a3 = Sub16(tp04, tp26), a1 = Add16(tm04, tm26), a2 = Sub16(tm04, tm26);
    // The row weights already include the cosine factor of each row, so a rotation here needs only
    // a multiply by the tangent.
    const int16_t s17 = Add16(x1, MulHigh(kIdctTan1, x7)), d17 = Sub16(MulHigh(kIdctTan1, x1), x7);
    // tan(3 pi / 16) x 2^16 is about 43790, too large for a signed 16-bit constant. The table
    // value is that less 65536, and adding x5 back restores the missing 1.
    const int16_t s35 = Add16(x3, Add16(MulHigh(kIdctTan3m1, x5), x5));
    const int16_t d35 = Sub16(Add16(MulHigh(kIdctTan3m1, x3), x3), x5);
    const int16_t b0 = Add16(s17, s35), b3 = Sub16(d17, d35), c1 = Sub16(s17, s35), c2 = Add16(d17, d35);
    // kIdctCos4 is scaled by 2^15, so the high half is half the wanted product, and the doubling
    // below restores it. A sum of 100 gives 35, then 70.
    const int16_t m1 = MulHigh(kIdctCos4, Add16(c1, c2)), m2 = MulHigh(kIdctCos4, Sub16(c1, c2));
    const int16_t b1 = Add16(m1, m1), b2 = Add16(m2, m2);
    // No rounding is added here, since row 0 brought it in. Results lie in -512..511, and
    // Reconstruct does the clip to sample range.
    c[0] = static_cast<int16_t>(Add16(a0, b0) >> 6);
    c[56] = static_cast<int16_t>(Sub16(a0, b0) >> 6);
    c[8] = static_cast<int16_t>(Add16(a1, b1) >> 6);
    c[48] = static_cast<int16_t>(Sub16(a1, b1) >> 6);
    c[16] = static_cast<int16_t>(Add16(a2, b2) >> 6);
    c[40] = static_cast<int16_t>(Sub16(a2, b2) >> 6);
    c[24] = static_cast<int16_t>(Add16(a3, b3) >> 6);
    c[32] = static_cast<int16_t>(Sub16(a3, b3) >> 6);
  }
}

// The base is 0, so negative residuals are stored as 0.
void IdctPutBlocksChenWang(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  Reconstruct<MpegIdct8x8, false>(blocks, dst, pitch, count);
}

void IdctAddBlocksChenWang(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  Reconstruct<MpegIdct8x8, true>(blocks, dst, pitch, count);
}

void IdctPutMidGreyBlocksChenWang(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  Reconstruct<MpegIdct8x8, false, 128>(blocks, dst, pitch, count);
}

void IdctAddBlocksRowColumn(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  Reconstruct<MpegIdctRowColumn8x8, true>(blocks, dst, pitch, count);
}

void IdctPutMidGreyBlocksRowColumn(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count) {
  Reconstruct<MpegIdctRowColumn8x8, false, 128>(blocks, dst, pitch, count);
}

}  // namespace media
