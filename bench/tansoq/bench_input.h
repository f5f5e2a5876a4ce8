// What the Tansoq benchmarks share: the raw input both encoders read (a moving
// test pattern and a tone, made once with ffmpeg), reading it picture by
// picture in the library's Y, V, U order, and the timed ffmpeg encode with
// libx264 under the export's x264 settings.
#ifndef BENCH_TANSOQ_BENCH_INPUT_H
#define BENCH_TANSOQ_BENCH_INPUT_H

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

struct BenchInput {
  uint32_t width = 1920, height = 1080, rate = 25, frames = 250;
  uint32_t sampleRate = 44100;  // mono 16-bit
  std::string yuv, pcm;         // filled by MakeBenchInput
};

// Makes the input files in dir unless they are there already, and warms the
// page cache with them. False (with a message) when ffmpeg fails.
bool MakeBenchInput(BenchInput* in, const std::string& dir);

// Reads the input picture by picture and its sound in blocks of one frame's
// duration.
class BenchReader {
 public:
  explicit BenchReader(const BenchInput& in);
  // The next picture in Y, V, U plane order; false at the end.
  bool NextPicture();
  // The sound block of the picture just read; false at the end of the sound.
  bool NextSoundBlock();
  std::vector<uint8_t>& picture() { return yv12_; }
  std::vector<uint8_t>& sound() { return block_; }

 private:
  std::ifstream video_, audio_;
  size_t luma_;
  std::vector<uint8_t> i420_, yv12_, block_;
};

// The -x264-params text of the export's x264 settings (low delay).
std::string ExportX264Params();

// Wall and processor (user + system) seconds of one timed piece of work; -1
// where it failed.
struct BenchTimes {
  double wall = -1, cpu = -1;
};

// Runs ffmpeg with args, which must hold -benchmark; the times of its run
// after start-up (the encoders opened, every input read, encoded and written)
// as that option reports them (rtime, utime + stime), -1 on failure.
BenchTimes FfmpegBenchmarkTimes(const std::vector<std::string>& args);

// The processor seconds (user + system, every thread) this process used so far.
double ProcessCpuSeconds();

// The wall and processor seconds since the two readings.
BenchTimes TimesSince(std::chrono::steady_clock::time_point start, double cpuStart);

// The median of the values (the mean of the middle two for an even count).
double Median(std::vector<double> v);

// Prints the machine's load averages and core count, saying when.
void PrintLoad(const char* when);

// "width,height,frames" of a movie's first picture stream as ffprobe counts
// them; empty when ffprobe cannot read it.
std::string ProbeVideo(const std::string& movie);

// True when the movie's first picture stream holds `frames` pictures of
// width x height; otherwise says what it holds and returns false.
bool MovieIs(const std::string& movie, uint32_t width, uint32_t height, uint32_t frames);

// The medians over the pairs that RunPairs ran.
struct PairMedians {
  double oursWall = 0, oursCpu = 0, peerWall = 0, peerCpu = 0;
  double speed = 0, cpuSpeed = 0;  // the pairs' peer time / ours (above 1 = ours faster)
};

// Runs our work and the peer's `pairs` times, in pairs whose order alternates
// (ours first in even pairs), printing each pair and the load before and
// after; `check` (may be empty) judges our output after each of our runs.
// False, with a message, when a run fails (a time below 0) or a check does.
bool RunPairs(int pairs, const std::function<BenchTimes()>& ours, const std::function<BenchTimes()>& peer,
              const std::function<bool()>& check, PairMedians* medians);

// Encodes the input with ffmpeg (libx264 with the export's low-delay x264
// settings, AAC) into out; the times of its run after start-up as its
// -benchmark option reports them, -1 on failure.
BenchTimes EncodeWithFfmpeg(const BenchInput& in, uint32_t videoKbps, uint32_t audioBps, const std::string& out);

inline double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

#endif  // BENCH_TANSOQ_BENCH_INPUT_H
