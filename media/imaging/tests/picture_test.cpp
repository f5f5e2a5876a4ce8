// Scaling, aspect crops and crop-and-scale, checked against a reference
// resizer written here from the filter's definition (triangle kernel widened
// by the reduction factor, normalised, edge taps clamped) in double precision,
// rounded to the nearest byte once at the end.
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "mproc.h"
#include "imaging/tests/mproc_test_util.h"

namespace {

using Handle = mproc_test::MprocHandle;

// The fixed seed makes each run see the same bytes, so a failing case can be repeated.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A smooth picture with some noise, the kind of content the scaler meets.
std::vector<uint8_t> Scene(int w, int h, uint32_t seed) {
  // Sized for a full luma plane followed by two chroma planes of a quarter of its size each.
  std::vector<uint8_t> v = Noise(static_cast<size_t>(w) * h * 3 / 2, seed);
  // Rewrites the luma only; both chroma planes stay raw noise. The wave spans 28 to 228, or 22.4
  // to 182.4 after the factor 0.8, and the low six noise bits add at most 50.4, so the sum stays
  // below 233 and the cast cannot wrap.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
          (128 + 100 * sin(x * 0.05) * cos(y * 0.03)) * 0.8 + (v[static_cast<size_t>(y) * w + x] & 0x3F) * 0.8);
  return v;
}

// Weights of output i for input length L and output length N.
void RefTaps(int L, int N, int i, std::vector<int>* pos, std::vector<double>* w) {
  const double s = static_cast<double>(N) / L;
  const double support = N < L ? 2.0 / s : 2.0, stretch = N < L ? 1.0 / s : 1.0;
  // Output i mapped back to input coordinates by pixel centres. Halving, output 5 gives 5.5 / 0.5
  // - 0.5 = 10.5, midway between inputs 10 and 11.
  const double c = (i + 0.5) / s - 0.5;
  const int first = static_cast<int>(floor(c - support / 2));
  // Two positions beyond the support, so that rounding `first` down cannot lose a tap at the far
  // end; the surplus ones get weight 0. Halving at centre 10.5 visits 8 to 13 and gives 0, 1/4,
  // 3/4, 3/4, 1/4, 0 before normalising.
  const int n = static_cast<int>(ceil(support)) + 2;
  pos->clear();
  w->clear();
  double sum = 0;
  for (int t = 0; t < n; ++t) {
    const double d = fabs((c - (first + t)) / stretch);
    w->push_back(d < 1 ? 1 - d : 0);
    sum += w->back();
    // Only the position is clamped, the weight having been taken from the unclamped one. Near an
    // edge the same sample is therefore listed several times, and its weights add up.
    pos->push_back(std::min(std::max(first + t, 0), L - 1));
  }
  // Makes the weights sum to 1, so a flat area keeps its value at every ratio and at the edges.
  for (double& x : *w) x /= sum;
}

// Filters columns first into a picture of sw x dh, then rows. The intermediate stays in double so
// that rounding happens once, at the end.
std::vector<uint8_t> RefPlane(const uint8_t* src, int sw, int sh, int dw, int dh) {
  std::vector<double> mid(static_cast<size_t>(sw) * dh);
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh);
  std::vector<int> pos;
  std::vector<double> w;
  for (int i = 0; i < dh; ++i) {
    RefTaps(sh, dh, i, &pos, &w);
    for (int x = 0; x < sw; ++x) {
      double acc = 0;
      for (size_t t = 0; t < w.size(); ++t) acc += w[t] * src[static_cast<size_t>(pos[t]) * sw + x];
      mid[static_cast<size_t>(i) * sw + x] = acc;
    }
  }
  for (int j = 0; j < dw; ++j) {
    RefTaps(sw, dw, j, &pos, &w);
    for (int y = 0; y < dh; ++y) {
      double acc = 0;
      for (size_t t = 0; t < w.size(); ++t) acc += w[t] * mid[static_cast<size_t>(y) * sw + pos[t]];
      // The weights are non-negative and sum to 1, so the result stays within 0 to 255 and needs
      // no clamp.
      out[static_cast<size_t>(y) * dw + j] = static_cast<uint8_t>(lround(acc));
    }
  }
  return out;
}

