// Decode plus compose of a timeline of two clips joined by a dissolve, a
// subtitle and MP3 music, in the engine's export state; composed pictures and
// mixed sound are taken as fast as the stages give them, up to the end-of-stream
// frames. Prints the pictures,
// the wall time and the multiple of real time.
//   kestrin_timeline_bench <clip a> <clip b> <music.mp3> <seconds of each clip>
#include <chrono>
#include <cstdio>
#include <cstdlib>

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

  // The pools tell this thread of every frame; the run ends with the
  // end-of-stream frames of both (or, for a stage that hangs, after twice
  // the timeline's length and half a minute more).
  CKstSignal wake;
  for (int pool : {kComposedVideo, kMixedAudio}) engine.Pool(pool)->AddListener(&wake);
  const auto start = std::chrono::steady_clock::now();
  const auto giveUp = start + std::chrono::milliseconds(2 * total + 30000);
  engine.SetState(kKstExporting);
  size_t pictures = 0, blocks = 0;
  uint32_t lastTime = 0;
  auto lastPicture = start;
  bool videoEnded = false, audioEnded = false;
  while (!(videoEnded && audioEnded) && std::chrono::steady_clock::now() < giveUp) {
    const uint64_t mark = wake.Mark();
    bool got = false;
    for (int pool : {kComposedVideo, kMixedAudio}) {
      CFramePool* p = engine.Pool(pool);
      FrameSlot* slot = p->GetReadableSlot();
      if (!slot) continue;
      got = true;
      if (KstIsEnd(slot->header)) {
        (pool == kComposedVideo ? videoEnded : audioEnded) = true;
      } else if (pool == kComposedVideo) {
        ++pictures;
        lastTime = slot->header->outputTime;
        lastPicture = std::chrono::steady_clock::now();
      } else {
        ++blocks;
      }
      p->ReleaseSlot();
    }
    if (!got) wake.WaitFrom(mark, giveUp);
  }
  for (int pool : {kComposedVideo, kMixedAudio}) engine.Pool(pool)->RemoveListener(&wake);
  const double wall = std::chrono::duration<double>(lastPicture - start).count();
  std::printf("timeline %.1f s: %zu pictures (last at %u ms), %zu sound blocks in %.2f s wall: %.2fx real time\n",
              total / 1000.0, pictures, lastTime, blocks, wall, total / 1000.0 / wall);
  engine.SetState(kKstStopped);
  engine.Teardown();
  return pictures == total * 30 / 1000 ? 0 : 1;
}
