#include "hevc/tests/hevc_kernel_ref.h"

#include <algorithm>
#include <cstdlib>

namespace hevc_ref {

namespace {

int Magnitude(int a) {  // a = 0 .. 32, in units of pi / 64
  static const int kOdd[16] = {90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4};
  static const int kTwo[8] = {90, 87, 80, 70, 57, 43, 25, 9};
  static const int kFour[4] = {89, 75, 50, 18};
  static const int kEight[2] = {83, 36};
  if (a == 32) return 0;
  if (a == 0 || a == 16) return 64;
  if (a % 2 == 1) return kOdd[(a - 1) / 2];
  if (a % 4 == 2) return kTwo[(a - 2) / 4];
  if (a % 8 == 4) return kFour[(a - 4) / 8];
  return kEight[(a - 8) / 16];
}

const int kAngle[35] = {0,   0,   32,  26,  21,  17,  13, 9,  5,  2,  0,  -2,
                        -5,  -9,  -13, -17, -21, -26, -32, -26, -21, -17, -13, -9,
                        -5,  -2,  0,   2,   5,   9,   13,  17,  21,  26,  32};

int Clip(int v, int b) { return std::min(std::max(v, 0), (1 << b) - 1); }

}  // namespace

int DctCoef(int n, int k, int j) {
  int a = ((2 * j + 1) * k * (32 / n)) % 128;
  if (a > 64) a = 128 - a;
  int sign = 1;
  if (a > 32) {
    a = 64 - a;
    sign = -1;
  }
  return sign * Magnitude(a);
}

int DstCoef(int k, int j) {
  static const int kDst[4][4] = {{29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55},
                                 {55, -84, 74, -29}};
  return kDst[k][j];
}

std::vector<int> Predict(const Refs& r, int mode, int cIdx, int bitDepth) {
  const int n = r.n;
  int log2 = 0;
  while ((1 << log2) < n) ++log2;
  std::vector<int> pred(n * n);
  auto at = [&](int x, int y) -> int& { return pred[y * n + x]; };
  if (mode == 0) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        at(x, y) = ((n - 1 - x) * r.L(y) + (x + 1) * r.T(n) + (n - 1 - y) * r.T(x) +
                    (y + 1) * r.L(n) + n) >>
                   (log2 + 1);
      }
    }
    return pred;
  }
  if (mode == 1) {
    int sum = n;
    for (int i = 0; i < n; ++i) sum += r.T(i) + r.L(i);
    const int dc = sum >> (log2 + 1);
    for (int& v : pred) v = dc;
    if (cIdx == 0 && n < 32) {
      at(0, 0) = (r.L(0) + 2 * dc + r.T(0) + 2) >> 2;
      for (int x = 1; x < n; ++x) at(x, 0) = (r.T(x) + 3 * dc + 2) >> 2;
      for (int y = 1; y < n; ++y) at(0, y) = (r.L(y) + 3 * dc + 2) >> 2;
    }
    return pred;
  }
  const int angle = kAngle[mode];
  const bool vertical = mode >= 18;
  // ref[x] for x = -n .. 2n, stored at x + n.
  std::vector<int> ref(3 * n + 1, -1);
  auto R = [&](int x) -> int& { return ref[x + n]; };
  auto mainAt = [&](int i) { return vertical ? r.T(i) : r.L(i); };
  auto sideAt = [&](int i) { return vertical ? r.L(i) : r.T(i); };
  for (int x = 0; x <= n; ++x) R(x) = mainAt(x - 1);
  if (angle < 0) {
    static const int kInv[35] = {0,     0,     0,    0,    0,    0,    0,    0,    0,
                                 0,     0,     -4096, -1638, -910, -630, -482, -390, -315,
                                 -256,  -315,  -390, -482, -630, -910, -1638, -4096, 0,
                                 0,     0,     0,    0,    0,    0,    0,    0};
    if (((n * angle) >> 5) < -1) {
      for (int x = (n * angle) >> 5; x <= -1; ++x) {
        R(x) = sideAt(-1 + ((x * kInv[mode] + 128) >> 8));
      }
    }
  } else {
    for (int x = n + 1; x <= 2 * n; ++x) R(x) = mainAt(x - 1);
  }
  for (int j = 0; j < n; ++j) {
    const int idx = ((j + 1) * angle) >> 5;
    const int fact = ((j + 1) * angle) & 31;
    for (int i = 0; i < n; ++i) {
      const int v = fact ? ((32 - fact) * R(i + idx + 1) + fact * R(i + idx + 2) + 16) >> 5
                         : R(i + idx + 1);
      if (vertical) {
        at(i, j) = v;
      } else {
        at(j, i) = v;
      }
    }
  }
  if (cIdx == 0 && n < 32) {
    if (mode == 26) {
      for (int y = 0; y < n; ++y) at(0, y) = Clip(r.T(0) + ((r.L(y) - r.L(-1)) >> 1), bitDepth);
    } else if (mode == 10) {
      for (int x = 0; x < n; ++x) at(x, 0) = Clip(r.L(0) + ((r.T(x) - r.T(-1)) >> 1), bitDepth);
    }
  }
  return pred;
}

