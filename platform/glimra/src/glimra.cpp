// Glimra over SDL2 rendering, with a recording backend for tests. Window
// questions go to the X server through XCB, which reports a missing window as
// an error reply instead of through a process-wide error handler.
#include "glimra.h"

#include "sdl_subsystem.h"

#include <SDL2/SDL.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kMaxSide = 8192;

std::atomic<int> g_backend{GLM_BACKEND_SDL};

// SDL's video talks to the X server over one connection for the whole
// process: handles on different threads take turns.
std::mutex g_sdlDrawLock;

// ---- recording -------------------------------------------------------------

// A picture as a display handle holds it; a recorded window shares the one
// it was last shown instead of copying it.
using SharedPicture = std::shared_ptr<std::vector<uint8_t>>;

struct RecordedWindow {
  uint32_t exists = 0, visible = 0, draws = 0, width = 0, height = 0;
  SharedPicture picture;
  std::vector<GLM_RECORD_DRAW> log;
};

constexpr size_t kDrawsKept = size_t{1} << 20;

// The mean of a luma plane over every fourth row and column.
uint32_t MeanLuma(const uint8_t* luma, uint32_t width, uint32_t height) {
  uint64_t sum = 0, count = 0;
  for (uint32_t y = 0; y < height; y += 4) {
    const uint8_t* row = luma + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; x += 4, ++count) sum += row[x];
  }
  return count ? static_cast<uint32_t>(sum / count) : 0;
}

std::mutex g_recordLock;
std::map<uintptr_t, RecordedWindow> g_recorded;

// ---- the SDL video subsystem, started once for all handles ----------------


// ---- the X server, for the window questions ----------------------------------

std::mutex g_xLock;
xcb_connection_t* g_x = nullptr;

xcb_connection_t* XConnection() {
  if (g_x && xcb_connection_has_error(g_x)) {
    xcb_disconnect(g_x);
    g_x = nullptr;
  }
  if (!g_x) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return nullptr;
    }
    g_x = c;
  }
  return g_x;
}

// 0 no window, 1 exists but not viewable, 2 viewable (it and its parents mapped).
uint32_t XWindowState(uintptr_t window) {
  if (window == 0 || window > UINT32_MAX) return 0;
  std::lock_guard<std::mutex> hold(g_xLock);
  xcb_connection_t* c = XConnection();
  if (!c) return 0;
  xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
      c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), nullptr);
  if (!reply) return 0;
  const uint32_t state = reply->map_state == XCB_MAP_STATE_VIEWABLE ? 2 : 1;
  free(reply);
  return state;
}

// The window's current size from the server; false when it is gone.
bool XWindowSize(uintptr_t window, uint32_t* width, uint32_t* height) {
  if (window == 0 || window > UINT32_MAX) return false;
  std::lock_guard<std::mutex> hold(g_xLock);
  xcb_connection_t* c = XConnection();
  if (!c) return false;
  xcb_get_geometry_reply_t* reply =
      xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_drawable_t>(window)), nullptr);
  if (!reply) return false;
  *width = reply->width;
  *height = reply->height;
  free(reply);
  return true;
}

uint32_t WindowState(void* window) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(window);
  if (g_backend.load() == GLM_BACKEND_RECORDING) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    auto it = g_recorded.find(id);
    if (it == g_recorded.end() || !it->second.exists) return 0;
    return it->second.visible ? 2 : 1;
  }
  return XWindowState(id);
}

}  // namespace

// One display handle: the picture last updated and, for SDL, the window,
// renderer and texture it draws with.
struct GlmDisplay {
  int backend = GLM_BACKEND_SDL;
  bool initialised = false, portOpen = false, sdlUp = false;
  // The picture last updated, and the buffer the next update is written
  // into when a recorded window still shares that one (the two take turns,
  // so an update copies the picture once and allocates nothing).
  SharedPicture picture, spare;
  uint32_t width = 0, height = 0;
  uintptr_t windowId = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t textureWidth = 0, textureHeight = 0;
  uint32_t windowWidth = 0, windowHeight = 0;  // the native window's size when SDL took it

  void DropSdl() {
    std::lock_guard<std::mutex> hold(g_sdlDrawLock);
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    // A window made from a foreign id is only forgotten, never destroyed on the server.
    if (window) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    windowId = 0;
    textureWidth = textureHeight = windowWidth = windowHeight = 0;
  }

