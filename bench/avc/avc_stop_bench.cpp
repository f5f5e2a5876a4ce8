// How long GRV_Stop and GRV_DestroyHandle take on a busy video file session:
// the studio calls them from its interface thread at every seek and slice
// change. Each trial opens a session on the MP4 file, lets it deliver a few
// pictures (the decoder is then working on the next ones), calls GRV_Stop or
// GRV_DestroyHandle and times the call; prints the percentiles of both and
// the mean time between pictures while the session ran.
//
//   avc_stop_bench [--trials=N] file.mp4...
//
// bench/avc/avc_inter_bench.sh makes 1080p and 2160p camera-like MP4 files
// (STOP=1) and runs this on them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gorvel.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  std::mutex mutex;
  std::condition_variable cv;
  int pictures = 0;
  bool ended = false;
  Clock::time_point first, last;

  static int Callback(GRV_FRAME_INFOR* info, void**, int*, void* user) {
    Run* r = static_cast<Run*>(user);
    std::lock_guard<std::mutex> g(r->mutex);
    if (!info) {
      r->ended = true;
    } else if (info->kind == GRV_FRAME_YUV420) {
      r->last = Clock::now();
      if (r->pictures++ == 0) r->first = r->last;
    }
    r->cv.notify_all();
    return 0;
  }
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void Bench(const std::string& path, int trials) {
  std::vector<double> stops, destroys, intervals;
  for (int t = 0; t < 2 * trials; ++t) {
    const bool destroy = t % 2 == 1;
    Run run;
    GRV_INPUT_PARAM p{};
    p.path = path.c_str();
    p.end = 0xFFFFFFFF;
    p.callback = &Run::Callback;
    p.user = &run;
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    if (!h || GRV_InputParam(h, &p) != GRV_OK) {
      std::fprintf(stderr, "avc_stop_bench: cannot open %s\n", path.c_str());
      std::exit(1);
    }
    // A few pictures in, varied from trial to trial so that the stop meets
    // the decoder at different points of its pipeline.
    const int wait = 4 + (t / 2) % 5;
    {
      std::unique_lock<std::mutex> g(run.mutex);
      run.cv.wait(g, [&] { return run.pictures >= wait || run.ended; });
      if (run.ended) {
        std::fprintf(stderr, "avc_stop_bench: %s ended before the stop (too short)\n", path.c_str());
        std::exit(1);
      }
      intervals.push_back(std::chrono::duration<double, std::milli>(run.last - run.first).count() / (run.pictures - 1));
    }
    const Clock::time_point t0 = Clock::now();
    if (destroy) {
      GRV_DestroyHandle(h);
    } else {
      GRV_Stop(h);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    (destroy ? destroys : stops).push_back(ms);
    if (!destroy) GRV_DestroyHandle(h);
  }
  std::printf("%s: %d trials each, %.1f ms between pictures while running\n", path.c_str(), trials,
              Percentile(intervals, 0.5));
  for (const auto& [name, v] : {std::pair<const char*, std::vector<double>&>{"GRV_Stop", stops},
                                std::pair<const char*, std::vector<double>&>{"GRV_DestroyHandle", destroys}}) {
    std::printf("  %-17s p50 %7.2f ms  p90 %7.2f ms  max %7.2f ms\n", name, Percentile(v, 0.5), Percentile(v, 0.9),
                *std::max_element(v.begin(), v.end()));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 20;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--trials=", 9) == 0) {
      trials = std::max(1, std::atoi(argv[i] + 9));
    } else if (argv[i][0] == '-') {
      paths.clear();
      break;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: avc_stop_bench [--trials=N] file.mp4...\n");
    return 2;
  }
  for (const std::string& p : paths) Bench(p, trials);
  return 0;
}
