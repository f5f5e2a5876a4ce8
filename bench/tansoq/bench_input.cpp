/*
 * Prepares raw video and sound files, times encoders on them and condenses the timings into
 * medians. MakeBenchInput has to run first, because it fills in the two paths that BenchReader and
 * EncodeWithFfmpeg open. RunPairs drives the measuring through two callbacks that return
 * BenchTimes, where a negative wall time means failure. One side's times come from clocks read
 * inside this process through TimesSince, the other's are parsed from ffmpeg's log, and both reach
 * RunPairs in the same form.
 */
#include "bench_input.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "session/x264_adapter.h"
#include "studio_test.h"

namespace {

bool NonEmpty(const std::string& path) {
  std::error_code failed;
  // On an error file_size returns the largest uintmax_t, which is above 0, so the error code has
  // to be tested as well. A missing file thus counts as empty.
  return std::filesystem::file_size(path, failed) > 0 && !failed;
}

std::string Size(const BenchInput& in) { return std::to_string(in.width) + "x" + std::to_string(in.height); }

}  // namespace

bool MakeBenchInput(BenchInput* in, const std::string& dir) {
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  // Size, rate and frame count go into the file name, so that another setting gets its own files:
  // 1920x1080_25_250 for the defaults.
  const std::string name = Size(*in) + "_" + std::to_string(in->rate) + "_" + std::to_string(in->frames);
  in->yuv = dir + "/in_" + name + ".yuv";
  in->pcm = dir + "/in_" + name + ".pcm";
  // The tone is made as long as the pictures: 250 frames at 25 per second give 10 seconds.
  const double seconds = double(in->frames) / in->rate;
  if (!NonEmpty(in->yuv) &&
      studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + Size(*in) + ":rate=" + std::to_string(in->rate),
                              "-frames:v", std::to_string(in->frames), "-pix_fmt", "yuv420p", "-f", "rawvideo",
                              in->yuv}) != 0) {
    std::fprintf(stderr, "cannot make the input pictures\n");
    return false;
  }
  if (!NonEmpty(in->pcm) &&
      studio_test::RunFfmpeg({"-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=" + std::to_string(in->sampleRate) +
                                  ":duration=" + std::to_string(seconds),
                              "-f", "s16le", "-acodec", "pcm_s16le", in->pcm}) != 0) {
    std::fprintf(stderr, "cannot make the input sound\n");
    return false;
  }
  // Warm the page cache for both encoders.
  studio_test::RunProgram({"cat", in->yuv, in->pcm});
  return true;
}

// The buffers are sized from luma_, which is declared before them and so is initialised first. A
// 1920x1080 picture has 2073600 luma bytes and 3110400 in all; 44100 Hz at 25 pictures per second
// gives 1764 samples, or 3528 bytes, per sound block.
BenchReader::BenchReader(const BenchInput& in)
    : video_(in.yuv, std::ios::binary),
      audio_(in.pcm, std::ios::binary),
      luma_(size_t(in.width) * in.height),
      i420_(luma_ * 3 / 2),
      yv12_(luma_ * 3 / 2),
      block_(size_t(in.sampleRate / in.rate) * 2) {}

bool BenchReader::NextPicture() {
  // A short read sets the stream's fail state, so a cut-off last picture ends the input instead of
  // being handed out.
  if (!video_.read(reinterpret_cast<char*>(i420_.data()), static_cast<std::streamsize>(i420_.size()))) return false;
  // The library takes Y, V, U.
  std::copy(i420_.begin(), i420_.begin() + luma_, yv12_.begin());
  // In I420 the U plane starts at luma_ and the V plane at luma_ * 5 / 4; the two trade places
  // here.
  std::copy(i420_.begin() + luma_ * 5 / 4, i420_.end(), yv12_.begin() + luma_);
  std::copy(i420_.begin() + luma_, i420_.begin() + luma_ * 5 / 4, yv12_.begin() + luma_ * 5 / 4);
  return true;
}

bool BenchReader::NextSoundBlock() {
  return static_cast<bool>(audio_.read(reinterpret_cast<char*>(block_.data()), static_cast<std::streamsize>(block_.size())));
}

// hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
std::string ExportX264Params() {
  // The x264 settings of the export (low delay): x264's defaults with
  // average bit rate, key interval 25, no look-ahead, no B frames, sliced
  // threads, no macroblock tree, constant frame rate input.
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(),
                                                 static_cast<unsigned>(kX264MaxSliceThreads)));
  return "keyint=25:bframes=0:b-pyramid=none:rc-lookahead=0:sync-lookahead=0:"
         "sliced-threads=1:mbtree=0:force-cfr=1:threads=" + std::to_string(threads);
}

