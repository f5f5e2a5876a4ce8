// The editing engine's export through Tansoq's exported functions beside
// ffmpeg with libx264 under the same x264 settings, on the same raw input,
// both without process start-up ("in process": ours from the handle's creation
// to the end message, ffmpeg's run as its -benchmark option reports it),
// reported as the speed: ffmpeg's time / ours (above 1 = ours faster).
//
// Usage: tansoq_export_bench [seconds] [work folder] [pairs (3)]
// The two run in pairs whose order alternates; medians of wall and processor
// time. Our movie must hold every picture at the input's size.
// Default: 60 seconds of 1920x1080 at 30 frames per second with mono 44.1 kHz
// PCM. Ours: TSQ_CreateHandle, TSQ_RegisterMsgCallBack, TSQ_SetSourceSessionInfo
// (raw YV12 + PCM), TSQ_SetTargetMediaInfo (MP4, H.264 2048 kbit/s low delay
// + AAC 64 kbit/s), TSQ_Start, one TSQ_InputSourceData per picture and sound
// block, the empty end record, then the wait for message 128.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bench_input.h"
#include "tansoq.h"

namespace {

constexpr uint32_t kVideoKbps = 2048, kAudioBps = 64000;

struct EndWait {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  uint32_t error = 0;

  static void Callback(TsqMessage* message, void* user) {
    auto* self = static_cast<EndWait*>(user);
    if (message->type != TSQ_MSG_FINISHED) return;
    std::lock_guard<std::mutex> held(self->lock);
    self->done = true;
    self->error = message->error;
    self->ended.notify_all();
  }
};

uint32_t Push(TsqHandle h, int type, uint32_t number, uint32_t ms, std::vector<uint8_t>& data) {
  TsqFrameData frame{number, ms, static_cast<uint32_t>(data.size()), data.data()};
  return TSQ_InputSourceData(h, type, &frame, sizeof frame);
}

BenchTimes ExportOurs(const BenchInput& in, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  TsqHandle h = TSQ_CreateHandle();
  if (!h) return {};
  EndWait wait;
  TsqMediaInfo source{};
  source.systemFormat = TSQ_FORMAT_RAW;
  source.videoCount = 1;
  source.audioCount = 1;
  source.video[0] = TsqVideoEntry{TSQ_VIDEO_RAW, 0, 0, float(in.rate), uint16_t(in.width), uint16_t(in.height)};
  source.audio[0] = TsqAudioEntry{TSQ_AUDIO_PCM, 0, 1, 16, in.sampleRate, 0};
  TsqSessionData rec{TSQ_SESSION_MEDIA_INFO, sizeof source, &source};
  TsqMediaInfo target{};
  target.systemFormat = TSQ_FORMAT_MP4;
  target.videoCount = 1;
  target.audioCount = 1;
  target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, kVideoKbps, float(in.rate), uint16_t(in.width), uint16_t(in.height)};
  target.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, in.sampleRate, kAudioBps};
  TsqTargetOption option{1, 10, {}};
  uint32_t r = TSQ_RegisterMsgCallBack(h, TSQ_MSG_FINISHED, &EndWait::Callback, &wait);
  if (r == TSQ_OK) r = TSQ_SetSourceSessionInfo(h, 0, &rec);
  if (r == TSQ_OK) r = TSQ_SetTargetMediaInfo(h, &target, &option);
  if (r == TSQ_OK) r = TSQ_Start(h, nullptr, out.c_str());
  BenchReader reader(in);
  for (uint32_t n = 0; r == TSQ_OK && reader.NextPicture(); ++n) {
    const uint32_t ms = static_cast<uint32_t>(uint64_t(n) * 1000 / in.rate);
    r = Push(h, 3, n, ms, reader.picture());
    if (r == TSQ_OK && reader.NextSoundBlock()) r = Push(h, 4, n, ms, reader.sound());
  }
  TsqFrameData end{0, 0, TSQ_FRAME_END_LENGTH, nullptr};
  if (r == TSQ_OK) r = TSQ_InputSourceData(h, 3, &end, sizeof end);
  if (r == TSQ_OK) {
    std::unique_lock<std::mutex> held(wait.lock);
    wait.ended.wait(held, [&] { return wait.done; });
    r = wait.error;
  }
  if (r != TSQ_OK) std::fprintf(stderr, "export failed: %s\n", TSQ_ResultText(r));
  TSQ_Stop(h);
  TSQ_DestroyHandle(h);
  return r == TSQ_OK ? TimesSince(start, cpuStart) : BenchTimes{};
}

}  // namespace

int main(int argc, char** argv) {
  BenchInput in;
  in.rate = 30;
  const uint32_t seconds = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 60;
  in.frames = seconds * in.rate;
  const std::string dir = argc > 2 ? argv[2] : "/tmp/tansoq-export-bench";
  if (in.frames == 0 || !MakeBenchInput(&in, dir)) return 1;

  const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string ours = dir + "/tansoq.mp4";
  auto checkOurs = [&] { return MovieIs(ours, in.width, in.height, in.frames); };
  PairMedians m;
  if (!RunPairs(pairs, [&] { return ExportOurs(in, ours); },
                [&] { return EncodeWithFfmpeg(in, kVideoKbps, kAudioBps, dir + "/ffmpeg.mp4"); }, checkOurs, &m)) {
    return 1;
  }
  std::printf("export through the TSQ_ functions: %ux%u at %u frames/s, %u s (H.264 %u kbit/s low delay, AAC %u "
              "kbit/s), in process, median of %d pairs\n",
              in.width, in.height, in.rate, seconds, kVideoKbps, kAudioBps / 1000, pairs);
  std::printf("tansoq: %.3f s (cpu %.3f s, %.1f frames/s)\n", m.oursWall, m.oursCpu, in.frames / m.oursWall);
  std::printf("ffmpeg: %.3f s (cpu %.3f s, %.1f frames/s)\n", m.peerWall, m.peerCpu, in.frames / m.peerWall);
  std::printf("speed, in process (ffmpeg time / ours, above 1 = ours faster): %.3f, cpu %.3f\n", m.speed, m.cpuSpeed);
  return 0;
}
