// Polls an export until it ends, for the export tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "kestrin.h"

// Polls h's progress every 50 ms until the export reaches 1.0 or answers an
// error, for at most seconds: the last code, the last progress in *progress.
// running, when given, sees each progress of the export still under way.
inline uint32_t WaitExport(KST_HANDLE h, float* progress, int seconds = 180,
                           const std::function<void(float)>& running = nullptr) {
  uint32_t r = KST_OK;
  for (int i = 0; i < seconds * 20; ++i) {
    r = KST_Mux_GetProgress(h, progress);
    if (r != KST_OK || *progress >= 1.0f) break;
    if (running) running(*progress);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return r;
}
