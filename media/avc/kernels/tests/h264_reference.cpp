/*
 * Computes H.264 inter prediction one sample at a time, as expected values for checking block
 * kernels. The luma block function splits the vector into a whole-sample offset and a fraction,
 * then asks the sample function for each position. The chroma block function weights four
 * neighbours itself, once per interleaved component. Nothing is shared between calls, and both
 * return packed rows whatever the source stride.
 */
#include "avc/kernels/tests/h264_reference.h"

#include <cstddef>

namespace kernel_test {

namespace {

int Clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

// Every intermediate is computed whatever the fraction, so even a full-sample position reads the
// 6x6 square from -2 to +3 in both directions; the plane needs those margins.
int RefLumaSample(const uint8_t* p, int32_t stride, int xInt, int yInt, int xFrac, int yFrac) {
  auto P = [&](int dx, int dy) -> int {
    return p[static_cast<ptrdiff_t>(yInt + dy) * stride + (xInt + dx)];
  };
  // Six-tap intermediate values: horizontal in row dy, vertical in column dx.
  auto tap = [](int e, int f, int g, int h, int i, int j) {
    // The weights sum to 32, hence the shift by 5 after one pass and by 10 after two.
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
  };
  auto horizontal1 = [&](int dy) {
    return tap(P(-2, dy), P(-1, dy), P(0, dy), P(1, dy), P(2, dy), P(3, dy));
  };
  auto vertical1 = [&](int dx) {
    return tap(P(dx, -2), P(dx, -1), P(dx, 0), P(dx, 1), P(dx, 2), P(dx, 3));
  };

  const int G = P(0, 0), H = P(1, 0), M = P(0, 1);
  const int b1 = horizontal1(0), s1 = horizontal1(1);
  const int h1 = vertical1(0), m1 = vertical1(1);
  // j1 = cc - 5 dd + 20 h1 + 20 m1 - 5 ee + ff over the vertical intermediates.
  const int j1 = tap(vertical1(-2), vertical1(-1), h1, m1, vertical1(2), vertical1(3));

  const int b = Clip1((b1 + 16) >> 5), h = Clip1((h1 + 16) >> 5);
  const int s = Clip1((s1 + 16) >> 5), m = Clip1((m1 + 16) >> 5);
  // Built from unrounded, unclipped sums, so rounding happens only once.
  const int j = Clip1((j1 + 512) >> 10);

  // Table 8-12, indexed [xFrac][yFrac].
  switch (xFrac * 4 + yFrac) {
    case 0: return G;
    case 1: return (G + h + 1) >> 1;  // d
    case 2: return h;
    case 3: return (M + h + 1) >> 1;  // n
    case 4: return (G + b + 1) >> 1;  // a
    case 5: return (b + h + 1) >> 1;  // e
    case 6: return (h + j + 1) >> 1;  // i
    // For example, xFrac 1 and yFrac 3 give 7: the average of h and s, the horizontal half sample
    // one row down.
    case 7: return (h + s + 1) >> 1;  // p
    case 8: return b;
    case 9: return (b + j + 1) >> 1;  // f
    case 10: return j;
    case 11: return (j + s + 1) >> 1;  // q
    case 12: return (H + b + 1) >> 1;  // c
    case 13: return (b + m + 1) >> 1;  // g
    case 14: return (j + m + 1) >> 1;  // k
    case 15: return (m + s + 1) >> 1;  // r
  }
  // Reached only if a fraction lies outside 0..3.
  return -1;
}

std::vector<uint8_t> RefLumaBlock(const uint8_t* src, int32_t stride, AvcMotionVector mv, int w,
                                  int h) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The shift rounds down and the mask keeps the remainder positive: -3 gives -1 and 1, that
      // is -1 + 1/4.
      const int xInt = (mv.x >> 2) + x, yInt = (mv.y >> 2) + y;
      out.push_back(
          static_cast<uint8_t>(RefLumaSample(src, stride, xInt, yInt, mv.x & 3, mv.y & 3)));
    }
  }
  return out;
}

std::vector<uint8_t> RefChromaBlock(const uint8_t* src, int32_t stride, AvcMotionVector mv, int w,
                                    int h) {
  const int xFrac = mv.x & 7, yFrac = mv.y & 7;
  std::vector<uint8_t> out(static_cast<size_t>(2 * w) * h);
  for (int comp = 0; comp < 2; ++comp) {
    // Component sample (x, y) of the interleaved plane.
    auto C = [&](int x, int y) -> int {
      return src[static_cast<ptrdiff_t>(y) * stride + 2 * x + comp];
    };
    for (int yC = 0; yC < h; ++yC) {
      for (int xC = 0; xC < w; ++xC) {
        const int xInt = (mv.x >> 3) + xC, yInt = (mv.y >> 3) + yC;
        // The right and lower neighbours are read even when their weight is zero.
        const int A = C(xInt, yInt), B = C(xInt + 1, yInt);
        const int Cc = C(xInt, yInt + 1), D = C(xInt + 1, yInt + 1);
        // The weights sum to 64, so no clipping is needed; fractions 2 and 4 give 24, 8, 24 and 8.
        out[static_cast<size_t>(yC) * 2 * w + 2 * xC + comp] =
            static_cast<uint8_t>(((8 - xFrac) * (8 - yFrac) * A + xFrac * (8 - yFrac) * B +
                                  (8 - xFrac) * yFrac * Cc + xFrac * yFrac * D + 32) >>
                                 6);
      }
    }
  }
  return out;
}

}  // namespace kernel_test