  bool ShowSdl(uintptr_t id) {
    // SDL sizes its drawing surface by the window's size when it took the
    // window; the owner may resize the native window at any time since, so
    // a window of another size is taken afresh and the picture fills it.
    uint32_t currentWidth = 0, currentHeight = 0;
    const bool sized = XWindowSize(id, &currentWidth, &currentHeight);
    if (id != windowId || (sized && (currentWidth != windowWidth || currentHeight != windowHeight))) DropSdl();
    std::lock_guard<std::mutex> hold(g_sdlDrawLock);
    // Nothing reads SDL's events: they are taken off its connection and dropped.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (!window) {
      // The software renderer presents through the window's framebuffer, which
      // SDL would otherwise back with an OpenGL context of its own on the
      // foreign window; that context, made on this drawing thread beside the
      // owner's X connection, crashes inside the GL driver. Plain X image
      // transfers need nothing of the window.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      window = SDL_CreateWindowFrom(reinterpret_cast<void*>(id));
      if (!window) return false;
      windowId = id;
      windowWidth = currentWidth;
      windowHeight = currentHeight;
      // Software rendering works on any foreign window; the GPU renderers
      // would need a window made for them.
      renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
      if (!renderer) {
        SDL_DestroyWindow(window);
        window = nullptr;
        windowId = 0;
        return false;
      }
    }
    if (!texture || textureWidth != width || textureHeight != height) {
      if (texture) SDL_DestroyTexture(texture);
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                  static_cast<int>(width), static_cast<int>(height));
      if (!texture) return false;
      textureWidth = width;
      textureHeight = height;
    }
    const int w = static_cast<int>(width);
    const uint8_t* y = picture->data();
    const uint8_t* u = y + static_cast<size_t>(width) * height;
    const uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
    if (SDL_UpdateYUVTexture(texture, nullptr, y, w, u, w / 2, v, w / 2) != 0) return false;
    // The picture keeps its shape: black bands fill the rest of the window.
    int outWidth = 0, outHeight = 0;
    if (SDL_GetRendererOutputSize(renderer, &outWidth, &outHeight) != 0) return false;
    const GLM_RECT box = GLM_FitRect(width, height, static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight));
    const SDL_Rect target{box.x, box.y, box.width, box.height};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    if (SDL_RenderClear(renderer) != 0 || SDL_RenderCopy(renderer, texture, nullptr, &target) != 0) return false;
    SDL_RenderPresent(renderer);
    return true;
  }
};

