// Decode plus compose of a timeline of two clips joined by a dissolve, a
// subtitle and MP3 music, in the engine's export state; composed pictures and
// mixed sound are taken as fast as the stages give them. Prints the pictures,
// the wall time and the multiple of real time.
//   kestrin_timeline_bench <clip a> <clip b> <music.mp3> <seconds of each clip>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_timeline.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s clip-a clip-b music.mp3 seconds-of-each-clip\n", argv[0]);
    return 2;
  }
  const uint32_t clipMs = static_cast<uint32_t>(std::atof(argv[4]) * 1000);
  CEditEngine engine;
  if (engine.Init() != KST_OK) return 1;
  const uint32_t total = BuildBenchTimeline(engine, argv[1], argv[2], argv[3], clipMs);
  if (total == 0) return 1;

  const auto start = std::chrono::steady_clock::now();
  engine.SetState(kKstExporting);
  size_t pictures = 0, blocks = 0;
  uint32_t lastTime = 0;
  auto idleSince = std::chrono::steady_clock::now();
  auto lastPicture = start;
  while (std::chrono::steady_clock::now() - idleSince < std::chrono::seconds(2)) {
    bool got = false;
    for (int pool : {kComposedVideo, kMixedAudio}) {
      CFramePool* p = engine.Pool(pool);
      FrameSlot* slot = p->GetReadableSlot();
      if (!slot) continue;
      got = true;
      if (pool == kComposedVideo) {
        ++pictures;
        lastTime = slot->header->outputTime;
        lastPicture = std::chrono::steady_clock::now();
      } else {
        ++blocks;
      }
      p->ReleaseSlot();
    }
    if (got) {
      idleSince = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  const double wall = std::chrono::duration<double>(lastPicture - start).count();
  std::printf("timeline %.1f s: %zu pictures (last at %u ms), %zu sound blocks in %.2f s wall: %.2fx real time\n",
              total / 1000.0, pictures, lastTime, blocks, wall, total / 1000.0 / wall);
  engine.SetState(kKstStopped);
  engine.Teardown();
  return pictures == total * 30 / 1000 ? 0 : 1;
}
