// A time-lapse movie from a folder of camera photos: 1,000 pictures of
// 4000 x 3000 (made at run time by ffmpeg into a temporary folder) turned into
// a 1080p movie at 30 pictures a second, one frame per photo, by the engine's
// pictures-to-clip job through the KST_ functions, beside ffmpeg doing the
// same work: the JPEG series read at 30 per second, scaled to 1920 x 1080 and
// encoded with libx264 under the clip's x264 settings (the export's low-delay
// settings, at the clip's 2048 kbit/s) with the clip's silent mono AAC
// sound. Both are timed without process start-up ("in process": ours from
// KST_Mux_Start to the finished clip, wall and processor time, ffmpeg's run
// as its -benchmark option reports it). The two run in pairs whose order
// alternates; prints every pair, the load before and after, the medians of
// both sides' wall and processor seconds and photos per second, and the
// speed: the median of the pairs' ffmpeg time / ours (above 1 = ours faster),
// also for processor time. Our movie must hold every photo as a 1920 x 1080
// picture, or the benchmark fails.
//   timelapse_bench [photos (1000)] [work folder (a temporary one)] [pairs (3)]
// Run it on two free processors: taskset -c 6-7 timelapse_bench
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_input.h"
#include "kestrin.h"
#include "studio_test.h"

namespace {

constexpr uint32_t kRate = 30;

std::string Picture(const std::string& dir, uint32_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "/%04u.jpg", i + 1);
  return dir + name;
}

BenchTimes MakeOurs(const std::string& dir, uint32_t count, const std::string& out) {
  BenchTimes times;
  KST_HANDLE h = KST_Sys_CreateHandle();
  if (!h) return times;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  uint32_t r = KST_Mux_Start(h, out.c_str(), 1);
  KST_PIC_PARA para{kRate, count * 1000 / kRate, count, nullptr, nullptr, 0, {}};
  if (r == KST_OK) r = KST_Mux_SetPicPara(h, &para);
  for (uint32_t i = 0; r == KST_OK && i < count; ++i) r = KST_Mux_InputPicPath(h, Picture(dir, i).c_str());
  KST_Mux_Stop(h, 1);
  const double seconds = SecondsSince(start), cpu = ProcessCpuSeconds() - cpuStart;
  KST_Sys_DestroyHandle(h);
  if (r != KST_OK) {
    std::fprintf(stderr, "the pictures-to-clip job failed: %s\n", KST_ResultText(r));
    return times;
  }
  times.wall = seconds;
  times.cpu = cpu;
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1000;
  const int pairs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (count == 0 || count > 9999 || argc > 4 || pairs < 1) {
    std::fprintf(stderr, "usage: %s [photos 1..9999] [work folder] [pairs]\n", argv[0]);
    return 2;
  }
  studio_test::TempDir temp;
  const std::string dir = argc > 2 ? argv[2] : temp.path();
  const std::string photos = dir + "/photos";
  if (mkdir(photos.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror(photos.c_str());
    return 1;
  }
  std::string errors;
  if (access(Picture(photos, count - 1).c_str(), R_OK) != 0 &&
      studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=4000x3000:rate=30", "-frames:v", std::to_string(count),
                              "-q:v", "3", "-pix_fmt", "yuvj420p", photos + "/%04d.jpg"},
                             &errors) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the photos: %s\n", errors.c_str());
    return 1;
  }

  const std::string ours = dir + "/timelapse_ours.mp4", theirs = dir + "/timelapse_ffmpeg.mp4";
  auto runFfmpeg = [&]() {
    return FfmpegBenchmarkTimes(
        {"ffmpeg", "-nostdin", "-y", "-hide_banner", "-benchmark", "-framerate", std::to_string(kRate), "-i",
         photos + "/%04d.jpg", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-vf", "scale=1920:1080", "-c:v",
         "libx264", "-pix_fmt", "yuv420p", "-b:v", "2048k", "-x264-params", ExportX264Params(), "-c:a", "aac", "-b:a",
         "64k", "-shortest", theirs});
  };
  auto checkOurs = [&] { return MovieIs(ours, 1920, 1080, count); };
  PairMedians m;
  if (!RunPairs(pairs, [&] { return MakeOurs(photos, count, ours); }, runFfmpeg, checkOurs, &m)) return 1;
  std::printf("%u photos 4000x3000 -> 1080p%u movie, median of %d pairs; ffmpeg's movie: %s (width,height,frames)\n",
              count, kRate, pairs, ProbeVideo(theirs).c_str());
  std::printf("engine %.2f s (cpu %.2f s, %.1f photos/s), ffmpeg %.2f s (cpu %.2f s, %.1f photos/s); speed, in "
              "process (ffmpeg time / ours, above 1 = ours faster) %.2f, cpu %.2f\n",
              m.oursWall, m.oursCpu, count / m.oursWall, m.peerWall, m.peerCpu, count / m.peerWall, m.speed,
              m.cpuSpeed);
  return 0;
}
