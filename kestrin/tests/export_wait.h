// Waits for an export to end, for the export tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "kestrin.h"
#include "studio_test.h"

// Waits until h's progress reaches 1.0 or answers an error, for at most
// seconds: the last code, the last progress in *progress. running, when
// given, sees each progress read of the export still under way.
inline uint32_t WaitExport(KST_HANDLE h, float* progress, int seconds = 180,
                           const std::function<void(float)>& running = nullptr) {
  uint32_t r = KST_OK;
  studio_test::WaitUntil([&] {
    r = KST_Mux_GetProgress(h, progress);
    if (r != KST_OK || *progress >= 1.0f) return true;
    if (running) running(*progress);
    return false;
  }, std::chrono::seconds(seconds));
  return r;
}

// Appends the whole of a video file, duration ms long, at full volume to
// h's timeline: the engine's answer.
inline uint32_t AppendVideo(KST_HANDLE h, const std::string& path, uint32_t duration) {
  KST_VIDEO_SLICE_INFOR v{};
  v.path = const_cast<char*>(path.c_str());
  v.duration = duration;
  v.volume = 128;
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
  return KST_Edt_InsertSlice(h, 0, -1, &slice);
}

// Stops h's preview, exports its timeline to target and waits for the end:
// the first failing code, the last progress in *progress.
inline uint32_t ExportTimeline(KST_HANDLE h, const std::string& target, float* progress,
                               const std::function<void(float)>& running = nullptr) {
  if (const uint32_t r = KST_Edt_Stop(h)) return r;
  if (const uint32_t r = KST_Mux_Start(h, target.c_str(), 0)) return r;
  return WaitExport(h, progress, 180, running);
}

// An engine handle for the export tests: video slices appended, the timeline
// exported and waited for; the export stopped and the handle destroyed at the
// end.
class ExportEngine {
 public:
  ExportEngine() : h_(KST_Sys_CreateHandle()) {}
  ~ExportEngine() {
    KST_Mux_Stop(h_, 0);
    KST_Sys_DestroyHandle(h_);
  }
  ExportEngine(const ExportEngine&) = delete;
  ExportEngine& operator=(const ExportEngine&) = delete;
  KST_HANDLE h() const { return h_; }
  uint32_t AddVideo(const std::string& path, uint32_t duration) { return AppendVideo(h_, path, duration); }
  // Stops the preview, exports the timeline to target and waits for the end:
  // the last code, the last progress in *progress.
  uint32_t ExportTo(const std::string& target, float* progress,
                    const std::function<void(float)>& running = nullptr) {
    return ExportTimeline(h_, target, progress, running);
  }

 private:
  KST_HANDLE h_;
};
