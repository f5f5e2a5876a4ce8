// The engine's whole export (decode, compose, encode, mux) of a timeline of two
// clips through the KST_ functions, beside ffmpeg with libx264 under the same
// x264 settings encoding the same pictures from raw (the exported movie decoded
// beforehand), both as whole runs in this one program, reported as a ratio
// (ffmpeg's time over ours: above 1 means the engine is faster).
//   kestrin_export_bench <clip a> <clip b> <seconds of each clip> <work folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "bench_input.h"
#include "kestrin.h"
#include "studio_test.h"

namespace {

constexpr uint32_t kAudioBps = 64000;  // the export's AAC rate

double ExportOurs(char** clips, uint32_t clipMs, const std::string& out) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  if (!h) return -1;
  for (int i = 0; i < 2; ++i) {
    KST_VIDEO_SLICE_INFOR v{};
    v.path = clips[i];
    v.duration = clipMs;
    v.volume = 128;
    KST_SLICE_INFOR s{KST_SLICE_VIDEO, &v};
    if (KST_Edt_InsertSlice(h, 0, -1, &s) != KST_OK) {
      std::fprintf(stderr, "cannot insert %s\n", clips[i]);
      KST_Sys_DestroyHandle(h);
      return -1;
    }
  }
  KST_Edt_Stop(h);
  const auto start = std::chrono::steady_clock::now();
  uint32_t r = KST_Mux_Start(h, out.c_str(), 0);
  float progress = 0;
  while (r == KST_OK && progress < 1.0f) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r = KST_Mux_GetProgress(h, &progress);
  }
  const double seconds = SecondsSince(start);
  KST_Mux_Stop(h, 0);
  KST_Sys_DestroyHandle(h);
  if (r != KST_OK) std::fprintf(stderr, "export failed: %u\n", r);
  return r == KST_OK ? seconds : -1;
}

// Size, frame rate and sample rate of the exported movie, for the raw input.
bool Describe(const std::string& movie, BenchInput* in) {
  std::string out;
  if (studio_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=width,height,sample_rate",
                               "-of", "default=nw=1", movie},
                              &out) != 0) {
    return false;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const uint32_t value = static_cast<uint32_t>(std::atoi(line.c_str() + eq + 1));
    const std::string key = line.substr(0, eq);
    if (key == "width") in->width = value;
    if (key == "height") in->height = value;
    if (key == "sample_rate") in->sampleRate = value;
  }
  in->rate = 30;
  return in->width && in->height && in->sampleRate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s clip-a clip-b seconds-of-each-clip work-folder\n", argv[0]);
    return 2;
  }
  const uint32_t clipMs = static_cast<uint32_t>(std::atof(argv[3]) * 1000);
  const std::string dir = argv[4];
  const std::string ours = dir + "/export_ours.mp4", theirs = dir + "/export_ffmpeg.mp4";
  const double ourSeconds = ExportOurs(argv + 1, clipMs, ours);
  if (ourSeconds < 0) return 1;

  // The same pictures and sound as raw, made before ffmpeg's clock starts.
  BenchInput in;
  in.yuv = dir + "/export_pictures.yuv";
  in.pcm = dir + "/export_sound.pcm";
  if (!Describe(ours, &in) ||
      studio_test::RunProgram({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", ours, "-map", "0:v", "-f",
                               "rawvideo", "-pix_fmt", "yuv420p", in.yuv, "-map", "0:a", "-f", "s16le", "-ac", "1",
                               in.pcm}) != 0) {
    std::fprintf(stderr, "cannot decode %s\n", ours.c_str());
    return 1;
  }
  const uint32_t kbits = in.width * in.height >= 1920u * 1080u ? 5120 : 3584;  // the export's video rate
  const double ffmpegSeconds = EncodeWithFfmpeg(in, kbits, kAudioBps, theirs);
  std::remove(in.yuv.c_str());
  std::remove(in.pcm.c_str());
  if (ffmpegSeconds < 0) return 1;
  std::printf("export of %.1f s at %ux%u: engine %.2f s, ffmpeg libx264 from raw %.2f s, ratio %.2f\n",
              2 * clipMs / 1000.0, in.width, in.height, ourSeconds, ffmpegSeconds, ffmpegSeconds / ourSeconds);
  return 0;
}
