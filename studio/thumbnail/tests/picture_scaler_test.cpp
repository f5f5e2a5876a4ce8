// The thumbnail scaler against a reference that follows the filter sample by
// sample: every output byte is derived on its own from the fit, the bars and
// the two-tap step, with no shared code. Sizes cover the same-aspect case,
// both fits, heavy reductions and equal sizes; refusals must write nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "PictureScaler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 4:2:0 picture of seeded noise over a gradient, so that neighbouring
// samples differ and a wrong row or column shows.
Bytes MakePicture(int w, int h, uint32_t seed) {
  Bytes p(static_cast<size_t>(w) * h * 3 / 2);
  uint32_t x = seed;
  for (size_t i = 0; i < p.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    p[i] = static_cast<uint8_t>(i * 7 + (x >> 24));
  }
  return p;
}

// The reference: the value of output sample (x, y) of one plane, written out
// from the filter's description for that one sample.
struct Plane {
  const uint8_t* src;
  int srcStride;
  int dstW, dstH;  // of this plane
  bool chroma;
};

uint8_t ReferenceSample(int sw, int sh, int dw, int dh, const Plane& pl, int x, int y) {
  const float fx = static_cast<float>(static_cast<double>(sw) / dw);
  const float fy = static_cast<float>(static_cast<double>(sh) / dh);
  const float a = static_cast<float>(static_cast<double>(sw) / sh);
  const uint8_t bar = pl.chroma ? 128 : 0;
  const int div = pl.chroma ? 2 : 1;
  float step;
  int i, j;  // row and sample index inside the picture area of this plane
  if (fy <= fx) {
    step = fx;
    long p, t;
    if (static_cast<long>(sh) * dw == static_cast<long>(sw) * dh) {
      p = dh;
      t = 0;
    } else {
      p = static_cast<long>(dw / a);
      t = static_cast<long>(static_cast<unsigned>(dh - p) / 2);
    }
    t = t / 2 * 2;
    p = p / 2 * 2;
    if (y < t / div || y >= (t + p) / div) return bar;
    i = y - static_cast<int>(t / div);
    j = x;
  } else {
    step = fy;
    long q = static_cast<long>(dh * a);
    long l = static_cast<long>(static_cast<unsigned>(dw - q) / 2);
    l = l / 2 * 2;
    q = q / 2 * 2;
    if (x < l / div || x >= (l + q) / div) return bar;
    i = y;
    j = x - static_cast<int>(l / div);
  }
  const long h = static_cast<long>(step / 2);
  const long k = static_cast<long>(step * 1024);
  const long r = h + ((k * i) >> 10);
  const long c = (k * j) >> 10;
  const uint8_t* row = pl.src + r * pl.srcStride;
  return static_cast<uint8_t>((row[c] + row[c + h] + 1) >> 1);
}

Bytes Reference(const Bytes& src, int sw, int sh, int dw, int dh) {
  Bytes out(static_cast<size_t>(dw) * dh * 3 / 2);
  const uint8_t* c1 = src.data() + static_cast<size_t>(sw) * sh;
  const uint8_t* c2 = c1 + static_cast<size_t>(sw / 2) * (sh / 2);
  const Plane planes[3] = {{src.data(), sw, dw, dh, false}, {c1, sw / 2, dw / 2, dh / 2, true},
                           {c2, sw / 2, dw / 2, dh / 2, true}};
  size_t o = 0;
  for (const Plane& pl : planes)
    for (int y = 0; y < pl.dstH; ++y)
      for (int x = 0; x < pl.dstW; ++x) out[o++] = ReferenceSample(sw, sh, dw, dh, pl, x, y);
  return out;
}

Bytes Scale(const Bytes& src, int sw, int sh, int dw, int dh, int32_t* result) {
  Bytes dst(static_cast<size_t>(dw) * dh * 3 / 2, 0xA5);
  ScaleDownParam p{src.data(), sw, sh, dst.data(), dw, dh};
  *result = ScaleDownPicture(&p);
  return dst;
}

struct Case {
  int sw, sh, dw, dh;
};

class ScalerMatchesReference : public ::testing::TestWithParam<Case> {};

TEST_P(ScalerMatchesReference, BitExact) {
  const Case c = GetParam();
  const Bytes src = MakePicture(c.sw, c.sh, static_cast<uint32_t>(c.sw * 31 + c.sh));
  int32_t result = 0;
  const Bytes got = Scale(src, c.sw, c.sh, c.dw, c.dh, &result);
  ASSERT_EQ(result, kScaleDownOk);
  const Bytes want = Reference(src, c.sw, c.sh, c.dw, c.dh);
  size_t firstDiff = 0;
  while (firstDiff < got.size() && got[firstDiff] == want[firstDiff]) ++firstDiff;
  EXPECT_EQ(firstDiff, got.size()) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh
                                   << ": first difference at byte " << firstDiff;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScalerMatchesReference,
                         ::testing::Values(Case{1920, 1080, 256, 144},   // same aspect, step 7.5
                                           Case{1440, 1080, 256, 144},   // taller: bars left and right
                                           Case{1920, 800, 256, 144},    // wider: bars above and below
                                           Case{1920, 1088, 240, 136},   // the thumbnail of a 1088-line frame
                                           Case{1280, 720, 1280, 720},   // equal sizes
                                           Case{640, 480, 128, 96},      // step 5
                                           Case{176, 144, 176, 144},     // QCIF kept
                                           Case{3840, 1600, 256, 144},   // wide camera picture
                                           Case{720, 1280, 256, 144},    // portrait into landscape
                                           Case{4000, 3000, 132, 100},   // odd step (30.3)
                                           Case{1920, 1080, 1916, 1076},  // step just above 1
                                           Case{8, 4000, 4, 4},          // a sliver: picture width 0
                                           Case{4000, 8, 4, 4},          // a flat strip: picture height 0
                                           // Sources that are even but no multiple of 4, as decoders give them.
                                           Case{854, 480, 284, 160},     // an 854 x 480 clip's thumbnail
                                           Case{1922, 1082, 256, 144},   // bars of two rows
                                           Case{718, 574, 716, 572},     // step just above 1, both ways
                                           Case{482, 1082, 100, 224}));  // portrait, bars left and right

