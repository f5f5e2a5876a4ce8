/*
 * Computes in 64-bit integers the expected residual samples that kernels are compared with. A
 * level is multiplied by its LevelScale factor and shifted by qP, then the block goes through a
 * row pass and a column pass, and Construct clips the sum with the prediction. DC levels may
 * instead go through LumaDc or ChromaDc, whose results the caller puts into d[0][0] before
 * Transform4x4. Nothing is kept between calls except in the caller's Range16, which only the
 * transforms feed, so a scaled value is range-checked once it enters one.
 */
#include "avc/kernels/tests/residual_reference.h"

#include <initializer_list>

namespace kernel_test {

namespace {

// The standard's tables of v (per m = qP % 6).
const int kV4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                       {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
const int kV8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                       {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                       {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// Multiplies because shifting a negative value left is undefined before C++20; n must not be
// negative.
int64_t ShiftLeft(int64_t v, int n) { return v * (int64_t{1} << n); }

}  // namespace

int NormAdjust4x4(int m, int i, int j) {
  if (i % 2 == 0 && j % 2 == 0) return kV4[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kV4[m][1];
  return kV4[m][2];
}

// The classes are disjoint and symmetric in i and j. What reaches the last return has one index at
// 2 mod 4 and the other odd, such as (2, 1).
int NormAdjust8x8(int m, int i, int j) {
  if (i % 4 == 0 && j % 4 == 0) return kV8[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kV8[m][1];
  if (i % 4 == 2 && j % 4 == 2) return kV8[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return kV8[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return kV8[m][4];
  return kV8[m][5];
}

// The split at 24 keeps both shift counts non-negative. At qP 0, level 4 with factor 160 gives
// (640 + 8) >> 4 = 40.
int64_t Scale4x4(int64_t c, int64_t levelScale, int qp) {
  if (qp >= 24) return ShiftLeft(c * levelScale, qp / 6 - 4);
  return (c * levelScale + (int64_t{1} << (3 - qp / 6))) >> (4 - qp / 6);
}

int64_t Scale8x8(int64_t c, int64_t levelScale, int qp) {
  if (qp >= 36) return ShiftLeft(c * levelScale, qp / 6 - 6);
  return (c * levelScale + (int64_t{1} << (5 - qp / 6))) >> (6 - qp / 6);
}

void Transform4x4(const int64_t d[4][4], int64_t r[4][4], Range16& range) {
  int64_t f[4][4], h[4][4];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) range.See(d[i][j]);
    const int64_t e0 = d[i][0] + d[i][2];
    const int64_t e1 = d[i][0] - d[i][2];
    // The shift rounds down, so -3 becomes -2; swapping the row and column passes could therefore
    // change results.
    const int64_t e2 = (d[i][1] >> 1) - d[i][3];
    const int64_t e3 = d[i][1] + (d[i][3] >> 1);
    for (int64_t e : {e0, e1, e2, e3}) range.See(e);
    f[i][0] = e0 + e3;
    f[i][1] = e1 + e2;
    f[i][2] = e1 - e2;
    f[i][3] = e0 - e3;
    for (int j = 0; j < 4; ++j) range.See(f[i][j]);
  }
  for (int j = 0; j < 4; ++j) {
    const int64_t g0 = f[0][j] + f[2][j];
    const int64_t g1 = f[0][j] - f[2][j];
    const int64_t g2 = (f[1][j] >> 1) - f[3][j];
    const int64_t g3 = f[1][j] + (f[3][j] >> 1);
    for (int64_t g : {g0, g1, g2, g3}) range.See(g);
    h[0][j] = g0 + g3;
    h[1][j] = g1 + g2;
    h[2][j] = g1 - g2;
    h[3][j] = g0 - g3;
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      range.See(h[i][j]);
      // The rounding sum is not reported: h = 32767 still fits, and gives 512.
      r[i][j] = (h[i][j] + 32) >> 6;
    }
  }
}

namespace {

// One 8-point pass over in[0..7] (a row or a column), every stage to `range`.
void Pass8(const int64_t in[8], int64_t out[8], Range16& range) {
  const int64_t* d = in;
  // Even inputs feed only even entries of a and b, odd inputs only odd ones. With d[1] = 512
  // alone, b[7], b[5], b[3], b[1] are 768, 640, 384, 192, which become out[0..3], and out[4..7]
  // mirror them negated.
  const int64_t a[8] = {
      d[0] + d[4],
      -d[3] + d[5] - d[7] - (d[7] >> 1),
      d[0] - d[4],
      d[1] + d[7] - d[3] - (d[3] >> 1),
      (d[2] >> 1) - d[6],
      -d[1] + d[7] + d[5] + (d[5] >> 1),
      d[2] + (d[6] >> 1),
      d[3] + d[5] + d[1] + (d[1] >> 1),
  };
  const int64_t b[8] = {
      a[0] + a[6],        a[1] + (a[7] >> 2), a[2] + a[4], a[3] + (a[5] >> 2),
      a[2] - a[4],        (a[3] >> 2) - a[5], a[0] - a[6], a[7] - (a[1] >> 2),
  };
  out[0] = b[0] + b[7];
  out[1] = b[2] + b[5];
  out[2] = b[4] + b[3];
  out[3] = b[6] + b[1];
  out[4] = b[6] - b[1];
  out[5] = b[4] - b[3];
  out[6] = b[2] - b[5];
  out[7] = b[0] - b[7];
  for (int k = 0; k < 8; ++k) {
    range.See(a[k]);
    range.See(b[k]);
    range.See(out[k]);
  }
}

}  // namespace

void Transform8x8(const int64_t d[8][8], int64_t r[8][8], Range16& range) {
  int64_t g[8][8];
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) range.See(d[i][j]);
    Pass8(d[i], g[i], range);
  }
  for (int j = 0; j < 8; ++j) {
    int64_t column[8], m[8];
    for (int i = 0; i < 8; ++i) column[i] = g[i][j];
    Pass8(column, m, range);
    for (int i = 0; i < 8; ++i) r[i][j] = (m[i] + 32) >> 6;
  }
}

void LumaDc(const int64_t c[4][4], int64_t levelScale00, int qp, int64_t dcY[4][4]) {
  // Symmetric, so the same matrix serves both the row and column products.
  static const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int64_t t[4][4] = {}, f[4][4] = {};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) t[i][j] += kH[i][k] * c[k][j];
    }
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) f[i][j] += t[i][k] * kH[k][j];
    }
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      dcY[i][j] = qp >= 36 ? ShiftLeft(f[i][j] * levelScale00, qp / 6 - 6)
                           : (f[i][j] * levelScale00 + (int64_t{1} << (5 - qp / 6))) >>
                                 (6 - qp / 6);
    }
  }
}

void ChromaDc(const int64_t c[2][2], int64_t levelScale00, int qp, int64_t dcC[2][2]) {
  const int64_t f[2][2] = {{c[0][0] + c[0][1] + c[1][0] + c[1][1],
                            c[0][0] - c[0][1] + c[1][0] - c[1][1]},
                           {c[0][0] + c[0][1] - c[1][0] - c[1][1],
                            c[0][0] - c[0][1] - c[1][0] + c[1][1]}};
  for (int i = 0; i < 2; ++i) {
    // Floors without a rounding term: a product of 176 gives 5 at qP 0, but -176 gives -6.
    for (int j = 0; j < 2; ++j) dcC[i][j] = ShiftLeft(f[i][j] * levelScale00, qp / 6) >> 5;
  }
}

int Construct(int prediction, int64_t residual) {
  // Summed in 64 bits, so clipping precedes any narrowing.
  const int64_t v = prediction + residual;
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
}

}  // namespace kernel_test