Refs Filter(const Refs& r, int mode, int cIdx, bool strongEnabled, int bitDepth) {
  const int n = r.n;
  if (cIdx != 0 || mode == 1 || n == 4) return r;
  const int minDist = std::min(std::abs(mode - 26), std::abs(mode - 10));
  const int threshold = n == 8 ? 7 : (n == 16 ? 1 : 0);
  if (minDist <= threshold) return r;
  Refs f = r;
  const int c = r.T(-1);
  const int lim = 1 << (bitDepth - 5);
  if (strongEnabled && n == 32 && std::abs(c + r.T(63) - 2 * r.T(31)) < lim &&
      std::abs(c + r.L(63) - 2 * r.L(31)) < lim) {
    for (int i = 0; i <= 62; ++i) {
      f.top[i + 1] = ((63 - i) * c + (i + 1) * r.T(63) + 32) >> 6;
      f.left[i + 1] = ((63 - i) * c + (i + 1) * r.L(63) + 32) >> 6;
    }
    return f;
  }
  f.top[0] = f.left[0] = (r.L(0) + 2 * c + r.T(0) + 2) >> 2;
  for (int i = 0; i <= 2 * n - 2; ++i) {
    f.top[i + 1] = (r.T(i - 1) + 2 * r.T(i) + r.T(i + 1) + 2) >> 2;
    f.left[i + 1] = (r.L(i - 1) + 2 * r.L(i) + r.L(i + 1) + 2) >> 2;
  }
  return f;
}

std::vector<int> Residual(const std::vector<int16_t>& c, int n, int kind, int bitDepth,
                          int* saturated) {
  const int bdShift = 20 - bitDepth;
  std::vector<int> r(n * n);
  if (kind == 0) {
    for (int i = 0; i < n * n; ++i) r[i] = c[i];
    return r;
  }
  if (kind == 1) {
    for (int i = 0; i < n * n; ++i) {
      r[i] = static_cast<int>((int64_t{c[i]} * 128 + (int64_t{1} << (bdShift - 1))) >> bdShift);
    }
    return r;
  }
  auto coef = [&](int k, int j) { return kind == 2 ? DstCoef(k, j) : DctCoef(n, k, j); };
  std::vector<int64_t> g(n * n);
  int sat = 0;
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) {
      int64_t e = 0;
      for (int k = 0; k < n; ++k) e += int64_t{coef(k, y)} * c[k * n + x];
      const int64_t v = (e + 64) >> 7;
      const int64_t cl = std::min<int64_t>(std::max<int64_t>(v, -32768), 32767);
      sat += cl != v;
      g[y * n + x] = cl;
    }
  }
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int64_t s = 0;
      for (int k = 0; k < n; ++k) s += int64_t{coef(k, x)} * g[y * n + k];
      r[y * n + x] = static_cast<int>((s + (int64_t{1} << (bdShift - 1))) >> bdShift);
    }
  }
  if (saturated) *saturated = sat;
  return r;
}

}  // namespace hevc_ref
