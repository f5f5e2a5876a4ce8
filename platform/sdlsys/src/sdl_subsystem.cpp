#include "sdl_subsystem.h"

#include <SDL2/SDL.h>

#include <mutex>

namespace {
std::mutex g_lock;
// Uses taken and not given back, over all subsystems.
int g_uses = 0;
}  // namespace

// SDL counts the uses of each subsystem itself; the lock keeps the calls apart.
// Ending a subsystem leaves SDL's own start-up state behind (hints, thread
// storage, the event queue), so the last user ends SDL as a whole.
bool SdlSubsystem_Take(uint32_t flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (SDL_InitSubSystem(flags) != 0) {
    if (g_uses == 0) SDL_Quit();
    return false;
  }
  ++g_uses;
  return true;
}

void SdlSubsystem_Give(uint32_t flags) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_uses == 0) return;
  SDL_QuitSubSystem(flags);
  if (--g_uses == 0) SDL_Quit();
}

int SdlSubsystem_Uses() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_uses;
}
