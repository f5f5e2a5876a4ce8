// Encodes the same raw 1080p pictures and PCM to MP4 through Tansoq's pipeline
// and through ffmpeg with libx264 and the same x264 settings and AAC bit rate,
// in one run, and prints the ratio of the two times.
//
// Usage: tansoq_transcode_bench [frames] [work folder]
// The input (a moving test pattern and a tone) is made with ffmpeg into the
// work folder first; both encoders read the same files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "studio_test.h"
#include "testkit/pipeline_driver.h"
#include "session/x264_adapter.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kRate = 25;
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kVideoKbps = 2048, kAudioBps = 64000;  // the export settings

bool NonEmpty(const std::string& path) {
  std::error_code failed;
  return std::filesystem::file_size(path, failed) > 0 && !failed;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double EncodeOurs(const std::string& yuv, const std::string& pcm, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  PipelineSettings s;
  s.width = kWidth;
  s.height = kHeight;
  s.frameRate = kRate;
  s.videoBitrate = kVideoKbps;
  s.optionMode = 1;
  s.quality = 10;
  s.channels = 1;
  s.sampleRate = kSampleRate;
  s.audioBitrate = kAudioBps;
  PipelineDriver driver;
  if (driver.Open(s, out) != 0) return -1;
  std::ifstream video(yuv, std::ios::binary), audio(pcm, std::ios::binary);
  const size_t luma = size_t(kWidth) * kHeight, frameBytes = luma * 3 / 2;
  const size_t blockBytes = kSampleRate / kRate * 2;
  std::vector<uint8_t> i420(frameBytes), yv12(frameBytes), block(blockBytes);
  for (uint32_t n = 0; video.read(reinterpret_cast<char*>(i420.data()), frameBytes); ++n) {
    // The library takes Y, V, U.
    std::copy(i420.begin(), i420.begin() + luma, yv12.begin());
    std::copy(i420.begin() + luma * 5 / 4, i420.end(), yv12.begin() + luma);
    std::copy(i420.begin() + luma, i420.begin() + luma * 5 / 4, yv12.begin() + luma * 5 / 4);
    if (driver.PushVideo(yv12.data(), static_cast<uint32_t>(frameBytes), n * 1000 / kRate) != 0) return -1;
    if (audio.read(reinterpret_cast<char*>(block.data()), blockBytes) &&
        driver.PushAudio(block.data(), static_cast<uint32_t>(blockBytes), n * 1000 / kRate) != 0) {
      return -1;
    }
  }
  if (driver.Finish() != 0) return -1;
  return Seconds(start);
}

double EncodeFfmpeg(const std::string& yuv, const std::string& pcm, const std::string& out) {
  // The x264 settings of the export (low delay): x264's defaults with
  // average bit rate, key interval 25, no look-ahead, no B frames, sliced
  // threads, no macroblock tree, constant frame rate input.
  unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(),
                                           static_cast<unsigned>(kX264MaxSliceThreads)));
  const std::string params = "keyint=25:bframes=0:b-pyramid=none:rc-lookahead=0:sync-lookahead=0:"
                             "sliced-threads=1:mbtree=0:force-cfr=1:threads=" + std::to_string(threads);
  const std::vector<std::string> args = {
      "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
      std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", std::to_string(kRate), "-i", yuv,
      "-f", "s16le", "-ar", std::to_string(kSampleRate), "-ac", "1", "-i", pcm, "-c:v", "libx264",
      "-b:v", std::to_string(kVideoKbps) + "k", "-x264-params", params, "-c:a", "aac", "-b:a",
      std::to_string(kAudioBps / 1000) + "k", "-shortest", out};
  const auto start = std::chrono::steady_clock::now();
  if (studio_test::RunProgram(args) != 0) return -1;
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 250;
  const std::string dir = argc > 2 ? argv[2] : "/tmp/tansoq-bench";
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  const std::string yuv = dir + "/in_1080p_" + std::to_string(frames) + ".yuv";
  const std::string pcm = dir + "/in_" + std::to_string(frames) + ".pcm";
  const double seconds = double(frames) / kRate;
  if (!NonEmpty(yuv) &&
      studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v",
                              std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv}) != 0) {
    std::fprintf(stderr, "cannot make the input pictures\n");
    return 1;
  }
  if (!NonEmpty(pcm) &&
      studio_test::RunFfmpeg({"-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-f",
                              "s16le", "-acodec", "pcm_s16le", pcm}) != 0) {
    std::fprintf(stderr, "cannot make the input sound\n");
    return 1;
  }
  // Warm the page cache for both.
  studio_test::RunProgram({"cat", yuv, pcm});

  const double ours = EncodeOurs(yuv, pcm, dir + "/tansoq.mp4");
  const double theirs = EncodeFfmpeg(yuv, pcm, dir + "/ffmpeg.mp4");
  if (ours <= 0 || theirs <= 0) {
    std::fprintf(stderr, "an encode failed (tansoq %.3f s, ffmpeg %.3f s)\n", ours, theirs);
    return 1;
  }
  std::printf("1080p raw to MP4 (H.264 %u kbit/s low delay, AAC %u kbit/s), %d frames\n", kVideoKbps,
              kAudioBps / 1000, frames);
  std::printf("tansoq: %.3f s (%.1f frames/s)\n", ours, frames / ours);
  std::printf("ffmpeg: %.3f s (%.1f frames/s)\n", theirs, frames / theirs);
  std::printf("ratio tansoq/ffmpeg: %.3f\n", ours / theirs);
  return 0;
}
