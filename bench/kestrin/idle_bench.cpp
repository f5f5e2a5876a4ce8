// Wake-ups of an idle engine: the context switches of every thread of the
// process but the main one (read from /proc/self/task/*/status, so the figure
// counts what the kernel saw, whatever the engine counts itself) over an
// observation window, per second. Three idle shapes: a handle with an empty
// timeline, a handle with a clip that is paused after a second of play, and
// the same handle stopped.
//   kestrin_idle_bench [clip.mp4] [seconds to observe (3)]
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "edit_engine.h"
#include "tests/recording_backends.h"

namespace {

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x3a00009});

// Context switches of every thread but the calling one, and how many threads.
uint64_t OtherThreadSwitches(int* threads) {
  const std::string self = std::to_string(gettid());
  uint64_t sum = 0;
  *threads = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    ++*threads;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long n = 0;
      if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &n) == 1 ||
          std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &n) == 1) {
        sum += n;
      }
    }
    std::fclose(f);
  }
  closedir(dir);
  return sum;
}

void Observe(const char* what, double seconds) {
  // Let what the last call started settle first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int threads = 0;
  const uint64_t before = OtherThreadSwitches(&threads);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  int after_threads = 0;
  const uint64_t after = OtherThreadSwitches(&after_threads);
  std::printf("%-28s %2d threads, %8.1f wake-ups a second\n", what, after_threads,
              static_cast<double>(after - before) / seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* clip = argc > 1 ? argv[1] : nullptr;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  RecordingBackends backends(kWindow, 0);
  CEditEngine engine;
  if (engine.Init() != KST_OK) {
    std::fprintf(stderr, "cannot build the engine\n");
    return 1;
  }
  Observe("empty timeline:", seconds);
  if (!clip) return 0;
  KST_VIDEO_SLICE_INFOR v{};
  v.path = const_cast<char*>(clip);
  v.duration = 1500;  // within the shortest test clip
  v.volume = 128;
  KST_SLICE_INFOR s{KST_SLICE_VIDEO, &v};
  if (engine.InsertSlice(0, -1, &s) != KST_OK || engine.UpdateOutputFormat() != KST_OK ||
      engine.SetPlayWindow(0, kWindow) != KST_OK) {
    std::fprintf(stderr, "cannot put %s on the timeline\n", clip);
    return 1;
  }
  // The recording sound queue is drained by nobody: a quarter of a second
  // goes in, which is all that play needs before the pause.
  if (engine.Play() != KST_OK) {
    std::fprintf(stderr, "cannot play\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  engine.Pause(1);
  Observe("paused with a clip:", seconds);
  engine.Stop();
  Observe("stopped with a clip:", seconds);
  engine.Teardown();
  return 0;
}
