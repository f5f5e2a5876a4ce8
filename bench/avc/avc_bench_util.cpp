#include "avc_bench_util.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "avc_file_decoder.h"
#include "studio_cpu.h"
#include "studio_test.h"

std::vector<uint8_t> AvcBench_ReadFile(const std::string& path) {
  std::vector<uint8_t> stream = studio_test::ReadBytes(path);
  if (stream.empty()) {
    std::fprintf(stderr, "cannot read %s (make the benchmark's streams first)\n", path.c_str());
    std::exit(1);
  }
  return stream;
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

// Runs args[0] (looked up in PATH), its standard error read into *err when
// err is given. Returns the wall-clock milliseconds from the start to the end
// of the process; exits when it cannot start or fails.
double RunProcess(const std::vector<std::string>& args, std::string* err) {
  const auto t0 = std::chrono::steady_clock::now();
  const int status = studio_test::RunProgram(args, nullptr, err);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (status != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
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
