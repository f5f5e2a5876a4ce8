// The engine's whole export (decode, compose, encode, mux) of a timeline of two
// clips joined end to end through the KST_ functions, beside one ffmpeg filter
// graph doing the same work: decoding both clips, cutting each to its length
// on the timeline, joining them (concat, as the timeline has no transition
// between them), at the export's 30 frames per second, and encoding with
// libx264 under the export's x264 settings and bit rate and AAC mono at the
// export's rate. Both are timed without process start-up ("in process": ours
// from KST_Mux_Start to the finished movie, ffmpeg's run as its -benchmark
// option reports it). The two run in pairs whose order alternates (ours
// first, then ffmpeg first, ...); prints the machine's load before and after,
// the medians of both sides' wall and processor times and the speed: the
// median of the pairs' ffmpeg time / ours (above 1 = ours faster), also for
// processor time. A failed export or ffmpeg run fails the benchmark.
//   kestrin_export_bench <clip a> <clip b> <seconds of each clip> <work folder> [pairs (3)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_input.h"
#include "kestrin.h"
#include "studio_test.h"

namespace {

constexpr uint32_t kAudioBps = 64000;  // the export's AAC rate

BenchTimes ExportOurs(char** clips, uint32_t clipMs, const std::string& out) {
  BenchTimes times;
  KST_HANDLE h = KST_Sys_CreateHandle();
  if (!h) return times;
  for (int i = 0; i < 2; ++i) {
    KST_VIDEO_SLICE_INFOR v{};
    v.path = clips[i];
    v.duration = clipMs;
    v.volume = 128;
    KST_SLICE_INFOR s{KST_SLICE_VIDEO, &v};
    if (KST_Edt_InsertSlice(h, 0, -1, &s) != KST_OK) {
      std::fprintf(stderr, "cannot insert %s\n", clips[i]);
      KST_Sys_DestroyHandle(h);
      return times;
    }
  }
  KST_Edt_Stop(h);
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  uint32_t r = KST_Mux_Start(h, out.c_str(), 0);
  float progress = 0;
  while (r == KST_OK && progress < 1.0f) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r = KST_Mux_GetProgress(h, &progress);
  }
  const double seconds = SecondsSince(start);
  KST_Mux_Stop(h, 0);
  const double cpu = ProcessCpuSeconds() - cpuStart;
  KST_Sys_DestroyHandle(h);
  if (r != KST_OK) {
    std::fprintf(stderr, "export failed: %u\n", r);
    return times;
  }
  times.wall = seconds;
  times.cpu = cpu;
  return times;
}

// Size, frame rate and sample rate of the exported movie, for the raw input.
bool Describe(const std::string& movie, BenchInput* in) {
  std::string out;
  if (studio_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=width,height,sample_rate",
                               "-of", "default=nw=1", movie},
                              &out) != 0) {
    return false;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const uint32_t value = static_cast<uint32_t>(std::atoi(line.c_str() + eq + 1));
    const std::string key = line.substr(0, eq);
    if (key == "width") in->width = value;
    if (key == "height") in->height = value;
    if (key == "sample_rate") in->sampleRate = value;
  }
  in->rate = 30;
  return in->width && in->height && in->sampleRate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s clip-a clip-b seconds-of-each-clip work-folder [pairs]\n", argv[0]);
    return 2;
  }
  const uint32_t clipMs = static_cast<uint32_t>(std::atof(argv[3]) * 1000);
  const std::string dir = argv[4];
  const int pairs = argc == 6 ? std::max(1, std::atoi(argv[5])) : 3;
  const std::string ours = dir + "/export_ours.mp4", theirs = dir + "/export_ffmpeg.mp4";
  // A first export of ours tells the movie's size and sound rate, which the
  // ffmpeg graph takes; it is not counted.
  if (ExportOurs(argv + 1, clipMs, ours).wall < 0) return 1;
  BenchInput in;
  if (!Describe(ours, &in)) {
    std::fprintf(stderr, "cannot read %s\n", ours.c_str());
    return 1;
  }
  const uint32_t kbits = in.width * in.height >= 1920u * 1080u ? 5120 : 3584;  // the export's video rate
  const std::string cut = "trim=duration=" + std::string(argv[3]) + ",setpts=PTS-STARTPTS";
  const std::string acut = "atrim=duration=" + std::string(argv[3]) + ",asetpts=PTS-STARTPTS";
  const std::string size = std::to_string(in.width) + ":" + std::to_string(in.height);
  const std::string graph = "[0:v]" + cut + ",fps=30,scale=" + size + "[v0];[1:v]" + cut + ",fps=30,scale=" + size +
                            "[v1];[0:a]" + acut + "[a0];[1:a]" + acut + "[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]";
  auto runFfmpeg = [&]() {
    return FfmpegBenchmarkTimes(
        {"ffmpeg", "-nostdin", "-y", "-hide_banner", "-benchmark", "-i", argv[1], "-i", argv[2], "-filter_complex",
         graph, "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v",
         std::to_string(kbits) + "k", "-x264-params", ExportX264Params(), "-c:a", "aac", "-b:a",
         std::to_string(kAudioBps / 1000) + "k", "-ac", "1", "-ar", std::to_string(in.sampleRate), theirs});
  };
  PairMedians m;
  if (!RunPairs(pairs, [&] { return ExportOurs(argv + 1, clipMs, ours); }, runFfmpeg, {}, &m)) return 1;
  std::printf("export of %.1f s at %ux%u, median of %d pairs: engine %.2f s (cpu %.2f s), ffmpeg "
              "decode+concat+encode graph %.2f s (cpu %.2f s), speed, in process (ffmpeg time / ours, above 1 = "
              "ours faster) %.2f, cpu %.2f\n",
              2 * clipMs / 1000.0, in.width, in.height, pairs, m.oursWall, m.oursCpu, m.peerWall, m.peerCpu, m.speed,
              m.cpuSpeed);
  return 0;
}
