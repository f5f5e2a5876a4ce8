// The standard's scaling and inverse transforms of residual blocks for 8-bit
// video, written from its formulas in 64-bit arithmetic on matrices indexed
// [row i][column j], as the independent reference of the residual kernels.
// Every value the standard requires of conforming streams to stay within
// -32768..32767 is reported to a Range16, so tests can tell conforming inputs.
#ifndef MEDIA_AVC_KERNELS_TESTS_RESIDUAL_REFERENCE_H
#define MEDIA_AVC_KERNELS_TESTS_RESIDUAL_REFERENCE_H

#include <cstdint>

namespace kernel_test {

// normAdjust4x4 (m, i, j) and normAdjust8x8 (m, i, j) for m = qP % 6.
int NormAdjust4x4(int m, int i, int j);
int NormAdjust8x8(int m, int i, int j);

// The largest excursion of the values seen beyond the 16-bit range.
class Range16 {
 public:
  void See(int64_t v) {
    const int64_t beyond = v >= 0 ? v : -v - 1;
    if (beyond > peak_) peak_ = beyond;
  }
  bool Fits() const { return peak_ <= 32767; }
  int64_t Peak() const { return peak_; }

 private:
  int64_t peak_ = 0;
};

// Scaling of a level (not a separately transformed DC) of a 4x4 block and of
// an 8x8 block by its LevelScale factor at qP.
int64_t Scale4x4(int64_t c, int64_t levelScale, int qp);
int64_t Scale8x8(int64_t c, int64_t levelScale, int qp);

// The residual r = (h + 32) >> 6 of the scaled block d; every d and every
// intermediate of both passes goes to `range`.
void Transform4x4(const int64_t d[4][4], int64_t r[4][4], Range16& range);
void Transform8x8(const int64_t d[8][8], int64_t r[8][8], Range16& range);

// The Intra_16x16 luma DC: transform of the 4x4 DC levels c and scaling with
// LevelScale4x4 (qP % 6, 0, 0); dcY[i][j] belongs to block row i, column j.
void LumaDc(const int64_t c[4][4], int64_t levelScale00, int qp, int64_t dcY[4][4]);

// The 4:2:0 chroma DC: transform of the 2x2 DC levels and scaling.
void ChromaDc(const int64_t c[2][2], int64_t levelScale00, int qp, int64_t dcC[2][2]);

// A reconstructed sample: Clip1(prediction + residual).
int Construct(int prediction, int64_t residual);

}  // namespace kernel_test

#endif  // MEDIA_AVC_KERNELS_TESTS_RESIDUAL_REFERENCE_H
