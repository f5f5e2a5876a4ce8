// Real-time play of the benchmark timeline (two clips joined by a dissolve, a
// subtitle, MP3 music) through the engine's preview output stage into the
// recording display and audio backends. A device thread drains the sound
// queue at the format's rate, as a sound card would, and counts underruns;
// every drawn picture is stamped and fingerprinted, and afterwards each slot
// of a 30 pictures per second schedule, begun at the first picture, is
// sampled at its middle: a slot showing the picture of the slot before counts
// as repeated, a picture of the schedule never on screen at a sample counts as
// dropped (also when the schedule ended before it was shown); the seconds of
// the timeline that the dropped pictures belong to are listed with their
// counts, the spread of the new pictures' lateness is printed, and the machine's load is printed before and after.
// The schedule is taken picture by picture in the order they were drawn:
// once the preview has left pictures out to catch up, the lateness reads the
// shortfall rather than a delay. Every 20 ms the picture shown (its timeline
// time) is compared with the sound the device has played: how far the
// picture is behind the sound is printed (median, 99 % and the largest: the
// lag's bound over the run). With one clip
// and no music the timeline is that clip alone, with its own sound (the
// process's CPU time beside a player's: bench/kestrin/play_cpu_bench.sh).
//   kestrin_preview_bench <clip a> <clip b> <music.mp3> <seconds of each clip>
//   kestrin_preview_bench <clip> <seconds>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_timeline.h"
#include "tests/recording_backends.h"

namespace {

using Clock = std::chrono::steady_clock;

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x3a00007});

struct Draw {
  Clock::time_point at;
  uint64_t fingerprint;
};

struct Recorder {
  std::mutex lock;
  std::vector<Draw> draws;
  std::atomic<bool> ended{false};
  // The device drains until the engine is torn down: the stage's audio
  // thread waits on a full queue and would never end otherwise.
  std::atomic<bool> quit{false};
  std::atomic<bool> counted{false};  // the device's figures are final
  // The sound the device has played, in ms of the timeline (-1 before it starts).
  std::atomic<double> playedMs{-1};
};

// Sparse FNV-1a over the luma plane: neighbouring pictures of the clips
// differ in their grain, so any two pictures differ here.
uint64_t Fingerprint(const KST_DISPLAY_INFOR* f) {
  uint64_t h = 1469598103934665603ull;
  const uint32_t luma = std::min(f->length, f->width * f->height);
  for (uint32_t i = 0; i < luma; i += 61) h = (h ^ f->data[i]) * 1099511628211ull;
  return h;
}

void OnDisplay(KST_DISPLAY_INFOR* frame, void* user) {
  auto* r = static_cast<Recorder*>(user);
  if (r->ended || !frame || !frame->data) return;
  const Draw d{Clock::now(), Fingerprint(frame)};
  std::lock_guard<std::mutex> hold(r->lock);
  r->draws.push_back(d);
}

struct SoundResult {
  uint32_t underruns = 0;   // times the queue ran dry while the device wanted sound
  double starvedMs = 0;     // sound the device lacked, in ms
  uint64_t taken = 0;       // bytes the stage queued
  uint32_t bytesPerSecond = 0;
};

// Drains the recording queue in real time from the first queued block until
// told to quit; counts until the end of the edit (or until the timeline's
// length has been played), then sets counted.
void DeviceLoop(Recorder* r, uint32_t totalMs, SoundResult* out) {
  bool started = false, starved = false;
  Clock::time_point t0;
  uint64_t consumed = 0;
  while (!r->quit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SVK_RECORD_STATS s{};
    SVK_RecordStats(&s);
    const uint32_t align = s.format.blockAlign ? s.format.blockAlign : 1;
    const uint64_t bps = uint64_t{s.format.sampleRate} * align;
    const bool counting = !r->counted;
    if (!started && s.bytes > 0 && bps > 0) {
      started = true;
      t0 = Clock::now();
      out->bytesPerSecond = static_cast<uint32_t>(bps);
    }
    const uint64_t due =
        started ? static_cast<uint64_t>(std::chrono::duration<double>(Clock::now() - t0).count() * bps) / align * align
                : 0;
    if (counting && (r->ended || (started && due >= uint64_t{totalMs} * bps / 1000))) {
      out->taken = s.bytes;
      r->counted = true;
      continue;
    }
    if (!started) continue;
    const uint64_t want = due - consumed;
    if (counting && want > s.queued) {
      if (!starved) ++out->underruns;
      starved = true;
      out->starvedMs += (want - s.queued) * 1000.0 / bps;
    } else {
      starved = false;
    }
    SVK_RecordDrain(static_cast<uint32_t>(want));
    consumed = due;
    r->playedMs = consumed * 1000.0 / bps;
  }
}

