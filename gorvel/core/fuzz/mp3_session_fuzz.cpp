// Fuzz target: the MP3 file session's frame walk over arbitrary files. The
// first two bytes pick the start of the range; the rest is the file, written
// to a temporary file and decoded through the session (probe, reader, lead-in
// frames, decoder). Every record must be a PCM record of at most one frame,
// in time order, with last on the final one only; the session answers
// success exactly when it handed sound over.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/mp3_decode.h"

namespace {

struct Check {
  uint32_t count = 0;
  uint32_t lastTime = 0;
  bool sawLast = false;
};

int OnFrame(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  Check* c = static_cast<Check*>(user);
  if (!info || !data || !*data || !length || *length <= 0 || *length > 4608) std::abort();
  if (info->kind != GRV_FRAME_PCM16 || c->sawLast) std::abort();
  if (c->count > 0 && info->time < c->lastTime) std::abort();
  if (info->last > 1) std::abort();
  c->sawLast = info->last == 1;
  c->lastTime = info->time;
  ++c->count;
  return 0;
}

const std::string& TempPath() {
  static const std::string path = [] {
    char name[] = "/tmp/mp3_session_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

struct RemoveAtExit {
  ~RemoveAtExit() { std::remove(TempPath().c_str()); }
} g_remove;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t start = (data[0] | data[1] << 8) % 4000;
  FILE* f = std::fopen(TempPath().c_str(), "wb");
  if (!f) std::abort();
  if (size > 2 && std::fwrite(data + 2, 1, size - 2, f) != size - 2) std::abort();
  std::fclose(f);

  CMP3Decode session;
  Check check;
  GRV_INPUT_PARAM p{};
  p.path = TempPath().c_str();
  p.start = start;
  p.end = 0xFFFFFFFFu;
  p.callback = OnFrame;
  p.user = &check;
  const int r = session.InputParam(&p);
  if (r != GRV_OK && r != GRV_ERR_FILE && r != GRV_ERR_DECODER && r != GRV_ERR_RESOURCE) std::abort();
  // Success exactly when sound was handed over.
  if ((r == GRV_OK) != (check.count > 0)) std::abort();
  return 0;
}
