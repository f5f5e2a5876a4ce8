#include "bench_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "session/x264_adapter.h"
#include "studio_test.h"

namespace {

bool NonEmpty(const std::string& path) {
  std::error_code failed;
  return std::filesystem::file_size(path, failed) > 0 && !failed;
}

std::string Size(const BenchInput& in) { return std::to_string(in.width) + "x" + std::to_string(in.height); }

}  // namespace

bool MakeBenchInput(BenchInput* in, const std::string& dir) {
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  const std::string name = Size(*in) + "_" + std::to_string(in->rate) + "_" + std::to_string(in->frames);
  in->yuv = dir + "/in_" + name + ".yuv";
  in->pcm = dir + "/in_" + name + ".pcm";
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

BenchReader::BenchReader(const BenchInput& in)
    : video_(in.yuv, std::ios::binary),
      audio_(in.pcm, std::ios::binary),
      luma_(size_t(in.width) * in.height),
      i420_(luma_ * 3 / 2),
      yv12_(luma_ * 3 / 2),
      block_(size_t(in.sampleRate / in.rate) * 2) {}

bool BenchReader::NextPicture() {
  if (!video_.read(reinterpret_cast<char*>(i420_.data()), static_cast<std::streamsize>(i420_.size()))) return false;
  // The library takes Y, V, U.
  std::copy(i420_.begin(), i420_.begin() + luma_, yv12_.begin());
  std::copy(i420_.begin() + luma_ * 5 / 4, i420_.end(), yv12_.begin() + luma_);
  std::copy(i420_.begin() + luma_, i420_.begin() + luma_ * 5 / 4, yv12_.begin() + luma_ * 5 / 4);
  return true;
}

bool BenchReader::NextSoundBlock() {
  return static_cast<bool>(audio_.read(reinterpret_cast<char*>(block_.data()), static_cast<std::streamsize>(block_.size())));
}

std::string ExportX264Params() {
  // The x264 settings of the export (low delay): x264's defaults with
  // average bit rate, key interval 25, no look-ahead, no B frames, sliced
  // threads, no macroblock tree, constant frame rate input.
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(),
                                                 static_cast<unsigned>(kX264MaxSliceThreads)));
  return "keyint=25:bframes=0:b-pyramid=none:rc-lookahead=0:sync-lookahead=0:"
         "sliced-threads=1:mbtree=0:force-cfr=1:threads=" + std::to_string(threads);
}

double FfmpegBenchmarkSeconds(const std::vector<std::string>& args) {
  std::string err;
  if (studio_test::RunProgram(args, nullptr, &err) != 0) return -1;
  const size_t at = err.rfind("rtime=");
  if (at == std::string::npos) return -1;
  return std::atof(err.c_str() + at + 6);
}

double EncodeWithFfmpeg(const BenchInput& in, uint32_t videoKbps, uint32_t audioBps, const std::string& out) {
  const std::string params = ExportX264Params();
  const std::vector<std::string> args = {
      "ffmpeg", "-nostdin", "-y", "-hide_banner", "-benchmark", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", Size(in),
      "-r", std::to_string(in.rate), "-i", in.yuv, "-f", "s16le", "-ar", std::to_string(in.sampleRate), "-ac", "1",
      "-i", in.pcm, "-c:v", "libx264", "-b:v", std::to_string(videoKbps) + "k", "-x264-params", params,
      "-c:a", "aac", "-b:a", std::to_string(audioBps / 1000) + "k", "-shortest", out};
  return FfmpegBenchmarkSeconds(args);
}
