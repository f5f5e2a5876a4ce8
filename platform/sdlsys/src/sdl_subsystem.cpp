#include "sdl_subsystem.h"

#include <SDL2/SDL.h>

#include <mutex>

namespace {

std::mutex g_lock;
// Uses taken and not given back, over all subsystems.
int g_uses = 0;

// SDL keeps per-thread storage (its error text among others) for every thread
// that calls it, and frees it only for the thread that ends SDL. The preview
// starts its audio thread anew with every play, so each thread that takes a
// use frees its own storage when it ends.
struct ThreadStorage {
  bool used = false;
  ~ThreadStorage() {
    if (used) SDL_TLSCleanup();
  }
};
thread_local ThreadStorage t_storage;

}  // namespace

// SDL counts the uses of each subsystem itself; the lock keeps the calls apart.
// Ending a subsystem leaves SDL's own start-up state behind, so the last user
// ends SDL as a whole.
bool SdlSubsystem_Take(uint32_t flags) {
  t_storage.used = true;  // freed when this thread ends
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
