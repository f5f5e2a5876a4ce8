// Fuzz target: the picture session over arbitrary file contents. The input is
// written to a file and opened as a still picture; when that works and the
// picture is small, a three-frame zoom clip of it is made too. Every answer
// must be one of the session's codes, and a delivered picture must have the
// size its record gives.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gorvel.h"

namespace {

struct Seen {
  std::atomic<int> calls{0};
  std::atomic<int> last{0};
  uint32_t width = 0, height = 0;
};

int Check(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  Seen* s = static_cast<Seen*>(user);
  if (info) {
    if (!*data || *length != static_cast<int>(uint32_t{info->width} * info->height * 3 / 2)) std::abort();
    s->width = info->width;
    s->height = info->height;
    if (info->last) s->last = 1;
  } else {
    s->last = 1;  // the clip could not be prepared
  }
  ++s->calls;
  return 0;
}

bool Known(int r) { return r == GRV_OK || r == GRV_ERR_FILE || r == GRV_ERR_RESOURCE || r == GRV_ERR_DECODER; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/picture_session_fuzz_" + std::to_string(getpid()) + ".jpg";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  GRV_HANDLE h = GRV_CreateHandle(3);
  if (!h) std::abort();
  Seen still;
  GRV_INPUT_PARAM p{};
  p.path = path.c_str();
  p.callback = Check;
  p.user = &still;
  int r = GRV_InputParam(h, &p);
  if (!Known(r)) std::abort();
  if (r == GRV_OK && still.calls != 1) std::abort();
  if (r == GRV_OK && still.width <= 256 && still.height <= 256) {
    Seen clip;
    p.user = &clip;
    p.motion = 1 + size % 5;
    p.end = 100;
    r = GRV_InputParam(h, &p);
    if (!Known(r)) std::abort();
    for (int i = 0; r == GRV_OK && i < 2000 && !clip.last; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  GRV_DestroyHandle(h);
  return 0;
}
