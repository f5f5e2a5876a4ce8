#include "sdl_subsystem.h"

#include <SDL2/SDL.h>

#include <mutex>

namespace {
std::mutex g_lock;
}  // namespace

// SDL counts the uses of each subsystem itself; the lock keeps the calls apart.
bool SdlSubsystem_Take(uint32_t flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  return SDL_InitSubSystem(flags) == 0;
}

void SdlSubsystem_Give(uint32_t flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  SDL_QuitSubSystem(flags);
}
