// What the Tansoq benchmarks share: the raw input both encoders read (a moving
// test pattern and a tone, made once with ffmpeg), reading it picture by
// picture in the library's Y, V, U order, and the timed ffmpeg encode with
// libx264 under the export's x264 settings.
#ifndef BENCH_TANSOQ_BENCH_INPUT_H
#define BENCH_TANSOQ_BENCH_INPUT_H

#include <chrono>
#include <cstdint>
#include <fstream>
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

// Runs ffmpeg with args, which must hold -benchmark; the seconds of its run
// after start-up (the encoders opened, every input read, encoded and written)
// as that option reports them (rtime), -1 on failure.
double FfmpegBenchmarkSeconds(const std::vector<std::string>& args);

// Encodes the input with ffmpeg (libx264 with the export's low-delay x264
// settings, AAC) into out; the seconds of its run after start-up as its
// -benchmark option reports them (rtime), -1 on failure.
double EncodeWithFfmpeg(const BenchInput& in, uint32_t videoKbps, uint32_t audioBps, const std::string& out);

inline double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

#endif  // BENCH_TANSOQ_BENCH_INPUT_H
