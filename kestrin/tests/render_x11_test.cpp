// The video renderer through SDL2 into a real X11 window (run under Xvfb):
// the picture drawn is read back from the window, and the window's map
// state decides whether pictures are taken.
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "glimra.h"
#include "renderer.h"
#include "studio_test.h"

namespace {

class X11Window {
 public:
  X11Window(uint16_t w, uint16_t h) {
    if (!std::getenv("DISPLAY")) return;
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    id_ = xcb_generate_id(c_);
    const uint32_t values[] = {screen->black_pixel};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_flush(c_);
  }
  ~X11Window() {
    if (c_) xcb_disconnect(c_);
  }
  bool ok() const { return c_ && id_ && !xcb_connection_has_error(c_); }
  void* handle() const { return reinterpret_cast<void*>(uintptr_t{id_}); }
  void Map(bool on) {
    if (on) {
      xcb_map_window(c_, id_);
    } else {
      xcb_unmap_window(c_, id_);
    }
    xcb_flush(c_);
  }
  void Destroy() {
    xcb_destroy_window(c_, id_);
    xcb_flush(c_);
  }
  // Red, green and blue of the pixel at (x, y), from a 24- or 32-bit window.
  bool Pixel(int16_t x, int16_t y, int* r, int* g, int* b) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, id_, x, y, 1, 1, ~0u), nullptr);
    if (!image) return false;
    const uint8_t* p = xcb_get_image_data(image);
    const bool ok = xcb_get_image_data_length(image) >= 3;
    if (ok) {
      *b = p[0];
      *g = p[1];
      *r = p[2];
    }
    free(image);
    return ok;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t id_ = 0;
};

TEST(RenderX11, DrawsThePictureIntoTheWindowWhileItIsMapped) {
  X11Window window(320, 240);
  if (!window.ok()) GTEST_SKIP() << "no X server (run under xvfb-run)";
  GLM_SetBackend(GLM_BACKEND_SDL);

  // Left half red, right half blue (Y, then U, then V): a swap of the chroma
  // planes would show the colours the other way round.
  const uint16_t w = 320, h = 240;
  std::vector<uint8_t> picture(w * h * 3 / 2);
  uint8_t* y = picture.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + w * h / 4;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) y[row * w + col] = col < w / 2 ? 81 : 41;
  }
  for (int row = 0; row < h / 2; ++row) {
    for (int col = 0; col < w / 2; ++col) {
      u[row * w / 2 + col] = col < w / 4 ? 90 : 240;
      v[row * w / 2 + col] = col < w / 4 ? 240 : 110;
    }
  }
  KstFrameHeader header{};
  header.valid = 1;
  header.width = w;
  header.height = h;
  FrameSlot slot{};
  slot.data = picture.data();
  slot.dataLength = static_cast<uint32_t>(picture.size());
  slot.header = &header;

  CRendererHolder holder(kKstMediaVideo);
  holder.SetPlayWindow(window.handle());
  EXPECT_EQ(holder.InputData(&slot, nullptr), KST_ERR_PARAMETER) << "not mapped yet";
  window.Map(true);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_IsWindowVisible(window.handle()) == 1; }));
  ASSERT_EQ(holder.InputData(&slot, nullptr), KST_OK);

  int r = 0, g = 0, b = 0;
  ASSERT_TRUE(window.Pixel(80, 120, &r, &g, &b));
  EXPECT_GT(r, 200);
  EXPECT_LT(g, 60);
  EXPECT_LT(b, 60);
  ASSERT_TRUE(window.Pixel(240, 120, &r, &g, &b));
  EXPECT_LT(r, 60);
  EXPECT_LT(g, 60);
  EXPECT_GT(b, 200);

  window.Map(false);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_IsWindowVisible(window.handle()) == 0; }));
  EXPECT_EQ(GLM_IsWindow(window.handle()), 1u);
  EXPECT_EQ(holder.InputData(&slot, nullptr), KST_ERR_PARAMETER);
  holder.Close();
  window.Destroy();
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_IsWindow(window.handle()) == 0; }));
}

}  // namespace