// The filter's worked numbers, checked without the reference.
TEST(PictureScaler, SameAspectTakesEveryStepRowHalfAStepDown) {
  // Luma sample (r, c) holds r, so an output row shows which source row it used.
  const int sw = 1920, sh = 1080;
  Bytes src(static_cast<size_t>(sw) * sh * 3 / 2, 128);
  for (int r = 0; r < sh; ++r)
    for (int c = 0; c < sw; ++c) src[static_cast<size_t>(r) * sw + c] = static_cast<uint8_t>(r);
  int32_t result = 0;
  const Bytes dst = Scale(src, sw, sh, 256, 144, &result);
  ASSERT_EQ(result, kScaleDownOk);
  for (int i = 0; i < 144; ++i) {
    const int row = 3 + (7680 * i >> 10);  // h = 3, k = 7680: 3 + trunc(7.5 i)
    ASSERT_EQ(dst[static_cast<size_t>(i) * 256 + 100], static_cast<uint8_t>(row)) << "row " << i;
  }
}

TEST(PictureScaler, BarsWhereTheAspectDiffers) {
  struct Bars {
    int sw, sh;
    int firstPicture, endPicture;  // luma columns (sideways) or rows (above and below)
    bool sideways;
  };
  for (const Bars& b : {Bars{1440, 1080, 32, 224, true}, Bars{1920, 800, 18, 124, false}}) {
    Bytes src(static_cast<size_t>(b.sw) * b.sh * 3 / 2, 200);  // bright everywhere
    int32_t result = 0;
    const Bytes dst = Scale(src, b.sw, b.sh, 256, 144, &result);
    ASSERT_EQ(result, kScaleDownOk);
    const uint8_t* c1 = dst.data() + 256 * 144;
    const uint8_t* c2 = c1 + 128 * 72;
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 256; ++x) {
        const int at = b.sideways ? x : y;
        const bool picture = at >= b.firstPicture && at < b.endPicture;
        ASSERT_EQ(dst[y * 256 + x], picture ? 200 : 0) << b.sw << "x" << b.sh << " at " << x << "," << y;
        if (x % 2 == 0 && y % 2 == 0) {
          ASSERT_EQ(c1[(y / 2) * 128 + x / 2], picture ? 200 : 128) << x << "," << y;
          ASSERT_EQ(c2[(y / 2) * 128 + x / 2], picture ? 200 : 128) << x << "," << y;
        }
      }
  }
}

TEST(PictureScaler, EqualSizesCopy) {
  const Bytes src = MakePicture(352, 288, 7);
  int32_t result = 0;
  EXPECT_EQ(Scale(src, 352, 288, 352, 288, &result), src);
  EXPECT_EQ(result, kScaleDownOk);
}

TEST(PictureScaler, RefusesAndWritesNothing) {
  const Bytes src = MakePicture(64, 64, 1);
  struct Bad {
    int sw, sh, dw, dh;
    const char* why;
  };
  const Bad bad[] = {{1920, 1080, 1918, 1080, "thumbnail width not a multiple of 4"},
                     {1921, 1080, 256, 144, "odd source width"},
                     {1920, 1081, 256, 144, "odd source height"},
                     {64, 64, 128, 32, "wider than the source"},
                     {64, 64, 32, 68, "taller than the source"},
                     {1, 64, 1, 4, "1 pixel wide"},
                     {2000, 1, 4, 1, "1 pixel high"},
                     {0, 0, 0, 0, "empty"},
                     {64, 64, 0, 32, "zero width"},
                     {64, 64, -4, 32, "negative width"},
                     {-64, -64, -128, -128, "negative sizes"}};
  for (const Bad& b : bad) {
    Bytes dst(64 * 64 * 3 / 2, 0xA5);
    ScaleDownParam p{src.data(), b.sw, b.sh, dst.data(), b.dw, b.dh};
    EXPECT_EQ(ScaleDownPicture(&p), kScaleDownBadParam) << b.why;
    EXPECT_EQ(dst, Bytes(dst.size(), 0xA5)) << b.why;
  }
  Bytes dst(64 * 64 * 3 / 2);
  ScaleDownParam noSource{nullptr, 64, 64, dst.data(), 32, 32};
  ScaleDownParam noTarget{src.data(), 64, 64, nullptr, 32, 32};
  EXPECT_EQ(ScaleDownPicture(&noSource), kScaleDownBadParam);
  EXPECT_EQ(ScaleDownPicture(&noTarget), kScaleDownBadParam);
  EXPECT_EQ(ScaleDownPicture(nullptr), kScaleDownNoParam);
}

}  // namespace