std::vector<uint8_t> RefPicture(const std::vector<uint8_t>& pic, int w, int h, int dw, int dh) {
  std::vector<uint8_t> out = RefPlane(pic.data(), w, h, dw, dh);
  // The chroma planes start at w * h and w * h * 5 / 4, which is 2073600 and 2592000 for 1920 x
  // 1080. Each is scaled on its own at half the size in both directions, and the results are
  // appended in the same order.
  for (size_t off : {static_cast<size_t>(w) * h, static_cast<size_t>(w) * h * 5 / 4}) {
    std::vector<uint8_t> c = RefPlane(pic.data() + off, w / 2, h / 2, dw / 2, dh / 2);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

using mproc_test::MprocPictureRecord;

TEST(ScalePicture, SameSizeIsByteIdentical) {
  Handle h;
  // Pure noise, because any filtering at all would change it visibly.
  std::vector<uint8_t> pic = Noise(1920 * 1080 * 3 / 2, 1), copy = pic;
  MPROC_PICTURE p = MprocPictureRecord(&pic, 1920, 1080, 1920, 1080);
  ASSERT_EQ(MPROC_ScalePicture(h.h, &p), MPROC_OK);
  EXPECT_EQ(pic, copy);
}

TEST(ScalePicture, HalvingWeightsAreEighthsAndThreeEighths) {
  // An impulse of 200 at column 10: output i covers columns 2i-1 .. 2i+2
  // with 1/8, 3/8, 3/8, 1/8, so output 4 takes 1/8 of it and output 5 3/8.
  Handle h;
  const int w = 64, ht = 4;
  std::vector<uint8_t> pic(w * ht * 3 / 2, 0);
  // The same column in each row, and the height is kept, so only the horizontal weights show in
  // the result: 200 / 8 = 25 and 200 * 3 / 8 = 75.
  for (int y = 0; y < ht; ++y) pic[y * w + 10] = 200;
  MPROC_PICTURE p = MprocPictureRecord(&pic, w, ht, w / 2, ht);
  ASSERT_EQ(MPROC_ScalePicture(h.h, &p), MPROC_OK);
  EXPECT_EQ(p.width, 32);
  EXPECT_EQ(p.size, 32 * ht * 3 / 2);
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < 32; ++x)
      EXPECT_EQ(pic[y * 32 + x], x == 5 ? 75 : x == 4 ? 25 : 0) << x << "," << y;
}

TEST(ScalePicture, MatchesReferenceResizer) {
  // A 2:3 reduction, a doubling, a collapse to 2 x 2 where the chroma planes become single
  // samples, a change of width only, and one shrinking across while growing down.
  struct Case {
    int w, h, dw, dh;
  } cases[] = {{1920, 1080, 1280, 720}, {352, 288, 704, 576}, {640, 480, 2, 2},
               {1920, 1080, 2, 1080}, {100, 60, 34, 98}};
  Handle h;
  for (const Case& c : cases) {
    std::vector<uint8_t> pic = Scene(c.w, c.h, 7);
    // Taken before the call, since the scaler writes its result over pic.
    const std::vector<uint8_t> want = RefPicture(pic, c.w, c.h, c.dw, c.dh);
    // An enlarged picture needs more room than its source. The resize may move the storage, so it
    // has to come before the record is built.
    pic.resize(std::max(pic.size(), want.size()));
    MPROC_PICTURE p = MprocPictureRecord(&pic, c.w, c.h, c.dw, c.dh);
    ASSERT_EQ(MPROC_ScalePicture(h.h, &p), MPROC_OK) << c.w << "x" << c.h;
    ASSERT_EQ(p.size, static_cast<int32_t>(want.size()));
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(pic[i] - want[i]));
    EXPECT_LE(worst, 1) << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(ScalePicture, RefusesBadArguments) {
  Handle h;
  std::vector<uint8_t> pic(64 * 64 * 3 / 2, 9);
  struct Case {
    int bw, bh, size;
    int32_t want;
  } cases[] = {
      {0, 32, 0, MPROC_ERR_SIZE},        // target width 0
      {32, 0, 0, MPROC_ERR_SIZE},
      {33, 32, 0, MPROC_ERR_ARGUMENT},   // odd target width
      {128, 64, 0, MPROC_ERR_ARGUMENT},  // the new picture does not fit the buffer
      {32, 32, 100, MPROC_ERR_ARGUMENT}, // size below the picture
  };
  for (const Case& c : cases) {
    MPROC_PICTURE p = MprocPictureRecord(&pic, 64, 64, c.bw, c.bh);
    // A size of 0 in the table keeps the one the record was built with. The full picture takes 64
    // * 64 * 3 / 2 = 6144 bytes, so 100 is too small, and the 128 x 64 target would need 12288.
    if (c.size) p.size = c.size;
    EXPECT_EQ(MPROC_ScalePicture(h.h, &p), c.want) << c.bw << "x" << c.bh;
    // A refused call leaves the record's width as it was.
    EXPECT_EQ(p.width, 64);
  }
  MPROC_PICTURE p = MprocPictureRecord(&pic, 64, 64, 32, 32);
  EXPECT_EQ(MPROC_ScalePicture(nullptr, &p), MPROC_ERR_HANDLE);
  EXPECT_EQ(MPROC_ScalePicture(h.h, nullptr), MPROC_ERR_ARGUMENT);
}

TEST(CropToAspect, CutsTheCentredRegion) {
  // Aspect 2 cuts to 16:9 and aspect 1 to 4:3. For 4000 x 3000, 4000 * 9 / 16 = 2250 rows remain
  // and (3000 - 2250) / 2 = 375 are cut above. Sizes and offsets are even because the chroma
  // planes are cut at exactly half of them.
  struct Case {
    int aspect, w, h, newW, newH, x0, y0;
  } cases[] = {
      {2, 4000, 3000, 4000, 2250, 0, 374},  // 375 lowered to even
      {2, 1920, 1080, 1920, 1080, 0, 0},    // already 16:9
      {2, 1296, 972, 1296, 728, 0, 122},    // 729 rows rounded to even
      {1, 1920, 1080, 1440, 1080, 240, 0},
      {1, 640, 480, 640, 480, 0, 0},
  };
  Handle h;
  for (const Case& c : cases) {
    std::vector<uint8_t> pic = Noise(static_cast<size_t>(c.w) * c.h * 3 / 2, c.w);
    const std::vector<uint8_t> orig = pic;
    MPROC_PICTURE p = MprocPictureRecord(&pic, c.w, c.h, 0, 0);
    ASSERT_EQ(MPROC_CropToAspect(h.h, c.aspect, &p), MPROC_OK);
    ASSERT_EQ(p.width, c.newW);
    ASSERT_EQ(p.height, c.newH);
    EXPECT_EQ(p.size, c.newW * c.newH * 3 / 2);
    const size_t sa = static_cast<size_t>(c.w) * c.h, da = static_cast<size_t>(c.newW) * c.newH;
    // One flag for the whole picture, which also ends the loops at the first difference instead of
    // reporting millions of pixels.
    bool same = true;
    for (int y = 0; y < c.newH && same; ++y)
      for (int x = 0; x < c.newW && same; ++x)
        same = pic[y * c.newW + x] == orig[(y + c.y0) * c.w + x + c.x0];
    // (4 + plane) / 4 of the luma area is where each chroma plane starts: the area itself for
    // plane 0 and 5/4 of it for plane 1.
    for (int plane = 0; plane < 2 && same; ++plane)
      for (int y = 0; y < c.newH / 2 && same; ++y)
        for (int x = 0; x < c.newW / 2 && same; ++x)
          same = pic[da * (4 + plane) / 4 + y * (c.newW / 2) + x] ==
                 orig[sa * (4 + plane) / 4 + (y + c.y0 / 2) * (c.w / 2) + x + c.x0 / 2];
    EXPECT_TRUE(same) << c.w << "x" << c.h;
    // The cut is a picture the scaler takes.
    p.boxWidth = 320;
    p.boxHeight = 180;
    EXPECT_EQ(MPROC_ScalePicture(h.h, &p), MPROC_OK);
  }
  std::vector<uint8_t> pic(64 * 48 * 3 / 2);
  MPROC_PICTURE p = MprocPictureRecord(&pic, 64, 48, 0, 0);
  EXPECT_EQ(MPROC_CropToAspect(h.h, 3, &p), MPROC_ERR_ARGUMENT);
}

TEST(CropScale, CopiesTheBoxAndScalesIt) {
  Handle h;
  const int w = 320, ht = 240;
  std::vector<uint8_t> src = Scene(w, ht, 3);
  MPROC_PICTURE s = MprocPictureRecord(&src, w, ht, 100, 60);
  s.boxX = 40;
  s.boxY = 20;
  // The packed box, read plane by plane.
  std::vector<uint8_t> box;
  // The end pointer is exclusive: columns 40 to 139, 100 bytes a row.
  for (int y = 0; y < 60; ++y) box.insert(box.end(), &src[(20 + y) * w + 40], &src[(20 + y) * w + 140]);
  for (size_t off : {static_cast<size_t>(w) * ht, static_cast<size_t>(w) * ht * 5 / 4})
    for (int y = 0; y < 30; ++y)
      box.insert(box.end(), &src[off + (10 + y) * (w / 2) + 20], &src[off + (10 + y) * (w / 2) + 70]);

  std::vector<uint8_t> dst(200 * 120 * 3 / 2, 0);
  // The destination's box carries the wanted size. Its width and height go in as 0 and are filled
  // in by the call.
  MPROC_PICTURE t = MprocPictureRecord(&dst, 0, 0, 100, 60);
  ASSERT_EQ(MPROC_CropScale(h.h, &s, &t), MPROC_OK);  // same size: a plain copy
  EXPECT_EQ(t.width, 100);
  EXPECT_EQ(t.height, 60);
  EXPECT_EQ(t.size, 100 * 60 * 3 / 2);
  EXPECT_TRUE(std::equal(box.begin(), box.end(), dst.begin()));

  t = MprocPictureRecord(&dst, 0, 0, 200, 120);
  ASSERT_EQ(MPROC_CropScale(h.h, &s, &t), MPROC_OK);
  EXPECT_EQ(t.width, 200);
  EXPECT_EQ(t.size, 200 * 120 * 3 / 2);
  const std::vector<uint8_t> want = RefPicture(box, 100, 60, 200, 120);
  int worst = 0;
  for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(dst[i] - want[i]));
  EXPECT_LE(worst, 1);

  // 221 + 100 = 321, against a width of 320.
  s.boxX = w - 100 + 1;  // one pixel past the right edge
  EXPECT_EQ(MPROC_CropScale(h.h, &s, &t), MPROC_ERR_ARGUMENT);
  // An even offset, so that it is the negative position that gets refused.
  s.boxX = -2;
  EXPECT_EQ(MPROC_CropScale(h.h, &s, &t), MPROC_ERR_ARGUMENT);
}

TEST(Handle, NullHandles) {
  EXPECT_EQ(MPROC_Destroy(nullptr), MPROC_OK);
  MPROC_CONTEXT* h = nullptr;
  ASSERT_EQ(MPROC_Create(&h), MPROC_OK);
  EXPECT_EQ(MPROC_Destroy(h), MPROC_OK);  // never used
  // The other arguments are bad too, yet the handle error is the one returned: the handle is
  // checked first.
  EXPECT_EQ(MPROC_CropToAspect(nullptr, 1, nullptr), MPROC_ERR_HANDLE);
  EXPECT_EQ(MPROC_CropScale(nullptr, nullptr, nullptr), MPROC_ERR_HANDLE);
}

}  // namespace
