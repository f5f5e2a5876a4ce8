// Decodes an all-intra H.264 stream with the studio's decoder and with ffmpeg
// (its own H.264 decoder, same thread count) in one run, and prints both
// times and the speed: ffmpeg's time / ours (above 1 = ours faster).
//
// Run it from the release build with the benchmarks, after the media set was
// made there:
//   scripts/build.sh bench
//   tests/media/make-media.sh build/release/media
//   build/release/bench/avc_intra_bench [stream.264] [--copies=N] [--runs=N] [--threads=N]
//
// The stream is repeated --copies times (default 10) into one temporary file,
// so each run decodes that many pictures in one go. Both sides are timed
// without start-up ("in process"): our time covers sizing, creating and
// closing the decoder and decoding every picture (the stream is in memory, its
// access units copied out before the clock starts); ffmpeg's is the decoding
// loop that its -benchmark option reports (rtime).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avc_bench_util.h"
#include "avc_file_decoder.h"
#include "studio_test.h"

int main(int argc, char** argv) {
  std::string path = studio_test::MediaPath("h264intra/high_1080p.264");
  int copies = 10, runs = 7, threads = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--copies=", 9) == 0) copies = std::max(1, std::atoi(argv[i] + 9));
    else if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    else if (std::strncmp(argv[i], "--threads=", 10) == 0) threads = std::clamp(std::atoi(argv[i] + 10), 1, 8);
    else path = argv[i];
  }
  const std::vector<uint8_t> once = AvcBench_ReadFile(path);
  std::vector<uint8_t> stream;
  for (int i = 0; i < copies; ++i) stream.insert(stream.end(), once.begin(), once.end());
  const studio_test::TempDir dir;
  const std::string name = dir.File("copies.264");
  if (!studio_test::WriteBytes(name, stream)) {
    std::fprintf(stderr, "avc_intra_bench: cannot write a temporary file\n");
    return 1;
  }
  const size_t pictures = AvcFile_AccessUnits(stream.data(), stream.size()).size();

  // Runs alternate between the decoders so that all meet the same load on a
  // shared machine; the first of each warms caches and is not counted.
  std::vector<double> ours, plain, ffmpeg;
  for (int i = 0; i <= runs; ++i) {
    const double a = AvcBench_TimeOurs(stream, threads, false, pictures);
    const double b = AvcBench_TimeOurs(stream, threads, true, pictures);
    const double c = AvcBench_TimeFfmpeg(name, threads);
    if (i == 0) continue;
    ours.push_back(a);
    plain.push_back(b);
    ffmpeg.push_back(c);
  }
  const double o = AvcBench_Median(ours), p = AvcBench_Median(plain), f = AvcBench_Median(ffmpeg);
  std::printf("%s, %zu pictures, %d thread(s), median of %d runs\n", path.c_str(), pictures, threads, runs);
  std::printf("  ours (processor tier) %8.1f ms   %6.1f pictures/s\n", o, 1000.0 * pictures / o);
  std::printf("  ours (plain tier)     %8.1f ms   %6.1f pictures/s\n", p, 1000.0 * pictures / p);
  std::printf("  ffmpeg                %8.1f ms   %6.1f pictures/s\n", f, 1000.0 * pictures / f);
  std::printf("  speed, in process (ffmpeg time / ours, above 1 = ours faster): %.2f (processor tier), %.2f (plain tier)\n",
              f / o, f / p);
  return 0;
}