void PrintLoad(const char* when) {
  double load[3] = {-1, -1, -1};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = -1;
    std::fclose(f);
  }
  std::printf("load %s: %.2f %.2f %.2f (%u cores)\n", when, load[0], load[1], load[2],
              std::thread::hardware_concurrency());
}

// One clip cut to clipMs with its own sound; the timeline's length in ms, 0
// when the slice is refused.
uint32_t BuildOneClipTimeline(CEditEngine& engine, char* clip, uint32_t clipMs) {
  KST_VIDEO_SLICE_INFOR v{};
  v.path = clip;
  v.duration = clipMs;
  v.volume = 128;
  v.transition = KST_TRANSITION_NONE;
  KST_SLICE_INFOR s{KST_SLICE_VIDEO, &v};
  if (engine.InsertSlice(0, -1, &s) != KST_OK) {
    std::fprintf(stderr, "cannot insert %s\n", clip);
    return 0;
  }
  engine.UpdateOutputFormat();
  return engine.Track(KST_SLICE_VIDEO)->GetTotal();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 3) {
    std::fprintf(stderr, "usage: %s clip-a clip-b music.mp3 seconds-of-each-clip\n       %s clip seconds\n", argv[0],
                 argv[0]);
    return 2;
  }
  const uint32_t clipMs = static_cast<uint32_t>(std::atof(argv[argc - 1]) * 1000);
  // The sound queue answers full above a quarter of a second, as the device does.
  RecordingBackends backends(kWindow, 0);
  CEditEngine engine;
  if (engine.Init() != KST_OK) return 1;
  const uint32_t total = argc == 5 ? BuildBenchTimeline(engine, argv[1], argv[2], argv[3], clipMs)
                                   : BuildOneClipTimeline(engine, argv[1], clipMs);
  if (total == 0) return 1;

  Recorder rec;
  rec.draws.reserve(1u << 16);
  SoundResult sound;
  if (engine.SetPlayWindow(0, kWindow) != KST_OK || engine.SetDisplayCallback(OnDisplay, &rec) != KST_OK ||
      engine.SetPlayEndCallback([](void* user) { static_cast<Recorder*>(user)->ended = true; }, &rec) != KST_OK) {
    std::fprintf(stderr, "cannot wire the preview output\n");
    return 1;
  }
  PrintLoad("before");
  std::thread device(DeviceLoop, &rec, total, &sound);
  const auto start = Clock::now();
  if (engine.Play() != KST_OK) {
    std::fprintf(stderr, "cannot play\n");
    rec.ended = rec.quit = true;
    device.join();
    return 1;
  }
  // Twice the timeline's length at most: a stage that cannot keep up still ends.
  std::vector<double> behindMs;  // the picture shown against the sound played, each sample
  while (!rec.ended && Clock::now() - start < std::chrono::milliseconds(2 * total + 10000)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double played = rec.playedMs;
    KST_PLAY_POSITION position{};
    if (played < 0 || played > total || engine.GetPlayPosition(&position) != KST_OK) continue;
    behindMs.push_back(played - position.time);
  }
  const bool reachedEnd = rec.ended;
  rec.ended = true;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  while (!rec.counted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  engine.Stop();

  std::vector<Draw> draws;
  {
    std::lock_guard<std::mutex> hold(rec.lock);
    draws = rec.draws;
  }
  std::vector<Clock::time_point> fresh;  // when each new picture was first drawn
  for (size_t i = 0; i < draws.size(); ++i) {
    if (i == 0 || draws[i].fingerprint != draws[i - 1].fingerprint) fresh.push_back(draws[i].at);
  }
  const uint32_t slots = total * 30 / 1000;
  const double period = 1.0 / 30;
  uint32_t repeated = 0, dropped = 0;
  std::map<uint32_t, uint32_t> dropsBySecond;  // second of the timeline: pictures dropped in it
  double maxLateMs = 0;
  std::vector<double> lateMs;  // each new picture's lateness against the schedule
  if (!fresh.empty()) {
    const Clock::time_point t0 = fresh[0];
    auto at = [&](double s) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    std::vector<bool> seen(slots, false);
    int64_t before = -1;
    size_t next = 0;
    for (uint32_t k = 0; k < slots; ++k) {
      const Clock::time_point sample = at((k + 0.5) * period);
      while (next < fresh.size() && fresh[next] <= sample) ++next;
      const int64_t shown = static_cast<int64_t>(next) - 1;
      if (k > 0 && shown == before) ++repeated;
      if (shown >= 0 && shown < slots) seen[shown] = true;
      before = shown;
    }
    dropped = static_cast<uint32_t>(std::count(seen.begin(), seen.end(), false));
    for (uint32_t k = 0; k < slots; ++k) {
      if (!seen[k]) ++dropsBySecond[k / 30];
    }
    for (size_t i = 0; i < fresh.size() && i < slots; ++i) {
      const double late = std::chrono::duration<double, std::milli>(fresh[i] - at(i * period)).count();
      maxLateMs = std::max(maxLateMs, late);
      lateMs.push_back(late);
    }
    std::sort(lateMs.begin(), lateMs.end());
  }
  const double expectedSound = total / 1000.0 * sound.bytesPerSecond;
  std::printf("timeline %.1f s played in %.2f s%s: %zu pictures drawn, %zu new of %u scheduled; "
              "against 30 fps: %u dropped (%.2f a second of the timeline), %u repeated, latest %.0f ms behind; "
              "sound: %u underruns, %.0f ms missing, %.1f%% of the timeline's sound queued\n",
              total / 1000.0, wall, reachedEnd ? "" : " (no end reached)", draws.size(), fresh.size(), slots,
              dropped, total > 0 ? dropped * 1000.0 / total : 0.0, repeated, maxLateMs, sound.underruns,
              sound.starvedMs,
              expectedSound > 0 ? 100.0 * sound.taken / expectedSound : 0.0);
  if (!lateMs.empty()) {
    // The spread of the lateness: a picture more than half a slot late is dropped.
    auto pct = [&](double p) { return lateMs[static_cast<size_t>(p * (lateMs.size() - 1))]; };
    std::printf("lateness of the new pictures: median %.1f ms, 90%% %.1f ms, 99%% %.1f ms\n", pct(0.5), pct(0.9),
                pct(0.99));
  }
  if (!behindMs.empty()) {
    std::sort(behindMs.begin(), behindMs.end());
    auto pct = [&](double p) { return behindMs[static_cast<size_t>(p * (behindMs.size() - 1))]; };
    std::printf("picture shown behind the sound played (%zu samples): median %.0f ms, 99%% %.0f ms, largest %.0f ms\n",
                behindMs.size(), pct(0.5), pct(0.99), behindMs.back());
  }
  if (!dropsBySecond.empty()) {
    std::printf("dropped pictures by second of the timeline:");
    for (const auto& d : dropsBySecond) std::printf(" %us:%u", d.first, d.second);
    std::printf("\n");
  }
  PrintLoad("after");
  std::fflush(stdout);
  engine.Teardown();
  rec.quit = true;
  device.join();
  return reachedEnd ? 0 : 1;
}
