// Decodes a whole file through a video file session (GRV_CreateHandle,
// GRV_InputParam), as the editing engine does, and waits for its
// end-of-stream call. With --md5 it prints the MD5 of every picture the
// callback receives, one line each, in the order it receives them; without,
// the callback only counts them (what session_decode_bench.sh times).
//
//   session_decode_tool [--md5] <file>
//
// Prints "<n> pictures" on stderr. Exit status: 0 when the session ended with
// its end-of-stream call after at least one picture, 1 otherwise, 2 for a
// usage error or a file the session does not open.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gorvel.h"
#include "studio_test.h"

namespace {

struct Run {
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  bool md5 = false;
  unsigned pictures = 0;
};

int Callback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  Run* run = static_cast<Run*>(user);
  std::lock_guard<std::mutex> g(run->mutex);
  if (!info) {
    run->ended = true;
    run->done.notify_all();
    return 0;
  }
  if (info->kind == GRV_FRAME_PCM16) return 0;
  ++run->pictures;
  if (run->md5) std::printf("%s\n", studio_test::Md5Hex(*data, static_cast<size_t>(*length)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--md5") == 0) {
    run.md5 = true;
    ++i;
  }
  if (i + 1 != argc) {
    std::fprintf(stderr, "usage: session_decode_tool [--md5] <file>\n");
    return 2;
  }
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  if (!h) {
    std::fprintf(stderr, "no session handle\n");
    return 2;
  }
  GRV_INPUT_PARAM p{};
  p.path = argv[i];
  p.start = 0;
  p.end = 0xFFFFFFFF;
  p.callback = &Callback;
  p.user = &run;
  const GRV_RESULT r = GRV_InputParam(h, &p);
  if (r != GRV_OK) {
    std::fprintf(stderr, "%s: %s\n", argv[i], GRV_ResultText(r));
    GRV_DestroyHandle(h);
    return 2;
  }
  bool ended;
  {
    std::unique_lock<std::mutex> g(run.mutex);
    ended = run.done.wait_for(g, std::chrono::minutes(10), [&] { return run.ended; });
  }
  GRV_Stop(h);
  GRV_DestroyHandle(h);
  std::fprintf(stderr, "%u pictures\n", run.pictures);
  return ended && run.pictures > 0 ? 0 : 1;
}
