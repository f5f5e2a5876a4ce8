// Encodes the same raw 1080p pictures and PCM to MP4 through Tansoq's pipeline
// and through ffmpeg with libx264 and the same x264 settings and AAC bit rate,
// in one run, and prints the speed: ffmpeg's time / ours (above 1 = ours
// faster). Both are timed without process start-up ("in process"): ours from
// opening the pipeline to its finished file, ffmpeg's run as its -benchmark
// option reports it.
//
// Usage: tansoq_transcode_bench [frames] [work folder] [pairs (3)]
// The two run in pairs whose order alternates; medians of wall and processor
// time. Our movie must hold every picture at the input's size.
// The input (a moving test pattern and a tone) is made with ffmpeg into the
// work folder first; both encoders read the same files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_input.h"
#include "testkit/pipeline_driver.h"

namespace {

constexpr uint32_t kVideoKbps = 2048, kAudioBps = 64000;  // the export settings

BenchTimes EncodeOurs(const BenchInput& in, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  PipelineSettings s;
  s.width = in.width;
  s.height = in.height;
  s.frameRate = static_cast<float>(in.rate);
  s.videoBitrate = kVideoKbps;
  s.optionMode = 1;
  s.quality = 10;
  s.channels = 1;
  s.sampleRate = in.sampleRate;
  s.audioBitrate = kAudioBps;
  PipelineDriver driver;
  if (driver.Open(s, out) != 0) return {};
  BenchReader reader(in);
  for (uint32_t n = 0; reader.NextPicture(); ++n) {
    if (driver.PushVideo(reader.picture().data(), static_cast<uint32_t>(reader.picture().size()),
                         n * 1000 / in.rate) != 0) {
      return {};
    }
    if (reader.NextSoundBlock() && driver.PushAudio(reader.sound().data(), static_cast<uint32_t>(reader.sound().size()),
                                                    n * 1000 / in.rate) != 0) {
      return {};
    }
  }
  if (driver.Finish() != 0) return {};
  return TimesSince(start, cpuStart);
}

}  // namespace

int main(int argc, char** argv) {
  BenchInput in;
  in.frames = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 250;
  const std::string dir = argc > 2 ? argv[2] : "/tmp/tansoq-bench";
  if (!MakeBenchInput(&in, dir)) return 1;

  const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string ours = dir + "/tansoq.mp4";
  auto checkOurs = [&] { return MovieIs(ours, in.width, in.height, in.frames); };
  PairMedians m;
  if (!RunPairs(pairs, [&] { return EncodeOurs(in, ours); },
                [&] { return EncodeWithFfmpeg(in, kVideoKbps, kAudioBps, dir + "/ffmpeg.mp4"); }, checkOurs, &m)) {
    return 1;
  }
  std::printf("1080p raw to MP4 (H.264 %u kbit/s low delay, AAC %u kbit/s), %u frames, median of %d pairs\n",
              kVideoKbps, kAudioBps / 1000, in.frames, pairs);
  std::printf("tansoq: %.3f s (cpu %.3f s, %.1f frames/s)\n", m.oursWall, m.oursCpu, in.frames / m.oursWall);
  std::printf("ffmpeg: %.3f s (cpu %.3f s, %.1f frames/s)\n", m.peerWall, m.peerCpu, in.frames / m.peerWall);
  std::printf("speed, in process (ffmpeg time / ours, above 1 = ours faster): %.3f, cpu %.3f\n", m.speed, m.cpuSpeed);
  return 0;
}
