// Debug lines, off unless the STUDIO_DEBUG setting turns them on.
#include "plat.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// -1: the setting is not read yet; 0 off; 1 on.
std::atomic<int> g_debugLines{-1};

}  // namespace

int Plat_DebugLinesOn(void) {
  int on = g_debugLines.load(std::memory_order_acquire);
  // Only the exact text 1 turns lines on; 01 or an unset variable stores 0. An earlier
  // Plat_SetDebugLines has already replaced -1, so the environment is then not consulted.
  if (on < 0) {
    const char* setting = std::getenv("STUDIO_DEBUG");
    on = setting != nullptr && std::strcmp(setting, "1") == 0 ? 1 : 0;
    g_debugLines.store(on, std::memory_order_release);
  }
  return on;
}

void Plat_SetDebugLines(int on) { g_debugLines.store(on ? 1 : 0, std::memory_order_release); }

void Plat_DebugLineV(const char* prefix, const char* format, va_list args) {
  if (!Plat_DebugLinesOn() || format == nullptr) return;
  // Longer text is cut to 511 bytes plus the terminator; the prefix is printed separately and does
  // not count towards that.
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::fprintf(stderr, "%s%s", prefix ? prefix : "", text);
}

void Plat_DebugLine(const char* prefix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Plat_DebugLineV(prefix, format, args);
  va_end(args);
}
