// The SDL subsystems that the display and audio output layers share: started
// on first use and ended with their last user, under one lock, since SDL's
// own start and end calls must not run on two threads at once.
#ifndef PLATFORM_SDL_SUBSYSTEM_H
#define PLATFORM_SDL_SUBSYSTEM_H

#include <cstdint>

// Exported by libstudio_sdl.so, the one copy in a process.
#define SDLSYS_API __attribute__((visibility("default")))

// Takes one use of the subsystems in flags (SDL_INIT_VIDEO, SDL_INIT_AUDIO);
// false, and nothing taken, when SDL cannot start them.
SDLSYS_API bool SdlSubsystem_Take(uint32_t flags);
// Gives back one use; the subsystems end with their last use, and SDL as a
// whole with the last use of any subsystem.
SDLSYS_API void SdlSubsystem_Give(uint32_t flags);
// Uses taken and not yet given back, over all subsystems.
SDLSYS_API int SdlSubsystem_Uses();

#endif  // PLATFORM_SDL_SUBSYSTEM_H
