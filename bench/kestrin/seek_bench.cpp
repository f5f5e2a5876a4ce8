// Seek to the first shown picture from the engine's side: one clip on the
// timeline, played through the preview output into the recording display
// and sound backends, then paused; each trial asks KST_Edt_SetPlayPosition
// for a time spread over the clip (back and forth) and is timed from the
// call to the first picture the preview output draws after it (its display
// callback). Warm: the file is in the page cache and a first seek is not
// counted. Prints p50 and p90, how long the call itself held the calling
// thread, the process's CPU time per seek (every thread's, from the call to
// the next trial's: the decoding a seek asks for and what it leaves running)
// and the machine's load before and after.
//   kestrin_seek_bench [--trials=N] clip.mp4...
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kestrin.h"
#include "tests/recording_backends.h"

namespace {

using Clock = std::chrono::steady_clock;

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x3a00009});

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double CpuMs() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

double Load() {
  double load = 0;
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Draws {
  std::mutex lock;
  std::condition_variable drawn;
  uint64_t count = 0;
  Clock::time_point last;

  static void Callback(KST_DISPLAY_INFOR* frame, void* user) {
    if (!frame || !frame->data) return;
    Draws* d = static_cast<Draws*>(user);
    std::lock_guard<std::mutex> hold(d->lock);
    ++d->count;
    d->last = Clock::now();
    d->drawn.notify_all();
  }

  // Waits for a draw after the mark-th; its time, or false after 20 s.
  bool After(uint64_t mark, Clock::time_point* at) {
    std::unique_lock<std::mutex> hold(lock);
    if (!drawn.wait_for(hold, std::chrono::seconds(20), [&] { return count > mark; })) return false;
    *at = last;
    return true;
  }
  uint64_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return count;
  }
};

bool Bench(const std::string& path, int trials) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  if (!h) return false;
  KST_MEDIA_INFOR info{};
  if (KST_Edt_GetSourceMediaInfor(h, path.c_str(), &info) != KST_OK || info.duration < 2000) {
    std::fprintf(stderr, "kestrin_seek_bench: cannot probe %s\n", path.c_str());
    KST_Sys_DestroyHandle(h);
    return false;
  }
  KST_VIDEO_SLICE_INFOR v{};
  v.path = const_cast<char*>(path.c_str());
  v.duration = info.duration;
  v.volume = 128;
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
  Draws draws;
  bool ok = KST_Edt_InsertSlice(h, 0, -1, &slice) == KST_OK && KST_Edt_SetPlayWindow(h, 0, kWindow) == KST_OK &&
            KST_Edt_SetDisplayCallback(h, &Draws::Callback, &draws) == KST_OK && KST_Edt_Play(h) == KST_OK;
  Clock::time_point at;
  ok = ok && draws.After(0, &at) && KST_Edt_Pause(h, 1) == KST_OK;
  std::vector<double> shown, call;
  const double loadBefore = Load();
  double cpuFrom = 0;
  for (int i = 0; ok && i <= trials; ++i) {
    if (i == 1) cpuFrom = CpuMs();
    KST_PLAY_POSITION p{};
    p.mode = 1;
    p.time = static_cast<uint32_t>((static_cast<uint64_t>(i) * 7919 % 1000) * (info.duration - 1000) / 1000);
    const uint64_t mark = draws.Count();
    const Clock::time_point t0 = Clock::now();
    ok = KST_Edt_SetPlayPosition(h, &p) == KST_OK;
    const Clock::time_point t1 = Clock::now();
    ok = ok && draws.After(mark, &at);
    if (ok && i > 0) {
      shown.push_back(Ms(t0, at));
      call.push_back(Ms(t0, t1));
    }
  }
  const double cpu = (CpuMs() - cpuFrom) / std::max(trials, 1);
  KST_Sys_DestroyHandle(h);
  if (!ok) {
    std::fprintf(stderr, "kestrin_seek_bench: no picture after a seek in %s\n", path.c_str());
    return false;
  }
  std::printf("%s: %u ms, %d trials\n  seek to the first shown picture p50 %7.1f ms p90 %7.1f ms; "
              "KST_Edt_SetPlayPosition returned after p50 %.1f ms p90 %.1f ms\n"
              "  CPU time %.1f ms a seek; load %.1f before, %.1f after\n",
              path.c_str(), info.duration, trials, Percentile(shown, 0.5), Percentile(shown, 0.9),
              Percentile(call, 0.5), Percentile(call, 0.9), cpu, loadBefore, Load());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 20;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--trials=", 9) == 0) {
      trials = std::max(1, std::atoi(argv[i] + 9));
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: kestrin_seek_bench [--trials=N] clip.mp4...\n");
    return 2;
  }
  // A sound queue as large as a device's.
  RecordingBackends backends(kWindow, 1u << 26);
  bool ok = true;
  for (const std::string& f : files) ok = Bench(f, trials) && ok;
  return ok ? 0 : 1;
}
