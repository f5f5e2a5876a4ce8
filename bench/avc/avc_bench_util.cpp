#include "avc_bench_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "avc_file_decoder.h"
#include "studio_cpu.h"

extern char** environ;

std::vector<uint8_t> AvcBench_ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s (make the benchmark's streams first)\n", path.c_str());
    std::exit(1);
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double AvcBench_TimeOurs(const std::vector<uint8_t>& stream, int threads, bool plain, size_t pictures) {
  AvcFileOptions o;
  o.threads = threads;
  o.digest = false;
  o.tierMask = plain ? 0u : uint32_t{STUDIO_CPU_ALL};
  const auto t0 = std::chrono::steady_clock::now();
  const AvcFileResult r = AvcFile_Decode(stream, o);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!r.error.empty() || r.pictures.size() != pictures) {
    std::fprintf(stderr, "the stream does not decode (%s)\n", r.error.c_str());
    std::exit(1);
  }
  return ms;
}

namespace {

// Runs args[0] (looked up in PATH) with its standard error read into *err
// when err is given, else sent to /dev/null with its standard output.
// Returns the wall-clock milliseconds from the start to the end of the
// process; exits when it cannot start or fails.
double RunProcess(std::vector<std::string> args, std::string* err) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  const auto t0 = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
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
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  if (err) *err = out;
  return ms;
}

}  // namespace

double AvcBench_TimeFfmpeg(const std::string& path, int threads) {
  std::string err;
  RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", std::to_string(threads), "-i", path, "-f",
              "null", "-"},
             &err);
  const size_t at = err.find("rtime=");
  if (at == std::string::npos) {
    std::fprintf(stderr, "ffmpeg failed on %s\n", path.c_str());
    std::exit(1);
  }
  return 1000.0 * std::atof(err.c_str() + at + 6);
}

double AvcBench_TimeFfmpegProcess(const std::string& path, int threads) {
  return RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-threads", std::to_string(threads),
                     "-i", path, "-f", "null", "-"},
                    nullptr);
}

double AvcBench_TimeGrvdecProcess(const std::string& grvdec, const std::string& path, int threads) {
  return RunProcess({grvdec, "--threads", std::to_string(threads), "--no-md5", path}, nullptr);
}

double AvcBench_Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
