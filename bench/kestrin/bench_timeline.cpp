/*
 * Builds the timeline in dependency order: the clips go in first because the video track's
 * resulting total sets the lengths of the music and the subtitle, and the music's temporary file
 * is awaited last.
 */
#include "bench_timeline.h"

#include <chrono>
#include <cstdio>
#include <thread>

uint32_t BuildBenchTimeline(CEditEngine& engine, char* clipA, char* clipB, char* music, uint32_t clipMs) {
  for (char* clip : {clipA, clipB}) {
    KST_VIDEO_SLICE_INFOR v{};
    v.path = clip;
    v.duration = clipMs;
    v.volume = 128;
    // Compares pointers, not path text, so the two clips need distinct pointers for only the first
    // to dissolve.
    v.transition = clip == clipA ? KST_TRANSITION_DISSOLVE : KST_TRANSITION_NONE;
    KST_SLICE_INFOR s{KST_SLICE_VIDEO, &v};
    if (engine.InsertSlice(0, -1, &s) != KST_OK) {
      std::fprintf(stderr, "cannot insert %s\n", clip);
      return 0;
    }
  }
  const uint32_t total = engine.Track(KST_SLICE_VIDEO)->GetTotal();
  KST_MUSIC_SLICE_INFOR m{};
  m.path = music;
  m.duration = total;
  m.volume = 100;
  KST_SLICE_INFOR ms{KST_SLICE_MUSIC, &m};
  static char text[] = "Sixty seconds";
  KST_TEXT_STYLE style{};
  style.text = text;
  style.length = sizeof(text) - 1;
  style.fontSize = 48;
  style.x = 10;
  style.y = 80;
  style.opacity = 255;
  style.font = 1;
  style.effect = 4;
  // A total of 60000 gives 2000 and 56000; the subtraction is unsigned, so total must be at least
  // 4000.
  KST_TEXT_SLICE_INFOR t{2000, total - 4000, &style, {}};
  KST_SLICE_INFOR ts{KST_SLICE_TEXT, &t};
  if (engine.InsertSlice(0, -1, &ms) != KST_OK || engine.InsertSlice(0, -1, &ts) != KST_OK) {
    std::fprintf(stderr, "cannot insert the music or the subtitle\n");
    return 0;
  }
  // The music file is made before any clock starts.
  engine.UpdateOutputFormat();
  KstSliceEntry* entry = nullptr;
  // Polls with no time limit: only a non-empty tempPath ends the wait.
  engine.Track(KST_SLICE_MUSIC)->GetAt(&entry, 1);
  while (!entry->tempPath[0]) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  engine.UpdateOutputFormat();
  return total;
}
