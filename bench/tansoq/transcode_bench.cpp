// Encodes the same raw 1080p pictures and PCM to MP4 through Tansoq's pipeline
// and through ffmpeg with libx264 and the same x264 settings and AAC bit rate,
// in one run, and prints the speed: ffmpeg's time / ours (above 1 = ours
// faster). Both are timed without process start-up ("in process"): ours from
// opening the pipeline to its finished file, ffmpeg's run as its -benchmark
// option reports it.
//
// Usage: tansoq_transcode_bench [frames] [work folder]
// The input (a moving test pattern and a tone) is made with ffmpeg into the
// work folder first; both encoders read the same files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_input.h"
#include "testkit/pipeline_driver.h"

namespace {

constexpr uint32_t kVideoKbps = 2048, kAudioBps = 64000;  // the export settings

double EncodeOurs(const BenchInput& in, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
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
  if (driver.Open(s, out) != 0) return -1;
  BenchReader reader(in);
  for (uint32_t n = 0; reader.NextPicture(); ++n) {
    if (driver.PushVideo(reader.picture().data(), static_cast<uint32_t>(reader.picture().size()),
                         n * 1000 / in.rate) != 0) {
      return -1;
    }
    if (reader.NextSoundBlock() && driver.PushAudio(reader.sound().data(), static_cast<uint32_t>(reader.sound().size()),
                                                    n * 1000 / in.rate) != 0) {
      return -1;
    }
  }
  if (driver.Finish() != 0) return -1;
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  BenchInput in;
  in.frames = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 250;
  const std::string dir = argc > 2 ? argv[2] : "/tmp/tansoq-bench";
  if (!MakeBenchInput(&in, dir)) return 1;

  const double ours = EncodeOurs(in, dir + "/tansoq.mp4");
  const double theirs = EncodeWithFfmpeg(in, kVideoKbps, kAudioBps, dir + "/ffmpeg.mp4");
  if (ours <= 0 || theirs <= 0) {
    std::fprintf(stderr, "an encode failed (tansoq %.3f s, ffmpeg %.3f s)\n", ours, theirs);
    return 1;
  }
  std::printf("1080p raw to MP4 (H.264 %u kbit/s low delay, AAC %u kbit/s), %u frames\n", kVideoKbps,
              kAudioBps / 1000, in.frames);
  std::printf("tansoq: %.3f s (%.1f frames/s)\n", ours, in.frames / ours);
  std::printf("ffmpeg: %.3f s (%.1f frames/s)\n", theirs, in.frames / theirs);
  std::printf("speed, in process (ffmpeg time / ours, above 1 = ours faster): %.3f\n", theirs / ours);
  return 0;
}
