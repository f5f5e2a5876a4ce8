// Overlay, blend and tint, with the colour conversion's fixed values.
#include <gtest/gtest.h>

#include <vector>

#include "mproc.h"
#include "imaging/tests/mproc_test_util.h"

namespace {

using Handle = mproc_test::MprocHandle;
using Picture = mproc_test::MprocPicture;

TEST(Colour, RgbToYuv) {
  struct Case {
    uint8_t r, g, b, y, cb, cr;
  } cases[] = {{0, 0, 0, 0, 128, 128}, {255, 255, 255, 255, 128, 128}, {255, 0, 0, 76, 84, 255},
               {0, 0, 255, 29, 255, 107}};
  for (const Case& c : cases) {
    uint8_t y, cb, cr;
    MPROC_RgbToYuv(c.r, c.g, c.b, &y, &cb, &cr);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(cb, c.cb);
    EXPECT_EQ(cr, c.cr);
  }
}

TEST(Tint, FillsBlendsOrLeaves) {
  Handle h;
  const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  Picture p(64, 32, 200, 30, 220);
  const std::vector<uint8_t> orig = p.buf;
  ASSERT_EQ(MPROC_TintPicture(h.h, 0, black, &p.rec), MPROC_OK);
  EXPECT_EQ(p.buf, orig);
  // Opacity 100 toward white: (155 x old + 100 x value) / 255.
  ASSERT_EQ(MPROC_TintPicture(h.h, 100, white, &p.rec), MPROC_OK);
  EXPECT_EQ(p.Y(5, 5), (155 * 200 + 100 * 255) / 255);
  EXPECT_EQ(p.V(5, 5), (155 * 30 + 100 * 128) / 255);
  EXPECT_EQ(p.U(63, 31), (155 * 220 + 100 * 128) / 255);
  ASSERT_EQ(MPROC_TintPicture(h.h, 0x1FF, black, &p.rec), MPROC_OK);  // low byte 255
  Picture want(64, 32, 0, 128, 128);
  EXPECT_EQ(p.buf, want.buf);
  EXPECT_EQ(MPROC_TintPicture(h.h, 255, nullptr, &p.rec), MPROC_ERR_ARGUMENT);
  EXPECT_EQ(MPROC_TintPicture(nullptr, 255, black, &p.rec), MPROC_ERR_HANDLE);
}

// A colour's Cb and Cr go to the planes the picture's order names.
TEST(Tint, WritesCbAndCrInThePicturesOrder) {
  const uint8_t red[3] = {255, 0, 0};  // Cb 84, Cr 255
  const struct {
    uint32_t order;
    uint8_t first, second;
  } cases[] = {{MPROC_CR_FIRST, 255, 84}, {MPROC_CB_FIRST, 84, 255}};
  for (const auto& c : cases) {
    Handle h;
    Picture p(16, 8, 10, 128, 128);
    p.rec.chromaOrder = c.order;
    ASSERT_EQ(MPROC_TintPicture(h.h, 255, red, &p.rec), MPROC_OK);
    EXPECT_EQ(p.V(3, 3), c.first) << c.order;
    EXPECT_EQ(p.U(3, 3), c.second) << c.order;
  }
}

TEST(Overlay, CopiesAndClipsAtTheEdges) {
  Handle h;
  Picture d(1920, 1080, 16, 128, 128);
  Picture s(200, 100, 0, 0, 0);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      s.Y(x, y) = static_cast<uint8_t>(x + y);
      s.V(x, y) = static_cast<uint8_t>(x / 2);
      s.U(x, y) = static_cast<uint8_t>(y / 2);
    }
  MPROC_PICTURE_LIST list{};
  list.count = 1;
  list.items[0] = s.rec;
  list.items[0].boxX = 1800;
  list.items[0].boxY = 1000;
  ASSERT_EQ(MPROC_OverlayPictures(h.h, &list, &d.rec), MPROC_OK);
  // 120 x 80 pixels are copied, the source rows read 200 bytes apart.
  int wrong = 0;
  for (int y = 990; y < 1080; ++y)
    for (int x = 1790; x < 1920; ++x) {
      const bool in = x >= 1800 && y >= 1000;
      wrong += d.Y(x, y) != (in ? s.Y(x - 1800, y - 1000) : 16);
      wrong += d.V(x, y) != (in ? s.V(x - 1800, y - 1000) : 128);
      wrong += d.U(x, y) != (in ? s.U(x - 1800, y - 1000) : 128);
    }
  EXPECT_EQ(wrong, 0);

  // Left and top edges clip too.
  Picture small(64, 64, 16, 128, 128);
  list.items[0].boxX = -190;
  list.items[0].boxY = -90;
  ASSERT_EQ(MPROC_OverlayPictures(h.h, &list, &small.rec), MPROC_OK);
  EXPECT_EQ(small.Y(0, 0), s.Y(190, 90));
  EXPECT_EQ(small.Y(9, 9), s.Y(199, 99));
  EXPECT_EQ(small.Y(10, 10), 16);

  // A bad count or item: nothing beyond the good items is drawn.
  Picture e(64, 64, 16, 128, 128);
  const std::vector<uint8_t> orig = e.buf;
  list.count = 20;
  EXPECT_EQ(MPROC_OverlayPictures(h.h, &list, &e.rec), MPROC_ERR_ARGUMENT);
  EXPECT_EQ(e.buf, orig);
  list.count = 2;
  list.items[0].boxX = list.items[0].boxY = 0;
  list.items[1] = s.rec;
  list.items[1].width = 3;  // odd
  EXPECT_EQ(MPROC_OverlayPictures(h.h, &list, &e.rec), MPROC_ERR_ARGUMENT);
  EXPECT_EQ(e.Y(63, 63), s.Y(63, 63));  // the first item stays drawn
}

TEST(Blend, HalfWhiteOverBlack) {
  Handle h;
  Picture black(64, 32, 0, 128, 128), white(64, 32, 255, 128, 128);
  ASSERT_EQ(MPROC_BlendPicture(h.h, 128, &white.rec, &black.rec), MPROC_OK);
  Picture want(64, 32, 128, 128, 128);
  EXPECT_EQ(black.buf, want.buf);
  // Each chroma sample is blended once per luma pixel above it: four times.
  Picture d(4, 4, 0, 0, 0), t(4, 4, 0, 255, 255);
  ASSERT_EQ(MPROC_BlendPicture(h.h, 128, &t.rec, &d.rec), MPROC_OK);
  int v = 0;
  for (int i = 0; i < 4; ++i) v = (127 * v + 128 * 255) / 255;
  EXPECT_EQ(d.V(0, 0), v);
  t.rec.data = nullptr;
  EXPECT_EQ(MPROC_BlendPicture(h.h, 128, &t.rec, &d.rec), MPROC_ERR_ARGUMENT);
}

}  // namespace
