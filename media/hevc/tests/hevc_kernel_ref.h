// Reference formulas of the standard's intra sample prediction and scaling-free
// residual reconstruction, written for the kernel tests: plain, slow and
// independent of the kernels' own storage and shortcuts.
#ifndef MEDIA_HEVC_TESTS_HEVC_KERNEL_REF_H
#define MEDIA_HEVC_TESTS_HEVC_KERNEL_REF_H

#include <cstdint>
#include <random>
#include <vector>

namespace hevc_ref {

// The DCT coefficient of frequency k at position j of the n-point transform,
// from the 32-point matrix's magnitudes by the angle (2j + 1) k pi / 64.
int DctCoef(int n, int k, int j);
// The 4-point DST coefficient of frequency k at position j.
int DstCoef(int k, int j);

// Reference samples of an n x n block: top[x] and left[y] for x, y = -1 ..
// 2n - 1 (index + 1 in the vectors), the corner equal in both.
struct Refs {
  int n;
  std::vector<int> top, left;  // 2n + 1 each
  int T(int x) const { return top[x + 1]; }
  int L(int y) const { return left[y + 1]; }
};

// The prediction (row-major n x n) of mode 0..34 from refs that are already
// substituted and filtered, as the planar, DC and angular processes give it.
std::vector<int> Predict(const Refs& r, int mode, int cIdx, int bitDepth);

// The filtering process of neighbouring samples (luma, n = 8, 16, 32):
// returns the refs the prediction reads.
Refs Filter(const Refs& r, int mode, int cIdx, bool strongEnabled, int bitDepth);

// Residual of a coefficient block (row-major n x n) by kind: 0 bypass,
// 1 transform skip, 2 DST, 3 DCT. `saturated` counts first-pass values that
// the 16-bit clip changed.
std::vector<int> Residual(const std::vector<int16_t>& c, int n, int kind, int bitDepth,
                          int* saturated = nullptr);

}  // namespace hevc_ref

#endif