extern "C" {

GLM_RECT GLM_FitRect(uint32_t width, uint32_t height, uint32_t windowWidth, uint32_t windowHeight) {
  GLM_RECT box{0, 0, static_cast<int32_t>(windowWidth), static_cast<int32_t>(windowHeight)};
  if (width == 0 || height == 0 || windowWidth == 0 || windowHeight == 0) return box;
  const uint64_t wide = uint64_t{width} * windowHeight, tall = uint64_t{height} * windowWidth;
  if (wide > tall) {  // wider than the window: bands above and below
    box.height = static_cast<int32_t>((uint64_t{height} * windowWidth + width / 2) / width);
    if (box.height < 1) box.height = 1;
    box.y = (static_cast<int32_t>(windowHeight) - box.height) / 2;
  } else if (wide < tall) {  // taller: bands left and right
    box.width = static_cast<int32_t>((uint64_t{width} * windowHeight + height / 2) / height);
    if (box.width < 1) box.width = 1;
    box.x = (static_cast<int32_t>(windowWidth) - box.width) / 2;
  }
  return box;
}

void GLM_SetBackend(int backend) {
  g_backend = backend == GLM_BACKEND_RECORDING ? GLM_BACKEND_RECORDING : GLM_BACKEND_SDL;
}

int GLM_Backend(void) { return g_backend.load(); }

GLM_HANDLE GLM_CreateHandle(void) {
  GlmDisplay* d = new (std::nothrow) GlmDisplay;
  if (d) d->backend = g_backend.load();
  return d;
}

uint32_t GLM_Init(GLM_HANDLE handle, uint32_t, uint32_t, uint32_t) {
  GlmDisplay* d = static_cast<GlmDisplay*>(handle);
  if (!d) return 0;
  if (d->backend == GLM_BACKEND_SDL && !d->sdlUp) {
    if (!SdlSubsystem_Take(SDL_INIT_VIDEO)) return 0;
    d->sdlUp = true;
  }
  d->initialised = true;
  return 1;
}

uint32_t GLM_AddSubPort(GLM_HANDLE handle, uint32_t port, uint32_t) {
  GlmDisplay* d = static_cast<GlmDisplay*>(handle);
  if (!d || !d->initialised || port != 0) return 0;
  d->portOpen = true;
  return 1;
}

uint32_t GLM_SetVerticalSyncPeriod(GLM_HANDLE handle, uint32_t port, uint32_t) {
  GlmDisplay* d = static_cast<GlmDisplay*>(handle);
  return d && d->portOpen && port == 0 ? 1 : 0;
}

uint32_t GLM_UpdateFrameData(GLM_HANDLE handle, const uint8_t* picture, uint32_t width, uint32_t height,
                             uint32_t port) {
  GlmDisplay* d = static_cast<GlmDisplay*>(handle);
  if (!d || !d->portOpen || port != 0 || !picture) return 0;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || (width | height) & 1) return 0;
  const size_t length = static_cast<size_t>(width) * height * 3 / 2;
  try {
    {
      // A buffer a recorded window shares keeps that window's picture; the
      // update goes into the other one. Windows take and drop their shares
      // under the record lock; one this handle holds alone is shared again
      // only by its own next GLM_Display.
      std::lock_guard<std::mutex> hold(g_recordLock);
      if (!d->picture || d->picture.use_count() > 1) {
        if (!d->spare || d->spare.use_count() > 1) d->spare = std::make_shared<std::vector<uint8_t>>();
        std::swap(d->picture, d->spare);
      }
    }
    d->picture->assign(picture, picture + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  d->width = width;
  d->height = height;
  return 1;
}

uint32_t GLM_Display(GLM_HANDLE handle, uint32_t port, void* window) {
  GlmDisplay* d = static_cast<GlmDisplay*>(handle);
  if (!d || !d->portOpen || port != 0 || !d->picture || d->picture->empty()) return 0;
  const uintptr_t id = reinterpret_cast<uintptr_t>(window);
  if (d->backend == GLM_BACKEND_RECORDING) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    auto it = g_recorded.find(id);
    if (it == g_recorded.end() || !it->second.exists) return 0;
    RecordedWindow& w = it->second;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    try {
      if (w.log.size() < kDrawsKept) {
        w.log.push_back(GLM_RECORD_DRAW{now, d->width, d->height, MeanLuma(d->picture->data(), d->width, d->height), 0});
      }
      w.picture = d->picture;
    } catch (const std::bad_alloc&) {
      return 0;
    }
    w.width = d->width;
    w.height = d->height;
    ++w.draws;
    return 1;
  }
  if (id == 0) return 0;
  return d->ShowSdl(id) ? 1 : 0;
}

uint32_t GLM_DelSubPort(GLM_HANDLE handle, uint32_t port) {
  GlmDisplay* d = static_cast<GlmDisplay*>(handle);
  if (!d || port != 0 || !d->portOpen) return 0;
  d->DropSdl();
  d->portOpen = false;
  return 1;
}

uint32_t GLM_DestroyHandle(GLM_HANDLE handle) {
  GlmDisplay* d = static_cast<GlmDisplay*>(handle);
  if (!d) return 0;
  d->DropSdl();
  if (d->sdlUp) SdlSubsystem_Give(SDL_INIT_VIDEO);
  delete d;
  return 1;
}

uint32_t GLM_IsWindow(void* window) { return WindowState(window) != 0 ? 1 : 0; }

uint32_t GLM_IsWindowVisible(void* window) { return WindowState(window) == 2 ? 1 : 0; }

void GLM_RecordWindow(void* window, uint32_t exists, uint32_t visible) {
  std::lock_guard<std::mutex> hold(g_recordLock);
  RecordedWindow& w = g_recorded[reinterpret_cast<uintptr_t>(window)];
  w.exists = exists ? 1 : 0;
  w.visible = visible ? 1 : 0;
}

void GLM_RecordReset(void) {
  std::lock_guard<std::mutex> hold(g_recordLock);
  g_recorded.clear();
}

uint32_t GLM_RecordedDraws(void* window) {
  std::lock_guard<std::mutex> hold(g_recordLock);
  auto it = g_recorded.find(reinterpret_cast<uintptr_t>(window));
  return it == g_recorded.end() ? 0 : it->second.draws;
}

uint32_t GLM_RecordedDrawLog(void* window, GLM_RECORD_DRAW* out, uint32_t capacity) {
  if (!out) return 0;
  std::lock_guard<std::mutex> hold(g_recordLock);
  auto it = g_recorded.find(reinterpret_cast<uintptr_t>(window));
  if (it == g_recorded.end()) return 0;
  const size_t n = std::min<size_t>(capacity, it->second.log.size());
  std::memcpy(out, it->second.log.data(), n * sizeof(GLM_RECORD_DRAW));
  return static_cast<uint32_t>(n);
}

uint32_t GLM_RecordedPicture(void* window, uint8_t* out, uint32_t capacity, uint32_t* width,
                             uint32_t* height) {
  std::lock_guard<std::mutex> hold(g_recordLock);
  auto it = g_recorded.find(reinterpret_cast<uintptr_t>(window));
  if (it == g_recorded.end() || !it->second.picture || it->second.picture->empty() || !out ||
      it->second.picture->size() > capacity) {
    return 0;
  }
  const RecordedWindow& w = it->second;
  std::memcpy(out, w.picture->data(), w.picture->size());
  if (width) *width = w.width;
  if (height) *height = w.height;
  return static_cast<uint32_t>(w.picture->size());
}

}  // extern "C"
