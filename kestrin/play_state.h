// The play states the engine gives its stages.
#ifndef KESTRIN_PLAY_STATE_H
#define KESTRIN_PLAY_STATE_H

#include <cstdint>

enum KstPlayState : uint32_t {
  kKstConstructed = 0,
  kKstIdle = 1,  // a stage given 1 ends its threads
  kKstPlaying = 2,
  kKstPaused = 3,
  kKstStopped = 4,
  kKstSeeking = 5,
  kKstExporting = 6,
};

#endif  // KESTRIN_PLAY_STATE_H