BenchTimes FfmpegBenchmarkTimes(const std::vector<std::string>& args) {
  BenchTimes times;
  std::string err;
  if (studio_test::RunProgram(args, nullptr, &err) != 0) return times;
  // The search runs from the end of the log, so the last occurrence of each label counts. Each
  // label is 6 characters long and atof stops at the unit after the number: utime=1.500s
  // stime=0.250s rtime=0.900s gives wall 0.9 and cpu 1.75.
  const size_t user = err.rfind("utime="), system = err.rfind("stime="), real = err.rfind("rtime=");
  if (user == std::string::npos || system == std::string::npos || real == std::string::npos) return times;
  times.wall = std::atof(err.c_str() + real + 6);
  times.cpu = std::atof(err.c_str() + user + 6) + std::atof(err.c_str() + system + 6);
  return times;
}

double ProcessCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

BenchTimes TimesSince(std::chrono::steady_clock::time_point start, double cpuStart) {
  BenchTimes times;
  times.wall = SecondsSince(start);
  // This covers all threads, so it can exceed the wall time.
  times.cpu = ProcessCpuSeconds() - cpuStart;
  return times;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // The values 1, 2, 4, 9 give (2 + 4) / 2 = 3.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    // Loads of -1 mean the file did not parse; zeros remain when it could not be opened.
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = -1;
    std::fclose(f);
  }
  std::printf("load %s: %.2f %.2f %.2f (%u cores)\n", when, load[0], load[1], load[2],
              std::thread::hardware_concurrency());
}

// Raw files carry no header, so the format, size and rate options must stand before the -i they
// describe. The -y lets each pair overwrite the last pair's movie.
BenchTimes EncodeWithFfmpeg(const BenchInput& in, uint32_t videoKbps, uint32_t audioBps, const std::string& out) {
  const std::string params = ExportX264Params();
  const std::vector<std::string> args = {
      "ffmpeg", "-nostdin", "-y", "-hide_banner", "-benchmark", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", Size(in),
      "-r", std::to_string(in.rate), "-i", in.yuv, "-f", "s16le", "-ar", std::to_string(in.sampleRate), "-ac", "1",
      "-i", in.pcm, "-c:v", "libx264", "-b:v", std::to_string(videoKbps) + "k", "-x264-params", params,
      "-c:a", "aac", "-b:a", std::to_string(audioBps / 1000) + "k", "-shortest", out};
  return FfmpegBenchmarkTimes(args);
}

std::string ProbeVideo(const std::string& movie) {
  std::string out;
  if (studio_test::RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                               "stream=width,height,nb_read_packets", "-of", "csv=p=0", movie},
                              &out) != 0) {
    return "";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool MovieIs(const std::string& movie, uint32_t width, uint32_t height, uint32_t frames) {
  const std::string expected = std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(frames);
  // A failed probe yields an empty string, which never equals the expected text.
  const std::string made = ProbeVideo(movie);
  if (made == expected) return true;
  std::fprintf(stderr, "%s is %s (width,height,frames), not %s\n", movie.c_str(), made.c_str(), expected.c_str());
  return false;
}

bool RunPairs(int pairs, const std::function<BenchTimes()>& ours, const std::function<BenchTimes()>& peer,
              const std::function<bool()>& check, PairMedians* medians) {
  std::vector<double> oursWall, oursCpu, peerWall, peerCpu, speed, cpuSpeed;
  PrintLoad("before");
  for (int p = 0; p < pairs; ++p) {
    BenchTimes o, t;
    if (p % 2 == 0) {
      o = ours();
      // The second run is skipped once the first has failed, and its times stay at -1.
      if (o.wall >= 0) t = peer();
    } else {
      t = peer();
      if (t.wall >= 0) o = ours();
    }
    if (o.wall < 0 || t.wall < 0) {
      std::fprintf(stderr, "pair %d: %s run failed\n", p, o.wall < 0 ? "our" : "the peer's");
      return false;
    }
    // A rejected movie ends the whole series before this pair's times are recorded.
    if (check && !check()) return false;
    std::printf("  pair %d (%s first): ours %.2f s (cpu %.2f s), peer %.2f s (cpu %.2f s)\n", p,
                p % 2 == 0 ? "ours" : "peer", o.wall, o.cpu, t.wall, t.cpu);
    oursWall.push_back(o.wall);
    oursCpu.push_back(o.cpu);
    peerWall.push_back(t.wall);
    peerCpu.push_back(t.cpu);
    // The ratio is taken within each pair, and the median is later taken over these ratios: 3 s
    // for the peer against 2 s for ours gives 1.5.
    speed.push_back(t.wall / o.wall);
    cpuSpeed.push_back(o.cpu > 0 ? t.cpu / o.cpu : 0);
  }
  PrintLoad("after");
  *medians = PairMedians{Median(oursWall), Median(oursCpu), Median(peerWall), Median(peerCpu),
                         Median(speed),    Median(cpuSpeed)};
  return true;
}
