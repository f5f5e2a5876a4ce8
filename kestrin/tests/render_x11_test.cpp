// The video renderer through SDL2 into a real X11 window (run under Xvfb):
// the picture drawn is read back from the window, and the window's map
// state decides whether pictures are taken.
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glimra.h"
#include "kestrin.h"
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
  void Resize(uint32_t w, uint32_t h) {
    const uint32_t values[] = {w, h};
    xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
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
  ASSERT_TRUE(window.ok()) << "no X connection: this program runs on a private X server (run_on_virtual_display.sh)";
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

// The owner resizes the window after pictures were drawn into it: the next
// picture fills the window at its new size, larger or smaller, whole and in
// its own shape (black bands where the window's shape differs).
TEST(RenderX11, DrawingFollowsTheWindowsSize) {
  X11Window window(320, 180);
  ASSERT_TRUE(window.ok()) << "no X connection: this program runs on a private X server (run_on_virtual_display.sh)";
  GLM_SetBackend(GLM_BACKEND_SDL);
  window.Map(true);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_IsWindowVisible(window.handle()) == 1; }));
  // A red picture with a blue right-hand column of blocks: the window's right
  // edge shows blue only when the picture is stretched over the whole window.
  const uint16_t w = 320, h = 180;
  std::vector<uint8_t> picture(w * h * 3 / 2);
  uint8_t* u = picture.data() + w * h;
  uint8_t* v = u + w * h / 4;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) picture[row * w + col] = col < w - 32 ? 81 : 41;
  }
  for (int i = 0; i < w * h / 4; ++i) {
    const bool blue = i % (w / 2) >= (w - 32) / 2;
    u[i] = blue ? 240 : 90;
    v[i] = blue ? 110 : 240;
  }
  GLM_HANDLE display = GLM_CreateHandle();
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(GLM_Init(display, 1, 2, 1) && GLM_AddSubPort(display, 0, 0));
  ASSERT_EQ(GLM_UpdateFrameData(display, picture.data(), w, h, 0), 1u);
  // bottom: the last row of the picture (113 rows from row 3 in 200 x 120).
  const struct { uint16_t w, h, bottom; } sizes[] = {{320, 180, 179}, {600, 338, 337}, {200, 120, 115}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    window.Resize(size.w, size.h);
    int r = 0, g = 0, b = 0;
    ASSERT_TRUE(window.Pixel(0, 0, &r, &g, &b));  // a round trip: the resize is done
    ASSERT_EQ(GLM_Display(display, 0, window.handle()), 1u);
    ASSERT_TRUE(window.Pixel(static_cast<int16_t>(size.w - 2), static_cast<int16_t>(size.bottom - 1), &r, &g, &b));
    EXPECT_LT(r, 60);
    EXPECT_GT(b, 200);
    if (size.bottom + 1 < size.h) {  // the band below the picture
      ASSERT_TRUE(window.Pixel(static_cast<int16_t>(size.w / 2), static_cast<int16_t>(size.h - 1), &r, &g, &b));
      EXPECT_LT(r + g + b, 40);
    }
    ASSERT_TRUE(window.Pixel(static_cast<int16_t>(size.w / 2), static_cast<int16_t>(size.h / 2), &r, &g, &b));
    EXPECT_GT(r, 200);
    EXPECT_LT(b, 60);
  }
  GLM_DelSubPort(display, 0);
  GLM_DestroyHandle(display);
  window.Destroy();
}

// The engine previewing a 1280x720 clip into the window: a snapshot asked
// for as soon as the display callback announces a picture (the first one
// included, while the display is still being set up) is that picture.
TEST(RenderX11, SnapshotOfThePictureTheDisplayCallbackAnnounces) {
  X11Window window(640, 360);
  ASSERT_TRUE(window.ok()) << "no X connection: this program runs on a private X server (run_on_virtual_display.sh)";
  GLM_SetBackend(GLM_BACKEND_SDL);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  window.Map(true);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_IsWindowVisible(window.handle()) == 1; }));

  struct Seen {
    KST_HANDLE h;
    std::atomic<int> pictures{0};
    std::atomic<uint32_t> firstResult{0}, firstLength{0};
    std::vector<uint8_t> jpeg = std::vector<uint8_t>(4 << 20);
  } seen;
  seen.h = KST_Sys_CreateHandle();
  ASSERT_NE(seen.h, nullptr);
  const std::string clip = studio_test::MediaPath("kestrin/v25_720p_snd.mp4");
  KST_VIDEO_SLICE_INFOR v{};
  v.path = const_cast<char*>(clip.c_str());
  v.duration = 2000;
  v.volume = 128;
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
  ASSERT_EQ(KST_Edt_InsertSlice(seen.h, 0, -1, &slice), KST_OK);
  ASSERT_EQ(KST_Edt_SetPlayWindow(seen.h, 0, window.handle()), KST_OK);
  ASSERT_EQ(KST_Edt_SetDisplayCallback(
                seen.h,
                [](KST_DISPLAY_INFOR* frame, void* user) {
                  auto* s = static_cast<Seen*>(user);
                  if (s->pictures++ != 0 || frame->width != 1280) return;
                  KST_JPEG_PARAM whole{s->jpeg.data(), static_cast<uint32_t>(s->jpeg.size()), 0, -1, -1};
                  s->firstResult = KST_Edt_GetJPEG(s->h, &whole);
                  s->firstLength = whole.length;
                },
                &seen),
            KST_OK);
  ASSERT_EQ(KST_Edt_Play(seen.h), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return seen.pictures >= 3; }, std::chrono::seconds(20)));
  EXPECT_EQ(seen.firstResult, KST_OK);
  EXPECT_GT(seen.firstLength, 1000u);

  // Paused, and while playing: a picture at once, 1280x720 in its frame header.
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    ASSERT_EQ(KST_Edt_Pause(seen.h, paused ? 1 : 0), KST_OK);
    std::vector<uint8_t> jpeg(4 << 20);
    KST_JPEG_PARAM whole{jpeg.data(), static_cast<uint32_t>(jpeg.size()), 0, -1, -1};
    ASSERT_EQ(KST_Edt_GetJPEG(seen.h, &whole), KST_OK);
    jpeg.resize(whole.length);
    bool sized = false;
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
        sized = (jpeg[i + 5] << 8 | jpeg[i + 6]) == 720 && (jpeg[i + 7] << 8 | jpeg[i + 8]) == 1280;
        break;
      }
    }
    EXPECT_TRUE(sized);
  }
  KST_Edt_Stop(seen.h);
  KST_Sys_DestroyHandle(seen.h);
}

}  // namespace
