// Wake-ups of idle libraries: the context switches of every thread of the
// process but the main one (read from /proc/self/task/*/status, so the figure
// counts what the kernel saw, whatever a library counts itself) over an
// observation window, per second. Each library is observed alone, the one
// before it ended. The engine: a handle with an empty timeline, a handle with
// a clip that is paused after a second of play, and the same handle stopped.
// A Tansoq session: started for pushed pictures with none pushed yet, and a
// run of the clip (an MP4 file, transcoded to MP4) paused at once. A Quomp
// player (into the audio layer's recording backend, playing in real time):
// paused after a second of play, and played to the end of the music.
//   kestrin_idle_bench [clip.mp4] [seconds to observe (3)] [music.mp3]
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "edit_engine.h"
#include "quomp.h"
#include "sonvik.h"
#include "tansoq.h"
#include "tests/recording_backends.h"

namespace {

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x3a00009});

// Context switches of every thread but the calling one, and how many threads.
uint64_t OtherThreadSwitches(int* threads) {
  const std::string self = std::to_string(gettid());
  uint64_t sum = 0;
  *threads = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    ++*threads;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long n = 0;
      if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &n) == 1 ||
          std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &n) == 1) {
        sum += n;
      }
    }
    std::fclose(f);
  }
  closedir(dir);
  return sum;
}

void Observe(const char* what, double seconds) {
  // Let what the last call started settle first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int threads = 0;
  const uint64_t before = OtherThreadSwitches(&threads);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  int after_threads = 0;
  const uint64_t after = OtherThreadSwitches(&after_threads);
  std::printf("%-28s %2d threads, %8.1f wake-ups a second\n", what, after_threads,
              static_cast<double>(after - before) / seconds);
  std::fflush(stdout);
}

// A target of w x h at 25 pictures a second, H.264 with AAC mono sound.
TsqMediaInfo Mp4Target(uint32_t w, uint32_t h) {
  TsqMediaInfo t{};
  t.systemFormat = TSQ_FORMAT_MP4;
  t.videoCount = 1;
  t.video[0].codec = TSQ_VIDEO_H264;
  t.video[0].width = w;
  t.video[0].height = h;
  t.video[0].frameRate = 25.0f;
  t.video[0].bitrate = 512;
  t.audioCount = 1;
  t.audio[0].codec = TSQ_AUDIO_AAC;
  t.audio[0].channels = 1;
  t.audio[0].bitsPerSample = 16;
  t.audio[0].sampleRate = 48000;
  t.audio[0].bitrate = 64000;
  return t;
}

bool ObserveTansoq(const char* clip, double seconds) {
  const std::string out = "/tmp/kestrin_idle_bench_" + std::to_string(getpid()) + ".mp4";
  TsqMediaInfo target = Mp4Target(320, 240);
  TsqTargetOption option{1, 10, {}};
  {
    TsqHandle h = TSQ_CreateHandle();
    TsqMediaInfo source = target;
    source.systemFormat = TSQ_FORMAT_RAW;
    source.video[0].codec = TSQ_VIDEO_RAW;
    source.video[0].bitrate = 0;
    source.audio[0].codec = TSQ_AUDIO_PCM;
    source.audio[0].bitrate = 0;
    TsqSessionData rec{TSQ_SESSION_MEDIA_INFO, sizeof source, &source};
    if (!h || TSQ_SetSourceSessionInfo(h, 0, &rec) != TSQ_OK || TSQ_SetTargetMediaInfo(h, &target, &option) != TSQ_OK ||
        TSQ_Start(h, nullptr, out.c_str()) != TSQ_OK) {
      std::fprintf(stderr, "cannot start a Tansoq session for pushed input\n");
      return false;
    }
    Observe("tansoq, waiting for input:", seconds);
    TSQ_Stop(h);
    TSQ_DestroyHandle(h);
  }
  if (clip) {
    TsqHandle h = TSQ_CreateHandle();
    if (!h || TSQ_SetTargetMediaInfo(h, &target, &option) != TSQ_OK || TSQ_Start(h, clip, out.c_str()) != TSQ_OK ||
        TSQ_Pause(h, 1) != TSQ_OK) {
      std::fprintf(stderr, "cannot transcode %s with Tansoq\n", clip);
      return false;
    }
    Observe("tansoq, file run paused:", seconds);
    TSQ_Stop(h);
    TSQ_DestroyHandle(h);
  }
  std::remove(out.c_str());
  return true;
}

bool ObserveQuomp(const char* music, double seconds) {
  QUOMP_HANDLE h = nullptr;
  if (QUOMP_CreateQuompHandle(&h) != QUOMP_OK || QUOMP_SetTempFilePath(h, "/tmp") != QUOMP_OK ||
      QUOMP_OpenFile(h, music) != QUOMP_OK) {
    std::fprintf(stderr, "cannot open %s with Quomp\n", music);
    return false;
  }
  SVK_RecordPlayInRealTime(1);
  QUOMP_StartPlay(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  QUOMP_PausePlay(h);
  Observe("quomp, paused:", seconds);
  int total = 0;
  QUOMP_GetTotalTime(h, &total);
  QUOMP_SetLocation(h, static_cast<unsigned>(total));
  QUOMP_StartPlay(h);
  Observe("quomp, at the end:", seconds);
  QUOMP_ReleaseQuompHandle(h);
  SVK_RecordPlayInRealTime(0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* clip = argc > 1 ? argv[1] : nullptr;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  const char* music = argc > 3 ? argv[3] : nullptr;
  RecordingBackends backends(kWindow, 0);
  CEditEngine engine;
  if (engine.Init() != KST_OK) {
    std::fprintf(stderr, "cannot build the engine\n");
    return 1;
  }
  Observe("empty timeline:", seconds);
  if (!clip) {
    engine.Teardown();
    if (!ObserveTansoq(nullptr, seconds)) return 1;
    return music && !ObserveQuomp(music, seconds) ? 1 : 0;
  }
  KST_VIDEO_SLICE_INFOR v{};
  v.path = const_cast<char*>(clip);
  v.duration = 1500;  // within the shortest test clip
  v.volume = 128;
  KST_SLICE_INFOR s{KST_SLICE_VIDEO, &v};
  if (engine.InsertSlice(0, -1, &s) != KST_OK || engine.UpdateOutputFormat() != KST_OK ||
      engine.SetPlayWindow(0, kWindow) != KST_OK) {
    std::fprintf(stderr, "cannot put %s on the timeline\n", clip);
    return 1;
  }
  // The recording sound queue is drained by nobody: a quarter of a second
  // goes in, which is all that play needs before the pause.
  if (engine.Play() != KST_OK) {
    std::fprintf(stderr, "cannot play\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  engine.Pause(1);
  Observe("paused with a clip:", seconds);
  engine.Stop();
  Observe("stopped with a clip:", seconds);
  engine.Teardown();
  if (!ObserveTansoq(clip, seconds)) return 1;
  return music && !ObserveQuomp(music, seconds) ? 1 : 0;
}
