// The picture resampler against its triangle-filter formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "session/pic_resize.h"

namespace {

struct Plane {
  int w, h;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y) const {
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    return px[size_t(y) * w + x];
  }
};

Plane Random(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Plane p{w, h, std::vector<uint8_t>(size_t(w) * h)};
  for (auto& v : p.px) v = static_cast<uint8_t>(rng());
  return p;
}

Plane Resize(const Plane& src, int dw, int dh) {
  uint32_t size = 0;
  EXPECT_EQ(PicResize_GetWorkSize(src.w, src.h, dw, dh, &size), 0);
  std::vector<uint8_t> work(size + 64);
  Plane out{dw, dh, std::vector<uint8_t>(size_t(dw) * dh)};
  EXPECT_EQ(PicResize_Resize(src.px.data(), src.w, src.w, src.h, out.px.data(), dw, dw, dh,
                             work.data()),
            0);
  return out;
}

TEST(PicResize, HalvingAveragesFourNeighbours) {
  // 2:1: every output is (a + 3b + 3c + d) / 8 of the four nearest inputs,
  // truncated after each pass, with edge samples repeated.
  Plane src = Random(16, 12, 1);
  Plane out = Resize(src, 8, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      auto column = [&](int cx) {
        int s = src.at(cx, 2 * y - 1) + 3 * src.at(cx, 2 * y) + 3 * src.at(cx, 2 * y + 1) +
                src.at(cx, 2 * y + 2);
        return s / 8;
      };
      int expected = (column(2 * x - 1) + 3 * column(2 * x) + 3 * column(2 * x + 1) +
                      column(2 * x + 2)) / 8;
      ASSERT_EQ(out.at(x, y), expected) << x << "," << y;
    }
  }
}

TEST(PicResize, SameSizeCopiesAndDoublingInterpolates) {
  Plane src = Random(24, 16, 2);
  EXPECT_EQ(Resize(src, 24, 16).px, src.px);

  // Enlarging: the plain triangle, output i centred at (i + 0.5) / 2 - 0.5.
  Plane small = Random(6, 4, 3);
  Plane big = Resize(small, 12, 8);
  auto interp = [](int near, int far) { return (3 * near + far) / 4; };
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      // Even outputs lean on their input and the one before, odd outputs on
      // their input and the one after, 3 : 1.
      auto column = [&](int cx) {
        int r = y / 2;
        return y % 2 == 0 ? interp(small.at(cx, r), small.at(cx, r - 1))
                          : interp(small.at(cx, r), small.at(cx, r + 1));
      };
      int c = x / 2;
      int expected = x % 2 == 0 ? interp(column(c), column(c - 1))
                                : interp(column(c), column(c + 1));
      ASSERT_EQ(big.at(x, y), expected) << x << "," << y;
    }
  }
}

// The triangle filter in double precision: the construction of the taps
// (support, centre, normalisation, clamping) without the single-precision
// rounding of the resampler.
std::vector<double> Reference(const std::vector<double>& in, int nOut) {
  const int nIn = static_cast<int>(in.size());
  const double s = double(nOut) / nIn;
  const double width = nOut >= nIn ? 1.0 : 1.0 / s;
  std::vector<double> out(nOut);
  for (int i = 0; i < nOut; ++i) {
    const double c = (i + 0.5) / s - 0.5;
    double sum = 0, wsum = 0;
    for (int k = static_cast<int>(std::floor(c - 2 * width)); k <= c + 2 * width; ++k) {
      const double w = std::max(0.0, 1.0 - std::fabs((c - k) / width));
      sum += w * in[std::min(std::max(k, 0), nIn - 1)];
      wsum += w;
    }
    out[i] = sum / wsum;
  }
  return out;
}

TEST(PicResize, HdTo720pFollowsTheStretchedTriangle) {
  const int sw = 1920, sh = 1080, dw = 1280, dh = 720;
  Plane src{sw, sh, std::vector<uint8_t>(size_t(sw) * sh)};
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      src.px[size_t(y) * sw + x] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03));
    }
  }
  Plane out = Resize(src, dw, dh);
  std::vector<std::vector<double>> rows(sh);
  for (int y = 0; y < sh; ++y) rows[y].assign(src.px.begin() + size_t(y) * sw, src.px.begin() + size_t(y + 1) * sw);
  // Vertical then horizontal, as the resampler does.
  std::vector<std::vector<double>> inter(dh, std::vector<double>(sw));
  for (int x = 0; x < sw; ++x) {
    std::vector<double> col(sh);
    for (int y = 0; y < sh; ++y) col[y] = rows[y][x];
    std::vector<double> r = Reference(col, dh);
    for (int y = 0; y < dh; ++y) inter[y][x] = std::floor(r[y]);
  }
  double total = 0;
  int worst = 0;
  for (int y = 0; y < dh; ++y) {
    std::vector<double> r = Reference(inter[y], dw);
    for (int x = 0; x < dw; ++x) {
      int d = std::abs(out.at(x, y) - static_cast<int>(std::floor(r[x])));
      worst = std::max(worst, d);
      total += d;
    }
  }
  EXPECT_LE(worst, 1);
  EXPECT_LT(total / (dw * dh), 0.05);
}

TEST(PicResize, BadArguments) {
  uint32_t size = 0;
  EXPECT_EQ(PicResize_GetWorkSize(0, 16, 8, 8, &size), -1);
  EXPECT_EQ(PicResize_GetWorkSize(16, 16, 8, -8, &size), -1);
  EXPECT_EQ(PicResize_GetWorkSize(16, 16, 8, 8, nullptr), -1);
  std::vector<uint8_t> src(256), dst(64), work(1 << 16);
  EXPECT_EQ(PicResize_Resize(nullptr, 16, 16, 16, dst.data(), 8, 8, 8, work.data()), -1);
  EXPECT_EQ(PicResize_Resize(src.data(), 15, 16, 16, dst.data(), 8, 8, 8, work.data()), -1);
  EXPECT_EQ(PicResize_Resize(src.data(), 16, 16, 16, dst.data(), 7, 8, 8, work.data()), -1);
  EXPECT_EQ(PicResize_Resize(src.data(), 16, 16, 16, dst.data(), 8, 8, 8, nullptr), -1);
}

TEST(PicResize, ExtremeReductionStaysInsideItsWorkBlock) {
  // One output sample from a whole row needs the most taps per output.
  Plane src = Random(1000, 2, 4);
  Plane out = Resize(src, 1, 1);
  EXPECT_EQ(out.px.size(), 1u);
}

}  // namespace
