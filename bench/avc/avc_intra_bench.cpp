// Decodes an all-intra H.264 stream with the studio's decoder and with ffmpeg
// (its own H.264 decoder, same thread count) in one run, and prints both
// times and their ratio.
//
// Run it from the release build, after the media set was made there:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=ON
//   ninja -C build/release avc_intra_bench
//   tests/media/make-media.sh build/release/media
//   build/release/bench/avc_intra_bench [stream.264] [--copies=N] [--runs=N] [--threads=N]
//
// The stream is repeated --copies times (default 10) into one temporary file,
// so each run decodes that many pictures in one go. Our time covers sizing,
// creating and closing the decoder and decoding every picture into its output
// planes (the stream is in memory); ffmpeg's is the decoding loop that its
// -benchmark option reports (rtime), without its start-up.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avc_file_decoder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double TimeOurs(const std::vector<uint8_t>& stream, int threads, bool plain, size_t pictures) {
  AvcFileOptions o;
  o.threads = threads;
  o.digest = false;
  o.tierMask = plain ? 0u : 0xFFFFFFFFu;
  const auto t0 = Clock::now();
  const AvcFileResult r = AvcFile_Decode(stream, o);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!r.error.empty() || r.pictures.size() != pictures) {
    std::fprintf(stderr, "avc_intra_bench: the stream does not decode (%s)\n", r.error.c_str());
    std::exit(1);
  }
  return ms;
}

// ffmpeg's decoding time in milliseconds, from its -benchmark line.
double TimeFfmpeg(const std::string& path, int threads) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string t = std::to_string(threads);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", t, "-i",
                                   path,     "-f",           "null",     "-"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "avc_intra_bench: cannot start ffmpeg\n");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t at = out.find("rtime=");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
    std::fprintf(stderr, "avc_intra_bench: ffmpeg failed on %s\n", path.c_str());
    std::exit(1);
  }
  return 1000.0 * std::atof(out.c_str() + at + 6);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = std::string(STUDIO_MEDIA_DIR) + "/h264intra/high_1080p.264";
  int copies = 10, runs = 7, threads = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--copies=", 9) == 0) copies = std::max(1, std::atoi(argv[i] + 9));
    else if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    else if (std::strncmp(argv[i], "--threads=", 10) == 0) threads = std::clamp(std::atoi(argv[i] + 10), 1, 8);
    else path = argv[i];
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "avc_intra_bench: cannot read %s (make the media set first)\n", path.c_str());
    return 1;
  }
  const std::vector<uint8_t> once((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> stream;
  for (int i = 0; i < copies; ++i) stream.insert(stream.end(), once.begin(), once.end());
  char name[] = "/tmp/avc_intra_benchXXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || write(fd, stream.data(), stream.size()) != static_cast<ssize_t>(stream.size())) {
    std::fprintf(stderr, "avc_intra_bench: cannot write a temporary file\n");
    return 1;
  }
  close(fd);
  const size_t pictures = AvcFile_AccessUnits(stream.data(), stream.size()).size();

  // Runs alternate between the decoders so that all meet the same load on a
  // shared machine; the first of each warms caches and is not counted.
  std::vector<double> ours, plain, ffmpeg;
  for (int i = 0; i <= runs; ++i) {
    const double a = TimeOurs(stream, threads, false, pictures);
    const double b = TimeOurs(stream, threads, true, pictures);
    const double c = TimeFfmpeg(name, threads);
    if (i == 0) continue;
    ours.push_back(a);
    plain.push_back(b);
    ffmpeg.push_back(c);
  }
  unlink(name);
  const double o = Median(ours), p = Median(plain), f = Median(ffmpeg);
  std::printf("%s, %zu pictures, %d thread(s), median of %d runs\n", path.c_str(), pictures, threads, runs);
  std::printf("  ours (processor tier) %8.1f ms   %6.1f pictures/s\n", o, 1000.0 * pictures / o);
  std::printf("  ours (plain tier)     %8.1f ms   %6.1f pictures/s\n", p, 1000.0 * pictures / p);
  std::printf("  ffmpeg                %8.1f ms   %6.1f pictures/s\n", f, 1000.0 * pictures / f);
  std::printf("  ratio ours/ffmpeg: %.2f (processor tier), %.2f (plain tier)\n", o / f, p / f);
  return 0;
}
