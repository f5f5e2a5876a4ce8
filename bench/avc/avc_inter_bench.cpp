// Decodes H.264 streams with P and B pictures (the 1080p camera-like streams
// that avc_inter_bench.sh makes) with the studio's decoder, plain and
// processor tiers, and with ffmpeg's H.264 decoder, for 1 and 4 threads
// against ffmpeg's -threads 1 and -threads 4, in one run; prints pictures per
// second and the speed: ffmpeg's time / ours (above 1 = ours faster).
//
//   avc_inter_bench [--runs=N] [--threads=1,4] [--process] stream.264...
//
// Runs alternate between the decoders so that all meet the same load on a
// shared machine; the first round warms caches and is not counted; the
// figures are medians. By default both are timed without start-up ("in
// process"): our time covers sizing, creating and closing the decoder and
// decoding every picture (the stream is in memory, its access units copied out
// before the clock starts); ffmpeg's is the decoding loop its -benchmark option
// reports.
// With --process both are timed as whole processes instead, start-up and
// reading the file included: grvdec --no-md5 (next to this program, in
// <build>/bench) against ffmpeg decoding to its null output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avc_bench_util.h"
#include "avc_file_decoder.h"

namespace {

struct Row {
  int threads;
  std::vector<double> ours, plain, ffmpeg;
};

std::vector<Row> Rows(const std::vector<int>& threadCounts) {
  std::vector<Row> rows;
  for (int t : threadCounts) rows.push_back(Row{t, {}, {}, {}});
  return rows;
}

void BenchProcesses(const std::string& grvdec, const std::string& path, const std::vector<int>& threadCounts,
                    int runs) {
  const std::vector<uint8_t> stream = AvcBench_ReadFile(path);
  const size_t pictures = AvcFile_AccessUnits(stream.data(), stream.size()).size();
  std::vector<Row> rows = Rows(threadCounts);
  for (int i = 0; i <= runs; ++i) {
    for (Row& r : rows) {
      // Which goes first alternates, so neither always meets the other's
      // leftovers in the caches and the scheduler.
      double a, c;
      if (i % 2 == 0) {
        a = AvcBench_TimeGrvdecProcess(grvdec, path, r.threads);
        c = AvcBench_TimeFfmpegProcess(path, r.threads);
      } else {
        c = AvcBench_TimeFfmpegProcess(path, r.threads);
        a = AvcBench_TimeGrvdecProcess(grvdec, path, r.threads);
      }
      if (i == 0) continue;
      r.ours.push_back(a);
      r.ffmpeg.push_back(c);
    }
  }
  std::printf("%s: %zu pictures, %.1f MB, whole processes, median of %d runs\n", path.c_str(), pictures,
              stream.size() / 1e6, runs);
  for (const Row& r : rows) {
    const double o = 1000.0 * pictures / AvcBench_Median(r.ours);
    const double f = 1000.0 * pictures / AvcBench_Median(r.ffmpeg);
    std::printf("  %d thread(s): ours %.1f, ffmpeg %.1f pictures/s, speed, whole process (ffmpeg time / ours, above 1 = "
                "ours faster) %.2f\n",
                r.threads, o, f, o / f);
  }
  std::fflush(stdout);
}

void Bench(const std::string& path, const std::vector<int>& threadCounts, int runs) {
  const std::vector<uint8_t> stream = AvcBench_ReadFile(path);
  const size_t pictures = AvcFile_AccessUnits(stream.data(), stream.size()).size();
  std::vector<Row> rows = Rows(threadCounts);
  for (int i = 0; i <= runs; ++i) {
    for (Row& r : rows) {
      const double a = AvcBench_TimeOurs(stream, r.threads, false, pictures);
      const double b = AvcBench_TimeOurs(stream, r.threads, true, pictures);
      const double c = AvcBench_TimeFfmpeg(path, r.threads);
      if (i == 0) continue;
      r.ours.push_back(a);
      r.plain.push_back(b);
      r.ffmpeg.push_back(c);
    }
  }
  std::printf("%s: %zu pictures, %.1f MB, median of %d runs\n", path.c_str(), pictures, stream.size() / 1e6, runs);
  for (const Row& r : rows) {
    const double o = 1000.0 * pictures / AvcBench_Median(r.ours);
    const double p = 1000.0 * pictures / AvcBench_Median(r.plain);
    const double f = 1000.0 * pictures / AvcBench_Median(r.ffmpeg);
    std::printf("  %d thread(s): ours %.1f (processor tier), %.1f (plain tier), ffmpeg %.1f pictures/s\n", r.threads, o,
                p, f);
    std::printf("  %d thread(s): speed, in process (ffmpeg time / ours, above 1 = ours faster) %.2f (processor tier), "
                "%.2f (plain tier)\n",
                r.threads, o / f, p / f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool processes = false;
  std::vector<int> threads = {1, 4};
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      threads.clear();
      for (const char* p = argv[i] + 10; *p;) {
        threads.push_back(std::clamp(std::atoi(p), 1, 8));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
      }
    } else if (std::strcmp(argv[i], "--process") == 0) {
      processes = true;
    } else if (argv[i][0] == '-') {
      paths.clear();
      break;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty() || threads.empty()) {
    std::fprintf(stderr, "usage: avc_inter_bench [--runs=N] [--threads=1,4] [--process] stream.264...\n"
                         "(bench/avc/avc_inter_bench.sh makes the 1080p streams and runs this)\n");
    return 2;
  }
  std::string grvdec = argv[0];
  grvdec = grvdec.substr(0, grvdec.find_last_of('/') + 1) + "grvdec";
  for (const std::string& p : paths) {
    if (processes) {
      BenchProcesses(grvdec, p, threads, runs);
    } else {
      Bench(p, threads, runs);
    }
  }
  return 0;
}
