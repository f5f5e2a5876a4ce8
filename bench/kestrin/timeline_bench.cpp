// Decode plus compose of a timeline of two clips joined by a dissolve, a
// subtitle and MP3 music, in the engine's export state; composed pictures and
// mixed sound are taken as fast as the stages give them. Prints the pictures,
// the wall time and the multiple of real time.
//   kestrin_timeline_bench <clip a> <clip b> <music.mp3> <seconds of each clip>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "edit_engine.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s clip-a clip-b music.mp3 seconds-of-each-clip\n", argv[0]);
    return 2;
  }
  const uint32_t clipMs = static_cast<uint32_t>(std::atof(argv[4]) * 1000);
  CEditEngine engine;
  if (engine.Init() != KST_OK) return 1;
  for (int i = 1; i <= 2; ++i) {
    KST_VIDEO_SLICE_INFOR v{};
    v.path = argv[i];
    v.duration = clipMs;
    v.volume = 128;
    v.transition = i == 1 ? KST_TRANSITION_DISSOLVE : KST_TRANSITION_NONE;
    KST_SLICE_INFOR s{KST_SLICE_VIDEO, &v};
    if (engine.InsertSlice(0, -1, &s) != KST_OK) {
      std::fprintf(stderr, "cannot insert %s\n", argv[i]);
      return 1;
    }
  }
  const uint32_t total = engine.Track(KST_SLICE_VIDEO)->GetTotal();
  KST_MUSIC_SLICE_INFOR m{};
  m.path = argv[3];
  m.duration = total;
  m.volume = 100;
  KST_SLICE_INFOR ms{KST_SLICE_MUSIC, &m};
  char text[] = "Sixty seconds";
  KST_TEXT_STYLE style{};
  style.text = text;
  style.length = sizeof(text) - 1;
  style.fontSize = 48;
  style.x = 10;
  style.y = 80;
  style.opacity = 255;
  style.font = 1;
  style.effect = 4;
  KST_TEXT_SLICE_INFOR t{2000, total - 4000, &style, {}};
  KST_SLICE_INFOR ts{KST_SLICE_TEXT, &t};
  if (engine.InsertSlice(0, -1, &ms) != KST_OK || engine.InsertSlice(0, -1, &ts) != KST_OK) {
    std::fprintf(stderr, "cannot insert the music or the subtitle\n");
    return 1;
  }
  // The music file is made before the clock starts, as before an export.
  engine.UpdateOutputFormat();
  KstSliceEntry* music = nullptr;
  engine.Track(KST_SLICE_MUSIC)->GetAt(&music, 1);
  while (!music->tempPath[0]) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  engine.UpdateOutputFormat();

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
