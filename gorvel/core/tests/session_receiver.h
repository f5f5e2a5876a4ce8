// What the session tests keep of a session's deliveries, and a run of a video
// file session to its end.
#ifndef GORVEL_CORE_TESTS_SESSION_RECEIVER_H
#define GORVEL_CORE_TESTS_SESSION_RECEIVER_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "formats/chroma_planes.h"
#include "gorvel.h"

namespace gorvel_sessions {

// The input record of a session over [start, end] of path that delivers to
// callback with user.
inline GRV_INPUT_PARAM SessionInput(const std::string& path, uint32_t start, uint32_t end,
                                    GRV_FrameCallback callback, void* user) {
  GRV_INPUT_PARAM p{};
  p.path = path.c_str();
  p.start = start;
  p.end = end;
  p.callback = callback;
  p.user = user;
  return p;
}

// A receiver of a session's deliveries. Callback takes the lock; it counts the
// end (the call without a record) and wakes the waiters, and hands every other
// delivery to Derived::Take(info, data, length), still under the lock.
// Pictures come from the library in Y, V, U order; Take sees them in Y, U, V
// order, ffmpeg's yuv420p, which the tests compare them with.
template <class Derived>
struct SessionReceiver {
  std::mutex mutex;
  std::condition_variable done;
  int ends = 0;
  std::vector<uint8_t> i420;

  static int Callback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
    auto* r = static_cast<Derived*>(user);
    std::lock_guard<std::mutex> g(r->mutex);
    if (!info) {
      ++r->ends;
      r->done.notify_all();
      return 0;
    }
    if (info->kind == GRV_FRAME_YUV420 && *data && *length > 0) {
      const auto* bytes = static_cast<const uint8_t*>(*data);
      r->i420.assign(bytes, bytes + *length);
      if (formats::LumaBytes420(info->width, info->height) + 2 * formats::ChromaBytes420(info->width, info->height) <=
          r->i420.size()) {
        formats::SwapChromaPlanes420(r->i420.data(), info->width, info->height);
      }
      r->Take(*info, r->i420.data(), *length);
      return 0;
    }
    r->Take(*info, *data, *length);
    return 0;
  }

  // The input record of a session over [start, end] of path delivering here.
  GRV_INPUT_PARAM Input(const std::string& path, uint32_t start, uint32_t end) {
    return SessionInput(path, start, end, &Callback, static_cast<Derived*>(this));
  }

  // Waits at most limit for the end; whether it came.
  template <class Rep, class Period>
  bool WaitEnd(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock<std::mutex> g(mutex);
    return done.wait_for(g, limit, [this] { return ends > 0; });
  }
};

// Runs a video file session with input p to its end (waiting at most limit for
// it) and stops it.
template <class Receiver, class Rep, class Period>
void RunToEnd(const GRV_INPUT_PARAM& p, Receiver* r, std::chrono::duration<Rep, Period> limit) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(GRV_InputParam(h, &p), GRV_OK) << p.path;
  EXPECT_TRUE(r->WaitEnd(limit)) << p.path;
  EXPECT_EQ(GRV_Stop(h), GRV_OK);
  GRV_DestroyHandle(h);
}

}  // namespace gorvel_sessions

#endif  // GORVEL_CORE_TESTS_SESSION_RECEIVER_H
